// Nanoseconds per output pixel of the colour converters against swscale converting between the
// same formats (no turning: swscale has none, so the turned case meets the straight peer). Each
// case prints ours / peer for four peers: the flags the converters are checked with and bilinear
// scaling, each in plain C (av_force_cpu_flags(0)) and with swscale's SIMD. The goal is a ratio of
// at most 1 against plain C; the SIMD ratios are information.

#include "bench/mediaproc/MediaprocBench.h"
#include "bench/support/BenchServices.h"
#include "kernel/services/Create.h"
#include "media/MediaClasses.h"
#include "media/types/FormatBlocks.h"
#include "media/types/MediaOpsInterface.h"
#include "mediaproc/MediaprocClasses.h"
#include "mediaproc/convert/VideoConverterInterfaces.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/cpu.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <tuple>
#include <vector>

using namespace quellar;

namespace {

enum class Input { Planar, Rgb32, Rgb565 };

// One converter and its swscale counterpart. The first four fields choose our converter and its
// types, the rest set up the peer, and both sides must describe the same conversion for the ratios
// to mean anything.
struct Case {
    int32_t subId;
    Input input;
    int32_t outputBitCount; // 0: YV12 output
    // When set, our output has its width and height exchanged; the peer still converts straight.
    bool turned;
    AVPixelFormat from;
    AVPixelFormat to;
    // Scaler flags for the first and third ratios; the other two use SWS_BILINEAR.
    int checkedFlags;
};

// Times one whole-frame sws_scale call, with equal input and output sizes so that only the format
// changes. Returns 0 if swscale cannot make a context for the formats.
double PeerNanoseconds(const Case& c, int32_t width, int32_t height, int flags, bool simd)
{
    // swscale picks its routines while the context is being made, so the CPU flags have to be
    // forced before sws_getContext. Setting -1 straight afterwards brings back automatic detection
    // for later contexts, while this one keeps its choice.
    av_force_cpu_flags(simd ? -1 : 0);
    SwsContext* context = sws_getContext(width, height, c.from, width, height, c.to, flags, nullptr, nullptr, nullptr);
    av_force_cpu_flags(-1);
    if (!context)
        return 0;
    // Four bytes per pixel is the largest of the formats used, so the same allocation serves
    // packed and planar layouts.
    std::vector<uint8_t> in(size_t(width) * height * 4, 100), out(size_t(width) * height * 4);
    uint8_t* inPlanes[4] = {in.data(), nullptr, nullptr, nullptr};
    // Packed strides in bytes: a 176-pixel row takes 704 in a 32-bit format and 352 in RGB565. The
    // planar case below replaces them.
    int inStrides[4] = {width * (c.from == AV_PIX_FMT_BGR0 ? 4 : 2), 0, 0, 0};
    if (c.from == AV_PIX_FMT_YUV420P) {
        // The planes lie one after another. At 176 x 144 the second starts at byte 25,344 and the
        // third at 31,680, each with rows of 88 bytes.
        inPlanes[1] = in.data() + width * height;
        inPlanes[2] = inPlanes[1] + width * height / 4;
        inStrides[0] = width;
        inStrides[1] = inStrides[2] = width / 2;
    }
    uint8_t* outPlanes[4] = {out.data(), nullptr, nullptr, nullptr};
    int outStrides[4] = {width * (c.to == AV_PIX_FMT_BGRA ? 4 : 2), 0, 0, 0};
    if (c.to == AV_PIX_FMT_YUV420P) {
        outPlanes[1] = out.data() + width * height;
        outPlanes[2] = outPlanes[1] + width * height / 4;
        outStrides[0] = width;
        outStrides[1] = outStrides[2] = width / 2;
    }
    const double ns = NanosecondsPerCall([&] {
        sws_scale(context, inPlanes, inStrides, 0, height, outPlanes, outStrides);
        benchmark::DoNotOptimize(out.data());
    });
    sws_freeContext(context);
    return ns;
}

// Sets the input type, then the output type where the case has one, and only then asks for the
// output size. The loop gives the library its own timing; the printed figures and counters come
// from a separate measurement below.
void ColourConvert(benchmark::State& state, Case c)
{
    InstallServicesOnce();
    const auto width = static_cast<int32_t>(state.range(0));
    const auto height = static_cast<int32_t>(state.range(1));
    auto converter = Create<VideoConverterInterface>(VideoConverterInterface::kId, c.subId);
    // Packed inputs are built with a negative height, as is the straight packed output, so both
    // sides use the same row order.
    QuellarPtr<MediaFormatInterface> input = c.input == Input::Planar ? PlanarType(width, height)
        : QuellarPtr<MediaFormatInterface>(BitmapType(c.input == Input::Rgb32 ? 32 : 13, width, -height, 0));
    auto node = QueryAs<MediaNodeInterface>(converter.get());
    if (!node || node->SetInputType(input.get()) < 0) {
        state.SkipWithError("input refused");
        return;
    }
    // A bit count of 0 skips SetOutputType, so the converter keeps the output it has after
    // SetInputType.
    if (c.outputBitCount != 0) {
        // A turned 640 x 480 case asks for a type of width 480 and height -640 with orientation
        // -1.
        auto output = c.turned ? BitmapType(c.outputBitCount, height, -width, -1)
                               : BitmapType(c.outputBitCount, width, -height, 0);
        if (converter->SetOutputType(output.get()) < 0) {
            state.SkipWithError("output refused");
            return;
        }
    }
    std::vector<uint8_t> source(size_t(width) * height * 4, 100);
    // The size depends on the types accepted above, so this must come after them.
    std::vector<uint8_t> destination(size_t(converter->GetOutputSampleSize()));
    const auto convert = [&] {
        converter->Convert(source.data(), destination.data());
        benchmark::DoNotOptimize(destination.data());
    };
    for (auto _ : state)
        convert();
    // The peers are timed once per case: the library calls a case several times as it settles
    // its iteration count.
    static std::map<std::tuple<int32_t, bool, int32_t, int32_t>, std::array<double, 5>> measured;
    // Sub-id 4 is registered both straight and turned, so the flag has to be part of the key. A
    // new case that repeats a sub-id, turn and size would get the earlier case's figures.
    const auto key = std::make_tuple(c.subId, c.turned, width, height);
    auto found = measured.find(key);
    if (found == measured.end()) {
        const double pixels = double(width) * height;
        const double ours = NanosecondsPerCall(convert) / pixels;
        // The order is fixed: the printf and the counters below read these entries by index. With
        // ours at 0.5 ns per pixel and a peer at 1.0, the ratio is 0.5, meaning ours takes half
        // the time.
        const std::array<double, 5> ratios {ours,
            ours / (PeerNanoseconds(c, width, height, c.checkedFlags, false) / pixels),
            ours / (PeerNanoseconds(c, width, height, SWS_BILINEAR, false) / pixels),
            ours / (PeerNanoseconds(c, width, height, c.checkedFlags, true) / pixels),
            ours / (PeerNanoseconds(c, width, height, SWS_BILINEAR, true) / pixels)};
        found = measured.emplace(key, ratios).first;
        std::printf("sub-id %d%s %dx%d: %.3f ns/pixel; ours/peer: C %.2f, C bilinear %.2f, SIMD %.2f, "
                    "SIMD bilinear %.2f\n",
            c.subId, c.turned ? " turned" : "", width, height, ratios[0], ratios[1], ratios[2], ratios[3], ratios[4]);
    }
    const std::array<double, 5>& r = found->second;
    state.counters["ns_per_pixel"] = r[0];
    state.counters["ratio_c"] = r[1];
    state.counters["ratio_c_bilinear"] = r[2];
    state.counters["ratio_simd"] = r[3];
    state.counters["ratio_simd_bilinear"] = r[4];
}

// Flags for the peers that turn YUV into RGB: nearest-point scaling, chroma interpolated at full
// horizontal resolution, and accurate rounding.
constexpr int kToRgb = SWS_POINT | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND;
// Flags for the peers that turn RGB into YUV, where area averaging brings the chroma down to half
// size.
constexpr int kToYuv = SWS_AREA | SWS_ACCURATE_RND;

void Sizes(benchmark::internal::Benchmark* b)
{
    b->Args({176, 144})->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK_CAPTURE(ColourConvert, RGB565, Case {4, Input::Planar, 13, false, AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB565LE, kToRgb})
    ->Apply(Sizes);
BENCHMARK_CAPTURE(ColourConvert, RGB32, Case {5, Input::Planar, 32, false, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA, kToRgb})
    ->Apply(Sizes);
BENCHMARK_CAPTURE(ColourConvert, RGB32Sliced, Case {11, Input::Planar, 32, false, AV_PIX_FMT_YUV420P, AV_PIX_FMT_BGRA, kToRgb})
    ->Apply(Sizes);
BENCHMARK_CAPTURE(ColourConvert, RGB565Turned, Case {4, Input::Planar, 13, true, AV_PIX_FMT_YUV420P, AV_PIX_FMT_RGB565LE, kToRgb})
    ->Apply(Sizes);
// The output bit count of 0 here and in the next case goes with a planar YUV420P peer output.
BENCHMARK_CAPTURE(ColourConvert, FromRGB32, Case {6, Input::Rgb32, 0, false, AV_PIX_FMT_BGR0, AV_PIX_FMT_YUV420P, kToYuv})
    ->Apply(Sizes);
BENCHMARK_CAPTURE(ColourConvert, FromRGB565, Case {7, Input::Rgb565, 0, false, AV_PIX_FMT_RGB565LE, AV_PIX_FMT_YUV420P, kToYuv})
    ->Apply(Sizes);
