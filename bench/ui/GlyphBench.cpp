// Text through the glyph cache over the FreeType device bitmap, against FreeType rendering each
// character and blitting its coverage directly (DejaVu Sans, 16 pixels, grey): 1,000 strings of
// 20 characters with a warm and with a cold cache, MeasureText of long texts, and a text of 3,000
// distinct characters. Prints ours / FreeType for each (goals: warm 0.5 or less, cold 1.5 or less).

#include "bench/support/BenchServices.h"
#include "bench/support/FreeTypePeer.h"
#include "bench/support/Timing.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "ui/UiClasses.h"
#include "ui/canvas/QuellarDDBServer.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace quellar;

namespace {

// The peer opens this file by path, while Cache asks for the face by name. Both have to lead to
// the same font for the ratio to mean anything, so change the two together.
constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int32_t kPixels = 16;
constexpr uint32_t kInk = 0xFF202060;
constexpr uint32_t kPaper = 0xFFFFF8E0;

enum class Work { Warm, Cold, Measure, Distinct };

// The name is both the printed label and the key of the map in GlyphDrawing. That map compares the
// pointer and not the text, so pass string literals, which live as long as the program.
struct Case {
    const char* name;
    Work work;
};

// Texts of the case: 1,000 of 20 characters from a Latin-1 pool, 100 of 1,000 characters, or
// 30 of 100 characters that are all different.
std::vector<std::u16string> Texts(Work work)
{
    std::vector<std::u16string> texts;
    // Text i starts at 0x100 + 100 * i and the ranges don't overlap: the first covers U+0100 to
    // U+0163, and the last ends at 256 + 2999 = 3255, which is U+0CB7.
    if (work == Work::Distinct) {
        for (char16_t first = 0x100; texts.size() < 30; first += 100) {
            std::u16string text;
            for (char16_t c = first; c < first + 100; ++c)
                text.push_back(c);
            texts.push_back(text);
        }
        return texts;
    }
    std::u16string pool;
    // 95 characters from the space to the tilde, then 64 from U+00C0 to U+00FF. The control
    // characters from U+007F to U+009F stay out of the pool of 159.
    for (char16_t c = 0x20; c < 0x7F; ++c)
        pool.push_back(c);
    for (char16_t c = 0xC0; c < 0x100; ++c)
        pool.push_back(c);
    // The fixed seed gives the same texts in every run, so times from different runs can be
    // compared.
    std::mt19937 random(11);
    const size_t count = work == Work::Measure ? 100 : 1000;
    const size_t length = work == Work::Measure ? 1000 : 20;
    for (size_t i = 0; i < count; ++i) {
        std::u16string text;
        for (size_t k = 0; k < length; ++k)
            text.push_back(pool[random() % pool.size()]);
        texts.push_back(text);
    }
    return texts;
}

std::vector<UStringPtr> Strings(const std::vector<std::u16string>& texts)
{
    std::vector<UStringPtr> strings;
    for (const auto& text : texts) {
        UStringPtr string;
        UString::FromText(string, text.data(), static_cast<int32_t>(text.size()));
        strings.push_back(string);
    }
    return strings;
}

// A glyph cache of its own with DejaVu Sans at 16 pixels, grey.
struct Cache {
    Cache()
    {
        // Each Cache makes its own server, so a new Cache holds no glyphs drawn through another
        // one. The Cold and Distinct timings rest on this.
        server.Assign(static_cast<GlyphServerInterface*>(new QuellarDDBServer));
        UStringPtr face;
        UString::FromLiteral(face, u"DejaVu Sans");
        // The face name travels as an integer that holds its pointer, so the string has to stay
        // alive until the call returns.
        server->CreateFont(font, reinterpret_cast<intptr_t>(face.get()), kPixels, 1, 0, 0, 0, 1);
    }
    QuellarPtr<GlyphServerInterface> server;
    // Declared after the server, so it is released before the server is.
    QuellarPtr<> font;
};

// Every string goes to the same origin, so a surface one line high is enough however many strings
// there are.
void DrawOurs(Cache& cache, ImageSurfaceInterface& surface, const std::vector<UStringPtr>& strings)
{
    for (const auto& string : strings)
        cache.server->DrawText(&surface, 0, 0, cache.font.get(), string.get(), &kInk, &kPaper, nullptr);
}

int64_t MeasureOurs(Cache& cache, const std::vector<UStringPtr>& strings)
{
    int64_t width = 0;
    for (const auto& string : strings)
        width += cache.server->MeasureText(cache.font.get(), string.get());
    return width;
}

double OursNanoseconds(const Case& c, ImageSurfaceInterface& surface, const std::vector<UStringPtr>& strings)
{
    switch (c.work) {
    case Work::Warm: {
        Cache cache;
        // An untimed pass first, so that the timed passes meet the glyphs of these same strings
        // again.
        DrawOurs(cache, surface, strings);
        return NanosecondsPerCall([&] { DrawOurs(cache, surface, strings); });
    }
    case Work::Measure: {
        Cache cache;
        MeasureOurs(cache, strings);
        return NanosecondsPerCall([&] { benchmark::DoNotOptimize(MeasureOurs(cache, strings)); });
    }
    case Work::Cold:
    case Work::Distinct:
        // The cache is built inside the timed call, so the result includes creating the server and
        // the font and releasing both.
        return NanosecondsPerCall([&] {
            Cache cache;
            DrawOurs(cache, surface, strings);
        });
    }
    return 0;
}

double PeerNanoseconds(const Case& c, ImageSurfaceInterface& surface, const std::vector<std::u16string>& texts)
{
    FreeTypePeer peer(kFontFile, kPixels);
    // 0 means there is no peer time; GlyphDrawing then stores a ratio of 0 and doesn't divide by
    // it.
    if (!peer.ready())
        return 0;
    if (c.work == Work::Measure) {
        return NanosecondsPerCall([&] {
            int64_t width = 0;
            for (const auto& text : texts)
                width += peer.Measure(text);
            benchmark::DoNotOptimize(width);
        });
    }
    return NanosecondsPerCall([&] {
        for (const auto& text : texts)
            peer.Draw(surface, 0, 0, text, kInk);
        benchmark::DoNotOptimize(surface.GetScanline(0));
    });
}

void GlyphDrawing(benchmark::State& state, Case c)
{
    EnsureBenchServices([](ClassRegistry& registry) { RegisterUiClasses(registry); });
    const auto texts = Texts(c.work);
    const auto strings = Strings(texts);
    auto surface = Create<ImageSurfaceInterface>();
    surface->Create(1600, 24, 0, nullptr, 0);
    // This one cache serves the whole loop, so only the first pass meets it empty. The cold
    // figures are in the counters, which come from OursNanoseconds.
    Cache cache;
    for (auto _ : state) {
        if (c.work == Work::Measure)
            benchmark::DoNotOptimize(MeasureOurs(cache, strings));
        else
            DrawOurs(cache, *surface, strings);
    }
    // Timed once per case: the library calls a case several times as it settles its count.
    static std::map<const char*, std::array<double, 2>> measured;
    auto found = measured.find(c.name);
    if (found == measured.end()) {
        const double ours = OursNanoseconds(c, *surface, strings);
        const double peer = PeerNanoseconds(c, *surface, texts);
        // With ours at 300,000 ns and the peer at 600,000 ns, this stores 300,000 and 0.5 and
        // prints 300.0 us and 0.50.
        found = measured.emplace(c.name, std::array<double, 2> {ours, peer > 0 ? ours / peer : 0}).first;
        std::printf("%s: %.1f us; ours/FreeType %.2f\n", c.name, ours / 1000, found->second[1]);
    }
    // Set on every call, also when the times come from the map, because each call gets a State of
    // its own.
    state.counters["ns"] = found->second[0];
    state.counters["ratio_freetype"] = found->second[1];
}

} // namespace

BENCHMARK_CAPTURE(GlyphDrawing, Warm, Case {"1,000 strings of 20 characters, warm cache", Work::Warm})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(GlyphDrawing, Cold, Case {"1,000 strings of 20 characters, cold cache", Work::Cold})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(GlyphDrawing, Measure, Case {"MeasureText of 100 texts of 1,000 characters", Work::Measure})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(GlyphDrawing, Distinct, Case {"3,000 distinct characters, cold cache", Work::Distinct})
    ->Unit(benchmark::kMicrosecond);
