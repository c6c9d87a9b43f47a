#include "os/OsEvent.h"
#include "os/OsThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

using namespace quellar::os;
using Clock = std::chrono::steady_clock;

TEST(OsEvent, AutoResetsAfterOneWait)
{
    OsEvent event;
    auto start = Clock::now();
    EXPECT_EQ(event.Wait(50), OsEvent::kTimedOut);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));

    event.Set();
    EXPECT_EQ(event.Wait(-1), OsEvent::kSignalled);
    EXPECT_EQ(event.Wait(10), OsEvent::kTimedOut);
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
    EXPECT_FALSE(shared.ran.load());
    thread.Resume();
    EXPECT_EQ(thread.Join(20), OsThread::kTimedOut);
    EXPECT_TRUE(thread.Exists());
    shared.release.Set();
    EXPECT_EQ(thread.Join(-1), OsThread::kEnded);
    EXPECT_TRUE(shared.ran.load());
    EXPECT_FALSE(thread.Exists());
    EXPECT_EQ(thread.Join(0), OsThread::kEnded);
}
