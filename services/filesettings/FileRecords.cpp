/*
 * Holds the behaviour shared by both record kinds: creation, copying, the validity test and
 * writing back. FileRecord is one template, and small overloads on the values type (InitValues,
 * HasDataIn, HasOpenEnd, StoreInto, CopyValues) supply what differs between information and
 * settings. A change sets the dirty flag through Edit, and WriteBack, called on a flush or from
 * the destructor, passes a dirty record to its owning bank store.
 */
#include "services/filesettings/FileRecords.h"

#include "kernel/services/Create.h"
#include "services/filesettings/FileBankStore.h"

#include <new>

namespace quellar {

// With start 1000 and 5 seconds the end is 6000: a now of 6000 is inside a closed window and
// outside an open one.
bool InsideWindow(WallClockMs now, WallClockMs start, int64_t seconds, bool openEnd)
{
    int64_t length = 0;
    int64_t end = 0;
    if (__builtin_mul_overflow(seconds, int64_t { 1000 }, &length) || __builtin_add_overflow(start, length, &end))
        end = INT64_MAX;
    return start <= now && (openEnd ? now < end : now <= end);
}

namespace {

// Arrays may be null, when Create failed or a setter stored null; null counts as empty.
int32_t CountOf(QuellarSmartArray* array)
{
    return array ? array->Count() : 0;
}

void InitValues(FileInfoValues&) { }

void InitValues(FileSettingsValues& values)
{
    values.activeAudioStreams = Create<QuellarSmartArray>();
    values.activeTextStreams = Create<QuellarSmartArray>();
    values.bookmarks = Create<QuellarSmartArray>();
}

// time, timeout and programTime are left out on purpose: they describe the data and are not data
// themselves.
bool HasDataIn(const FileInfoValues& v)
{
    return v.numFrames != 0 || v.resolutionX != 0 || v.resolutionY != 0 || v.duration != 0 || v.size != 0
        || v.preloaded != 0 || v.thumb || v.program;
}

bool HasDataIn(const FileSettingsValues& v)
{
    return v.audioSkew != 0 || v.textSkew != 0 || v.zoom != 0 || v.deltaX != 0 || v.deltaY != 0 || v.aspectRateX != 0
        || v.aspectRateY != 0 || v.attachedAudioFile || v.userObject || v.comments || v.activeVideoStream
        || v.picture || CountOf(v.activeAudioStreams.get()) > 0 || CountOf(v.activeTextStreams.get()) > 0
        || CountOf(v.bookmarks.get()) > 0;
}

// Information windows include both ends, settings windows only their start: a bank saved stamps
// its new records with the saving time, and the next manager may read them back within the same
// millisecond.
constexpr bool HasOpenEnd(const FileInfoValues*) { return false; }
constexpr bool HasOpenEnd(const FileSettingsValues*) { return true; }

void StoreInto(FileBankStore& store, FileInfoRecord& record) { store.StoreInfo(record); }
void StoreInto(FileBankStore& store, FileSettingsRecord& record) { store.StoreSettings(record); }

void CopyValues(const FileInfoValues& from, FileInfoValues& to) { to = from; }

void CopyValues(const FileSettingsValues& from, FileSettingsValues& to)
{
    // The assignment below would make both records share one bookmark array, so the target's own
    // array is kept aside and put back.
    const QuellarPtr<QuellarSmartArray> bookmarks = to.bookmarks;
    to = from;
    to.bookmarks = bookmarks;
    if (!to.bookmarks || !from.bookmarks)
        return;
    to.bookmarks->Clear();
    const int32_t count = from.bookmarks->Count();
    for (int32_t i = 0; i < count; ++i) {
        QuellarPtr<> item;
        from.bookmarks->GetAt(item, i);
        const auto bookmark = QueryAs<FileBookmarkInterface>(item);
        QuellarPtr<> clone;
        // An item that is no bookmark, or whose clone fails, is dropped, so the copy can end up
        // shorter.
        if (bookmark)
            bookmark->Clone(clone, 0);
        if (clone)
            to.bookmarks->Add(clone.get());
    }
}

} // namespace

template<class Values>
FileRecord<Values>::FileRecord(FileBankStore* owner, QuellarPtr<FileIdInterface> id)
    : InternalObjectInterface(ownRefBlock())
    , owner_(owner)
    , id_(std::move(id))
{
    // Fills values_ directly and not through Edit, so a new record starts clean.
    InitValues(values_);
}

template<class Values>
QuellarPtr<InternalObjectInterface> FileRecord<Values>::Make(FileBankStore* owner, QuellarPtr<FileIdInterface> id)
{
    return QuellarPtr<InternalObjectInterface>(new (std::nothrow) FileRecord(owner, std::move(id)));
}

template<class Values>
QuellarPtr<InternalObjectInterface> FileRecord<Values>::Copy(FileBankStore* owner) const
{
    auto copy = Make(owner, id_);
    if (!copy)
        return copy;
    FileRecord* made = From(copy.get());
    CopyValues(values_, made->values_);
    // Carried over so that a copy made for a bank store still gets written back.
    made->dirty_ = dirty_;
    return copy;
}

template<class Values>
bool FileRecord<Values>::HasData() const
{
    return HasDataIn(values_);
}

template<class Values>
bool FileRecord<Values>::IsValid(WallClockMs now) const
{
    if (!HasData())
        return false;
    // An unknown current time, an unset start or a timeout of 0 or less means there is no window
    // to test, so having data is enough.
    if (now < 0 || values_.time < 0 || values_.timeout <= 0)
        return true;
    return InsideWindow(now, values_.time, values_.timeout, HasOpenEnd(&values_));
}

template<class Values>
void FileRecord<Values>::WriteBack()
{
    if (dirty_ && owner_)
        StoreInto(*owner_, *this);
    // Cleared even without an owner. After a flush the destructor's own WriteBack therefore stores
    // nothing twice.
    dirty_ = false;
}

// The header declares these two instantiations extern, so they must be made here, where the member
// bodies are visible.
template class FileRecord<FileInfoValues>;
template class FileRecord<FileSettingsValues>;

} // namespace quellar
