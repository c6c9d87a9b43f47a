#pragma once

#include "kernel/geometry/Geometry.h"
#include "media/types/MediaGuid.h"

#include <cstddef>
#include <cstdint>

namespace quellar {

// The optional companion object of a media type record, in the COM convention: slot 1 adds a
// reference, slot 2 drops one. Records built here never carry one; records handed in are
// copied and freed correctly when they do.
class MediaTypeCompanion {
public:
    virtual int32_t QueryInterface(const Guid* iid, void** out) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

protected:
    ~MediaTypeCompanion() = default;
};

// A media type with the field order of AM_MEDIA_TYPE. The companion and the format block are
// pointers, so in memory the record is 88 bytes; its 72-byte byte form is written field by
// field (SerializedMediaType, the X-stream stream record), never copied as a struct. The block
// is owned by the record and comes from the task-memory allocator; `cbFormat` is 0 exactly when
// `pbFormat` is null.
struct MediaTypeRecord {
    Guid majortype;
    Guid subtype;
    int32_t bFixedSizeSamples;
    int32_t bTemporalCompression;
    uint32_t lSampleSize;
    Guid formattype;
    MediaTypeCompanion* pUnk;
    uint32_t cbFormat;
    uint8_t* pbFormat;
};
static_assert(sizeof(MediaTypeRecord) == 88);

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
