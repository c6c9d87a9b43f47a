#pragma once

#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/object/QuellarPtr.h"

#include <cstdint>

namespace quellar {

// The largest picture any picture decoder accepts: 16,384 pixels a side and 2^25 pixels, so
// that width * height * 4 and every row table stay far inside their types.
constexpr int64_t kMaxPictureSide = 16384;
constexpr int64_t kMaxPicturePixels = int64_t(1) << 25;

// Whether a width and height read from a file describe a picture the decoders accept.
bool IsPictureSizeSupported(int64_t width, int64_t height);

// A new image (class id 243) of the given size; orientation < 0 stores the rows bottom-up. Null
// when no image class exists or it refuses the size.
QuellarPtr<ImageSurfaceInterface> CreatePictureSurface(int32_t width, int32_t height, int32_t orientation);

} // namespace quellar
