/*
 * Tests a scheduler that runs requests on worker threads, either at a fixed interval or as soon as
 * possible. Start takes the interval, the number of workers and a queue limit, and -1 stands for
 * no interval or no limit. Intervals follow the simulated clock, but the workers are real threads,
 * so the tests wait on the Job's condition variable with a real time limit instead of assuming
 * that a run has happened. Workers no longer needed go to the garbage collector, and the later
 * tests check that they end even when a request restarts or releases its own scheduler.
 */
#include "kernel/object/ObjectBase.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/thread/GarbageCollector.h"
#include "kernel/thread/QuellarThreadManager.h"
#include "services/scheduler/SmartUpdaterInterface.h"
#include "tests/services/ServicesLibraryFixture.h"
#include "tests/support/CapturingLogger.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

using namespace quellar;
using namespace quellar::testing;

namespace {

// Real time, and only an upper bound: a wait returns as soon as its condition holds, and this long
// only on failure.
constexpr auto kPatience = std::chrono::seconds(10);
// Intervals are given in units of 100 ns, while clock.Advance takes milliseconds, so this matches
// an advance of 1000.
constexpr int64_t kOneSecond = 10'000'000;

// Counts the live threads of this process by the name the kernel holds, which is at most 15
// characters long.
int ThreadsNamed(const std::string& name)
{
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        // A thread may end between the listing and the read; its name then cannot be read and it
        // is not counted.
        if (std::getline(comm, line) && line == name)
            ++count;
    }
    return count;
}

// A request that counts its runs; it can hold its run until released and do something inside it.
class Job final
    : public ObjectBase
    , public UpdaterJobInterface {
public:
    Job()
        : UpdaterJobInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == UpdaterJobInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    ResultCode Run() override
    {
        std::unique_lock lock(mutex_);
        // Counted before the hold, so WaitForStart can tell that a run is in progress while
        // WaitForRuns still waits for its end.
        ++started_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !hold_; });
        if (inside) {
            // The callback runs unlocked, so that it may call the scheduler or take its time
            // without blocking threads that ask for the counters.
            lock.unlock();
            inside();
            lock.lock();
        }
        // Counted after the callback, so once WaitForRuns returns, whatever the callback does is
        // complete.
        ++runs_;
        changed_.notify_all();
        return 0;
    }
    // Bounded real-time waits for the worker threads.
    bool WaitForRuns(int count)
    {
        std::unique_lock lock(mutex_);
        // Compares with "at least", so a run that finished before the wait began is seen too.
        // Returns false when the time is up.
        return changed_.wait_for(lock, kPatience, [&] { return runs_ >= count; });
    }
    bool WaitForStart(int count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kPatience, [&] { return started_ >= count; });
    }
    // Later runs wait in Run until Release.
    void Hold()
    {
        std::lock_guard lock(mutex_);
        hold_ = true;
    }
    void Release()
    {
        std::lock_guard lock(mutex_);
        hold_ = false;
        changed_.notify_all();
    }
    int runs()
    {
        std::lock_guard lock(mutex_);
        return runs_;
    }

    // Set before the job is queued, since a worker reads it during the run.
    std::function<void()> inside;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_ = false;
    int started_ = 0;
    int runs_ = 0;
};

class SmartUpdaterTest : public ServicesLibraryFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        ServicesLibraryFixture::BeforeInitialize(registry);
        registry.Replace(LoggerInterface::kId, 0, &MakeObject<CapturingLogger>);
    }
    void SetUp() override
    {
        ServicesLibraryFixture::SetUp();
        updater = Create<SmartUpdaterInterface>();
        ASSERT_TRUE(updater);
    }
    void TearDown() override
    {
        // Lets go of the scheduler while the services and their collector still work.
        updater = nullptr;
        ServicesLibraryFixture::TearDown();
    }
    CapturingLogger* logger() { return static_cast<CapturingLogger*>(Create<LoggerInterface>().get()); }
    // Drops what workers handed to the collector, joining their threads.
    void Collect() { services().Collector()->Collect(); }

    QuellarPtr<SmartUpdaterInterface> updater;
};

TEST_F(SmartUpdaterTest, WithoutAnIntervalOnlyRequestsForNowRun)
{
    const QuellarPtr<Job> periodic(new Job);
    const QuellarPtr<Job> once(new Job);
    // Asking for 0 workers still gives one thread, as the next line shows.
    updater->Start(-1, 0, -1);
    EXPECT_EQ(ThreadsNamed("Smart Updater"), 1);
    updater->AddRequest(periodic.get());
    // Ten seconds pass on the simulated clock, so a periodic request would have been due if there
    // were an interval.
    clock.Advance(10'000);
    updater->AddRequestNow(once.get());
    ASSERT_TRUE(once->WaitForRuns(1));
    // The same request may be queued again after it has run.
    updater->AddRequestNow(once.get());
    ASSERT_TRUE(once->WaitForRuns(2));
    EXPECT_EQ(periodic->runs(), 0);
    EXPECT_EQ(once->runs(), 2);
}

TEST_F(SmartUpdaterTest, PeriodicRequestsRunOncePerIntervalUntilCancelled)
{
    const QuellarPtr<Job> job(new Job);
    // A request may be added before Start; it waits until there are workers.
    updater->AddRequest(job.get());
    updater->Start(kOneSecond, 1, -1);
    // The first run comes at once, without the clock moving. Only the repeats wait for the
    // interval.
    ASSERT_TRUE(job->WaitForRuns(1));
    clock.Advance(999);
    // This last millisecond completes the interval of 1000, which makes the second run due.
    clock.Advance(1);
    ASSERT_TRUE(job->WaitForRuns(2));
    EXPECT_EQ(job->runs(), 2);

    // Cancelled while it runs: that run finishes and is not repeated.
    job->Hold();
    clock.Advance(1000);
    // Waits until the third run has begun, so that Cancel surely arrives during it and not before.
    ASSERT_TRUE(job->WaitForStart(3));
    updater->Cancel(job.get());
    job->Release();
    ASSERT_TRUE(job->WaitForRuns(3));
    clock.Advance(1000);
    // Two polls of the timer worker.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(job->runs(), 3);
}

TEST_F(SmartUpdaterTest, AFullQueueDropsTheOlderWaitingRequestAndSaysSo)
{
    const QuellarPtr<Job> running(new Job);
    const QuellarPtr<Job> older(new Job);
    const QuellarPtr<Job> newer(new Job);
    running->Hold();
    // One worker and a queue limit of 2. With the held request on the worker there is room for
    // "older", and adding "newer" goes over the limit.
    updater->Start(-1, 1, 2);
    updater->AddRequestNow(running.get());
    ASSERT_TRUE(running->WaitForStart(1));
    // Cleared just before the two requests, so the one line counted below is the report of the
    // dropped one.
    logger()->ClearCaptured();
    updater->AddRequestNow(older.get());
    updater->AddRequestNow(newer.get());
    EXPECT_EQ(logger()->loggedLines().size(), 1u);
    // The scheduler released the dropped request at once, so only the test's pointer is left.
    EXPECT_EQ(older->referenceCount(), 1);
    running->Release();
    // Both remaining requests finish first; only then does a count of 0 for "older" prove that it
    // was never run.
    ASSERT_TRUE(newer->WaitForRuns(1));
    ASSERT_TRUE(running->WaitForRuns(1));
    EXPECT_EQ(older->runs(), 0);
}

TEST_F(SmartUpdaterTest, SurplusWorkersGoToTheCollector)
{
    updater->Start(-1, 3, -1);
    EXPECT_EQ(ThreadsNamed("Smart Updater"), 3);
    // A second Start with fewer workers reduces their number. The surplus two are handed to the
    // collector, and Collect joins them, so the count after it is final.
    updater->Start(-1, 1, -1);
    Collect();
    EXPECT_EQ(ThreadsNamed("Smart Updater"), 1);

    QuellarString* name = nullptr;
    {
        StringPtr made;
        CString::FromText(made, "Http client async sender");
        // The smart pointer gives up its reference here, so the string outlives the block that
        // made it.
        name = static_cast<QuellarString*>(made.leak());
    }
    updater->SetThreadName(name);
    updater->Start(-1, 2, -1);
    // Only the worker added after SetThreadName carries the new name, and Linux cuts it to its
    // first 15 characters.
    EXPECT_EQ(ThreadsNamed("Http client asy"), 1);
}

TEST_F(SmartUpdaterTest, RestartFromInsideARequestReturns)
{
    const QuellarPtr<Job> restarting(new Job);
    const QuellarPtr<Job> after(new Job);
    // Restart replaces the very worker that is running this request. Waiting for that worker to
    // end would never return, so reaching the first run is itself part of the check.
    restarting->inside = [this] { updater->Restart(-1, 1, -1); };
    updater->Start(-1, 1, -1);
    updater->AddRequestNow(restarting.get());
    ASSERT_TRUE(restarting->WaitForRuns(1));
    // A request made after the restart shows that the new worker serves the queue.
    updater->AddRequestNow(after.get());
    ASSERT_TRUE(after->WaitForRuns(1));
    Collect();
    EXPECT_EQ(ThreadsNamed("Smart Updater"), 1);
    updater->StopWorkers();
    // StopWorkers has ended its threads by the time it returns, so this count needs no Collect
    // before it.
    EXPECT_EQ(ThreadsNamed("Smart Updater"), 0);
}

// While the services shut down the collector takes nothing, so a request that drops its own
// scheduler drops the last reference to the worker running it, on that worker's thread.
TEST_F(SmartUpdaterTest, ARequestMayReleaseItsSchedulerWhileTheCollectorIsOff)
{
    const QuellarPtr<Job> releasing(new Job);
    // Moved out of the fixture, so that this variable holds the only reference the test has and
    // clearing it in the request ends the scheduler.
    QuellarPtr<SmartUpdaterInterface> scheduler = std::move(updater);
    releasing->inside = [&scheduler] { scheduler = nullptr; };
    scheduler->Start(-1, 1, -1);
    // Switched off before the request is queued, since the release can happen on the worker at any
    // moment after that.
    services().Collector()->SetEnabled(0);
    scheduler->AddRequestNow(releasing.get());
    ASSERT_TRUE(releasing->WaitForRuns(1));

    // The worker ends by itself and its thread objects go with it: shutdown, which waits for
    // every thread object, is not left waiting for one that nobody will release.
    const QuellarPtr<QuellarThreadManager> manager = services().ThreadManager();
    // Counts the thread objects the manager still knows, where ThreadsNamed counts threads of the
    // operating system. The two can disappear at different moments, so the loop below waits for
    // both.
    const auto threads = [&] {
        return static_cast<QuellarThreadManagerObject*>(manager.get())->CountNamed("Smart Updater");
    };
    // A thread that lets go of its own object ends a moment after the object is gone, later
    // still on a busy machine.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while ((threads() > 0 || ThreadsNamed("Smart Updater") > 0) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The loop also ends at its deadline, so these checks decide whether the worker really went
    // away.
    EXPECT_EQ(threads(), 0);
    EXPECT_EQ(ThreadsNamed("Smart Updater"), 0);
}

} // namespace
