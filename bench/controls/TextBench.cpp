// The text control against FreeType laying out and drawing the same lines directly (DejaVu Sans,
// 16 pixels): layout and painting of a text of 100 lines, and the repaint of a page of 25
// pictures (48 x 32, with alpha) and 25 one-line texts at 480 x 640, whose peer blends the
// pictures with a plain loop. Prints ours / peer for each (goal: 1.5 or less).

#include "bench/support/BenchServices.h"
#include "bench/support/FreeTypePeer.h"
#include "bench/support/Timing.h"
#include "controls/ControlBitmap.h"
#include "controls/ControlText.h"
#include "kernel/services/Create.h"
#include "tests/support/TestControls.h"
#include "ui/UiClasses.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace quellar;
using quellar::testing::FakeSkinParser;
using quellar::testing::UText;

namespace {

// The peer opens this file itself, while the canvas asks for the face by the name DejaVu Sans.
// Both must mean the same font, or the two sides would draw different glyphs. If the peer does not
// become ready with it, Time returns zeros.
constexpr const char* kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr int32_t kPixels = 16;
// The bytes of this value, lowest first, are the 0x60, 0x20, 0x20, 0xFF that Scene registers as
// the skin colour "ink". Change the two together, so that both sides draw in one colour.
constexpr uint32_t kInk = 0xFF202060;
constexpr uint32_t kPaper = 0xFFFFF8E0;
constexpr int32_t kWidth = 480;
constexpr int32_t kHeight = 640;

enum class Work { HundredLines, Page };

struct Case {
    const char* name;
    Work work;
};

std::u16string Line(int32_t i)
{
    // The text is plain ASCII, so widening each char to one char16_t gives valid UTF-16.
    const std::string text = "Line " + std::to_string(i) + ": the quick brown fox jumps over the dog";
    return std::u16string(text.begin(), text.end());
}

// What both sides draw on: the canvas and its pixels, the skin services the controls load with.
struct Scene {
    Scene()
    {
        canvas = Create<CanvasInterface>();
        canvas->Create(kWidth, 2000, 1, nullptr, 0);
        parser = QuellarPtr<FakeSkinParser>(new FakeSkinParser);
        parser->textCanvas = QueryAs<CanvasTextInterface>(canvas);
        QuellarPtr<> font;
        // The name's address travels as an integer. The temporary string behind it lives until the
        // end of this statement, so the address holds for the call and no longer.
        parser->textCanvas->CreateFont(font, reinterpret_cast<intptr_t>(UText(u"DejaVu Sans").get()), kPixels, 0, 0,
            0, 0, 1);
        parser->fonts[u"f"] = font;
        parser->colors[u"ink"] = SkinColor {0x60, 0x20, 0x20, 0xFF};
        picture = Create<ImageSurfaceInterface>();
        picture->Create(48, 32, 1, nullptr, 0);
        // Alpha climbs with the column, from 0 at x = 0 to 47 * 5 = 235 at the right edge, so the
        // blend sees many weights. The product stays below 256, so the shift into the top byte
        // loses nothing.
        for (int32_t y = 0; y < 32; ++y)
            for (int32_t x = 0; x < 48; ++x)
                picture->GetScanline(y)[x] = (static_cast<uint32_t>(x * 5) << 24) | 0x3080C0;
        parser->images[u"pic"] = QuellarPtr<>(picture.get());
    }

    void Clear()
    {
        // Only 640 of the canvas's 2,000 rows are filled. That covers the page, whose lowest
        // picture starts at 24 * 25 = 600 and ends at 632.
        canvas->FillRect(Rect {0, 0, kWidth, kHeight}, &kPaper);
    }

    template<class T>
    QuellarPtr<ControlInterface> Load(std::initializer_list<std::pair<const char16_t*, std::u16string>> attributes,
        Rect rect)
    {
        auto* control = new T;
        QuellarPtr<ControlInterface> held(control->controlView());
        auto tag = Create<XMLTagInterface>();
        tag->SetName(UText(u"x").get());
        for (const auto& [name, value] : attributes)
            tag->SetAttribute(name, UText(value).get());
        control->LoadAttributes(tag.get(), parser.get());
        held->SetRect(&rect, 0);
        return held;
    }

    QuellarPtr<CanvasInterface> canvas;
    QuellarPtr<FakeSkinParser> parser;
    QuellarPtr<ImageSurfaceInterface> picture;
};

// The page: pictures in the left column, one-line texts in the right.
std::vector<QuellarPtr<ControlInterface>> Page(Scene& scene)
{
    std::vector<QuellarPtr<ControlInterface>> controls;
    for (int32_t i = 0; i < 25; ++i) {
        const int32_t top = i * 25;
        // Rows are 25 pixels apart but pictures are 32 high, so each one reaches 7 pixels into the
        // next row, whose picture is painted over it. The order of this list is the order of
        // painting, and the peer's loop keeps the same order.
        controls.push_back(scene.Load<ControlBitmap>({{u"image", u"pic"}}, Rect {10, top, 58, top + 32}));
        controls.push_back(scene.Load<ControlText>({{u"font", u"f"}, {u"color", u"ink"}, {u"defaultValue", Line(i)}},
            Rect {70, top, kWidth, top + 25}));
    }
    return controls;
}

// With relayout set, each control must be a ControlText, because the cast below is unchecked. The
// 100-line case passes such a list; the page also holds bitmaps and so passes false.
void PaintOurs(Scene& scene, const std::vector<QuellarPtr<ControlInterface>>& controls, bool relayout)
{
    for (const auto& control : controls) {
        if (relayout)
            static_cast<ControlText*>(control.get())->Relayout(true);
        control->Paint(scene.canvas.get(), 0, 0, nullptr);
    }
}

// The peer's picture: a plain straight-alpha blend, row by row.
void BlendPicture(ImageSurfaceInterface& target, int32_t left, int32_t top, ImageSurfaceInterface& picture)
{
    for (int32_t y = 0; y < picture.GetHeight(); ++y) {
        const uint32_t* from = picture.GetScanline(y);
        uint32_t* to = target.GetScanline(top + y) + left;
        for (int32_t x = 0; x < picture.GetWidth(); ++x) {
            const uint32_t alpha = from[x] >> 24;
            uint32_t mixed = 0xFF000000;
            for (int shift = 0; shift < 24; shift += 8) {
                const uint32_t under = (to[x] >> shift) & 0xFF;
                const uint32_t over = (from[x] >> shift) & 0xFF;
                // The weights add up to 256, so a channel can't exceed 255 and spill into its
                // neighbour. For the lowest channel of paper 0xE0 under picture 0xC0 at alpha 235:
                // (224 * 21 + 192 * 235) >> 8 = 194. Alpha 0 leaves the channel as it was.
                mixed |= ((under * (256 - alpha) + over * alpha) >> 8) << shift;
            }
            to[x] = mixed;
        }
    }
}

struct Measured {
    double ours;
    double peer;
};

Measured Time(const Case& c)
{
    Scene scene;
    FreeTypePeer peer(kFontFile, kPixels);
    if (!peer.ready())
        return {0, 0};
    auto* surface = static_cast<ImageSurfaceInterface*>(scene.canvas.get());
    if (c.work == Work::HundredLines) {
        std::u16string all;
        std::vector<std::u16string> lines;
        for (int32_t i = 0; i < 100; ++i) {
            lines.push_back(Line(i));
            // The separator is a backslash and the letter n, two characters, not a line feed. The
            // last line gets one too, and the check below still wants exactly 100 lines from the
            // control.
            all += lines.back() + u"\\n";
        }
        const std::vector<QuellarPtr<ControlInterface>> text {scene.Load<ControlText>(
            {{u"font", u"f"}, {u"color", u"ink"}, {u"defaultValue", all}}, Rect {0, 0, kWidth, 2000})};
        // A layout that came out other than 100 lines would time something else.
        if (static_cast<ControlText*>(text[0].get())->lines().size() != lines.size())
            return {0, 0};
        const double ours = NanosecondsPerCall([&] { PaintOurs(scene, text, true); });
        const double theirs = NanosecondsPerCall([&] {
            int64_t widest = 0;
            for (const auto& line : lines)
                widest = std::max(widest, peer.Measure(line));
            benchmark::DoNotOptimize(widest);
            for (size_t i = 0; i < lines.size(); ++i)
                peer.Draw(*surface, 0, static_cast<int32_t>(i) * peer.lineHeight(), lines[i], kInk);
        });
        return {ours, theirs};
    }
    const auto page = Page(scene);
    const double ours = NanosecondsPerCall([&] {
        // Both sides clear first, so the cost of the fill is in both times and the translucent
        // pictures blend over fresh paper instead of piling up from call to call.
        scene.Clear();
        PaintOurs(scene, page, false);
    });
    const double theirs = NanosecondsPerCall([&] {
        scene.Clear();
        for (int32_t i = 0; i < 25; ++i) {
            BlendPicture(*surface, 10, i * 25, *scene.picture);
            peer.Draw(*surface, 70, i * 25, Line(i), kInk);
        }
    });
    return {ours, theirs};
}

void TextControl(benchmark::State& state, Case c)
{
    EnsureBenchServices([](ClassRegistry& registry) { RegisterUiClasses(registry); });
    Scene scene;
    const auto page = Page(scene);
    for (auto _ : state)
        PaintOurs(scene, page, false);
    // Timed once per case: the library calls a case several times as it settles its count.
    static std::map<const char*, std::array<double, 2>> measured;
    // The map compares the pointers, not the text. It works because a case passes the same literal
    // on each call; two cases therefore need names of their own, or the second would report the
    // first one's figures.
    auto found = measured.find(c.name);
    if (found == measured.end()) {
        const Measured m = Time(c);
        found = measured.emplace(c.name, std::array<double, 2> {m.ours, m.peer > 0 ? m.ours / m.peer : 0}).first;
        std::printf("%s: %.1f us; ours/FreeType %.2f\n", c.name, m.ours / 1000, found->second[1]);
    }
    // The counters are set on each call, measured or not, because the library hands every run its
    // own State.
    state.counters["ns"] = found->second[0];
    state.counters["ratio_freetype"] = found->second[1];
}

} // namespace

BENCHMARK_CAPTURE(TextControl, HundredLines, Case {"layout and painting of a text of 100 lines", Work::HundredLines})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(TextControl, Page, Case {"repaint of 25 pictures and 25 texts at 480x640", Work::Page})
    ->Unit(benchmark::kMicrosecond);
