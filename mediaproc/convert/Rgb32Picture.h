#pragma once

#include "kernel/geometry/ImageSurfaceInterface.h"
#include "media/types/MediaOpsInterface.h"
#include "mediaproc/convert/ConverterChainInterfaces.h"

#include <cstdint>

namespace quellar {

// A converter from `input` to a 32-bit top-down picture of width x height, the form every
// picture handed to the user interface takes; null when no converter accepts the pair.
QuellarPtr<SVCManagerInterface> MakeRgb32Converter(MediaOpsInterface* ops, MediaFormatInterface* input,
    int32_t width, int32_t height);

// A 32-bit image of width x height whose rows are stored top-down without padding, so that a
// converter writes straight into its pixels; null otherwise.
QuellarPtr<ImageSurfaceInterface> MakeRgb32Image(int32_t width, int32_t height);

} // namespace quellar
