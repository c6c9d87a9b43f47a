#pragma once

#include "codecs/h264/H264DecoderCore.h"
#include "kernel/meter/ThroughputMeter.h"
#include "media/codec/LateCatchUp.h"
#include "media/codec/MediaCodecBase.h"
#include "media/quality/MediaQualityResourceManager.h"
#include "media/sample/AlignedSampleBuffer.h"

#include <deque>
#include <memory>
#include <vector>

namespace quellar {

// The geometry of the padded YV12 frames the H.264 core decodes into, for a picture of the coded
// size: 32 samples of border around the luma plane, 16 around the chroma planes, U before V.
struct H264FrameLayout {
    int32_t lumaStride = 0;
    int32_t chromaStride = 0;
    int32_t rows = 0;         // of the padded luma plane
    int32_t lumaOffset = 0;   // of the first visible luma sample from the buffer start
    int32_t uOffset = 0;      // from the first visible luma sample
    int32_t vOffset = 0;
    int32_t frameSize = 0;    // from the first visible luma sample to the end of the buffer

    // False for a size the frame cannot be laid out for.
    bool Compute(int32_t width, int32_t height);
    // Whether the core, with its strides from a coded size, writes inside such a frame, and the
    // frame is no taller than the coded size needs.
    bool Holds(int32_t codedWidth, int32_t codedHeight) const;
};

// The decoder stage for H.264 video ("AVC1": NAL units with 4-byte lengths, "H264": start codes).
// It owns one H.264 core, lends it picture buffers obtained from the output path and passes each
// output picture on as one sample, at most two per input sample.
class QuellarH264Decoder final
    : public MediaCodecBaseOf<SizedDecoderInterface>
    , public DecoderSettingsInterface
    , public QualityResourceInterface
    , public TypeChangeInterface
    , public DropAdvisorTargetInterface {
public:
    static constexpr const char* kClassName = "QuellarH264Decoder";

    QuellarH264Decoder();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Decode(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode OnFlush() override;
    ResultCode OnSetInputType(MediaFormatInterface* type) override;
    QuellarPtr<MediaFormatInterface>& MakeOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode ApplyOutputType(MediaFormatInterface*) override { return NotImplementedStub(); }
    QuellarPtr<QuellarUString>& MakeStatusText(QuellarPtr<QuellarUString>& out) override;
    int32_t GetOutputSampleSize() override;

    ResultCode ReadSettings(BankInterface* options) override;
    // 0 deblocks reference pictures only; any other level deblocks every picture.
    ResultCode SetQualityFlag(int32_t level) override;
    // The decoder stage replaces this decoder on a type change.
    int32_t AcceptsTypeChange() override { return 0; }
    ResultCode SetDropAdvisor(FrameDropAdvisorInterface* advisor) override;

    const VideoPictureRecord& picture() const { return picture_; }

private:
    ~QuellarH264Decoder() override;

    struct TimeEntry {
        Ticks time = 0;
        uint32_t flags = SampleFlags::NoTime;
    };
    struct CoreDeleter {
        void operator()(H264DecoderCore* core) const { H264DestroyDecoder(core); }
    };
    using SamplePtr = QuellarPtr<MediaSampleInterface>;

    ResultCode CreateCore();
    void DestroyCore();
    ResultCode ParseSequenceHeader(const uint8_t* block, uint32_t length);
    ResultCode ParseParameterSet(const uint8_t* unit, uint32_t length, bool sequence);
    bool LayOut(int32_t width, int32_t height);
    // After an SPS: lays the frame out again for the coded size when the frame does not hold it,
    // and passes the new output type on. False when the output path refuses it.
    bool FitLayoutToCore(bool announce);
    bool IsKeySample(const uint8_t* data, int32_t size, uint32_t flags) const;
    bool SkipForKeyFrame(bool key, uint32_t flags);
    ResultCode DeliverReady();
    void Drain(bool deliver);
    void ResetQueues();
    void HandOptions();

    static int32_t PictureCallback(void* owner, int32_t operation, H264PictureBuffer* buffer);
    int32_t AllocatePicture(H264PictureBuffer* buffer);
    int32_t ReleasePicture(H264PictureBuffer* buffer);

    std::unique_ptr<H264DecoderCore, CoreDeleter> core_;
    uint32_t cpuFeatures_ = 0;
    int32_t deblockingMode_ = 1;
    int32_t forceNoDirect_ = 0;
    bool optionsPending_ = true;
    TimeEntry pending_;
    // Times of the samples whose pictures have not left yet, oldest first; at most two.
    std::deque<TimeEntry> times_;
    std::deque<SamplePtr> ready_;
    // One slot per buffer lent to the core; an empty slot is reused.
    std::vector<SamplePtr> held_;
    bool startCodes_ = false;
    QuellarPtr<FrameDropAdvisorInterface> pacing_;
    bool waitForKeyFrame_ = true;
    LateCatchUp catchUp_;
    // The output path refused the layout a stream needs: nothing more can be decoded.
    bool layoutRefused_ = false;
    ThroughputMeter intraMeter_;
    ThroughputMeter predictedMeter_;
    ThroughputMeter bidirectionalMeter_;
    VideoPictureRecord picture_ {};
    H264FrameLayout layout_;
};

} // namespace quellar
