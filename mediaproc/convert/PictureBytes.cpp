#include "mediaproc/convert/PictureBytes.h"

#include <algorithm>
#include <cstdlib>

namespace quellar {

namespace {

// The end of a plane's last row; -1 for a layout with a negative offset or pitch, or with rows
// that overlap: the converters step a row pitch per row, so a pitch short of a row would let a
// crafted height walk any number of rows over a small sample.
int64_t PlaneEnd(int64_t offset, int64_t pitch, int64_t rows, int64_t rowBytes)
{
    if (offset < 0 || pitch < 0 || (rows > 1 && pitch < rowBytes))
        return -1;
    if (rows <= 0 || rowBytes <= 0)
        return 0;
    return offset + (rows - 1) * pitch + rowBytes;
}

} // namespace

int64_t PictureBytesNeeded(const VideoPictureRecord& picture)
{
    const int64_t height = std::llabs(int64_t(picture.height));
    // Rows without pixels (or pixels without rows) are no picture, whatever the sample holds.
    if (picture.kind != 1 || picture.width < 0 || (picture.width == 0) != (height == 0))
        return -1;
    const int64_t ends[] = {
        PlaneEnd(0, picture.yPitch, height, picture.width),
        PlaneEnd(picture.uOffset, picture.chromaPitch, height / 2, picture.width / 2),
        PlaneEnd(picture.vOffset, picture.chromaPitch, height / 2, picture.width / 2),
    };
    if (std::any_of(std::begin(ends), std::end(ends), [](int64_t end) { return end < 0; }))
        return -1;
    return *std::max_element(std::begin(ends), std::end(ends));
}

int64_t PictureBytesNeeded(const VideoFormatRecord& bitmap)
{
    // The converters read a row of at least its pixels' bytes, whatever stride the type gives.
    const int64_t rowBytes = std::max<int64_t>(std::llabs(int64_t(bitmap.stride)),
        (int64_t(bitmap.bitCount) + 7) / 8 * std::max<int64_t>(bitmap.width, 0));
    return rowBytes * std::llabs(int64_t(bitmap.height));
}

int64_t PictureBytesNeeded(MediaTypeConstructorInterface* formats, MediaOpsInterface* ops, MediaFormatInterface* type)
{
    if (!type)
        return -1;
    QuellarPtr<VideoFormatInterface> planar;
    if (formats)
        formats->GetVideoFormat(planar, type);
    if (planar)
        return planar->GetRecord() ? PictureBytesNeeded(*planar->GetRecord()) : -1;
    VideoFormatRecord bitmap {};
    if (!ops || ops->VideoFormatRecordOf(type, &bitmap) < 0)
        return -1;
    return PictureBytesNeeded(bitmap);
}

} // namespace quellar
