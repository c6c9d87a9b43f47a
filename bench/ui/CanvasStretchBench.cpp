// Nanoseconds per destination pixel of the canvas's stretches and halving: StretchImage (copy and
// blend) and StretchImageFast from 320x240 to 800x480, DrawImageHalf from 800x480 to 400x240.
// Each prints ours / libswscale (SWS_BILINEAR on RGB32; goal 1.5 or less) and ours / pixman (a
// bilinear scale transform, SRC for copies and OVER for the blend).

#include "bench/support/BenchServices.h"
#include "bench/support/Timing.h"
#include "kernel/services/Create.h"
#include "ui/UiClasses.h"
#include "kernel/geometry/CanvasInterfaces.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <map>
#include <random>
#include <vector>

using namespace quellar;

namespace {

// Selects the canvas call in Draw and, for pixman, the filter and the operator; swscale scales
// bilinearly whichever it is.
enum class Drawing { Stretch, StretchBlend, StretchFast, Half };

// One measured drawing. The name is both the printed label and the key under which CanvasDrawing
// keeps the figures.
struct Case {
    const char* name;
    Drawing drawing;
    int32_t fromWidth;
    int32_t fromHeight;
    int32_t toWidth;
    int32_t toHeight;
};

// The fixed seed gives the same pixels in every run. All 32 bits are random, so alpha varies from
// pixel to pixel and the blend case meets every kind of weight.
QuellarPtr<ImageSurfaceInterface> Picture(int32_t width, int32_t height)
{
    auto image = Create<ImageSurfaceInterface>();
    image->Create(width, height, 0, nullptr, 0);
    std::mt19937 random(7);
    for (int32_t y = 0; y < height; ++y) {
        uint32_t* row = image->GetScanline(y);
        for (int32_t x = 0; x < width; ++x)
            row[x] = static_cast<uint32_t>(random());
    }
    return image;
}

void Draw(CanvasInterface& canvas, ImageSurfaceInterface& image, const Case& c)
{
    // The stretches fill the whole canvas. DrawImageHalf takes only a position, so its target size
    // follows from the picture.
    const Rect all {0, 0, c.toWidth, c.toHeight};
    switch (c.drawing) {
    case Drawing::Stretch:
        canvas.StretchImage(all, &image, 0, nullptr);
        break;
    case Drawing::StretchBlend:
        canvas.StretchImage(all, &image, 1, nullptr);
        break;
    case Drawing::StretchFast:
        canvas.StretchImageFast(all, &image, 0);
        break;
    case Drawing::Half:
        canvas.DrawImageHalf(0, 0, &image);
        break;
    }
}

// Nanoseconds for one whole picture, not per pixel; 0 when swscale gives no context. It writes
// into the canvas's own pixels, so both sides store to the same memory.
double SwscaleNanoseconds(ImageSurfaceInterface& image, CanvasInterface& canvas, const Case& c)
{
    // BGRA names the byte order in memory, which on a little-endian machine is a 32-bit word with
    // alpha on top, the layout pixman calls a8r8g8b8.
    SwsContext* context = sws_getContext(c.fromWidth, c.fromHeight, AV_PIX_FMT_BGRA, c.toWidth, c.toHeight,
        AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!context)
        return 0;
    // A packed format has a single plane, so the other three entries stay null with stride 0.
    const uint8_t* in[4] = {reinterpret_cast<const uint8_t*>(image.GetScanline(0)), nullptr, nullptr, nullptr};
    const int inStrides[4] = {image.GetStride(), 0, 0, 0};
    uint8_t* out[4] = {reinterpret_cast<uint8_t*>(canvas.GetScanline(0)), nullptr, nullptr, nullptr};
    const int outStrides[4] = {canvas.GetStride(), 0, 0, 0};
    const double ns = NanosecondsPerCall([&] {
        sws_scale(context, in, inStrides, 0, c.fromHeight, out, outStrides);
        benchmark::DoNotOptimize(out[0]);
    });
    sws_freeContext(context);
    return ns;
}

double PixmanNanoseconds(ImageSurfaceInterface& image, CanvasInterface& canvas, const Case& c)
{
    // Both images wrap the existing pixels without copying them, with strides in bytes, so image
    // and canvas have to outlive them.
    pixman_image_t* source = pixman_image_create_bits(PIXMAN_a8r8g8b8, c.fromWidth, c.fromHeight,
        image.GetScanline(0), image.GetStride());
    pixman_image_t* target = pixman_image_create_bits(PIXMAN_a8r8g8b8, c.toWidth, c.toHeight, canvas.GetScanline(0),
        canvas.GetStride());
    pixman_transform_t transform;
    // The transform leads from target to source, hence from / to. In 16.16 fixed point 320 to 800
    // is 20971520 / 800 = 26214, about 0.4, and halving gives 131072, exactly 2.
    pixman_transform_init_scale(&transform, pixman_int_to_fixed(c.fromWidth) / c.toWidth,
        pixman_int_to_fixed(c.fromHeight) / c.toHeight);
    pixman_image_set_transform(source, &transform);
    // StretchImageFast is set against nearest-neighbour sampling, the other drawings against
    // bilinear.
    pixman_image_set_filter(source, c.drawing == Drawing::StretchFast ? PIXMAN_FILTER_NEAREST : PIXMAN_FILTER_BILINEAR,
        nullptr, 0);
    // OVER also reads the target, so each call blends onto what the one before left there.
    const pixman_op_t op = c.drawing == Drawing::StretchBlend ? PIXMAN_OP_OVER : PIXMAN_OP_SRC;
    const double ns = NanosecondsPerCall([&] {
        pixman_image_composite32(op, source, nullptr, target, 0, 0, 0, 0, 0, 0, c.toWidth, c.toHeight);
        benchmark::DoNotOptimize(canvas.GetScanline(0));
    });
    // Frees only the wrappers; the pixels still belong to the surface and the canvas.
    pixman_image_unref(source);
    pixman_image_unref(target);
    return ns;
}

void CanvasDrawing(benchmark::State& state, Case c)
{
    EnsureBenchServices([](ClassRegistry& registry) { RegisterUiClasses(registry); });
    auto image = Picture(c.fromWidth, c.fromHeight);
    auto canvas = Create<CanvasInterface>();
    // The canvas has exactly the target size, so every drawing covers it fully.
    canvas->Create(c.toWidth, c.toHeight, 0, nullptr, 0);
    for (auto _ : state) {
        Draw(*canvas, *image, c);
        benchmark::DoNotOptimize(canvas->GetScanline(0));
    }
    // Timed once per case: the library calls a case several times as it settles its count.
    static std::map<const char*, std::array<double, 3>> measured;
    // The key compares as a pointer, not as text. That finds the entry again because each
    // registration passes the same literal on every call.
    auto found = measured.find(c.name);
    if (found == measured.end()) {
        // 800 x 480 makes 384000 pixels. Ours and the peers' times are all divided by it, so the
        // ratios compare like with like.
        const double pixels = double(c.toWidth) * c.toHeight;
        const double ours = NanosecondsPerCall([&] { Draw(*canvas, *image, c); }) / pixels;
        const std::array<double, 3> figures {ours, ours / (SwscaleNanoseconds(*image, *canvas, c) / pixels),
            ours / (PixmanNanoseconds(*image, *canvas, c) / pixels)};
        found = measured.emplace(c.name, figures).first;
        std::printf("%s: %.3f ns/pixel; ours/swscale %.2f, ours/pixman %.2f\n", c.name, figures[0], figures[1],
            figures[2]);
    }
    // Set on every call, whether just measured or looked up, because each call brings a state of
    // its own.
    state.counters["ns_per_pixel"] = found->second[0];
    state.counters["ratio_swscale"] = found->second[1];
    state.counters["ratio_pixman"] = found->second[2];
}

} // namespace

// The three stretches enlarge by 2.5 across and by 2 down, so the two directions have different
// steps.
BENCHMARK_CAPTURE(CanvasDrawing, StretchImage, Case {"StretchImage 320x240 to 800x480", Drawing::Stretch, 320, 240, 800, 480})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CanvasDrawing, StretchImageBlend,
    Case {"StretchImage blend 320x240 to 800x480", Drawing::StretchBlend, 320, 240, 800, 480})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(CanvasDrawing, StretchImageFast,
    Case {"StretchImageFast 320x240 to 800x480", Drawing::StretchFast, 320, 240, 800, 480})
    ->Unit(benchmark::kMicrosecond);
// The target must be exactly half the source, since DrawImageHalf is given no size while the peers
// scale to the one named here.
BENCHMARK_CAPTURE(CanvasDrawing, DrawImageHalf, Case {"DrawImageHalf 800x480 to 400x240", Drawing::Half, 800, 480, 400, 240})
    ->Unit(benchmark::kMicrosecond);
