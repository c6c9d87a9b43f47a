// The back buffer's conversion to the RGB565 screen: DitherBlit over a whole 480 x 640 and
// 1280 x 720 frame and over a 100 x 100 rectangle, against libswscale's BGR0 -> RGB565 of the same
// pixels (the peer, which does not dither). The goal is a ratio of at most 2.
#include "platform/linux/host/Dither.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

using namespace quellar::host;

// Both conversions run in turn within each iteration and are timed separately, so a change in the
// machine's speed touches both sides of the ratio. The time the library itself reports is the sum
// of the two.
void DitherAgainstSwscale(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    std::vector<uint32_t> source(size_t(width) * size_t(height));
    // The odd multiplier, cut to 32 bits, gives every index a different pixel, so neither side
    // works on a flat picture.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint32_t>(i * 2654435761u);
    std::vector<uint16_t> ours(source.size());
    std::vector<uint16_t> theirs(source.size());
    // Built before the loop, which keeps the cost of the tables out of the measured time.
    const DitherTables tables;
    // Equal sizes on both sides leave swscale only the pixel format to convert, with no scaling.
    SwsContext* scaler = sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height, AV_PIX_FMT_RGB565LE, SWS_POINT,
        nullptr, nullptr, nullptr);
    if (!scaler) {
        state.SkipWithError("no swscale context");
        return;
    }
    const uint8_t* sourcePlanes[] = {reinterpret_cast<const uint8_t*>(source.data())};
    // Strides are in bytes: a row of 480 pixels takes 1920 in the source and 960 in the
    // destination.
    const int sourceStrides[] = {width * 4};
    uint8_t* destinationPlanes[] = {reinterpret_cast<uint8_t*>(theirs.data())};
    const int destinationStrides[] = {width * 2};
    using Clock = std::chrono::steady_clock;
    Clock::duration oursTime {};
    Clock::duration theirsTime {};
    for (auto _ : state) {
        const auto start = Clock::now();
        DitherBlit(tables, source.data(), width * 4, ours.data(), width * 2, width, height, true, 0, 0, width, height);
        benchmark::DoNotOptimize(ours.data());
        const auto middle = Clock::now();
        sws_scale(scaler, sourcePlanes, sourceStrides, 0, height, destinationPlanes, destinationStrides);
        benchmark::DoNotOptimize(theirs.data());
        benchmark::ClobberMemory();
        oursTime += middle - start;
        theirsTime += Clock::now() - middle;
    }
    sws_freeContext(scaler);
    const double ratio = double(oursTime.count()) / double(theirsTime.count());
    state.counters["ratio"] = ratio;
    std::printf("DitherBlit %d x %d / swscale BGR0 -> RGB565: %.2f (goal <= 2)\n", width, height, ratio);
}

} // namespace

BENCHMARK(DitherAgainstSwscale)->Args({480, 640})->Args({1280, 720})->Args({100, 100})->Unit(benchmark::kMicrosecond);
