/*
 * Gathers file, directory, volume and folder-path requests behind a single object that answers
 * through many interfaces. A call arrives either on an inherited interface or on one of two member
 * views, and the views pass everything back to the owner, so identity, lifetime and state stay in
 * one place. Requests with a URL have ForEachDriver and RoutedView to reach a driver, while
 * questions without one have the pointers held since construction. Methods that yield an object or
 * a string take it as `out` and return a reference, which lets a caller test the result in the
 * same expression.
 */
#pragma once

#include "kernel/fs/AlternateOpenInterface.h"
#include "kernel/fs/ApplicationFoldersInterface.h"
#include "kernel/fs/ApplicationPathExInterface.h"
#include "kernel/fs/ApplicationPathInterface.h"
#include "kernel/fs/CacheReleaseInterface.h"
#include "kernel/fs/DirectoryEnumInterface.h"
#include "kernel/fs/FileCreateInterface.h"
#include "kernel/fs/FileManagementInterface.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/fs/FolderProviderInterface.h"
#include "kernel/fs/FolderKindsInterface.h"
#include "kernel/fs/StorageVolumeInterface.h"
#include "kernel/fs/SystemFoldersInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"

#include <string_view>

namespace quellar {

// The one file system (92): it owns no storage and hands each request to the file-system drivers
// (90), asked in implementation order. Drivers are obtained afresh for every operation (the
// shared-instance cache keeps them), and an implementation that cannot be created is passed
// over. The questions that need no URL go to the first driver that offers the interface, chosen
// once at construction. No mutable state after construction and no lock: any thread may call it.
class FileSystem final
    : public LockableObjectBase
    , public FileSystemInterface
    , public FileCreateInterface
    , public FileManagementInterface
    , public DirectoryEnumInterface
    , public StorageVolumeInterface
    , public SpecialFoldersInterface
    , public SystemFoldersInterface
    , public FolderProviderInterface
    , public CacheReleaseInterface
    , public ApplicationPathExInterface
    , public ApplicationPathInterface
    , public ClassInfoView<"FileSystem", FileSystemInterface::kId, 1> {
public:
    FileSystem();

    // The member views forward their Destroy here, so a destroy that arrives through a view ends
    // the whole object, not the embedded view.
    void Destroy() override { DestroyObject(this); }
    // The views forward their queries here as well, so a query gives the same answer whether it
    // starts from a view or from the object.
    InterfaceView* QueryInterface(InterfaceId id) override;

    // 92 / 93.
    QuellarPtr<ReadStreamInterface>& Open(QuellarPtr<ReadStreamInterface>& out, const QuellarUString* url,
        int32_t mode) override;
    QuellarPtr<>& MakeURL(QuellarPtr<>& out, const QuellarUString* text) override;
    ResultCode Move(const QuellarUString* source, const QuellarUString* destination) override;
    QuellarPtr<FileSystemDriverInterface>& FindDriver(QuellarPtr<FileSystemDriverInterface>& out,
        const QuellarUString* url) override;
    ResultCode CreateFolderPath(const QuellarUString* path) override;

    // 100: the first accepting driver is final.
    QuellarPtr<WriteStreamInterface>& Create(QuellarPtr<WriteStreamInterface>& out, const QuellarUString* url,
        int32_t mode) override;

    // 97.
    ResultCode CreateDirectory(const QuellarUString* url) override;
    ResultCode RemoveDirectory(const QuellarUString* url) override;
    QuellarPtr<ChangeWatcherInterface>& WatchChanges(QuellarPtr<ChangeWatcherInterface>& out,
        const QuellarUString* url, int32_t flags) override;
    ResultCode DeleteFile(const QuellarUString* url) override;
    ResultCode MoveFile(const QuellarUString* source, const QuellarUString* destination) override;

    // 98.
    QuellarPtr<EnumeratorInterface>& Enumerate(QuellarPtr<EnumeratorInterface>& out, const QuellarUString* url,
        const QuellarUString* filter) override;

    // 108: every driver that answers it, until one knows.
    int64_t GetFreeSpace(const QuellarUString* url, int64_t* value) override;
    int32_t GetVolumeKind(const QuellarUString* url) override;
    QuellarPtr<QuellarSmartArray>& GetStorageCards(QuellarPtr<QuellarSmartArray>& out) override;

    // 94.
    UStringPtr& GetTempFolder(UStringPtr& out) override;
    UStringPtr& GetDocumentsFolder(UStringPtr& out) override;
    UStringPtr& GetUserFolder2(UStringPtr& out) override;
    UStringPtr& GetUserFolder3(UStringPtr& out) override;
    UStringPtr& GetUserFolder4(UStringPtr& out) override;

    // 95.
    UStringPtr& GetDesktopFolder(UStringPtr& out) override;
    UStringPtr& GetWindowsFolder(UStringPtr& out) override;
    UStringPtr& GetWindowsFolder2(UStringPtr& out) override;
    UStringPtr& GetProgramFilesFolder(UStringPtr& out) override;
    UStringPtr& GetProgramFilesFolder2(UStringPtr& out) override;
    UStringPtr& GetStartupFolder(UStringPtr& out) override;
    UStringPtr& GetProgramFilesFolder3(UStringPtr& out) override;

    // 101.
    QuellarPtr<>& GetFolder(QuellarPtr<>& out, intptr_t argument) override;

    // 27: every driver that answers it.
    ResultCode ReleaseCaches(int32_t flags) override;

    // 109: asked of the 102 provider at call time.
    QuellarPtr<>& QueryPathEx(QuellarPtr<>& out, intptr_t argument) override;
    int32_t QueryValueEx(intptr_t first, intptr_t second) override;

    // 102.
    UStringPtr& GetCurrentFolder(UStringPtr& out) override;
    int32_t QueryValue(intptr_t first, intptr_t second) override;
    QuellarPtr<>& QueryObject(QuellarPtr<>& out) override;
    UStringPtr& GetApplicationFolder(UStringPtr& out) override;
    UStringPtr& GetModuleFileName(UStringPtr& out) override;
    UStringPtr& CreateTempFolder(UStringPtr& out, intptr_t argument) override;
    UStringPtr& CreateTempFileName(UStringPtr& out, intptr_t argument) override;
    QuellarPtr<>& QueryObject2(QuellarPtr<>& out) override;
    QuellarPtr<>& QueryObject3(QuellarPtr<>& out) override;
    QuellarPtr<>& QueryObject4(QuellarPtr<>& out) override;

    // 110 and 743 share operation names with views above, so each is a member view.
    QuellarPtr<ReadStreamInterface>& AlternateOpen(QuellarPtr<ReadStreamInterface>& out, const QuellarUString* url,
        int32_t mode);
    UStringPtr& GetAppDataFolder(UStringPtr& out);
    UStringPtr& GetUserDataFolder(UStringPtr& out);
    // The long name keeps it apart from GetApplicationFolder above; folding the two together would
    // make both interfaces give one answer.
    UStringPtr& GetApplicationFoldersApplicationFolder(UStringPtr& out);

    static constexpr int32_t kMoveBlockBytes = 16384;
    static constexpr int32_t kNotReadyWaitMs = 10;

private:
    // AlternateOpenInterface::Open has the same signature as the Open this class already
    // overrides. Inheriting both would let one override serve both interfaces, so the second
    // meaning lives in this small object, whose Open leads to AlternateOpen.
    class AlternateOpenView final : public AlternateOpenInterface {
    public:
        // The block goes to the interface base, so the view works on the block it is given and has
        // none of its own.
        AlternateOpenView(FileSystem& owner, RefBlock* block)
            : AlternateOpenInterface(block)
            , owner_(owner)
        {
        }
        void Destroy() override { owner_.Destroy(); }
        InterfaceView* QueryInterface(InterfaceId id) override { return owner_.QueryInterface(id); }
        QuellarPtr<ReadStreamInterface>& Open(QuellarPtr<ReadStreamInterface>& out, const QuellarUString* url,
            int32_t mode) override
        {
            return owner_.AlternateOpen(out, url, mode);
        }

    private:
        // A plain reference, with no count: the view is a member of the object it refers to and
        // cannot outlive it. A counted pointer here would make the object keep itself alive.
        FileSystem& owner_;
    };

    // The same arrangement for ApplicationFoldersInterface, whose GetApplicationFolder would
    // otherwise collide with the one the class already overrides. Only that call changes its name
    // on the way to the owner; the other two go to methods of the same name.
    class ApplicationFoldersView final : public ApplicationFoldersInterface {
    public:
        ApplicationFoldersView(FileSystem& owner, RefBlock* block)
            : ApplicationFoldersInterface(block)
            , owner_(owner)
        {
        }
        void Destroy() override { owner_.Destroy(); }
        InterfaceView* QueryInterface(InterfaceId id) override { return owner_.QueryInterface(id); }
        UStringPtr& GetAppDataFolder(UStringPtr& out) override { return owner_.GetAppDataFolder(out); }
        UStringPtr& GetUserDataFolder(UStringPtr& out) override { return owner_.GetUserDataFolder(out); }
        UStringPtr& GetApplicationFolder(UStringPtr& out) override
        {
            return owner_.GetApplicationFoldersApplicationFolder(out);
        }

    private:
        FileSystem& owner_;
    };

    // Calls `visit` with each driver that can be created, in implementation order, until it
    // answers true.
    template<class Visit>
    void ForEachDriver(Visit visit);
    // View appears only in the return type, so the caller has to name it, as in
    // RoutedView<FileManagementInterface>(url).
    template<class View>
    QuellarPtr<View> RoutedView(const QuellarUString* url);
    ResultCode CopyAndDelete(const QuellarUString* source, const QuellarUString* destination, ResultCode moved);
    // Takes a view, so a caller can pass the leading part of a longer path without making a string
    // of it.
    ResultCode CreateFolderPathOf(std::u16string_view path);

    // Members are built in declaration order and torn down in reverse, so both views exist before
    // the provider pointers below are filled and are still there while those are released.
    AlternateOpenView alternateOpen_;
    ApplicationFoldersView applicationFolders_;
    // This pointer and the ones after it are fixed at construction. That is what lets threads
    // share them without a lock, so assigning one later would need a lock around its readers too.
    QuellarPtr<SpecialFoldersInterface> specialFolders_;
    // The provider that is asked, as against applicationFolders_, which is the face this object
    // shows to others for the same interface.
    QuellarPtr<ApplicationFoldersInterface> applicationFoldersProvider_;
    QuellarPtr<SystemFoldersInterface> systemFolders_;
    QuellarPtr<FolderProviderInterface> folderProvider_;
    QuellarPtr<ApplicationPathInterface> applicationPath_;
};

} // namespace quellar
