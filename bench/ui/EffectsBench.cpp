// Nanoseconds per pixel of the canvas effects over an 800x480 screen.
// - FillGradient with rounded, smoothed corners against memset of the screen (goal 8 or less).
// - BlurAlpha (shifts 1-5) and DilateAlpha (radii 1-60) against a naive separable box blur of the
//   alpha at the same window, which costs the window's width per pixel (goal 0.5 or less at
//   radius 30); ours costs the same for any window.
// - MakeShadowMask, on its own.

#include "bench/support/BenchServices.h"
#include "bench/support/Timing.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/services/Create.h"
#include "ui/UiClasses.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace quellar;

namespace {

constexpr int32_t kWidth = 800;
constexpr int32_t kHeight = 480;
constexpr double kPixels = double(kWidth) * kHeight;

QuellarPtr<CanvasInterface> Screen()
{
    EnsureBenchServices([](ClassRegistry& registry) { RegisterUiClasses(registry); });
    auto canvas = Create<CanvasInterface>();
    canvas->Create(kWidth, kHeight, 0, nullptr, 0);
    std::mt19937 random(11);
    for (int32_t y = 0; y < kHeight; ++y) {
        uint32_t* row = canvas->GetScanline(y);
        for (int32_t x = 0; x < kWidth; ++x)
            row[x] = random() % 8 == 0 ? static_cast<uint32_t>(random()) : 0;
    }
    return canvas;
}

// The alpha of every pixel := the mean over the (2·radius + 1)-wide window along the row, then
// along the column, each summed afresh.
void NaiveBoxBlur(CanvasInterface& canvas, std::vector<uint8_t>& scratch, int32_t radius)
{
    scratch.resize(size_t(kWidth) * kHeight);
    const int32_t window = 2 * radius + 1;
    for (int32_t y = 0; y < kHeight; ++y) {
        const uint32_t* row = canvas.GetScanline(y);
        for (int32_t x = 0; x < kWidth; ++x) {
            int32_t sum = 0;
            for (int32_t k = std::max(0, x - radius); k <= std::min(kWidth - 1, x + radius); ++k)
                sum += int32_t(row[k] >> 24);
            scratch[size_t(y) * kWidth + x] = uint8_t(sum / window);
        }
    }
    for (int32_t x = 0; x < kWidth; ++x) {
        for (int32_t y = 0; y < kHeight; ++y) {
            int32_t sum = 0;
            for (int32_t k = std::max(0, y - radius); k <= std::min(kHeight - 1, y + radius); ++k)
                sum += scratch[size_t(k) * kWidth + x];
            uint32_t& pixel = canvas.GetScanline(y)[x];
            pixel = (pixel & 0x00FFFFFF) | uint32_t(sum / window) << 24;
        }
    }
}

// Prints a case once: the library calls a benchmark several times as it settles its count.
void Report(benchmark::State& state, const std::string& name, double ours, double peer, const char* peerName)
{
    static std::map<std::string, bool> printed;
    if (!printed[name]) {
        printed[name] = true;
        std::printf("%s: %.3f ns/pixel; ours/%s %.2f\n", name.c_str(), ours / kPixels, peerName, ours / peer);
    }
    state.counters["ns_per_pixel"] = ours / kPixels;
    state.counters["ratio"] = ours / peer;
}

void Gradient(benchmark::State& state)
{
    auto canvas = Screen();
    const Rect all {0, 0, kWidth, kHeight};
    const uint32_t colours[4] = {0xFF102030, 0xFF4080C0, 0xC0FF0000, 0x8000FF00};
    const auto fill = [&] {
        canvas->FillGradient(all, &colours[0], &colours[1], &colours[2], &colours[3], nullptr, 24, 0, 1);
    };
    for (auto _ : state) {
        fill();
        benchmark::DoNotOptimize(canvas->GetScanline(0));
    }
    const double ours = NanosecondsPerCall(fill);
    const double peer = NanosecondsPerCall([&] {
        std::memset(canvas->GetBits(), 0x5A, size_t(canvas->GetStride()) * kHeight);
        benchmark::ClobberMemory();
    });
    Report(state, "FillGradient round 24 antialiased", ours, peer, "memset");
}

enum class Effect { Blur, Dilate };

void AlphaEffect(benchmark::State& state, Effect effect)
{
    auto canvas = Screen();
    const int32_t parameter = int32_t(state.range(0));
    // The naive blur's radius that matches our window: 2^shift for a blur, the radius for a dilation.
    const int32_t radius = effect == Effect::Blur ? 1 << parameter : parameter;
    const Rect all {0, 0, kWidth, kHeight};
    const auto run = [&] {
        if (effect == Effect::Blur)
            canvas->BlurAlpha(all, parameter);
        else
            canvas->DilateAlpha(all, parameter);
    };
    for (auto _ : state) {
        run();
        benchmark::DoNotOptimize(canvas->GetScanline(0));
    }
    std::vector<uint8_t> scratch;
    const double ours = NanosecondsPerCall(run);
    const double peer = NanosecondsPerCall([&] { NaiveBoxBlur(*canvas, scratch, radius); });
    Report(state, std::string(effect == Effect::Blur ? "BlurAlpha shift " : "DilateAlpha radius ")
            + std::to_string(parameter), ours, peer, ("naive box r" + std::to_string(radius)).c_str());
}

void ShadowMask(benchmark::State& state)
{
    auto canvas = Screen();
    const auto make = [&] {
        QuellarPtr<> mask;
        canvas->MakeShadowMask(mask, 3, 4, 4, Rect {100, 100, 300, 200});
        benchmark::DoNotOptimize(mask.get());
    };
    for (auto _ : state)
        make();
    state.counters["ns_per_pixel"] = NanosecondsPerCall(make) / kPixels;
}

} // namespace

BENCHMARK(Gradient)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(AlphaEffect, Blur, Effect::Blur)->DenseRange(1, 5)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(AlphaEffect, Dilate, Effect::Dilate)->Arg(1)->Arg(8)->Arg(30)->Arg(60)->Unit(benchmark::kMicrosecond);
BENCHMARK(ShadowMask)->Unit(benchmark::kMicrosecond);
