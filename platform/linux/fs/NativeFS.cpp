/*
 * Serves URLs as files and folders of the Linux host through system calls. The file operations
 * turn the URL into a path with DevicePathOf and answer null or a failure code when that yields
 * none; those that create or move something first make the device root if the target lies in it.
 * Reading and writing are left to separate stream objects, while listing and watching hand out the
 * helper objects defined here, which hold their own folder handle or event descriptor. NativeFS
 * itself keeps no state between calls.
 */
#include "platform/linux/fs/NativeFS.h"

#include "kernel/services/Create.h"
#include "kernel/text/CodePage.h"
#include "platform/linux/fs/FileDescriptor.h"
#include "platform/linux/fs/HostFolders.h"
#include "platform/linux/fs/NativePath.h"
#include "services/fs/FileStreamInterfaces.h"
#include "services/url/UrlText.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <new>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <vector>

namespace quellar {

namespace {

// Groups of the flags WatchChanges takes. One bit of a group turns on the whole group: flag 1
// alone already reports names created, deleted and moved.
constexpr int32_t kWatchNames = 1 | 2;
constexpr int32_t kWatchAttributes = 4;
constexpr int32_t kWatchContents = 8 | 0x10;
// Set on entries whose name begins with a dot, the host's convention for hidden files.
constexpr int32_t kAttributeHidden = 2;

UStringPtr TextOfPath(const std::string& path)
{
    return MakeUString(DecodeCodePage0(path));
}

UStringPtr& SetFolderText(UStringPtr& out, const std::string& folder)
{
    out = TextOfPath(host::WithTrailingSlash(folder));
    return out;
}

// stat follows links, so a link to a folder counts as a folder, and a path that cannot be read
// does not.
bool IsFolder(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The device root is made on first use, private like every folder the program makes.
void EnsureDeviceRoot(const host::DevicePath& path)
{
    // The result is ignored because the root usually exists already; if it could not be made, the
    // caller's own operation fails next. mkdir makes one level only, so the application-data
    // folder must exist.
    if (path.inDeviceRoot)
        mkdir(host::DeviceRoot().c_str(), 0700);
}

// One listed name. The URL, folder flag and attributes are fixed when the entry is made; only the
// size is looked up later, so it can differ from what the folder held during the listing.
class DirectoryEntry final
    : public ObjectBase
    , public DirectoryEntryInterface {
public:
    DirectoryEntry(UStringPtr url, std::string path, bool folder, int32_t attributes)
        : DirectoryEntryInterface(ownRefBlock())
        , url_(std::move(url))
        , path_(std::move(path))
        , folder_(folder)
        , attributes_(attributes)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == DirectoryEntryInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }

    UStringPtr& GetURL(UStringPtr& out) override
    {
        out = url_;
        return out;
    }
    int32_t IsFolder() override { return folder_ ? 1 : 0; }
    int32_t GetAttributes() override { return attributes_; }
    // Read when asked; -1 for a folder, as the device cannot open one as a file.
    int64_t GetSize() override
    {
        struct stat info {};
        // A file deleted since the listing also gives -1.
        if (stat(path_.c_str(), &info) != 0 || S_ISDIR(info.st_mode))
            return -1;
        return info.st_size;
    }

private:
    const UStringPtr url_;
    const std::string path_;
    const bool folder_;
    const int32_t attributes_;
};

// Walks one folder. After the last entry the next MoveNext starts again from the first. "." and
// ".." are left out: the device's listings never hold them.
class FolderEnumerator final
    : public LockableObjectBase
    , public EnumeratorInterface {
public:
    static constexpr InterfaceId kId = 111;

    FolderEnumerator(std::u16string folderText, std::string folderPath, std::string pattern)
        : EnumeratorInterface(ownRefBlock())
        , folderText_(std::move(folderText))
        , folderPath_(std::move(folderPath))
        , pattern_(std::move(pattern))
    {
    }
    ~FolderEnumerator() override { CloseFolder(); }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == kId || id == EnumeratorInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }

    InterfaceView*& Current(InterfaceView*& out) override
    {
        // The caller gets the bare pointer and no reference is taken here. The enumerator's own
        // reference is given up by the next MoveNext, so an entry needed longer must be held by
        // the caller first.
        ObjectLock guard(lock());
        out = current_.get();
        return out;
    }

    // Opens the folder on the first call, then reads on to the next name that matches. Returns 1
    // with a new current entry, or 0 at the end or when the folder cannot be opened.
    int32_t MoveNext() override
    {
        // Declared before the guard so that it is destroyed after it: the old entry is released
        // once the lock is free, and its destruction never runs under the lock.
        QuellarPtr<DirectoryEntryInterface> previous;
        ObjectLock guard(lock());
        previous = std::move(current_);
        if (!folder_) {
            folder_ = opendir(folderPath_.c_str());
            if (!folder_)
                return 0;
        }
        // Names come in the order the file system gives them, not sorted.
        while (const dirent* entry = readdir(folder_)) {
            const std::string name(entry->d_name);
            if (name == "." || name == ".." || !Matches(name))
                continue;
            const bool folder = IsFolder(*entry);
            // The URL is built on the caller's folder text and the path on the host folder, so
            // both must end in a separator; Enumerate sees to that.
            const UStringPtr url = MakeUString(folderText_ + DecodeCodePage0(name));
            auto* made = new (std::nothrow)
                DirectoryEntry(url, folderPath_ + name, folder, name[0] == '.' ? kAttributeHidden : 0);
            current_ = QuellarPtr<DirectoryEntryInterface>(made);
            return current_ ? 1 : 0;
        }
        // This also sets folder_ to null, which makes the next call open the folder afresh.
        CloseFolder();
        return 0;
    }

private:
    // The entry's type when the folder's file system names it; a link (followed, as stat does)
    // or an unnamed type costs a stat.
    bool IsFolder(const dirent& entry) const
    {
        if (entry.d_type != DT_UNKNOWN && entry.d_type != DT_LNK)
            return entry.d_type == DT_DIR;
        struct stat info {};
        // The name is resolved against the open folder, so no full path is needed. Flags of 0
        // follow links; a link whose target is missing fails here and is listed as a file.
        return fstatat(dirfd(folder_), entry.d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
    }

    bool Matches(const std::string& name) const
    {
        // The device's "*.*" matches every name, also one without a dot.
        if (pattern_ == "*.*" || pattern_ == "*")
            return true;
        // The match is case-sensitive, and without FNM_PERIOD a wildcard also matches a leading
        // dot: "*.txt" finds ".txt" but not "A.TXT".
        return fnmatch(pattern_.c_str(), name.c_str(), 0) == 0;
    }

    void CloseFolder()
    {
        if (folder_)
            closedir(folder_);
        folder_ = nullptr;
    }

    const std::u16string folderText_;
    const std::string folderPath_;
    const std::string pattern_;
    DIR* folder_ = nullptr;
    QuellarPtr<DirectoryEntryInterface> current_;
};

// Polls an inotify descriptor without waiting and drains what is pending.
class ChangeWatcher final
    : public ObjectBase
    , public ChangeWatcherInterface {
public:
    explicit ChangeWatcher(host::FileDescriptor events)
        : ChangeWatcherInterface(ownRefBlock())
        , events_(std::move(events))
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override { return id == kAnyInterfaceId ? this : nullptr; }

    // Answers null when nothing happened since the last call, else a newly created array. The
    // events themselves are thrown away, so the caller learns that something changed but not what.
    QuellarPtr<QuellarSmartArray>& CheckChanged(QuellarPtr<QuellarSmartArray>& out) override
    {
        out = nullptr;
        pollfd ready { events_.get(), POLLIN, 0 };
        // The timeout of 0 makes poll return at once.
        if (poll(&ready, 1, 0) != 1 || (ready.revents & POLLIN) == 0)
            return out;
        // inotify refuses a read whose buffer cannot hold the next event; 4096 bytes are enough
        // for one with the longest file name.
        alignas(inotify_event) char buffer[4096];
        // Reads until the queue is empty, so a burst of events counts as one change. The loop ends
        // only because WatchChanges opens the descriptor non-blocking; otherwise the last read
        // would wait for a new event.
        while (read(events_.get(), buffer, sizeof buffer) > 0) {
        }
        CreateInstance(out);
        return out;
    }

private:
    host::FileDescriptor events_;
};

} // namespace

// Each interface base takes the object's reference block, so ObjectBase must stay first in the
// class's base list: bases are built in that order.
NativeFS::NativeFS()
    : FileSystemDriverInterface(ownRefBlock())
    , ApplicationPathInterface(ownRefBlock())
    , FileOpenInterface(ownRefBlock())
    , FileCreateInterface(ownRefBlock())
    , FileManagementInterface(ownRefBlock())
    , DirectoryEnumInterface(ownRefBlock())
    , SpecialFoldersInterface(ownRefBlock())
    , SystemFoldersInterface(ownRefBlock())
    , StorageVolumeInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* NativeFS::QueryInterface(InterfaceId id)
{
    switch (id) {
    case FileSystemDriverInterface::kId:
    case kAnyInterfaceId:
        return static_cast<FileSystemDriverInterface*>(this);
    case ApplicationPathInterface::kId:
        return static_cast<ApplicationPathInterface*>(this);
    case FileOpenInterface::kId:
        return static_cast<FileOpenInterface*>(this);
    case FileCreateInterface::kId:
        return static_cast<FileCreateInterface*>(this);
    case FileManagementInterface::kId:
        return static_cast<FileManagementInterface*>(this);
    case DirectoryEnumInterface::kId:
        return static_cast<DirectoryEnumInterface*>(this);
    case SpecialFoldersInterface::kId:
        return static_cast<SpecialFoldersInterface*>(this);
    case SystemFoldersInterface::kId:
        return static_cast<SystemFoldersInterface*>(this);
    case StorageVolumeInterface::kId:
        return static_cast<StorageVolumeInterface*>(this);
    default:
        // Ids not listed above are left to the class-info base.
        return AnswerClassInfo(id);
    }
}

std::u16string NativeFS::ModuleFolderOf(std::u16string_view path)
{
    // "C:\app\run.exe" gives "C:\app\", and "C:run.exe" gives "C:". Without a separator the folder
    // is empty and ModuleNameOf returns the whole text, so the two parts always join to the
    // original path.
    const size_t separator = path.find_last_of(u"/\\:");
    return separator == std::u16string_view::npos ? std::u16string() : std::u16string(path.substr(0, separator + 1));
}

std::u16string NativeFS::ModuleNameOf(std::u16string_view path)
{
    const size_t separator = path.find_last_of(u"/\\:");
    return std::u16string(separator == std::u16string_view::npos ? path : path.substr(separator + 1));
}

UStringPtr& NativeFS::GetCurrentFolder(UStringPtr& out)
{
    // Relative, and without the closing slash that the other folder getters give.
    out = MakeUString(u".");
    return out;
}

QuellarPtr<>& NativeFS::QueryObject(QuellarPtr<>& out)
{
    out = nullptr;
    return out;
}

QuellarPtr<>& NativeFS::QueryObject2(QuellarPtr<>& out)
{
    out = nullptr;
    return out;
}

QuellarPtr<>& NativeFS::QueryObject3(QuellarPtr<>& out)
{
    out = nullptr;
    return out;
}

QuellarPtr<>& NativeFS::QueryObject4(QuellarPtr<>& out)
{
    out = nullptr;
    return out;
}

UStringPtr& NativeFS::GetApplicationFolder(UStringPtr& out)
{
    // The host function ends its result in a slash in every case, so SetFolderText is not needed.
    out = TextOfPath(host::ApplicationFolder());
    return out;
}

UStringPtr& NativeFS::GetModuleFileName(UStringPtr& out)
{
    out = MakeUString(ModuleNameOf(DecodeCodePage0(host::ModulePath())));
    return out;
}

// Makes an empty file with a unique name in the temp folder and returns its path, or null on
// failure. The file stays in place after its descriptor is closed, which keeps the name taken;
// deleting it is up to the caller.
UStringPtr& NativeFS::CreateTempFileName(UStringPtr& out, intptr_t)
{
    out = nullptr;
    UStringPtr folder;
    GetTempFolder(folder);
    std::optional<std::string> name = host::PlainPathOf(folder.get());
    if (!name)
        return out;
    *name += "cre_XXXXXX";
    // mkstemp writes the chosen letters over the six X characters, so it needs a writable buffer
    // with a closing null.
    std::vector<char> pattern(name->begin(), name->end());
    pattern.push_back('\0');
    const host::FileDescriptor made(mkstemp(pattern.data()));
    if (made.valid())
        out = TextOfPath(pattern.data());
    return out;
}

UStringPtr& NativeFS::CreateTempFolder(UStringPtr& out, intptr_t argument)
{
    UStringPtr name;
    CreateTempFileName(name, argument);
    out = nullptr;
    if (!name || name->length() < 2)
        return out;
    // The full name already belongs to the file just made, so the folder drops its last character:
    // "/tmp/cre_a1B2c3" leads to "/tmp/cre_a1B2c".
    UStringPtr folder = MakeUString(TextOf(name.get()).substr(0, static_cast<size_t>(name->length() - 1)));
    if (CreateDirectory(folder.get()) == 0)
        out = std::move(folder);
    return out;
}

QuellarPtr<ReadStreamInterface>& NativeFS::Open(QuellarPtr<ReadStreamInterface>& out, const QuellarUString* url,
    int32_t)
{
    out = nullptr;
    const std::optional<host::DevicePath> path = host::DevicePathOf(url);
    if (!path)
        return out;
    const std::optional<std::string> found = host::FindIgnoringCase(path->path);
    auto reader = quellar::Create<QuellarFileReaderInterface>();
    // When no name matches in any case, the path is tried as given and the reader's failure leaves
    // out null.
    const UStringPtr name = TextOfPath(found ? *found : path->path);
    if (reader && reader->Open(name.get()) == 0)
        out = reader;
    return out;
}

QuellarPtr<WriteStreamInterface>& NativeFS::Create(QuellarPtr<WriteStreamInterface>& out, const QuellarUString* url,
    int32_t mode)
{
    out = nullptr;
    const std::optional<host::DevicePath> path = host::DevicePathOf(url);
    if (!path)
        return out;
    // Must come before the writer opens the file, since opening does not create a missing folder.
    // Unlike Open, the name is used exactly as given, with no search for another case.
    EnsureDeviceRoot(*path);
    auto writer = quellar::Create<QuellarFileWriterInterface>();
    const UStringPtr name = TextOfPath(path->path);
    if (writer && writer->Open(name.get(), mode) == 0)
        out = writer;
    return out;
}

ResultCode NativeFS::CreateDirectory(const QuellarUString* url)
{
    const std::optional<host::DevicePath> path = host::DevicePathOf(url);
    if (!path)
        return Result::Failed;
    EnsureDeviceRoot(*path);
    // EEXIST is also what mkdir reports when a file has the name, so only an existing folder
    // counts as success. Missing parent folders are not made.
    if (mkdir(path->path.c_str(), 0700) == 0 || (errno == EEXIST && IsFolder(path->path)))
        return Result::Ok;
    return Result::Failed;
}

ResultCode NativeFS::RemoveDirectory(const QuellarUString* url)
{
    const std::optional<host::DevicePath> path = host::DevicePathOf(url);
    // rmdir removes only an empty folder.
    return path && rmdir(path->path.c_str()) == 0 ? Result::Ok : Result::Failed;
}

QuellarPtr<ChangeWatcherInterface>& NativeFS::WatchChanges(QuellarPtr<ChangeWatcherInterface>& out,
    const QuellarUString* url, int32_t flags)
{
    out = nullptr;
    const std::optional<host::DevicePath> path = host::DevicePathOf(url);
    if (!path)
        return out;
    uint32_t mask = 0;
    if (flags & kWatchNames)
        mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
    if (flags & kWatchAttributes)
        mask |= IN_ATTRIB;
    if (flags & kWatchContents)
        mask |= IN_MODIFY | IN_CLOSE_WRITE;
    // Flags with none of the known bits give null instead of a watcher that could never report a
    // change.
    if (mask == 0)
        return out;
    host::FileDescriptor events(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    // IN_ONLYDIR makes the watch fail on anything but a folder. inotify covers the folder's direct
    // entries, not those of its subfolders. On failure events closes itself; otherwise the watcher
    // takes it over.
    if (!events.valid() || inotify_add_watch(events.get(), path->path.c_str(), mask | IN_ONLYDIR) < 0)
        return out;
    out = QuellarPtr<ChangeWatcherInterface>(new (std::nothrow) ChangeWatcher(std::move(events)));
    return out;
}

ResultCode NativeFS::DeleteFile(const QuellarUString* url)
{
    const std::optional<host::DevicePath> path = host::DevicePathOf(url);
    // unlink does not remove folders; those go through RemoveDirectory.
    return path && unlink(path->path.c_str()) == 0 ? Result::Ok : Result::Failed;
}

ResultCode NativeFS::MoveFile(const QuellarUString* source, const QuellarUString* destination)
{
    if (!source || !destination)
        return Result::InvalidArgument;
    const std::optional<host::DevicePath> from = host::DevicePathOf(source);
    const std::optional<host::DevicePath> to = host::DevicePathOf(destination);
    if (!from || !to)
        return Result::Failed;
    // Only the destination needs the root made, as a source inside it can exist only if the root
    // does.
    EnsureDeviceRoot(*to);
    return rename(from->path.c_str(), to->path.c_str()) == 0 ? Result::Ok : Result::Failed;
}

QuellarPtr<EnumeratorInterface>& NativeFS::Enumerate(QuellarPtr<EnumeratorInterface>& out,
    const QuellarUString* url, const QuellarUString* filter)
{
    out = nullptr;
    const std::optional<host::DevicePath> path = host::DevicePathOf(url);
    // A missing folder is reported here as null. The folder is opened only at the first MoveNext,
    // so one removed in between simply lists nothing.
    if (!path || !IsFolder(path->path))
        return out;
    const std::optional<std::string> pattern = filter ? host::PlainPathOf(filter) : std::string("*.*");
    if (!pattern)
        return out;
    // The entries' URLs continue the caller's text, so they lead back to the same files.
    std::u16string folderText(TextOf(url));
    // "music" becomes "music/", so the entry "a.mp3" gets the URL "music/a.mp3"; a separator the
    // caller already wrote is kept.
    if (!IsPathSeparator(folderText.back()))
        folderText += u'/';
    out = QuellarPtr<EnumeratorInterface>(new (std::nothrow)
            FolderEnumerator(std::move(folderText), host::WithTrailingSlash(path->path), *pattern));
    return out;
}

UStringPtr& NativeFS::GetTempFolder(UStringPtr& out)
{
    const char* configured = std::getenv("TMPDIR");
    // An empty variable counts as unset. CreateTempFileName appends its name directly to this text
    // and so depends on the closing slash.
    return SetFolderText(out, configured && *configured ? configured : "/tmp/");
}

UStringPtr& NativeFS::GetDocumentsFolder(UStringPtr& out)
{
    const char* configured = std::getenv("XDG_DOCUMENTS_DIR");
    return SetFolderText(out, configured && *configured ? configured : host::HomeFolder() + "Documents/");
}

UStringPtr& NativeFS::GetDesktopFolder(UStringPtr& out)
{
    return SetFolderText(out, host::HomeFolder() + "Desktop/");
}

UStringPtr& NativeFS::GetWindowsFolder(UStringPtr& out)
{
    return SetFolderText(out, "/etc/");
}

UStringPtr& NativeFS::GetProgramFilesFolder(UStringPtr& out)
{
    std::string folder = host::ApplicationFolder();
    // The closing slash goes first, so that rfind finds the one before the last folder:
    // "/opt/app/bin/" gives "/opt/app/". Both "/" and "./" have no slash left and give "/". The
    // text is never empty here, as ApplicationFolder always ends in a slash.
    folder.pop_back();
    const size_t parent = folder.rfind('/');
    return SetFolderText(out, parent == std::string::npos ? std::string("/") : folder.substr(0, parent + 1));
}

UStringPtr& NativeFS::GetStartupFolder(UStringPtr& out)
{
    return SetFolderText(out, host::HomeFolder() + ".config/autostart/");
}

// Free space is not measured: -1 is both returned and stored, whatever the URL.
int64_t NativeFS::GetFreeSpace(const QuellarUString*, int64_t* value)
{
    if (value)
        *value = -1;
    return -1;
}

QuellarPtr<QuellarSmartArray>& NativeFS::GetStorageCards(QuellarPtr<QuellarSmartArray>& out)
{
    // Callers get a new array to which no card is added, rather than a null they would have to
    // test for.
    return CreateInstance(out);
}

} // namespace quellar
