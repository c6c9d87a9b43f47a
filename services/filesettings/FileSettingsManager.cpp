/*
 * Runs the per-file store: it finds the two bank folders, keeps one cache of information records
 * and one of settings records, and moves data between them and the bank files. A handle's request
 * ends in CachedRecord, which answers from the cache or loads from the banks. Changes travel back
 * in two steps, from dirty records into banks and from banks to disk, and FlushLocked keeps that
 * order. The caches and the bank store can each be null after construction, so the public methods
 * test the ones they use first.
 */
#include "services/filesettings/FileSettingsManager.h"

#include "kernel/fs/ApplicationFoldersInterface.h"
#include "kernel/fs/FileManagementInterface.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/geometry/Geometry.h"
#include "kernel/log/KernelLog.h"
#include "kernel/object/MediaInterfaces.h"
#include "kernel/object/StatusInterfaces.h"
#include "kernel/services/Create.h"
#include "kernel/stream/StreamInterfaces.h"
#include "services/filesettings/FileId.h"
#include "services/filesettings/FileRecordHandles.h"
#include "services/url/URLManagerInterface.h"
#include "services/url/UrlText.h"

#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace quellar {

namespace {

// Null when any step fails, as a cache without its comparator, policy or limit must not be used.
QuellarPtr<QuellarSmartCache> NewRecordCache()
{
    auto cache = Create<QuellarSmartCache>();
    // Lets separate id objects find the same record: the comparator, not the object's address,
    // decides when two keys match.
    const QuellarPtr<ComparatorInterface> byFileId(new (std::nothrow) FileIdComparator);
    if (!cache || !byFileId || cache->SetKeyComparator(byFileId.get()) < 0
        || cache->SetPolicy(QuellarSmartCache::kPolicyOldest) < 0
        || cache->SetLimit(FileSettingsManager::kCachedRecords) < 0)
        return nullptr;
    return cache;
}

// The folder `base` + `names`, each created on the way (results ignored, as a later open fails
// anyway), as URL text.
UStringPtr MakeFolder(FileManagementInterface* management, const UStringPtr& base,
    std::initializer_list<const char16_t*> names)
{
    const auto url = Create<URLManagerInterface>();
    UStringPtr text;
    if (!url || !base || url->Parse(base.get()) < 0)
        return nullptr;
    for (const char16_t* name : names) {
        // Creates the level reached so far, before the next name is added. With base A and names
        // X, Y it creates A, then A/X, and returns A/X/Y, whose last level is left to the caller.
        if (management && url->Format(text))
            management->CreateDirectory(text.get());
        if (url->AppendDirectory(MakeUString(name).get()) < 0)
            return nullptr;
    }
    // Formatted again because `text` still lacks the last name appended.
    url->Format(text);
    return text;
}

// The frame count of the source's first video stream that reports one; negative when none does.
// A stream whose type or count cannot be read is passed over.
int64_t VideoFrameCount(MediaSourceManagerInterface& source)
{
    static constexpr Guid kMajorVideo = FourCCGuid(FourCC("vids"));
    const auto types = Create<DSTypeConstructorInterface>();
    QuellarPtr<QuellarSmartArray> streams;
    source.GetStreams(streams);
    if (!types || !streams)
        return -1;
    QuellarPtr<EnumeratorInterface> enumerator;
    streams->GetEnumerator(enumerator, 0);
    while (enumerator && enumerator->MoveNext() == 1) {
        InterfaceView* stream = nullptr;
        enumerator->Current(stream);
        const auto output = QueryAs<MediaOutputTypeInterface>(stream);
        // Each test that fails moves on to the next stream, so an audio stream or an unreadable
        // type does not end the search.
        if (!output)
            continue;
        QuellarPtr<MediaFormatInterface> description;
        output->GetOutputType(description);
        QuellarPtr<MediaTypeInterface> type;
        types->ToMediaType(type, description.get());
        const MediaTypeRecord* record = type ? type->GetRecord() : nullptr;
        if (!record || !GuidEqual(&record->majortype, &kMajorVideo))
            continue;
        const auto samples = QueryAs<SamplePositionInterface>(stream);
        if (!samples)
            continue;
        const int64_t count = samples->GetSampleCount();
        // 0 is accepted as a count. With an audio stream, a video stream reporting -1 and a video
        // stream reporting 250, the answer is 250.
        if (count >= 0)
            return count;
    }
    return -1;
}

} // namespace

FileSettingsManager::FileSettingsManager()
    : FileSettingsManagerInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , banks_(new (std::nothrow) FileBankStore)
    , infoRecords_(NewRecordCache())
    , settingsRecords_(NewRecordCache())
{
    const auto fileSystem = Create<FileSystemInterface>();
    const auto management = QueryAs<FileManagementInterface>(fileSystem);
    const auto folders = QueryAs<ApplicationFoldersInterface>(fileSystem);
    UStringPtr appData;
    if (folders)
        folders->GetUserDataFolder(appData);
    // Information banks sit one folder deeper than settings banks, which lie directly in the user
    // data folder.
    infoFolder_ = MakeFolder(management.get(), appData, { u"QuellarTV", u"QuellarTV_FileInfo" });
    settingsFolder_ = MakeFolder(management.get(), appData, { u"QuellarTV_FileSettings" });
    if (management) {
        // MakeFolder has created only the parents; this adds the last level.
        management->CreateDirectory(infoFolder_.get());
        management->CreateDirectory(settingsFolder_.get());
    }
    // Done in the constructor, so the folders are set before the first record is loaded.
    if (banks_)
        banks_->SetFolders(infoFolder_.get(), settingsFolder_.get());
}

FileSettingsManager::~FileSettingsManager()
{
    std::u16string info = u"FileSetttings Path:INFO: ";
    info += TextOf(infoFolder_.get());
    LogLine(info.c_str());
    std::u16string settings = u"FileSetttings Path:SETTINGS: ";
    settings += TextOf(settingsFolder_.get());
    LogLine(settings.c_str());
    // A manager that was not fully built has nothing to flush, and FlushLocked would dereference
    // the null member.
    if (!infoRecords_ || !settingsRecords_ || !banks_)
        return;
    // No lock is taken here: handles hold a reference to the manager, so none is left once the
    // destructor runs.
    FlushLocked();
    // Records point at the bank store without holding it, so they are released while banks_ still
    // exists.
    settingsRecords_->Clear();
    infoRecords_->Clear();
}

InterfaceView* FileSettingsManager::QueryInterface(InterfaceId id)
{
    if (id == FileSettingsManagerInterface::kId || id == CacheReleaseInterface::kId || id == kAnyInterfaceId)
        return static_cast<FileSettingsManagerInterface*>(this);
    return AnswerClassInfo(id);
}

// Finds or loads the record of `id`; null when there is no id, no bank store or no loadable
// record. Records have no lock of their own, so call it with the manager's lock held. `cache` must
// be the one for this Record kind, since nothing here checks it.
template<class Record>
QuellarPtr<InternalObjectInterface> FileSettingsManager::CachedRecord(QuellarSmartCache& cache, FileIdInterface* id)
{
    if (!id || !banks_)
        return nullptr;
    QuellarPtr<> found;
    if (cache.Get(found, id))
        return QueryAs<InternalObjectInterface>(found);
    QuellarPtr<InternalObjectInterface> record;
    if constexpr (std::is_same_v<Record, FileInfoRecord>)
        record = banks_->LoadInfo(id);
    else
        record = banks_->LoadSettings(id);
    // A failed load is not cached, so the next call tries the banks again.
    if (record)
        cache.Set(id, record.get());
    return record;
}

// The template body is visible only in this source file; these instantiations let code elsewhere
// call it.
template QuellarPtr<InternalObjectInterface> FileSettingsManager::CachedRecord<FileInfoRecord>(QuellarSmartCache&,
    FileIdInterface*);
template QuellarPtr<InternalObjectInterface> FileSettingsManager::CachedRecord<FileSettingsRecord>(QuellarSmartCache&,
    FileIdInterface*);

template<class Record>
void FileSettingsManager::WriteBackEach(QuellarSmartCache& cache)
{
    QuellarPtr<EnumeratorInterface> values;
    if (!cache.EnumerateValues(values, 1))
        return;
    while (values->MoveNext()) {
        InterfaceView* value = nullptr;
        // From casts without a check, so the cache passed in must hold records of this kind only.
        // Clean records pass through WriteBack unchanged.
        if (values->Current(value))
            Record::From(value)->WriteBack();
    }
}

// Needs the lock held and all three members present. Records go into the banks first; saving the
// banks before that would leave the newest edits out of the files.
void FileSettingsManager::FlushLocked()
{
    WriteBackEach<FileInfoRecord>(*infoRecords_);
    WriteBackEach<FileSettingsRecord>(*settingsRecords_);
    banks_->SaveAll();
}

ResultCode FileSettingsManager::ReleaseCaches(int32_t)
{
    if (!infoRecords_ || !settingsRecords_ || !banks_)
        return Result::Failed;
    ObjectLock guard(lock());
    FlushLocked();
    // The flush has just cleaned the records, so dropping them loses nothing. The banks go last
    // because releasing a dirty record still stores into them.
    settingsRecords_->Clear();
    infoRecords_->Clear();
    return banks_->SaveAllAndRelease();
}

ResultCode FileSettingsManager::Flush()
{
    if (!infoRecords_ || !settingsRecords_ || !banks_)
        return Result::Failed;
    ObjectLock guard(lock());
    FlushLocked();
    return Result::Ok;
}

ResultCode FileSettingsManager::ClearFileInfo()
{
    if (infoRecords_ && settingsRecords_ && banks_) {
        ObjectLock guard(lock());
        // No flush is needed first: a dirty record stores itself as it is released, so settings
        // edits still reach their bank. Clearing must come before the deletion, or released
        // information records would put data back into the banks.
        infoRecords_->Clear();
        settingsRecords_->Clear();
        banks_->DeleteAllInfoBanks();
    }
    return Result::NotImplemented;
}

QuellarPtr<FileInfoInterface>& FileSettingsManager::GetFileInfo(QuellarPtr<FileInfoInterface>& out, FileIdInterface* id)
{
    // Set first, so the caller does not keep an earlier handle when this call fails.
    out = nullptr;
    // Only the cache is tested here. Without a bank store a handle is still made, but its getters
    // answer empty values and its setters Failed.
    if (id && infoRecords_)
        out = QuellarPtr<FileInfoInterface>(new (std::nothrow) FileInfoHandle(*this, QuellarPtr<FileIdInterface>(id)));
    return out;
}

QuellarPtr<FileSettingsInterface>& FileSettingsManager::GetFileSettings(QuellarPtr<FileSettingsInterface>& out,
    FileIdInterface* id)
{
    out = nullptr;
    if (id && settingsRecords_)
        out = QuellarPtr<FileSettingsInterface>(
            new (std::nothrow) FileSettingsHandle(*this, QuellarPtr<FileIdInterface>(id)));
    return out;
}

QuellarPtr<FileIdInterface>& FileSettingsManager::CreateFileId(QuellarPtr<FileIdInterface>& out, QuellarUString* name)
{
    return out = QuellarPtr<FileIdInterface>(new (std::nothrow) FileId(UStringPtr(name), 0));
}

ResultCode FileSettingsManager::AliasCachedRecords(FileIdInterface* id, QuellarUString* name)
{
    QuellarPtr<FileIdInterface> alias;
    CreateFileId(alias, name);
    if (!id || !alias || !infoRecords_ || !settingsRecords_)
        return Result::Ok;
    ObjectLock guard(lock());
    for (QuellarSmartCache* cache : { settingsRecords_.get(), infoRecords_.get() }) {
        QuellarPtr<> record;
        // Both keys then lead to the same record object, so an edit through one shows through the
        // other while both stay cached. The record's own fileId() remains the original.
        if (cache->Get(record, id))
            cache->Set(alias.get(), record.get());
    }
    return Result::Ok;
}

// Copies what the source can tell: a part it does not support leaves its field as it was. The
// manager's lock is not taken here, so a slow source does not block other users; the setters go
// through `info` one by one.
ResultCode FileSettingsManager::FillInfoFromSource(FileInfoInterface* info, InterfaceView* source)
{
    if (!info || !source)
        return Result::Failed;
    if (const auto position = QueryAs<MediaPositionInterface>(source))
        info->SetDuration(position->GetDuration());
    if (const auto seekable = QueryAs<SeekableStreamInterface>(source))
        info->SetSize(seekable->GetSize());
    if (const auto streams = QueryAs<MediaSourceManagerInterface>(source)) {
        // A negative answer means no video stream gave a count, and a count stored earlier is then
        // kept.
        if (const int64_t frames = VideoFrameCount(*streams); frames >= 0)
            info->SetNumFrames(frames);
    }
    return Result::Failed;
}

} // namespace quellar
