#pragma once

#include "kernel/fs/ApplicationFoldersInterface.h"
#include "kernel/fs/FileSystemDriverInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"

namespace quellar {

// A file-system driver (90/3) that serves no URL: it provides the application's folders (743)
// that the FileSystem shows everyone. Both data-folder operations give the application-data
// folder; the application folder is the host's, as the native file system reports it.
class ApplicationFolders final
    : public ObjectBase
    , public FileSystemDriverInterface
    , public ApplicationFoldersInterface
    , public ClassInfoView<"ApplicationFolders", FileSystemDriverInterface::kId, 1> {
public:
    ApplicationFolders();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Accepts(const QuellarUString*) override { return Result::NotThisDriver; }

    UStringPtr& GetAppDataFolder(UStringPtr& out) override;
    UStringPtr& GetUserDataFolder(UStringPtr& out) override { return GetAppDataFolder(out); }
    UStringPtr& GetApplicationFolder(UStringPtr& out) override;
};

} // namespace quellar
