#pragma once

#include "kernel/container/ContainerInterfaces.h"
#include "kernel/fs/DirectoryEntryInterface.h"
#include "kernel/string/QuellarString.h"

namespace quellar {

// Interface 98: lists a folder. The enumerator's elements answer DirectoryEntryInterface (103).
class DirectoryEnumInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 98;

    // Null unless the URL names a folder; a null filter matches every name.
    virtual QuellarPtr<EnumeratorInterface>& Enumerate(QuellarPtr<EnumeratorInterface>& out, const QuellarUString* url, const QuellarUString* filter) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~DirectoryEnumInterface() = default;
};

} // namespace quellar
