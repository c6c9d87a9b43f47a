// Nanoseconds per pixel of the row operations over whole frames (every row at full width), at the
// two screen sizes. Fill and Copy print ours / memset and ours / memcpy (goal 1.2 or less), Blend
// ours / pixman's OVER on a8r8g8b8 (goal 1.5 or less; pixman blends premultiplied pixels, so it
// is a speed peer only); the other operations print their time alone.

#include "bench/support/BenchServices.h"
#include "bench/support/Timing.h"
#include "kernel/services/Create.h"
#include "ui/UiClasses.h"
#include "ui/interfaces/LineUtilsInterface.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <utility>
#include <vector>

using namespace quellar;

namespace {

// The values index kNames, so both lists must keep the same order. A new operation needs a name at
// the same position, a case in Run and a registration at the end.
enum class Operation {
    Fill,
    Copy,
    Blend,
    BlendPair,
    StretchLinear,
    StretchBilinearBlend,
    GradientSpan,
    BlurAlphaRow,
    BlurAlphaColumn,
    DilateAlphaRow,
    DrawMask,
    TextureSpan
};

const char* const kNames[] = {"Fill", "Copy", "Blend", "BlendPair", "StretchLinear", "StretchBilinearBlend",
    "GradientSpan", "BlurAlphaRow", "BlurAlphaColumn", "DilateAlphaRow", "DrawMask", "TextureSpan"};

// A frame of pixels with every alpha from 0 to 255, the same in every run.
std::vector<uint32_t> Frame(int32_t width, int32_t height, uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<uint32_t> pixels(size_t(width) * height);
    for (uint32_t& p : pixels)
        p = static_cast<uint32_t>(random());
    return pixels;
}

// Buffers for one screen size. The pixel frames use seeds 1 to 3 and the mask seed 4, so their
// contents differ from each other but repeat from run to run.
struct Frames {
    Frames(int32_t w, int32_t h)
        : width(w)
        , height(h)
        , source(Frame(w, h, 1))
        , destination(Frame(w, h, 2))
        , background(Frame(w, h, 3))
        , mask(size_t(w) * h)
    {
        std::mt19937 random(4);
        for (uint8_t& m : mask)
            m = static_cast<uint8_t>(random());
        image = Create<ImageSurfaceInterface>();
        // The image gets the address of the destination's pixels. Nothing here resizes that
        // vector, so the address holds as long as the Frames object does; keep it that way.
        image->Create(w, h, 0, destination.data(), 0);
    }

    // Serves each of the three pixel frames, as they share one width. The cast to size_t comes
    // before the multiplication, so the offset is not computed in 32 bits.
    uint32_t* Row(std::vector<uint32_t>& pixels, int32_t y) { return pixels.data() + size_t(y) * width; }

    int32_t width;
    int32_t height;
    std::vector<uint32_t> source;
    std::vector<uint32_t> destination;
    std::vector<uint32_t> background;
    std::vector<uint8_t> mask;
    // Declared last, so it is released before the pixels whose address it was given.
    QuellarPtr<ImageSurfaceInterface> image;
};

// One pass of the operation over the frame.
void Run(LineUtilsInterface& lines, Operation operation, Frames& f)
{
    const int32_t w = f.width;
    // The fill colour is half opaque, and the gradient runs from opaque to a quarter opaque, so
    // alpha changes along the span as well as colour.
    const uint32_t colour = 0x80406080;
    const uint32_t left = 0xFFFF0000;
    const uint32_t right = 0x400000FF;
    // Working space for the blur and dilate calls, which get its length of 64 beside it. One array
    // on the stack serves the whole pass, so this function allocates nothing for it in the timed
    // work.
    int32_t window[64];
    // The operations that don't go row by row are done here and return; the others fall through to
    // the row loop.
    switch (operation) {
    case Operation::DrawMask: {
        const uint32_t background = 0;
        // The mask is packed at one byte per pixel with no padding, so w is both its width and the
        // distance between its rows.
        lines.DrawMask(f.mask.data(), w, w, f.height, f.image.get(), 0, 0, &colour, &background, 2);
        return;
    }
    case Operation::BlurAlphaColumn:
        // One call per column, starting at pixel x of the top row. w * 4 is the size of a row in
        // bytes, 3200 at width 800.
        for (int32_t x = 0; x < w; ++x)
            lines.BlurAlphaColumn(f.Row(f.destination, 0) + x, w * 4, 2, window, 64, f.height);
        return;
    default:
        break;
    }
    for (int32_t y = 0; y < f.height; ++y) {
        uint32_t* dst = f.Row(f.destination, y);
        const uint32_t* src = f.Row(f.source, y);
        switch (operation) {
        case Operation::Fill:
            lines.Fill(dst, &colour, w);
            break;
        case Operation::Copy:
            lines.Copy(dst, src, w);
            break;
        case Operation::Blend:
            lines.Blend(dst, src, w);
            break;
        case Operation::BlendPair:
            lines.BlendPair(dst, src, f.Row(f.background, y), w);
            break;
        case Operation::StretchLinear:
            lines.StretchLinear(dst, src, w, 0xC000);
            break;
        case Operation::StretchBilinearBlend:
            lines.StretchBilinearBlend(dst, src, f.Row(f.background, y), w, 0xC000, 0x6000);
            break;
        case Operation::GradientSpan:
            // The division rounds down: 81 at width 800 and 136 at 480. Over the whole row that
            // adds up to 64,800 and 65,280, so it stays below 65,536.
            lines.GradientSpan(dst, 0, 0, w, w, &left, &right, 65536 / w);
            break;
        case Operation::BlurAlphaRow:
            // Works on the destination in place, so each pass starts from the alpha that the pass
            // before left behind.
            lines.BlurAlphaRow(dst, 2, window, 64, w);
            break;
        case Operation::DilateAlphaRow:
            lines.DilateAlphaRow(dst, 2, window, 64, w);
            break;
        case Operation::TextureSpan:
            // Two neighbouring rows share y / 2 and differ only in the last argument: rows 6 and 7
            // both pass 3 * 1024 = 3072, with 0 and 1.
            lines.TextureSpan(dst, w, 0, 768, (y / 2) * 1024, 256, f.source.data(), w, y & 1);
            break;
        default:
            break;
        }
    }
}

// The peer's nanoseconds per pass, or 0 for an operation without one.
double PeerNanoseconds(Operation operation, Frames& f)
{
    // Also the stride given to pixman, which counts it in bytes.
    const size_t rowBytes = size_t(f.width) * 4;
    switch (operation) {
    case Operation::Fill:
        // Goes row by row as Run does, so both sides pay for one call per row.
        return NanosecondsPerCall([&] {
            for (int32_t y = 0; y < f.height; ++y)
                std::memset(f.Row(f.destination, y), 0x80, rowBytes);
            benchmark::DoNotOptimize(f.destination.data());
        });
    case Operation::Copy:
        return NanosecondsPerCall([&] {
            for (int32_t y = 0; y < f.height; ++y)
                std::memcpy(f.Row(f.destination, y), f.Row(f.source, y), rowBytes);
            benchmark::DoNotOptimize(f.destination.data());
        });
    case Operation::Blend: {
        // Both images use the vectors' memory directly and are made outside the timed call. Pixman
        // doesn't own that memory, so the unrefs below free only the image objects.
        pixman_image_t* source = pixman_image_create_bits(PIXMAN_a8r8g8b8, f.width, f.height, f.source.data(),
            static_cast<int>(rowBytes));
        pixman_image_t* destination = pixman_image_create_bits(PIXMAN_a8r8g8b8, f.width, f.height,
            f.destination.data(), static_cast<int>(rowBytes));
        const double ns = NanosecondsPerCall([&] {
            pixman_image_composite32(PIXMAN_OP_OVER, source, nullptr, destination, 0, 0, 0, 0, 0, 0, f.width,
                f.height);
            benchmark::DoNotOptimize(f.destination.data());
        });
        pixman_image_unref(source);
        pixman_image_unref(destination);
        return ns;
    }
    default:
        return 0;
    }
}

void LineOperation(benchmark::State& state, Operation operation)
{
    EnsureBenchServices([](ClassRegistry& registry) { RegisterUiClasses(registry); });
    auto lines = Create<LineUtilsInterface>();
    // Width and height come from Sizes, in that order. The frames are built anew on each call, so
    // every call starts from the same pixels.
    Frames frames(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    for (auto _ : state) {
        Run(*lines, operation, frames);
        benchmark::DoNotOptimize(frames.destination.data());
    }
    // Timed once per case: the library calls a case several times as it settles its count.
    static std::map<std::pair<int, int64_t>, std::pair<double, double>> measured;
    // The height is not in the key. 800x480 and 480x640 differ in width, which is enough; two
    // sizes of equal width would share one entry.
    const auto key = std::make_pair(static_cast<int>(operation), state.range(0));
    auto found = measured.find(key);
    if (found == measured.end()) {
        const double pixels = double(frames.width) * frames.height;
        // Nanoseconds per pass over pixels per pass: 192,000 ns for the 384,000 pixels of 800x480
        // is 0.5 ns per pixel.
        const double ours = NanosecondsPerCall([&] { Run(*lines, operation, frames); }) / pixels;
        const double peer = PeerNanoseconds(operation, frames) / pixels;
        // A peer time of 0 stays 0 after the division and is stored as ratio 0, the mark for an
        // operation without a peer.
        found = measured.emplace(key, std::make_pair(ours, peer > 0 ? ours / peer : 0)).first;
        if (peer > 0)
            std::printf("%s %dx%d: %.3f ns/pixel; ours/peer %.2f\n", kNames[static_cast<int>(operation)],
                frames.width, frames.height, ours, ours / peer);
        else
            std::printf("%s %dx%d: %.3f ns/pixel\n", kNames[static_cast<int>(operation)], frames.width,
                frames.height, ours);
    }
    state.counters["ns_per_pixel"] = found->second.first;
    // Left out for operations without a peer, so that a 0 is not taken for a measured ratio.
    if (found->second.second > 0)
        state.counters["ratio"] = found->second.second;
}

void Sizes(benchmark::internal::Benchmark* b)
{
    // Every registration below runs at both sizes, under names such as LineOperation/Fill/800/480.
    b->Args({800, 480})->Args({480, 640})->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK_CAPTURE(LineOperation, Fill, Operation::Fill)->Apply(Sizes);
BENCHMARK_CAPTURE(LineOperation, Copy, Operation::Copy)->Apply(Sizes);
BENCHMARK_CAPTURE(LineOperation, Blend, Operation::Blend)->Apply(Sizes);
BENCHMARK_CAPTURE(LineOperation, BlendPair, Operation::BlendPair)->Apply(Sizes);
BENCHMARK_CAPTURE(LineOperation, StretchLinear, Operation::StretchLinear)->Apply(Sizes);
BENCHMARK_CAPTURE(LineOperation, StretchBilinearBlend, Operation::StretchBilinearBlend)->Apply(Sizes);
BENCHMARK_CAPTURE(LineOperation, GradientSpan, Operation::GradientSpan)->Apply(Sizes);
BENCHMARK_CAPTURE(LineOperation, BlurAlphaRow, Operation::BlurAlphaRow)->Apply(Sizes);
BENCHMARK_CAPTURE(LineOperation, BlurAlphaColumn, Operation::BlurAlphaColumn)->Apply(Sizes);
BENCHMARK_CAPTURE(LineOperation, DilateAlphaRow, Operation::DilateAlphaRow)->Apply(Sizes);
BENCHMARK_CAPTURE(LineOperation, DrawMask, Operation::DrawMask)->Apply(Sizes);
BENCHMARK_CAPTURE(LineOperation, TextureSpan, Operation::TextureSpan)->Apply(Sizes);
