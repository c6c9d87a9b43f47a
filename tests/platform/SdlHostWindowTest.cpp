// The SDL2 host window on a virtual X server (Xvfb), driven and read back with xdotool and
// ImageMagick.
#include "platform/linux/PlatformContext.h"
#include "platform/linux/host/MessageLoop.h"
#include "platform/linux/host/SdlHostWindow.h"
#include "tests/platform/PngFile.h"
#include "tests/support/HelperProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// SDL's input-method and screen-saver support opens D-Bus, whose library state lives until the
// process ends (SDL leaves dbus_shutdown to programs); that is no leak of this code.
extern "C" const char* __lsan_default_options()
{
    return "detect_leaks=0";
}

namespace quellar::host {
namespace {

// Runs a command; its standard output.
std::string Output(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[256];
        size_t count;
        while ((count = fread(chunk, 1, sizeof chunk, pipe)) > 0)
            output.append(chunk, count);
        pclose(pipe);
    }
    return output;
}

class NullWindow final : public WindowProcedure {
public:
    intptr_t OnMessage(const Message&) override { return 0; }
};

class SdlHostWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A display number no other test or helper uses: Xvfb ends at once on a taken one.
        int display = 0;
        for (int attempt = 0; attempt < 10 && display == 0; ++attempt) {
            const int candidate = 200 + static_cast<int>((getpid() * 7 + attempt * 97) % 700);
            ASSERT_TRUE(server_.Start({"Xvfb", ":" + std::to_string(candidate), "-displayfd", "1", "-screen", "0",
                "800x800x24", "-nolisten", "tcp"}));
            if (server_.WaitForPort(20000) == candidate)
                display = candidate;
            else
                server_.Stop();
        }
        ASSERT_NE(display, 0);
        setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        window_ = context_.windows().Create(procedure_, queue_);
        host_ = SdlHostWindow::Open(context_, window_);
        ASSERT_TRUE(host_);
        char pattern[] = "/tmp/quellar-sdl-XXXXXX";
        folder_ = mkdtemp(pattern);
    }
    void TearDown() override
    {
        host_.reset();
        server_.Stop();
        unsetenv("DISPLAY");
        std::filesystem::remove_all(folder_);
    }

    // Pumps SDL until `done` holds or 10 s pass.
    template<class Done>
    bool PumpUntil(Done done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            host_->PumpEvents(20);
            if (done())
                return true;
        }
        return false;
    }
    // The X window of the title, once it is shown.
    std::string FindWindow()
    {
        std::string id;
        PumpUntil([&] {
            id = Output("xdotool search --onlyvisible --name 'Quellar TV' 2>/dev/null");
            return !id.empty();
        });
        return id.substr(0, id.find('\n'));
    }

    PlatformContext context_;
    MessageQueue queue_;
    NullWindow procedure_;
    WindowHandle window_ = 0;
    std::unique_ptr<SdlHostWindow> host_;
    testing::HelperProcess server_;
    std::string folder_;
};

TEST_F(SdlHostWindowTest, AClickReachesTheWindowAsPressAndRelease)
{
    const std::string id = FindWindow();
    ASSERT_FALSE(id.empty());
    Output("xdotool mousemove --window " + id + " 10 20 click 1");
    std::vector<Message> buttons;
    ASSERT_TRUE(PumpUntil([&] {
        Message message;
        while (queue_.Peek(message)) {
            if (message.message == kWmLButtonDown || message.message == kWmLButtonUp)
                buttons.push_back(message);
        }
        return buttons.size() >= 2;
    }));
    const std::vector<Message> expected = {
        {window_, kWmLButtonDown, kMkLButton, PointParam(10, 20)},
        {window_, kWmLButtonUp, 0, PointParam(10, 20)},
    };
    EXPECT_EQ(buttons, expected);
}

TEST_F(SdlHostWindowTest, TheWindowShowsTheDisplay)
{
    const std::string id = FindWindow();
    ASSERT_FALSE(id.empty());
    VirtualDisplay& display = context_.display();
    std::vector<VirtualDisplay::Pixel> picture(size_t(display.width()) * size_t(display.height()));
    for (size_t i = 0; i < picture.size(); ++i) {
        const size_t x = i % size_t(display.width());
        const size_t y = i / size_t(display.width());
        const VirtualDisplay::Pixel colours[] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0x8410};
        picture[i] = colours[(x / 40 + y / 40) % 6];
    }
    display.WriteUserInterface(display.bounds(), picture.data(), display.width());
    host_->Present();
    const std::string shown = folder_ + "/shown.png";
    const std::string expected = folder_ + "/expected.png";
    ASSERT_EQ(display.WritePng(expected), 0);
    // The window may need a moment to take the first frame. SDL widens RGB565 to 8 bits a channel
    // its own way (63 green gives 254, not 255), so channels may be one apart.
    std::string difference;
    ASSERT_TRUE(PumpUntil([&] {
        host_->Present();
        Output("import -window " + id + " " + shown + " 2>/dev/null");
        difference = Output("compare -metric AE -fuzz 1% " + shown + " " + expected + " null: 2>&1");
        return difference == "0";
    })) << difference;
}

// Keeps what it gets and ends the loop on WM_CLOSE.
class ClosingWindow final : public WindowProcedure {
public:
    explicit ClosingWindow(MessageQueue& queue)
        : queue_(queue)
    {
    }
    intptr_t OnMessage(const Message& message) override
    {
        seen.push_back(message.message);
        if (message.message == kWmClose)
            queue_.PostQuit(0);
        return 0;
    }
    std::vector<uint32_t> seen;

private:
    MessageQueue& queue_;
};

TEST_F(SdlHostWindowTest, PostsFromOtherThreadsWakeTheLoopInSdlsWait)
{
    ClosingWindow closing(queue_);
    const WindowHandle window = context_.windows().Create(closing, queue_);
    queue_.SetWakeHook([this] { host_->Wake(); });
    std::thread poster([&] {
        context_.windows().Post(window, kWmUser, 0, 0);
        context_.windows().Post(window, kWmClose, 0, 0);
    });
    // Without timers the loop waits in SDL until a post wakes it.
    EXPECT_EQ(RunMessageLoop(queue_, context_.windows(), {}, [this](int32_t timeoutMs) { host_->PumpEvents(timeoutMs); }), 0);
    poster.join();
    EXPECT_EQ(closing.seen, (std::vector<uint32_t> {kWmCreate, kWmUser, kWmClose}));
    queue_.SetWakeHook({});
}

} // namespace
} // namespace quellar::host
