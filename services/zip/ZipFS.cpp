/*
 * Serves the members of ZIP archives through URLs of the form "archive::member". A URL is split in
 * two: the archive part gets a loaded directory from a bank keyed by archive URL, and the member
 * part picks one entry to read or a prefix to list. Where both locks are needed, the driver's is
 * taken first and the manager's inside it. Objects that may die are held in locals declared ahead
 * of the guard, so they go once it has unlocked.
 */
#include "services/zip/ZipFS.h"

#include "kernel/container/Comparators.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/services/Create.h"
#include "services/url/UrlText.h"
#include "services/zip/ZipDirectoryEntry.h"
#include "services/zip/ZipSource.h"

#include <new>

namespace quellar {

ZBankManager::ZBankManager()
    : InterfaceView(ownRefBlock())
    , bank_(Create<BankInterface>())
{
    if (bank_) {
        const auto exact = Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId);
        bank_->SetKeyComparator(exact.get());
    }
}

QuellarPtr<ZipDirectory> ZBankManager::GetArchive(const QuellarUString* url)
{
    if (!url || !bank_)
        return {};
    QuellarPtr<ReadStreamInterface> stream;
    QuellarPtr<ZipDirectory> directory;
    ObjectLock guard(lock());
    QuellarPtr<> banked;
    bank_->Get(banked, const_cast<QuellarUString*>(url));
    if (banked)
        return QuellarPtr<ZipDirectory>(static_cast<ZipDirectory*>(banked.get()));
    // The lock stays held while the archive is opened and loaded, so a second caller for the same
    // URL waits and then finds the banked directory.
    if (const auto files = Create<FileSystemInterface>())
        files->Open(stream, url, 0);
    if (!stream)
        return {};
    directory = QuellarPtr<ZipDirectory>(new (std::nothrow) ZipDirectory);
    // On failure the stream and the directory die after the lock, declared before it.
    if (!directory || directory->Open(stream.get()) < 0)
        return {};
    const UStringPtr key = MakeUString(TextOf(url));
    directory->SetURL(key);
    bank_->Set(key.get(), directory.get());
    return directory;
}

QuellarPtr<> ZBankManager::Clear()
{
    QuellarPtr<> emptied;
    ObjectLock guard(lock());
    if (bank_) {
        // The clone takes hold of the contents first; clearing the bank then drops no last
        // reference under the lock.
        bank_->Clone(emptied, 0);
        bank_->Clear();
    }
    return emptied;
}

std::optional<ZipMemberURL> ZipMemberURL::Split(std::u16string_view url)
{
    const size_t separator = url.rfind(u"::");
    // "ab::c" splits at 2 and passes; "a::c" splits at 1 and is refused.
    if (separator == std::u16string_view::npos || separator < 2)
        return std::nullopt;
    ZipMemberURL parts { std::u16string(url.substr(0, separator)), std::u16string(url.substr(separator + 2)) };
    // Only a member part free of further ":" is normalised.
    if (url.rfind(u':') == separator + 1) {
        // In "a.zip::b\c" the last ":" is at 6, right after the separator's start at 5, so the
        // member becomes "b/c"; "a.zip::b:\c" keeps its backslash.
        for (char16_t& unit : parts.member) {
            if (unit == u'\\')
                unit = u'/';
        }
    }
    return parts;
}

bool ZipMemberURL::IsZipArchive() const
{
    const size_t dot = archive.rfind(u'.');
    if (dot == std::u16string::npos)
        return false;
    // This is a prefix test from the last dot: "a.zip2" passes, "a.zip.bak" does not.
    const std::u16string_view extension = std::u16string_view(archive).substr(dot);
    return extension.starts_with(u".zip") || extension.starts_with(u".csa");
}

ZipFS::ZipFS()
    : FileSystemDriverInterface(ownRefBlock())
    , CacheReleaseInterface(ownRefBlock())
    , FileOpenInterface(ownRefBlock())
    , DirectoryEnumInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , bank_(new (std::nothrow) ZBankManager)
{
}

InterfaceView* ZipFS::QueryInterface(InterfaceId id)
{
    switch (id) {
    case FileSystemDriverInterface::kId:
    case kAnyInterfaceId:
        return static_cast<FileSystemDriverInterface*>(this);
    case CacheReleaseInterface::kId:
        return static_cast<CacheReleaseInterface*>(this);
    case FileOpenInterface::kId:
        return static_cast<FileOpenInterface*>(this);
    case DirectoryEnumInterface::kId:
        return static_cast<DirectoryEnumInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

ResultCode ZipFS::Accepts(const QuellarUString* url)
{
    if (!url)
        return Result::Failed;
    // Only the text is judged, so a URL into an archive that does not exist is accepted here and
    // yields null from Open.
    const auto parts = ZipMemberURL::Split(TextOf(url));
    return parts && parts->IsZipArchive() ? Result::Ok : Result::Failed;
}

ResultCode ZipFS::ReleaseCaches(int32_t)
{
    QuellarPtr<> emptied;
    ObjectLock guard(lock());
    if (bank_)
        emptied = bank_->Clear();
    return Result::Ok;
}

QuellarPtr<ReadStreamInterface>& ZipFS::Open(QuellarPtr<ReadStreamInterface>& out, const QuellarUString* url,
    int32_t mode)
{
    out = nullptr;
    QuellarPtr<> emptied;
    QuellarPtr<ReadStreamInterface> held;
    QuellarPtr<ZipDirectory> directory;
    ObjectLock guard(lock());
    const auto parts = url ? ZipMemberURL::Split(TextOf(url)) : std::nullopt;
    if (!parts || !bank_)
        return out;
    // A reload empties the whole bank, not just the archive this URL names.
    if (mode & kModeReloadArchives)
        emptied = bank_->Clear();
    directory = bank_->GetArchive(MakeUString(parts->archive).get());
    StringPtr name;
    // The directory keeps names as raw bytes, so the member is converted with code page 0, the one
    // enumeration decodes them with.
    UString::ToMultiByte(name, parts->member.c_str(), 0, static_cast<int32_t>(parts->member.size()));
    if (!directory || !name)
        return out;
    // A source that finds no member dies after the lock.
    auto* source = new (std::nothrow) ZipSource;
    held = QuellarPtr<ReadStreamInterface>(source);
    if (source && source->Open(directory, name->text()) == 1)
        out = held;
    return out;
}

QuellarPtr<EnumeratorInterface>& ZipFS::Enumerate(QuellarPtr<EnumeratorInterface>& out, const QuellarUString* url,
    const QuellarUString*)
{
    out = nullptr;
    QuellarPtr<ZipDirectory> directory;
    ObjectLock guard(lock());
    const auto parts = url ? ZipMemberURL::Split(TextOf(url)) : std::nullopt;
    if (!parts || !bank_)
        return out;
    directory = bank_->GetArchive(MakeUString(parts->archive).get());
    // For "a.zip::docs/" the prefix is "docs/", and an entry "docs/x.txt" is listed as
    // "a.zip::docs/x.txt", a URL that Open can split again.
    if (directory)
        out = EnumerateZipEntries(*directory, parts->archive + u"::", parts->member);
    return out;
}

} // namespace quellar
