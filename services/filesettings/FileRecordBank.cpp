/*
 * Keeps the records of one bank in memory and moves them between a pair of files: an XML document
 * with the plain values and a blob file with pictures and programs. Load and LoadFrom turn each
 * "file" element into a record through ReadRecord and ReadValues; Save and SaveTo go the other way
 * through WriteRecord. The XML only marks that a blob exists, not where, so reading and writing
 * must visit the blobs in the same order. LoadRecord and StoreRecord exchange copies with the
 * caller, and every touch raises a key's recency number, which decides what is saved.
 */
#include "services/filesettings/FileRecordBank.h"

#include "kernel/clock/DateTimeInterface.h"
#include "kernel/fs/FileCreateInterface.h"
#include "kernel/fs/FileManagementInterface.h"
#include "kernel/fs/FileOpenInterface.h"
#include "kernel/services/Create.h"
#include "services/filesettings/BankBlobs.h"
#include "services/filesettings/FileBookmark.h"
#include "services/filesettings/FileId.h"
#include "services/filesettings/UserStreamInfo.h"
#include "services/url/UrlText.h"

#include <algorithm>
#include <new>

namespace quellar {

namespace {

// The timeouts stand in when an element has no readable Timeout, and are written when a record's
// own timeout is zero or negative.
constexpr int32_t kInfoTimeout = 1296000;
constexpr int32_t kSettingsTimeout = 2592000;
constexpr int32_t kOpenForReading = 0;
constexpr int32_t kCreateForWriting = 3;
constexpr int32_t kUtf16 = 1200;

UStringPtr StringOf(std::u16string_view text)
{
    return MakeUString(text);
}

bool NameIs(XMLTagInterface& element, std::u16string_view name)
{
    UStringPtr own;
    element.GetName(own);
    return TextOf(own.get()) == name;
}

// Null when the element cannot be created or named, so callers must check before use.
QuellarPtr<XMLTagInterface> NewElement(std::u16string_view name)
{
    auto element = Create<XMLTagInterface>();
    if (element && element->SetName(StringOf(name).get()) < 0)
        return nullptr;
    return element;
}

// Attribute readers: a missing or unparseable value keeps `fallback`.
int64_t Int64Attribute(XMLTagInterface& element, const char16_t* name, int64_t fallback)
{
    const QuellarUString* text = element.GetAttribute(name, -1);
    if (!text)
        return fallback;
    int32_t error = 0;
    const int64_t value = UString::ParseInt64(text->text(), &error, nullptr);
    // Only a negative error rejects the value. A Time of "abc" that fails to parse therefore gives
    // the caller's fallback, just like a missing attribute.
    return error < 0 ? fallback : value;
}

int32_t IntAttribute(XMLTagInterface& element, const char16_t* name, int32_t fallback)
{
    const QuellarUString* text = element.GetAttribute(name, -1);
    if (!text)
        return fallback;
    int32_t error = 0;
    const int32_t value = UString::ParseInt(text->text(), &error, nullptr);
    return error < 0 ? fallback : value;
}

// A missing attribute gives a null string, which differs from an empty one: the writers leave out
// null strings, so null survives a save and a load.
UStringPtr TextAttribute(XMLTagInterface& element, const char16_t* name)
{
    return UStringPtr(element.GetAttribute(name, -1));
}

// A mark: the attribute with empty text, whose blob follows in the blob file.
bool IsMark(XMLTagInterface& element, const char16_t* name)
{
    const QuellarUString* text = element.GetAttribute(name, -1);
    return text && text->length() == 0;
}

// Null only when the allocation fails. An element without a name still gives an id, with a null
// name, and a missing size counts as 0.
QuellarPtr<FileIdInterface> ReadFileId(XMLTagInterface& element)
{
    const UStringPtr name = TextAttribute(element, u"fileid_name");
    return QuellarPtr<FileIdInterface>(
        new (std::nothrow) FileId(name, Int64Attribute(element, u"fileid_size", 0)));
}

void WriteFileId(FileIdInterface& id, XMLTagInterface& element)
{
    UStringPtr name;
    // A null name is left out and so comes back as null from ReadFileId.
    if (id.GetName(name))
        element.SetAttribute(u"fileid_name", name.get());
    element.SetAttributeInt64(u"fileid_size", id.GetSize());
}

// Calls `each` for the child tags in order until it returns false. Children that are not tags are
// skipped. The reference to a child is dropped after its call, so a callback that wants to keep
// the child must take its own.
template<class Each>
void ForEachChildTag(XMLTagInterface& element, Each each)
{
    QuellarPtr<BidirectionalEnumeratorInterface> children;
    if (!element.EnumerateChildTags(children))
        return;
    while (children->MoveNext()) {
        InterfaceView* current = nullptr;
        const auto child = QueryAs<XMLTagInterface>(children->Current(current));
        if (child && !each(*child))
            return;
    }
}

QuellarPtr<XMLTagInterface> FirstChildNamed(XMLTagInterface& element, std::u16string_view name)
{
    QuellarPtr<XMLTagInterface> found;
    ForEachChildTag(element, [&](XMLTagInterface& child) {
        if (!NameIs(child, name))
            return true;
        // Takes a reference of its own, since the enumeration lets go of the child once the
        // callback returns.
        found = QuellarPtr<XMLTagInterface>(&child);
        return false;
    });
    return found;
}

// Fills the record's values from one information "file" element: 0, or -1 after a failed blob.
ResultCode ReadValues(XMLTagInterface& element, ReadStreamInterface* blobs, WallClockMs now, FileInfoValues& v)
{
    v.numFrames = Int64Attribute(element, u"NumFrames", 0);
    v.resolutionX = IntAttribute(element, u"ResolutionX", 0);
    v.resolutionY = IntAttribute(element, u"ResolutionY", 0);
    v.duration = Int64Attribute(element, u"Duration", 0);
    v.size = Int64Attribute(element, u"Size", 0);
    v.preloaded = IntAttribute(element, u"Preloaded", 0);
    // A record without a Time is dated to this load, not to 0.
    v.time = Int64Attribute(element, u"Time", now);
    v.timeout = IntAttribute(element, u"Timeout", kInfoTimeout);
    ResultCode result = Result::Ok;
    // Any Thumb attribute counts here, whatever its text. Thumb comes before Program because
    // WriteRecord puts the blobs in that order.
    if (element.GetAttribute(u"Thumb", -1)) {
        v.thumb = ReadPicture(blobs);
        if (!v.thumb)
            return Result::Failed;
    }
    if (element.GetAttribute(u"Program", -1)) {
        // The program blob is read even if ProgramTime turns out to be missing. Skipping the read
        // would leave the stream in front of it, and the next record would take this program for
        // its own blob.
        auto program = ReadBlob(blobs);
        if (!program)
            return Result::Failed;
        if (element.GetAttribute(u"ProgramTime", -1)) {
            v.program = std::move(program);
            // Negative times are raised to 0, so -5 becomes 0.
            v.programTime = std::max<int64_t>(0, Int64Attribute(element, u"ProgramTime", 0));
        }
    }
    return result;
}

// Null when the element has no such list, but an empty array when the list is there without usable
// entries.
QuellarPtr<QuellarSmartArray> ReadStreamList(XMLTagInterface& element, std::u16string_view name)
{
    const auto list = FirstChildNamed(element, name);
    if (!list)
        return nullptr;
    auto streams = Create<QuellarSmartArray>();
    if (!streams)
        return nullptr;
    ForEachChildTag(*list, [&](XMLTagInterface& child) {
        const UStringPtr fileName = TextAttribute(child, u"FileName");
        const int32_t number = IntAttribute(child, u"StreamName", -1);
        // A missing or unreadable number becomes -1 and is accepted, while an explicit 0 drops the
        // entry. A missing FileName drops it too.
        if (NameIs(child, u"STREAM") && fileName && number != 0) {
            const QuellarPtr<UserStreamInfoInterface> entry(new (std::nothrow) UserStreamInfo(fileName, number));
            if (entry)
                streams->Add(entry.get());
        }
        return true;
    });
    return streams;
}

ResultCode ReadBookmarks(XMLTagInterface& element, ReadStreamInterface* blobs, QuellarPtr<QuellarSmartArray>& out)
{
    const auto list = FirstChildNamed(element, u"BOOKMARKS");
    if (!list)
        return Result::Ok;
    auto bookmarks = Create<QuellarSmartArray>();
    if (!bookmarks)
        return Result::Ok;
    // Remembers a failed icon while the loop goes on, so the remaining bookmarks are still
    // collected and `out` is set even when the result is negative.
    ResultCode result = Result::Ok;
    ForEachChildTag(*list, [&](XMLTagInterface& child) {
        if (!NameIs(child, u"BOOKMARK"))
            return true;
        auto* made = new (std::nothrow) FileBookmark;
        const QuellarPtr<FileBookmarkInterface> bookmark(made);
        if (!bookmark)
            return true;
        bookmark->SetComments(TextAttribute(child, u"Comments").get());
        bookmark->SetStart(Int64Attribute(child, u"Start", 0));
        bookmark->SetTotal(Int64Attribute(child, u"Total", 0));
        QuellarPtr<> first;
        // Only the first child is looked at. WriteBookmarks adds the extra tag as the only child
        // of a BOOKMARK, so this is where it is found again.
        child.GetFirst(first);
        if (const auto extra = QueryAs<XMLTagInterface>(first))
            bookmark->SetExtraTag(extra.get());
        // The blob is read only for an empty Icon attribute, the form WriteBookmarks produces. If
        // the picture cannot be read, the bookmark stays in the list without an icon.
        if (IsMark(child, u"Icon")) {
            const auto icon = ReadPicture(blobs);
            if (icon)
                bookmark->SetIcon(icon.get());
            else if (result >= 0)
                result = Result::Failed;
        }
        bookmarks->Add(bookmark.get());
        return true;
    });
    out = bookmarks;
    return result;
}

ResultCode ReadValues(XMLTagInterface& element, ReadStreamInterface* blobs, WallClockMs now, FileSettingsValues& v)
{
    v.audioSkew = Int64Attribute(element, u"AudioSkew", 0);
    v.textSkew = Int64Attribute(element, u"TextSkew", 0);
    v.zoom = IntAttribute(element, u"Zoom", 0);
    v.deltaX = IntAttribute(element, u"DeltaX", 0);
    v.deltaY = IntAttribute(element, u"DeltaY", 0);
    v.aspectRateX = IntAttribute(element, u"AspectRateX", 0);
    v.aspectRateY = IntAttribute(element, u"AspectRateY", 0);
    v.time = Int64Attribute(element, u"Time", now);
    v.timeout = IntAttribute(element, u"Timeout", kSettingsTimeout);
    v.attachedAudioFile = TextAttribute(element, u"AttachedAudioFile");
    v.comments = TextAttribute(element, u"Comments");
    const UStringPtr videoName = TextAttribute(element, u"ActiveVideoStreamFileName");
    const int32_t videoNumber = IntAttribute(element, u"ActiveVideoStreamStreamName", -1);
    // The same rule as for the stream lists: a name is required, -1 stands for a missing number
    // and 0 means no stream.
    if (videoName && videoNumber != 0)
        v.activeVideoStream = QuellarPtr<UserStreamInfoInterface>(new (std::nothrow) UserStreamInfo(videoName, videoNumber));
    v.activeAudioStreams = ReadStreamList(element, u"ActiveAudioStreams");
    v.activeTextStreams = ReadStreamList(element, u"ActiveTextStreams");
    ResultCode result = Result::Ok;
    // The record's own picture precedes the bookmark icons in the blob file, so it has to be read
    // before ReadBookmarks runs.
    if (IsMark(element, u"Picture")) {
        v.picture = ReadPicture(blobs);
        if (!v.picture)
            result = Result::Failed;
    }
    const ResultCode bookmarks = ReadBookmarks(element, blobs, v.bookmarks);
    // A failed picture takes precedence over the bookmarks' result, but the bookmarks are read in
    // either case.
    return result < 0 ? result : bookmarks;
}

void WriteStreamList(QuellarSmartArray* streams, std::u16string_view name, XMLTagInterface& element)
{
    // No element is written for an empty list, so an empty array comes back as null after a load.
    if (!streams || streams->Count() <= 0)
        return;
    const auto list = NewElement(name);
    if (!list)
        return;
    const int32_t count = streams->Count();
    for (int32_t i = 0; i < count; ++i) {
        QuellarPtr<> item;
        const auto stream = QueryAs<UserStreamInfoInterface>(streams->GetAt(item, i));
        const auto child = NewElement(u"STREAM");
        if (!stream || !child)
            continue;
        UStringPtr fileName;
        if (stream->GetFileName(fileName))
            child->SetAttribute(u"FileName", fileName.get());
        child->SetAttributeInt(u"StreamName", stream->GetStreamNumber());
        list->Add(child.get());
    }
    element.Add(list.get());
}

ResultCode WriteBookmarks(QuellarSmartArray* bookmarks, XMLTagInterface& element, WriteStreamInterface* blobs)
{
    // Having no bookmarks is a success and leaves no BOOKMARKS element behind.
    if (!bookmarks || bookmarks->Count() <= 0)
        return Result::Ok;
    const auto list = NewElement(u"BOOKMARKS");
    if (!list)
        return Result::Failed;
    const int32_t count = bookmarks->Count();
    for (int32_t i = 0; i < count; ++i) {
        QuellarPtr<> item;
        const auto bookmark = QueryAs<FileBookmarkInterface>(bookmarks->GetAt(item, i));
        const auto child = NewElement(u"BOOKMARK");
        // Skipped before anything reaches the blob file, so a left-out bookmark leaves no icon
        // there that has no mark in the XML.
        if (!bookmark || !child)
            continue;
        UStringPtr comments;
        if (bookmark->GetComments(comments))
            child->SetAttribute(u"Comments", comments.get());
        child->SetAttributeInt64(u"Start", bookmark->GetStart());
        child->SetAttributeInt64(u"Total", bookmark->GetTotal());
        QuellarPtr<PictureJob> icon;
        if (bookmark->GetIcon(icon)) {
            // The empty text is the mark that IsMark looks for, and the icon itself goes to the
            // blob file. A failed write ends the whole record at once, as marks and blobs would no
            // longer match.
            child->SetAttribute(u"Icon", StringOf(u"").get());
            const ResultCode written = WritePicture(icon.get(), blobs);
            if (written < 0)
                return written;
        }
        QuellarPtr<XMLTagInterface> extra;
        if (bookmark->GetExtraTag(extra))
            child->Add(extra.get());
        list->Add(child.get());
    }
    return element.Add(list.get()) < 0 ? Result::Failed : Result::Ok;
}

} // namespace

// The record must have a file id, since it is dereferenced without a check. Blobs go out as thumb,
// then program, and ReadValues for FileInfoValues expects exactly this order.
ResultCode WriteRecord(const FileInfoRecord& record, XMLTagInterface& element, WriteStreamInterface* blobs,
    WallClockMs now)
{
    const FileInfoValues& v = record.values();
    WriteFileId(*record.fileId(), element);
    element.SetAttributeInt64(u"NumFrames", v.numFrames);
    element.SetAttributeInt(u"ResolutionX", v.resolutionX);
    element.SetAttributeInt(u"ResolutionY", v.resolutionY);
    element.SetAttributeInt64(u"Duration", v.duration);
    element.SetAttributeInt64(u"Size", v.size);
    element.SetAttributeInt(u"Preloaded", v.preloaded);
    // A negative time means none was set and becomes `now`; a time of 0 is kept. Likewise a
    // timeout of 0 is written as 1296000, while 50 stays 50.
    element.SetAttributeInt64(u"Time", v.time < 0 ? now : v.time);
    element.SetAttributeInt(u"Timeout", v.timeout > 0 ? v.timeout : kInfoTimeout);
    ResultCode result = Result::Ok;
    if (v.thumb) {
        element.SetAttribute(u"Thumb", StringOf(u"").get());
        result = WritePicture(v.thumb.get(), blobs);
        if (result < 0)
            return result;
    }
    if (v.program) {
        element.SetAttribute(u"Program", StringOf(u"").get());
        result = WriteBlob(v.program.get(), blobs);
        if (result < 0)
            return result;
        // Must accompany every program: on loading, a program without ProgramTime is read and then
        // dropped.
        element.SetAttributeInt64(u"ProgramTime", v.programTime);
    }
    return result;
}

// Blobs go out as the record's picture first, then the bookmark icons in list order, matching
// ReadValues for FileSettingsValues. The values are written as plain attributes, and null strings
// are left out.
ResultCode WriteRecord(const FileSettingsRecord& record, XMLTagInterface& element, WriteStreamInterface* blobs,
    WallClockMs now)
{
    const FileSettingsValues& v = record.values();
    WriteFileId(*record.fileId(), element);
    element.SetAttributeInt64(u"AudioSkew", v.audioSkew);
    element.SetAttributeInt64(u"TextSkew", v.textSkew);
    element.SetAttributeInt(u"Zoom", v.zoom);
    element.SetAttributeInt(u"DeltaX", v.deltaX);
    element.SetAttributeInt(u"DeltaY", v.deltaY);
    element.SetAttributeInt(u"AspectRateX", v.aspectRateX);
    element.SetAttributeInt(u"AspectRateY", v.aspectRateY);
    if (v.attachedAudioFile)
        element.SetAttribute(u"AttachedAudioFile", v.attachedAudioFile.get());
    if (v.comments)
        element.SetAttribute(u"Comments", v.comments.get());
    if (v.activeVideoStream) {
        UStringPtr name;
        if (v.activeVideoStream->GetFileName(name))
            element.SetAttribute(u"ActiveVideoStreamFileName", name.get());
        // Written even when the stream has no file name, but ReadValues restores the stream only
        // if both are usable.
        element.SetAttributeInt(u"ActiveVideoStreamStreamName", v.activeVideoStream->GetStreamNumber());
    }
    element.SetAttributeInt64(u"Time", v.time < 0 ? now : v.time);
    element.SetAttributeInt64(u"Timeout", v.timeout > 0 ? v.timeout : kSettingsTimeout);
    WriteStreamList(v.activeAudioStreams.get(), u"ActiveAudioStreams", element);
    WriteStreamList(v.activeTextStreams.get(), u"ActiveTextStreams", element);
    if (v.picture) {
        element.SetAttribute(u"Picture", StringOf(u"").get());
        const ResultCode written = WritePicture(v.picture.get(), blobs);
        if (written < 0)
            return written;
    }
    // Comes last because its icons must follow the picture in the blob file.
    return WriteBookmarks(v.bookmarks.get(), element, blobs);
}

template<class Values>
FileRecordBank<Values>::FileRecordBank(QuellarPtr<FileSystemInterface> fileSystem)
    : InternalObjectInterface(ownRefBlock())
    , fileSystem_(std::move(fileSystem))
{
}

// Null when the allocation fails. The new bank is empty and has no paths until Load is called.
template<class Values>
QuellarPtr<InternalObjectInterface> FileRecordBank<Values>::Make(QuellarPtr<FileSystemInterface> fileSystem)
{
    return QuellarPtr<InternalObjectInterface>(new (std::nothrow) FileRecordBank(std::move(fileSystem)));
}

// The key owns a copy of the name, so it stays usable after `holder` and the id are gone. Two ids
// with equal name and size give the same key.
template<class Values>
typename FileRecordBank<Values>::Key FileRecordBank<Values>::KeyOf(FileIdInterface& id)
{
    UStringPtr holder;
    return Key { std::u16string(NameText(id, holder)), id.GetSize() };
}

template<class Values>
WallClockMs FileRecordBank<Values>::Now() const
{
    const auto clock = Create<SystemDateTimeInterface>();
    // -1 stands for a clock that could not be created.
    return clock ? clock->ToWallClock(nullptr) : -1;
}

template<class Values>
void FileRecordBank<Values>::Touch(const Key& key)
{
    // Numbers only grow until Clear. If A has 0 and B has 1, touching A gives it 2, and B is now
    // the older one.
    recency_[key] = nextNumber_++;
}

// Leaves the paths and the dirty flag as they are, so clearing alone does not cause a save.
template<class Values>
void FileRecordBank<Values>::Clear()
{
    records_.clear();
    recency_.clear();
    nextNumber_ = 0;
}

template<class Values>
std::vector<typename FileRecordBank<Values>::Key> FileRecordBank<Values>::MostRecent(int32_t limit) const
{
    std::vector<std::pair<int32_t, const Key*>> byNumber;
    // Points at the keys inside the map, which stay in place because the map is not changed here.
    for (const auto& [key, number] : recency_)
        byNumber.emplace_back(number, &key);
    std::sort(byNumber.begin(), byNumber.end());
    // With 40 keys and a limit of 32, the 8 lowest numbers are skipped and positions 8 to 39 are
    // returned. Because the oldest comes first, loading a saved document touches the records in
    // the same order and restores their relative recency.
    const size_t skipped = byNumber.size() > static_cast<size_t>(limit) ? byNumber.size() - limit : 0;
    std::vector<Key> keys;
    for (size_t i = skipped; i < byNumber.size(); ++i)
        keys.push_back(*byNumber[i].second);
    return keys;
}

template<class Values>
QuellarPtr<InternalObjectInterface> FileRecordBank<Values>::LoadRecord(FileIdInterface* id, FileBankStore* owner)
{
    if (!id)
        return nullptr;
    const Key key = KeyOf(*id);
    const auto found = records_.find(key);
    // The new record is not put into the bank; that takes a call to StoreRecord.
    if (found == records_.end())
        return Record::Make(owner, QuellarPtr<FileIdInterface>(id));
    // Raises the recency in memory but does not make the bank dirty, so a mere lookup causes no
    // save.
    Touch(key);
    // The caller edits its own copy, and the bank's record changes only through StoreRecord.
    return Record::From(found->second.get())->Copy(owner);
}

template<class Values>
void FileRecordBank<Values>::StoreRecord(const Record& record)
{
    dirty_ = true;
    auto copy = record.Copy(nullptr);
    if (!copy)
        return;
    // The record must have a file id. An existing record with the same name and size is replaced,
    // not merged.
    const Key key = KeyOf(*record.fileId());
    Touch(key);
    // The replaced record is released after the map holds the new one.
    std::swap(records_[key], copy);
}

template<class Values>
ResultCode FileRecordBank<Values>::ReadRecord(XMLTagInterface& element, ReadStreamInterface* blobs, WallClockMs now)
{
    auto id = ReadFileId(element);
    auto made = id ? Record::Make(nullptr, id) : nullptr;
    if (!made)
        return Result::Failed;
    Record* record = Record::From(made.get());
    // The type of Edit()'s result selects the ReadValues overload for this kind of bank.
    const ResultCode result = ReadValues(element, blobs, now, record->Edit());
    record->ClearDirty();
    // Checked only after the values are read, so that the blobs of a dropped record are consumed
    // and the stream stands at the next record's blobs. The 1 is not negative, so LoadFrom carries
    // on.
    if (!record->IsValid(now))
        return 1;
    const Key key = KeyOf(*id);
    // A later element with the same key replaces the earlier one. A valid record is stored even
    // when one of its blobs failed, with the values read up to then; the negative result then ends
    // the load.
    std::swap(records_[key], made);
    Touch(key);
    return result;
}

template<class Values>
ResultCode FileRecordBank<Values>::Load(const QuellarUString* documentUrl, const QuellarUString* blobUrl)
{
    // Kept before anything can fail, so that a bank whose files do not exist yet can still create
    // them in Save.
    xmlPath_ = UStringPtr(const_cast<QuellarUString*>(documentUrl));
    binPath_ = UStringPtr(const_cast<QuellarUString*>(blobUrl));
    const auto opener = QueryAs<FileOpenInterface>(fileSystem_);
    if (!opener || !documentUrl || !blobUrl)
        return Result::Failed;
    QuellarPtr<ReadStreamInterface> document;
    QuellarPtr<ReadStreamInterface> blobs;
    opener->Open(document, documentUrl, kOpenForReading);
    opener->Open(blobs, blobUrl, kOpenForReading);
    // One file without the other is useless, as the marks in the document refer to the blobs. The
    // records in memory are untouched at this point.
    if (!document || !blobs)
        return Result::Failed;
    return LoadFrom(document.get(), blobs.get(), Now());
}

template<class Values>
ResultCode FileRecordBank<Values>::LoadFrom(InterfaceView* document, ReadStreamInterface* blobs, WallClockMs now)
{
    const auto root = Create<XMLTagInterface>();
    if (!root)
        return Result::Failed;
    const ResultCode parsed = root->Load(document, nullptr);
    if (parsed < 0)
        return parsed;
    if (!NameIs(*root, u"files"))
        return Result::NotOfThisKind;
    // Cleared only once the document has parsed and its root is "files", so an unreadable or
    // foreign document leaves the present records in place.
    Clear();
    ResultCode result = Result::Ok;
    ForEachChildTag(*root, [&](XMLTagInterface& child) {
        if (!NameIs(child, u"file"))
            return true;
        result = ReadRecord(child, blobs, now);
        // Stops at the first failed record: after a failed blob the stream position no longer fits
        // the following elements.
        return result >= 0;
    });
    // A last record dropped as not valid leaves 1 in `result`, which is reported as success.
    return result < 0 ? result : Result::Ok;
}

template<class Values>
ResultCode FileRecordBank<Values>::SaveTo(InterfaceView* document, WriteStreamInterface* blobs, WallClockMs now)
{
    const auto root = NewElement(u"files");
    if (!root)
        return Result::Failed;
    // The 32 keys are picked before validity is checked. If 2 of them are no longer valid, 30
    // records are written and no older ones move up. The records left out stay in memory.
    for (const Key& key : MostRecent(kSavedRecords)) {
        const auto found = records_.find(key);
        if (found == records_.end())
            continue;
        const Record& record = *Record::From(found->second.get());
        if (!record.IsValid(now))
            continue;
        const auto element = NewElement(u"file");
        if (!element)
            return Result::Failed;
        const ResultCode written = WriteRecord(record, *element, blobs, now);
        if (written < 0)
            return written;
        // Added only after its blobs were written, and the document itself is saved once all
        // records are through.
        root->Add(element.get());
    }
    return root->Save(document, kUtf16, 0);
}

template<class Values>
ResultCode FileRecordBank<Values>::Save()
{
    if (!dirty_)
        return Result::Ok;
    const auto creator = QueryAs<FileCreateInterface>(fileSystem_);
    const auto management = QueryAs<FileManagementInterface>(fileSystem_);
    // The paths come from Load, so a bank that was never given any cannot be saved.
    if (!creator || !management || !xmlPath_ || !binPath_)
        return Result::Failed;
    UStringPtr xmlTemp;
    UStringPtr binTemp;
    UString::Concat(xmlTemp, xmlPath_->text(), xmlPath_->length(), u".tmp", 4);
    UString::Concat(binTemp, binPath_->text(), binPath_->length(), u".tmp", 4);
    if (!xmlTemp || !binTemp)
        return Result::Failed;
    ResultCode result = Result::Failed;
    {
        // The inner block ends the life of both streams before the files are moved or deleted,
        // since an open file may refuse either.
        QuellarPtr<WriteStreamInterface> document;
        QuellarPtr<WriteStreamInterface> blobs;
        creator->Create(document, xmlTemp.get(), kCreateForWriting);
        creator->Create(blobs, binTemp.get(), kCreateForWriting);
        if (document && blobs)
            result = SaveTo(document.get(), blobs.get(), Now());
    }
    // Each move runs only if everything before it succeeded, so a failed write never reaches the
    // real files.
    if (result >= 0)
        result = fileSystem_->Move(binTemp.get(), binPath_.get());
    if (result >= 0)
        result = fileSystem_->Move(xmlTemp.get(), xmlPath_.get());
    if (result < 0) {
        management->DeleteFile(xmlTemp.get());
        management->DeleteFile(binTemp.get());
        return result;
    }
    // Reached only after both moves. After a failure the flag stays set, and the next Save, at the
    // latest the one in the destructor, tries again.
    dirty_ = false;
    return result;
}

// The member templates are defined in this source and the header declares these two instances
// extern. Another kind of values would need its own line here and there, as well as its own
// ReadValues and WriteRecord overloads.
template class FileRecordBank<FileInfoValues>;
template class FileRecordBank<FileSettingsValues>;

} // namespace quellar
