/*
 * Checks the event and thread wrappers by their result codes: a wait that was signalled against
 * one that ran out, and a join that ended against one that gave up. An event also serves the
 * thread test as a gate, which holds the new thread at a known point while the main thread looks
 * at it.
 */
#include "os/OsEvent.h"
#include "os/OsThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace quellar::os;
using Clock = std::chrono::steady_clock;

TEST(OsEvent, AutoResetsAfterOneWait)
{
    OsEvent event;
    auto start = Clock::now();
    EXPECT_EQ(event.Wait(50), OsEvent::kTimedOut);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));

    event.Set();
    // The Set came before this wait, so the event has to remember it. The unlimited wait takes it,
    // and the 10 ms wait after it finds nothing.
    EXPECT_EQ(event.Wait(-1), OsEvent::kSignalled);
    EXPECT_EQ(event.Wait(10), OsEvent::kTimedOut);
}

// Two threads hand a turn back and forth through two events, with short timed waits that often
// expire on the way: no Set is lost and none is taken twice, whichever way a wait ends.
TEST(OsEvent, HandsEverySetToExactlyOneWaitAcrossThreads)
{
    constexpr int kTurns = 20'000;
    OsEvent ping;
    OsEvent pong;
    std::atomic<int> answered {0};
    std::thread other([&] {
        for (int turn = 0; turn < kTurns; ++turn) {
            while (ping.Wait(1) != OsEvent::kSignalled) {
            }
            answered.fetch_add(1);
            pong.Set();
        }
    });
    for (int turn = 0; turn < kTurns; ++turn) {
        ping.Set();
        // Even turns wait without limit and odd turns in steps of 1 ms, so both kinds of wait meet
        // the same Set.
        while (pong.Wait(turn % 2 ? 1 : -1) != OsEvent::kSignalled) {
        }
        // The other thread counts before it sets pong, so the count is already up to date here.
        ASSERT_EQ(answered.load(), turn + 1);
    }
    other.join();
    EXPECT_EQ(ping.Wait(0), OsEvent::kTimedOut);
    EXPECT_EQ(pong.Wait(0), OsEvent::kTimedOut);
}

TEST(OsThread, RunsOnlyAfterResumeAndJoinsWithATimeLimit)
{
    struct Shared {
        std::atomic<bool> ran{false};
        OsEvent release;
    } shared;
    OsThread thread;
    ASSERT_TRUE(thread.Create(
        [](void* raw) {
            auto* s = static_cast<Shared*>(raw);
            s->ran = true;
            s->release.Wait(-1);
        },
        &shared));
    EXPECT_GT(thread.ThreadId(), 0);
    // Create leaves the thread suspended: its function has not begun until Resume.
    EXPECT_FALSE(shared.ran.load());
    thread.Resume();
    // The function is blocked on release, so this join must run out.
    EXPECT_EQ(thread.Join(20), OsThread::kTimedOut);
    EXPECT_TRUE(thread.Exists());
    shared.release.Set();
    EXPECT_EQ(thread.Join(-1), OsThread::kEnded);
    EXPECT_TRUE(shared.ran.load());
    EXPECT_FALSE(thread.Exists());
    EXPECT_EQ(thread.Join(0), OsThread::kEnded);
}
