// One 480 x 640 frame cycle of the virtual display: a picture copied in through the raw renderer's
// address, published, composed and taken as a snapshot, against memcpy of one frame's bytes (the
// peer). The cycle moves a frame four times; the goal is a ratio of at most 4.
#include "bench/support/BenchServices.h"
#include "kernel/services/Create.h"
#include "mediaproc/output/RawRendererInterface.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace quellar;

namespace {

void DisplayFrameCycle(benchmark::State& state)
{
    static PlatformContext context;
    EnsureBenchServices(nullptr, &context);
    VirtualDisplay& display = context.display();
    display.SetVideoArea(display.bounds());
    auto renderer = Create<RawRendererInterface>();
    if (!renderer || renderer->Lock(0, 0, display.width(), display.height(), nullptr, nullptr, nullptr, nullptr) < 0) {
        state.SkipWithError("no frame buffer");
        return;
    }
    const size_t frameBytes = size_t(display.width()) * size_t(display.height()) * sizeof(VirtualDisplay::Pixel);
    std::vector<uint8_t> picture(frameBytes, 0x5A);
    std::vector<uint8_t> peer(frameBytes);
    std::vector<VirtualDisplay::Pixel> snapshot;
    using Clock = std::chrono::steady_clock;
    Clock::duration ours {};
    Clock::duration theirs {};
    for (auto _ : state) {
        const auto start = Clock::now();
        std::memcpy(renderer->GetAddress(), picture.data(), frameBytes);
        renderer->ReleaseFrame();
        renderer->Present();
        display.Snapshot(snapshot);
        benchmark::DoNotOptimize(snapshot.data());
        const auto middle = Clock::now();
        std::memcpy(peer.data(), picture.data(), frameBytes);
        benchmark::DoNotOptimize(peer.data());
        benchmark::ClobberMemory();
        ours += middle - start;
        theirs += Clock::now() - middle;
        display.TakeDirtyRects();
    }
    const double ratio = double(ours.count()) / double(theirs.count());
    state.counters["ratio"] = ratio;
    std::printf("display frame cycle / memcpy of a frame: %.2f (goal <= 4)\n", ratio);
}

} // namespace

BENCHMARK(DisplayFrameCycle)->Unit(benchmark::kMicrosecond);
