#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/thread/HyperThreadingEmulation.h"
#include "mediaproc/convert/YUVToRGBConverter.h"

namespace quellar {

// Sub-id 11: a planar 4:2:0 picture into an RGB32 bitmap of the same size and orientation, with
// direct fixed-point arithmetic (no luma gain) in two slices of row pairs.
class QuellarVideoConverterYUV_RGB32 final
    : public YUVToRGBConverter
    , public SliceJob
    , public ClassInfoView<"QuellarVideoConverterYUV_RGB32", VideoConverterInterface::kId> {
public:
    QuellarVideoConverterYUV_RGB32();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Convert(const uint8_t* source, uint8_t* destination) override;

    ResultCode RunSlice(int32_t index, void* argument) override;

private:
    struct SliceArguments {
        const VideoPictureRecord* picture;
        uint8_t* destination;
        const uint8_t* source;
        int32_t width;
        int32_t height;
        int64_t stride;
    };

    int32_t ModeFor(const VideoFormatRecord& output, const VideoPictureRecord& input) override;

    QuellarPtr<HyperThreadingEmulation> slices_;
};

} // namespace quellar
