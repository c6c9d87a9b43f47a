#include "kernel/fs/DirectoryEnumInterface.h"
#include "tests/platform/ApplicationHostFixture.h"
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

TEST_F(ApplicationHostTest, SoftKeysOnNoEnabledItemSendNothing)
{
    StubApplication::onStart = [](ApplicationHostInterface& host) {
        const auto nested = SoftKeyMenu({Item(u"Help", 785)});
        const auto menu = SoftKeyMenu({Item(u"Open", 783, 0), QuellarPtr<MenuEntryInterface>(nested.get())});
        host.SetMenuBar(menu.get(), 0, nullptr);
    };
    ASSERT_EQ(RunScript("key F11\nkey F12\nquit\n"), 0);
    EXPECT_EQ(CallsFrom("Start"), (std::vector<std::string> {"Start", "Uninitialize", "SetHost(null)"}));
}

TEST(ApplicationHostDeathTest, RunningOutOfMemoryEndsTheProcessWith70)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto host = QuellarPtr<ProcessExitInterface>(static_cast<ProcessExitInterface*>(new MobileOrvid));
    EXPECT_EXIT(host->OnOutOfMemory(1 << 20, 0), ::testing::ExitedWithCode(MobileOrvid::kExitOutOfMemory), "");
}

} // namespace
} // namespace quellar
