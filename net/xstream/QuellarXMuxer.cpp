/*
 * Writes media samples as an X-stream: a header record, stream records, an optional seek index, a
 * data start mark, then samples and an end record. The calls follow that order: SetOutput and
 * SetFlags, Start, AddStream for each stream, WriteIndexTable, BeginData, WriteSample and at last
 * Finish. Index records are first written as zeros to reserve their space and filled in later by
 * seeking back, so an index needs a seekable output. The public methods take the lock; the private
 * helpers rely on their caller holding it. The flags select the record layouts and are read again
 * for each sample, so they should not change after Start has stored them.
 */
#include "net/xstream/QuellarXMuxer.h"

#include "kernel/log/FlushInterface.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "media/stage/MediaStageInterfaces.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace quellar {

namespace {

// SetTime takes this value as the end of the stream, not as a time.
constexpr Ticks kEndSignal = std::numeric_limits<int64_t>::max();
// One second, at 10'000 ticks to the millisecond.
constexpr Ticks kIndexSpacing = 10'000'000;
constexpr Ticks kStatisticsSpacing = 100'000'000;
// Room a sample may need besides its payload: its record or packet, and a time record.
constexpr int32_t kSampleOverhead = 176;
constexpr int32_t kTimeRecordOverhead = 64;
// The output has too little room for the sample now.
constexpr ResultCode kNoRoom = -20;

// Index entries hold 32-bit milliseconds, so times beyond that range stick to its ends instead of
// wrapping.
int32_t ClampMs(Ticks time)
{
    const Ticks ms = time / kTicksPerMs;
    return int32_t(std::clamp<Ticks>(ms, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

} // namespace

QuellarXMuxer::QuellarXMuxer()
    : XMuxerInterface(ownRefBlock())
    , XMuxerStatisticsInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , ops_(Create<MediaOpsInterface>())
{
}

QuellarXMuxer::~QuellarXMuxer() = default;

InterfaceView* QuellarXMuxer::QueryInterface(InterfaceId id)
{
    switch (id) {
    case XMuxerInterface::kId:
    case XMuxerInterface::kAltId:
    // Slot 2 of the stream target is SetOutput, so the main view serves as one.
    case StreamTargetInterface::kId:
    case kAnyInterfaceId:
        return static_cast<XMuxerInterface*>(this);
    case XMuxerStatisticsInterface::kId:
        return static_cast<XMuxerStatisticsInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

ResultCode QuellarXMuxer::SetOutput(InterfaceView* output)
{
    // The seekable view is looked up only on an output that can be written; without one,
    // OutputPosition gives -1 and no index is made.
    QuellarPtr<WriteStreamInterface> write = QueryAs<WriteStreamInterface>(output);
    QuellarPtr<SeekableStreamInterface> seek = write ? QueryAs<SeekableStreamInterface>(output) : nullptr;
    {
        ObjectLock guard(lock());
        // After the swap the locals hold the old streams, which are released only once the guard
        // is gone, so their cleanup does not run under the lock.
        std::swap(output_, write);
        std::swap(seekable_, seek);
    }
    return Result::Ok;
}

ResultCode QuellarXMuxer::Write(const void* data, int32_t size)
{
    if (!output_)
        return Result::Failed;
    if (size <= 0)
        return Result::Ok;
    const ResultCode result = output_->Write(data, size);
    // Positive results become Ok, so callers need only test for a negative one.
    return result < 0 ? result : Result::Ok;
}

ResultCode QuellarXMuxer::WritePadding(int64_t size)
{
    static constexpr uint8_t kZeros[256] = {};
    while (size > 0) {
        const int32_t piece = int32_t(std::min<int64_t>(size, sizeof kZeros));
        if (const ResultCode result = Write(kZeros, piece); result < 0)
            return result;
        size -= piece;
    }
    return Result::Ok;
}

// Writes header, body, payload and padding in turn and stops at the first failure. The size in the
// header leaves out the padding, so a reader has to round it up to find the next record. A null
// payload stands for payloadSize zero bytes, which is how index space is reserved.
ResultCode QuellarXMuxer::WriteFullRecord(const Guid& type, const uint8_t* body, int32_t bodySize,
    const uint8_t* payload, int32_t payloadSize)
{
    if (!output_)
        return Result::Failed;
    const int64_t size = int64_t(XStreamLayout::HeaderSize) + bodySize + payloadSize;
    uint8_t header[XStreamLayout::HeaderSize];
    WriteRecordHeader(header, type, uint32_t(size));
    ResultCode result = Write(header, sizeof header);
    if (result >= 0)
        result = Write(body, bodySize);
    if (result >= 0)
        result = payload ? Write(payload, payloadSize) : WritePadding(payloadSize);
    if (result >= 0)
        result = WritePadding(PaddedRecordSize(size) - size);
    return result;
}

ResultCode QuellarXMuxer::WriteZeroRecord(const Guid& type, int32_t bodySize, int32_t zeroBytes)
{
    // The buffer is as large as the fixed part of the index record; bodySize must not exceed it.
    uint8_t body[XStreamLayout::IndexEntriesOffset - XStreamLayout::HeaderSize] = {};
    return WriteFullRecord(type, body, bodySize, nullptr, zeroBytes);
}

ResultCode QuellarXMuxer::WriteSampleRecord(uint32_t stream, const uint8_t* data, int32_t size, Ticks time,
    uint32_t flags, bool forceAbsolute)
{
    if (!output_)
        return Result::Failed;
    if (flags_ & XStreamFlags::Compressed) {
        CompactHeader header;
        header.stream = stream;
        header.length = uint32_t(size);
        header.flags = flags;
        if (!(flags & SampleFlags::NoTime)) {
            header.absolute = (flags_ & XStreamFlags::AbsTime) || forceAbsolute;
            // A relative time counts from the last absolute one, not from the previous sample:
            // after an absolute 5000 ms, samples at 5040 and 5080 ms store 40 and 80. Hence
            // lastAbsolute_ moves only when an absolute time is written.
            header.ms = header.absolute ? time / kTicksPerMs : int32_t((time - lastAbsolute_) / kTicksPerMs);
            if (header.absolute)
                lastAbsolute_ = time;
        }
        EncodeCompactHeader(bits_, flags_, header);
        ResultCode result = Write(bits_.data(), bits_.size());
        if (result >= 0)
            result = Write(data, size);
        return result;
    }
    uint8_t body[XStreamLayout::SampleHeadSize - XStreamLayout::HeaderSize] = {};
    StoreLE32(body, stream);
    StoreLE32(body + 4, XStreamLayout::SampleHeadSize);
    StoreLE32(body + 8, uint32_t(size));
    // The two layouts differ in order as well as precision: flags then 64-bit ticks here, 32-bit
    // milliseconds then flags below. The record type tells a reader which one it has.
    if (flags_ & XStreamFlags::Extended2) {
        StoreLE32(body + 12, flags);
        StoreLE64(body + 16, uint64_t(time));
        return WriteFullRecord(XStreamGuid::Sample, body, sizeof body, data, size);
    }
    StoreLE32(body + 12, uint32_t(int32_t(time / kTicksPerMs)));
    StoreLE32(body + 16, flags);
    return WriteFullRecord(XStreamGuid::SampleMs, body, sizeof body, data, size);
}

// Resets the state of the previous stream and writes the header record. It empties the stream
// table, so streams must be added afterwards. sampleCount_ is left alone; ResetSampleCount clears
// that.
ResultCode QuellarXMuxer::Start()
{
    ObjectLock guard(lock());
    lastStatistics_ = NoMediaTime;
    dataStarted_ = false;
    indexedStream_ = -1;
    indexPosition_ = -1;
    streams_.clear();
    payloadBytes_ = videoSamples_ = otherSamples_ = 0;
    countersPending_ = false;
    uint8_t body[XStreamLayout::HeaderRecordSize - XStreamLayout::HeaderSize] = {};
    StoreLE32(body, flags_);
    return WriteFullRecord(XStreamGuid::Header, body, sizeof body, nullptr, 0);
}

// Writes one stream description: fixed part, format block, then the extra bytes. It does not use
// WriteFullRecord because there are two variable parts. An oversized record is refused before the
// first byte is written, so the output stays intact.
ResultCode QuellarXMuxer::WriteStreamRecord(const StreamEntry& stream, const uint8_t* extra, int32_t extraSize,
    uint32_t bitRate)
{
    const MediaTypeRecord* type = stream.mediaType->GetRecord();
    const int64_t size = int64_t(XStreamLayout::InfoFixedSize) + type->cbFormat + extraSize;
    if (size > XStreamLayout::DefaultRecordLimit)
        return Result::Failed;
    uint8_t body[XStreamLayout::InfoFixedSize - XStreamLayout::HeaderSize];
    StoreLE32(body, stream.number);
    // The offset of the extra bytes, which follow the format block.
    StoreLE32(body + 4, uint32_t(XStreamLayout::InfoFixedSize) + type->cbFormat);
    StoreLE32(body + 8, uint32_t(extraSize));
    StoreLE32(body + 12, bitRate);
    EncodeMediaType(body + XStreamLayout::MediaTypeOffset - XStreamLayout::HeaderSize, *type);
    const Guid& guid = (flags_ & XStreamFlags::Type2) ? XStreamGuid::InfoType2 : XStreamGuid::Info;
    uint8_t header[XStreamLayout::HeaderSize];
    WriteRecordHeader(header, guid, uint32_t(size));
    ResultCode result = Write(header, sizeof header);
    if (result >= 0)
        result = Write(body, sizeof body);
    if (result >= 0)
        result = Write(type->pbFormat, int32_t(type->cbFormat));
    if (result >= 0)
        result = Write(extra, extraSize);
    if (result >= 0)
        result = WritePadding(PaddedRecordSize(size) - size);
    return result;
}

ResultCode QuellarXMuxer::AddStream(uint32_t stream, InterfaceView* type, const uint8_t* extra, int32_t extraSize,
    uint32_t bitRate)
{
    if (extraSize < 0 || (extraSize > 0 && !extra))
        return Result::Failed;
    QuellarPtr<MediaTypeInterface> mediaType;
    if (auto constructor = Create<DSTypeConstructorInterface>())
        constructor->ToMediaType(mediaType, type);
    if (!mediaType || !ops_)
        return Result::Failed;
    if (bitRate == 0)
        bitRate = ops_->GetBitRate(mediaType.get());
    // Braced initializers run left to right, so the type is classified before mediaType is moved
    // away.
    StreamEntry entry {stream, ops_->ClassifyType(mediaType.get()), std::move(mediaType)};
    ObjectLock guard(lock());
    // Once data has begun, a known stream may send a new description between samples, but no
    // stream can join: an unknown number returns Ok and nothing is written.
    if (dataStarted_) {
        const int32_t index = FindStream(stream);
        if (index < 0)
            return Result::Ok;
        const ResultCode result = WriteStreamRecord(entry, extra, extraSize, bitRate);
        return result < 0 ? result : Result::Ok;
    }
    const ResultCode result = WriteStreamRecord(entry, extra, extraSize, bitRate);
    if (result < 0)
        return result;
    // Registered only after its record went out, so WriteSample rejects a stream whose description
    // failed.
    streams_.push_back(std::move(entry));
    return result;
}

int64_t QuellarXMuxer::OutputPosition() { return seekable_ ? seekable_->GetPosition() : -1; }

// Reserves the main index at the current position and picks the stream whose sync points it will
// list: the first of type 1, else the last of type 2, else the last one added. The streams must
// therefore be added before this call. Returns 1 without writing if the output has no position.
ResultCode QuellarXMuxer::WriteIndexTable(int32_t)
{
    ObjectLock guard(lock());
    const int64_t position = OutputPosition();
    if (position < 0)
        return 1;
    const StreamEntry* chosen = nullptr;
    for (const StreamEntry& stream : streams_)
        if (stream.type == 1) {
            chosen = &stream;
            break;
        }
    if (!chosen)
        for (const StreamEntry& stream : streams_)
            if (stream.type == 2)
                chosen = &stream;
    if (!chosen && !streams_.empty())
        chosen = &streams_.back();
    indexPosition_ = position;
    indexedStream_ = chosen ? int64_t(chosen->number) : -1;
    largestTime_ = 0;
    mainTable_.clear();
    chunkPosition_ = -1;
    return WriteZeroRecord(XStreamGuid::Index, XStreamLayout::IndexEntriesOffset - XStreamLayout::HeaderSize,
        XStreamLayout::IndexMaxEntries * XStreamLayout::IndexEntrySize);
}

ResultCode QuellarXMuxer::BeginData()
{
    ObjectLock guard(lock());
    dataStarted_ = true;
    // An index into streams_, not a stream number; -1 if no stream has type 1.
    mainStream_ = -1;
    for (size_t i = 0; i < streams_.size(); ++i)
        if (streams_[i].type == 1) {
            mainStream_ = int32_t(i);
            break;
        }
    const ResultCode result = WriteFullRecord(XStreamGuid::DataStart, nullptr, 0, nullptr, 0);
    // Relative times written before the first absolute one count from zero.
    lastAbsolute_ = 0;
    // Samples are accepted only once the start mark is written; until then WriteSample returns 1.
    if (result >= 0)
        dataPhase_ = true;
    return result;
}

int32_t QuellarXMuxer::FindStream(uint32_t number) const
{
    for (size_t i = 0; i < streams_.size(); ++i)
        if (streams_[i].number == number)
            return int32_t(i);
    return -1;
}

// Reserves a zeroed chunk record at the current position. Its number is the main table's present
// size, the slot FlushIndexChunk will give it and the one AddIndexChunk files it under.
ResultCode QuellarXMuxer::OpenIndexChunk()
{
    chunkPosition_ = OutputPosition();
    chunkSize_ = XStreamLayout::ChunkRecordSize;
    chunk_.clear();
    uint8_t body[XStreamLayout::ChunkEntriesOffset - XStreamLayout::HeaderSize] = {};
    StoreLE32(body + 4, uint32_t(mainTable_.size()));
    return WriteFullRecord(XStreamGuid::IndexChunk, body, sizeof body, nullptr,
        XStreamLayout::ChunkMaxEntries * XStreamLayout::IndexEntrySize);
}

ResultCode QuellarXMuxer::WriteEntries(const std::vector<IndexEntry>& entries, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        uint8_t bytes[XStreamLayout::IndexEntrySize];
        StoreLE64(bytes, uint64_t(entries[i].position));
        StoreLE32(bytes + 8, uint32_t(entries[i].ms));
        StoreLE32(bytes + 12, uint32_t(entries[i].last));
        if (const ResultCode result = Write(bytes, sizeof bytes); result < 0)
            return result;
    }
    return Result::Ok;
}

// Fills in the reserved chunk, count first and then entries, and adds it to the main table under
// its first time. Unused entries stay zero, and the count tells a reader where to stop.
ResultCode QuellarXMuxer::FlushIndexChunk()
{
    if (chunkPosition_ < 0 || chunk_.empty())
        return Result::Ok;
    const int64_t back = OutputPosition();
    uint8_t count[4];
    StoreLE32(count, uint32_t(chunk_.size()));
    ResultCode result = seekable_->Seek(chunkPosition_ + 32);
    if (result >= 0)
        result = Write(count, sizeof count);
    if (result >= 0)
        result = seekable_->Seek(chunkPosition_ + XStreamLayout::ChunkEntriesOffset);
    if (result >= 0)
        result = WriteEntries(chunk_, chunk_.size());
    mainTable_.push_back({chunkPosition_, chunk_.front().ms, chunkSize_});
    chunkPosition_ = -1;
    chunk_.clear();
    // Goes back to the end even after a failed write, because the next record must be appended
    // there and not over the index.
    const ResultCode seekBack = seekable_->Seek(back);
    return result < 0 ? result : seekBack;
}

bool QuellarXMuxer::AddIndexEntry(Ticks time)
{
    if (chunkPosition_ < 0 && OpenIndexChunk() < 0)
        return false;
    // Keeps entries more than a second apart. After an entry at 0 ms, a sync point at 800 ms is
    // skipped and one at 1200 ms is taken. The first entry of a chunk is exempt.
    if (!chunk_.empty() && std::abs(time - Ticks(chunk_.back().ms) * kTicksPerMs) <= kIndexSpacing)
        return false;
    // The chunk is already reserved, so this is where the next record will start. A pending time
    // record comes before the sample, and the entry then points at that record.
    chunk_.push_back({OutputPosition(), ClampMs(time), 0});
    // A full chunk is written at once, so the next entry opens a new one.
    if (int32_t(chunk_.size()) == XStreamLayout::ChunkMaxEntries)
        FlushIndexChunk();
    return true;
}

// Closes the last chunk, then fills in the main table that WriteIndexTable reserved. Chunks beyond
// IndexMaxEntries are left out of the table. Clearing indexPosition_ makes a second call do
// nothing.
ResultCode QuellarXMuxer::FinishIndex()
{
    if (indexPosition_ < 0 || !seekable_)
        return Result::Ok;
    ResultCode result = FlushIndexChunk();
    const int64_t back = OutputPosition();
    const size_t count = std::min<size_t>(mainTable_.size(), XStreamLayout::IndexMaxEntries);
    uint8_t head[12];
    // The stored duration is the largest sample time seen, the start of that sample and not its
    // end.
    StoreLE64(head, uint64_t(largestTime_));
    StoreLE32(head + 8, uint32_t(count));
    if (result >= 0)
        result = seekable_->Seek(indexPosition_ + 32);
    if (result >= 0)
        result = Write(head, sizeof head);
    if (result >= 0)
        result = seekable_->Seek(indexPosition_ + XStreamLayout::IndexEntriesOffset);
    if (result >= 0)
        result = WriteEntries(mainTable_, count);
    mainTable_.clear();
    indexPosition_ = -1;
    const ResultCode seekBack = seekable_->Seek(back);
    return result < 0 ? result : seekBack;
}

// Writes the running totals now and then, but not while an index is open. In manual mode each
// SetStatistics call leads to at most one record. Otherwise the first time only sets the starting
// point, and a record follows when the time has moved more than 100'000'000 ticks (ten seconds) in
// either direction.
ResultCode QuellarXMuxer::WriteStatistics(Ticks time)
{
    if (time == NoMediaTime || indexPosition_ >= 0)
        return Result::Ok;
    if (flags_ & XStreamFlags::ManualQuality) {
        if (!countersPending_)
            return Result::Ok;
        countersPending_ = false;
    } else {
        if (lastStatistics_ == NoMediaTime) {
            lastStatistics_ = time;
            return Result::Ok;
        }
        if (std::abs(time - lastStatistics_) <= kStatisticsSpacing)
            return Result::Ok;
        lastStatistics_ = time;
    }
    uint8_t body[XStreamLayout::StatisticsRecordSize - XStreamLayout::HeaderSize];
    StoreLE64(body, uint64_t(payloadBytes_));
    StoreLE64(body + 8, uint64_t(videoSamples_));
    StoreLE64(body + 16, uint64_t(otherSamples_));
    return WriteFullRecord(XStreamGuid::Statistics, body, sizeof body, nullptr, 0);
}

// Writes one sample with whatever must precede it: index entry, statistics, pending time. The
// index entry comes first because it records the output position before the others move it.
ResultCode QuellarXMuxer::WriteSample(uint32_t stream, const uint8_t* data, int32_t size, Ticks time, uint32_t flags)
{
    ObjectLock guard(lock());
    if (!dataPhase_)
        return 1;
    const int32_t index = FindStream(stream);
    if (index < 0 || size < 0 || (size > 0 && !data))
        return Result::Failed;
    const int64_t need = int64_t(size) + kSampleOverhead + (pendingTime_ != NoMediaTime ? kTimeRecordOverhead : 0);
    // The room is tested before any state changes, so after kNoRoom the caller can offer the same
    // sample again. A negative level sets no limit.
    if (auto level = QueryAs<BufferLevelInterface>(output_)) {
        const int32_t room = level->GetWritableBytes();
        if (room >= 0 && room < need)
            return kNoRoom;
    }
    const bool timed = !(flags & SampleFlags::NoTime);
    bool entryAdded = false;
    if (timed && (flags & SampleFlags::SyncPoint) && indexedStream_ == int64_t(stream) && indexPosition_ >= 0)
        entryAdded = AddIndexEntry(time);
    if (timed)
        largestTime_ = std::max(largestTime_, time);
    // One stream drives the statistics clock, so interleaved streams with differing times do not
    // disturb it; without a main stream, every timed sample counts.
    if (timed && (index == mainStream_ || mainStream_ < 0))
        if (const ResultCode result = WriteStatistics(time); result < 0)
            return result;
    if (pendingTime_ != NoMediaTime) {
        uint8_t body[XStreamLayout::TimeRecordSize - XStreamLayout::HeaderSize];
        StoreLE64(body, uint64_t(pendingTime_));
        StoreLE64(body + 8, uint64_t(NoMediaTime));
        // If the record fails, the time stays pending and is tried again with the next sample.
        if (WriteFullRecord(XStreamGuid::Time, body, sizeof body, nullptr, 0) >= 0)
            pendingTime_ = NoMediaTime;
    }
    const bool sync = flags & SampleFlags::SyncPoint;
    // A reader may start at an indexed sample or a sync point without having seen an earlier
    // absolute time, so these samples carry their own.
    const bool forceAbsolute = entryAdded || (sync && index == mainStream_)
        || (sync && mainStream_ < 0 && indexedStream_ < 0);
    const ResultCode result = WriteSampleRecord(stream, data, size, time, flags, forceAbsolute);
    if (result < 0)
        return result;
    // In manual mode the totals come from SetStatistics, and counting here would distort them.
    if (!(flags_ & XStreamFlags::ManualQuality)) {
        if (streams_[size_t(index)].type == 1)
            ++videoSamples_;
        else
            ++otherSamples_;
        payloadBytes_ += size;
    }
    ++sampleCount_;
    return result;
}

ResultCode QuellarXMuxer::Finish()
{
    ObjectLock guard(lock());
    // The index is finished first because it seeks back and returns to the end, where the end
    // record belongs. That record is written even if the index failed, and the index error is the
    // one reported.
    ResultCode result = FinishIndex();
    const ResultCode end = WriteFullRecord(XStreamGuid::End, nullptr, 0, nullptr, 0);
    dataPhase_ = false;
    return result < 0 ? result : end;
}

QuellarPtr<QuellarUString>& QuellarXMuxer::GetFormatName(QuellarPtr<QuellarUString>& out)
{
    return UString::FromLiteral(out, u"xfl");
}

ResultCode QuellarXMuxer::ResetSampleCount()
{
    ObjectLock guard(lock());
    sampleCount_ = 0;
    return Result::Ok;
}

int32_t QuellarXMuxer::GetSampleCount()
{
    ObjectLock guard(lock());
    return sampleCount_;
}

uint32_t QuellarXMuxer::GetFlags()
{
    ObjectLock guard(lock());
    return flags_;
}

ResultCode QuellarXMuxer::SetFlags(uint32_t flags)
{
    ObjectLock guard(lock());
    flags_ = flags;
    return Result::Ok;
}

// Holds a time until the next accepted sample, which writes it as a record of its own; a second
// call before that replaces it. The end signal instead writes the end record, flushes an output
// that supports it and stops accepting samples. It leaves the index as it is; only Finish fills
// that in.
ResultCode QuellarXMuxer::SetTime(Ticks time)
{
    ObjectLock guard(lock());
    if (time != kEndSignal) {
        pendingTime_ = time;
        return Result::Ok;
    }
    ResultCode result = WriteFullRecord(XStreamGuid::End, nullptr, 0, nullptr, 0);
    if (result >= 0 && QueryAs<OutputStreamInterface>(output_))
        if (auto flush = QueryAs<FlushInterface>(output_))
            result = flush->Flush();
    dataPhase_ = false;
    return result;
}

ResultCode QuellarXMuxer::SetStatistics(const uint32_t* counters)
{
    ObjectLock guard(lock());
    if (!(flags_ & XStreamFlags::ManualQuality) || !counters)
        return Result::Ok;
    // Each total is two 32-bit words, low word first: {5, 1} means 4294967301. The caller must
    // supply six words.
    payloadBytes_ = int64_t(counters[0] | (uint64_t(counters[1]) << 32));
    videoSamples_ = int64_t(counters[2] | (uint64_t(counters[3]) << 32));
    otherSamples_ = int64_t(counters[4] | (uint64_t(counters[5]) << 32));
    countersPending_ = true;
    return Result::Ok;
}

} // namespace quellar
