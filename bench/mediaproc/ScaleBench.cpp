// Nanoseconds per output pixel of the scalers, the scale-and-convert members, the 16-bit RGB
// scaler, the rotator and the frame copier, with ours / peer for swscale doing the same scaling
// (and conversion) in one call, in plain C (av_force_cpu_flags(0)) and with its SIMD, and for
// memcpy of the same bytes for the rotator and the copier. swscale does not turn: a turned case
// meets the straight peer of the same output size. Goals: at most 1 against plain C for nearest,
// linear and the fused members, 1.5 for high quality against bicubic, 2 against memcpy for the
// copier's plain path.

#include "bench/mediaproc/MediaprocBench.h"
#include "bench/support/BenchServices.h"
#include "media/MediaClasses.h"
#include "mediaproc/MediaprocClasses.h"
#include "mediaproc/convert/VideoConverterInterfaces.h"
#include "mediaproc/scale/MediaFrameCopier.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

using namespace quellar;

namespace {

// One case, read by both sides: Scale builds our converter and media types from it, and
// PeerNanoseconds builds the swscale context. The halves must agree, since nothing checks them
// against each other: outputBitCount picks our output type while `to` picks the peer's, so 13 goes
// with RGB565LE and 32 with BGRA.
struct Scaling {
    const char* label;
    int32_t subId;
    // The output size is that of the picture our converter writes, after any turn. A turned
    // 176x144 to 240x320 case therefore has a 320x240 peer.
    int32_t inWidth, inHeight, outWidth, outHeight;
    // 0: planar output; else the bitmap bit count (13 RGB565).
    int32_t outputBitCount;
    // Only the bitmap output of Scale passes the turn on to our converter, so set this together
    // with a nonzero outputBitCount.
    bool turned;
    AVPixelFormat from, to;
    // These are swscale flags and reach the peer alone; our scaling method is chosen by subId.
    int flags;
};

// Times sws_scale for the case on buffers of its own, with context creation and allocation left
// outside the measurement. A result of 0 means that swscale gave no context, not that the call
// took no time.
double PeerNanoseconds(const Scaling& c, bool simd)
{
    // swscale has no turn: the peer writes the straight picture of the same size.
    const int32_t outWidth = c.turned ? c.outHeight : c.outWidth;
    const int32_t outHeight = c.turned ? c.outWidth : c.outHeight;
    // swscale picks its routines while the context is made, so the CPU flags have to be forced
    // before sws_getContext: 0 leaves plain C, and -1 brings back detection.
    av_force_cpu_flags(simd ? -1 : 0);
    SwsContext* context
        = sws_getContext(c.inWidth, c.inHeight, c.from, outWidth, outHeight, c.to, c.flags, nullptr, nullptr, nullptr);
    // The forced flags hold for the whole process. Restoring them before the context is tested
    // keeps the early return from leaving later cases without SIMD.
    av_force_cpu_flags(-1);
    if (!context)
        return 0;
    uint8_t* in[4] = {};
    uint8_t* out[4] = {};
    int inStrides[4] = {}, outStrides[4] = {};
    // av_image_alloc makes one block for all planes and points the entries of the array into it.
    // That is why freeing entry 0 below releases the whole picture.
    av_image_alloc(in, inStrides, c.inWidth, c.inHeight, c.from, 16);
    av_image_alloc(out, outStrides, outWidth, outHeight, c.to, 16);
    std::memset(in[0], 100, size_t(inStrides[0]) * c.inHeight);
    const double ns = NanosecondsPerCall([&] {
        // The full input height is passed as a single slice starting at row 0, so one call
        // produces the complete output picture.
        sws_scale(context, in, inStrides, 0, c.inHeight, out, outStrides);
        benchmark::DoNotOptimize(out[0]);
    });
    av_freep(&in[0]);
    av_freep(&out[0]);
    sws_freeContext(context);
    return ns;
}

// The three times are nanoseconds per whole call, and only ours is divided by the pixels. For
// 320x240, or 76800 pixels, 230400 ns prints as 3.000 ns/pixel, and against a peer of 460800 ns
// the ratio is 0.50. Below 1 means ours is faster.
void Report(benchmark::State& state, const char* name, double ours, double pixels, double peerC, double peerSimd)
{
    std::printf("%s: %.3f ns/pixel; ours/peer: C %.2f, SIMD %.2f\n", name, ours / pixels, ours / peerC,
        ours / peerSimd);
    state.counters["ns_per_pixel"] = ours / pixels;
    state.counters["ratio_c"] = ours / peerC;
    state.counters["ratio_simd"] = ours / peerSimd;
}

// Sets up one converter, runs it in the benchmark loop, then measures it again with
// NanosecondsPerCall, which also times the two peers, so that the printed ratios compare figures
// taken the same way.
void Scale(benchmark::State& state, Scaling c)
{
    InstallServicesOnce();
    auto converter = Create<VideoConverterInterface>(VideoConverterInterface::kId, c.subId);
    // Anything other than YUV420P is described to our converter as RGB565, so another `from`
    // format needs a branch here.
    QuellarPtr<MediaFormatInterface> input = c.from == AV_PIX_FMT_YUV420P
        ? PlanarType(c.inWidth, c.inHeight)
        : QuellarPtr<MediaFormatInterface>(BitmapType(13, c.inWidth, -c.inHeight, 0));
    QuellarPtr<MediaFormatInterface> output = c.outputBitCount == 0
        ? PlanarType(c.outWidth, c.outHeight)
        : QuellarPtr<MediaFormatInterface>(BitmapType(c.outputBitCount, c.outWidth, -c.outHeight, c.turned ? -1 : 0));
    // The input type is set through the node interface and the output type through the converter
    // itself. A missing interface or a negative result from either ends the case before anything
    // is timed.
    auto node = QueryAs<MediaNodeInterface>(converter.get());
    if (!node || node->SetInputType(input.get()) < 0 || converter->SetOutputType(output.get()) < 0) {
        state.SkipWithError("type refused");
        return;
    }
    // Two bytes per pixel fit both input kinds: exact for RGB565 and more than planar needs. At
    // 176x144 that is 50688 bytes, of which a planar picture uses 38016.
    std::vector<uint8_t> source(size_t(c.inWidth) * c.inHeight * 2, 100);
    // The size comes from the converter, so this has to follow the setting of both types.
    std::vector<uint8_t> destination(size_t(converter->GetOutputSampleSize()));
    // Shared by the benchmark loop and NanosecondsPerCall, so both time the same work.
    // DoNotOptimize makes the written pixels count as used.
    const auto convert = [&] {
        converter->Convert(source.data(), destination.data());
        benchmark::DoNotOptimize(destination.data());
    };
    for (auto _ : state)
        convert();
    // The library may call this function several times while it looks for an iteration count, and
    // each call repeats these measurements and prints its line again.
    Report(state, c.label, NanosecondsPerCall(convert), double(c.outWidth) * c.outHeight,
        PeerNanoseconds(c, false), PeerNanoseconds(c, true));
}

// The values index the names array in Move, so a new or moved entry needs the same change there.
enum class Mover { Rotator, CopierPlain, CopierUnchanged, CopierTurned };

// Runs the rotator or the frame copier on a planar picture and compares it with memcpy over the
// same two buffers. The chosen mover is hidden behind `run`, so the timing code is common to all
// four.
void Move(benchmark::State& state, Mover mover)
{
    InstallServicesOnce();
    const auto width = static_cast<int32_t>(state.range(0));
    const auto height = static_cast<int32_t>(state.range(1));
    // A 4:2:0 picture takes a full plane and two quarter planes, 3/2 bytes per pixel: 38016 bytes
    // for 176x144 and 460800 for 640x480. Multiplying before dividing keeps the integer result
    // exact.
    const int32_t bytes = width * height * 3 / 2;
    std::vector<uint8_t> source(static_cast<size_t>(bytes), 100);
    std::vector<uint8_t> destination(static_cast<size_t>(bytes));
    const bool turned = mover == Mover::Rotator || mover == Mover::CopierTurned;
    auto in = PlanarType(width, height);
    // A turn swaps the sides but keeps the byte count, so the destination sized above serves both
    // shapes.
    auto out = turned ? PlanarType(height, width, 1) : PlanarType(width, height);
    std::function<void()> run;
    // Both pointers are declared outside the branches because `run` captures them by reference and
    // is called after the branches end.
    QuellarPtr<VideoConverterInterface> rotator;
    QuellarPtr<MediaFrameCopierInterface> copier;
    if (mover == Mover::Rotator) {
        rotator = Create<VideoConverterInterface>(VideoConverterInterface::kId, VideoConverterSubId::RotateYV12);
        QueryAs<MediaNodeInterface>(rotator.get())->SetInputType(in.get());
        rotator->SetOutputType(out.get());
        run = [&] { rotator->Convert(source.data(), destination.data()); };
    } else {
        copier = Create<MediaFrameCopierInterface>();
        // Plain, unchanged and turned copies share this setup. The third argument is true for the
        // unchanged case alone, and the turned case differs only in its output type.
        copier->SetupFromTypes(in.get(), out.get(), mover == Mover::CopierUnchanged, 0xFFFFFFFFu);
        run = [&] { copier->CopyFrame(source.data(), destination.data()); };
    }
    const auto call = [&] {
        run();
        benchmark::DoNotOptimize(destination.data());
    };
    for (auto _ : state)
        call();
    // The peer moves exactly the bytes of one frame, even for the turned movers, so their ratio
    // includes the whole cost of turning.
    const double peer = NanosecondsPerCall([&] {
        std::memcpy(destination.data(), source.data(), source.size());
        benchmark::DoNotOptimize(destination.data());
    });
    const double ours = NanosecondsPerCall(call);
    const char* const names[] = {"rotator", "copier plain", "copier unchanged frame", "copier turned"};
    std::printf("%s %dx%d: %.3f ns/pixel; ours/memcpy %.2f\n", names[int(mover)], width, height,
        ours / (double(width) * height), ours / peer);
    state.counters["ns_per_pixel"] = ours / (double(width) * height);
    state.counters["ratio_memcpy"] = ours / peer;
}

// Each pair becomes state.range(0) and state.range(1) in Move, width first.
void MoveSizes(benchmark::internal::Benchmark* b)
{
    b->Args({176, 144})->Args({640, 480})->Unit(benchmark::kMicrosecond);
}

constexpr AVPixelFormat kYuv = AV_PIX_FMT_YUV420P;
// Flags for the peers of the fused cases: point scaling, with full horizontal chroma interpolation
// and accurate rounding in the conversion to RGB.
constexpr int kToRgb = SWS_POINT | SWS_FULL_CHR_H_INT | SWS_ACCURATE_RND;

} // namespace

// Registers one planar scaler at two enlargements and one reduction. The name is pasted into the
// benchmark name and turned into text for the printed label. The last statement has no semicolon,
// so the caller supplies it.
#define YV12_SCALE(name, sub, flags)                                                                                   \
    BENCHMARK_CAPTURE(Scale, name##_176x144_320x240, Scaling {#name " 176x144 to 320x240", sub, 176, 144, 320, 240, 0, false, kYuv, kYuv, flags})   \
        ->Unit(benchmark::kMicrosecond);                                                                             \
    BENCHMARK_CAPTURE(Scale, name##_320x240_800x480, Scaling {#name " 320x240 to 800x480", sub, 320, 240, 800, 480, 0, false, kYuv, kYuv, flags})   \
        ->Unit(benchmark::kMicrosecond);                                                                             \
    BENCHMARK_CAPTURE(Scale, name##_640x480_320x240, Scaling {#name " 640x480 to 320x240", sub, 640, 480, 320, 240, 0, false, kYuv, kYuv, flags})   \
        ->Unit(benchmark::kMicrosecond)

YV12_SCALE(NearestVsPoint, VideoConverterSubId::YV12Nearest, SWS_POINT);
// Our linear scaler is registered twice, once against each of swscale's two bilinear variants, so
// only the peer differs between this line and the next.
YV12_SCALE(LinearVsFastBilinear, VideoConverterSubId::YV12Linear, SWS_FAST_BILINEAR);
YV12_SCALE(LinearVsBilinear, VideoConverterSubId::YV12Linear, SWS_BILINEAR);
YV12_SCALE(HighQualityVsBicubic, VideoConverterSubId::YV12Cubic, SWS_BICUBIC);

// Registers a fused member straight and turned, at two input sizes each. Turned cases list the
// output already turned: 320x240 to 480x640 is matched by a peer writing 640x480.
#define FUSED(name, sub, bits, format)                                                                                 \
    BENCHMARK_CAPTURE(Scale, name##_176x144_320x240,                                                                   \
        Scaling {#name " 176x144 to 320x240", sub, 176, 144, 320, 240, bits, false, kYuv, format, kToRgb})                                          \
        ->Unit(benchmark::kMicrosecond);                                                                             \
    BENCHMARK_CAPTURE(Scale, name##Turned_176x144_240x320,                                                             \
        Scaling {#name " turned 176x144 to 240x320", sub, 176, 144, 240, 320, bits, true, kYuv, format, kToRgb})                                           \
        ->Unit(benchmark::kMicrosecond);                                                                             \
    BENCHMARK_CAPTURE(Scale, name##Turned_320x240_480x640,                                                             \
        Scaling {#name " turned 320x240 to 480x640", sub, 320, 240, 480, 640, bits, true, kYuv, format, kToRgb})                                           \
        ->Unit(benchmark::kMicrosecond);                                                                             \
    BENCHMARK_CAPTURE(Scale, name##_320x240_640x480,                                                                   \
        Scaling {#name " 320x240 to 640x480", sub, 320, 240, 640, 480, bits, false, kYuv, format, kToRgb})                                          \
        ->Unit(benchmark::kMicrosecond)

FUSED(FusedRGB565, VideoConverterSubId::ScaleYUVToRGB16, 13, AV_PIX_FMT_RGB565LE);
FUSED(FusedRGB32, VideoConverterSubId::ScaleYUVToRGB32, 32, AV_PIX_FMT_BGRA);

// Input and output are both RGB565, so this case measures scaling without conversion, at a factor
// of 1.5 each way.
BENCHMARK_CAPTURE(Scale, RGB565_320x240_480x360,
    Scaling {"RGB565 320x240 to 480x360", VideoConverterSubId::ScaleRGB16, 320, 240, 480, 360, 13, false, AV_PIX_FMT_RGB565LE, AV_PIX_FMT_RGB565LE,
        SWS_POINT})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_CAPTURE(Move, Rotator, Mover::Rotator)->Apply(MoveSizes);
BENCHMARK_CAPTURE(Move, CopierPlain, Mover::CopierPlain)->Apply(MoveSizes);
BENCHMARK_CAPTURE(Move, CopierUnchanged, Mover::CopierUnchanged)->Apply(MoveSizes);
BENCHMARK_CAPTURE(Move, CopierTurned, Mover::CopierTurned)->Apply(MoveSizes);
