#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/object/MediaInterfaces.h"
#include "kernel/event/EventSink.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"
#include "media/stage/MediaPositionInterfaces.h"
#include "media/stage/MediaStageInterfaces.h"

#include <cstdint>

namespace quellar {

// The X-stream recorder as the decoder node drives it. Interface 221, also answered as 224 and,
// for its first slot, as the stream target 200.
class XMuxerInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 221;
    static constexpr InterfaceId kAltId = 224;
    static constexpr bool IsAliasId(InterfaceId id) { return id == kAltId; }

    // The write stream (197) the records go to; null drops it.
    virtual ResultCode SetOutput(InterfaceView* output) = 0;
    virtual ResultCode Start() = 0;
    // `type` is anything a media type object can be made of; bit rate 0 takes the type's.
    virtual ResultCode AddStream(uint32_t stream, InterfaceView* type, const uint8_t* extra, int32_t extraSize,
        uint32_t bitRate) = 0;
    virtual ResultCode WriteIndexTable(int32_t unused) = 0;
    virtual ResultCode BeginData() = 0;
    virtual ResultCode WriteSample(uint32_t stream, const uint8_t* data, int32_t size, Ticks time, uint32_t flags) = 0;
    virtual ResultCode Finish() = 0;
    virtual QuellarPtr<QuellarUString>& GetFormatName(QuellarPtr<QuellarUString>& out) = 0;
    virtual ResultCode ResetSampleCount() = 0;
    virtual int32_t GetSampleCount() = 0;
    virtual uint32_t GetFlags() = 0;
    virtual ResultCode SetFlags(uint32_t flags) = 0;
    // The largest time ends the stream; NoMediaTime withdraws a pending time record.
    virtual ResultCode SetTime(Ticks time) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~XMuxerInterface() = default;
};

// Interface 233: counters a recording carries in place of the recorder's own counts: payload
// bytes, video samples and other samples, each as low word then high word.
class XMuxerStatisticsInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 233;

    virtual ResultCode SetStatistics(const uint32_t* counters) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~XMuxerStatisticsInterface() = default;
};

// Interface 222: the seek index of an X-stream file: a main table of chunk entries, each chunk
// loaded on demand. Entries are 16 bytes: position, time in milliseconds, a size word.
class XSeekingInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 222;

    virtual Ticks GetDuration() = 0;
    virtual ResultCode SetEndTime(Ticks time) = 0;
    virtual Ticks GetEndTime() = 0;
    // The index record of `size` bytes, or null to drop every table.
    virtual ResultCode SetIndexTable(const uint8_t* record, int32_t size) = 0;
    // An index chunk record of `size` bytes: 0 when kept, 1 when not wanted, -1 for null.
    virtual ResultCode AddIndexChunk(const uint8_t* record, int32_t size) = 0;
    // 0 with the entry found; 1 with the position and size of a chunk to load first; -1 without
    // an index.
    virtual ResultCode Lookup(Ticks time, int32_t direction, int64_t* position, int32_t* size, Ticks* found) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~XSeekingInterface() = default;
};

// Interface 508: one elementary stream of an X-stream splitter, on the view of its output type.
class XSplitterStreamInterface : public MediaOutputTypeInterface {
public:
    static constexpr InterfaceId kId = 508;

    // Hands a new type to the connected receiver; 0 without one.
    virtual ResultCode ChangeInputType(MediaFormatInterface* type, int32_t word) = 0;

protected:
    using MediaOutputTypeInterface::MediaOutputTypeInterface;
    ~XSplitterStreamInterface() = default;
};

// Interface 505, also answered as the stream source 210: splits an X-stream into its streams.
class XSplitterInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 505;

    // Reads the stream header from a source answering 189 (null detaches): 0, or -1, -4, -28.
    virtual ResultCode Open(InterfaceView* source) = 0;
    // The streams, each an XSplitterStreamInterface.
    virtual QuellarPtr<QuellarSmartArray>& GetStreams(QuellarPtr<QuellarSmartArray>& out) = 0;
    // Handles one record or packet. `stream`, when given, receives the stream a sample or a type
    // change concerned.
    virtual ResultCode ReadNext(QuellarPtr<XSplitterStreamInterface>* stream) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~XSplitterInterface() = default;
};

// Interfaces 230 and 232: the sender's and the receiver's counts of an X-stream.
class ReceptionStatsInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 230;
    static constexpr InterfaceId kAltId = 232;
    static constexpr bool IsAliasId(InterfaceId id) { return id == kAltId; }
    static constexpr int32_t kValues = 12;

    // Twelve values: sender since the first statistics record (bytes, video, other), receiver
    // since then, sender of the last interval, receiver of the last interval.
    virtual ResultCode GetReceptionStats(int64_t* out) = 0;
    // The latest sender totals as six words, low word first; -11 before the first record.
    virtual ResultCode GetSenderTotals(uint32_t* out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ReceptionStatsInterface() = default;
};

// Interfaces 223 and 298: seeking control of an X-stream splitter.
class XSeekControlInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 223;
    static constexpr InterfaceId kAltId = 298;
    static constexpr bool IsAliasId(InterfaceId id) { return id == kAltId; }

    virtual ResultCode Prepare() = 0;
    virtual QuellarPtr<XSeekingInterface>& GetSeeking(QuellarPtr<XSeekingInterface>& out) = 0;
    virtual Ticks GetPosition() = 0;
    // With `skip`, samples are dropped until the next time record, whose time the next one shows.
    virtual ResultCode Reset(int32_t skip) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~XSeekControlInterface() = default;
};

// Interface 628: the total bit rate of a stream's elementary streams, 0 when unknown.
class StreamBitrateInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 628;

    virtual ResultCode Prepare() = 0;
    virtual int32_t GetBitrate() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~StreamBitrateInterface() = default;
};

// Interface 629: 1 when the stream is flagged fast.
class FastStreamInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 629;

    virtual int32_t IsFast() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~FastStreamInterface() = default;
};

// Interface 630: the number a splitter gives one of its streams.
class StreamNumberInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 630;

    // A QuellarInt holding the number.
    virtual QuellarPtr<>& GetStreamNumber(QuellarPtr<>& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~StreamNumberInterface() = default;
};

// Interface 631: the rank a splitter gives one of its streams; the smallest is preferred.
class StreamRankInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 631;

    virtual int32_t GetStreamRank() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~StreamRankInterface() = default;
};

// Interface 280, also answered as 361 and 357: runs a splitter over a buffered byte source on its
// own thread and hands each of its streams, as an output, to the next graph node.
class SplitterManagerInterface : public MediaTransConnectInterface {
public:
    static constexpr InterfaceId kId = 280;
    static constexpr bool IsAliasId(InterfaceId id) { return id == 361 || id == 357; }

    // A new array of the outputs, each answering MediaOutputConnectInterface.
    virtual QuellarPtr<QuellarSmartArray>& GetOutputs(QuellarPtr<QuellarSmartArray>& out) = 0;
    virtual ResultCode SetEventTarget(EventSinkInterface* target) = 0;
    virtual QuellarPtr<XSplitterInterface>& GetSplitter(QuellarPtr<XSplitterInterface>& out) = 0;
    // From the next SetSource on, only streams whose number (StreamNumberInterface) is in the
    // list of QuellarInts get an output; streams without a number always do. Null: every stream.
    virtual ResultCode SetStreamFilter(QuellarSmartArray* list) = 0;
    // Told 1 / -1 through AddLack1 when data runs out / flows again, SetEnded(1) at the end.
    virtual ResultCode SetBufferingListener(DataLackStateInterface* listener) = 0;
    // The splitter tried first by the next SetSource.
    virtual ResultCode SetSplitter(XSplitterInterface* splitter) = 0;
    virtual ResultCode SetDropAdvisor(FrameDropAdvisorInterface* advisor) = 0;

protected:
    using MediaTransConnectInterface::MediaTransConnectInterface;
    ~SplitterManagerInterface() = default;
};

} // namespace quellar
