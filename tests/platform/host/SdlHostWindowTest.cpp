// The SDL2 host window on a virtual X server (Xvfb), driven and read back with xdotool and
// ImageMagick.
#include "platform/linux/PlatformContext.h"
#include "platform/linux/host/MessageLoop.h"
#include "platform/linux/host/SdlHostWindow.h"
#include "platform/linux/host/WindowPicture.h"
#include "platform/linux/system/DynamicLibrary.h"
#include "tests/platform/PngFile.h"
#include "tests/platform/XvfbDisplay.h"
#include "tests/support/ScopedVariable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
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

using testing::CommandOutput;

class NullWindow final : public WindowProcedure {
public:
    intptr_t OnMessage(const Message&) override { return 0; }
};

class SdlHostWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QUELLAR_REQUIRE_TOOL("Xvfb", "xvfb");
        QUELLAR_REQUIRE_TOOL("xdotool", "xdotool");
        QUELLAR_REQUIRE_TOOL("import", "imagemagick");
        ASSERT_TRUE(server_.Start());
        window_ = context_.windows().Create(procedure_, queue_);
        host_ = SdlHostWindow::Open(context_, window_, picture_);
        ASSERT_TRUE(host_);
        char pattern[] = "/tmp/quellar-sdl-XXXXXX";
        folder_ = mkdtemp(pattern);
    }
    void TearDown() override
    {
        host_.reset();
        server_.Stop();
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
            id = CommandOutput("xdotool search --onlyvisible --name 'Quellar TV' 2>/dev/null");
            return !id.empty();
        });
        return id.substr(0, id.find('\n'));
    }

    // Squares of `side` pixels in six colours, as many as the display holds.
    static std::vector<VirtualDisplay::Pixel> Squares(const VirtualDisplay& display, int32_t side)
    {
        std::vector<VirtualDisplay::Pixel> picture(size_t(display.width()) * size_t(display.height()));
        for (size_t i = 0; i < picture.size(); ++i) {
            const size_t x = i % size_t(display.width());
            const size_t y = i / size_t(display.width());
            const VirtualDisplay::Pixel colours[] = {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x0000, 0x8410};
            picture[i] = colours[(x / size_t(side) + y / size_t(side)) % 6];
        }
        return picture;
    }
    // Presents until the window shows what the display composes whole.
    void ExpectShowsTheDisplay(const std::string& id)
    {
        host_->Present();
        const std::string shown = folder_ + "/shown.png";
        const std::string expected = folder_ + "/expected.png";
        ASSERT_EQ(context_.display().WritePng(expected), 0);
        // The window may need a moment to take the first frame. SDL widens RGB565 to 8 bits a
        // channel its own way (63 green gives 254, not 255), so channels may be one apart.
        std::string difference;
        ASSERT_TRUE(PumpUntil([&] {
            host_->Present();
            testing::CaptureWindow(id, shown);
            difference = CommandOutput("compare -metric AE -fuzz 1% " + shown + " " + expected + " null: 2>&1");
            return difference == "0";
        })) << difference;
    }

    PlatformContext context_;
    // The display alone: no strip of the host's below it.
    WindowPicture picture_ {context_.display(), 0};
    MessageQueue queue_;
    NullWindow procedure_;
    WindowHandle window_ = 0;
    std::unique_ptr<SdlHostWindow> host_;
    testing::XvfbDisplay server_;
    std::string folder_;
};

TEST_F(SdlHostWindowTest, AClickReachesTheWindowAsPressAndRelease)
{
    const std::string id = FindWindow();
    ASSERT_FALSE(id.empty());
    CommandOutput("xdotool mousemove --window " + id + " 10 20 click 1");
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

// A window busy when the focus came and a tap after it (a slow start, a loaded machine) reads both
// at once: the tap is still a tap.
TEST_F(SdlHostWindowTest, AClickReadTogetherWithAFocusChangeIsNotLost)
{
    const std::string id = FindWindow();
    ASSERT_FALSE(id.empty());
    const std::string info = CommandOutput("xwininfo -root");
    const size_t at = info.find("Window id: ");
    ASSERT_NE(at, std::string::npos) << info;
    const std::string root = info.substr(at + 11, info.find(' ', at + 11) - at - 11);
    // Nothing is pumped while the focus leaves and comes back and the click follows.
    CommandOutput("xdotool windowfocus --sync " + root + " windowfocus --sync " + id + " mousemove --window " + id
        + " 10 20 click 1");
    std::vector<uint32_t> buttons;
    EXPECT_TRUE(PumpUntil([&] {
        Message message;
        while (queue_.Peek(message)) {
            if (message.message == kWmLButtonDown || message.message == kWmLButtonUp)
                buttons.push_back(message.message);
        }
        return buttons.size() >= 2;
    }));
    EXPECT_EQ(buttons, (std::vector<uint32_t> {kWmLButtonDown, kWmLButtonUp}));
}

TEST_F(SdlHostWindowTest, TheWindowShowsTheDisplay)
{
    const std::string id = FindWindow();
    ASSERT_FALSE(id.empty());
    VirtualDisplay& display = context_.display();
    display.WriteUserInterface(display.bounds(), Squares(display, 40).data(), display.width());
    ExpectShowsTheDisplay(id);
}

// While the video plays alone only its rectangle changes; the rest of the window keeps the page.
TEST_F(SdlHostWindowTest, PicturesOfTheVideoAloneShowWithThePageAroundThem)
{
    const std::string id = FindWindow();
    ASSERT_FALSE(id.empty());
    VirtualDisplay& display = context_.display();
    display.WriteUserInterface(display.bounds(), Squares(display, 40).data(), display.width());
    ExpectShowsTheDisplay(id);
    const Rect video {30, 90, 450, 410};
    display.SetVideoArea(video);
    for (const int32_t side : {16, 24}) {
        const std::vector<VirtualDisplay::Pixel> frame = Squares(display, side);
        std::copy(frame.begin(), frame.end(), display.videoBackPlane());
        display.PublishVideo(video);
        ExpectShowsTheDisplay(id);
    }
}

// Without a window manager on the virtual server, what the window asks of one is what can be
// seen: the requests reach the root window, where xev watches them.
TEST_F(SdlHostWindowTest, MinimiseAndRaiseAskTheWindowManager)
{
    QUELLAR_REQUIRE_TOOL("xev", "x11-utils");
    const std::string id = FindWindow();
    ASSERT_FALSE(id.empty());
    char hex[32];
    std::snprintf(hex, sizeof hex, "window 0x%lx,", std::stoul(id));
    testing::HelperProcess watcher;
    ASSERT_TRUE(watcher.Start({"xev", "-root", "-event", "substructure"}));
    // xev watches some time after it starts: raise until it sees a request.
    const std::string activation = "(_NET_ACTIVE_WINDOW)";
    EXPECT_TRUE(PumpUntil([&] {
        host_->Raise();
        return watcher.WaitForText(activation, 50);
    }));
    const std::string raised = watcher.TakeOutput();
    EXPECT_NE(raised.find(hex), std::string::npos) << raised;

    struct Case {
        const char* call;
        std::function<void()> act;
        std::string request;
    };
    const Case cases[] = {
        {"minimise", [&] { host_->Minimise(); }, "(WM_CHANGE_STATE)"},
        {"raise", [&] { host_->Raise(); }, activation},
    };
    for (const Case& c : cases) {
        c.act();
        host_->PumpEvents(0);
        EXPECT_TRUE(watcher.WaitForText(c.request, 10000)) << c.call;
        const std::string seen = watcher.TakeOutput();
        EXPECT_NE(seen.find(hex), std::string::npos) << c.call << ": " << seen;
    }
}

// Xlib's error handler is the process's: SDL's passes an error on to the one it found when its
// video started, and Xlib's own prints the error and calls exit(1). SDL wakes its event wait from
// another thread with an event sent to the window over a second connection, which at a close may
// reach the server after the window went: the program ended with no word in its log. An error on
// any connection, here one of the test's with a request for a window that never was, goes the same
// way and must leave the process running.
TEST_F(SdlHostWindowTest, AnXProtocolErrorDoesNotEndTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const DynamicLibrary xlib = DynamicLibrary::LoadDependency("libX11.so.6");
    void* (*openDisplay)(const char*) = nullptr;
    int (*destroyWindow)(void*, unsigned long) = nullptr;
    int (*sync)(void*, int) = nullptr;
    int (*closeDisplay)(void*) = nullptr;
    ASSERT_TRUE(xlib.Bind("XOpenDisplay", openDisplay) && xlib.Bind("XDestroyWindow", destroyWindow)
        && xlib.Bind("XSync", sync) && xlib.Bind("XCloseDisplay", closeDisplay));
    EXPECT_EXIT(
        {
            void* display = openDisplay(nullptr);
            if (!display)
                std::exit(2);
            destroyWindow(display, 0x1FFFFFFF);
            // The error is read here, and handled before XSync returns.
            sync(display, 0);
            closeDisplay(display);
            std::fprintf(stderr, "went on\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "went on");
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

// With no X server or Wayland compositor to reach, SDL comes up on a driver that draws into memory
// alone: its window would show the user nothing, and SDL's message box over it would crash.
TEST(SdlHostWindowWithoutServerTest, TheWindowDoesNotOpen)
{
    int number = 900;
    while (number < 999
        && (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))
            || std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")))
        ++number;
    const std::string display = ":" + std::to_string(number);
    char pattern[] = "/tmp/quellar-runtime-XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    {
        const testing::ScopedVariable x11("DISPLAY", display.c_str());
        const testing::ScopedVariable wayland("WAYLAND_DISPLAY", nullptr);
        const testing::ScopedVariable runtime("XDG_RUNTIME_DIR", pattern);
        const testing::ScopedVariable driver("SDL_VIDEODRIVER", nullptr);
        PlatformContext context;
        WindowPicture picture(context.display(), 0);
        MessageQueue queue;
        NullWindow procedure;
        const WindowHandle window = context.windows().Create(procedure, queue);
        EXPECT_FALSE(SdlHostWindow::Open(context, window, picture)) << "on " << display;
        context.windows().Destroy(window);
    }
    std::filesystem::remove_all(pattern);
}

// SDL's own message box over an SDL window, asked for through the system dialogs in a process of
// its own and answered with the pointer or the keyboard. Every question has one ceiling, from
// asking to answer, however busy the machine: a box that never comes or never answers fails its
// case with what was seen, and the test with it.
class SdlMessageBoxTest : public ::testing::Test {
protected:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kCeiling = std::chrono::seconds(180);

    void SetUp() override
    {
        QUELLAR_REQUIRE_TOOL("Xvfb", "xvfb");
        QUELLAR_REQUIRE_TOOL("xdotool", "xdotool");
        QUELLAR_REQUIRE_TOOL("import", "imagemagick");
        QUELLAR_REQUIRE_TOOL("xwininfo", "x11-utils");
        ASSERT_TRUE(server_.Start());
        char pattern[] = "/tmp/quellar-box-XXXXXX";
        folder_ = mkdtemp(pattern);
    }
    void TearDown() override
    {
        server_.Stop();
        std::filesystem::remove_all(folder_);
    }

    struct Point {
        int x;
        int y;

        bool operator==(const Point&) const = default;
    };

    // A question the probe asks, and its box.
    struct Question {
        std::unique_ptr<testing::HelperProcess> probe;
        std::string caption;
        std::string box;
        Clock::time_point deadline;
        // What went wrong, when the box did not come.
        std::string failure;
    };

    // Asks through the probe and waits for its box to be on the screen. SDL shows its box from a
    // child process, which now and then does not come up on a new server; the probe then says so
    // and the question is asked once more.
    static Question Ask(int32_t buttonSet, int32_t icon, const std::string& caption, const std::string& text)
    {
        Question question;
        question.caption = caption;
        question.deadline = Clock::now() + kCeiling;
        for (int start = 0; start < 3; ++start) {
            question.probe = std::make_unique<testing::HelperProcess>();
            if (!question.probe->Start({QUELLAR_MESSAGE_BOX_PROBE, std::to_string(buttonSet), std::to_string(icon),
                    caption, text})) {
                question.failure = "the probe did not start";
                return question;
            }
            while (Clock::now() < question.deadline) {
                const std::string box = testing::TopLevelWindow(caption);
                if (!box.empty() && Viewable(box)) {
                    question.box = box;
                    return question;
                }
                if (question.probe->WaitForText("\n", 100) || question.probe->Ended())
                    break;
            }
            const std::string said = question.probe->ReadAll(1000);
            if (said != "not shown\n") {
                question.failure = said.empty() ? "no box within " + std::to_string(kCeiling.count()) + " s"
                                                : "the probe said \"" + said + "\" before its box showed";
                return question;
            }
        }
        question.failure = "SDL could not show its box three times";
        return question;
    }

    // Acts on the box until the probe answers, and that answer ("answer N"). An action that came
    // too early (the box still drawing, its focus not yet there) is repeated while the box stays,
    // each time after a longer wait, as a busy machine takes longer to end it.
    std::string AnswerAfter(Question& question, const std::function<void()>& act)
    {
        auto patience = std::chrono::seconds(2);
        while (Clock::now() < question.deadline) {
            act();
            const auto again = std::min(Clock::now() + patience, question.deadline);
            patience *= 2;
            for (;;) {
                if (question.probe->WaitForText("\n", 100))
                    return question.probe->TakeOutput();
                if (question.probe->Ended())
                    return question.probe->ReadAll(1000) + "(the probe ended)";
                // Looking at the box only while it is there spares the X tools a window that no
                // longer exists.
                if (Clock::now() >= again && !testing::TopLevelWindow(question.caption).empty())
                    break;
                if (Clock::now() >= question.deadline)
                    break;
            }
        }
        return "no answer within " + std::to_string(kCeiling.count()) + " s";
    }

    // The centres of the box's buttons from left to right, once two pictures in a row show
    // `count`: the buttons are the box's second colour, after its background. Empty when the box
    // is gone or the time is up.
    std::vector<Point> ButtonCentres(const Question& question, size_t count)
    {
        std::vector<Point> centres;
        std::vector<Point> previous;
        const std::string shot = folder_ + "/box.png";
        while (Clock::now() < question.deadline && Viewable(question.box)) {
            std::filesystem::remove(shot);
            testing::CaptureWindow(question.box, shot);
            if (!std::filesystem::exists(shot))
                continue;
            previous = std::exchange(centres, ButtonsIn(testing::ReadPng(shot)));
            if (centres.size() == count && centres == previous)
                return centres;
        }
        return {};
    }

    // A window's top-left corner on the screen and its size, as xwininfo tells them.
    struct Area {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;

        Point Centre() const { return {x + width / 2, y + height / 2}; }
    };
    static Area AreaOf(const std::string& window)
    {
        const std::string info = CommandOutput("xwininfo -id " + window + " 2>/dev/null");
        const auto field = [&](const std::string& name) {
            const size_t at = info.find(name);
            return at == std::string::npos ? -1 : std::stoi(info.substr(at + name.size()));
        };
        return {field("Absolute upper-left X:"), field("Absolute upper-left Y:"), field("Width:"), field("Height:")};
    }

    testing::XvfbDisplay server_;
    std::string folder_;

private:
    static bool Viewable(const std::string& window)
    {
        return CommandOutput("xwininfo -id " + window + " 2>/dev/null").find("Map State: IsViewable")
            != std::string::npos;
    }

    static std::vector<Point> ButtonsIn(const testing::RgbPicture& picture)
    {
        const auto colour = [&](size_t x, size_t y) {
            const uint8_t* pixel = &picture.rgb[(y * picture.width + x) * 3];
            return uint32_t(pixel[0]) << 16 | uint32_t(pixel[1]) << 8 | pixel[2];
        };
        std::map<uint32_t, size_t> counts;
        for (size_t y = 0; y < picture.height; ++y) {
            for (size_t x = 0; x < picture.width; ++x)
                ++counts[colour(x, y)];
        }
        if (counts.size() < 2)
            return {};
        std::vector<std::pair<size_t, uint32_t>> byCount;
        for (const auto& [value, count] : counts)
            byCount.emplace_back(count, value);
        std::sort(byCount.rbegin(), byCount.rend());
        const uint32_t button = byCount[1].second;
        // Runs of columns holding the button colour, joined across a button's own border lines.
        std::vector<Point> centres;
        int start = -1;
        int last = -1;
        int top = INT32_MAX;
        int bottom = -1;
        const auto close = [&] {
            if (start >= 0 && last - start >= 16)
                centres.push_back({(start + last) / 2, (top + bottom) / 2});
            start = -1;
            top = INT32_MAX;
            bottom = -1;
        };
        for (int x = 0; x < static_cast<int>(picture.width); ++x) {
            for (int y = 0; y < static_cast<int>(picture.height); ++y) {
                if (colour(x, y) != button)
                    continue;
                if (start >= 0 && x - last > 3)
                    close();
                if (start < 0)
                    start = x;
                last = x;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        close();
        return centres;
    }
};

TEST_F(SdlMessageBoxTest, TheButtonTheUserChoosesIsTheAnswer)
{
    struct Case {
        int32_t buttonSet;
        int32_t icon;
        // A button's index from the left, clicked; else a key.
        int button;
        const char* key;
        int32_t answer;
    };
    const Case cases[] = {
        {2, 2, 1, nullptr, 4},
        {2, 3, 0, nullptr, 3},
        {3, 4, 0, nullptr, 5},
        {1, 6, 1, nullptr, 2},
        {0, 0, -1, "Return", 1},
        {2, 0, -1, "Escape", 4},
        {3, 5, -1, "Return", 5},
        {1, 2, -1, "Escape", 2},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(index));
        Question question = Ask(c.buttonSet, c.icon, "Question " + std::to_string(index++), "Go on?");
        ASSERT_FALSE(question.box.empty()) << question.failure;
        const size_t count = MessageBoxStyleOf(c.buttonSet, c.icon).buttons.size();
        const std::string answer = AnswerAfter(question, [&] {
            if (c.key) {
                // The box takes keys only while it has the focus, which SDL's window holds.
                CommandOutput("xdotool windowfocus --sync " + question.box + " key " + c.key + " 2>/dev/null");
                return;
            }
            const std::vector<Point> buttons = ButtonCentres(question, count);
            if (buttons.size() != count)
                return;
            const Point at = buttons[static_cast<size_t>(c.button)];
            CommandOutput("xdotool mousemove --window " + question.box + " " + std::to_string(at.x) + " "
                + std::to_string(at.y) + " click 1 2>/dev/null");
        });
        // A box that never ends fails here, and its process ends with the probe.
        ASSERT_EQ(answer, "answer " + std::to_string(c.answer) + "\n");
    }
}

// SDL's box on X11 placed itself by the window's position twice, so that over a window away from
// the screen's corner it lay as far right and down of the window's centre as the window lies from
// the corner. It lies over the window's centre (the probe's window opens in the middle of the
// 800 x 800 screen).
TEST_F(SdlMessageBoxTest, TheBoxLiesOverTheCentreOfAWindowAwayFromTheScreensCorner)
{
    Question question = Ask(0, 4, "Placed", "Where am I?");
    ASSERT_FALSE(question.box.empty()) << question.failure;
    const std::string window = testing::TopLevelWindow("Quellar TV");
    ASSERT_FALSE(window.empty());
    const Area shown = AreaOf(window);
    ASSERT_GT(shown.x, 0);
    ASSERT_GT(shown.y, 0);
    // The box shows where SDL puts it and is moved over the window a moment later.
    const auto over = [&] {
        const Point box = AreaOf(question.box).Centre();
        return std::abs(box.x - shown.Centre().x) <= 1 && std::abs(box.y - shown.Centre().y) <= 1;
    };
    const auto giveUp = std::min(Clock::now() + std::chrono::seconds(30), question.deadline);
    while (!over() && Clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const Area box = AreaOf(question.box);
    EXPECT_TRUE(over()) << "the box at " << box.x << "," << box.y << " (" << box.width << "x" << box.height
                        << ") over the window at " << shown.x << "," << shown.y << " (" << shown.width << "x"
                        << shown.height << ")";
    const std::string answer = AnswerAfter(
        question, [&] { CommandOutput("xdotool windowfocus --sync " + question.box + " key Return 2>/dev/null"); });
    EXPECT_EQ(answer, "answer 1\n");
}

// SDL's box does not wrap: the text is broken into lines so that the box is no wider than the
// 480-pixel window, whatever the length of the text.
TEST_F(SdlMessageBoxTest, ALongTextMakesABoxNoWiderThanTheWindow)
{
    std::string text;
    while (text.size() < 300)
        text += "The arrows move, Return chooses, Escape goes back. ";
    Question question = Ask(0, 4, "Long", text);
    ASSERT_FALSE(question.box.empty()) << question.failure;
    const std::string info = CommandOutput("xwininfo -id " + question.box);
    const size_t at = info.find("Width: ");
    ASSERT_NE(at, std::string::npos) << info;
    EXPECT_LE(std::stoi(info.substr(at + 7)), 480) << info;
    const std::string answer = AnswerAfter(
        question, [&] { CommandOutput("xdotool windowfocus --sync " + question.box + " key Return 2>/dev/null"); });
    EXPECT_EQ(answer, "answer 1\n");
}

} // namespace
} // namespace quellar::host
