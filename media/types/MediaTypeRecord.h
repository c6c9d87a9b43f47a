#pragma once

#include "kernel/geometry/Geometry.h"
#include "kernel/object/MediaInterfaces.h"
#include "media/types/MediaGuid.h"

#include <cstddef>
#include <cstdint>

namespace quellar {

// A planar 12-bit YUV frame: a full-size Y plane and two half-size chroma planes, at byte
// offsets from the frame buffer's start.
struct VideoPictureRecord {
    int32_t kind;
    int32_t width;
    int32_t height;
    int32_t yPitch;
    int32_t chromaPitch;
    int32_t uOffset;
    int32_t vOffset;
    int32_t aspectX;
    int32_t aspectY;
    int32_t frameSize;
    int32_t ySize;
    int32_t chromaSize;
    int32_t orientation;
    int32_t reserved;
    int64_t avgTimePerFrame;
    Rect rect;
};
static_assert(sizeof(VideoPictureRecord) == 80);
static_assert(offsetof(VideoPictureRecord, avgTimePerFrame) == 56);

// A flat summary of any video format.
struct VideoFormatRecord {
    int32_t width;
    int32_t height;
    int32_t stride;
    int32_t bitCount;
    uint32_t compression;
    int32_t imageSize;
    int32_t planeSize;
    int32_t aspectX;
    int32_t aspectY;
    int32_t orientation;
    int64_t avgTimePerFrame;
    Rect sourceRect;
};
static_assert(sizeof(VideoFormatRecord) == 64);

// A flat summary of a PCM format; complete when `channelMask` and `blockAlign` are non-zero.
struct AudioFormatRecord {
    uint32_t samplesPerSec;
    uint32_t bitsPerSample;
    uint32_t channels;
    uint32_t blockAlign;
    uint32_t channelMask;
};
static_assert(sizeof(AudioFormatRecord) == 20);

} // namespace quellar
