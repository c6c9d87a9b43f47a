/*
 * Drives worker threads that call a client in a loop, where the code the client returns decides
 * whether the thread calls again, sleeps, waits for a wake or stops. A scripted client supplies
 * those codes and records phases and times under a mutex, and the test thread polls these records
 * until an expected state is reached. Further tests cover priorities, joining, and what happens
 * when the last reference goes, including from the worker itself. The registry that counts
 * platform threads serves as the witness for that clean-up and is also tested alone with made-up
 * keys.
 */
#include "kernel/services/Create.h"
#include "kernel/thread/QuellarThreadManager.h"
#include "kernel/thread/SimpleThreadOnThread.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/Eventually.h"
#include "tests/support/GrantedPriority.h"
#include "tests/support/ServicesFixture.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace quellar;
using quellar::testing::CapturingLogger;
using quellar::testing::Eventually;
using quellar::testing::ServicesFixture;
using quellar::testing::VirtualSlot;
using Clock = std::chrono::steady_clock;

namespace {

// A client whose codes come from a script: `codeFor(call)` for the n-th call (1-based); `during`
// runs inside the call. It records the phases and the moments of the calls.
class ScriptedClient final : public ThreadClient {
public:
    // By default the thread waits after its first call, so a test that sets nothing sees one call
    // per wake.
    std::function<int32_t(int)> codeFor = [](int) { return ThreadClient::kWaitForWake; };
    // Runs on the worker with the mutex free, so it may block or call back into the thread.
    // Neither function is guarded by the mutex, so the tests set both before Start.
    std::function<void(SimpleThreadOnThread*, int)> during;

    int32_t OnThread(SimpleThreadOnThread* thread, int32_t phase) override
    {
        int call;
        {
            // The lock covers the recording alone. Held through `during`, it would block calls()
            // and phases() on the test thread while a scripted call is still waiting for that
            // test.
            std::lock_guard guard(mutex_);
            phases_.push_back(phase);
            times_.push_back(Clock::now());
            // The size after the push is the 1-based number of this call, the same number that
            // timeOf takes.
            call = static_cast<int>(phases_.size());
        }
        // The final call is recorded, so calls() counts it, but it is not scripted: `during` does
        // not run and no code is asked for.
        if (phase == kPhaseFinal)
            return 0;
        if (during)
            during(thread, call);
        return codeFor(call);
    }

    std::vector<int32_t> phases()
    {
        std::lock_guard guard(mutex_);
        return phases_;
    }
    int calls()
    {
        std::lock_guard guard(mutex_);
        return static_cast<int>(phases_.size());
    }
    Clock::time_point timeOf(int call)
    {
        std::lock_guard guard(mutex_);
        // Throws for a call that has not been made yet, so wait for the count before asking.
        return times_.at(call - 1);
    }

private:
    std::mutex mutex_;
    std::vector<int32_t> phases_;
    std::vector<Clock::time_point> times_;
};

} // namespace

class WorkerThread : public ServicesFixture {
protected:
    QuellarPtr<SimpleThreadOnThread> NewThread() { return Create<SimpleThreadOnThread>(); }

    int32_t RegisteredThreads()
    {
        // Threads are counted by the registry's concrete class, hence the cast. The tests compare
        // differences from an earlier count, not absolute numbers.
        auto manager = services().ThreadManager();
        return static_cast<QuellarThreadManagerObject*>(manager.get())->Count();
    }
};

TEST_F(WorkerThread, SlotOrderIsTheContract)
{
    // These numbers are positions in the virtual tables. Adding or moving a virtual method in
    // front of one of them shifts it, and callers built against the old order would then reach the
    // wrong method.
    EXPECT_EQ(VirtualSlot(&SimpleThreadOnThread::SetPriority), 2u);
    EXPECT_EQ(VirtualSlot(&SimpleThreadOnThread::GetPriority), 3u);
    EXPECT_EQ(VirtualSlot(&SimpleThreadOnThread::Start), 4u);
    EXPECT_EQ(VirtualSlot(&SimpleThreadOnThread::Join), 5u);
    EXPECT_EQ(VirtualSlot(&SimpleThreadOnThread::Wake), 6u);
    EXPECT_EQ(VirtualSlot(&SimpleThreadOnThread::GetWakeSignal), 7u);
    EXPECT_EQ(VirtualSlot(&SimpleThreadOnThread::IsFinished), 8u);
    EXPECT_EQ(VirtualSlot(&QuellarThreadManager::Sync), 6u);

    auto thread = NewThread();
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->QueryInterface(16), static_cast<InterfaceView*>(thread.get()));
    auto info = QueryAs<ClassInfoInterface>(thread);
    EXPECT_STREQ(info->GetClassName(), "SimpleThreadOnThread");
}

TEST_F(WorkerThread, StopOnTheFirstCallGivesPhaseOneThenThree)
{
    // The client is declared before the thread, so it is destroyed after it. Releasing a thread
    // can make its final call, which needs the client to be alive still.
    ScriptedClient client;
    client.codeFor = [](int) { return ThreadClient::kStop; };
    auto thread = NewThread();
    EXPECT_EQ(thread->IsFinished(), 0);
    EXPECT_EQ(thread->Start(&client, "stopper"), 0);
    ASSERT_TRUE(Eventually([&] { return thread->IsFinished() == 1; }));
    // The first call has phase 1 and the final call phase 3; no call with phase 2 comes between
    // them, because the first one already asked to stop.
    EXPECT_EQ(client.phases(), (std::vector<int32_t>{1, 3}));
    // Ended threads never run again.
    EXPECT_EQ(thread->Start(&client, "again"), 0);
    // Leaves a thread that was wrongly started again the time to make a call. The count of 2 is
    // the first run's opening and final call.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(client.calls(), 2);
}

TEST_F(WorkerThread, WaitCodeSleepsUntilWoken)
{
    ScriptedClient client;
    // Call 2 wakes its own thread while it runs: the wait after it must return at once.
    client.during = [](SimpleThreadOnThread* thread, int call) {
        if (call == 2)
            thread->Wake();
    };
    auto thread = NewThread();
    thread->Start(&client, "waiter");
    // Call 1 answers with the wait code, and the pause that follows shows that the thread stays
    // asleep on its own.
    ASSERT_TRUE(Eventually([&] { return client.calls() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(client.calls(), 1) << "called again without a wake";

    thread->Wake();
    // One wake leads to two calls. It starts call 2, which wakes its own thread while running;
    // that wake is remembered, so the next wait ends at once and call 3 follows. Call 3 wakes
    // nobody, and the count rests at 3.
    ASSERT_TRUE(Eventually([&] { return client.calls() == 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(client.calls(), 3);
    EXPECT_EQ(client.phases(), (std::vector<int32_t>{1, 2, 2}));
}

TEST_F(WorkerThread, SleepCodePausesTenMillisecondsWhateverTheWakes)
{
    ScriptedClient client;
    // Calls 1 to 19 ask for a sleep, which puts 19 pauses between call 1 and call 20. At 10 ms
    // they last about 190 ms, and the check below asks for 180 ms to leave some slack.
    client.codeFor = [](int call) { return call < 20 ? ThreadClient::kSleep : ThreadClient::kWaitForWake; };
    // A wake in each scripted call would cut the pauses short if sleeping listened to wakes.
    client.during = [](SimpleThreadOnThread* thread, int) { thread->Wake(); };
    auto thread = NewThread();
    thread->Start(&client, "sleeper");
    // At least 20 rather than exactly 20: call 20 has woken its own thread too, so its wait ends
    // at once and the calls go on.
    ASSERT_TRUE(Eventually([&] { return client.calls() >= 20; }));
    EXPECT_GE(client.timeOf(20) - client.timeOf(1), std::chrono::milliseconds(180));
}

TEST_F(WorkerThread, ReleasingTheLastReferenceEndsAWaitingThread)
{
    ScriptedClient client;
    auto thread = NewThread();
    // Counted after creation but before Start. The count falls by one on release, so the thread is
    // registered when it is created, not when it starts.
    const int32_t withThread = RegisteredThreads();
    thread->Start(&client, "released");
    ASSERT_TRUE(Eventually([&] { return client.calls() == 1; }));

    thread = nullptr;
    // The release returned after the thread ended: its final call was made and its platform
    // thread object is gone.
    EXPECT_EQ(client.phases(), (std::vector<int32_t>{1, 3}));
    EXPECT_EQ(RegisteredThreads(), withThread - 1);
}

TEST_F(WorkerThread, PriorityChosenBeforeStartIsTheStartingLevel)
{
    struct Case {
        int32_t before; // -1: none
        int32_t set;
        int32_t answer;
        int32_t level;
    };
    // Whether a raise to level 4 is granted depends on where the test runs, so both the answer and
    // the resulting level are asked for at run time.
    const quellar::testing::GrantedPriority granted = quellar::testing::PriorityGrantedFor(4);
    const Case raise {-1, 4, granted.answer, granted.level};
    // Level 2 chosen before the start is answered with -1, yet becomes the starting level. Without
    // a choice the thread starts at 3: setting 3 again answers -1, and setting 7 is refused with
    // -1, both leaving it at 3.
    for (Case c : {Case{2, 2, -1, 2}, Case{-1, 3, -1, 3}, raise, Case{-1, 7, -1, 3}}) {
        ScriptedClient client;
        auto thread = NewThread();
        EXPECT_EQ(thread->GetPriority(), -1);
        if (c.before >= 0) {
            EXPECT_EQ(thread->SetPriority(c.before), -1) << "not started yet";
        }
        thread->Start(&client, "levels");
        if (c.before < 0) {
            EXPECT_EQ(thread->SetPriority(c.set), c.answer) << c.set;
        }
        EXPECT_EQ(thread->GetPriority(), c.level) << c.set;
    }
}

TEST_F(WorkerThread, JoinReturnsAfterTheNextCompletedCall)
{
    ScriptedClient client;
    std::atomic<bool> inCall{false};
    std::atomic<bool> release{false};
    client.codeFor = [](int) { return ThreadClient::kAgain; };
    // Call 2 parks on the worker until the test lets it go, so there is a call under way for Join
    // to wait for.
    client.during = [&](SimpleThreadOnThread*, int call) {
        if (call == 2) {
            inCall = true;
            while (!release)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    auto thread = NewThread();
    auto* object = static_cast<SimpleThreadOnThreadObject*>(thread.get());
    thread->Start(&client, "joined");
    ASSERT_TRUE(Eventually([&] { return inCall.load(); }));

    std::atomic<bool> joined{false};
    std::thread joiner([&] {
        thread->Join();
        joined = true;
    });
    // Waits until the joiner has registered itself. Without this, the check below could pass
    // merely because Join had not begun.
    ASSERT_TRUE(Eventually([&] { return object->joinWaiterCount() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(joined) << "returned while the call was still running";
    release = true;
    // The joiner uses locals by reference, so it has to end before they go out of scope. This also
    // proves that Join returned once the call was done.
    joiner.join();
    EXPECT_GE(client.calls(), 2);
    // A waiter takes its signal away again, so repeated joins do not pile up signals.
    for (int i = 0; i < 20; ++i)
        thread->Join();
    EXPECT_EQ(object->joinWaiterCount(), 0);
}

TEST_F(WorkerThread, JoinOnAThreadThatDoesNotRunReturnsAtOnce)
{
    auto unstarted = NewThread();
    // There is no next call to wait for, neither here nor after the stop below, so a Join that
    // waited would hang the test.
    EXPECT_EQ(unstarted->Join(), 0);

    ScriptedClient client;
    client.codeFor = [](int) { return ThreadClient::kStop; };
    auto ended = NewThread();
    ended->Start(&client, "ended");
    ASSERT_TRUE(Eventually([&] { return ended->IsFinished() == 1; }));
    EXPECT_EQ(ended->Join(), 0);
}

TEST_F(WorkerThread, AStartWithoutAClientStartsNothing)
{
    auto thread = NewThread();
    // The answer is 0, as for a real start, so it does not tell the caller whether a thread runs.
    // The priority of -1 does, since a started thread reports its level.
    EXPECT_EQ(thread->Start(nullptr, "idle"), 0);
    EXPECT_EQ(thread->GetPriority(), -1);
    EXPECT_EQ(thread->IsFinished(), 0);
    QuellarPtr<PlatformSignalInterface> wake;
    EXPECT_TRUE(thread->GetWakeSignal(wake));
}

namespace {

// Drops the last reference to its own thread from inside its call: the mistake the thread object
// makes harmless.
class SelfReleasingClient final : public ThreadClient {
public:
    // The sole reference to the thread; the test reaches the thread through this member and keeps
    // no copy.
    QuellarPtr<SimpleThreadOnThread> thread;
    std::atomic<bool> released{false};

    int32_t OnThread(SimpleThreadOnThread*, int32_t phase) override
    {
        // The null check limits the release to one call; later calls find the pointer empty.
        if (phase == kPhaseRunning && thread) {
            thread = nullptr;
            // Set after the release has returned, so a test that sees it knows the worker got
            // through its own release.
            released = true;
        }
        return kAgain;
    }
};

} // namespace

class WorkerThreadWithLog : public WorkerThread {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        // Registered before the services start, so the warning the thread object logs is captured.
        registry.Register<CapturingLogger>(LoggerInterface::kId, 0);
    }

    bool Logged(std::u16string_view part)
    {
        auto view = Create<LoggerInterface>();
        // The cast holds because BeforeInitialize registered this class for the logger interface.
        auto* logger = static_cast<CapturingLogger*>(view.get());
        for (const std::u16string& line : logger->loggedLines())
            if (line.find(part) != std::u16string::npos)
                return true;
        return false;
    }
};

// A handled case: the program goes on, with a warning in the log.
TEST_F(WorkerThreadWithLog, ReleasingOnItsOwnWorkerDefersToTheCollector)
{
    SelfReleasingClient client;
    client.thread = NewThread();
    const int32_t withThread = RegisteredThreads();
    client.thread->Start(&client, "self");
    ASSERT_TRUE(Eventually([&] { return client.released.load(); }));
    EXPECT_EQ(RegisteredThreads(), withThread) << "kept alive by the collector";
    EXPECT_TRUE(Logged(u"warning: last reference released on its own thread"));
    // Collected by the next collecting pass, which the kernel thread may run before this one.
    clock.Advance(4'001);
    services().RunHousekeeping();
    // The count may fall a little later than the pass above, because the kernel thread may be the
    // one that is collecting. Hence the polling instead of a direct check.
    EXPECT_TRUE(Eventually([&] { return RegisteredThreads() == withThread - 1; }));
}

TEST_F(WorkerThread, ThreadManagerKeepsPointerSizedEntries)
{
    auto manager = services().ThreadManager();
    auto* object = static_cast<QuellarThreadManagerObject*>(manager.get());
    const int32_t before = object->Count();
    // Two keys that differ only above bit 31: a 32-bit registry would confuse them.
    void* low = reinterpret_cast<void*>(uintptr_t{0x1'0000'1000});
    // Both keys have 0x1000 in their lower 32 bits. They are made-up addresses, so the registry
    // may compare them but must not read through them.
    void* high = reinterpret_cast<void*>(uintptr_t{0x2'0000'1000});
    EXPECT_EQ(manager->Unregister(low), -1);
    EXPECT_EQ(manager->SetValue(low, "x"), -1);
    EXPECT_EQ(manager->Register(low), 0);
    EXPECT_EQ(manager->Register(high), 0);
    EXPECT_EQ(manager->SetValue(high, "named"), 0);
    EXPECT_EQ(object->CountNamed("named"), 1);
    // Removing `low` must leave `high` and its name in place, which the count of 1 below confirms.
    // A second removal of the same key answers -1.
    EXPECT_EQ(manager->Unregister(low), 0);
    EXPECT_EQ(manager->Unregister(low), -1);
    EXPECT_EQ(object->CountNamed("named"), 1);
    EXPECT_EQ(manager->Unregister(high), 0);
    EXPECT_EQ(object->Count(), before);
    EXPECT_EQ(manager->Sync(), 0);
}

TEST(ThreadManager, WaitAllOnAnEmptyRegistryReturnsAtOnce)
{
    os::testing::ManualClock clock;
    // This test builds its own services instead of using the fixture, and makes them the process's
    // services before the manager is created. The inner scope drops the manager and its info
    // before they are withdrawn again.
    QuellarServices services(nullptr, 0);
    SetProcessServices(&services);
    {
        QuellarPtr<QuellarThreadManager> manager(new QuellarThreadManagerObject);
        EXPECT_EQ(manager->WaitAll(), 0);
        auto info = QueryAs<ClassInfoInterface>(manager);
        EXPECT_STREQ(info->GetClassName(), "QuellarThreadManager");
        EXPECT_TRUE(manager->QueryInterface(21));
    }
    SetProcessServices(nullptr);
}
