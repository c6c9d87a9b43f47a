// Frames per second of whole-stream decoding by the H.264 core, against ffmpeg's H.264 decoder
// through libavcodec on the same access units (one thread, once with its SIMD and once without).
// The streams are made by "tools/make-codec-fixtures.sh bench <build>" into <build>/codecs-bench;
// libavcodec's parser cuts the access units before timing and every picture buffer is allocated
// before timing.

#include "bench/codecs/H264CoreLoop.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quellar {
namespace {

using CoreDecoder = bench::H264CoreDecoder;
using bench::LoadUnits;
using bench::Units;

void H264Decode(benchmark::State& state, const char* name, int width, int height, int32_t deblockingMode = 1)
{
    const Units units = LoadUnits(name);
    if (units.empty()) {
        state.SkipWithError("no stream: run tools/make-codec-fixtures.sh bench <build>");
        return;
    }
    CoreDecoder ours(units, width, height, deblockingMode);
    int64_t pictures = 0;
    for (auto _ : state)
        pictures += ours.Run();
    state.counters["fps"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);

    ReportPeerRates(state, [&] { return ours.Run(); }, AV_CODEC_ID_H264, units);
}

BENCHMARK_CAPTURE(H264Decode, testsrc2_320x240, "h264-320x240", 320, 240)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(H264Decode, testsrc2_640x480, "h264-640x480", 640, 480)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(H264Decode, testsrc2_1280x720, "h264-1280x720", 1280, 720)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(H264Decode, busy_640x480, "h264-busy-640x480", 640, 480)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(H264Decode, busy_rate_640x480, "h264-busy-rate-640x480", 640, 480)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(H264Decode, large_units_1280x720, "h264-large-units-1280x720", 1280, 720)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(H264Decode, main_b_640x480, "h264-main-640x480", 640, 480)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(H264Decode, main_b_640x480_deblock_all, "h264-main-640x480", 640, 480, 0)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quellar
