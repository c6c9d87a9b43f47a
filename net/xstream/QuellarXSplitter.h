#pragma once

#include "kernel/object/ClassConstantInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "kernel/stream/StreamInterfaces.h"
#include "media/stage/MediaPositionInterfaces.h"
#include "media/stage/XStreamInterfaces.h"
#include "media/types/MediaOpsInterface.h"
#include "net/xstream/QuellarMediaXSeeking.h"
#include "net/xstream/XSplitterStream.h"
#include "net/xstream/XStreamFormat.h"

#include <array>
#include <vector>

namespace quellar {

// Reads an X-stream from a source answering 189 (and 206 for seeking): the stream header on
// Open, then one record or compact packet per ReadNext, delivered to the stream's receiver with
// its time mapped onto the playback time. Never waits for data: -28 when the bytes have not
// arrived, -4 when the source ended. Every size and offset read from the stream is checked
// against the record before use; records above the record limit are damaged.
class QuellarXSplitter final
    : public LockableObjectBase
    , public XSplitterInterface
    , public ReceptionStatsInterface
    , public XSeekControlInterface
    , public StreamBitrateInterface
    , public MediaPositionInterface
    , public FastStreamInterface
    , public StatusTextInterface
    , public ClassConstantInterface
    , public ClassInfoView<"QuellarXSplitter", XSplitterInterface::kId> {
public:
    static constexpr ResultCode kNotYet = -28;
    static constexpr ResultCode kTimeRecord = 30;
    static constexpr ResultCode kEndRecord = 31;

    QuellarXSplitter();
    ~QuellarXSplitter() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Open(InterfaceView* source) override;
    QuellarPtr<QuellarSmartArray>& GetStreams(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode ReadNext(QuellarPtr<XSplitterStreamInterface>* stream) override;

    ResultCode GetReceptionStats(int64_t* out) override;
    ResultCode GetSenderTotals(uint32_t* out) override;

    ResultCode Prepare() override { return Result::Ok; }
    QuellarPtr<XSeekingInterface>& GetSeeking(QuellarPtr<XSeekingInterface>& out) override;
    Ticks GetPosition() override;
    ResultCode Reset(int32_t skip) override;

    int32_t GetBitrate() override;

    Ticks GetDuration() override;
    ResultCode SetPosition(Ticks time, int32_t direction) override { return SeekTo(time, direction); }
    ResultCode SeekTo(Ticks time, int32_t direction);

    int32_t IsFast() override;

    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;

    int32_t GetClassConstant() override { return 8000; }

private:
    using Counts = std::array<int64_t, 3>;
    using StreamList = std::vector<QuellarPtr<XSplitterStreamInterface>>;

    // One record, or one compact packet seen as a sample record, peeked but not consumed.
    struct Item {
        const uint8_t* record = nullptr;
        int32_t size = 0;
        int32_t consume = 0;
        bool compact = false;
        CompactHeader header;
    };
    struct Sample {
        uint32_t stream = 0;
        uint32_t flags = 0;
        Ticks time = 0;
        const uint8_t* payload = nullptr;
        int32_t length = 0;
    };

    ResultCode PeekBytes(int32_t count, const uint8_t** out);
    void ReleasePeek();
    ResultCode Consume(int32_t count);
    ResultCode EndOrNotYet(int32_t count);
    // Index records are worth keeping only where the input knows the byte positions they name: a
    // file, or a streaming buffer whose handler set where its bytes start.
    bool InputTellsPosition() const { return input_->GetPosition64() >= 0; }
    // A full record at `offset` bytes from the read position.
    ResultCode PeekRecord(int32_t offset, Item& item);
    ResultCode PeekItem(Item& item);
    ResultCode ReadHeaderPhase(uint32_t& flags, StreamList& streams, int32_t& length,
        int32_t& bitrate);
    static constexpr ResultCode kUnplayable = 1;
    // The stream of an info record: 0 with the stream; kUnplayable without one for a video stream
    // whose picture no stage could hold (logged); -1 for a damaged record.
    ResultCode MakeStream(const uint8_t* record, int32_t size, QuellarPtr<XSplitterStreamInterface>& out, int32_t* bitrate);
    ResultCode SampleOf(const Item& item, Sample& sample);
    ResultCode HandleSample(const Item& item, QuellarPtr<XSplitterStreamInterface>* result);
    ResultCode HandleTypeChange(const Item& item, QuellarPtr<XSplitterStreamInterface>* result);
    // A type change to a picture no stage could hold ends the stream: it leaves the list, so that
    // its later samples are dropped as those of a stream nobody announced.
    void StopStreamLocked(XSplitterStream* stream);
    void TakeStatistics(const uint8_t* record);
    XSplitterStream* FindStream(uint32_t number) const;
    void ResetLocked(bool skip);
    void DropInputLocked(QuellarPtr<StreamInfoInterface>& input, StreamList& streams);

    const QuellarPtr<XSeekingInterface> seeking_;
    const QuellarPtr<MediaOpsInterface> ops_;
    QuellarPtr<StreamInfoInterface> input_;
    QuellarPtr<SeekableStreamInterface> seekable_;
    bool peekHeld_ = false;
    // While a sample is delivered without the lock, its peek stays the reader's: a seek or a reset
    // meanwhile leaves the peek alone and moves the generation, so the reader drops the record
    // instead of consuming bytes at the new position; an Open meanwhile is refused.
    bool delivering_ = false;
    uint32_t generation_ = 0;
    bool opened_ = false;

    uint32_t flags_ = 0;
    StreamList streams_;
    // Streams a type change stopped, kept until the input goes: never released under the lock.
    StreamList stopped_;
    int32_t bitrate_ = 0;

    Ticks position_ = NoMediaTime;
    Ticks timeOffset_ = 0;
    Ticks base_ = NoMediaTime;
    Ticks start_ = NoMediaTime;
    int64_t lastAbsoluteMs_ = NoMediaTime;
    bool skip_ = false;
    int32_t skipped_ = 0;

    bool haveFirst_ = false;
    Counts first_ {};
    Counts latest_ {};
    Counts sinceFirst_ {};
    Counts senderInterval_ {};
    Counts receiver_ {};
    Counts snapshot_ {};
    Counts receiverInterval_ {};
};

} // namespace quellar
