#pragma once

// What the media-type entry points do with a type the input gave: every reader of format blocks,
// the comparisons, and a serialisation that must read back equal.

#include "fuzz/FuzzServices.h"
#include "kernel/services/Create.h"
#include "media/types/FormatBlocks.h"
#include "media/types/MediaOpsInterface.h"
#include "media/types/PictureGeometry.h"

namespace quellar::fuzzing {

// A 176 x 144 YV12 VIDEOINFOHEADER type to compare against.
inline QuellarPtr<MediaTypeInterface> FixedYV12(DSTypeConstructorInterface& types, MediaOpsInterface& ops)
{
    uint8_t header[Bih::kSize];
    ops.BuildBitmapHeader(header, FourCC("YV12"), 12, 176, 144, 0);
    QuellarPtr<MediaTypeInterface> type;
    types.NewVideoTypeFromHeader(type, 0, header, 0, 0);
    return type;
}

inline void ExerciseMediaType(MediaTypeInterface* type)
{
    static const QuellarPtr<MediaOpsInterface> opsHeld = Create<MediaOpsInterface>();
    static const QuellarPtr<DSTypeConstructorInterface> types = Create<DSTypeConstructorInterface>();
    static const QuellarPtr<MediaTypeConstructorInterface> formats = Create<MediaTypeConstructorInterface>();
    if (!opsHeld || !types || !formats)
        __builtin_trap();
    MediaOpsInterface* const ops = opsHeld.get();
    const MediaTypeRecord* record = type->GetRecord();

    QuellarPtr<VideoFormatInterface> video;
    formats->GetVideoFormat(video, type);
    QuellarPtr<AudioFormatInterface> audio;
    formats->GetAudioFormat(audio, type);

    const uint8_t* header = nullptr;
    Size aspect {};
    uint32_t bitRate = 0;
    if (ops->GetBitmapHeader(&header, record, &aspect, &bitRate) >= 0)
        ops->GetOrientation(header);
    VideoFormatRecord format;
    ops->GetVideoFormatRecord(&header, record, &format);
    const uint8_t* wave = nullptr;
    if (ops->GetWaveFormat(&wave, record) >= 0) {
        AudioFormatRecord parsed {};
        uint16_t tag = 0;
        ops->ParseWaveFormat(&parsed, wave, &tag);
    }
    // The one rule on a picture's geometry answers whatever the block says, and a picture it holds
    // fits the frame limit.
    if (PictureBytesNeeded(formats.get(), ops, type) > PictureLimits::kMaxFrameBytes)
        __builtin_trap();
    ops->GetSampleBufferSize(type);
    ops->GetBitRate(type);
    ops->GetFrameRate(nullptr, type);
    QuellarPtr<QuellarUString> text;
    ops->Describe(text, type);
    Rect rect {0, 0, 320, 240};
    const int32_t stretch = 0x18000;
    int32_t scale = 0;
    ops->FitVideoRect(type, &rect, 1, &stretch, nullptr, 0, 0, &scale);
    const int32_t frameRate = 25 * 256;
    QuellarPtr<MediaTypeInterface> changed;
    ops->WithRates(changed, type, 64000, &frameRate);

    if (ops->CompareMediaTypes(record, record) != 0)
        __builtin_trap();
    static const QuellarPtr<MediaTypeInterface> yv12 = FixedYV12(*types, *ops);
    ops->CompareMediaTypes(record, yv12->GetRecord());
    ops->CompareMediaTypes(yv12->GetRecord(), record);

    QuellarPtr<DataBufferInterface> bytes;
    ops->SerializeMediaType(bytes, type);
    QuellarPtr<MediaTypeInterface> back;
    ops->DeserializeMediaType(back, bytes.get());
    if (!back || ops->CompareMediaTypes(record, back->GetRecord()) != 0)
        __builtin_trap();
}

} // namespace quellar::fuzzing
