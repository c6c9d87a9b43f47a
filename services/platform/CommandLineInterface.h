#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/string/StringConstructorInterface.h"

namespace quellar {

// Interface 740: a program's command line as a list of argument strings; argument 0 is normally
// the program path.
class CommandLineInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 740;

    // Splits a command-line text at blanks, double quotes grouping; -13 for null.
    virtual ResultCode Parse(const char16_t* text) = 0;
    virtual ResultCode SetArguments(int32_t count, const char16_t* const* arguments) = 0;
    // The texts are in the ANSI code page (0).
    virtual ResultCode SetArgumentsMultiByte(int32_t count, const char* const* arguments) = 0;
    virtual int32_t Count() = 0;
    // Null outside the list.
    virtual UStringPtr& GetArgument(UStringPtr& out, int32_t index) = 0;
    virtual QuellarPtr<QuellarSmartArray>& GetArguments(QuellarPtr<QuellarSmartArray>& out) = 0;
    // Unused: null.
    virtual QuellarPtr<>& Reserved7(QuellarPtr<>& out) = 0;
    // Unused: -1.
    virtual ResultCode Reserved8() = 0;
    // Unused and not built: -2.
    virtual ResultCode Reserved9() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~CommandLineInterface() = default;
};

} // namespace quellar
