// The texture's asynchronous pre-scaling for a list of 200 rows, each a "fit" texture holding its
// own 64 x 48 thumbnail in a 96 x 72 box:
// - the worker's pass (copy of the picture, then the scale to the shown size) against libswscale
//   scaling the same thumbnails (SWS_BILINEAR on RGB32; goal 1.5 or less);
// - the repaint of the 200 rows after the pass, which only copies 1:1, against the repaint of
//   synchronous textures that scale on every paint.

#include "bench/support/BenchServices.h"
#include "bench/support/Timing.h"
#include "controls/ControlTexture.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/services/Create.h"
#include "tests/support/TestControls.h"
#include "tests/support/WorkerSettle.h"
#include "ui/UiClasses.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <random>
#include <vector>

using namespace quellar;
using quellar::testing::FakeSkinParser;
using quellar::testing::HeldControl;
using quellar::testing::MakeControl;
using quellar::testing::UText;

namespace {

constexpr int32_t kRows = 200;
constexpr Size kThumb {64, 48};
constexpr Size kBox {96, 72};

QuellarPtr<ImageSurfaceInterface> Thumbnail(uint32_t seed)
{
    auto image = Create<ImageSurfaceInterface>();
    image->Create(kThumb.width, kThumb.height, 1, nullptr, 0);
    std::mt19937 random(seed);
    for (int32_t y = 0; y < kThumb.height; ++y) {
        uint32_t* row = image->GetScanline(y);
        for (int32_t x = 0; x < kThumb.width; ++x)
            row[x] = static_cast<uint32_t>(random()) | 0xFF000000;
    }
    return image;
}

// Rows of textures, each at its own place on a screen one box wide.
struct List {
    explicit List(bool async)
    {
        parser = QuellarPtr<FakeSkinParser>(new FakeSkinParser);
        for (int32_t i = 0; i < kRows; ++i) {
            pictures.push_back(Thumbnail(static_cast<uint32_t>(i)));
            parser->images[u"pic"] = QuellarPtr<>(pictures.back().get());
            auto tag = Create<XMLTagInterface>();
            tag->SetName(UText(u"texture").get());
            tag->SetAttribute(u"image", UText(u"pic").get());
            tag->SetAttribute(u"mode", UText(u"fit").get());
            if (async)
                tag->SetAttribute(u"async", UText(u"true").get());
            auto texture = MakeControl<ControlTexture>();
            texture->LoadAttributes(tag.get(), parser.get());
            const Rect rect {0, 0, kBox.width, kBox.height};
            texture->SetRect(&rect, 0);
            textures.push_back(texture);
        }
        screen = Create<CanvasInterface>();
        screen->Create(kBox.width, kBox.height, 1, nullptr, 0);
    }
    void Paint()
    {
        for (auto& texture : textures)
            texture->Paint(screen.get(), 0, 0, nullptr);
    }
    // Waits until every worker has served its request.
    void Settle()
    {
        for (auto& texture : textures)
            quellar::testing::SettleWorker(*texture->worker());
    }

    QuellarPtr<FakeSkinParser> parser;
    std::vector<QuellarPtr<ImageSurfaceInterface>> pictures;
    std::vector<HeldControl<ControlTexture>> textures;
    QuellarPtr<CanvasInterface> screen;
};

// What a worker does for one request: the copy of the picture, then the scale to the shown size.
double OursPrescaleNanoseconds(const std::vector<QuellarPtr<ImageSurfaceInterface>>& pictures)
{
    auto staging = Create<ImageSurfaceInterface>();
    staging->Create(kThumb.width, kThumb.height, 1, nullptr, 0);
    auto target = Create<ImageSurfaceInterface>();
    target->Create(kBox.width, kBox.height, 1, nullptr, 0);
    auto copier = Create<CanvasInterface>();
    auto scaler = Create<CanvasInterface>();
    copier->AttachSurface(staging.get());
    scaler->AttachSurface(target.get());
    const Rect whole {0, 0, target->GetWidth(), target->GetHeight()};
    return NanosecondsPerCall([&] {
        for (const auto& picture : pictures) {
            copier->DrawImage(0, 0, picture.get());
            scaler->StretchImage(whole, staging.get(), 0, nullptr);
        }
        benchmark::DoNotOptimize(target->GetScanline(0));
    });
}

double SwscaleNanoseconds(const std::vector<QuellarPtr<ImageSurfaceInterface>>& pictures)
{
    const int32_t height = kBox.height;
    SwsContext* context = sws_getContext(kThumb.width, kThumb.height, AV_PIX_FMT_BGRA, kBox.width, height,
        AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    std::vector<uint32_t> out(size_t(kBox.width) * height);
    uint8_t* outPlanes[4] = {reinterpret_cast<uint8_t*>(out.data()), nullptr, nullptr, nullptr};
    const int outStrides[4] = {kBox.width * 4, 0, 0, 0};
    const double ns = NanosecondsPerCall([&] {
        for (const auto& picture : pictures) {
            const uint8_t* in[4] = {reinterpret_cast<const uint8_t*>(picture->GetScanline(0)), nullptr, nullptr,
                nullptr};
            const int inStrides[4] = {picture->GetStride(), 0, 0, 0};
            sws_scale(context, in, inStrides, 0, kThumb.height, outPlanes, outStrides);
        }
        benchmark::DoNotOptimize(out.data());
    });
    sws_freeContext(context);
    return ns;
}

void TextureList(benchmark::State& state)
{
    EnsureBenchServices([](ClassRegistry& registry) { RegisterUiClasses(registry); });
    List async(true);
    List direct(false);
    async.Paint();
    async.Settle();
    for (auto _ : state)
        async.Paint();
    static bool printed = false;
    const double prescale = OursPrescaleNanoseconds(async.pictures);
    const double peer = SwscaleNanoseconds(async.pictures);
    const double repaint = NanosecondsPerCall([&] { async.Paint(); });
    const double scaling = NanosecondsPerCall([&] { direct.Paint(); });
    if (!printed) {
        printed = true;
        std::printf("Texture pre-scaling of %d thumbnails: %.1f us; ours/swscale %.2f\n", kRows, prescale / 1000,
            prescale / peer);
        std::printf("Texture list repaint after the pass: %.1f us; 1:1 copies/scaling paints %.2f\n", repaint / 1000,
            repaint / scaling);
    }
    state.counters["ratio_swscale"] = prescale / peer;
    state.counters["ratio_repaint"] = repaint / scaling;
    async.textures.clear();
    direct.textures.clear();
}

} // namespace

BENCHMARK(TextureList)->Unit(benchmark::kMicrosecond)->Iterations(20);
