#pragma once

#include "kernel/object/ClassInfo.h"
#include "mediaproc/convert/VideoConverterBase.h"

namespace quellar {

// Turns a planar 4:2:0 picture by the quarter turns between the output's orientation and the
// input's: the caller picks the turn by the output type it sets.
class QuellarVideoRotatorYV12 final
    : public VideoConverterBase
    , public ClassInfoView<"QuellarVideoRotatorYV12", VideoConverterInterface::kId> {
public:
    QuellarVideoRotatorYV12();
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode SetOutputType(MediaFormatInterface* type) override;
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode Convert(const uint8_t* source, uint8_t* destination) override;
    int32_t GetOutputSampleSize() override;
    ResultCode SetInputType(MediaFormatInterface* type) override;

private:
    ResultCode SetOutputTypeLocked(MediaFormatInterface* type, QuellarPtr<VideoFormatInterface>& dropped);
    // Whether the output's size suits the turn between the two orientations.
    bool SizeFitsTurnLocked(const VideoPictureRecord& output) const;

    QuellarPtr<VideoFormatInterface> input_;
    VideoPictureRecord inputPicture_ {};
    QuellarPtr<VideoFormatInterface> output_;
    VideoPictureRecord outputPicture_ {};
};

} // namespace quellar
