#include "kernel/fs/DirectoryEnumInterface.h"
#include "tests/platform/ApplicationHostFixture.h"
#include "tests/support/PngIO.h"
#include "ui/interfaces/MenuInterfaces.h"
#include "ui/menu/MakeMenuEntry.h"

#include <sys/wait.h>
#include <thread>
#include <tuple>

namespace quellar {
namespace {

using testing::ApplicationHostTest;
using testing::StubApplication;
using testing::Text;

class ExitAfterTest : public ApplicationHostTest {
protected:
    ExitAfterTest() { exitAfterMs_ = 1; }
};

TEST_F(ExitAfterTest, TheWindowClosesOnceTheTimeHasPassed)
{
    StubApplication::onStart = [this](ApplicationHostInterface&) { clock.Advance(1); };
    // The script's wait only bounds a failure.
    EXPECT_EQ(RunScript("wait 20000\nquit\n"), 0);
    EXPECT_EQ(CallsFrom("Uninitialize"), (std::vector<std::string> {"Uninitialize", "SetHost(null)"}));
}

TEST_F(ApplicationHostTest, StartsRunsTheInputAndShutsDownInOrder)
{
    ASSERT_EQ(RunScript("tap 10 20\ndown 9 9\nmove 9 9\nup 9 9\nmove 5 5\nkey J\nkey L\nkey Escape\nquit\n"), 0);
    EXPECT_EQ(CallsFrom("SetHost(host)"),
        (std::vector<std::string> {"SetHost(host)", "Initialize", "SetScreenSize(480,640,1,1,0)",
            "PaintScreen(0,0,480,640)", "Start", "Input(10,20,3,1)", "Input(10,20,6,0)", "Refresh", "Input(10,20,4,1)",
            "Input(10,20,2,0)", "Refresh", "Input(9,9,3,1)", "Input(9,9,6,0)", "Refresh", "Input(9,9,1,1)", "Refresh",
            "Input(9,9,4,1)", "Input(9,9,2,0)", "Refresh", "Refresh", "OnEvent(133,1)", "Refresh", "OnEvent(133,null)",
            "Refresh", "OnEvent(146,1)", "Refresh", "OnEvent(146,null)", "Refresh", "Uninitialize", "SetHost(null)"}));
    EXPECT_EQ(StubApplication::initialized,
        (std::vector<std::string> {folder_ + "QuellarTV/QuellarTV.xml", "\"/q\" ", "settings", "1"}));
    // On a desktop the statistics over the picture come only on request.
    EXPECT_EQ(StubApplication::statisticsSetting, std::optional<int32_t>(0));
    const std::vector<std::u16string> order {u"Creating HWND...", u"Setting size...", u"Size Set"};
    std::vector<std::u16string> seen;
    for (const auto& line : Logged()) {
        if (std::find(order.begin(), order.end(), line) != order.end())
            seen.push_back(line);
    }
    EXPECT_EQ(seen, order);
    EXPECT_EQ(ModeOf(folder_ + "QuellarTV"), 0700u);
    const auto files = Create<FileSystemInterface>();
    QuellarPtr<EnumeratorInterface> keys;
    QueryAs<DirectoryEnumInterface>(files)->Enumerate(keys, U(u"registry://HKEY_CURRENT_USER\\Software\\Vornhaven\\").get(), nullptr);
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->MoveNext(), 1);
    InterfaceView* current = nullptr;
    UStringPtr key;
    QueryAs<DirectoryEntryInterface>(keys->Current(current))->GetURL(key);
    EXPECT_TRUE(Text(key.get()).ends_with("QuellarTV")) << Text(key.get());
}

TEST_F(ApplicationHostTest, AProbeAskingForTheGestureSendsNothingElse)
{
    StubApplication::probeAnswer = host::kProbeGesture;
    ASSERT_EQ(RunScript("down 10 20\nquit\n"), 0);
    EXPECT_EQ(CallsFrom("Start"),
        (std::vector<std::string> {"Start", "Input(10,20,3,1)", "Input(10,20,6,0)", "Refresh", "Uninitialize",
            "SetHost(null)"}));
}

TEST_F(ApplicationHostTest, AFailedInitializeShowsNothingAndStillUninitializes)
{
    StubApplication::initializeAnswer = -1;
    EXPECT_LT(RunScript("quit\n"), 0);
    EXPECT_EQ(CallsFrom("Initialize"), (std::vector<std::string> {"Initialize", "Uninitialize", "SetHost(null)"}));
}

TEST_F(ApplicationHostTest, AFailedScriptEndsTheRunWithItsCode)
{
    EXPECT_EQ(RunScript("tap 1\n"), host::kExitScriptFailed);
    EXPECT_EQ(CallsFrom("Uninitialize"), (std::vector<std::string> {"Uninitialize", "SetHost(null)"}));
}

TEST_F(ApplicationHostTest, HostOperations)
{
    StubApplication::videoArea = {0, 0, 100, 100};
    VirtualDisplay& display = context_->display();
    std::fill_n(display.videoBackPlane(), display.width() * display.height(), 0x1234);
    display.PublishVideo(display.bounds());
    ResultCode scrolled = 0;
    StubApplication::onStart = [&](ApplicationHostInterface& host) {
        host.SetFullScreen(1);
        host.SetFullScreen(1);
        host.SetFullScreen(0);
        const Rect rect {0, 0, 10, 10};
        scrolled = host.ScrollRect(nullptr, &rect);
        // Events reach the application on this thread, each followed by a refresh.
        QuellarPtr<EventSinkInterface> delegate;
        host.GetEventDelegate(delegate);
        const auto event = Create<QuellarInt>();
        event->Set(7);
        ASSERT_TRUE(delegate);
        std::thread([&] { EXPECT_EQ(delegate->HandleEvent(event.get()), 0); }).join();
    };
    ASSERT_EQ(RunScript("quit\n"), 0);
    EXPECT_EQ(LoggedLines(u"Setting size...").size(), 3u) << "the start and two changes";
    ASSERT_EQ(StubApplication::canvases.size(), 3u);
    EXPECT_EQ(StubApplication::canvases[0], StubApplication::canvases[2]) << "the same size keeps the back buffer";
    EXPECT_EQ(scrolled, -1);
    EXPECT_EQ(CallsFrom("HandleEvent(7)"), (std::vector<std::string> {"HandleEvent(7)", "Refresh", "Uninitialize",
                                               "SetHost(null)"}));
    const Rect video = display.GetVideoArea();
    EXPECT_EQ(std::tie(video.left, video.top, video.right, video.bottom), std::make_tuple(0, 0, 100, 100));
    std::vector<VirtualDisplay::Pixel> screen;
    display.Snapshot(screen);
    EXPECT_EQ(screen[50 * display.width() + 50], 0x1234) << "inside the video area";
    EXPECT_EQ(screen[200 * display.width() + 200], 0xFFFF) << "the application's white elsewhere";
}

TEST_F(ApplicationHostTest, WindowMessagesBecomeTheApplicationsEvents)
{
    StubApplication::onStart = [this](ApplicationHostInterface&) {
        const auto* record = static_cast<const quellar::StartupRecord*>(services().GetStartupRecord());
        const auto window = static_cast<host::WindowHandle>(reinterpret_cast<uintptr_t>(record->window));
        const host::Message messages[] = {
            {window, host::kWmCommand, 1, 0},
            {window, host::kWmCommand, uintptr_t(1) << 16 | 40001, 0},
            {window, host::kWmRButtonDown, 0, host::PointParam(5, 6)},
            {window, host::kWmActivate, 0, 0},
            {window, host::kWmActivate, 1, 0},
            // WM_USER - 1 asks the window to close.
            {window, host::kWmUser - 1, 0, 0},
        };
        for (const host::Message& message : messages)
            context_->windows().Post(message.window, message.message, message.wParam, message.lParam);
    };
    // The window closes itself; the wait only bounds a failure.
    ASSERT_EQ(RunScript("wait 20000\nquit\n"), 0);
    EXPECT_EQ(CallsFrom("Start"),
        (std::vector<std::string> {"Start", "OnEvent(261,null)", "Refresh", "OnEvent(40001,null)", "Refresh",
            "OnGesture(5,6)", "Refresh", "OnEvent(167,null)", "OnEvent(168,null)", "OnEvent(166,null)",
            "Uninitialize", "SetHost(null)"}));
}

TEST_F(ApplicationHostTest, CtrlQClosesTheWindowAfterTheApplicationSawItsCommand)
{
    // Only the close ends the script well: its next line waits for a text nobody logs, and fails.
    ASSERT_EQ(RunScript("key Ctrl+Q\nwait-log \"never logged\" 20000\nquit\n"), 0);
    EXPECT_EQ(CallsFrom("OnEvent(40001,null)"),
        (std::vector<std::string> {"OnEvent(40001,null)", "Refresh", "Uninitialize", "SetHost(null)"}));
}

TEST_F(ApplicationHostTest, ASecondStartHandsItsArgumentOverAndEnds)
{
    int secondExit = -1;
    std::thread second;
    StubApplication::onStart = [&](ApplicationHostInterface&) {
        second = std::thread([&] {
            const std::string command = "env -u XDG_RUNTIME_DIR -u DISPLAY -u WAYLAND_DISPLAY QUELLAR_DATA_DIR=" + folder_
                + " " + QUELLAR_PROGRAM + " --host=headless abc >/dev/null 2>&1";
            const int status = std::system(command.c_str());
            secondExit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        });
    };
    // The application closes the window once the text is there; the wait only bounds a failure.
    const ResultCode result = RunScript("wait 20000\nquit\n");
    second.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(secondExit, 0);
    const auto& calls = StubApplication::calls;
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "HandleCommandLine(abc)"), 1);
}

// The application's soft-key menu as it builds it: items appended to a submenu.
QuellarPtr<MenuSubmenuInterface> SoftKeyMenu(std::initializer_list<QuellarPtr<MenuEntryInterface>> entries)
{
    auto menu = Create<MenuSubmenuInterface>();
    for (const auto& entry : entries)
        menu->AddEntry(entry.get());
    return menu;
}

QuellarPtr<MenuEntryInterface> Item(const char16_t* text, int32_t command, int32_t enabled = 1)
{
    return QuellarPtr<MenuEntryInterface>(MakeMenuEntry(MakeUString(text).get(), command, nullptr, enabled, 0, 0, nullptr).get());
}

TEST_F(ApplicationHostTest, SoftKeysSendTheCommandsOfTheMenusTopLevelItems)
{
    StubApplication::onStart = [](ApplicationHostInterface& host) {
        const auto menu = SoftKeyMenu({Item(u"Open", 783), Item(u"Back", 784)});
        host.SetMenuBar(menu.get(), 1, nullptr);
        // As the application does on every focus gain: the menu bar stays.
        host.SetMenuBar(nullptr, 1, nullptr);
    };
    ASSERT_EQ(RunScript("key F11\nkey F12\nquit\n"), 0);
    EXPECT_EQ(CallsFrom("Start"),
        (std::vector<std::string> {"Start", "SetScreenSize(480,640,1,1,0)", "OnEvent(783,null)", "Refresh",
            "OnEvent(784,null)", "Refresh", "Uninitialize", "SetHost(null)"}));
}

TEST_F(ApplicationHostTest, ASoftKeyOnADisabledItemSendsNothingAndOnASubmenuOpensIt)
{
    StubApplication::onStart = [](ApplicationHostInterface& host) {
        const auto nested = SoftKeyMenu({Item(u"Help", 785)});
        const auto menu = SoftKeyMenu({Item(u"Open", 783, 0), QuellarPtr<MenuEntryInterface>(nested.get())});
        host.SetMenuBar(menu.get(), 0, nullptr);
    };
    ASSERT_EQ(RunScript("key F11\nkey F12\nkey Return\nquit\n"), 0);
    // The application hears of the popup as the device tells it: it is no longer active.
    EXPECT_EQ(CallsFrom("Start"),
        (std::vector<std::string> {"Start", "OnEvent(167,null)", "OnEvent(785,null)", "Refresh", "Uninitialize",
            "SetHost(null)"}));
}

QuellarPtr<MenuSubmenuInterface> Named(QuellarPtr<MenuSubmenuInterface> submenu, const char16_t* text)
{
    submenu->SetMenuText(MakeUString(text).get());
    return submenu;
}

// Left "Open" (783); right "Menu": "Play" (801) and "More", a submenu of "Yes" (802) and "No" (803).
QuellarPtr<MenuSubmenuInterface> MenuWithASubmenu()
{
    const auto more = Named(SoftKeyMenu({Item(u"Yes", 802), Item(u"No", 803)}), u"More");
    const auto popup = Named(SoftKeyMenu({Item(u"Play", 801), QuellarPtr<MenuEntryInterface>(more.get())}), u"Menu");
    return SoftKeyMenu({Item(u"Open", 783), QuellarPtr<MenuEntryInterface>(popup.get())});
}

// The window's picture: the 480 x 640 display, and the bar's 52 rows below it.
constexpr int32_t kBarMiddle = 640 + 26;
constexpr int32_t kBarHeight = 52;

class SoftKeyMenuBarTest : public ApplicationHostTest {
protected:
    void SetUp() override
    {
        ApplicationHostTest::SetUp();
        StubApplication::onStart = [](ApplicationHostInterface& host) {
            host.SetMenuBar(MenuWithASubmenu().get(), 1, nullptr);
        };
    }

    // The shot's pixel, 0xRRGGBB.
    uint32_t ShotPixel(const std::string& name, int32_t x, int32_t y)
    {
        const auto shot = testing::ReadPng(folder_ + name);
        if (!shot)
            return 0xDEAD;
        uint32_t pixel = static_cast<const uint32_t*>(shot->GetBits())[y * shot->GetStride() / 4 + x];
        return pixel & 0xFFFFFF;
    }

    // The text of the buttons and popups may move with FreeType's and DejaVu's versions.
    static constexpr testing::GoldenTolerance kTextTolerance {1.0, 64};
};

TEST_F(SoftKeyMenuBarTest, AMenuWithASubmenuIsOpenedAndChosenByKeys)
{
    ASSERT_EQ(RunScript("shot closed.png\nkey F12\nkey Down\nkey Right\nshot open.png\nkey Down\nkey Return\n"
                        "key J\nshot chosen.png\nquit\n"),
        0);
    // The arrows and Return are the menu's, and so is the release of Return after it closed.
    EXPECT_EQ(CallsFrom("Start"),
        (std::vector<std::string> {"Start", "SetScreenSize(480,640,1,1,0)", "OnEvent(167,null)", "OnEvent(167,null)",
            "OnEvent(803,null)", "Refresh", "OnEvent(133,1)", "Refresh", "OnEvent(133,null)", "Refresh", "Uninitialize",
            "SetHost(null)"}));
    for (const auto& [shot, golden] : {std::pair {"closed.png", "host-softkeys-closed"},
             std::pair {"open.png", "host-softkeys-open"}, std::pair {"chosen.png", "host-softkeys-closed"}}) {
        const auto picture = testing::ReadPng(folder_ + shot);
        ASSERT_TRUE(picture) << shot;
        EXPECT_EQ(picture->GetHeight(), 640 + kBarHeight);
        EXPECT_TRUE(testing::MatchesGolden(*picture, golden, kTextTolerance)) << shot;
    }
}

TEST_F(SoftKeyMenuBarTest, AMenuWithASubmenuIsOpenedAndChosenByTaps)
{
    // "Menu" opens over the right button; "More", its second line, opens on its left, where "No"
    // is its second line too. A tap outside an open menu only closes it.
    ASSERT_EQ(RunScript("tap 360 " + std::to_string(kBarMiddle)
                  + "\ntap 400 617\ntap 250 617\ntap 360 666\ntap 100 100\ntap 100 100\ntap 120 666\nquit\n"),
        0);
    EXPECT_EQ(CallsFrom("Start"),
        (std::vector<std::string> {"Start", "SetScreenSize(480,640,1,1,0)", "OnEvent(167,null)", "OnEvent(167,null)",
            "OnEvent(803,null)", "Refresh", "OnEvent(167,null)", "Input(100,100,3,1)", "Input(100,100,6,0)", "Refresh",
            "Input(100,100,4,1)", "Input(100,100,2,0)", "Refresh", "OnEvent(783,null)", "Refresh", "Uninitialize",
            "SetHost(null)"}));
}

// The right button's menu of twenty items (901 to 920) is taller than the display: it scrolls
// between its arrows, and its last item is reached by a tap on the lower arrow and by Up from the
// first item.
TEST_F(SoftKeyMenuBarTest, AMenuTallerThanTheDisplayScrollsToItsLastItem)
{
    StubApplication::onStart = [](ApplicationHostInterface& host) {
        const auto popup = Create<MenuSubmenuInterface>();
        popup->SetMenuText(MakeUString(u"Channels").get());
        for (int32_t index = 1; index <= 20; ++index) {
            const std::u16string text = u"Channel " + DecodeUtf8(std::to_string(index));
            popup->AddEntry(Item(text.c_str(), 900 + index).get());
        }
        host.SetMenuBar(SoftKeyMenu({Item(u"Open", 783), QuellarPtr<MenuEntryInterface>(popup.get())}).get(), 1,
            nullptr);
    };
    // The popup fills the display: thirteen lines between arrows 28 pixels high; one tap on the
    // lower arrow shows the last seven, the last of them at 557 to 601.
    ASSERT_EQ(RunScript("tap 360 " + std::to_string(kBarMiddle)
                  + "\ntap 400 625\ntap 400 579\nkey F12\nkey Up\nshot scrolled.png\nkey Return\nquit\n"),
        0);
    std::vector<std::string> commands;
    for (const std::string& call : StubApplication::calls) {
        if (call.starts_with("OnEvent(9"))
            commands.push_back(call);
    }
    EXPECT_EQ(commands, (std::vector<std::string> {"OnEvent(920,null)", "OnEvent(920,null)"}));
    const auto picture = testing::ReadPng(folder_ + "scrolled.png");
    ASSERT_TRUE(picture);
    EXPECT_TRUE(testing::MatchesGolden(*picture, "host-softkeys-scrolled", kTextTolerance));
}

TEST_F(SoftKeyMenuBarTest, TheBarShowsTheProgramsOwnMenuUntilTheApplicationHandsOneOver)
{
    StubApplication::onStart = nullptr;
    // The menu resource's first popup, "1", holds "11" with command 105.
    ASSERT_EQ(RunScript("shot own.png\nkey F11\nkey Return\nquit\n"), 0);
    EXPECT_EQ(CallsFrom("Start"),
        (std::vector<std::string> {"Start", "OnEvent(167,null)", "OnEvent(105,null)", "Refresh", "Uninitialize",
            "SetHost(null)"}));
    EXPECT_NE(ShotPixel("own.png", 10, kBarMiddle), 0u) << "the bar";
}

TEST_F(SoftKeyMenuBarTest, FullScreenHidesTheBarAndGivesTheSoftKeysToTheApplication)
{
    StubApplication::onStart = [](ApplicationHostInterface& host) {
        host.SetMenuBar(MenuWithASubmenu().get(), 1, nullptr);
        host.SetFullScreen(1);
    };
    ASSERT_EQ(RunScript("shot full.png\nkey F11\ntap 120 666\nquit\n"), 0);
    // As the shell's key overrides give them: F1's code, pressed and released. A tap where the
    // bar was is nobody's.
    EXPECT_EQ(CallsFrom("OnEvent(262,1)"),
        (std::vector<std::string> {"OnEvent(262,1)", "Refresh", "OnEvent(262,null)", "Refresh", "Uninitialize",
            "SetHost(null)"}));
    EXPECT_EQ(ShotPixel("full.png", 120, kBarMiddle), 0u) << "no bar";
    EXPECT_EQ(ShotPixel("full.png", 120, 600), 0xFFFFFFu) << "the application's white";
}

TEST_F(SoftKeyMenuBarTest, AMenuHandedOverInFullScreenWaitsForItsEndUnlessAnotherCallDropsIt)
{
    struct Case {
        bool dropped;
        std::string calls;
    };
    for (const Case& c : {Case {false, "OnEvent(783,null)"}, Case {true, "OnEvent(167,null)"}}) {
        StubApplication::Reset();
        StubApplication::onStart = [dropped = c.dropped](ApplicationHostInterface& host) {
            host.SetFullScreen(1);
            host.SetMenuBar(MenuWithASubmenu().get(), 1, nullptr);
            if (dropped)
                host.SetMenuBar(nullptr, 1, nullptr);
            host.SetFullScreen(0);
        };
        // Without the application's menu the bar keeps the program's own, whose left button is
        // a popup.
        ASSERT_EQ(RunScript("key F11\nquit\n"), 0);
        const auto& calls = StubApplication::calls;
        EXPECT_NE(std::find(calls.begin(), calls.end(), c.calls), calls.end()) << c.dropped;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "OnEvent(783,null)"), c.dropped ? 0 : 1);
    }
}

class TapAndHoldTest : public ApplicationHostTest {
protected:
    // The exit timer comes due after the hold's.
    TapAndHoldTest() { exitAfterMs_ = 1000; }
};

TEST_F(TapAndHoldTest, APressHeldStillGivesTheGestureAtItsPoint)
{
    struct Case {
        const char* script;
        bool gesture;
    };
    const Case cases[] = {
        {"down 10 20\nmove 18 12\n", true},
        {"down 10 20\nmove 19 20\n", false},
        {"down 10 20\nup 10 20\n", false},
    };
    for (const Case& c : cases) {
        StubApplication::Reset();
        StubApplication::probeAnswer = host::kProbeGesture;
        // The hold's time passes after the move or the release; the exit timer then ends the run.
        StubApplication::onInput = [this](int32_t type, ApplicationHostInterface&) {
            if (type == host::kInputMove || type == host::kInputCancel)
                clock.Advance(2000);
        };
        ASSERT_EQ(RunScript(std::string(c.script) + "wait 20000\nquit\n"), 0);
        const auto& calls = StubApplication::calls;
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "OnGesture(10,20)"), c.gesture ? 1 : 0) << c.script;
    }
}

TEST(ApplicationHostDeathTest, RunningOutOfMemoryEndsTheProcessWith70)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto host = QuellarPtr<ProcessExitInterface>(static_cast<ProcessExitInterface*>(new MobileOrvid));
    EXPECT_EXIT(host->OnOutOfMemory(1 << 20, 0), ::testing::ExitedWithCode(MobileOrvid::kExitOutOfMemory), "");
}

} // namespace
} // namespace quellar
