// The demo skin as the client shows it, rendered headless at 480x640:
// - the full repaint of each page of the screen against a memcpy of one 480x640 32-bit frame
//   (goal 20 or less);
// - the repaint after one press of a page-bar button, against the same memcpy;
// - the skin's load through the skin front end against libxml2's xmlReadMemory of "skin.xml"
//   (goal 3 or less), and its parts that have a peer of their own: the document read into its tag
//   tree against the same xmlReadMemory, and the decoding of the PNG pictures the document names
//   against libpng decoding them to the same 32-bit pixels; what remains is the building of the
//   skin's banks and controls, which has no peer;
// - what a repaint draws: the drawing calls and the pixels they cover when the tree is painted as
//   the client paints it, with the area to repaint (controls outside it, and controls under one
//   that is opaque over all of it, are skipped), against a paint without an area, which skips
//   nothing; for the whole screen of each page and for one page-bar button's area; and the number
//   of controls the tree holds. Equal counts for the whole screen mean that no control covers
//   another over the whole screen, so occlusion has nothing to skip there.
// Ratios and counts are printed, never asserted.

#include "bench/support/BenchServices.h"
#include "bench/support/CountingCanvas.h"
#include "bench/support/PngMemory.h"
#include "bench/support/TagTree.h"
#include "bench/support/Timing.h"
#include "codecs/CodecsClasses.h"
#include "controls/ControlsClasses.h"
#include "kernel/control/ControlInterfaces.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/text/CodePage.h"
#include "kernel/value/BoxedValues.h"
#include "media/MediaClasses.h"
#include "services/pictures/PictureDecoderManagerInterface.h"
#include "tests/support/TestControls.h"
#include "tools/skinshot/HeadlessHost.h"
#include "ui/UiClasses.h"
#include "ui/interfaces/MobileSkinInterface.h"
#include "ui/interfaces/SkinSettingsInterfaces.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace quellar;
using quellar::testing::UText;

namespace {

const std::string kSkinFolder = std::string(QUELLAR_DEMO_SKIN_DIR) + "/skin";
constexpr int32_t kWidth = 480;
constexpr int32_t kHeight = 640;

void RegisterClasses(ClassRegistry& registry)
{
    RegisterCodecsClasses(registry);
    RegisterMediaClasses(registry);
    RegisterUiClasses(registry);
    RegisterControlsClasses(registry);
}

QuellarPtr<MobileSkinInterface> LoadSkin(ControlServicesInterface* services)
{
    const auto front = Create<MobileSkinSettingsInterface>();
    const auto player = Create<MobilePlayerSettingsInterface>();
    if (!front || !player)
        return {};
    for (const char16_t* define : {u"BASE_MOBILE", u"BASE_MOBILE_SCREEN"})
        front->AddDefine(UText(define).get());
    QuellarPtr<MobileSkinInterface> skin;
    QuellarPtr<QuellarUString> error;
    front->LoadSkin(skin, UText(DecodeUtf8(kSkinFolder + "/skin.xml")).get(), player.get(), &error, 0, services,
        nullptr, nullptr, nullptr, nullptr);
    return skin;
}

// The control and every control below it.
int32_t ControlsIn(ControlInterface& control)
{
    int32_t count = 1;
    const auto list = QueryAs<ChildListInterface>(&control);
    QuellarPtr<QuellarSmartArray> children;
    if (!list || !list->GetChildren(children))
        return count;
    for (int32_t i = 0; i < children->Count(); ++i) {
        QuellarPtr<> child;
        if (const auto control = QueryAs<ControlInterface>(children->GetAt(child, i)))
            count += ControlsIn(*control);
    }
    return count;
}

// What one paint of the area (null: no area, nothing skipped) draws into the host's canvas.
CountingCanvas::Counts PaintCounted(ControlInterface& main, HeadlessHost& host, const Rect* area)
{
    auto* counting = new CountingCanvas(QuellarPtr<CanvasInterface>(host.canvas()));
    const QuellarPtr<CanvasInterface> canvas(counting);
    main.Paint(canvas.get(), 0, 0, area);
    return counting->counts();
}

struct PaintShare {
    CountingCanvas::Counts skipping;
    CountingCanvas::Counts everything;
};

// The client's paint of the area against one that skips nothing.
PaintShare ComparePaints(ControlInterface& main, HeadlessHost& host, const Rect& area)
{
    return PaintShare{PaintCounted(main, host, &area), PaintCounted(main, host, nullptr)};
}

void PrintShare(const char* what, const PaintShare& share, int64_t screenPixels)
{
    std::printf("  %s: %lld drawing calls covering %.2f screens of pixels; without an area %lld calls, %.2f "
                "screens (calls %.0f%%, pixels %.0f%%)\n",
        what, static_cast<long long>(share.skipping.calls), double(share.skipping.pixels) / double(screenPixels),
        static_cast<long long>(share.everything.calls), double(share.everything.pixels) / double(screenPixels),
        100.0 * double(share.skipping.calls) / double(std::max<int64_t>(share.everything.calls, 1)),
        100.0 * double(share.skipping.pixels) / double(std::max<int64_t>(share.everything.pixels, 1)));
}

double FrameCopyNanoseconds()
{
    std::vector<uint32_t> from(static_cast<size_t>(kWidth) * kHeight, 0xFF102030);
    std::vector<uint32_t> to(from.size());
    return NanosecondsPerCall([&] {
        std::memcpy(to.data(), from.data(), from.size() * sizeof(uint32_t));
        benchmark::DoNotOptimize(to.data());
    });
}

void DemoSkinScreens(benchmark::State& state)
{
    static PlatformContext platform;
    EnsureBenchServices(RegisterClasses, &platform);
    os::testing::ManualClock clock;
    auto* host = new HeadlessHost(clock);
    const QuellarPtr<ControlHostInterface> held(host->hostView());
    const auto skin = LoadSkin(host->services());
    QuellarPtr<ControlInterface> main;
    if (!skin || !skin->GetStoredControl(main, u"main") || host->Attach(main.get(), kWidth, kHeight) < 0) {
        state.SkipWithError("the demo skin did not load");
        return;
    }
    const double frame = FrameCopyNanoseconds();
    const auto show = [&](const char16_t* page) {
        host->SetProperty(nullptr, UText(u"screen.state").get(), UText(page).get());
        host->Refresh();
    };
    show(u"list");
    for (auto _ : state)
        host->Paint();

    static bool printed = false;
    const Rect screen{0, 0, kWidth, kHeight};
    const int64_t screenPixels = int64_t{kWidth} * kHeight;
    for (const char16_t* page : {u"main", u"list", u"matrix", u"vod", u"playback", u"dialogs"}) {
        show(page);
        const std::string name = EncodeUtf8(page);
        const double repaint = NanosecondsPerCall([&] { host->Paint(); });
        const PaintShare share = ComparePaints(*main, *host, screen);
        if (!printed) {
            std::printf("Demo skin repaint of \"%s\": %.1f us; ours/memcpy of a frame %.2f; %d controls in the tree\n",
                name.c_str(), repaint / 1000, repaint / frame, ControlsIn(*main));
            PrintShare("the screen", share, screenPixels);
        }
        state.counters["ratio_" + name] = repaint / frame;
        state.counters["calls_" + name] = double(share.skipping.calls);
        state.counters["calls_unskipped_" + name] = double(share.everything.calls);
    }
    // A press of the page bar's "List" button and the repaint it causes; the release lands off the
    // button, so nothing is clicked.
    show(u"main");
    const double pressed = NanosecondsPerCall([&] {
        host->Input(104, 24, 3, 1);
        host->Refresh();
        host->Paint();
        host->Input(104, 300, 4, 1);
        host->Refresh();
    });
    // The repaint of one page-bar button's area, as when its look changes.
    QuellarPtr<ControlInterface> button;
    main->FindByName(button, UText(u"sbutton-list").get(), 1);
    Rect buttonArea{0, 0, 0, 0};
    if (button)
        button->GetRect(&buttonArea);
    const PaintShare buttonShare = ComparePaints(*main, *host, buttonArea);
    if (!printed) {
        std::printf("Demo skin press and repaint: %.1f us; ours/memcpy of a frame %.2f\n", pressed / 1000,
            pressed / frame);
        PrintShare("a page-bar button's area", buttonShare, screenPixels);
    }
    state.counters["ratio_press"] = pressed / frame;
    state.counters["calls_button"] = double(buttonShare.skipping.calls);
    state.counters["calls_unskipped_button"] = double(buttonShare.everything.calls);
    printed = true;
    host->Detach();
}

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The PNG files the document names, each once, as the bank decodes them.
std::vector<std::string> PicturesOf(const std::string& document)
{
    const std::regex reference(R"re(image="([^"]+\.png)")re");
    std::set<std::string> names;
    for (auto match = std::sregex_iterator(document.begin(), document.end(), reference); match != std::sregex_iterator();
         ++match)
        names.insert((*match)[1].str());
    std::vector<std::string> pictures;
    for (const std::string& name : names)
        pictures.push_back(ReadWholeFile(kSkinFolder + "/" + name));
    return pictures;
}

// Our decoders, as the bitmap bank calls them.
void DecodeOurs(PictureDecoderManagerInterface& decoders, const std::vector<QuellarPtr<DataBufferInterface>>& streams)
{
    for (const auto& stream : streams) {
        QueryAs<SeekableStreamInterface>(stream.get())->Seek(0);
        QuellarPtr<PictureJob> job;
        QuellarPtr<ImageSurfaceInterface> image;
        if (decoders.OpenPicture(job, stream.get()))
            job->Decode(image);
        benchmark::DoNotOptimize(image.get());
    }
}

// libpng alone, to the same little-endian ARGB words: blue, green, red, alpha bytes.
void DecodeWithLibpng(const std::vector<std::string>& pictures)
{
    for (const std::string& bytes : pictures) {
        PngMemory memory {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_set_read_fn(png, &memory, ReadPngMemory);
        png_read_info(png, info);
        png_set_expand(png);
        png_set_strip_16(png);
        png_set_gray_to_rgb(png);
        png_set_bgr(png);
        png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
        png_read_update_info(png, info);
        const png_uint_32 width = png_get_image_width(png, info);
        const png_uint_32 height = png_get_image_height(png, info);
        std::vector<uint32_t> pixels(size_t(width) * height);
        std::vector<png_bytep> rows(height);
        for (png_uint_32 y = 0; y < height; ++y)
            rows[y] = reinterpret_cast<png_bytep>(pixels.data() + size_t(y) * width);
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(pixels.data());
    }
}

void DemoSkinLoad(benchmark::State& state)
{
    static PlatformContext platform;
    EnsureBenchServices(RegisterClasses, &platform);
    const std::string document = ReadWholeFile(kSkinFolder + "/skin.xml");
    for (auto _ : state)
        benchmark::DoNotOptimize(LoadSkin(nullptr));
    const double ours = NanosecondsPerCall([] { benchmark::DoNotOptimize(LoadSkin(nullptr)); });
    const double peer = NanosecondsPerCall([&] {
        xmlDocPtr parsed = xmlReadMemory(document.data(), static_cast<int>(document.size()), "skin.xml", nullptr, 0);
        xmlFreeDoc(parsed);
    });

    const auto source = Create<DataBufferInterface>();
    source->CopyIn(document.data(), static_cast<int32_t>(document.size()));
    const double tags = NanosecondsPerCall([&] { benchmark::DoNotOptimize(LoadTagTree(*source, document.size())); });

    const std::vector<std::string> pictures = PicturesOf(document);
    std::vector<QuellarPtr<DataBufferInterface>> streams;
    for (const std::string& bytes : pictures) {
        streams.push_back(Create<DataBufferInterface>());
        streams.back()->CopyIn(bytes.data(), static_cast<int32_t>(bytes.size()));
    }
    const auto decoders = Create<PictureDecoderManagerInterface>();
    const double decoded = NanosecondsPerCall([&] { DecodeOurs(*decoders, streams); });
    const double decodedByLibpng = NanosecondsPerCall([&] { DecodeWithLibpng(pictures); });

    static bool printed = false;
    if (!printed) {
        printed = true;
        std::printf("Demo skin load: %.1f us; ours/xmlReadMemory %.2f\n", ours / 1000, ours / peer);
        std::printf("  the document into its tag tree: %.1f us; ours/xmlReadMemory %.2f\n", tags / 1000, tags / peer);
        std::printf("  its %zu PNG pictures decoded: %.1f us; ours/libpng %.2f\n", pictures.size(), decoded / 1000,
            decoded / decodedByLibpng);
        std::printf("  the rest, building the banks and the controls (no peer): %.1f us\n",
            (ours - tags - decoded) / 1000);
    }
    state.counters["ratio_xml"] = ours / peer;
    state.counters["ratio_document"] = tags / peer;
    state.counters["ratio_pictures"] = decoded / decodedByLibpng;
}

} // namespace

BENCHMARK(DemoSkinScreens)->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(DemoSkinLoad)->Unit(benchmark::kMicrosecond)->Iterations(5);
