#pragma once

#include "kernel/object/ClassInfo.h"
#include "mediaproc/audio/PcmConverterBase.h"

namespace quellar {

// Changes the channel count of 16-bit PCM among 1, 2, 4 and 6 channels at an unchanged rate, with
// one fixed kernel per pair of counts; stereo to mono alone adapts to the signal, so that
// phase-inverted stereo does not cancel to silence. Every output saturates to 16 bits.
class QuellarMediaPCMMixer final
    : public PcmFormatConverter
    , public ClassInfoView<"QuellarMediaPCMMixer", PcmConverterIds::Mixer> {
public:
    QuellarMediaPCMMixer();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode SetOutputType(MediaFormatInterface* type) override;

private:
    ResultCode ConvertFrames(const uint8_t* source, int32_t frames, uint8_t* destination) override;
    QuellarPtr<QuellarSmartArray>& Offers(QuellarPtr<QuellarSmartArray>& out) override;
    // Updates the running levels with this call's frames: true when the channels largely cancel.
    bool StereoCancels(const uint8_t* source, int32_t frames);

    int64_t sumLevel_ = 0;
    int64_t differenceLevel_ = 0;
};

} // namespace quellar
