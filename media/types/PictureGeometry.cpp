#include "media/types/PictureGeometry.h"

#include "kernel/log/KernelLog.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/services/Create.h"
#include "media/types/FormatBlocks.h"

#include <algorithm>
#include <string>

namespace quellar {

namespace {

int64_t Abs(int64_t v) { return v < 0 ? -v : v; }

bool WithinFrame(int64_t bytes) { return bytes >= 0 && bytes <= PictureLimits::kMaxFrameBytes; }

// The end of a plane's last row; -1 for an offset or pitch outside the limits, or for rows that
// overlap: the converters step a row pitch per row, so a pitch short of a row would let a crafted
// height walk any number of rows over a small sample. Every value is bounded before it is
// multiplied.
int64_t PlaneEnd(int64_t offset, int64_t pitch, int64_t rows, int64_t rowBytes)
{
    if (!WithinFrame(offset) || pitch < 0 || pitch > PictureLimits::kMaxPitch || (rows > 1 && pitch < rowBytes))
        return -1;
    if (rows <= 0 || rowBytes <= 0)
        return 0;
    const int64_t end = offset + (rows - 1) * pitch + rowBytes;
    return WithinFrame(end) ? end : -1;
}

void LogRefusal(const char* stage, int64_t width, int64_t height)
{
    std::u16string line;
    for (const char* c = stage; *c; ++c)
        line += char16_t(static_cast<unsigned char>(*c));
    line += u": picture ";
    for (const char ch : std::to_string(width) + " x " + std::to_string(height))
        line += char16_t(ch);
    line += u" refused: beyond ";
    for (const char ch : std::to_string(PictureLimits::kMaxSide) + " x " + std::to_string(PictureLimits::kMaxSide))
        line += char16_t(ch);
    line += u" or a layout that does not fit";
    LogLine(line.c_str());
}

// What a type describes of its picture: its planar record when it has a planar description, else
// its bitmap record; a bitmap header whose size the media operations cannot describe at all (a
// stride beyond 32 bits) is a picture too, one that is never held.
class TypePicture {
public:
    enum class Kind { None, Planar, Bitmap, Unreadable };

    TypePicture(MediaTypeConstructorInterface* formats, MediaOpsInterface* ops, MediaFormatInterface* type)
    {
        if (!type)
            return;
        if (formats)
            formats->GetVideoFormat(description_, type);
        if (description_) {
            planar_ = description_->GetRecord();
            kind_ = planar_ ? Kind::Planar : Kind::Unreadable;
            return;
        }
        QuellarPtr<MediaTypeInterface> media;
        type->ToMediaType(media);
        const uint8_t* header = nullptr;
        if (!media || !ops)
            return;
        if (ops->GetVideoFormatRecord(&header, media->GetRecord(), &bitmap_) >= 0) {
            kind_ = Kind::Bitmap;
        } else if (header) {
            bitmap_ = {};
            bitmap_.width = LE::I32(header + Bih::Width);
            bitmap_.height = LE::I32(header + Bih::Height);
            kind_ = Kind::Unreadable;
        }
    }

    Kind kind() const { return kind_; }
    const VideoPictureRecord& planar() const { return *planar_; }
    const VideoFormatRecord& bitmap() const { return bitmap_; }

private:
    Kind kind_ = Kind::None;
    QuellarPtr<VideoFormatInterface> description_;
    const VideoPictureRecord* planar_ = nullptr;
    VideoFormatRecord bitmap_ {};
};

const char* StageName(InterfaceView* stage)
{
    auto* info = stage ? static_cast<ClassInfoInterface*>(stage->QueryInterface(ClassInfoInterface::kId)) : nullptr;
    return info ? info->GetClassName() : "Video stage";
}

} // namespace

bool PictureSizeHeld(int64_t width, int64_t height)
{
    return width >= 1 && width <= PictureLimits::kMaxSide && Abs(height) >= 1 && Abs(height) <= PictureLimits::kMaxSide;
}

int64_t PictureBytesNeeded(const VideoPictureRecord& picture)
{
    if (picture.kind != 1 || !PictureSizeHeld(picture.width, picture.height) || !WithinFrame(picture.frameSize)
        || !WithinFrame(picture.ySize) || !WithinFrame(picture.chromaSize))
        return -1;
    const int64_t rows = Abs(picture.height);
    // A source rectangle may leave a picture of odd size: its last row and column still have
    // chroma samples of their own, which the converters read.
    const int64_t chromaRows = (rows + 1) / 2;
    const int64_t chromaBytes = (int64_t(picture.width) + 1) / 2;
    const int64_t ends[] = {
        PlaneEnd(0, picture.yPitch, rows, picture.width),
        PlaneEnd(picture.uOffset, picture.chromaPitch, chromaRows, chromaBytes),
        PlaneEnd(picture.vOffset, picture.chromaPitch, chromaRows, chromaBytes),
    };
    if (std::any_of(std::begin(ends), std::end(ends), [](int64_t end) { return end < 0; }))
        return -1;
    return *std::max_element(std::begin(ends), std::end(ends));
}

int64_t PictureBytesNeeded(const VideoFormatRecord& bitmap)
{
    const int64_t stride = Abs(bitmap.stride);
    if (!PictureSizeHeld(bitmap.width, bitmap.height) || bitmap.bitCount < 0 || bitmap.bitCount > 32
        || stride > PictureLimits::kMaxPitch)
        return -1;
    // The converters read a row of at least its pixels' bytes, whatever stride the type gives.
    const int64_t rowBytes = std::max<int64_t>(stride, (int64_t(bitmap.bitCount) + 7) / 8 * bitmap.width);
    const int64_t bytes = rowBytes * Abs(bitmap.height);
    return WithinFrame(bytes) ? bytes : -1;
}

int64_t PictureBytesNeeded(MediaTypeConstructorInterface* formats, MediaOpsInterface* ops, MediaFormatInterface* type)
{
    const TypePicture picture(formats, ops, type);
    switch (picture.kind()) {
    case TypePicture::Kind::Planar:
        return PictureBytesNeeded(picture.planar());
    case TypePicture::Kind::Bitmap:
        return PictureBytesNeeded(picture.bitmap());
    default:
        return -1;
    }
}

bool CheckPictureSize(const char* stage, int64_t width, int64_t height)
{
    if (PictureSizeHeld(width, height))
        return true;
    LogRefusal(stage, width, height);
    return false;
}

bool CheckPictureSize(InterfaceView* stage, int64_t width, int64_t height)
{
    return PictureSizeHeld(width, height) || CheckPictureSize(StageName(stage), width, height);
}

bool CheckPicture(InterfaceView* stage, const VideoPictureRecord& picture)
{
    if (PictureBytesNeeded(picture) >= 0)
        return true;
    LogRefusal(StageName(stage), picture.width, picture.height);
    return false;
}

bool CheckPicture(InterfaceView* stage, const VideoFormatRecord& bitmap)
{
    if (PictureBytesNeeded(bitmap) >= 0)
        return true;
    LogRefusal(StageName(stage), bitmap.width, bitmap.height);
    return false;
}

bool CheckPictureType(InterfaceView* stage, MediaTypeConstructorInterface* formats, MediaOpsInterface* ops,
    MediaFormatInterface* type)
{
    const TypePicture picture(formats, ops, type);
    switch (picture.kind()) {
    case TypePicture::Kind::None:
        return true;
    case TypePicture::Kind::Planar:
        return CheckPicture(stage, picture.planar());
    case TypePicture::Kind::Bitmap:
        return CheckPicture(stage, picture.bitmap());
    case TypePicture::Kind::Unreadable:
        break;
    }
    LogRefusal(StageName(stage), picture.bitmap().width, picture.bitmap().height);
    return false;
}

bool CheckPictureType(InterfaceView* stage, MediaFormatInterface* type)
{
    return !type
        || CheckPictureType(stage, Create<MediaTypeConstructorInterface>().get(), Create<MediaOpsInterface>().get(), type);
}

} // namespace quellar
