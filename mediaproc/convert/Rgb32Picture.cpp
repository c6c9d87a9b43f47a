/*
 * Prepares the two halves of a conversion to top-down RGB32: a converter negotiated for its input
 * first and its output second, and an image whose pixel memory such a converter can fill directly.
 * Either function answers null as soon as one step fails.
 */
#include "mediaproc/convert/Rgb32Picture.h"
#include "kernel/object/MediaInterfaces.h"
#include "kernel/services/Create.h"
#include "media/types/FormatBlocks.h"

namespace quellar {

QuellarPtr<SVCManagerInterface> MakeRgb32Converter(MediaOpsInterface* ops, MediaFormatInterface* input,
    int32_t width, int32_t height)
{
    auto converter = Create<SVCManagerInterface>();
    const auto node = QueryAs<MediaNodeInterface>(converter);
    const auto types = Create<DSTypeConstructorInterface>();
    uint8_t header[Bih::kSize];
    // The height goes in negated because a bitmap header marks top-down rows by a negative height:
    // 480 rows are described as -480.
    if (!ops || !node || !types || node->SetInputType(input) < 0
        || ops->BuildBitmapHeader(header, Compression::Rgb, 32, width, -height, 0) < 0)
        return nullptr;
    QuellarPtr<MediaTypeInterface> rgb;
    types->NewVideoTypeFromHeader(rgb, LE::U32(header + Bih::SizeImage), header, 0, 0);
    if (!rgb || converter->SetOutputType(rgb.get()) < 0)
        return nullptr;
    return converter;
}

QuellarPtr<ImageSurfaceInterface> MakeRgb32Image(int32_t width, int32_t height)
{
    auto image = Create<ImageSurfaceInterface>();
    if (!image || image->Create(width, height, 0, nullptr, 0) < 0 || image->GetStride() != width * 4
        || !image->IsTopDown())
        return nullptr;
    return image;
}

} // namespace quellar
