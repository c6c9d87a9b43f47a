/*
 * Checks picture dimensions against the shared limits and creates the surfaces of decoded
 * pictures.
 */
#include "codecs/pictures/PictureSurface.h"

#include "kernel/services/Create.h"

namespace quellar {

bool IsPictureSizeSupported(int64_t width, int64_t height)
{
    // Both limits count: 8192 x 4096 is exactly 2^25 and passes, 8192 x 4097 fails.
    return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide
        && width * height <= kMaxPicturePixels;
}

QuellarPtr<ImageSurfaceInterface> CreatePictureSurface(int32_t width, int32_t height, int32_t orientation)
{
    QuellarPtr<ImageSurfaceInterface> image = Create<ImageSurfaceInterface>();
    if (!image || image->Create(width, height, orientation, nullptr, 0) < 0)
        return {};
    return image;
}

} // namespace quellar
