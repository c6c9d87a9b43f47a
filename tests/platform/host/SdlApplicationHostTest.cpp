// The application host in a real SDL window on a virtual X server: what a user's click does and
// what the window shows, checked from outside with xdotool and ImageMagick.
#include "tests/platform/ApplicationHostFixture.h"
#include "tests/platform/XvfbDisplay.h"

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

    // Runs `step` until it holds or 10 s pass.
    template<class Step>
    static bool Within10s(Step step)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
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
            if (!Within10s([&] {
                    id = CommandOutput("xdotool search --onlyvisible --name 'Quellar TV' 2>/dev/null");
                    id = id.substr(0, id.find('\n'));
                    return !id.empty();
                }))
                return;
            // The headless run's shot of the display is what the window shows. SDL widens RGB565
            // to 8 bits a channel its own way (63 green gives 254, not 255): channels may be one
            // apart.
            const std::string expected = folder_ + "expected.png";
            const std::string shown = folder_ + "shown.png";
            display.WritePng(expected);
            Within10s([&] {
                testing::CaptureWindow(id, shown);
                difference = CommandOutput("compare -metric AE -fuzz 1% " + shown + " " + expected + " null: 2>&1");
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
    const ResultCode result = RunScript("wait 20000\nquit\n");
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

// Loading the skin takes the application a good part of a second: the window is there before.
TEST_F(SdlApplicationHostTest, TheWindowIsShownBeforeTheApplicationStarts)
{
    std::string id = "not asked";
    StubApplication::onInitialize = [&] {
        id = CommandOutput("xdotool search --onlyvisible --name 'Quellar TV' 2>/dev/null");
    };
    StubApplication::onStart = [](ApplicationHostInterface& host) { host.CloseWindow(); };
    EXPECT_EQ(RunScript("wait 20000\nquit\n"), 0);
    EXPECT_NE(id, "not asked");
    EXPECT_FALSE(id.empty()) << "no window while the application starts";
}

} // namespace
} // namespace quellar
