#pragma once

#include "kernel/fs/ChangeWatcherInterface.h"
#include "kernel/string/QuellarString.h"

namespace quellar {

// Interface 97: folders and files of a driver.
class FileManagementInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 97;

    // 0 when the folder exists afterwards.
    virtual ResultCode CreateDirectory(const QuellarUString* url) = 0;
    virtual ResultCode RemoveDirectory(const QuellarUString* url) = 0;
    // A watcher of the folder; the flags say what counts as a change (1, 2: names; 4: attributes;
    // 8, 0x10: contents).
    virtual QuellarPtr<ChangeWatcherInterface>& WatchChanges(QuellarPtr<ChangeWatcherInterface>& out, const QuellarUString* url, int32_t flags) = 0;
    virtual ResultCode DeleteFile(const QuellarUString* url) = 0;
    virtual ResultCode MoveFile(const QuellarUString* source, const QuellarUString* destination) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~FileManagementInterface() = default;
};

} // namespace quellar
