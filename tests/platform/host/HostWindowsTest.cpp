/*
 * Drives the host's windows without a real screen: the message queue, the window table, the
 * message loops, the script parser and runner, the composed picture and the headless target.
 * Posted messages go through the queue to the loop, which sends them through the table to a
 * window's procedure; scripts feed the same path from the runner's own thread. Small recording
 * windows and targets keep what reached them, so tests can compare whole message lists, order
 * included. Timer tests move a manual clock instead of sleeping. Runners are stopped before their
 * results are read.
 */
#include "os/testing/ManualClock.h"
#include "platform/linux/PlatformContext.h"
#include "platform/linux/host/HeadlessTarget.h"
#include "platform/linux/host/WindowPicture.h"
#include "tests/platform/DataFolderFixture.h"
#include "platform/linux/host/HostScript.h"
#include "platform/linux/host/MessageLoop.h"
#include "platform/linux/host/MessageQueue.h"
#include "platform/linux/host/ScriptRunner.h"
#include "platform/linux/host/WindowTable.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace quellar::host {
namespace {

using Kind = ScriptCommand::Kind;

// ---- Message queue -------------------------------------------------------------------------------

TEST(MessageQueueTest, PostsFromManyThreadsArriveOnceEachInEachThreadsOrder)
{
    MessageQueue queue;
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    std::vector<std::thread> posters;
    for (int thread = 0; thread < kThreads; ++thread) {
        // The thread number is captured by value, as the loop variable changes while the thread
        // runs; it travels in wParam and the running number in lParam.
        posters.emplace_back([&queue, thread] {
            for (int i = 0; i < kEach; ++i)
                queue.Post(Message {1, kWmUser, static_cast<uintptr_t>(thread), i});
        });
    }
    std::vector<intptr_t> next(kThreads, 0);
    // Taking starts while the threads may still be posting, so Get may have to wait. 4 x 500 =
    // 2000 messages are awaited.
    for (int taken = 0; taken < kThreads * kEach; ++taken) {
        Message message;
        ASSERT_TRUE(queue.Get(message));
        ASSERT_LT(message.wParam, static_cast<uintptr_t>(kThreads));
        // Threads may mix freely, but within a thread the numbers must run 0, 1, 2 and so on; a
        // lost, doubled or overtaken message breaks the count.
        EXPECT_EQ(message.lParam, next[message.wParam]++);
    }
    for (std::thread& poster : posters)
        poster.join();
    Message none;
    EXPECT_FALSE(queue.Peek(none));
}

TEST(MessageQueueTest, QuitComesAfterTheMessagesPostedBefore)
{
    MessageQueue queue;
    queue.Post(Message {1, kWmUser, 0, 0});
    queue.PostQuit(7);
    Message message;
    ASSERT_TRUE(queue.Get(message));
    EXPECT_EQ(message.message, kWmUser);
    // Get returns false for the quit but still fills in the message; the exit code is read from
    // the queue.
    EXPECT_FALSE(queue.Get(message));
    EXPECT_EQ(message.message, kWmQuit);
    EXPECT_EQ(queue.exitCode(), 7);
}

TEST(MessageQueueTest, ATimerComesDueEachPeriodAfterPostedMessages)
{
    // The timers follow this clock although the queue is not handed it, so the test decides when a
    // period is over.
    os::testing::ManualClock clock;
    MessageQueue queue;
    Message message;
    queue.SetTimer(5, 1, 30);
    queue.SetTimer(5, 1, 30); // armed once
    queue.SetTimer(5, 2, 100);
    EXPECT_FALSE(queue.Peek(message));
    clock.Advance(29);
    EXPECT_FALSE(queue.Peek(message));
    clock.Advance(1);
    // At 30 ms timer 1 is due, yet the message posted only now comes out ahead of it.
    queue.Post(Message {5, kWmUser, 0, 0});
    ASSERT_TRUE(queue.Peek(message));
    EXPECT_EQ(message.message, kWmUser);
    ASSERT_TRUE(queue.Get(message));
    EXPECT_EQ(message, (Message {5, kWmTimer, 1, 0}));
    // Timer 1 is next due at 60. A second timer from the repeated SetTimer would show up here.
    EXPECT_FALSE(queue.Peek(message));
    // Both due: the one due first comes first.
    clock.Advance(70);
    // The clock stands at 100. Timer 1 has been due since 60 and timer 2 since 100; that timer 1
    // also passed 90 adds no second message.
    ASSERT_TRUE(queue.Peek(message));
    EXPECT_EQ(message.wParam, 1u);
    ASSERT_TRUE(queue.Peek(message));
    EXPECT_EQ(message.wParam, 2u);
    EXPECT_FALSE(queue.Peek(message));

    EXPECT_TRUE(queue.KillTimer(5, 1));
    EXPECT_FALSE(queue.KillTimer(5, 1));
    clock.Advance(1000);
    // Ten more periods of timer 2 have passed by 1100, but missed periods are not made up for: one
    // message comes.
    ASSERT_TRUE(queue.Peek(message));
    EXPECT_EQ(message.wParam, 2u);
    EXPECT_FALSE(queue.Peek(message));
}

TEST(MessageQueueTest, AWaitingGetWakesForAPostFromAnotherThread)
{
    MessageQueue queue;
    std::thread poster([&queue] { queue.Post(Message {1, kWmClose, 0, 0}); });
    Message message;
    ASSERT_TRUE(queue.Get(message));
    EXPECT_EQ(message.message, kWmClose);
    poster.join();
}

// ---- Window table --------------------------------------------------------------------------------

class RecordingWindow final : public WindowProcedure {
public:
    explicit RecordingWindow(WindowTable* table = nullptr)
        : table_(table)
    {
    }
    intptr_t OnMessage(const Message& message) override
    {
        seen.push_back(message);
        return table_ ? table_->DefaultProcedure(message) : 0;
    }
    std::vector<uint32_t> Numbers() const
    {
        std::vector<uint32_t> numbers;
        for (const Message& message : seen)
            numbers.push_back(message.message);
        return numbers;
    }

    std::vector<Message> seen;

private:
    WindowTable* table_;
};

TEST(WindowTableTest, AWindowGetsItsMessagesAndAStaleHandleFindsNothing)
{
    WindowTable table;
    MessageQueue queue;
    RecordingWindow procedure(&table);
    const WindowHandle window = table.Create(procedure, queue);
    ASSERT_NE(window, 0u);
    // Create sends kWmCreate straight to the procedure, so it is there before anything is read
    // from the queue.
    EXPECT_EQ(procedure.Numbers(), std::vector<uint32_t> {kWmCreate});
    EXPECT_TRUE(table.IsWindow(window));
    EXPECT_TRUE(table.SetTitle(window, u"Quellar TV"));
    EXPECT_EQ(table.Title(window), u"Quellar TV");

    EXPECT_TRUE(table.Post(window, kWmUser, 1, 2));
    EXPECT_TRUE(table.SetTimer(window, 1, 30));
    Message message;
    ASSERT_TRUE(queue.Peek(message));
    EXPECT_EQ(message, (Message {window, kWmUser, 1, 2}));
    EXPECT_EQ(table.Send(message), 0);

    // Left in the queue on purpose: the list below has kWmUser once, so this one was dropped.
    table.Post(window, kWmUser, 3, 4);
    // The default procedure destroys the window on WM_CLOSE, which drops its waiting messages
    // and its timers.
    table.Send(Message {window, kWmClose, 0, 0});
    EXPECT_EQ(procedure.Numbers(), (std::vector<uint32_t> {kWmCreate, kWmUser, kWmClose, kWmDestroy}));
    EXPECT_FALSE(table.IsWindow(window));
    EXPECT_FALSE(queue.Peek(message));
    // From here on the old handle is refused by each call: false, an empty title, or 0 from Send.
    EXPECT_FALSE(table.Post(window, kWmUser, 0, 0));
    EXPECT_FALSE(table.SetTimer(window, 1, 30));
    EXPECT_FALSE(table.KillTimer(window, 1));
    EXPECT_FALSE(table.SetTitle(window, u"x"));
    EXPECT_EQ(table.Title(window), u"");
    EXPECT_FALSE(table.Destroy(window));
    EXPECT_EQ(table.Send(Message {window, kWmUser, 0, 0}), 0);

    // The slot serves a new window under a new handle.
    RecordingWindow next;
    const WindowHandle reused = table.Create(next, queue);
    EXPECT_NE(reused, 0u);
    EXPECT_NE(reused, window);
    // The low 16 bits name the slot and stay the same; the rest differs, which is how the old
    // handle keeps failing after the slot is taken again.
    EXPECT_EQ(reused & 0xFFFF, window & 0xFFFF);
    EXPECT_FALSE(table.Post(window, kWmUser, 0, 0));
    EXPECT_FALSE(table.IsWindow(0));
    EXPECT_FALSE(table.IsWindow(0xFFFF));
}

TEST(WindowTableTest, AFullTableMakesNoWindow)
{
    WindowTable table;
    MessageQueue queue;
    RecordingWindow procedure;
    for (size_t i = 0; i < WindowTable::kSlots; ++i)
        ASSERT_NE(table.Create(procedure, queue), 0u);
    EXPECT_EQ(table.Create(procedure, queue), 0u);
}

TEST(WindowTableTest, PostsRaceTheWindowsEndSafely)
{
    WindowTable table;
    MessageQueue queue;
    RecordingWindow procedure;
    const WindowHandle window = table.Create(procedure, queue);
    std::thread poster([&] {
        while (table.Post(window, kWmUser, 0, 0)) {
        }
    });
    Message message;
    // Waits for the first post, so that the window is destroyed while the poster is at work.
    ASSERT_TRUE(queue.Get(message));
    table.Destroy(window);
    // Returns only if Post starts to fail after Destroy.
    poster.join();
    // Whatever was posted before the end went with the window.
    EXPECT_FALSE(queue.Peek(message));
}

// ---- Message loop --------------------------------------------------------------------------------

TEST(MessageLoopTest, AcceleratorsBecomeCommands)
{
    const Accelerator table[] = {{'Q', true, false, false, 40001}, {'W', false, true, false, 7}};
    const auto command = TranslateAccelerator(table, Message {3, kWmKeyDown, 'Q', kKeyControl});
    ASSERT_TRUE(command);
    // The command number fills the low 16 bits of wParam and 1 stands above it: 65536 + 40001 =
    // 105537.
    EXPECT_EQ(*command, (Message {3, kWmCommand, 0x10000 | 40001, 0}));
    EXPECT_FALSE(TranslateAccelerator(table, Message {3, kWmKeyDown, 'Q', 0}));
    EXPECT_FALSE(TranslateAccelerator(table, Message {3, kWmKeyUp, 'Q', kKeyControl}));
    EXPECT_FALSE(TranslateAccelerator(table, Message {3, kWmKeyDown, 'W', 0}));
    EXPECT_FALSE(TranslateAccelerator(table, Message {3, kWmHotKey, 'Q', kKeyControl}));
}

// A window that ends the loop when it is destroyed, as the host window does.
class QuittingWindow final : public WindowProcedure {
public:
    QuittingWindow(WindowTable& table, MessageQueue& queue)
        : table_(table)
        , queue_(queue)
    {
    }
    intptr_t OnMessage(const Message& message) override
    {
        seen.push_back(message);
        // The quit is posted while the window is being destroyed; without it the loop would wait
        // on after the last message.
        if (message.message == kWmDestroy)
            queue_.PostQuit(0);
        return table_.DefaultProcedure(message);
    }

    std::vector<Message> seen;

private:
    WindowTable& table_;
    MessageQueue& queue_;
};

TEST(MessageLoopTest, RunsUntilTheWindowIsClosed)
{
    WindowTable table;
    MessageQueue queue;
    QuittingWindow procedure(table, queue);
    const WindowHandle window = table.Create(procedure, queue);
    const Accelerator accelerators[] = {{'Q', true, false, false, 40001}};
    std::thread poster([&] {
        table.Post(window, kWmKeyDown, 'Q', kKeyControl);
        // No accelerator is bound to J, so it reaches the window as a key, while Ctrl+Q arrives as
        // a command in place of the key.
        table.Post(window, kWmKeyDown, 'J', 0);
        table.Post(window, kWmClose, 0, 0);
    });
    EXPECT_EQ(RunMessageLoop(queue, table, accelerators), 0);
    poster.join();
    // kWmCreate comes from Create, before the loop. kWmDestroy was not posted: the default
    // procedure brings it about on kWmClose.
    const std::vector<Message> expected = {
        {window, kWmCreate, 0, 0},
        {window, kWmCommand, 0x10000 | 40001, 0},
        {window, kWmKeyDown, 'J', 0},
        {window, kWmClose, 0, 0},
        {window, kWmDestroy, 0, 0},
    };
    EXPECT_EQ(procedure.seen, expected);
    EXPECT_FALSE(table.IsWindow(window));
}

// A modal box's loop inside a message's handling: the window's other messages run under the box,
// its keys and pointer do not, and whatever ends the program ends the box and stays for the outer
// loop, which then closes the window as it would have without the box.
TEST(MessageLoopTest, AModalLoopRunsTheWindowButItsInputAndLeavesEveryEndingToTheOuterLoop)
{
    struct Case {
        const char* name;
        Message ending;
        // What the window sees after the box.
        std::vector<uint32_t> after;
    };
    // In the first two cases the ending message must be left in the queue; in the last it is the
    // box's own answer and is handled under the box. The window here does nothing on the command,
    // so its close comes from the test.
    const Case cases[] = {
        {"close", {0, kWmClose, 0, 0}, {kWmClose, kWmDestroy}},
        {"ctrl+q", {0, kWmKeyDown, 'Q', kKeyControl}, {kWmCommand, kWmClose, kWmDestroy}},
        {"answered", {0, kWmUser + 7, 0, 0}, {kWmClose, kWmDestroy}},
    };
    const Accelerator accelerators[] = {{'Q', true, false, false, 40001}, {'J', true, false, false, 40002}};
    for (const Case& c : cases) {
        WindowTable table;
        MessageQueue queue;
        QuittingWindow procedure(table, queue);
        const WindowHandle window = table.Create(procedure, queue);
        procedure.seen.clear();
        table.Post(window, kWmUser, 0, 0);
        // Ctrl+J is an accelerator too, but not the quitting one, so under the box it is discarded
        // like the press after it.
        table.Post(window, kWmKeyDown, 'J', kKeyControl);
        table.Post(window, kWmLButtonDown, kMkLButton, PointParam(10, 20));
        table.Post(window, c.ending.message, c.ending.wParam, c.ending.lParam);
        // The box is answered by the message after the ending one, should the loop read on.
        table.Post(window, kWmUser + 7, 0, 0);
        int32_t waits = 0;
        const auto wait = [&](int32_t) {
            // A loop that never ends fails here rather than hanging.
            if (++waits > 100)
                table.Post(window, kWmUser + 7, 0, 0);
        };
        // The box counts as answered when the last message the window saw is kWmUser + 7.
        const auto answered = [&] {
            return !procedure.seen.empty() && procedure.seen.back().message == kWmUser + 7;
        };
        // 40001 is the command that ends the program: Ctrl+Q, which stands for it, must end the
        // box without being consumed.
        RunModalLoop(queue, table, accelerators, 40001, wait, answered);
        std::vector<uint32_t> under;
        for (const Message& message : procedure.seen)
            under.push_back(message.message);
        // Neither the keys nor the press may show up in either list. In each case the last kWmUser
        // + 7 stays unread.
        const std::vector<uint32_t> expected = c.ending.message == kWmUser + 7
            ? std::vector<uint32_t> {kWmUser, kWmUser + 7}
            : std::vector<uint32_t> {kWmUser};
        EXPECT_EQ(under, expected) << c.name;
        EXPECT_LT(waits, 100) << c.name;

        procedure.seen.clear();
        // The test's window closes on nothing but a close.
        if (c.ending.message != kWmClose)
            table.Post(window, kWmClose, 0, 0);
        EXPECT_EQ(RunMessageLoop(queue, table, accelerators), 0) << c.name;
        std::vector<uint32_t> later;
        for (const Message& message : procedure.seen) {
            if (message.message == kWmCommand) {
                // Only Ctrl+Q may come out as a command; a Ctrl+J kept back would bring 40002.
                EXPECT_EQ(message.wParam, 0x10000u | 40001) << c.name;
            }
            // Leftover answers are not what is tested: whether one arrives depends on where the
            // close stands in the queue.
            if (message.message != kWmUser + 7)
                later.push_back(message.message);
        }
        EXPECT_EQ(later, c.after) << c.name;
    }
}

// A window kept busy as the host window is on a busy machine: by a timer whose work outlasts its
// period, or by posts that come faster than it handles them (each one brings the next). It counts
// what it handled before the first press and closes on that press, or after many messages.
class BusyWindow final : public WindowProcedure {
public:
    BusyWindow(WindowTable& table, MessageQueue& queue, os::testing::ManualClock& clock)
        : table_(table)
        , queue_(queue)
        , clock_(clock)
    {
    }
    intptr_t OnMessage(const Message& message) override
    {
        if (message.message == kWmTimer || message.message == kWmUser) {
            // 50 ms of work against a period of 30: the timer is due again by the time the
            // procedure returns.
            if (message.message == kWmTimer)
                clock_.Advance(kPeriodMs + 20);
            else
                table_.Post(message.window, kWmUser, 0, 0);
            // A loop that starves the host's events still ends, after 100 messages instead of
            // never.
            if (++handled == 100)
                table_.Post(message.window, kWmClose, 0, 0);
        } else if (message.message == kWmLButtonDown) {
            handledBeforePress = handled;
            table_.Post(message.window, kWmClose, 0, 0);
        } else if (message.message == kWmDestroy) {
            queue_.PostQuit(0);
        }
        return table_.DefaultProcedure(message);
    }

    static constexpr uint32_t kPeriodMs = 30;
    int handled = 0;
    // -1 stands until a press arrives, so a run without one fails the lower bound.
    int handledBeforePress = -1;

private:
    WindowTable& table_;
    MessageQueue& queue_;
    os::testing::ManualClock& clock_;
};

TEST(MessageLoopTest, ABusyWindowStillGetsTheHostsEvents)
{
    for (const bool byTimer : {true, false}) {
        SCOPED_TRACE(byTimer ? "a slow timer" : "posts faster than handled");
        os::testing::ManualClock clock;
        WindowTable table;
        MessageQueue queue;
        BusyWindow procedure(table, queue, clock);
        const WindowHandle window = table.Create(procedure, queue);
        if (byTimer) {
            ASSERT_TRUE(table.SetTimer(window, 1, BusyWindow::kPeriodMs));
            clock.Advance(BusyWindow::kPeriodMs);
        } else {
            // One post is enough: handling it brings the next, so the queue does not run empty.
            table.Post(window, kWmUser, 0, 0);
        }
        // A tap waits in the host's events from the start.
        std::vector<int32_t> waits;
        // Stands in for reading the host's events. The press exists only once the loop has called
        // this, so a loop that reads events just when idle would not get it before the 100
        // messages are through.
        const auto readHostEvents = [&](int32_t timeoutMs) {
            waits.push_back(timeoutMs);
            if (waits.size() == 1)
                table.Post(window, kWmLButtonDown, kMkLButton, PointParam(10, 20));
        };
        EXPECT_EQ(RunMessageLoop(queue, table, {}, readHostEvents), 0);
        // Within a pass or two, not after the busy work ran out (never, for the user).
        EXPECT_GE(procedure.handledBeforePress, 1);
        // The busy work may go first but must give way soon: 3 messages at most, against the 100
        // of a starved loop.
        EXPECT_LE(procedure.handledBeforePress, 3);
        // The timer was due again: the host's events were read without waiting.
        EXPECT_FALSE(waits.empty());
        if (!waits.empty()) {
            EXPECT_EQ(waits.front(), byTimer ? 0 : -1);
        }
    }
}

// ---- Script --------------------------------------------------------------------------------------

TEST(HostScriptTest, ParsesEveryCommand)
{
    const HostScript script = ParseHostScript("# a comment\n"
                                              "wait 250\r\n"
                                              "\n"
                                              "tap 10 20\n"
                                              "  down 0 0\n"
                                              "move 9 9\n"
                                              "up 32767 1\n"
                                              "key J\n"
                                              "press Escape\n"
                                              "release F12\n"
                                              "key Ctrl+Q\n"
                                              "shot first.png\n"
                                              "wait-log \"Size Set\" 2000\n"
                                              "answer yes\n"
                                              "quit");
    ASSERT_EQ(script.error, "");
    const auto command = [](Kind kind, int32_t line, auto fill) {
        ScriptCommand made;
        made.kind = kind;
        made.line = line;
        fill(made);
        return made;
    };
    const auto nothing = [](ScriptCommand&) { };
    const auto at = [](int32_t x, int32_t y) { return [x, y](ScriptCommand& c) { c.x = x; c.y = y; }; };
    const auto key = [](uint32_t k, bool control = false) {
        return [k, control](ScriptCommand& c) { c.key = k; c.control = control; };
    };
    const std::vector<ScriptCommand> expected = {
        command(Kind::Wait, 2, [](ScriptCommand& c) { c.ms = 250; }),
        command(Kind::Tap, 4, at(10, 20)),
        command(Kind::Down, 5, at(0, 0)),
        command(Kind::Move, 6, at(9, 9)),
        command(Kind::Up, 7, at(32767, 1)),
        command(Kind::Key, 8, key('J')),
        command(Kind::Press, 9, key(kVkBack)),
        command(Kind::Release, 10, key(kVkF1 + 11)),
        command(Kind::Key, 11, key('Q', true)),
        command(Kind::Shot, 12, [](ScriptCommand& c) { c.text = "first.png"; }),
        command(Kind::WaitLog, 13, [](ScriptCommand& c) { c.text = "Size Set"; c.ms = 2000; }),
        command(Kind::Answer, 14, [](ScriptCommand& c) { c.answer = MessageBoxAnswer::Yes; }),
        command(Kind::Quit, 15, nothing),
    };
    EXPECT_EQ(script.commands, expected);
}

TEST(HostScriptTest, ABadLineIsNamedByItsNumberAndNothingRuns)
{
    struct Case {
        std::string_view text;
        std::string error;
    };
    // Several cases lie just past a limit: 3600001 ms is refused while 3600000 is taken elsewhere,
    // and 32768 is one above the largest coordinate. A shot name is refused for another ending,
    // for having nothing before .png and for leading out of the folder. An unknown key is quoted
    // as written, the Ctrl+ included.
    const Case cases[] = {
        {"wait 1\njump 1 2", "line 2: unknown command \"jump\""},
        {"wait x", "line 1: bad milliseconds"},
        {"wait -1", "line 1: bad milliseconds"},
        {"wait 3600001", "line 1: bad milliseconds"},
        {"tap 10", "line 1: bad position"},
        {"tap 10 -1", "line 1: bad position"},
        {"tap 10 32768", "line 1: bad position"},
        {"tap 1 2 3", "line 1: extra words"},
        {"key Hyper", "line 1: unknown key \"Hyper\""},
        {"key F0", "line 1: unknown key \"F0\""},
        {"key F25", "line 1: unknown key \"F25\""},
        {"key Ctrl+", "line 1: unknown key \"Ctrl+\""},
        {"key", "line 1: unknown key \"\""},
        {"shot a.jpg", "line 1: bad shot name"},
        {"shot ../a.png", "line 1: bad shot name"},
        {"shot .png", "line 1: bad shot name"},
        {"wait-log Size 10", "line 1: bad text"},
        {"wait-log \"Size 10", "line 1: bad text"},
        {"wait-log \"Size\"", "line 1: bad milliseconds"},
        {"answer maybe", "line 1: bad answer"},
        {"quit now", "line 1: extra words"},
    };
    for (const Case& c : cases) {
        const HostScript script = ParseHostScript(c.text);
        EXPECT_EQ(script.error, c.error) << c.text;
        // Even the good wait ahead of the bad jump is thrown away, so a faulty script does not run
        // in part.
        EXPECT_TRUE(script.commands.empty()) << c.text;
    }
}

TEST(HostScriptTest, KeyNamesMapToVirtualKeys)
{
    struct Case {
        std::string_view name;
        uint32_t key;
    };
    // Single letters are taken in either case and give the capital's code; longer names must match
    // exactly, so return fails though Return works. F01 fails as well: no leading zero.
    const Case cases[] = {
        {"0", '0'}, {"9", '9'}, {"a", 'A'}, {"Z", 'Z'}, {".", kVkPeriod}, {"Period", kVkPeriod},
        {"Left", kVkLeft}, {"Right", kVkRight}, {"Up", kVkUp}, {"Down", kVkDown}, {"Return", kVkReturn},
        {"Space", kVkSpace}, {"Escape", kVkBack}, {"F1", kVkF1}, {"F8", 0x77}, {"F9", 0x78}, {"F11", 0x7A},
        {"F12", 0x7B},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VirtualKeyOf(c.name), c.key) << c.name;
    for (std::string_view unknown : {"", "!", "AB", "F01", "return"})
        EXPECT_FALSE(VirtualKeyOf(unknown)) << unknown;
}

// A target that keeps what the script does to it.
class RecordingTarget final : public ScriptTarget {
public:
    void PostInput(const Message& message) override
    {
        std::lock_guard guard(lock);
        input.push_back(message);
    }
    bool WriteShot(const std::string& path) override
    {
        std::lock_guard guard(lock);
        shots.push_back(path);
        return shotsWork;
    }
    void SetMessageBoxAnswer(MessageBoxAnswer value) override
    {
        std::lock_guard guard(lock);
        answer = value;
    }
    void FlushLog() override { }
    void Finish(int code, const std::string& why) override
    {
        std::lock_guard guard(lock);
        exitCode = code;
        reason = why;
    }

    std::mutex lock;
    std::vector<Message> input;
    std::vector<std::string> shots;
    bool shotsWork = true;
    MessageBoxAnswer answer = MessageBoxAnswer::Default;
    int exitCode = -1;
    std::string reason;
};

// Runs the script to its end (no step of these scripts waits).
void RunScript(const char* text, RecordingTarget& target, const std::string& logPath = "/nonexistent/log")
{
    const HostScript script = ParseHostScript(text);
    ASSERT_EQ(script.error, "");
    ScriptRunner runner(script.commands, target, "/tmp/shots", logPath);
    runner.Start();
    // Stop comes right after Start and yet the script runs through: it cuts short a wait, not the
    // steps that need none.
    runner.Stop();
}

TEST(ScriptRunnerTest, PointerAndKeysBecomeTheWindowSystemsMessages)
{
    RecordingTarget target;
    // A bare move has no button, while a move between down and up carries kMkLButton, so the
    // runner remembers the press. The tap after quit must leave no trace.
    RunScript("tap 10 20\nmove 5 5\ndown 9 9\nmove 9 9\nup 9 9\nkey J\npress Escape\nrelease Escape\n"
              "press F2\nkey Ctrl+Q\nrelease F11\nanswer cancel\nshot a.png\nquit\ntap 1 1",
        target);
    const intptr_t at1020 = PointParam(10, 20);
    const intptr_t at99 = PointParam(9, 9);
    // The window is 0 in these messages; filling it in is left to the target. Escape and F2 travel
    // as kWmHotKey with the key above the low 16 bits and kModKeyUp marking the release, whereas
    // F11 is an ordinary key.
    const std::vector<Message> expected = {
        {0, kWmLButtonDown, kMkLButton, at1020},
        {0, kWmLButtonUp, 0, at1020},
        {0, kWmMouseMove, 0, PointParam(5, 5)},
        {0, kWmLButtonDown, kMkLButton, at99},
        {0, kWmMouseMove, kMkLButton, at99},
        {0, kWmLButtonUp, 0, at99},
        {0, kWmKeyDown, 'J', 0},
        {0, kWmKeyUp, 'J', 0},
        {0, kWmHotKey, 0, intptr_t(kVkBack) << 16},
        {0, kWmHotKey, 0, intptr_t(kVkBack) << 16 | kModKeyUp},
        {0, kWmHotKey, 0, intptr_t(kVkF1 + 1) << 16},
        {0, kWmKeyDown, 'Q', kKeyControl},
        {0, kWmKeyUp, 'Q', kKeyControl},
        {0, kWmKeyUp, 0x7A, 0},
    };
    EXPECT_EQ(target.input, expected);
    EXPECT_EQ(PointX(at1020), 10);
    EXPECT_EQ(PointY(at1020), 20);
    EXPECT_EQ(target.answer, MessageBoxAnswer::Cancel);
    EXPECT_EQ(target.shots, std::vector<std::string> {"/tmp/shots/a.png"});
    EXPECT_EQ(target.exitCode, 0);
}

TEST(ScriptRunnerTest, AFailedShotOrAMissingLogLineEndsTheRunWithThree)
{
    RecordingTarget failing;
    failing.shotsWork = false;
    RunScript("shot a.png\nquit", failing);
    EXPECT_EQ(failing.exitCode, kExitScriptFailed);
    EXPECT_EQ(failing.reason, "line 1: cannot write the shot \"a.png\"");

    char pattern[] = "/tmp/quellar-script-XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const std::string log = folder + "/run.log";
    // The unnamed stream is closed at the end of the statement, so the line is in the file before
    // the runner looks.
    std::ofstream(log) << "0 ms Creating HWND...\n";
    RecordingTarget found;
    // A wait of 0 ms still looks at the log once.
    RunScript("wait-log \"Creating HWND\" 0\nquit", found, log);
    EXPECT_EQ(found.exitCode, 0);
    EXPECT_TRUE(found.shots.empty());

    RecordingTarget missing;
    RunScript("wait-log \"Size Set\" 0\nquit", missing, log);
    EXPECT_EQ(missing.exitCode, kExitScriptFailed);
    EXPECT_EQ(missing.reason, "line 1: the log did not show \"Size Set\"");
    // A log line that fails to come leaves a last picture behind, next to the error.
    EXPECT_EQ(missing.shots, std::vector<std::string> {"/tmp/shots/last.png"});
    std::filesystem::remove_all(folder);
}

TEST(ScriptRunnerTest, StoppingEndsAWait)
{
    RecordingTarget target;
    const HostScript script = ParseHostScript("wait 3600000\nquit");
    ScriptRunner runner(script.commands, target, "", "");
    runner.Start();
    // The wait lasts an hour, so the test ends soon only if Stop wakes it. The quit is not run
    // then, which leaves the code at -1.
    runner.Stop();
    EXPECT_EQ(target.exitCode, -1);
}

// ---- The window's picture -----------------------------------------------------------------------

// Every pixel of every plane and of the host's pictures gets its own value, `generation` apart from
// the last painting's, so a pixel composed from the wrong plane or left stale shows.
void PaintEverything(VirtualDisplay& display, WindowPicture& picture, uint16_t generation)
{
    const size_t displayPixels = size_t(display.width()) * size_t(display.height());
    std::vector<uint16_t> pixels(displayPixels);
    // The bases 0x1000 to 0x4000 tell the layers apart, and the added amounts are too small to
    // reach the next base: at most 0x100 + 35 here.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint16_t(0x1000 + generation + i);
    display.WriteUserInterface(display.bounds(), pixels.data(), display.width());
    for (size_t i = 0; i < pixels.size(); ++i)
        display.videoBackPlane()[i] = uint16_t(0x2000 + generation + i);
    display.PublishVideo(display.bounds());
    // The overlay's key (0) stands on its even columns: the planes below show there.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = i % 2 ? uint16_t(0x3000 + generation + i) : 0;
    // The display is 6 wide, an even number, so odd and even indexes are odd and even columns in
    // each row, and the overlay starts at an even column.
    display.WriteOverlay({2, 0, 6, 2}, pixels.data(), display.width());
    std::vector<uint16_t> host(size_t(picture.width()) * size_t(picture.height()));
    for (size_t i = 0; i < host.size(); ++i)
        host[i] = uint16_t(0x4000 + generation + i);
    // One over the display's corner, one over the strip's end.
    picture.Publish(std::move(host), {{0, 3, 2, 5}, {5, 4, 8, 6}});
}

TEST(WindowPictureTest, AnAreaComposedAloneMatchesTheWholePictureThereAndLeavesTheRest)
{
    // 6 x 4 of display with 2 rows of strip below it; the video in the middle, the overlay over
    // the top right.
    VirtualDisplay display({6, 4});
    WindowPicture picture(display, 2);
    display.SetVideoArea({1, 1, 4, 3});
    PaintEverything(display, picture, 0);
    std::vector<uint16_t> before;
    picture.Compose(before);
    // The second painting adds 0x100 throughout, so before and after differ at each pixel and a
    // stale one cannot pass.
    PaintEverything(display, picture, 0x100);
    std::vector<uint16_t> after;
    picture.Compose(after);
    ASSERT_EQ(before.size(), 36u);

    // Right and bottom edges are exclusive: 1, 1, 4, 3 covers columns 1 to 3 and rows 1 to 2, and
    // 2, 2, 2, 4 covers nothing.
    const Rect areas[] = {
        {1, 1, 4, 3},  // the video alone
        {0, 0, 6, 6},  // everything
        {3, 0, 5, 2},  // the video's right edge under the overlay
        {0, 2, 3, 5},  // across the display's bottom into the strip and a host picture
        {4, 4, 6, 6},  // the strip alone, partly covered
        {-3, -2, 2, 9},  // partly off the picture
        {2, 2, 2, 4},  // empty
    };
    for (const Rect& area : areas) {
        const auto inside = [&](int32_t x, int32_t y) {
            return x >= area.left && x < area.right && y >= area.top && y < area.bottom;
        };
        // What the area held is spoilt first: each of its pixels must be composed anew.
        std::vector<uint16_t> composed = before;
        // The rows are 6 pixels long, so index 15 is column 3 of row 2. 0xDEAD is a value no
        // painting uses.
        for (size_t at = 0; at < composed.size(); ++at) {
            if (inside(int32_t(at % 6), int32_t(at / 6)))
                composed[at] = 0xDEAD;
        }
        picture.Compose(composed.data(), area);
        for (int32_t y = 0; y < 6; ++y) {
            for (int32_t x = 0; x < 6; ++x) {
                const size_t at = size_t(y) * 6 + size_t(x);
                // Inside, the pixel must be the new picture's; outside, the old one must be
                // untouched, which also catches writes past the area's edges.
                EXPECT_EQ(composed[at], inside(x, y) ? after[at] : before[at])
                    << "area " << area.left << "," << area.top << "," << area.right << "," << area.bottom
                    << " at " << x << "," << y;
            }
        }
    }
}

// ---- The headless host's target -----------------------------------------------------------------

class HeadlessTargetTest : public testing::DataFolderFixture {
protected:
    // The context has to be in place before the fixture initializes, after the base class's own
    // step.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        DataFolderFixture::BeforeInitialize(registry);
        SetStartupInstance(&context);
    }

    PlatformContext context {Size {8, 4}};
    MessageQueue queue;
    RecordingWindow procedure;
};

TEST_F(HeadlessTargetTest, AScriptDrivesTheWindowTheScreenAndTheAnswers)
{
    const WindowHandle window = context.windows().Create(procedure, queue);
    const WindowPicture picture(context.display(), 0);
    HeadlessTarget target(context, window, picture);
    std::ofstream(folder_ + "script") << "tap 3 2\nanswer yes\nshot first.png\nwait-log \"nothing\" 0\n";
    const HostScript script = ReadHostScript(folder_ + "script");
    ASSERT_EQ(script.error, "");
    ScriptRunner runner(script.commands, target, folder_, folder_ + "missing.log");
    runner.Start();
    // The window's side: the shot waits until the window has handled the input before it.
    std::vector<Message> taken;
    Message message;
    // Messages are only taken, not sent on, so kWmClose destroys nothing and simply ends this
    // loop. The target posts it when the script is finished.
    while (queue.Get(message)) {
        taken.push_back(message);
        // Reporting the barrier lets the waiting shot go on; without it the script would stand
        // still and no close would come.
        if (message.message == kWmScriptBarrier)
            target.BarrierReached(message.wParam);
        if (message.message == kWmClose)
            break;
    }
    runner.Stop();
    // Barrier 1 belongs to first.png and barrier 2 to last.png, which the failed wait-log brings.
    // The target has put in the window that the runner leaves at 0.
    const std::vector<Message> expected = {
        {window, kWmLButtonDown, kMkLButton, PointParam(3, 2)},
        {window, kWmLButtonUp, 0, PointParam(3, 2)},
        {window, kWmScriptBarrier, 1, 0},
        {window, kWmScriptBarrier, 2, 0},
        {window, kWmClose, 0, 0},
    };
    EXPECT_EQ(taken, expected);
    EXPECT_EQ(context.messageBoxAnswer(), MessageBoxAnswer::Yes);
    EXPECT_TRUE(std::filesystem::exists(folder_ + "first.png"));
    EXPECT_TRUE(std::filesystem::exists(folder_ + "last.png"));
    EXPECT_EQ(target.exitCode(), kExitScriptFailed);
    const auto logged = Logged();
    EXPECT_NE(std::find(logged.begin(), logged.end(), u"Script: line 4: the log did not show \"nothing\""),
        logged.end());
}

TEST_F(HeadlessTargetTest, AScriptThatCannotBeReadIsAnError)
{
    // A file that cannot be opened has no line to name, so the error gives its path; a bad line is
    // named by number as before.
    EXPECT_EQ(ReadHostScript(folder_ + "none").error, "cannot read \"" + folder_ + "none\"");
    std::ofstream(folder_ + "bad") << "wait 1\ntap x 1\n";
    EXPECT_EQ(ReadHostScript(folder_ + "bad").error, "line 2: bad position");
}

} // namespace
} // namespace quellar::host
