#pragma once

#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/object/ObjectBase.h"
#include "media/stage/MediaStageInterfaces.h"
#include "media/stage/XStreamInterfaces.h"
#include "media/types/MediaOpsInterface.h"

namespace quellar {

// One elementary stream of an X-stream: its number, type, bit rate and set-up bytes, and the
// receiver its samples go to. The first sample after creation or a restart follows a Flush of the
// receiver and carries SampleFlags::Discontinuity.
//
// Its rank, by which a stream selector prefers one of several streams of a kind, is its bit rate:
// a server that offers a channel at several rates is played at the lowest, which a mobile link
// carries best; a stream whose rate is unknown ranks after every known one.
class XSplitterStream final
    : public LockableObjectBase
    , public XSplitterStreamInterface
    , public MediaOutputConnectInterface
    , public StreamNumberInterface
    , public StreamRankInterface {
public:
    // Null when no memory is left for the extra data. A bit rate of 0 or less is unknown.
    static QuellarPtr<XSplitterStreamInterface> Make(uint32_t number, QuellarPtr<MediaTypeInterface> type,
        int32_t bitrate, const uint8_t* extra, int32_t extraSize, MediaOpsInterface* ops);

    static XSplitterStream* From(XSplitterStreamInterface* view) { return static_cast<XSplitterStream*>(view); }

    XSplitterStream(uint32_t number, QuellarPtr<MediaTypeInterface> type, int32_t bitrate, bool isVideo);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode SetOutputType(MediaFormatInterface* type) override;
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode ChangeInputType(MediaFormatInterface* type, int32_t word) override;
    ResultCode ConnectOutput(MediaReceiverInterface* receiver) override;
    QuellarPtr<>& GetStreamNumber(QuellarPtr<>& out) override;
    int32_t GetStreamRank() override;

    // Hands one sample to the receiver, the extra data in front; 0 when none is connected.
    ResultCode Deliver(const uint8_t* payload, int32_t length, Ticks time, uint32_t flags);
    void Restart();

    uint32_t number() const { return number_; }
    bool isVideo() const { return isVideo_; }

private:
    // A buffer of `size` bytes the receiver lends (kept alive by `lent`), or null.
    static uint8_t* LentBuffer(MediaReceiverExInterface* lender, int32_t size, Ticks time, uint32_t flags,
        QuellarPtr<>& lent);

    const uint32_t number_;
    const QuellarPtr<MediaTypeInterface> type_;
    const int32_t bitrate_;
    const bool isVideo_;
    QuellarMemBlock extra_;
    // Only the delivering thread uses it.
    QuellarMemBlock scratch_;
    bool restart_ = true;
    QuellarPtr<MediaReceiverInterface> receiver_;
    // The receiver's 270 view when it has one.
    QuellarPtr<MediaReceiverExInterface> lender_;
};

} // namespace quellar
