#include "controls/KeyFlags.h"
#include "kernel/control/ControlInterfaces.h"
#include "kernel/control/FocusInterfaces.h"
#include "kernel/control/OSDPanelInterfaces.h"
#include "kernel/control/PanelInterfaces.h"
#include "kernel/fs/DirectoryEntryInterface.h"
#include "kernel/fs/DirectoryEnumInterface.h"
#include "kernel/fs/FileSystemInterface.h"
#include "kernel/text/CodePage.h"
#include "mediaproc/osd/OSDPanelGroup.h"
#include "os/testing/ManualClock.h"
#include "tests/controls/SkinFixture.h"
#include "tests/kernel/ContainerTestUtil.h"
#include "tests/support/CheckoutPath.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/FakeOverlayHost.h"
#include "tests/support/PngIO.h"
#include "tests/support/RecordingListeners.h"
#include "tools/skinshot/HeadlessHost.h"
#include "tests/support/TestRootHost.h"
#include "tools/skinshot/BrowserRecords.h"
#include "ui/UiClasses.h"
#include "ui/interfaces/BrowserInterfaces.h"
#include "ui/interfaces/ControlVideoInterface.h"
#include "ui/interfaces/GlyphInterfaces.h"
#include "controls/ControlSwitcher.h"
#include "controls/ControlText.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The skin the build puts beside the program, as a folder and as an archive.
const std::string kSkinFolder = std::string(QUELLAR_DEMO_SKIN_DIR) + "/skin";
const std::string kSkinArchive = std::string(QUELLAR_DEMO_SKIN_DIR) + "/skin.zip";

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// One line of demo-skin/names.txt: a name the client looks up, where it looks, the interface it
// asks for and, for a switch, the pages it sets.
struct SkinName {
    std::string name;
    std::string getter;
    InterfaceId interface = 0;
    std::vector<std::string> states;
};

std::vector<SkinName> ReadNames()
{
    std::vector<SkinName> names;
    std::istringstream lines(ReadFile(CheckoutPath("demo-skin/names.txt")));
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        SkinName entry;
        std::string states;
        fields >> entry.name >> entry.getter >> entry.interface >> states;
        std::istringstream list(states);
        for (std::string state; std::getline(list, state, ',');)
            entry.states.push_back(state);
        names.push_back(entry);
    }
    return names;
}

// A switch's pages by name, in the order they were written.
std::vector<std::string> PageNames(ControlInterface& control)
{
    std::vector<std::string> names;
    const auto list = QueryAs<ChildListInterface>(&control);
    QuellarPtr<QuellarSmartArray> children;
    if (!list || !list->GetChildren(children))
        return names;
    for (int32_t i = 0; i < children->Count(); ++i) {
        QuellarPtr<> child;
        children->GetAt(child, i);
        const auto page = QueryAs<ControlInterface>(child.get());
        QuellarPtr<QuellarUString> name;
        if (page && page->GetName(name))
            names.push_back(EncodeUtf8(TextOf(name.get())));
    }
    return names;
}

class DemoSkinTest : public SkinFixture {
protected:
    void SetUp() override
    {
        SkinFixture::SetUp();
        front = Create<MobileSkinSettingsInterface>();
        player = Create<MobilePlayerSettingsInterface>();
        ASSERT_TRUE(front && player);
    }
    void TearDown() override
    {
        front = nullptr;
        player = nullptr;
        SkinFixture::TearDown();
    }

    Loaded LoadBuilt(const std::u16string& url, const std::vector<std::u16string_view>& defines)
    {
        for (std::u16string_view define : defines)
            front->AddDefine(UText(define).get());
        Loaded loaded;
        QuellarPtr<QuellarUString> error;
        front->LoadSkin(loaded.skin, UText(url).get(), player.get(), &error, 0, nullptr, nullptr, nullptr, nullptr,
            nullptr);
        loaded.result = loaded.skin ? Result::Ok : Result::Failed;
        loaded.error = error ? TextOf(error.get()) : u"";
        return loaded;
    }

    // The sizes the client reads from stored definitions' "prefSize".
    static void ExpectPrefSizes(MobileSkinInterface& skin, std::initializer_list<std::pair<const char16_t*, Size>> sizes)
    {
        for (const auto& [name, expected] : sizes) {
            const QuellarPtr<ControlInterface> control = Stored(skin, name);
            ASSERT_TRUE(control) << EncodeUtf8(name);
            Size size {};
            control->GetPrefSize(&size);
            EXPECT_EQ(size.width, expected.width) << EncodeUtf8(name);
            EXPECT_EQ(size.height, expected.height) << EncodeUtf8(name);
        }
    }

    QuellarPtr<MobileSkinSettingsInterface> front;
    QuellarPtr<MobilePlayerSettingsInterface> player;
};

// The defines the client sets on a phone with a touch screen, without one, and with the channel
// strip in the OSD.
TEST_F(DemoSkinTest, LoadsWithoutErrorUnderEveryDefineSet)
{
    const std::vector<std::vector<std::u16string_view>> sets = {
        {u"BASE_MOBILE", u"BASE_MOBILE_SCREEN"}, {u"BASE_MOBILE"}, {u"BASE_MOBILE", u"BASE_OSDBROWSER"}};
    for (const auto& defines : sets) {
        front = Create<MobileSkinSettingsInterface>();
        ASSERT_TRUE(front);
        const Loaded loaded = LoadBuilt(Wide(kSkinFolder) + u"/skin.xml", defines);
        EXPECT_EQ(loaded.result, 0) << defines.size();
        EXPECT_EQ(loaded.error, u"") << defines.size();
    }
}

// The loader skips element names it does not know without a word, so a misspelt tag would simply
// be missing from the screen: every element must be one the loader reads, in a place it reads it.
TEST_F(DemoSkinTest, EveryElementIsOneTheLoaderReads)
{
    std::set<std::u16string> known = {u"if", u"color", u"image", u"alphamask", u"alphabrightness", u"changehue",
        u"replacecolor", u"font"};
    for (int32_t index = 0;; ++index) {
        const auto control = Create<ControlInterface>(ControlInterface::kId, index);
        if (!control)
            break;
        known.insert(control->GetTag());
    }
    ASSERT_TRUE(known.count(u"switch") && known.count(u"osdpanel"));

    const auto root = ParseDocument(ReadFile(CheckoutPath("demo-skin/skin.xml")));
    ASSERT_TRUE(root);
    std::vector<std::u16string> strays;
    auto walk = [&](auto& self, XMLTagInterface& element, const std::u16string& parent) -> void {
        QuellarPtr<BidirectionalEnumeratorInterface> children;
        if (!element.EnumerateChildTags(children))
            return;
        while (children->MoveNext() == 1) {
            InterfaceView* current = nullptr;
            const auto child = QueryAs<XMLTagInterface>(children->Current(current));
            if (!child)
                continue;
            QuellarPtr<QuellarUString> name;
            child->GetName(name);
            const std::u16string tag = TextOf(name.get());
            const bool placed = tag == u"else" ? parent == u"if"
                : tag == u"state"               ? parent == u"switch"
                                                : known.count(tag) > 0;
            if (!placed)
                strays.push_back(parent + u">" + tag);
            self(self, *child, tag);
        }
    };
    walk(walk, *root, u"skin");
    for (const std::u16string& stray : strays)
        ADD_FAILURE() << std::string(stray.begin(), stray.end());
}

// Every name the client looks up is there, answering the interface the client asks it for (with
// the OSD's channel strip, which only that define brings).
TEST_F(DemoSkinTest, EveryNameTheClientLooksUpResolves)
{
    const Loaded loaded =
        LoadBuilt(Wide(kSkinFolder) + u"/skin.xml", {u"BASE_MOBILE", u"BASE_MOBILE_SCREEN", u"BASE_OSDBROWSER"});
    ASSERT_EQ(loaded.result, 0) << std::string(loaded.error.begin(), loaded.error.end());
    const QuellarPtr<ControlInterface> main = Stored(*loaded.skin, u"main");
    const QuellarPtr<ControlInterface> osd = Stored(*loaded.skin, u"video-osd");
    ASSERT_TRUE(main && osd);

    const std::vector<SkinName> names = ReadNames();
    ASSERT_GT(names.size(), 80u);
    for (const SkinName& entry : names) {
        SCOPED_TRACE(entry.name);
        const std::u16string name = Wide(entry.name);
        if (entry.getter == "image") {
            QuellarPtr<ImageSurfaceInterface> image;
            loaded.skin->GetStoredImage(image, name.c_str());
            EXPECT_TRUE(image);
            continue;
        }
        QuellarPtr<ControlInterface> control;
        if (entry.getter == "stored")
            control = Stored(*loaded.skin, name.c_str());
        else
            (entry.getter == "main" ? main : osd)->FindByName(control, UText(name).get(), 1);
        ASSERT_TRUE(control);
        EXPECT_TRUE(QueryAs<InterfaceView>(control.get(), IdFor<InterfaceView>::Checked(entry.interface)));
        if (!entry.states.empty()) {
            EXPECT_EQ(PageNames(*control), entry.states);
        }
    }
}

// The values the client reads from stored definitions rather than from placed controls.
TEST_F(DemoSkinTest, StoredValuesCarryWhatTheClientReads)
{
    const Loaded loaded = LoadBuilt(Wide(kSkinFolder) + u"/skin.xml", {u"BASE_MOBILE"});
    ASSERT_EQ(loaded.result, 0);
    ExpectPrefSizes(*loaded.skin, {{u"matrixSize", {2, 2}}, {u"thumbnail", {64, 48}}, {u"logo", {40, 30}}});
    const QuellarPtr<ControlInterface> timeout = Stored(*loaded.skin, u"frezeTimeout");
    ASSERT_TRUE(timeout);
    QuellarPtr<QuellarUString> seconds;
    timeout->GetName(seconds);
    EXPECT_EQ(TextOf(seconds.get()), u"300");

    const QuellarPtr<ControlInterface> osd = Stored(*loaded.skin, u"video-osd");
    QuellarPtr<QuellarSmartArray> panels;
    osd->CollectOsdPanels(panels);
    ASSERT_TRUE(panels);
    EXPECT_EQ(panels->Count(), 7);
    QuellarPtr<QuellarSmartArray> windows;
    Stored(*loaded.skin, u"main")->CollectVideoWindows(windows);
    ASSERT_TRUE(windows);
    EXPECT_EQ(windows->Count(), 1);
}

// The points the end-to-end runs tap lie inside their controls and the video rectangle they watch
// is the video window's, on the page that shows it.
TEST_F(DemoSkinTest, TheEndToEndPositionsMatchTheSkin)
{
    const Loaded loaded = LoadBuilt(Wide(kSkinFolder) + u"/skin.xml", {u"BASE_MOBILE", u"BASE_MOBILE_SCREEN"});
    ASSERT_EQ(loaded.result, 0) << std::string(loaded.error.begin(), loaded.error.end());
    const QuellarPtr<ControlInterface> main = Stored(*loaded.skin, u"main");
    ASSERT_TRUE(main);
    HeadlessHost* host = new HeadlessHost(clock);
    const QuellarPtr<ControlHostInterface> held(host->hostView());
    ASSERT_EQ(host->Attach(main.get(), 480, 640), 0);
    host->SetProperty(nullptr, UText(u"screen.state").get(), UText(u"playback").get());
    host->Refresh();

    std::istringstream lines(ReadFile(CheckoutPath("tests/e2e/positions.txt")));
    std::set<std::string> seen;
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string name;
        std::vector<int32_t> numbers;
        fields >> name;
        for (int32_t number; fields >> number;)
            numbers.push_back(number);
        SCOPED_TRACE(line);
        QuellarPtr<ControlInterface> control;
        main->FindByName(control, UText(Wide(name)).get(), 1);
        ASSERT_TRUE(control);
        Rect rect {};
        control->GetRect(&rect);
        if (numbers.size() == 4) {
            EXPECT_EQ(rect, (Rect {numbers[0], numbers[1], numbers[0] + numbers[2], numbers[1] + numbers[3]}));
        } else {
            ASSERT_EQ(numbers.size(), 2u);
            EXPECT_TRUE(numbers[0] >= rect.left && numbers[0] < rect.right && numbers[1] >= rect.top
                && numbers[1] < rect.bottom);
        }
        seen.insert(name);
    }
    EXPECT_EQ(seen, (std::set<std::string> {"button-play", "sbutton-list", "sbutton-main", "main-video-window"}));
    host->Detach();
}

std::u16string NameOf(InterfaceView* view)
{
    const auto control = QueryAs<ControlInterface>(view, ControlInterface::kElementId);
    QuellarPtr<QuellarUString> name;
    return control && control->GetName(name) ? std::u16string(TextOf(name.get())) : std::u16string();
}

// The demo skin's OSD as the client's OSD filter hosts it: laid out at its preferred size on a root
// host, every panel over one overlay and the panels of one "singleshow" name grouped.
struct HostedOsd {
    ~HostedOsd()
    {
        for (const auto& [name, group] : groups)
            group->Clear();
        for (const auto& [name, panel] : panels)
            panel->DetachOverlay();
        if (root)
            root->SetHost(nullptr);
    }

    void Tick()
    {
        for (const auto& [name, panel] : panels)
            panel->Tick();
    }

    // ffmpeg's test frame in the top left corner of a black picture of the OSD's size, with the
    // overlay's layers over it when `withLayers`.
    QuellarPtr<CanvasInterface> Frame(bool withLayers)
    {
        const auto frame = ReadPng(CheckoutPath("tests/controls/fixtures/osd/frame.png"));
        auto screen = Create<CanvasInterface>();
        const uint32_t black = 0xFF000000;
        screen->Create(size.width, size.height, 1, nullptr, 0);
        screen->FillRect({0, 0, size.width, size.height}, &black);
        if (frame)
            screen->DrawImage(0, 0, frame.get());
        if (withLayers)
            overlay->Compose(screen.get());
        return screen;
    }

    QuellarPtr<ControlInterface> root;
    Size size {};
    const QuellarPtr<TestRootHost> host {new TestRootHost};
    const QuellarPtr<FakeOverlayHost> overlay {new FakeOverlayHost};
    std::map<std::u16string, QuellarPtr<OSDPanelInterface>> panels;
    std::map<std::u16string, QuellarPtr<OSDPanelGroupInterface>> groups;
};

// `root` is the skin's stored control "video-osd".
void HostOsd(QuellarPtr<ControlInterface> root, HostedOsd& osd)
{
    osd.root = std::move(root);
    ASSERT_TRUE(osd.root);
    osd.root->GetPrefSize(&osd.size);
    osd.root->SetHost(osd.host.get());
    const Rect place {0, 0, osd.size.width, osd.size.height};
    osd.root->SetRect(&place, 0);
    QuellarPtr<QuellarSmartArray> collected;
    osd.root->CollectOsdPanels(collected);
    ASSERT_TRUE(collected);
    for (int32_t i = 0; i < collected->Count(); ++i) {
        QuellarPtr<> held;
        const QuellarPtr<OSDPanelInterface> panel = QueryAs<OSDPanelInterface>(collected->GetAt(held, i));
        ASSERT_TRUE(panel);
        panel->SetVideoState(1, 1);
        panel->AttachOverlay(osd.overlay.get());
        osd.panels[NameOf(held.get())] = panel;
    }
    const auto holder = std::make_shared<const OSDPanelListHolder>(OSDPanelListHolder {collected});
    for (const auto& [name, panel] : osd.panels) {
        QuellarPtr<QuellarUString> key;
        panel->GetSingleShow(key);
        if (!key || key->length() == 0)
            continue;
        auto& group = osd.groups[std::u16string(TextOf(key.get()))];
        if (!group)
            group = QuellarPtr<OSDPanelGroupInterface>(new OSDPanelGroup(holder, key));
        group->AddPanel(panel.get());
    }
}

// The demo skin's OSD hosted on a manual clock, and a listener for what its controls report.
struct PhoneOsd {
    // `loaded` is the demo skin loaded for a phone; it lives as long as the OSD.
    void Host(QuellarPtr<MobileSkinInterface> loaded)
    {
        skin = std::move(loaded);
        ASSERT_TRUE(skin);
        QuellarPtr<ControlInterface> root;
        skin->GetStoredControl(root, u"video-osd");
        HostOsd(root, osd);
    }

    os::testing::ManualClock clock;
    QuellarPtr<MobileSkinInterface> skin;
    HostedOsd osd;
    const QuellarPtr<RecordingPropertyListener> heard {new RecordingPropertyListener};
};

// Pictures of one size.
int32_t DifferingPixels(ImageSurfaceInterface& a, ImageSurfaceInterface& b)
{
    int32_t differing = 0;
    for (int32_t y = 0; y < a.GetHeight(); ++y)
        for (int32_t x = 0; x < a.GetWidth(); ++x)
            differing += a.GetScanline(y)[x] != b.GetScanline(y)[x];
    return differing;
}

// The OSD laid out at its preferred size over ffmpeg's test frame, as the overlay host composes
// the panels' layers: a tap shows the playback controls (the statistics beside them once asked
// for); the channel strip then takes their place, for the OSD shows one group at a time; with
// every panel hidden only the frame is left.
TEST_F(DemoSkinTest, TheOsdOverTheVideoFrameMatchesItsGolden)
{
    os::testing::ManualClock clock;
    const Loaded loaded = LoadBuilt(Wide(kSkinFolder) + u"/skin.xml", {u"BASE_MOBILE", u"BASE_MOBILE_SCREEN",
        u"BASE_OSDBROWSER"});
    ASSERT_EQ(loaded.result, 0);
    HostedOsd osd;
    HostOsd(Stored(*loaded.skin, u"video-osd"), osd);
    ASSERT_FALSE(HasFatalFailure());
    QuellarPtr<ControlInterface> focus;
    EXPECT_TRUE(QueryAs<FocusGroupInterface>(osd.root->FindByName(focus, UText(u"focus-osd").get(), 1)));
    QuellarPtr<ControlInterface> statistics;
    osd.root->FindByName(statistics, UText(u"tv-statistics").get(), 1);
    const auto statisticsSwitch = QueryAs<PropertyListenerInterface>(statistics);
    ASSERT_TRUE(statisticsSwitch);
    statisticsSwitch->OnPropertyChanged(UText(u"tv-statistics.state").get(), UText(u"tv-statistics-on").get());
    auto& panels = osd.panels;
    ASSERT_EQ(panels.size(), 8u);
    EXPECT_EQ(osd.groups.size(), 1u);
    // What the client shows after a tap on the picture of a film.
    for (const char16_t* name : {u"osd-main", u"osd-power", u"osd-coverage", u"osd-progress", u"osd-down",
             u"osd-statistics"})
        EXPECT_EQ(panels.at(name)->ShowIfAllowed(0), 0) << EncodeUtf8(name);
    clock.Advance(600);
    osd.Tick();
    const std::set<std::u16string> controls {u"osd-main", u"osd-power", u"osd-coverage", u"osd-progress",
        u"osd-down", u"osd-statistics"};
    for (const auto& [name, panel] : panels)
        EXPECT_EQ(panel->IsHidden(), controls.contains(name) ? 0 : 1) << EncodeUtf8(name);
    // The frame is smaller than the OSD's layout: the rest of the picture is black.
    ExpectMatchesGolden(*osd.Frame(true), "demo-osd", {1.0, 64});

    // The channel strip replaces the controls of its group; the bottom bar the client shows itself.
    panels.at(u"osd-progress")->FinishNow();
    EXPECT_EQ(panels.at(u"osd-pip")->ShowIfAllowed(0), 0);
    clock.Advance(1100);
    osd.Tick();
    for (const char16_t* name : {u"osd-main", u"osd-power", u"osd-coverage"})
        EXPECT_EQ(panels.at(name)->IsFullyHidden(), 1) << EncodeUtf8(name);
    for (const char16_t* name : {u"osd-pip", u"osd-browser", u"osd-down"})
        EXPECT_EQ(panels.at(name)->IsHidden(), 0) << EncodeUtf8(name);
    ExpectMatchesGolden(*osd.Frame(true), "demo-osd-channels", {1.0, 64});

    for (const auto& [name, panel] : panels)
        panel->FinishNow();
    osd.Tick();
    for (const auto& [name, panel] : panels)
        EXPECT_EQ(panel->IsFullyHidden(), 1) << EncodeUtf8(name);
    EXPECT_EQ(DifferingPixels(*osd.Frame(true), *osd.Frame(false)), 0);
}

// Keys reach the OSD's buttons as the OSD filter hands them on, to its root. While nothing in the
// OSD has the focus no arrow is taken, so they stay the client's seek and volume keys even with
// the panels shown; once the focus is on the volume (where the client puts it for Up and Down), Up
// and Down set the volume, Left and Right walk the buttons of the panels shown, marking the one
// reached, and Return presses it. Panels that hide take the focus with them.
TEST_F(DemoSkinTest, TheOsdButtonsTakeTheKeysOnceTheFocusIsInTheOsd)
{
    PhoneOsd phone;
    phone.Host(LoadBuilt(Wide(kSkinFolder) + u"/skin.xml", {u"BASE_MOBILE", u"BASE_MOBILE_SCREEN"}).skin);
    ASSERT_FALSE(HasFatalFailure());
    auto& [clock, skin, osd, heard] = phone;
    for (const char16_t* name : {u"volume.position", u"button_pause.click"})
        osd.host->properties->Subscribe(heard.get(), UText(name).get());
    const auto key = [&](int32_t flags) {
        const int32_t taken = osd.root->Input(-1, -1, InputEventType::KeyDown, flags);
        osd.root->Input(-1, -1, InputEventType::KeyUp, flags);
        osd.host->Refresh();
        // The OSD filter's next tick draws what changed.
        clock.Advance(30);
        osd.Tick();
        return taken;
    };
    QuellarPtr<ControlInterface> found;
    const auto focusGroup = QueryAs<FocusGroupInterface>(osd.root->FindByName(found, UText(u"focus-osd").get(), 1));
    const auto refill = QueryAs<PropertyHostInterface>(found);
    ASSERT_TRUE(focusGroup && refill);
    const auto focused = [&] {
        QuellarPtr<FocusItemInterface> item;
        focusGroup->GetFocusItem(item);
        return item ? NameOf(item.get()) : std::u16string(u"(none)");
    };
    const std::initializer_list<int32_t> arrows {kKeyLeft, kKeyRight, kKeyUp, kKeyDown};
    for (const int32_t arrow : arrows)
        EXPECT_EQ(key(arrow), 0) << "hidden, " << arrow;

    // A tap on the picture of a film; each panel that comes up tells the focus control of it.
    for (const char16_t* name : {u"osd-main", u"osd-progress", u"osd-down"})
        EXPECT_EQ(osd.panels.at(name)->ShowIfAllowed(0), 0) << EncodeUtf8(name);
    clock.Advance(600);
    osd.Tick();
    for (const auto& [name, panel] : osd.panels)
        panel->RestoreHold();
    for (const int32_t arrow : arrows)
        EXPECT_EQ(key(arrow), 0) << "shown, " << arrow;
    EXPECT_EQ(key(kKeyAction), 0);
    EXPECT_EQ(focused(), u"(none)");

    // What the client does for Up and Down.
    osd.host->SetProperty(nullptr, UText(u"volume.duration").get(), Boxed(100).get());
    osd.host->SetProperty(nullptr, UText(u"volume.position").get(), Boxed(50).get());
    refill->SetProperty(nullptr, UText(u"updateSubFocuses").get(), nullptr);
    QuellarPtr<ControlInterface> volume;
    osd.root->FindByName(volume, UText(u"volume").get(), 1);
    ASSERT_EQ(focusGroup->SetFocusItem(QueryAs<FocusItemInterface>(volume).get(), 1), 0);
    heard->heard.clear();
    EXPECT_EQ(key(kKeyUp), kInputTaken);
    ASSERT_FALSE(heard->heard.empty());
    EXPECT_EQ(heard->heard.back().name, u"volume.position");
    EXPECT_GT(heard->heard.back().number, 50) << "Up is louder";
    EXPECT_EQ(key(kKeyDown), kInputTaken);
    EXPECT_EQ(heard->heard.back().number, 50);
    EXPECT_EQ(focused(), u"volume");

    const auto unmarked = osd.Frame(true);
    for (const char16_t* next : {u"button_right", u"button_left", u"button_pause"}) {
        EXPECT_EQ(key(kKeyLeft), kInputTaken);
        EXPECT_EQ(focused(), next);
    }
    const auto marked = osd.Frame(true);
    EXPECT_GT(DifferingPixels(*unmarked, *marked), 0);
    ExpectMatchesGolden(*marked, "demo-osd-focus", {1.0, 64});
    heard->heard.clear();
    EXPECT_EQ(key(kKeyAction), kInputTaken);
    ASSERT_EQ(heard->heard.size(), 1u);
    EXPECT_EQ(heard->heard[0].name, u"button_pause.click");
    // Across the row the focus moves by place: up to the nearest control of the panels above (the
    // sharpness, which then takes Left and Right), down to the nearest of the row.
    EXPECT_EQ(key(kKeyUp), kInputTaken);
    EXPECT_EQ(focused(), u"brc_sharpness");
    EXPECT_EQ(key(kKeyDown), kInputTaken);
    EXPECT_EQ(focused(), u"button_left");

    // Back hides the panels: once gone, their buttons leave the focus and the arrows are free again.
    for (const auto& [name, panel] : osd.panels)
        panel->FinishNow();
    osd.Tick();
    for (const auto& [name, panel] : osd.panels)
        panel->RestoreHold();
    EXPECT_EQ(focused(), u"(none)");
    for (const int32_t arrow : arrows)
        EXPECT_EQ(key(arrow), 0) << "hidden again, " << arrow;
    for (const char16_t* name : {u"volume.position", u"button_pause.click"})
        osd.host->properties->Unsubscribe(heard.get(), UText(name).get());
}

// A film's position bar seeks where the finger lets it go: a tap on the bar, and a drag of its
// thumb, each report one position, the film's time under the finger (the bar runs from 280 to 608 of
// the OSD's 640 pixels, between its arrows).
TEST_F(DemoSkinTest, ATapOrADragOnTheFilmsPositionBarReportsWhereItEnded)
{
    PhoneOsd phone;
    phone.Host(LoadBuilt(Wide(kSkinFolder) + u"/skin.xml", {u"BASE_MOBILE", u"BASE_MOBILE_SCREEN"}).skin);
    ASSERT_FALSE(HasFatalFailure());
    auto& [clock, skin, osd, heard] = phone;
    osd.host->properties->Subscribe(heard.get(), UText(u"progress_bar.deferredPosition").get());
    // What the client shows after a tap on the picture of a film: the panels above the bar, too.
    for (const char16_t* name : {u"osd-main", u"osd-power", u"osd-coverage", u"osd-progress", u"osd-down"})
        EXPECT_EQ(osd.panels.at(name)->ShowIfAllowed(0), 0) << EncodeUtf8(name);
    clock.Advance(600);
    osd.Tick();
    for (const auto& [name, panel] : osd.panels)
        panel->RestoreHold();
    // What the client sets for a film of 100 s, 10 s in.
    constexpr int32_t kDuration = 100'000;
    osd.host->SetProperty(nullptr, UText(u"progress_bar.duration").get(), Boxed(kDuration).get());
    osd.host->SetProperty(nullptr, UText(u"progress_bar.position").get(), Boxed(10'000).get());
    osd.host->Refresh();
    constexpr int32_t kBarY = 344 + 18;
    constexpr int32_t kTrackLeft = 280;
    constexpr int32_t kTrackLength = 328;
    const auto timeAt = [&](int32_t x) { return (x - kTrackLeft) * kDuration / kTrackLength; };
    const struct {
        const char* what;
        std::vector<int32_t> xs; // pressed at the first, moved through the others, let go at the last
    } cases[] = {
        {"a tap three quarters along", {526}},
        {"a tap below the signal's panel", {580}},
        {"a drag of the thumb from 10 s to half way", {313, 340, 400, 444}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        heard->heard.clear();
        osd.root->Input(c.xs.front(), kBarY, InputEventType::Press, 1);
        for (size_t i = 1; i < c.xs.size(); ++i) {
            clock.Advance(30);
            osd.root->Input(c.xs[i], kBarY, InputEventType::Move, 1);
        }
        osd.root->Input(c.xs.back(), kBarY, InputEventType::Release, 1);
        osd.host->Refresh();
        ASSERT_EQ(heard->heard.size(), 1u);
        EXPECT_NEAR(heard->heard[0].number, timeAt(c.xs.back()), kDuration / 100);
        // The next starts where this one left the film.
        osd.host->SetProperty(nullptr, UText(u"progress_bar.position").get(), Boxed(10'000).get());
        osd.host->Refresh();
    }
    osd.host->properties->Unsubscribe(heard.get(), UText(u"progress_bar.deferredPosition").get());
}

// The text controls on screen below `control`: below a switch only its current page (its pages
// are its first children, in order).
void CollectShownTexts(ControlInterface& control, std::vector<ControlText*>& texts)
{
    if (auto* text = dynamic_cast<ControlText*>(&control)) {
        texts.push_back(text);
        return;
    }
    const auto list = QueryAs<ChildListInterface>(&control);
    QuellarPtr<QuellarSmartArray> children;
    if (!list || !list->GetChildren(children) || !children)
        return;
    const auto* switcher = dynamic_cast<ControlSwitcher*>(&control);
    for (int32_t i = switcher ? switcher->current() : 0; i >= 0 && i < children->Count(); i += switcher ? children->Count() : 1) {
        QuellarPtr<> child;
        if (const auto shown = QueryAs<ControlInterface>(children->GetAt(child, i), ControlInterface::kElementId))
            CollectShownTexts(*shown, texts);
    }
}

// Why a text does not fit its box, measured with the glyph engine; empty when it fits. A text
// that wraps must fit in the lines its box has room for, with no line cut short; any other text
// must fit line by line as it is.
std::string Misfit(ControlText& text, CanvasTextInterface& glyphs)
{
    const QuellarPtr<QuellarUString>& shown = text.text();
    if (!shown || shown->length() == 0)
        return "";
    Rect box {};
    text.GetRect(&box);
    QuellarPtr<> font;
    text.GetFont(font);
    const auto face = QueryAs<FontInterface>(font);
    if (!face)
        return "no font";
    const std::u16string all(TextOf(shown.get()));
    std::vector<std::u16string> lines;
    if (text.wrap() == ControlText::Force || text.wrap() == ControlText::ForceHeight) {
        for (const ControlText::TextLine& line : text.lines()) {
            const std::u16string laid(TextOf(line.text.get()));
            if (laid.ends_with(u"...") && !all.ends_with(u"..."))
                return "a line is cut short: " + EncodeUtf8(laid);
            lines.push_back(laid);
        }
    } else {
        std::u16string rest = all;
        for (size_t feed; text.wrap() != ControlText::None && (feed = rest.find(u'\n')) != std::u16string::npos;) {
            lines.push_back(rest.substr(0, feed));
            rest.erase(0, feed + 1);
        }
        lines.push_back(rest);
    }
    std::ostringstream why;
    for (const std::u16string& line : lines) {
        const int32_t width = glyphs.MeasureText(font.get(), UText(line).get());
        if (width > box.right - box.left)
            why << "\"" << EncodeUtf8(line) << "\" is " << width << " wide in a box of " << box.right - box.left << "; ";
    }
    const int32_t height = face->GetHeight() * static_cast<int32_t>(lines.size());
    if (height > box.bottom - box.top)
        why << lines.size() << " lines are " << height << " high in a box of " << box.bottom - box.top;
    return why.str();
}

// The longest text the client can make from translation.ttb for the texts it fills from the table.
std::map<std::u16string, std::u16string> LongestTranslations()
{
    std::map<std::string, std::u16string> table;
    std::istringstream lines(ReadFile(CheckoutPath("platform/linux/translation.ttb")));
    const std::regex entry(R"re(^(\S+) "(.*)"\s*$)re");
    std::smatch match;
    for (std::string line; std::getline(lines, line);)
        if (std::regex_match(line, match, entry))
            table[match[1].str()] = DecodeUtf8(match[2].str());
    const auto longest = [&](std::initializer_list<const char*> keys) {
        std::u16string best;
        for (const char* key : keys)
            if (table[key].size() > best.size())
                best = table[key];
        return best;
    };
    std::u16string day = table["I_CurrentDay"];
    day.replace(day.find(u"%day%"), 5, u"28");
    day.replace(day.find(u"%month%"), 7,
        longest({"January", "Febrary", "March", "April", "May", "June", "July", "August", "September", "October",
            "November", "December"}));
    return {{u"connection-error", table["ConnectionError"]}, {u"current-program-day", day},
        {u"osd_message", table["Buffering"] + u": 100%"},
        {u"local-time", table["Battery"] + u": 100%, " + table["BatteryWantReplace"]}};
}

// The text control of that name below `control`, also where a switch of the same name comes first.
ControlText* FindText(ControlInterface& control, std::u16string_view name)
{
    QuellarPtr<QuellarUString> own;
    if (auto* text = dynamic_cast<ControlText*>(&control); text && control.GetName(own) && TextOf(own.get()) == name)
        return text;
    const auto list = QueryAs<ChildListInterface>(&control);
    QuellarPtr<QuellarSmartArray> children;
    for (int32_t i = 0; list && list->GetChildren(children) && children && i < children->Count(); ++i) {
        QuellarPtr<> child;
        const auto below = QueryAs<ControlInterface>(children->GetAt(child, i), ControlInterface::kElementId);
        if (ControlText* found = below ? FindText(*below, name) : nullptr)
            return found;
    }
    return nullptr;
}

void SetText(ControlInterface& root, const std::u16string& name, const std::u16string& value)
{
    ControlText* text = FindText(root, name);
    ASSERT_TRUE(text) << EncodeUtf8(name);
    text->OnPropertyChanged(UText(name + u".text").get(), UText(value).get());
}

// No text of any page is wider or taller than its box, neither with the demo's own texts nor with
// the longest the client makes from its translation table: on the screen's pages with the loading
// indications on and rows in every list, and in the OSD at the layouts the filter gives it.
TEST_F(DemoSkinTest, EveryTextFitsItsBoxOnEveryPage)
{
    const Loaded loaded =
        LoadBuilt(Wide(kSkinFolder) + u"/skin.xml", {u"BASE_MOBILE", u"BASE_MOBILE_SCREEN", u"BASE_OSDBROWSER"});
    ASSERT_EQ(loaded.result, 0) << EncodeUtf8(loaded.error);
    const QuellarPtr<ControlInterface> main = Stored(*loaded.skin, u"main");
    const QuellarPtr<ControlInterface> osd = Stored(*loaded.skin, u"video-osd");
    ASSERT_TRUE(main && osd);
    const auto canvas = Create<CanvasInterface>();
    ASSERT_EQ(canvas->Create(1, 1, 0, nullptr, 0), 0);
    auto* glyphs = static_cast<CanvasTextInterface*>(canvas->QueryInterface(CanvasTextInterface::kId));
    ASSERT_TRUE(glyphs);

    HeadlessHost* host = new HeadlessHost(clock);
    const QuellarPtr<ControlHostInterface> held(host->hostView());
    ASSERT_EQ(host->Attach(main.get(), 480, 640), 0);
    std::string error;
    const QuellarPtr<QuellarSmartArray> rows =
        ReadBrowserRecords(CheckoutPath("tests/skinshot/fixtures/demo-records.xml"), error);
    ASSERT_TRUE(rows) << error;
    for (const char16_t* name : {u"browser-list", u"main-browser-logos", u"main-browser-vod"}) {
        QuellarPtr<ControlInterface> control;
        const auto browser = QueryAs<BrowserInterface>(main->FindByName(control, UText(name).get(), 1));
        ASSERT_TRUE(browser);
        browser->SetItems(rows.get());
        browser->Reset(0);
    }
    for (const char16_t* loading : {u"loading", u"loading2", u"loading_list", u"loading_list2", u"loading_vod",
             u"loading_vod2", u"loading_matrix"})
        host->SetProperty(nullptr, UText(std::u16string(loading) + u".state").get(), UText(u"loading_on").get());
    host->SetProperty(nullptr, UText(u"programState.state").get(), UText(u"active").get());

    const std::map<std::u16string, std::u16string> english {{u"current-channel", u"Demo Three"},
        {u"connection-error", u"No connection"}, {u"current-program-day", u"Today"},
        {u"current-channel-program1", u"19:36 Demo Three now"}, {u"current-channel-program2", u"20:36 Demo Three next"},
        {u"playback_position", u"1:45:00 / 2:00:00"}, {u"osd_message", u"Buffering: 45%"},
        {u"local-time", u"12:45 PM"}, {u"tv-statistics", u"9999 kbps 25.0 fps "},
        {u"main_statistics", u"9999 kbps 25.0 fps 100% data 100% cpu"}};
    const std::map<std::u16string, std::u16string> translated = LongestTranslations();
    const auto pass = [&](const char* language, const std::map<std::u16string, std::u16string>& texts) {
        for (const auto& [name, value] : texts) {
            SetText(name.starts_with(u"current-channel-") || name.starts_with(u"playback") || name == u"osd_message"
                        || name == u"local-time" || name.find(u"statistics") != std::u16string::npos
                    ? *osd
                    : *main,
                name, value);
        }
        for (const char16_t* page : {u"main", u"list", u"matrix", u"vod", u"playback", u"dialogs"}) {
            host->SetProperty(nullptr, UText(u"screen.state").get(), UText(page).get());
            host->Refresh();
            std::vector<ControlText*> texts;
            CollectShownTexts(*main, texts);
            EXPECT_GE(texts.size(), 2u) << EncodeUtf8(page);
            for (ControlText* text : texts)
                EXPECT_EQ(Misfit(*text, *glyphs), "") << language << ", page " << EncodeUtf8(page) << ": \""
                                                      << EncodeUtf8(TextOf(text->text().get())) << "\"";
        }
        // The OSD of a 320 x 240 or 640 x 480 picture, and of a 176 x 144 one.
        for (const Rect layout : {Rect {0, 0, 640, 480}, Rect {0, 0, 592, 485}}) {
            osd->SetRect(&layout, 0);
            std::vector<ControlText*> texts;
            CollectShownTexts(*osd, texts);
            EXPECT_GT(texts.size(), 8u);
            for (ControlText* text : texts) {
                text->Relayout(true);
                EXPECT_EQ(Misfit(*text, *glyphs), "") << language << ", OSD " << layout.right << ": \""
                                                      << EncodeUtf8(TextOf(text->text().get())) << "\"";
            }
        }
    };
    QuellarPtr<ControlInterface> statistics;
    osd->FindByName(statistics, UText(u"tv-statistics").get(), 1);
    QueryAs<PropertyListenerInterface>(statistics)->OnPropertyChanged(
        UText(u"tv-statistics.state").get(), UText(u"tv-statistics-on").get());
    pass("English", english);
    pass("longest translation", translated);
    host->Detach();
}

// The client's window paints each invalidated area at once. A loading indication that comes on
// there is drawn whole, as a full repaint draws it: the page that shows it is laid out, and its
// switch's new extent known to the containers above, before the repaint it asks for.
TEST_F(DemoSkinTest, ALoadingTextThatComesOnIsDrawnWholeAtOnce)
{
    const Loaded loaded = LoadBuilt(Wide(kSkinFolder) + u"/skin.xml", {u"BASE_MOBILE", u"BASE_MOBILE_SCREEN"});
    ASSERT_EQ(loaded.result, 0);
    const QuellarPtr<ControlInterface> main = Stored(*loaded.skin, u"main");
    HeadlessHost* host = new HeadlessHost(clock);
    const QuellarPtr<ControlHostInterface> held(host->hostView());
    ASSERT_EQ(host->Attach(main.get(), 480, 640), 0);
    for (const auto& [page, loading] : {std::pair {u"list", u"loading_list2"}, {u"matrix", u"loading_matrix"}}) {
        SCOPED_TRACE(EncodeUtf8(loading));
        const UStringPtr state = UText(std::u16string(loading) + u".state");
        host->SetPaintAtOnce(false);
        host->SetProperty(nullptr, UText(u"screen.state").get(), UText(page).get());
        host->SetProperty(nullptr, state.get(), UText(u"loading_off").get());
        host->Refresh();
        ASSERT_EQ(host->Paint(), 0);
        host->SetPaintAtOnce(true);
        host->SetProperty(nullptr, state.get(), UText(u"loading_on").get());
        host->Refresh();
        CanvasInterface& canvas = *host->canvas();
        std::vector<uint32_t> atOnce;
        for (int32_t y = 0; y < 640; ++y)
            atOnce.insert(atOnce.end(), canvas.GetScanline(y), canvas.GetScanline(y) + 480);
        ASSERT_EQ(host->Paint(), 0);
        int32_t differing = 0;
        for (int32_t y = 0; y < 640; ++y)
            for (int32_t x = 0; x < 480; ++x)
                differing += atOnce[static_cast<size_t>(y * 480 + x)] != canvas.GetScanline(y)[x];
        EXPECT_EQ(differing, 0);
    }
    host->SetPaintAtOnce(false);
    host->Detach();
}

// On a 240x320 screen the client loads the skin at scale 192: sizes shrink, yet the matrix keeps
// two columns and two rows because its size rounds back to 2.
TEST_F(DemoSkinTest, AtScale192TheMatrixKeepsTwoByTwo)
{
    const int32_t scale = 192;
    front->SetScale(&scale);
    const Loaded loaded = LoadBuilt(Wide(kSkinFolder) + u"/skin.xml", {u"BASE_MOBILE"});
    ASSERT_EQ(loaded.result, 0) << std::string(loaded.error.begin(), loaded.error.end());
    ExpectPrefSizes(*loaded.skin, {{u"matrixSize", {2, 2}}, {u"thumbnail", {48, 36}}, {u"logo", {30, 23}}});
    QuellarPtr<ImageSurfaceInterface> background;
    loaded.skin->GetStoredImage(background, u"background-image");
    ASSERT_TRUE(background);
    EXPECT_EQ(background->GetWidth(), 360);
}

// The channel strip's panel joins the OSD only in builds that ask for it.
TEST_F(DemoSkinTest, TheChannelStripPanelFollowsItsDefine)
{
    const Loaded loaded = LoadBuilt(Wide(kSkinFolder) + u"/skin.xml", {u"BASE_MOBILE", u"BASE_OSDBROWSER"});
    ASSERT_EQ(loaded.result, 0);
    QuellarPtr<QuellarSmartArray> panels;
    Stored(*loaded.skin, u"video-osd")->CollectOsdPanels(panels);
    ASSERT_TRUE(panels);
    EXPECT_EQ(panels->Count(), 8);
}

// Both places the client looks for its skin hold the same document and pictures.
TEST_F(DemoSkinTest, TheArchiveLoadsLikeTheFolder)
{
    const Loaded loaded = LoadBuilt(Wide(kSkinArchive) + u"::skin.xml", {u"BASE_MOBILE"});
    EXPECT_EQ(loaded.result, 0);
    EXPECT_EQ(loaded.error, u"");
    QuellarPtr<ImageSurfaceInterface> background;
    loaded.skin->GetStoredImage(background, u"background-image");
    ASSERT_TRUE(background);
}

// The archive holds the document, both blank pictures and every picture the document names, and
// nothing the folder beside it lacks; it is listed through the file system's ZIP driver.
TEST_F(DemoSkinTest, TheArchiveHoldsTheDocumentAndEveryPictureItNames)
{
    const auto files = QueryAs<DirectoryEnumInterface>(Create<FileSystemInterface>());
    ASSERT_TRUE(files);
    const std::string prefix = kSkinArchive + "::";
    std::set<std::string> archived;
    QuellarPtr<EnumeratorInterface> entries;
    files->Enumerate(entries, UText(Wide(prefix)).get(), nullptr);
    while (entries && entries->MoveNext()) {
        InterfaceView* current = nullptr;
        const auto entry = QueryAs<DirectoryEntryInterface>(entries->Current(current));
        UStringPtr url;
        const std::string name = EncodeUtf8(TextOf(entry->GetURL(url).get()));
        archived.insert(name.starts_with(prefix) ? name.substr(prefix.size()) : name);
    }

    std::set<std::string> named {"skin.xml", "blank.jpg", "blank.png"};
    const std::string document = ReadFile(CheckoutPath("demo-skin/skin.xml"));
    const std::regex picture(R"re(image="([^"]+\.(png|jpg|bmp))")re");
    for (auto match = std::sregex_iterator(document.begin(), document.end(), picture); match != std::sregex_iterator();
         ++match)
        named.insert((*match)[1].str());
    for (const std::string& name : named)
        EXPECT_TRUE(archived.contains(name)) << name << " is not in the archive";

    std::set<std::string> inFolder;
    for (const auto& file : std::filesystem::directory_iterator(kSkinFolder))
        inFolder.insert(file.path().filename().string());
    EXPECT_EQ(archived, inFolder);
}

// The pictures drawn by the generator are the same on every run, and the same as those the build
// put beside the program.
TEST(DemoSkinPicturesTest, TwoRunsOfTheGeneratorWriteTheSameFiles)
{
    TempFolder first;
    TempFolder second;
    RunTool(std::string(QUELLAR_DEMO_SKIN_IMAGES) + " " + first.path().string());
    RunTool(std::string(QUELLAR_DEMO_SKIN_IMAGES) + " " + second.path().string());
    int32_t pictures = 0;
    for (const auto& file : std::filesystem::directory_iterator(first.path())) {
        const std::filesystem::path name = file.path().filename();
        SCOPED_TRACE(name.string());
        const std::string bytes = ReadFile(file.path());
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes, ReadFile(second.path() / name));
        EXPECT_EQ(bytes, ReadFile(std::filesystem::path(kSkinFolder) / name));
        ++pictures;
    }
    EXPECT_GE(pictures, 20);
}

// The pictures made by ImageMagick have the sizes the document places them at.
TEST(DemoSkinPicturesTest, TheOutsidePicturesHaveTheSizesTheDocumentExpects)
{
    QUELLAR_REQUIRE_TOOL("identify", "imagemagick");
    const std::pair<const char*, const char*> sizes[] = {
        {"blank.jpg", "480 640"}, {"status-ramp.png", "480 40"}, {"seal-mark.bmp", "16 16"}};
    for (const auto& [name, size] : sizes)
        EXPECT_EQ(RunTool("identify -format '%w %h' " + CheckoutPath("demo-skin/" + std::string(name)).string()), size)
            << name;
}

TEST(DemoSkinPicturesTest, TheDocumentIsWellFormedXml)
{
    QUELLAR_REQUIRE_TOOL("xmllint", "libxml2-utils");
    EXPECT_EQ(RunTool("xmllint --noout " + CheckoutPath("demo-skin/skin.xml").string()), "");
}

// Each page of the client's screen, as skinshot renders it.
class DemoSkinShotTest : public ServicesFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override { RegisterUiClasses(registry); }

    // The picture's path; what the tool printed in `printed` when given.
    std::string Shot(const std::string& skin, const std::string& options, const std::string& name,
        std::string* printed = nullptr)
    {
        const std::string out = (folder.path() / name).string();
        const std::string output = RunTool(std::string(QUELLAR_SKINSHOT) + " --skin " + skin
            + " --size 480x640 --scale 256 --define BASE_MOBILE --define BASE_MOBILE_SCREEN"
              " --set current-channel.text='Channel One' "
            + options + " --out " + out);
        if (printed)
            *printed = output;
        return out;
    }
    TempFolder folder;
};

// Without rows the browsers stay empty; the pages' own controls and the bars show.
TEST_F(DemoSkinShotTest, RendersEveryPage)
{
    for (const char* page : {"main", "list", "matrix", "vod", "playback", "dialogs"}) {
        SCOPED_TRACE(page);
        const auto picture =
            ReadPng(Shot(kSkinFolder, std::string("--set screen.state=") + page, page + std::string(".png")));
        ASSERT_TRUE(picture);
        ExpectMatchesGolden(*picture, std::string("demo-") + page, {1.0, 64});
    }
}

// Twelve rows from a records file in each of the three browsers of the pages, the loading
// indications off as the client leaves them once its lists are filled.
const std::string kWithRows = [] {
    const std::string records = CheckoutPath("tests/skinshot/fixtures/demo-records.xml").string();
    std::string options;
    for (const char* browser : {"browser-list", "main-browser-logos", "main-browser-vod"})
        options += std::string(" --records ") + browser + "=" + records;
    for (const char* loading : {"loading", "loading2", "loading_list", "loading_list2", "loading_vod", "loading_vod2",
             "loading_matrix"})
        options += std::string(" --set ") + loading + ".state=loading_off";
    return options;
}();

TEST_F(DemoSkinShotTest, RendersEveryPageWithRows)
{
    for (const char* page : {"main", "list", "matrix", "vod", "playback", "dialogs"}) {
        SCOPED_TRACE(page);
        const auto picture = ReadPng(
            Shot(kSkinFolder, std::string("--set screen.state=") + page + kWithRows, page + std::string("-rows.png")));
        ASSERT_TRUE(picture);
        ExpectMatchesGolden(*picture, std::string("demo-rows-") + page, {1.0, 64});
    }
}

// A small screen at scale 192: the later size and scale take the place of the usual ones.
TEST_F(DemoSkinShotTest, RendersTheMainPageSmallerAtScale192)
{
    const auto picture =
        ReadPng(Shot(kSkinFolder, "--size 240x320 --scale 192 --set screen.state=main", "main-192.png"));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->GetWidth(), 240);
    EXPECT_EQ(picture->GetHeight(), 320);
    ExpectMatchesGolden(*picture, "demo-main-192", {1.0, 64});
}

TEST_F(DemoSkinShotTest, TheArchiveRendersLikeTheFolder)
{
    for (const char* page : {"main", "matrix"}) {
        SCOPED_TRACE(page);
        const std::string state = std::string("--set screen.state=") + page;
        const auto fromFolder = ReadPng(Shot(kSkinFolder, state, "folder.png"));
        const auto fromArchive = ReadPng(Shot(kSkinArchive, state, "archive.png"));
        ASSERT_TRUE(fromFolder && fromArchive);
        EXPECT_EQ(DifferingPixels(*fromFolder, *fromArchive), 0);
    }
}

// A tap on the page bar's "List" seal button switches the screen to the list page and seals the
// button: the picture is the list page with that button sealed.
TEST_F(DemoSkinShotTest, TappingTheListButtonShowsTheListPage)
{
    std::string printed;
    const std::string tapped =
        Shot(kSkinFolder, "--input 'press 96,24; release 96,24' --dump-props", "tapped.png", &printed);
    EXPECT_NE(printed.find("screen.state = list\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("sbutton-list.seal = 1\n"), std::string::npos) << printed;
    const auto listed = ReadPng(Shot(kSkinFolder, "--set screen.state=list --set sbutton-list.seal=int:1", "listed.png"));
    const auto shown = ReadPng(tapped);
    ASSERT_TRUE(listed && shown);
    EXPECT_EQ(DifferingPixels(*shown, *listed), 0);
    ExpectMatchesGolden(*shown, "demo-list-tapped", {1.0, 64});
}

// The arrows move the key focus, whose mark shows where it went: keys go to the focus control the
// client names for the page. Down twice on the list (the first finds the first row, the second goes
// on to the next); Right on the main page's logos (the second); Down from the logos of a folder into
// its films; Right twice along the page bar (List) with the bar's own mark on; Right from the
// matrix's first button to the second.
TEST_F(DemoSkinShotTest, TheArrowsMoveAVisibleFocusOnEachPage)
{
    const auto press = [](int32_t key) {
        return "; key down " + std::to_string(key) + "; key up " + std::to_string(key);
    };
    const struct {
        const char* name;
        std::string options;
        std::string keys;
    } cases[] = {
        {"list", "--set screen.state=list", "focus list-focus" + press(64) + press(64)},
        {"main", "--set screen.state=main", "focus main-focus-main" + press(16)},
        {"films", "--set screen.state=main --set vodState.state=vod", "focus main-focus-main" + press(64)},
        {"bar", "--set screen.state=list --set page-bar-focus.state=on", "focus page-bar" + press(16) + press(16)},
        {"matrix", "--set screen.state=matrix", "focus matrix-focus" + press(16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string options = c.options + kWithRows;
        const auto still = ReadPng(Shot(kSkinFolder, options, c.name + std::string("-still.png")));
        const auto moved =
            ReadPng(Shot(kSkinFolder, options + " --input '" + c.keys + "'", c.name + std::string("-keys.png")));
        ASSERT_TRUE(still && moved);
        EXPECT_GT(DifferingPixels(*still, *moved), 0);
        ExpectMatchesGolden(*moved, std::string("demo-keys-") + c.name, {1.0, 64});
    }
}

// How far the list's content moved up between two pictures of the list page: the shift under which
// the most rows of `moved` equal the rows of `still` further down, looked for in the list's viewport
// without its scroll bar; -1 when no shift makes three rows in four equal (a row may have changed
// its look, as the focused one does).
int32_t ListShift(ImageSurfaceInterface& still, ImageSurfaceInterface& moved)
{
    // "browser-list" lies between the page bar and the loading line; its scroll bar is 16 wide.
    constexpr int32_t kTop = 48;
    constexpr int32_t kBottom = 568;
    constexpr int32_t kWidth = 464;
    int32_t best = -1;
    double bestShare = 0.75;
    for (int32_t shift = 0; kBottom - kTop - shift >= 64; ++shift) {
        int32_t equal = 0;
        for (int32_t y = kTop; y + shift < kBottom; ++y)
            equal += std::equal(moved.GetScanline(y), moved.GetScanline(y) + kWidth, still.GetScanline(y + shift));
        const double share = double(equal) / double(kBottom - kTop - shift);
        if (share > bestShare) {
            best = shift;
            bestShare = share;
        }
    }
    return best;
}

// A flick on the list page: the finger lands on a row's text, which takes the press but never
// reports a drag, and moves up 32 pixels in steps of 30 ms. The list follows the finger; after
// the release the kinetic scroll bar glides on with the timer and carries the list further.
TEST_F(DemoSkinShotTest, AFlickOnTheListGlidesOnWithTheTimer)
{
    const std::string longList = " --records browser-list="
        + CheckoutPath("tests/skinshot/fixtures/demo-records-long.xml").string();
    const std::string page = "--set screen.state=list" + kWithRows + longList;
    const std::string flick =
        "press 200,400; tick 0 1; move 200,392; tick 0 1; move 200,384; tick 0 1; move 200,376; tick 0 1; "
        "move 200,368; release 200,368";
    const auto still = ReadPng(Shot(kSkinFolder, page, "still.png"));
    const auto dragged = ReadPng(Shot(kSkinFolder, page + " --input '" + flick + "'", "dragged.png"));
    const auto glided = ReadPng(Shot(kSkinFolder, page + " --input '" + flick + "; tick 0 120'", "glided.png"));
    ASSERT_TRUE(still && dragged && glided);

    EXPECT_EQ(ListShift(*still, *dragged), 32) << "the list follows the finger";
    const int32_t glide = ListShift(*still, *glided);
    EXPECT_GT(glide, 64) << "the list glides on after the release";
    // The content moved inside the list only: the page bar above it is untouched.
    for (int32_t y = 0; y < 48; ++y)
        EXPECT_TRUE(std::equal(glided->GetScanline(y), glided->GetScanline(y) + 480, still->GetScanline(y))) << y;
    ExpectMatchesGolden(*glided, "demo-rows-list-glided", {1.0, 64});
}

// A press anywhere on a list row but its own buttons presses the row: what the row shows (its
// picture, texts and the programme's progress) lets the press through. The second row's bare strip
// between its picture and its texts is what a press there must look like.
TEST_F(DemoSkinShotTest, APressOnWhatARowShowsPressesTheRow)
{
    const std::string page = "--set screen.state=list" + kWithRows;
    const auto idle = ReadPng(Shot(kSkinFolder, page, "idle.png"));
    const auto bare = ReadPng(Shot(kSkinFolder, page + " --input 'press 72,158'", "bare.png"));
    ASSERT_TRUE(idle && bare);
    ASSERT_GT(DifferingPixels(*idle, *bare), 0) << "a press on the row shows";
    const struct {
        const char* what;
        const char* point;
    } cases[] = {{"picture", "36,158"}, {"title", "150,144"}, {"first text", "150,163"}, {"second text", "150,177"},
        {"progress", "400,142"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto pressed = ReadPng(Shot(kSkinFolder, page + " --input 'press " + c.point + "'", "pressed.png"));
        ASSERT_TRUE(pressed);
        EXPECT_EQ(DifferingPixels(*bare, *pressed), 0);
    }
}

TEST_F(DemoSkinShotTest, TappingThePlayButtonPostsItsClick)
{
    std::string printed;
    Shot(kSkinFolder, "--input 'press 384,24; release 384,24' --dump-props", "play.png", &printed);
    EXPECT_NE(printed.find("button-play.click = <object>\n"), std::string::npos) << printed;
}

} // namespace
