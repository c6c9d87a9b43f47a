/*
 * Prepares the class registry and builds the input and output types for the benchmarks. Both
 * builders work in two steps: a media ops object fills a header or picture record, and a
 * constructor object makes the type from it. The benchmarks call InstallServicesOnce first,
 * because the builders obtain their helpers through Create.
 */
#pragma once

// Type builders and the timing loop the media-processing benchmarks share.

#include "bench/support/BenchServices.h"
#include "bench/support/Timing.h"
#include "kernel/services/Create.h"
#include "media/MediaClasses.h"
#include "media/types/FormatBlocks.h"
#include "media/types/MediaOpsInterface.h"
#include "mediaproc/MediaprocClasses.h"

namespace quellar {

// The services object with the media and media-processing classes, made once per process.
inline void InstallServicesOnce()
{
    EnsureBenchServices([](ClassRegistry& registry) {
        RegisterMediaClasses(registry);
        RegisterMediaprocClasses(registry);
    });
}

inline QuellarPtr<MediaTypeInterface> BitmapType(int32_t bitCount, int32_t width, int32_t height, int32_t orientation)
{
    auto ops = Create<MediaOpsInterface>();
    auto types = Create<DSTypeConstructorInterface>();
    uint8_t header[Bih::kSize];
    ops->BuildBitmapHeader(header, Compression::Rgb, bitCount, width, height, orientation);
    QuellarPtr<MediaTypeInterface> type;
    // The image size is read back from the header, so BuildBitmapHeader must have filled it first;
    // the array starts out uninitialised.
    types->NewVideoTypeFromHeader(type, LE::U32(header + Bih::SizeImage), header, 0, 0);
    return type;
}

inline QuellarPtr<MediaFormatInterface> PlanarType(int32_t width, int32_t height, int32_t orientation = 0)
{
    auto ops = Create<MediaOpsInterface>();
    auto formats = Create<MediaTypeConstructorInterface>();
    VideoPictureRecord picture {};
    ops->FillPictureSimple(&picture, width, height, 0, 0, orientation, 0);
    QuellarPtr<VideoFormatInterface> format;
    formats->NewVideoFormat(format, &picture);
    return QuellarPtr<MediaFormatInterface>(format);
}

} // namespace quellar
