#pragma once

#include "kernel/string/StringConstructorInterface.h"
#include <cstdint>

namespace quellar {

// Interface 102: the program's own location and temporary names. The operations this system does
// not use keep their numbers and answer null or -1.
class ApplicationPathInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 102;

    virtual UStringPtr& GetCurrentFolder(UStringPtr& out) = 0;
    // A numeric query of two arguments that this system's drivers do not support: -1.
    virtual int32_t QueryValue(intptr_t first, intptr_t second) = 0;
    // An object query that this system's drivers do not support: null.
    virtual QuellarPtr<>& QueryObject(QuellarPtr<>& out) = 0;
    // The module's path up to and including its last separator.
    virtual UStringPtr& GetApplicationFolder(UStringPtr& out) = 0;
    // The module's path after that separator.
    virtual UStringPtr& GetModuleFileName(UStringPtr& out) = 0;
    // A new folder named after a new temporary file name less its last character.
    virtual UStringPtr& CreateTempFolder(UStringPtr& out, intptr_t argument) = 0;
    // A new empty file in the temporary folder, its name beginning with "cre_".
    virtual UStringPtr& CreateTempFileName(UStringPtr& out, intptr_t argument) = 0;
    // An object query that this system's drivers do not support: null.
    virtual QuellarPtr<>& QueryObject2(QuellarPtr<>& out) = 0;
    // An output for 8-bit debug text (its slot 2 writes text and length), or null; this system's
    // drivers have none.
    virtual QuellarPtr<>& QueryObject3(QuellarPtr<>& out) = 0;
    // An object query that this system's drivers do not support: null.
    virtual QuellarPtr<>& QueryObject4(QuellarPtr<>& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ApplicationPathInterface() = default;
};

// The debug output that QueryObject3 may give: it answers no id of its own, so callers reach its
// one operation through this declaration.
class DebugTextOutput : public InterfaceView {
public:
    virtual ResultCode Write(const char* text, int32_t length) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~DebugTextOutput() = default;
};

} // namespace quellar
