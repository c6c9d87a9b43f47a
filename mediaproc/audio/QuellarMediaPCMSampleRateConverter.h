#pragma once

#include "kernel/object/ClassInfo.h"
#include "mediaproc/audio/PcmConverterBase.h"

namespace quellar {

// Changes the sample rate of 16-bit PCM with 1, 2, 4 or 6 channels: each output frame is the mean
// of four input frames picked at a 20.12 fixed-point position (four-times oversampling with a
// four-tap box filter). Nothing is carried from one call to the next; callers pass whole
// multiples of the frame granularity so that consecutive calls join without drift.
class QuellarMediaPCMSampleRateConverter final
    : public PcmFormatConverter
    , public ClassInfoView<"QuellarMediaPCMSampleRateConverter", PcmConverterIds::SampleRate> {
public:
    // Rate ratios from this on (either way) are refused: they bound the output per input frame.
    static constexpr uint32_t kRatioLimit = 128;

    QuellarMediaPCMSampleRateConverter();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode SetOutputType(MediaFormatInterface* type) override;
    int32_t GetFrameGranularity() override;

private:
    ResultCode ConvertFrames(const uint8_t* source, int32_t frames, uint8_t* destination) override;
    int64_t OutputFrames(int32_t frames) override;
    QuellarPtr<QuellarSmartArray>& Offers(QuellarPtr<QuellarSmartArray>& out) override;
};

} // namespace quellar
