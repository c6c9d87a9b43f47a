// The application host in a real SDL window on a virtual X server: what a user's click does and
// what the window shows, checked from outside with xdotool and ImageMagick.
#include "tests/platform/ApplicationHostFixture.h"
#include "tests/platform/XvfbDisplay.h"
#include "ui/interfaces/MenuInterfaces.h"
#include "ui/menu/MakeMenuEntry.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace quellar {
namespace {

using testing::CommandOutput;
using testing::StubApplication;

class SdlApplicationHostTest : public testing::ApplicationHostTest {
protected:
    SdlApplicationHostTest() { backend_ = host::HostBackend::Sdl; }

    void SetUp() override
    {
        QUELLAR_REQUIRE_TOOL("Xvfb", "xvfb");
        QUELLAR_REQUIRE_TOOL("xdotool", "xdotool");
        QUELLAR_REQUIRE_TOOL("import", "imagemagick");
        ASSERT_TRUE(server_.Start());
        ApplicationHostTest::SetUp();
    }
    void TearDown() override
    {
        ApplicationHostTest::TearDown();
        server_.Stop();
    }

    // Runs `step` until it holds or a minute passes: a busy machine may take many seconds.
    template<class Step>
    static bool WithinAMinute(Step step)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            if (step())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    testing::XvfbDisplay server_;
};

TEST_F(SdlApplicationHostTest, TheWindowShowsTheDisplayAndTakesAClick)
{
    // A picture that is not one colour: the video plane shows in the application's video area.
    StubApplication::videoArea = {0, 0, 100, 100};
    VirtualDisplay& display = context_->display();
    std::fill_n(display.videoBackPlane(), display.width() * display.height(), 0x1234);
    display.PublishVideo(display.bounds());

    std::string id;
    std::string difference = "not compared";
    std::thread driver;
    StubApplication::onStart = [&](ApplicationHostInterface&) {
        driver = std::thread([&] {
            if (!WithinAMinute([&] {
                    id = CommandOutput("xdotool search --onlyvisible --name 'Quellar TV' 2>/dev/null");
                    id = id.substr(0, id.find('\n'));
                    return !id.empty();
                }))
                return;
            // The headless run's shot of the display is what the window shows above the soft-key
            // bar. SDL widens RGB565 to 8 bits a channel its own way (63 green gives 254, not
            // 255): channels may be one apart.
            const std::string expected = folder_ + "expected.png";
            const std::string shown = folder_ + "shown.png";
            display.WritePng(expected);
            WithinAMinute([&] {
                testing::CaptureWindow(id, shown);
                difference = CommandOutput("convert " + shown + " -crop 480x640+0+0 +repage png:- | compare -metric AE "
                    "-fuzz 1% - " + expected + " null: 2>&1");
                return difference == "0";
            });
            CommandOutput("xdotool mousemove --window " + id + " 10 20 click 1");
        });
    };
    // The tap's last input closes the window; the script's wait only bounds a failure.
    StubApplication::onInput = [](int32_t type, ApplicationHostInterface& host) {
        if (type == host::kInputCancel)
            host.CloseWindow();
    };
    const ResultCode result = RunScript("wait 180000\nquit\n");
    if (driver.joinable())
        driver.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(difference, "0");
    std::vector<std::string> inputs;
    for (const std::string& call : StubApplication::calls) {
        if (call.starts_with("Input("))
            inputs.push_back(call);
    }
    EXPECT_EQ(inputs,
        (std::vector<std::string> {"Input(10,20,3,1)", "Input(10,20,6,0)", "Input(10,20,4,1)", "Input(10,20,2,0)"}));
}

// Left "Open" (783); right "Menu": "Play" (801) and "More", a submenu of "Yes" (802) and "No" (803).
QuellarPtr<MenuSubmenuInterface> MenuWithASubmenu()
{
    auto menu = [](std::initializer_list<InterfaceView*> entries, const char16_t* text) {
        auto submenu = Create<MenuSubmenuInterface>();
        submenu->SetMenuText(MakeUString(text).get());
        for (InterfaceView* entry : entries)
            submenu->AddEntry(QueryAs<MenuEntryInterface>(entry).get());
        return submenu;
    };
    auto item = [](const char16_t* text, int32_t command) {
        return MakeMenuEntry(MakeUString(text).get(), command, nullptr, 1, 0, 0, nullptr);
    };
    const auto more = menu({item(u"Yes", 802).get(), item(u"No", 803).get()}, u"More");
    const auto popup = menu({item(u"Play", 801).get(), more.get()}, u"Menu");
    return menu({item(u"Open", 783).get(), popup.get()}, u"");
}

TEST_F(SdlApplicationHostTest, KeysAndThePointerOpenTheSoftKeyMenuAndChooseItsItems)
{
    StubApplication::onStart = [&](ApplicationHostInterface& host) {
        host.SetMenuBar(MenuWithASubmenu().get(), 1, nullptr);
    };
    std::string id;
    std::string geometry;
    std::thread driver([&] {
        if (!WithinAMinute([&] {
                id = CommandOutput("xdotool search --onlyvisible --name 'Quellar TV' 2>/dev/null");
                id = id.substr(0, id.find('\n'));
                return !id.empty();
            }))
            return;
        geometry = CommandOutput("xdotool getwindowgeometry --shell " + id + " | grep -E 'WIDTH|HEIGHT'");
        // The window takes its input in order: by keys "No", by taps "Yes" (the bar's right
        // button, the popup's second line, the submenu's first), then Ctrl+Q closes it.
        CommandOutput("xdotool key --window " + id + " F12 Down Right Down Return");
        CommandOutput("xdotool mousemove --window " + id + " 360 666 click 1 mousemove --window " + id
            + " 400 617 click 1 mousemove --window " + id + " 250 573 click 1");
        CommandOutput("xdotool key --window " + id + " ctrl+q");
    });
    const ResultCode result = RunScript("wait 180000\nquit\n");
    driver.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(geometry, "WIDTH=480\nHEIGHT=692\n") << "the display and the bar below it";
    std::vector<std::string> commands;
    for (const std::string& call : StubApplication::calls) {
        if (call.starts_with("OnEvent(80") || call.starts_with("OnEvent(40001"))
            commands.push_back(call);
    }
    EXPECT_EQ(commands, (std::vector<std::string> {"OnEvent(803,null)", "OnEvent(802,null)", "OnEvent(40001,null)"}));
}

// Loading the skin takes the application a good part of a second: the window is there before.
TEST_F(SdlApplicationHostTest, TheWindowIsShownBeforeTheApplicationStarts)
{
    std::string id = "not asked";
    StubApplication::onInitialize = [&] {
        id = CommandOutput("xdotool search --onlyvisible --name 'Quellar TV' 2>/dev/null");
    };
    StubApplication::onStart = [](ApplicationHostInterface& host) { host.CloseWindow(); };
    EXPECT_EQ(RunScript("wait 180000\nquit\n"), 0);
    EXPECT_NE(id, "not asked");
    EXPECT_FALSE(id.empty()) << "no window while the application starts";
}

} // namespace
} // namespace quellar
