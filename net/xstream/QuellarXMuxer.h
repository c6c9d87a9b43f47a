/*
 * Declares the writing side of the X-stream format, whose reading side is the splitter. Callers
 * drive it through two interfaces on one lockable object, and the private helpers share the state
 * kept below them: the output with its stream list, the seek index with its current chunk, and the
 * statistics counters. Positions start at -1 and several times at NoMediaTime, because 0 is a real
 * value for both.
 */
#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/stream/StreamInterfaces.h"
#include "media/stage/XStreamInterfaces.h"
#include "media/types/MediaOpsInterface.h"
#include "net/xstream/PacketBits.h"
#include "net/xstream/XStreamFormat.h"

#include <vector>

namespace quellar {

// Writes elementary streams as one X-stream: header, stream records, an optional seek index
// completed at the end, samples (full records or compact packets), time and statistics records,
// and the end record. Every operation holds the object's lock, output writes included.
class QuellarXMuxer final
    : public LockableObjectBase
    , public XMuxerInterface
    , public XMuxerStatisticsInterface
    , public ClassInfoView<"QuellarXMuxer", XMuxerInterface::kId> {
public:
    QuellarXMuxer();
    ~QuellarXMuxer() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetOutput(InterfaceView* output) override;
    ResultCode Start() override;
    ResultCode AddStream(uint32_t stream, InterfaceView* type, const uint8_t* extra, int32_t extraSize,
        uint32_t bitRate) override;
    ResultCode WriteIndexTable(int32_t unused) override;
    ResultCode BeginData() override;
    ResultCode WriteSample(uint32_t stream, const uint8_t* data, int32_t size, Ticks time, uint32_t flags) override;
    ResultCode Finish() override;
    QuellarPtr<QuellarUString>& GetFormatName(QuellarPtr<QuellarUString>& out) override;
    ResultCode ResetSampleCount() override;
    int32_t GetSampleCount() override;
    uint32_t GetFlags() override;
    ResultCode SetFlags(uint32_t flags) override;
    ResultCode SetTime(Ticks time) override;

    // The pointer comes without a length, so the caller must supply as many counters as the
    // implementation reads.
    ResultCode SetStatistics(const uint32_t* counters) override;

private:
    // The smart pointer keeps the media type alive for as long as the entry exists.
    struct StreamEntry {
        uint32_t number;
        int32_t type;
        QuellarPtr<MediaTypeInterface> mediaType;
    };
    // The position is 64 bits wide so that it can lie beyond 2 GB, while the signed millisecond
    // field reaches about 24.8 days (2147483647 ms).
    struct IndexEntry {
        int64_t position;
        int32_t ms;
        int32_t last;
    };

    ResultCode Write(const void* data, int32_t size);
    ResultCode WritePadding(int64_t size);
    // A full record: header, `body` (size - 32 - payloadSize bytes), payload, padding.
    ResultCode WriteFullRecord(const Guid& type, const uint8_t* body, int32_t bodySize, const uint8_t* payload,
        int32_t payloadSize);
    ResultCode WriteSampleRecord(uint32_t stream, const uint8_t* data, int32_t size, Ticks time, uint32_t flags,
        bool forceAbsolute);
    ResultCode WriteStreamRecord(const StreamEntry& stream, const uint8_t* extra, int32_t extraSize, uint32_t bitRate);
    ResultCode WriteZeroRecord(const Guid& type, int32_t bodySize, int32_t zeroBytes);
    ResultCode WriteEntries(const std::vector<IndexEntry>& entries, size_t count);
    int64_t OutputPosition();
    bool AddIndexEntry(Ticks time);
    ResultCode OpenIndexChunk();
    ResultCode FlushIndexChunk();
    ResultCode FinishIndex();
    ResultCode WriteStatistics(Ticks time);
    int32_t FindStream(uint32_t number) const;

    QuellarPtr<WriteStreamInterface> output_;
    QuellarPtr<SeekableStreamInterface> seekable_;
    QuellarPtr<MediaOpsInterface> ops_;
    uint32_t flags_ = 0;
    std::vector<StreamEntry> streams_;
    int32_t mainStream_ = -1;
    bool dataStarted_ = false;
    bool dataPhase_ = false;
    // Starts at 0 rather than NoMediaTime. The splitter likewise sets its base to 0 after Open, so
    // a first compact delta of 40 means 40 ms.
    Ticks lastAbsolute_ = 0;
    PacketBitWriter bits_;
    Ticks pendingTime_ = NoMediaTime;

    int64_t indexPosition_ = -1;
    int64_t indexedStream_ = -1;
    Ticks largestTime_ = 0;
    std::vector<IndexEntry> mainTable_;
    int64_t chunkPosition_ = -1;
    int32_t chunkSize_ = 0;
    std::vector<IndexEntry> chunk_;

    // The splitter counts the same three amounts on its side, payload bytes, video samples and
    // other samples, and sets them against the 64-bit values of a statistics record.
    int64_t payloadBytes_ = 0;
    int64_t videoSamples_ = 0;
    int64_t otherSamples_ = 0;
    bool countersPending_ = false;
    Ticks lastStatistics_ = NoMediaTime;
    int32_t sampleCount_ = 0;
};

} // namespace quellar
