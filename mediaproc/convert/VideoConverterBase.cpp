/*
 * Gives converter members their shared type handling: reading a planar type, building a bitmap
 * type, and describing a bitmap type with its geometry checked. The type services are created once
 * in the constructor and may be null, so each is tested before use. A free function then tells
 * whether a described bitmap has room for a picture.
 */
#include "mediaproc/convert/VideoConverterBase.h"

#include "kernel/services/Create.h"
#include "media/types/FormatBlocks.h"
#include "media/types/PictureGeometry.h"

#include <cstdlib>

namespace quellar {

VideoConverterBase::VideoConverterBase()
    : VideoConverterInterface(ownRefBlock())
    , MediaNodeInterface(ownRefBlock())
    , typeConstructor_(Create<MediaTypeConstructorInterface>())
    , dsTypeConstructor_(Create<DSTypeConstructorInterface>())
    , ops_(Create<MediaOpsInterface>())
{
}

InterfaceView* VideoConverterBase::AnswerConverterViews(InterfaceId id)
{
    switch (id) {
    case VideoConverterInterface::kId:
    case VideoConverterInterface::kMediaConverterId:
    case MediaOutputTypeInterface::kId:
    case kAnyInterfaceId:
        return static_cast<VideoConverterInterface*>(this);
    case MediaNodeInterface::kId:
        return static_cast<MediaNodeInterface*>(this);
    default:
        return nullptr;
    }
}

ResultCode VideoConverterBase::ReadPlanarType(QuellarPtr<VideoFormatInterface>& out, MediaFormatInterface* type,
    ResultCode otherKind)
{
    out = nullptr;
    if (!typeConstructor_)
        return Result::NotThisDriver;
    typeConstructor_->GetVideoFormat(out, type);
    if (!out)
        return Result::NotThisDriver;
    const VideoPictureRecord* picture = out->GetRecord();
    ResultCode result = Result::Ok;
    // The null and kind tests must come first, because CheckPicture is given the dereferenced
    // record.
    if (!picture || picture->kind != 1)
        result = otherKind;
    else if (!CheckPicture(static_cast<VideoConverterInterface*>(this), *picture))
        result = Result::NotOfThisKind;
    // A type that was read but refused is dropped, so out is set only when the result is not
    // negative.
    if (result < 0)
        out = nullptr;
    return result;
}

ResultCode VideoConverterBase::ReadScalerType(QuellarPtr<VideoFormatInterface>& out, MediaFormatInterface* type)
{
    out = nullptr;
    const ResultCode read = type ? ReadPlanarType(out, type, Result::Failed) : Result::Failed;
    // With Failed passed as otherKind, NotOfThisKind can only come from the geometry check and is
    // kept; other errors, such as -24, become -1.
    return read < 0 && read != Result::NotOfThisKind ? Result::Failed : read;
}

QuellarPtr<MediaTypeInterface> VideoConverterBase::MakeBitmapType(int32_t bitCount, int32_t width, int32_t height,
    int32_t orientation, int32_t aspectX, int32_t aspectY, uint32_t compression)
{
    QuellarPtr<MediaTypeInterface> type;
    uint8_t header[Bih::kSize];
    // The header bytes are uninitialised until BuildBitmapHeader succeeds, so its result is tested
    // before SizeImage is read from them.
    if (!ops_ || !dsTypeConstructor_
        || ops_->BuildBitmapHeader(header, compression, bitCount, width, height, orientation) < 0)
        return type;
    dsTypeConstructor_->NewVideoTypeFromHeader(type, LE::U32(header + Bih::SizeImage), header, aspectX, aspectY);
    return type;
}

ResultCode VideoConverterBase::DescribeBitmapType(QuellarPtr<MediaTypeInterface>& outType,
    VideoFormatRecord* description, MediaFormatInterface* type)
{
    outType = nullptr;
    if (dsTypeConstructor_)
        dsTypeConstructor_->ToMediaType(outType, type);
    if (!outType)
        return Result::NotThisDriver;
    // On this failure outType stays set, so callers must go by the result code.
    if (!ops_ || ops_->VideoFormatRecordOf(outType.get(), description) < 0
        || !CheckPicture(static_cast<VideoConverterInterface*>(this), *description))
        return Result::NotOfThisKind;
    return Result::Ok;
}

bool BitmapHolds(const VideoFormatRecord& bitmap, int32_t width, int32_t bytesPerPixel)
{
    // Magnitudes are compared because stride and height may be negative, widened to 64 bits before
    // multiplying. A width of 320 at 2 bytes needs a stride of 640; with a bitmap height of -240
    // the image size must reach 640 * 240 = 153600.
    const int64_t stride = std::llabs(int64_t(bitmap.stride));
    return stride >= int64_t(width) * bytesPerPixel
        && int64_t(bitmap.imageSize) >= stride * std::llabs(int64_t(bitmap.height));
}

} // namespace quellar
