#pragma once

#include "kernel/object/ObjectBase.h"
#include "mediaproc/convert/VideoConverterInterfaces.h"
#include "media/types/MediaOpsInterface.h"

namespace quellar {

// What every member of the converter family shares: the main view (573, 587, 504), the input
// view (579) and the three type services it keeps for its life. A member adds its class
// information and answers its views through AnswerConverterViews.
class VideoConverterBase
    : public LockableObjectBase
    , public VideoConverterInterface
    , public MediaNodeInterface {
protected:
    VideoConverterBase();
    ~VideoConverterBase() override = default;

    InterfaceView* AnswerConverterViews(InterfaceId id);

    // Reads a planar 4:2:0 type: 0, -24 when no picture can be read, `otherKind` when its kind is
    // not 1, -8 when its geometry is not one this system holds (logged).
    ResultCode ReadPlanarType(QuellarPtr<VideoFormatInterface>& out, MediaFormatInterface* type,
        ResultCode otherKind = Result::NotOfThisKind);
    // As ReadPlanarType for the scalers and the rotator: -8 for a geometry this system does not
    // hold, -1 for a null type, one without a planar picture or a picture of another kind.
    ResultCode ReadScalerType(QuellarPtr<VideoFormatInterface>& out, MediaFormatInterface* type);
    // A bitmap type of the given size and format code (0 unless told); null when it cannot be made.
    QuellarPtr<MediaTypeInterface> MakeBitmapType(int32_t bitCount, int32_t width, int32_t height,
        int32_t orientation, int32_t aspectX, int32_t aspectY, uint32_t compression = Compression::Rgb);
    // The type's media type object and bitmap description: 0, -24 when it has no media type,
    // -8 when it is no bitmap or its geometry is not one this system holds (logged).
    ResultCode DescribeBitmapType(QuellarPtr<MediaTypeInterface>& outType, VideoFormatRecord* description,
        MediaFormatInterface* type);

    QuellarPtr<MediaTypeConstructorInterface> typeConstructor_;
    QuellarPtr<DSTypeConstructorInterface> dsTypeConstructor_;
    QuellarPtr<MediaOpsInterface> ops_;
};

// Orientation words count quarter turns; only their value modulo 4 matters.
inline int32_t QuarterTurnsBetween(int32_t from, int32_t to)
{
    return static_cast<int32_t>((static_cast<uint32_t>(to) - static_cast<uint32_t>(from)) & 3u);
}

// Whether a bitmap can hold a width x |height| picture of bytesPerPixel: stride and image size
// cover it. Outputs negotiated without a stride (bit count 0) fail here.
bool BitmapHolds(const VideoFormatRecord& bitmap, int32_t width, int32_t bytesPerPixel);

} // namespace quellar
