#pragma once

#include "kernel/object/ClassInfo.h"
#include "media/types/MediaOpsInterface.h"
#include "mediaproc/audio/PcmConverterBase.h"

namespace quellar {

// Turns PCM samples of 1, 4, 8 or 24 bits into 16-bit signed samples at the same rate and channel
// count (16-bit input is copied). The input width is derived from the byte rate of the type's
// wave format, not from its bits field.
class MediaPCMTo16Converter final
    : public PcmFormatConverter
    , public ClassInfoView<"MediaPCMTo16Converter", PcmConverterIds::To16> {
public:
    MediaPCMTo16Converter();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode SetOutputType(MediaFormatInterface* type) override;
    int32_t IsActive() override { return 1; }

private:
    ResultCode ConvertFrames(const uint8_t* source, int32_t frames, uint8_t* destination) override;
    QuellarPtr<QuellarSmartArray>& Offers(QuellarPtr<QuellarSmartArray>& out) override;

    QuellarPtr<MediaOpsInterface> ops_;
};

} // namespace quellar
