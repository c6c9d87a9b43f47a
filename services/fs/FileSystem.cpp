/*
 * Presents a set of file system drivers as one file system. Creating, deleting, moving and listing
 * go to the first driver, in index order, that accepts the URL, while opening, watching and volume
 * queries carry on until a driver delivers something. Folder and application path queries skip the
 * drivers and use providers chosen once in the constructor. Move ties the paths together: when the
 * driver's own move fails, it copies through Open and Create and then deletes the source.
 */
#include "services/fs/FileSystem.h"

#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/services/Create.h"
#include "services/url/URLManagerInterface.h"
#include "services/url/UrlText.h"

namespace quellar {

FileSystem::FileSystem()
    : FileSystemInterface(ownRefBlock())
    , FileCreateInterface(ownRefBlock())
    , FileManagementInterface(ownRefBlock())
    , DirectoryEnumInterface(ownRefBlock())
    , StorageVolumeInterface(ownRefBlock())
    , SpecialFoldersInterface(ownRefBlock())
    , SystemFoldersInterface(ownRefBlock())
    , FolderProviderInterface(ownRefBlock())
    , CacheReleaseInterface(ownRefBlock())
    , ApplicationPathExInterface(ownRefBlock())
    , ApplicationPathInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , alternateOpen_(*this, ownRefBlock())
    , applicationFolders_(*this, ownRefBlock())
{
    // These run before the driver walk, so a provider obtained here takes precedence over one that
    // a driver could offer.
    CreateIfEmpty(specialFolders_);
    CreateIfEmpty(applicationFoldersProvider_);
    CreateIfEmpty(systemFolders_);
    CreateIfEmpty(folderProvider_);
    CreateIfEmpty(applicationPath_);
    // Each place is filled only while it is empty, so the driver with the lowest index that offers
    // an interface supplies it. The visitor returns false throughout because the five providers
    // may come from different drivers.
    ForEachDriver([this](FileSystemDriverInterface& driver) {
        if (!specialFolders_)
            specialFolders_ = QueryAs<SpecialFoldersInterface>(&driver);
        if (!applicationFoldersProvider_)
            applicationFoldersProvider_ = QueryAs<ApplicationFoldersInterface>(&driver);
        if (!systemFolders_)
            systemFolders_ = QueryAs<SystemFoldersInterface>(&driver);
        if (!folderProvider_)
            folderProvider_ = QueryAs<FolderProviderInterface>(&driver);
        if (!applicationPath_)
            applicationPath_ = QueryAs<ApplicationPathInterface>(&driver);
        return false;
    });
}

InterfaceView* FileSystem::QueryInterface(InterfaceId id)
{
    switch (id) {
    case FileSystemInterface::kId:
    case FileOpenInterface::kId:
    case kAnyInterfaceId:
        return static_cast<FileSystemInterface*>(this);
    // This interface and ApplicationFoldersInterface are answered by member objects. Their methods
    // clash with others of this class: both open interfaces have an Open with the same arguments,
    // and both application interfaces have a GetApplicationFolder.
    case AlternateOpenInterface::kId:
        return &alternateOpen_;
    case FileCreateInterface::kId:
        return static_cast<FileCreateInterface*>(this);
    case FileManagementInterface::kId:
        return static_cast<FileManagementInterface*>(this);
    case DirectoryEnumInterface::kId:
        return static_cast<DirectoryEnumInterface*>(this);
    case StorageVolumeInterface::kId:
        return static_cast<StorageVolumeInterface*>(this);
    case ApplicationFoldersInterface::kId:
        return &applicationFolders_;
    case SpecialFoldersInterface::kId:
        return static_cast<SpecialFoldersInterface*>(this);
    case SystemFoldersInterface::kId:
        return static_cast<SystemFoldersInterface*>(this);
    case FolderProviderInterface::kId:
        return static_cast<FolderProviderInterface*>(this);
    case CacheReleaseInterface::kId:
        return static_cast<CacheReleaseInterface*>(this);
    case ApplicationPathExInterface::kId:
        return static_cast<ApplicationPathExInterface*>(this);
    case ApplicationPathInterface::kId:
        return static_cast<ApplicationPathInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// Visits the drivers in index order until the visitor returns true. An implementation that cannot
// be made or does not answer the driver interface is skipped, and without process services nothing
// is visited, so callers must set their fallback answer beforehand.
template<class Visit>
void FileSystem::ForEachDriver(Visit visit)
{
    QuellarServices* services = ProcessServices();
    if (!services)
        return;
    const int32_t count = services->GetImplementationCount(FileSystemDriverInterface::kId);
    for (int32_t index = 0; index < count; ++index) {
        // Holds the driver for this turn only. A visitor that wants to keep the driver has to take
        // its own reference, as FindDriver does.
        QuellarPtr<> made;
        services->CreateInstance(made, FileSystemDriverInterface::kId, index);
        const auto driver = QueryAs<FileSystemDriverInterface>(made);
        if (driver && visit(*driver))
            return;
    }
}

// Finds the one driver responsible for the URL and asks it for the wanted interface. If that
// driver lacks the interface the result is null; later drivers are not tried, unlike in Open.
template<class View>
QuellarPtr<View> FileSystem::RoutedView(const QuellarUString* url)
{
    QuellarPtr<FileSystemDriverInterface> driver;
    FindDriver(driver, url);
    return QueryAs<View>(driver);
}

QuellarPtr<ReadStreamInterface>& FileSystem::Open(QuellarPtr<ReadStreamInterface>& out, const QuellarUString* url,
    int32_t mode)
{
    out = nullptr;
    if (!url)
        return out;
    // An accepting driver that opens nothing passes the URL on: NativeFS, last, takes every URL.
    ForEachDriver([&](FileSystemDriverInterface& driver) {
        // Accepts answers 0 for yes, so any other value moves on to the next driver.
        if (driver.Accepts(url) != 0)
            return false;
        if (auto opener = QueryAs<FileOpenInterface>(&driver))
            opener->Open(out, url, mode);
        return static_cast<bool>(out);
    });
    return out;
}

// Same walk as Open, but through the drivers' AlternateOpenInterface. A driver that accepts the
// URL without offering that interface leaves out null, and the search continues.
QuellarPtr<ReadStreamInterface>& FileSystem::AlternateOpen(QuellarPtr<ReadStreamInterface>& out,
    const QuellarUString* url, int32_t mode)
{
    out = nullptr;
    if (!url)
        return out;
    ForEachDriver([&](FileSystemDriverInterface& driver) {
        if (driver.Accepts(url) != 0)
            return false;
        if (auto opener = QueryAs<AlternateOpenInterface>(&driver))
            opener->Open(out, url, mode);
        return static_cast<bool>(out);
    });
    return out;
}

QuellarPtr<>& FileSystem::MakeURL(QuellarPtr<>& out, const QuellarUString* text)
{
    out = nullptr;
    // The namespace must be spelled out, because inside this class plain Create finds the member
    // that creates files.
    auto manager = quellar::Create<URLManagerInterface>();
    if (manager) {
        // The answer of Parse is not looked at, so out receives the manager whatever the parse
        // result was.
        manager->Parse(text);
        out = manager;
    }
    return out;
}

QuellarPtr<FileSystemDriverInterface>& FileSystem::FindDriver(QuellarPtr<FileSystemDriverInterface>& out,
    const QuellarUString* url)
{
    out = nullptr;
    if (!url)
        return out;
    ForEachDriver([&](FileSystemDriverInterface& driver) {
        if (driver.Accepts(url) != 0)
            return false;
        // Takes a reference of its own, since the walk drops the driver as soon as the visitor
        // returns.
        out = QuellarPtr<FileSystemDriverInterface>(&driver);
        return true;
    });
    return out;
}

// Tries the source driver's own move first and returns its answer if it is not negative. The
// failure code is handed on so that the caller still sees the original error when the copy cannot
// open its streams.
ResultCode FileSystem::Move(const QuellarUString* source, const QuellarUString* destination)
{
    const ResultCode moved = MoveFile(source, destination);
    if (moved >= 0)
        return moved;
    return CopyAndDelete(source, destination, moved);
}

// Copies block by block, then deletes the source. The source goes only after the whole copy has
// succeeded; after a failed read or write the destination is deleted instead and the source is
// left alone.
ResultCode FileSystem::CopyAndDelete(const QuellarUString* source, const QuellarUString* destination,
    ResultCode moved)
{
    QuellarPtr<ReadStreamInterface> input;
    Open(input, source, 0);
    if (!input)
        return moved;
    // Mode 1 makes the destination new and empty: with 0 a driver may append to a file that
    // is already there.
    QuellarPtr<WriteStreamInterface> output;
    Create(output, destination, 1);
    if (!output)
        return moved;
    QuellarMemBlock buffer;
    if (!buffer.Init(kMoveBlockBytes, QuellarMemBlock::kExactFirst))
        return Result::Failed;
    ResultCode result = Result::Ok;
    while (result >= 0) {
        // Reset on every turn, so a read that fails without setting the count is not taken for the
        // previous block.
        int32_t count = 0;
        result = input->Read(buffer.data(), kMoveBlockBytes, &count);
        // An asynchronous reader answers 14 with nothing while its request still runs: that
        // is a source not ready yet, not its end.
        if (result == Result::NotReady || (result == Result::PartialRead && count <= 0)) {
            ProcessServices()->Sleep(kNotReadyWaitMs);
            // Makes the loop condition hold again, so the same read is repeated after the wait.
            // There is no limit on the number of repeats.
            result = Result::Ok;
            continue;
        }
        if (result >= 0 && count <= 0)
            break; // a source that has nothing more and says so with 0 ends the copy
        // Writes only the units just read, which may be fewer than a full block. The write's
        // answer replaces the read's, so a failed write ends the loop.
        if (result >= 0)
            result = output->Write(buffer.data(), count);
    }
    // Reaching the end of the source is the normal way out of the loop and must not be treated as
    // a failed copy below.
    if (result == Result::EndOfData)
        result = Result::Ok;
    // Both streams are let go before either file is deleted, since a file that is still open may
    // refuse deletion.
    input = nullptr;
    output = nullptr;
    if (result < 0) {
        // A partial destination would pass for the moved file.
        DeleteFile(destination);
        return result;
    }
    DeleteFile(source);
    return Result::Ok;
}

ResultCode FileSystem::CreateFolderPath(const QuellarUString* path)
{
    if (!path)
        return Result::InvalidArgument;
    return CreateFolderPathOf(TextOf(path));
}

// Makes the folders of a path from the outermost inwards. Text after the last separator is taken
// as a file name and dropped: "a/b/c.txt" becomes "a/b/", the recursion makes "a/", and then
// "a/b/" is made. A path without a separator is itself made as a folder.
ResultCode FileSystem::CreateFolderPathOf(std::u16string_view path)
{
    const size_t last = path.find_last_of(u"/\\");
    if (last != std::u16string_view::npos && last + 1 < path.size())
        path = path.substr(0, last + 1);
    // A URL's folders start after its "scheme://": climbing above it would hand "scheme:/" to the
    // native driver, which makes a folder of that name in the working directory.
    const size_t scheme = path.find(u"://");
    const size_t root = scheme == std::u16string_view::npos ? 0 : scheme + 3;
    if (path.size() <= root)
        return Result::Ok;
    if (path.size() > 1) {
        // The trailing separator is left out of the search, otherwise it would be found again and
        // the parent would equal the path.
        const size_t parent = path.substr(0, path.size() - 1).find_last_of(u"/\\");
        // The answer for a parent is ignored, as it may simply exist already. Only the innermost
        // folder decides the result.
        if (parent != std::u16string_view::npos && parent + 1 > root)
            CreateFolderPathOf(path.substr(0, parent + 1));
    }
    const UStringPtr folder = MakeUString(path);
    return CreateDirectory(folder.get());
}

// The URL goes to a single driver; out stays null if no driver accepts it or the accepting one
// cannot create files.
QuellarPtr<WriteStreamInterface>& FileSystem::Create(QuellarPtr<WriteStreamInterface>& out,
    const QuellarUString* url, int32_t mode)
{
    out = nullptr;
    if (auto creator = RoutedView<FileCreateInterface>(url))
        creator->Create(out, url, mode);
    return out;
}

ResultCode FileSystem::CreateDirectory(const QuellarUString* url)
{
    const auto management = RoutedView<FileManagementInterface>(url);
    return management ? management->CreateDirectory(url) : Result::Failed;
}

ResultCode FileSystem::RemoveDirectory(const QuellarUString* url)
{
    const auto management = RoutedView<FileManagementInterface>(url);
    return management ? management->RemoveDirectory(url) : Result::Failed;
}

// Drivers are asked without a check through Accepts, so each one has to judge the URL itself. The
// first to produce a watcher ends the walk.
QuellarPtr<ChangeWatcherInterface>& FileSystem::WatchChanges(QuellarPtr<ChangeWatcherInterface>& out,
    const QuellarUString* url, int32_t flags)
{
    out = nullptr;
    ForEachDriver([&](FileSystemDriverInterface& driver) {
        if (auto management = QueryAs<FileManagementInterface>(&driver))
            management->WatchChanges(out, url, flags);
        return static_cast<bool>(out);
    });
    return out;
}

ResultCode FileSystem::DeleteFile(const QuellarUString* url)
{
    const auto management = RoutedView<FileManagementInterface>(url);
    return management ? management->DeleteFile(url) : Result::Failed;
}

// The source alone selects the driver, which must cope with a destination that belongs elsewhere.
// Without a driver the answer is NotImplemented, which Move treats like other failures and follows
// with a copy.
ResultCode FileSystem::MoveFile(const QuellarUString* source, const QuellarUString* destination)
{
    const auto management = RoutedView<FileManagementInterface>(source);
    return management ? management->MoveFile(source, destination) : Result::NotImplemented;
}

QuellarPtr<EnumeratorInterface>& FileSystem::Enumerate(QuellarPtr<EnumeratorInterface>& out,
    const QuellarUString* url, const QuellarUString* filter)
{
    out = nullptr;
    if (auto lister = RoutedView<DirectoryEnumInterface>(url))
        lister->Enumerate(out, url, filter);
    return out;
}

// An answer of -1 means that a driver has nothing to say, so the walk goes on. It is also the
// result for a null URL or when no driver answers. Accepts is not consulted.
int64_t FileSystem::GetFreeSpace(const QuellarUString* url, int64_t* value)
{
    int64_t answer = -1;
    if (url) {
        ForEachDriver([&](FileSystemDriverInterface& driver) {
            if (auto volume = QueryAs<StorageVolumeInterface>(&driver))
                answer = volume->GetFreeSpace(url, value);
            return answer != -1;
        });
    }
    return answer;
}

// Here 0 stands for no answer, so a driver returning 0 passes the question to the next one.
int32_t FileSystem::GetVolumeKind(const QuellarUString* url)
{
    int32_t answer = 0;
    if (url) {
        ForEachDriver([&](FileSystemDriverInterface& driver) {
            if (auto volume = QueryAs<StorageVolumeInterface>(&driver))
                answer = volume->GetVolumeKind(url);
            return answer != 0;
        });
    }
    return answer;
}

// Takes the list of the first driver that delivers one; lists of several drivers are not merged.
QuellarPtr<QuellarSmartArray>& FileSystem::GetStorageCards(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    ForEachDriver([&](FileSystemDriverInterface& driver) {
        if (auto volume = QueryAs<StorageVolumeInterface>(&driver))
            volume->GetStorageCards(out);
        return static_cast<bool>(out);
    });
    return out;
}

namespace {

// A provider's answer, or null without provider.
template<class Provider, class Call>
UStringPtr& AskFolder(UStringPtr& out, const QuellarPtr<Provider>& provider, Call call)
{
    // Cleared first, so a caller reusing its pointer never gets the previous folder when there is
    // no provider.
    out = nullptr;
    if (provider)
        call(*provider, out);
    return out;
}

} // namespace

// This and the next four methods depend on specialFolders_ and give null when the constructor
// found no such provider.
UStringPtr& FileSystem::GetTempFolder(UStringPtr& out)
{
    return AskFolder(out, specialFolders_, [](SpecialFoldersInterface& p, UStringPtr& o) { p.GetTempFolder(o); });
}

UStringPtr& FileSystem::GetDocumentsFolder(UStringPtr& out)
{
    return AskFolder(out, specialFolders_, [](SpecialFoldersInterface& p, UStringPtr& o) { p.GetDocumentsFolder(o); });
}

UStringPtr& FileSystem::GetUserFolder2(UStringPtr& out)
{
    return AskFolder(out, specialFolders_, [](SpecialFoldersInterface& p, UStringPtr& o) { p.GetUserFolder2(o); });
}

UStringPtr& FileSystem::GetUserFolder3(UStringPtr& out)
{
    return AskFolder(out, specialFolders_, [](SpecialFoldersInterface& p, UStringPtr& o) { p.GetUserFolder3(o); });
}

UStringPtr& FileSystem::GetUserFolder4(UStringPtr& out)
{
    return AskFolder(out, specialFolders_, [](SpecialFoldersInterface& p, UStringPtr& o) { p.GetUserFolder4(o); });
}

// From here to GetProgramFilesFolder3 the answers come from systemFolders_, which may belong to a
// different driver than the user folders.
UStringPtr& FileSystem::GetDesktopFolder(UStringPtr& out)
{
    return AskFolder(out, systemFolders_, [](SystemFoldersInterface& p, UStringPtr& o) { p.GetDesktopFolder(o); });
}

UStringPtr& FileSystem::GetWindowsFolder(UStringPtr& out)
{
    return AskFolder(out, systemFolders_, [](SystemFoldersInterface& p, UStringPtr& o) { p.GetWindowsFolder(o); });
}

UStringPtr& FileSystem::GetWindowsFolder2(UStringPtr& out)
{
    return AskFolder(out, systemFolders_, [](SystemFoldersInterface& p, UStringPtr& o) { p.GetWindowsFolder2(o); });
}

UStringPtr& FileSystem::GetProgramFilesFolder(UStringPtr& out)
{
    return AskFolder(out, systemFolders_,
        [](SystemFoldersInterface& p, UStringPtr& o) { p.GetProgramFilesFolder(o); });
}

UStringPtr& FileSystem::GetProgramFilesFolder2(UStringPtr& out)
{
    return AskFolder(out, systemFolders_,
        [](SystemFoldersInterface& p, UStringPtr& o) { p.GetProgramFilesFolder2(o); });
}

UStringPtr& FileSystem::GetStartupFolder(UStringPtr& out)
{
    return AskFolder(out, systemFolders_, [](SystemFoldersInterface& p, UStringPtr& o) { p.GetStartupFolder(o); });
}

UStringPtr& FileSystem::GetProgramFilesFolder3(UStringPtr& out)
{
    return AskFolder(out, systemFolders_,
        [](SystemFoldersInterface& p, UStringPtr& o) { p.GetProgramFilesFolder3(o); });
}

QuellarPtr<>& FileSystem::GetFolder(QuellarPtr<>& out, intptr_t argument)
{
    out = nullptr;
    if (folderProvider_)
        folderProvider_->GetFolder(out, argument);
    return out;
}

// Reaches all drivers that offer the interface, as the visitor never stops the walk. Their answers
// are dropped and the result is Ok even if none has caches.
ResultCode FileSystem::ReleaseCaches(int32_t flags)
{
    ForEachDriver([flags](FileSystemDriverInterface& driver) {
        if (auto caches = QueryAs<CacheReleaseInterface>(&driver))
            caches->ReleaseCaches(flags);
        return false;
    });
    return Result::Ok;
}

// The extended interface is asked of the applicationPath_ object at each call. Other drivers are
// not searched, so a provider with only the plain interface leaves out null.
QuellarPtr<>& FileSystem::QueryPathEx(QuellarPtr<>& out, intptr_t argument)
{
    out = nullptr;
    if (auto extended = QueryAs<ApplicationPathExInterface>(applicationPath_))
        extended->QueryPathEx(out, argument);
    return out;
}

// -1 means that the provider has no extended interface; a provider may also return -1 itself, and
// the two look alike.
int32_t FileSystem::QueryValueEx(intptr_t first, intptr_t second)
{
    const auto extended = QueryAs<ApplicationPathExInterface>(applicationPath_);
    return extended ? extended->QueryValueEx(first, second) : -1;
}

UStringPtr& FileSystem::GetCurrentFolder(UStringPtr& out)
{
    return AskFolder(out, applicationPath_, [](ApplicationPathInterface& p, UStringPtr& o) { p.GetCurrentFolder(o); });
}

int32_t FileSystem::QueryValue(intptr_t first, intptr_t second)
{
    return applicationPath_ ? applicationPath_->QueryValue(first, second) : -1;
}

QuellarPtr<>& FileSystem::QueryObject(QuellarPtr<>& out)
{
    out = nullptr;
    if (applicationPath_)
        applicationPath_->QueryObject(out);
    return out;
}

UStringPtr& FileSystem::GetApplicationFolder(UStringPtr& out)
{
    return AskFolder(out, applicationPath_,
        [](ApplicationPathInterface& p, UStringPtr& o) { p.GetApplicationFolder(o); });
}

UStringPtr& FileSystem::GetModuleFileName(UStringPtr& out)
{
    return AskFolder(out, applicationPath_, [](ApplicationPathInterface& p, UStringPtr& o) { p.GetModuleFileName(o); });
}

// The argument is passed through untouched; its meaning is up to the provider.
UStringPtr& FileSystem::CreateTempFolder(UStringPtr& out, intptr_t argument)
{
    return AskFolder(out, applicationPath_,
        [argument](ApplicationPathInterface& p, UStringPtr& o) { p.CreateTempFolder(o, argument); });
}

UStringPtr& FileSystem::CreateTempFileName(UStringPtr& out, intptr_t argument)
{
    return AskFolder(out, applicationPath_,
        [argument](ApplicationPathInterface& p, UStringPtr& o) { p.CreateTempFileName(o, argument); });
}

QuellarPtr<>& FileSystem::QueryObject2(QuellarPtr<>& out)
{
    out = nullptr;
    if (applicationPath_)
        applicationPath_->QueryObject2(out);
    return out;
}

QuellarPtr<>& FileSystem::QueryObject3(QuellarPtr<>& out)
{
    out = nullptr;
    if (applicationPath_)
        applicationPath_->QueryObject3(out);
    return out;
}

QuellarPtr<>& FileSystem::QueryObject4(QuellarPtr<>& out)
{
    out = nullptr;
    if (applicationPath_)
        applicationPath_->QueryObject4(out);
    return out;
}

UStringPtr& FileSystem::GetAppDataFolder(UStringPtr& out)
{
    return AskFolder(out, applicationFoldersProvider_,
        [](ApplicationFoldersInterface& p, UStringPtr& o) { p.GetAppDataFolder(o); });
}

UStringPtr& FileSystem::GetUserDataFolder(UStringPtr& out)
{
    return AskFolder(out, applicationFoldersProvider_,
        [](ApplicationFoldersInterface& p, UStringPtr& o) { p.GetUserDataFolder(o); });
}

// Carries a longer name because GetApplicationFolder already serves ApplicationPathInterface. The
// two ask different providers, so their answers may differ.
UStringPtr& FileSystem::GetApplicationFoldersApplicationFolder(UStringPtr& out)
{
    return AskFolder(out, applicationFoldersProvider_,
        [](ApplicationFoldersInterface& p, UStringPtr& o) { p.GetApplicationFolder(o); });
}

} // namespace quellar
