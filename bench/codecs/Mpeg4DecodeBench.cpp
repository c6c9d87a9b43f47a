// Frames per second of whole-stream decoding by the MPEG-4 core, against ffmpeg's mpeg4, h263 and flv
// decoders through libavcodec on the same frames (one thread, once with its SIMD and once without).
// The streams are made by "tools/make-mpeg4-fixtures.sh bench" into build/bench-mpeg4; frames are in
// memory and every buffer is allocated before timing.

#include "bench/codecs/Mpeg4CoreLoop.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace quellar {
namespace {

using bench::BenchStream;
using CoreDecoder = bench::Mpeg4CoreDecoder;
using bench::LoadStream;

// libavcodec on the same packets.
void Mpeg4Decode(benchmark::State& state, const char* name, const char* fourcc, AVCodecID peer, int width = 0,
    int height = 0)
{
    const BenchStream stream = LoadStream(name);
    if (stream.packets.empty()) {
        state.SkipWithError("no stream: run tools/make-mpeg4-fixtures.sh bench");
        return;
    }
    const uint32_t code = uint32_t(uint8_t(fourcc[0])) | uint32_t(uint8_t(fourcc[1])) << 8
        | uint32_t(uint8_t(fourcc[2])) << 16 | uint32_t(uint8_t(fourcc[3])) << 24;
    CoreDecoder ours(code, stream, width, height);
    int64_t pictures = 0;
    for (auto _ : state)
        pictures += ours.Run();
    state.counters["fps"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);

    CoreDecoder again(code, stream, width, height);
    ReportPeerRates(state, [&] { return again.Run(); }, peer, stream.packets, width, height);
}

BENCHMARK_CAPTURE(Mpeg4Decode, mpeg4_320x240, "mpeg4_320x240", "MP4V", AV_CODEC_ID_MPEG4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mpeg4Decode, mpeg4_640x480, "mpeg4_640x480", "MP4V", AV_CODEC_ID_MPEG4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mpeg4Decode, mpeg4_1280x720, "mpeg4_1280x720", "MP4V", AV_CODEC_ID_MPEG4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mpeg4Decode, mpeg4_640x480_bf2, "mpeg4_640x480_bf2", "MP4V", AV_CODEC_ID_MPEG4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mpeg4Decode, h263_352x288, "h263_352x288", "H263", AV_CODEC_ID_H263)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mpeg4Decode, flv_640x480, "flv_640x480", "FLV1", AV_CODEC_ID_FLV1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mpeg4Decode, xvid_640x480, "xvid_640x480", "XVID", AV_CODEC_ID_MPEG4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mpeg4Decode, xvid_640x480_bf2, "xvid_640x480_bf2", "XVID", AV_CODEC_ID_MPEG4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mpeg4Decode, div3_640x480, "div3_640x480", "DIV3", AV_CODEC_ID_MSMPEG4V3, 640, 480)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mpeg4Decode, xvid_busy_640x480, "xvid_busy_640x480", "XVID", AV_CODEC_ID_MPEG4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mpeg4Decode, div3_busy_640x480, "div3_busy_640x480", "DIV3", AV_CODEC_ID_MSMPEG4V3, 640, 480)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quellar
