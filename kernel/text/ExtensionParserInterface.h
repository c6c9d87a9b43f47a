#pragma once

#include "kernel/string/StringConstructorInterface.h"

namespace quellar {

// Interface 104: file extensions of URL or file-name text. Every result is a new string; a null
// input gives null.
class ExtensionParserInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 104;

    // The text after the last ".", ending before the first "?" after it; empty without a ".".
    // A "." inside a query wins, and a path separator does not stop the search.
    virtual UStringPtr& GetExtension(UStringPtr& out, const QuellarUString* text) = 0;
    // The text before its last "."; all of it without one.
    virtual UStringPtr& RemoveExtension(UStringPtr& out, const QuellarUString* text) = 0;
    // name + "." + extension.
    virtual UStringPtr& AddExtension(UStringPtr& out, const QuellarUString* name, const QuellarUString* extension) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ExtensionParserInterface() = default;
};

} // namespace quellar
