#pragma once

#include "media/types/MediaOpsInterface.h"

#include <cstdint>

namespace quellar {

// How many bytes a sample of a video type must hold for a converter to read the whole picture:
// for a planar 4:2:0 type the end of the last row of each of its Y, U and V planes, for a bitmap
// |stride| x |height|, the stride at least the row's pixels. Samples arrive from decoders and the
// network without the converters ever seeing their size, so a stage checks them against this
// before converting. -1 when the type gives no picture layout.
int64_t PictureBytesNeeded(const VideoPictureRecord& picture);
int64_t PictureBytesNeeded(const VideoFormatRecord& bitmap);
int64_t PictureBytesNeeded(MediaTypeConstructorInterface* formats, MediaOpsInterface* ops, MediaFormatInterface* type);

} // namespace quellar
