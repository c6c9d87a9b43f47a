/*
 * Runs the thread and signal wrappers on real operating system threads: starting, waiting, letting
 * go, event timing and priorities. GatedCallback keeps a worker parked at a gate so that a test
 * can examine it while it is running, and its atomic flags tell the test how far the worker has
 * come. The priority checks run in a child process, because they give up rights and lower levels
 * that an unprivileged process cannot take back.
 */
#include "kernel/object/QuellarPtr.h"
#include "kernel/thread/PlatformSignal.h"
#include "kernel/thread/PlatformThread.h"
#include "os/Primitives.h"
#include "tests/support/GrantedPriority.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace quellar;
using namespace std::chrono_literals;

namespace {

// A callback that runs until released.
class GatedCallback final : public ThreadCallback {
public:
    int32_t Run(void* argument, PlatformThreadInterface* thread) override
    {
        seenArgument = argument;
        seenThread = thread;
        // Set after the two plain fields above it, so a test that has seen this flag may read them
        // without a race.
        started = true;
        gate.Wait(-1);
        // Holds the callback open for a while after the gate, so that a destructor that fails to
        // wait would be caught with "returned" still false.
        std::this_thread::sleep_for(20ms);
        returned = true;
        return 7;
    }

    os::OsEvent gate;
    std::atomic<bool> started{false};
    std::atomic<bool> returned{false};
    void* seenArgument = nullptr;
    PlatformThreadInterface* seenThread = nullptr;
};

// Polls without a time limit: a flag that is never set hangs the test.
void WaitUntil(const std::atomic<bool>& flag)
{
    while (!flag.load())
        std::this_thread::sleep_for(1ms);
}

} // namespace

TEST(PlatformThread, StatesAndWait)
{
    QuellarPtr<PlatformThreadInterface> thread(new PlatformThread);
    EXPECT_EQ(thread->QueryInterface(16), thread.get());
    EXPECT_EQ(thread->QueryInterface(19), nullptr);
    // The state is -1 before a start and again after a successful wait, 1 while the callback runs,
    // and 0 once it has ended but has not been waited for.
    EXPECT_EQ(thread->State(), -1);
    EXPECT_EQ(thread->SetPriority(3), -1); // nothing to apply it to yet
    EXPECT_EQ(thread->GetPriority(), -1);

    GatedCallback callback;
    int argument = 0;
    ASSERT_EQ(thread->Start(&callback, &argument, 2, "worker"), 0);
    EXPECT_EQ(thread->Start(&callback, &argument, 2, "again"), -1);
    WaitUntil(callback.started);
    EXPECT_EQ(callback.seenArgument, &argument);
    EXPECT_EQ(callback.seenThread, thread.get());
    EXPECT_EQ(thread->State(), 1);
    EXPECT_EQ(thread->GetPriority(), 2);
    // Asking for the level already in force is refused, like the out-of-range 7 below.
    EXPECT_EQ(thread->SetPriority(2), -1);
    EXPECT_EQ(thread->SetPriority(7), -1);
    // Whether a raise succeeds depends on the rights of the process, so the helper supplies the
    // expected answer.
    EXPECT_EQ(thread->SetPriority(4), quellar::testing::PriorityGrantedFor(4).answer);
    // A wait whose time runs out while the callback is still going answers -23.
    EXPECT_EQ(thread->Wait(0), -23);

    callback.gate.Set();
    while (thread->State() == 1)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(thread->State(), 0);
    EXPECT_EQ(thread->Wait(0), 0);
    EXPECT_EQ(thread->State(), -1);
    EXPECT_EQ(thread->Wait(0), 0);
}

TEST(PlatformThread, DestructionWaitsForTheCallback)
{
    GatedCallback callback;
    auto* thread = new PlatformThread;
    QuellarPtr<PlatformThreadInterface> holder(thread);
    ASSERT_EQ(holder->Start(&callback, nullptr, 3, nullptr), 0);
    WaitUntil(callback.started);
    callback.gate.Set();
    // Dropping the last reference has to block until the callback is done; the thread still uses
    // the local callback object.
    holder = nullptr;
    EXPECT_TRUE(callback.returned.load());
}

TEST(PlatformThread, TerminateLetsTheThreadGoAndReportsFailure)
{
    static GatedCallback callback; // outlives the detached thread
    QuellarPtr<PlatformThreadInterface> thread(new PlatformThread);
    ASSERT_EQ(thread->Start(&callback, nullptr, 3, "detached"), 0);
    WaitUntil(callback.started);
    // The worker is not stopped: it goes on by itself, and the final wait below sees it finish
    // after the thread object is gone.
    EXPECT_EQ(thread->Terminate(), -1);
    EXPECT_EQ(thread->State(), -1);
    callback.gate.Set();
    thread = nullptr;
    WaitUntil(callback.returned);
}

TEST(PlatformSignal, AutoResetEvent)
{
    QuellarPtr<PlatformSignalInterface> signal(new PlatformSignal);
    EXPECT_EQ(signal->QueryInterface(29), signal.get());
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(signal->Wait(50), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
    signal->Set();
    // A signalled wait answers 3 and one that times out answers 0. The Set is remembered although
    // nobody was waiting, and this wait uses it up, so the next one times out.
    EXPECT_EQ(signal->Wait(-1), 3);
    EXPECT_EQ(signal->Wait(10), 0);

    start = std::chrono::steady_clock::now();
    signal->Sleep(15);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 15ms);
}

namespace {

// Runs in a child process that has given up the right to raise priorities (and, as root, its user
// id): every answer must be the level the system really granted. Prints each mismatch and exits
// with their count.
int CheckPrioritiesWithoutPrivilege()
{
    int mismatches = 0;
    auto expect = [&](const char* what, int32_t got, int32_t wanted) {
        if (got != wanted) {
            std::fprintf(stderr, "%s: %d, expected %d\n", what, got, wanted);
            ++mismatches;
        }
    };
    // With room to raise down to nice -5 (level 4) and no further, where the process may give
    // itself that room (raising a hard limit needs CAP_SYS_RESOURCE).
    // The levels below are counted from nice 0, where a run started niced is first brought back.
    if (getuid() == 0 && setpriority(PRIO_PROCESS, 0, 0) != 0)
        return 102;
    // On Linux the lowest nice value allowed is 20 minus this limit, here 20 - 25 = -5.
    rlimit limit {25, 25};
    if (setrlimit(RLIMIT_NICE, &limit) == 0) {
        // The group goes first, because after setuid the process may no longer change it. The
        // limit above must also be set before root is given up.
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            return 101;
        // The request fails, yet the thread ends at level 4, the highest the limit allows.
        expect("level 6 beyond the limit", os::SetCurrentThreadPriority(6), -1);
        expect("level after it", os::GetCurrentThreadPriority(), 4);
        expect("level 3, a lowering", os::SetCurrentThreadPriority(3), 0);
        expect("level after it", os::GetCurrentThreadPriority(), 3);
    }
    // With a limit of 0 no raise is possible at all, and an unprivileged process cannot lift the
    // hard limit again.
    limit = {0, 0};
    if (setrlimit(RLIMIT_NICE, &limit) != 0)
        return 100;
    // Takes effect when the first setrlimit failed and the process is still root; otherwise the
    // user id has already changed.
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
        return 101;

    expect("level 5 without room", os::SetCurrentThreadPriority(5), -1);
    expect("level after it", os::GetCurrentThreadPriority(), 3);
    expect("level 1", os::SetCurrentThreadPriority(1), 0);
    expect("level 3, a raise back", os::SetCurrentThreadPriority(3), -1);
    expect("level after it, not lowered further", os::GetCurrentThreadPriority(), 1);

    // A thread starts at its creator's level; asking for more answers the failure and the level
    // it really runs at.
    class Idle final : public ThreadCallback {
    public:
        int32_t Run(void*, PlatformThreadInterface*) override
        {
            gate.Wait(-1);
            return 0;
        }
        os::OsEvent gate;
    } idle;
    QuellarPtr<PlatformThreadInterface> thread(new PlatformThread);
    // Start answers 0 although level 4 is not granted: the thread runs at its creator's level 1,
    // which GetPriority then reports.
    expect("start at level 4", thread->Start(&idle, nullptr, 4, "raised"), 0);
    expect("its level", thread->GetPriority(), 1);
    expect("level 4 again", thread->SetPriority(4), -1);
    expect("level 0, a lowering", thread->SetPriority(0), 0);
    expect("its level", thread->GetPriority(), 0);
    idle.gate.Set();
    thread->Wait(-1);
    // Zero means success; 100 to 102 are answered above when a setup step fails.
    return mismatches;
}

} // namespace

TEST(PlatformThreadDeathTest, PrioritiesTellTheLevelAnUnprivilegedProcessReallyGets)
{
    errno = 0;
    if (getuid() != 0 && getpriority(PRIO_PROCESS, 0) != 0)
        GTEST_SKIP() << "an unprivileged run started niced cannot come back to the normal level";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(CheckPrioritiesWithoutPrivilege()), ::testing::ExitedWithCode(0), "");
}
