// The demo skin as the client shows it, rendered headless at 480x640:
// - the full repaint of each page of the screen against a memcpy of one 480x640 32-bit frame
//   (goal 20 or less);
// - the repaint after one press of a page-bar button, against the same memcpy;
// - the skin's load through the skin front end against libxml2's xmlReadMemory of "skin.xml"
//   (goal 3 or less).
// Ratios are printed, never asserted.

#include "bench/support/BenchServices.h"
#include "bench/support/Timing.h"
#include "codecs/CodecsClasses.h"
#include "controls/ControlsClasses.h"
#include "kernel/services/Create.h"
#include "kernel/text/CodePage.h"
#include "kernel/value/BoxedValues.h"
#include "media/MediaClasses.h"
#include "tests/support/TestControls.h"
#include "tools/skinshot/HeadlessHost.h"
#include "ui/UiClasses.h"
#include "ui/interfaces/MobileSkinInterface.h"
#include "ui/interfaces/SkinSettingsInterfaces.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstdio>
#include <cstring>
#include <fstream>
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
    for (const char16_t* page : {u"main", u"list", u"matrix", u"vod", u"playback", u"dialogs"}) {
        show(page);
        const double repaint = NanosecondsPerCall([&] { host->Paint(); });
        if (!printed)
            std::printf("Demo skin repaint of \"%s\": %.1f us; ours/memcpy of a frame %.2f\n",
                EncodeUtf8(page).c_str(), repaint / 1000, repaint / frame);
        state.counters["ratio_" + EncodeUtf8(page)] = repaint / frame;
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
    if (!printed)
        std::printf("Demo skin press and repaint: %.1f us; ours/memcpy of a frame %.2f\n", pressed / 1000,
            pressed / frame);
    state.counters["ratio_press"] = pressed / frame;
    printed = true;
    host->Detach();
}

void DemoSkinLoad(benchmark::State& state)
{
    static PlatformContext platform;
    EnsureBenchServices(RegisterClasses, &platform);
    std::ifstream in(kSkinFolder + "/skin.xml", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string document = text.str();
    for (auto _ : state)
        benchmark::DoNotOptimize(LoadSkin(nullptr));
    const double ours = NanosecondsPerCall([] { benchmark::DoNotOptimize(LoadSkin(nullptr)); });
    const double peer = NanosecondsPerCall([&] {
        xmlDocPtr parsed = xmlReadMemory(document.data(), static_cast<int>(document.size()), "skin.xml", nullptr, 0);
        xmlFreeDoc(parsed);
    });
    static bool printed = false;
    if (!printed) {
        printed = true;
        std::printf("Demo skin load: %.1f us; ours/xmlReadMemory %.2f\n", ours / 1000, ours / peer);
    }
    state.counters["ratio_xml"] = ours / peer;
}

} // namespace

BENCHMARK(DemoSkinScreens)->Unit(benchmark::kMicrosecond)->Iterations(20);
BENCHMARK(DemoSkinLoad)->Unit(benchmark::kMicrosecond)->Iterations(5);
