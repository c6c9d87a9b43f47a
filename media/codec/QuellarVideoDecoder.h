#pragma once

#include "media/codec/LateCatchUp.h"
#include "media/codec/MediaCodecBase.h"
#include "media/sample/AlignedSampleBuffer.h"

namespace quellar {

// What frame-based video decoders share: padded picture buffers lent by the output path, the
// output format, and the display reordering of intra, predicted and bidirectional pictures. A
// derived decoder supplies OpenCodec, CloseCodec, ClassifyPicture, DecodePicture, GetBorder and
// ResizeCodec, and may override Decode (calling ProcessPicture per coded picture) and
// SetupPaddedFrame (calling this body).
class QuellarVideoDecoder
    : public MediaCodecBaseOf<VideoDecoderInterface>
    , public DropAdvisorTargetInterface
    , public TypeChangeInterface {
public:
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Decode(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode OnFlush() override;
    ResultCode OnDisconnect() override;
    ResultCode OnSetInputType(MediaFormatInterface* type) override;
    QuellarPtr<MediaFormatInterface>& MakeOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode ApplyOutputType(MediaFormatInterface* type) override;

    ResultCode SetupPaddedFrame(VideoPictureRecord* record, int32_t width, int32_t height) override;
    ResultCode ProcessPicture(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    int32_t GetFrameSize() override { return picture_.frameSize; }

    ResultCode SetDropAdvisor(FrameDropAdvisorInterface* advisor) override;
    int32_t AcceptsTypeChange() override { return 1; }

protected:
    explicit QuellarVideoDecoder(const char* className);
    ~QuellarVideoDecoder() override = default;

    // For OpenCodec: 1 when the format may hold bidirectional pictures, so that reference pictures
    // are held back until the next one arrives; 0 for low-delay output.
    void SetReorder(uint8_t reorder) { reorder_ = reorder; }
    const VideoPictureRecord& picture() const { return picture_; }
    // Lays the padded frame out again for a picture size the stream announced, and passes the new
    // output type on; the result of either step that fails.
    ResultCode RelayOut(int32_t width, int32_t height);

private:
    using SamplePtr = QuellarPtr<MediaSampleInterface>;

    ResultCode Configure(const VideoFormatRecord& format);
    ResultCode ProcessBidirectional(const uint8_t* data, int32_t size, Ticks start, uint32_t flags);
    ResultCode ProcessReference(int32_t kind, const uint8_t* data, int32_t size, Ticks start, uint32_t flags);
    // An output buffer of one padded frame from the output path; null when none is lent.
    SamplePtr AcquireFrame(Ticks start);
    // Delivers the visible part of a padded frame; the codec's lock is let go meanwhile.
    ResultCode DeliverFrame(SamplePtr frame, Ticks start, uint32_t flags);
    int32_t LumaOffset() { return (picture_.yPitch + 1) * GetBorder(); }
    void ForgetReferences();

    VideoPictureRecord picture_ {};
    uint32_t codecFourcc_ = 0;
    uint8_t firstPicture_ = 1;
    uint8_t newestDelivered_ = 0;
    uint8_t reorder_ = 1;
    QuellarPtr<FrameDropAdvisorInterface> dropAdvisor_;
    LateCatchUp catchUp_;
    SamplePtr olderRef_;
    SamplePtr newerRef_;
    Ticks olderTime_ = NoMediaTime;
    Ticks newerTime_ = NoMediaTime;
    uint32_t olderFlags_ = 0;
    uint32_t newerFlags_ = 0;
    uint8_t useCurrentTime_ = 1;
};

} // namespace quellar
