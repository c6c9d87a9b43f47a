#pragma once

#include "kernel/fs/ApplicationPathInterface.h"
#include "kernel/fs/DirectoryEnumInterface.h"
#include "kernel/fs/FileCreateInterface.h"
#include "kernel/fs/FileManagementInterface.h"
#include "kernel/fs/FileOpenInterface.h"
#include "kernel/fs/FileSystemDriverInterface.h"
#include "kernel/fs/FolderKindsInterface.h"
#include "kernel/fs/StorageVolumeInterface.h"
#include "kernel/fs/SystemFoldersInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"

#include <string>

namespace quellar {

// The driver of the host's own file system (90/5), last in line: it accepts every URL and serves
// it as a file name. "\" reads as "/"; a rooted path whose first element begins with
// "QuellarTV_" lies in the device root (<application-data folder>QuellarTV/), never in "/"; a
// file opened for reading is found without regard to ASCII case when the exact name does not
// exist, as on the device. New files get mode 0600 and new folders 0700: the program's files can
// hold secrets. No lock: every operation is one system call or works on objects of its own.
class NativeFS final
    : public ObjectBase
    , public FileSystemDriverInterface
    , public ApplicationPathInterface
    , public FileOpenInterface
    , public FileCreateInterface
    , public FileManagementInterface
    , public DirectoryEnumInterface
    , public SpecialFoldersInterface
    , public SystemFoldersInterface
    , public StorageVolumeInterface
    , public ClassInfoView<"NativeFS", FileSystemDriverInterface::kId, 1> {
public:
    NativeFS();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Accepts(const QuellarUString*) override { return Result::Ok; }

    UStringPtr& GetCurrentFolder(UStringPtr& out) override;
    int32_t QueryValue(intptr_t, intptr_t) override { return Result::Failed; }
    QuellarPtr<>& QueryObject(QuellarPtr<>& out) override;
    UStringPtr& GetApplicationFolder(UStringPtr& out) override;
    UStringPtr& GetModuleFileName(UStringPtr& out) override;
    UStringPtr& CreateTempFolder(UStringPtr& out, intptr_t argument) override;
    UStringPtr& CreateTempFileName(UStringPtr& out, intptr_t argument) override;
    QuellarPtr<>& QueryObject2(QuellarPtr<>& out) override;
    QuellarPtr<>& QueryObject3(QuellarPtr<>& out) override;
    QuellarPtr<>& QueryObject4(QuellarPtr<>& out) override;

    // The mode is not used.
    QuellarPtr<ReadStreamInterface>& Open(QuellarPtr<ReadStreamInterface>& out, const QuellarUString* url,
        int32_t mode) override;
    // The mode holds the writer's flags (1 new, 2 truncate, 8 write-through).
    QuellarPtr<WriteStreamInterface>& Create(QuellarPtr<WriteStreamInterface>& out, const QuellarUString* url,
        int32_t mode) override;

    // 0 when the folder was made or already exists, else -1.
    ResultCode CreateDirectory(const QuellarUString* url) override;
    ResultCode RemoveDirectory(const QuellarUString* url) override;
    QuellarPtr<ChangeWatcherInterface>& WatchChanges(QuellarPtr<ChangeWatcherInterface>& out,
        const QuellarUString* url, int32_t flags) override;
    ResultCode DeleteFile(const QuellarUString* url) override;
    // Replaces an existing destination in one step; -1 across file systems.
    ResultCode MoveFile(const QuellarUString* source, const QuellarUString* destination) override;

    QuellarPtr<EnumeratorInterface>& Enumerate(QuellarPtr<EnumeratorInterface>& out, const QuellarUString* url,
        const QuellarUString* filter) override;

    UStringPtr& GetTempFolder(UStringPtr& out) override;
    UStringPtr& GetDocumentsFolder(UStringPtr& out) override;
    UStringPtr& GetUserFolder2(UStringPtr& out) override { return GetDocumentsFolder(out); }
    UStringPtr& GetUserFolder3(UStringPtr& out) override { return GetDocumentsFolder(out); }
    UStringPtr& GetUserFolder4(UStringPtr& out) override { return GetDocumentsFolder(out); }

    UStringPtr& GetDesktopFolder(UStringPtr& out) override;
    UStringPtr& GetWindowsFolder(UStringPtr& out) override;
    UStringPtr& GetWindowsFolder2(UStringPtr& out) override { return GetWindowsFolder(out); }
    UStringPtr& GetProgramFilesFolder(UStringPtr& out) override;
    UStringPtr& GetProgramFilesFolder2(UStringPtr& out) override { return GetProgramFilesFolder(out); }
    UStringPtr& GetStartupFolder(UStringPtr& out) override;
    UStringPtr& GetProgramFilesFolder3(UStringPtr& out) override { return GetProgramFilesFolder(out); }

    int64_t GetFreeSpace(const QuellarUString* url, int64_t* value) override;
    int32_t GetVolumeKind(const QuellarUString*) override { return kVolumeKind; }
    QuellarPtr<QuellarSmartArray>& GetStorageCards(QuellarPtr<QuellarSmartArray>& out) override;

    // A module path split at its last "/", "\" or ":": the folder with that separator, and the
    // name after it.
    static std::u16string ModuleFolderOf(std::u16string_view path);
    static std::u16string ModuleNameOf(std::u16string_view path);

    static constexpr int32_t kVolumeKind = 3;
};

} // namespace quellar
