// Media types arrive from the network inside X-stream stream records: the bytes are read as a
// serialised media type, and whatever type they give goes through every reader of format blocks.

#include "fuzz/FuzzServices.h"
#include "kernel/module/ClassRegistry.h"
#include "kernel/services/Create.h"
#include "media/types/FormatBlocks.h"
#include "media/types/MediaOpsInterface.h"
#include "tests/media/TestDataBuffer.h"

#include <cstddef>
#include <cstdint>

using namespace quellar;

namespace {

// A 176 x 144 YV12 VIDEOINFOHEADER type to compare against.
QuellarPtr<MediaTypeInterface> FixedYV12(DSTypeConstructorInterface& types, MediaOpsInterface& ops)
{
    uint8_t header[Bih::kSize];
    ops.BuildBitmapHeader(header, FourCC("YV12"), 12, 176, 144, 0);
    QuellarPtr<MediaTypeInterface> type;
    types.NewVideoTypeFromHeader(type, 0, header, 0, 0);
    return type;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quellar::fuzzing::EnsureServices();
    auto ops = Create<MediaOpsInterface>();
    auto types = Create<DSTypeConstructorInterface>();
    auto formats = Create<MediaTypeConstructorInterface>();
    if (!ops || !types || !formats)
        __builtin_trap();

    QuellarPtr<MediaTypeInterface> type;
    ops->DeserializeMediaType(type, testing::BufferOf(data, size).get());
    if (!type)
        return 0;
    const MediaTypeRecord* record = type->GetRecord();

    QuellarPtr<VideoFormatInterface> video;
    formats->GetVideoFormat(video, type.get());
    QuellarPtr<AudioFormatInterface> audio;
    formats->GetAudioFormat(audio, type.get());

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
    ops->GetSampleBufferSize(type.get());
    ops->GetBitRate(type.get());
    ops->GetFrameRate(nullptr, type.get());
    QuellarPtr<QuellarUString> text;
    ops->Describe(text, type.get());
    Rect rect {0, 0, 320, 240};
    const int32_t stretch = 0x18000;
    int32_t scale = 0;
    ops->FitVideoRect(type.get(), &rect, 1, &stretch, nullptr, 0, 0, &scale);
    const int32_t frameRate = 25 * 256;
    QuellarPtr<MediaTypeInterface> changed;
    ops->WithRates(changed, type.get(), 64000, &frameRate);

    if (ops->CompareMediaTypes(record, record) != 0)
        __builtin_trap();
    static const QuellarPtr<MediaTypeInterface> yv12 = FixedYV12(*types, *ops);
    ops->CompareMediaTypes(record, yv12->GetRecord());
    ops->CompareMediaTypes(yv12->GetRecord(), record);

    QuellarPtr<DataBufferInterface> bytes;
    ops->SerializeMediaType(bytes, type.get());
    QuellarPtr<MediaTypeInterface> back;
    ops->DeserializeMediaType(back, bytes.get());
    if (!back || ops->CompareMediaTypes(record, back->GetRecord()) != 0)
        __builtin_trap();
    return 0;
}
