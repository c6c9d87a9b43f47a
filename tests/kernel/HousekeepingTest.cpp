/*
 * Checks the periodic work of the services, the out-of-memory report, the release statistics and
 * the shutdown. Tests move the fixture's clock by hand, then call RunHousekeeping themselves or
 * let an object creation or the "Q2Kernel" thread run the pass. Results are read back from
 * counting idle handlers and from a capturing logger registered before the services initialize.
 * Order matters twice: the first thread request starts "Q2Kernel", after which passes can run on
 * another thread and must be polled for, and a statistics dump resets its counters, so the next
 * dump counts from there.
 */
#include "kernel/clock/ReferenceClock.h"
#include "kernel/event/EventManager.h"
#include "kernel/lock/ServicesLock.h"
#include "kernel/log/SystemInfoUtilsInterface.h"
#include "kernel/memory/MemoryManager.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/thread/GarbageCollector.h"
#include "kernel/thread/IdleHandler.h"
#include "kernel/thread/QuellarThreadManager.h"
#include "kernel/thread/SimpleThreadOnThread.h"
#include "os/Primitives.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/CountingIdleHandler.h"
#include "tests/support/FakeObject.h"
#include "tests/support/Eventually.h"
#include "tests/support/ServicesFixture.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace quellar;
using quellar::testing::CapturingLogger;
using quellar::testing::CountingIdleHandler;
using quellar::testing::FakeObject;
using quellar::testing::FakeView;
using quellar::testing::Eventually;
using quellar::testing::ServicesFixture;
using quellar::testing::VirtualSlot;
using Clock = std::chrono::steady_clock;

namespace {

// A pass is due only when strictly more than this has gone by, which is why the tests advance by
// kPeriodMs + 1 to get one and by kPeriodMs or less to get none.
constexpr int64_t kPeriodMs = 4'000;

QuellarPtr<CountingIdleHandler> NewIdleHandler()
{
    return QuellarPtr<CountingIdleHandler>(new CountingIdleHandler);
}

// The separator line of the report, compared in full, so a change of its length in the kernel must
// be repeated here.
std::u16string Rule()
{
    return std::u16string(77, u'#');
}

// The report texts of QuellarSystemInfoUtils that close the release statistics.
class FakeSystemInfoUtils final
    : public ObjectBase
    , public SystemInfoUtilsInterface
    , public ClassInfoView<"QuellarSystemInfoUtils", SystemInfoUtilsInterface::kId, 1> {
public:
    FakeSystemInfoUtils()
        : SystemInfoUtilsInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == SystemInfoUtilsInterface::kId || id == kAnyInterfaceId)
            return static_cast<SystemInfoUtilsInterface*>(this);
        return AnswerClassInfo(id);
    }
    QuellarPtr<DataBufferInterface>& HandleRequest(QuellarPtr<DataBufferInterface>& out, StatusRequest*) override
    {
        // The requests and the fixed texts answer null. Only the two dynamic texts below hold
        // something, and they are the two extra lines StatisticsCloseWithTheSystemTexts looks for.
        return out = nullptr;
    }
    QuellarPtr<QuellarSmartArray>& GetRequestPaths(QuellarPtr<QuellarSmartArray>& out) override
    {
        return out = nullptr;
    }
    UStringPtr& GetSystemText(UStringPtr& out, int32_t) override { return out = nullptr; }
    UStringPtr& GetSystemDynamicText(UStringPtr& out) override { return UString::FromLiteral(out, u"system now"); }
    UStringPtr& GetApplicationText(UStringPtr& out, int32_t) override { return out = nullptr; }
    UStringPtr& GetApplicationDynamicText(UStringPtr& out) override
    {
        return UString::FromLiteral(out, u"application now");
    }
};

// Keeps the out-of-memory calls in the order they came. The vector has no lock, so OutOfMemory may
// be called from one thread at a time while a RecordingHost is installed.
class RecordingHost final
    : public ObjectBase
    , public ProcessExitInterface {
public:
    RecordingHost()
        : ProcessExitInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == ProcessExitInterface::kId || id == kAnyInterfaceId ? static_cast<ProcessExitInterface*>(this)
                                                                         : nullptr;
    }
    // Stored as size first, flag second, the reverse of the argument order of
    // services().OutOfMemory. A report of flag 1 and size 1024 is therefore found as {1024, 1}.
    void OnOutOfMemory(int64_t size, int32_t reallocFlag) override { calls.push_back({size, reallocFlag}); }

    std::vector<std::pair<int64_t, int32_t>> calls;
};

} // namespace

class Housekeeping : public ServicesFixture {
protected:
    // Puts the capturing logger in place 0 of the logger's id, so that asking the services for a
    // logger yields it. The casts in logger() depend on this.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        registry.Register<CapturingLogger>(LoggerInterface::kId, 0);
    }

    // The local pointer takes over the reference from CreateInstance and drops it on return. The
    // result is therefore usable only while something else keeps the logger alive, and a setting
    // such as logger().disabled lasts only if each request yields the same instance.
    CapturingLogger& logger()
    {
        auto view = QuellarPtr<>::Adopt(services().CreateInstance(LoggerInterface::kId));
        return *static_cast<CapturingLogger*>(static_cast<LoggerInterface*>(view.get()));
    }

    // Stores the manager in the fixture because the returned reference would otherwise outlive the
    // pointer it came from.
    QuellarThreadManagerObject& threads()
    {
        manager_ = services().ThreadManager();
        return *static_cast<QuellarThreadManagerObject*>(manager_.get());
    }

    // Lets go of the manager first, so that this fixture no longer holds a kernel object when the
    // base class tears down.
    void TearDown() override
    {
        manager_ = nullptr;
        ServicesFixture::TearDown();
    }

private:
    QuellarPtr<QuellarThreadManager> manager_;
};

// The same operation is reachable by number through two views, at a different slot in each.
TEST_F(Housekeeping, EntryIsSlotSixOfTheThreadViewAndFiveOfTheCollectorView)
{
    EXPECT_EQ(VirtualSlot(&ThreadRegistryInterface::RunHousekeeping), 6u);
    EXPECT_EQ(VirtualSlot(&CollectorInterface::RunHousekeeping), 5u);
}

// Traces the strict limit: 3,999 ms gives no pass, 2 more make 4,001 and give one, and another
// 4,000 counted from that pass give none.
TEST_F(Housekeeping, PassesWorkOnlyFourSecondsApart)
{
    auto handler = NewIdleHandler();
    services().RegisterIdleHandler(handler.get());
    // The second registration of the same handler must change nothing: the pass below calls it
    // once, not twice.
    services().RegisterIdleHandler(handler.get());

    clock.Advance(kPeriodMs - 1);
    services().RunHousekeeping();
    EXPECT_EQ(handler->calls, 0);
    clock.Advance(2);
    services().RunHousekeeping();
    EXPECT_EQ(handler->calls, 1) << "registered once";
    clock.Advance(kPeriodMs);
    services().RunHousekeeping();
    EXPECT_EQ(handler->calls, 1) << "exactly 4 s is not more than 4 s";

    // One removal is enough although the handler was registered twice. The time passed is now
    // 8,001 ms, so a pass is due and the unchanged count is due to the removal alone.
    services().UnregisterIdleHandler(handler.get());
    clock.Advance(kPeriodMs + 1);
    services().RunHousekeeping();
    EXPECT_EQ(handler->calls, 1);
}

TEST_F(Housekeeping, RequestedCollectionRunsWithoutTheIdleHandlers)
{
    auto handler = NewIdleHandler();
    services().RegisterIdleHandler(handler.get());
    // Uses up the period first, so that the idle handlers are not due again when the collection is
    // asked for.
    clock.Advance(kPeriodMs + 1);
    services().RunHousekeeping();
    ASSERT_EQ(handler->calls, 1);

    std::atomic<int> destroyed{0};
    InterfaceView* object = (new FakeObject("Collected", 1, {}, &destroyed))->mainView();
    auto collector = services().Collector();
    collector->Register(object);
    collector->Unregister(object); // requests a collection
    // Only 1,000 ms after the last pass: too early for the idle handlers, whose count stays at 1,
    // but the requested collection does not wait for the period.
    clock.Advance(1'000);
    services().RunHousekeeping();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(handler->calls, 1);
}

// After the clock is set back the elapsed time is negative. Comparing only for "more than 4 s"
// would then hold back the passes until the clock had caught up again.
TEST_F(Housekeeping, AClockSetBackByMoreThanFourSecondsTriggersAPass)
{
    auto handler = NewIdleHandler();
    services().RegisterIdleHandler(handler.get());
    clock.Advance(kPeriodMs + 1);
    services().RunHousekeeping();
    ASSERT_EQ(handler->calls, 1);

    auto kernelClock = services().KernelClock();
    // Kernel time has 10,000 units to a millisecond, so 4,001 ms are 40,010,000 units back, just
    // beyond the limit in the other direction.
    kernelClock->SetTime(kernelClock->GetTime() - (kPeriodMs + 1) * 10'000);
    services().RunHousekeeping();
    EXPECT_EQ(handler->calls, 2);
}

// Pins down what happens when the handler list changes during a pass: the one behind the leaving
// handler is passed over this time and gets its call in the next pass. Handlers must not count on
// being called in every pass.
TEST_F(Housekeeping, AHandlerThatLeavesMakesItsFollowerWait)
{
    auto leaving = NewIdleHandler();
    auto follower = NewIdleHandler();
    // Works on the handler passed in. Capturing the leaving pointer by value would make the
    // handler own itself and never be freed.
    leaving->action = [this](CountingIdleHandler* self) { services().UnregisterIdleHandler(self); };
    services().RegisterIdleHandler(leaving.get());
    services().RegisterIdleHandler(follower.get());

    clock.Advance(kPeriodMs + 1);
    services().RunHousekeeping();
    EXPECT_EQ(leaving->calls, 1);
    EXPECT_EQ(follower->calls, 0);
    clock.Advance(kPeriodMs + 1);
    services().RunHousekeeping();
    EXPECT_EQ(leaving->calls, 1);
    EXPECT_EQ(follower->calls, 1);
}

// The kernel thread appears as a side effect of the first request for a thread object, and a
// second request must not start another.
TEST_F(Housekeeping, FirstThreadRequestStartsTheKernelThreadOnce)
{
    EXPECT_EQ(threads().CountNamed("Q2Kernel"), 0);
    auto first = Create<SimpleThreadOnThread>();
    ASSERT_TRUE(first);
    EXPECT_EQ(threads().CountNamed("Q2Kernel"), 1);
    EXPECT_EQ(first->GetPriority(), -1) << "the caller's own thread is not started";
    // The caller's pointer holds the only reference, so starting "Q2Kernel" has left none behind
    // on the new object.
    EXPECT_EQ(first->refBlock()->count.load(), 1);
    auto second = Create<SimpleThreadOnThread>();
    EXPECT_NE(second.get(), first.get());
    EXPECT_EQ(threads().CountNamed("Q2Kernel"), 1);

    // The kernel thread now drives the passes.
    auto handler = NewIdleHandler();
    services().RegisterIdleHandler(handler.get());
    clock.Advance(kPeriodMs + 1);
    // Nobody calls RunHousekeeping here, and the pass runs on another thread, so the result can
    // only be waited for.
    ASSERT_TRUE(Eventually([&] { return handler->calls == 1; }));
    EXPECT_NE(handler->lastThread, os::CurrentThreadId());
}

// The texts must reach the log although it is disabled, unlike the statistics, which write nothing
// then. The host is told as well, once per report.
TEST_F(Housekeeping, OutOfMemoryIsReportedEvenWhileLoggingIsQuiet)
{
    CapturingLogger& log = logger();
    log.disabled = true;
    auto host = QuellarPtr<RecordingHost>(new RecordingHost);
    services().SetHost(host.get());

    struct Case {
        int32_t reallocFlag;
        int64_t size;
        std::u16string first;
        std::u16string second;
    };
    // 5,000 bytes are about 4.9 KB and appear as 5, so the size is not simply cut down; 1,024
    // bytes are exactly 1 KB. Flag 0 selects the alloc wording and 1 the realloc wording.
    const Case cases[] = {
        {0, 5000, u"Out of memory (alloc)!", u"Out of memory: 5 KB"},
        {1, 1024, u"Out of memory (realloc)!", u"Out of memory: 1 KB Realloc"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that the two lines and two flushes expected below belong to
        // this report alone.
        log.ClearCaptured();
        services().OutOfMemory(c.reallocFlag, c.size);
        EXPECT_EQ(log.rawLines(), (std::vector<std::u16string>{c.first, c.second})) << c.size;
        EXPECT_EQ(log.flushes(), 2);
    }
    ASSERT_EQ(host->calls.size(), 2u);
    EXPECT_EQ(host->calls[1], (std::pair<int64_t, int32_t>{1024, 1}));
    services().SetHost(nullptr);
}

// The host is replaced at start and cleared at exit while any thread may run out of memory.
TEST_F(Housekeeping, TheHostCanBeReplacedWhileAnotherThreadRunsOutOfMemory)
{
    logger().disabled = true;
    auto first = QuellarPtr<RecordingHost>(new RecordingHost);
    auto second = QuellarPtr<RecordingHost>(new RecordingHost);
    constexpr int kRounds = 200;
    std::atomic<bool> done{false};
    // Goes round first, second and no host for i = 0, 1, 2 and so on until told to stop, so that
    // replacing and clearing both collide with reports.
    std::thread replacing([&] {
        for (int i = 0; !done.load(); ++i)
            services().SetHost(i % 3 == 2 ? nullptr : (i % 3 == 0 ? first : second).get());
    });
    // Reports come from this thread only, which is what allows the unlocked vectors of the hosts
    // to be read afterwards.
    for (int i = 0; i < kRounds; ++i)
        services().OutOfMemory(0, 1);
    done = true;
    // Must come before the host is cleared below: a late SetHost from the other thread would
    // install one again and spoil the reference counts.
    replacing.join();
    // Each report reached at most one host; the replaced ones were released after unlocking.
    EXPECT_LE(first->calls.size() + second->calls.size(), static_cast<size_t>(kRounds));
    services().SetHost(nullptr);
    // Only the local pointer is left, which shows that each SetHost gave back the reference to the
    // host it replaced.
    EXPECT_EQ(first->referenceCount(), 1);
    EXPECT_EQ(second->referenceCount(), 1);
}

namespace {

// A class (in the file-system slot 90/0) whose constructor asks the services for another object:
// one creation nested in another.
class NestingClass final
    : public ObjectBase
    , public FakeView
    , public ClassInfoView<"ZipFS", 90> {
public:
    NestingClass()
        : FakeView(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
        // Runs while the creation of 90 is still under way, which is what the reentrance counter
        // records. The inner object is not needed, so its reference is dropped at once.
        if (InterfaceView* inner = ProcessServices()->CreateInstance(5002))
            DropReference(inner);
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == 90 || id == kAnyInterfaceId)
            return static_cast<FakeView*>(this);
        return AnswerClassInfo(id);
    }
};

} // namespace

// The creations add up to 3 locks + 2 services views + 2 for the nested pair + 1 system view = 8
// requests in the first counter. The second counts those not answered from the cache: 3 locks + 2
// nested = 5.
TEST_F(Housekeeping, ReleaseStatisticsCountWhatHappenedSinceTheLastReport)
{
    quellar::testing::ScopedClassOverride nesting(90, 0, &MakeObject<NestingClass>);
    CapturingLogger& log = logger();
    // Brings the counters to 0, since starting the services and fetching the logger may already
    // have moved them. The lines it writes are discarded.
    services().DumpStatistics(nullptr);
    log.ClearCaptured();

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Create<LockInterface>()); // built in: a request and an uncached one
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(Create<QuellarServicesInterface>()); // the services' own view: cached
    EXPECT_TRUE(Create<FakeView>(90)); // two requests, the inner one nested
    // and one more for the system view below
    std::vector<char> from(3 * 1024 + 100, 'm');
    std::vector<char> to(from.size());
    Create<SystemInterface>()->MoveMemory(to.data(), from.data(), static_cast<int64_t>(from.size()));
    // Two allocations count as 2 for the manager and 2 for the pool; the Free calls add to
    // neither.
    void* a = services().Alloc(200);
    void* b = services().Alloc(300);
    services().Free(a);
    services().Free(b);

    services().DumpStatistics(nullptr);
    const std::vector<std::u16string> lines = log.rawLines();
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[7], u"CQuellarServices::CreateInstance cached requests = 8");
    EXPECT_EQ(lines[8], u"CQuellarServices::CreateInstance requests = 5");
    EXPECT_EQ(lines[9], u"Memory Manager requests = 2");
    EXPECT_EQ(lines[10], u"Memory Pool requests = 2");
    // 3 * 1024 + 100 = 3,172 bytes were moved, and the odd 100 do not show.
    EXPECT_EQ(lines[11], u"Memory Copied = 3 KB");
    EXPECT_EQ(lines[12], u"CQuellarServices::CObjects Creation reentrances + locks = 1");
}

// Before "Q2Kernel" exists, creating an object is what keeps the passes going, on the creating
// thread. Afterwards a creation must leave them to the kernel thread.
TEST_F(Housekeeping, CreationRunsTheHousekeepingUntilTheKernelThreadStarts)
{
    auto handler = NewIdleHandler();
    services().RegisterIdleHandler(handler.get());
    clock.Advance(kPeriodMs + 1);
    EXPECT_TRUE(Create<LockInterface>());
    EXPECT_EQ(handler->calls.load(), 1);
    EXPECT_EQ(handler->lastThread.load(), os::CurrentThreadId()) << "inline, on the creating thread";
    clock.Advance(kPeriodMs + 1);
    EXPECT_TRUE(Create<LockInterface>());
    EXPECT_EQ(handler->calls.load(), 2);

    // Once "Q2Kernel" runs, creating no longer does the housekeeping.
    EXPECT_TRUE(Create<SimpleThreadOnThread>());
    ASSERT_TRUE(Eventually([&] { return threads().CountNamed("Q2Kernel") == 1; }));
    services().RunHousekeeping(); // the clock has not moved: nothing is due
    // Taken before the clock moves, so that a higher count later can only come from the new pass.
    const int callsBefore = handler->calls.load();
    // The kernel thread may take the next pass itself; the creating thread never does.
    clock.Advance(kPeriodMs + 1);
    const int32_t self = os::CurrentThreadId();
    EXPECT_TRUE(Create<LockInterface>());
    // The kernel thread may not have got there yet. Without a new call lastThread still names this
    // thread from the inline passes above, so it says something only if the count has risen.
    if (handler->calls.load() > callsBefore) {
        EXPECT_NE(handler->lastThread.load(), self);
    }
    services().UnregisterIdleHandler(handler.get());
}

// Fixes the layout of the dump: a rule, the heading, eleven lines of figures and a closing rule
// make 14 lines. The exact amounts vary from run to run, so most lines are checked by their
// beginning only.
TEST_F(Housekeeping, ReleaseStatisticsReportAndResetTheCounters)
{
    CapturingLogger& log = logger();
    log.ClearCaptured();
    services().DumpStatistics(nullptr);
    std::vector<std::u16string> lines = log.rawLines();
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[0], Rule());
    EXPECT_EQ(lines[1], u"Release statistics: ");
    EXPECT_EQ(lines[2], u"Memory Pool status = 0/0 (0%, max 0%), 0/0 K");
    const char16_t* prefixes[] = {
        u"Memory Manager status = ",
        u"Virtual Memory status = 0 objects, 0 KB, max: 0 KB",
        u"System Objects: ",
        u"System Memory status = ",
        u"CQuellarServices::CreateInstance cached requests = ",
        u"CQuellarServices::CreateInstance requests = ",
        u"Memory Manager requests = ",
        u"Memory Pool requests = ",
        u"Memory Copied = ",
        u"CQuellarServices::CObjects Creation reentrances + locks = ",
    };
    for (size_t i = 0; i < std::size(prefixes); ++i)
        EXPECT_EQ(lines[3 + i].rfind(prefixes[i], 0), 0u) << i;
    EXPECT_NE(lines[3].find(u" KB, max: 0 KB, flow: "), std::u16string::npos);
    EXPECT_EQ(lines[13], Rule());

    // Right after, the six counters start from 0 again.
    log.ClearCaptured();
    services().DumpStatistics(nullptr);
    lines = log.rawLines();
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines[7], u"CQuellarServices::CreateInstance cached requests = 0");
    EXPECT_EQ(lines[8], u"CQuellarServices::CreateInstance requests = 0");
    EXPECT_EQ(lines[9], u"Memory Manager requests = 0");
    EXPECT_EQ(lines[10], u"Memory Pool requests = 0");
    EXPECT_EQ(lines[11], u"Memory Copied = 0 KB");
    EXPECT_EQ(lines[12], u"CQuellarServices::CObjects Creation reentrances + locks = 0");

    UStringPtr text;
    UString::FromLiteral(text, u"Closing words");
    log.ClearCaptured();
    services().DumpStatistics(text.get());
    lines = log.rawLines();
    // A closing text adds itself and another rule after the usual 14 lines.
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines[14], u"Closing words");
    EXPECT_EQ(lines[15], Rule());

    log.disabled = true;
    log.ClearCaptured();
    services().DumpStatistics(nullptr);
    EXPECT_TRUE(log.rawLines().empty());
}

class HousekeepingWithReports : public Housekeeping {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        // Must stay: without the capturing logger the cast in logger() would be applied to an
        // object of another class.
        Housekeeping::BeforeInitialize(registry);
        registry.Register<FakeSystemInfoUtils>(SystemInfoUtilsInterface::kId, 0);
    }
};

// With the report class registered, its two dynamic texts and one more rule follow the usual 14
// lines, giving 17.
TEST_F(HousekeepingWithReports, StatisticsCloseWithTheSystemTexts)
{
    CapturingLogger& log = logger();
    log.ClearCaptured();
    services().DumpStatistics(nullptr);
    const std::vector<std::u16string> lines = log.rawLines();
    ASSERT_EQ(lines.size(), 17u);
    EXPECT_EQ(lines[13], Rule());
    EXPECT_EQ(lines[14], u"system now");
    EXPECT_EQ(lines[15], u"application now");
    EXPECT_EQ(lines[16], Rule());
}

// The text comes back through a general interface pointer and is built from pointer and length, so
// the check does not rely on a terminator.
TEST_F(Housekeeping, StatisticsTextIsAString)
{
    QuellarPtr<> out;
    services().GetStatisticsText(out);
    auto text = QueryAs<QuellarUString>(out);
    ASSERT_TRUE(text);
    EXPECT_EQ(std::u16string(text->text(), text->length()).rfind(u"MemoryManager Dynamic: ", 0), 0u);
}

// Room for 20 blocks in the pool. It is set in the constructor because the services are started
// later, in SetUp.
class HousekeepingWithPool : public Housekeeping {
protected:
    HousekeepingWithPool() { poolBytes_ = 20 * 104; }
};

TEST_F(HousekeepingWithPool, PoolLineShowsUseAndPeak)
{
    if (MemoryManager::kPlainHeap)
        GTEST_SKIP() << "no pool over the plain heap";
    CapturingLogger& log = logger();
    std::vector<void*> blocks;
    // Takes blocks until the pool reports none free instead of assuming 20. The loop ends only
    // because an allocation of 50 bytes is served from the pool.
    while (services().memory().pool().freeCount() > 0)
        blocks.push_back(services().Alloc(50));
    log.ClearCaptured();
    // The dump has to come before the blocks are returned, or the use would no longer be 100%. The
    // blocks go back before the assertion, which could leave the test early.
    services().DumpStatistics(nullptr);
    for (void* block : blocks)
        services().Free(block);
    const std::vector<std::u16string> lines = log.rawLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], u"Memory Pool status = 20/20 (100%, max 100%), 1/1 K");
}

class Shutdown : public Housekeeping { };

// Leaves an event manager and a waiting worker in the hands of the collector, with the local
// pointers already gone, and expects shutdown to end their threads as well as "Q2Kernel".
TEST_F(Shutdown, UninitializeStopsEveryThreadItCanReach)
{
    // Held across Uninitialize, so that the threads can still be counted afterwards.
    auto registry = services().ThreadManager();
    auto* threadsLeft = static_cast<QuellarThreadManagerObject*>(registry.get());
    auto collector = Create<CollectorInterface>();

    class Sink final
        : public ObjectBase
        , public EventSinkInterface {
    public:
        Sink()
            : EventSinkInterface(ownRefBlock())
        {
        }
        void Destroy() override { DestroyObject(this); }
        InterfaceView* QueryInterface(InterfaceId) override { return nullptr; }
        ResultCode HandleEvent(InterfaceView*) override { return 0; }
    };
    // Declared outside the block, so the sink outlives the local pointer to the event manager that
    // uses it.
    QuellarPtr<EventSinkInterface> sink(new Sink);
    {
        auto events = Create<EventManager>();
        events->SetHandler(sink.get(), 0, nullptr);
        QuellarPtr<> event((new FakeObject("Event", 1, {}))->mainView());
        events->Post(event.get());
        collector->Register(events.get());
    }
    // The worker gets a plain pointer to this stack object, so it must exist until shutdown has
    // ended the thread. It waits for a wake-up, so the thread does not finish by itself.
    struct Idle final : ThreadClient {
        int32_t OnThread(SimpleThreadOnThread*, int32_t) override { return kWaitForWake; }
    } idle;
    {
        auto worker = Create<SimpleThreadOnThread>(); // also starts "Q2Kernel"
        worker->Start(&idle, "worker");
        collector->Register(worker.get());
    }
    ASSERT_EQ(threadsLeft->CountNamed("Q2Kernel"), 1);
    ASSERT_EQ(threadsLeft->CountNamed("EventManager"), 1);
    collector = nullptr;

    services().Uninitialize(0);
    EXPECT_EQ(threadsLeft->Count(), 0);
}

// A thread object held by another thread has to delay Uninitialize until it is released, even
// though it was never started.
TEST_F(Shutdown, WaitsForAThreadObjectReleasedElsewhere)
{
    std::atomic<bool> created{false};
    std::thread owner([&] {
        auto thread = Create<PlatformThreadInterface>();
        // Set only after the object exists, so shutdown cannot begin before there is something to
        // wait for.
        created = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        thread = nullptr;
    });
    ASSERT_TRUE(Eventually([&] { return created.load(); }));
    const auto start = Clock::now();
    services().Uninitialize(0);
    // The object is kept for 200 ms; the margin of 50 ms covers the time between the creation and
    // the start of the measurement.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
    owner.join();
}

namespace {

// Owns a worker whose client it is, and lets go of itself from inside its own call, the correct
// way: through the collector.
class SelfCollectingOwner final
    : public ObjectBase
    , public FakeView
    , private ThreadClient {
public:
    SelfCollectingOwner(std::atomic<int32_t>& destroyedOn)
        : FakeView(ownRefBlock())
        , destroyedOn_(destroyedOn)
        , thread_(Create<SimpleThreadOnThread>())
    {
    }
    // Notes the thread before releasing the worker, so the id can be visible to the test while the
    // worker is still ending.
    ~SelfCollectingOwner() override
    {
        destroyedOn_ = os::CurrentThreadId();
        thread_ = nullptr;
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == kAnyInterfaceId ? static_cast<FakeView*>(this) : nullptr;
    }

    void Start(QuellarPtr<> self)
    {
        // Has to be set before the worker starts, since OnThread may run at once and reads self_.
        // The object now keeps itself alive until OnThread breaks the cycle.
        self_ = std::move(self);
        thread_->Start(this, "owned");
    }

private:
    int32_t OnThread(SimpleThreadOnThread*, int32_t phase) override
    {
        // Acts once: later calls find self_ empty and just sleep.
        if (phase == kPhaseRunning && self_) {
            auto collector = Create<CollectorInterface>();
            // The plain pointer is needed because self_ is emptied before Unregister. Registering
            // first gives the collector a hold on the object, so dropping self_ does not destroy
            // it here, on the very thread it owns.
            InterfaceView* self = self_.get();
            collector->Register(self);
            self_ = nullptr;
            // Asks for a collection; the destructor then runs in a housekeeping pass and not
            // inside this call.
            collector->Unregister(self);
        }
        return kSleep;
    }

    // Belongs to the test and must outlive the owner, whose destructor writes to it.
    std::atomic<int32_t>& destroyedOn_;
    QuellarPtr<SimpleThreadOnThread> thread_;
    QuellarPtr<> self_;
};

} // namespace

TEST_F(Shutdown, AnOwnerReleasedOnItsOwnWorkerDiesOnTheKernelThread)
{
    std::atomic<int32_t> destroyedOn{0};
    // Records which thread runs the passes, to be compared with the thread that destroyed the
    // owner.
    auto kernelTurn = NewIdleHandler();
    services().RegisterIdleHandler(kernelTurn.get());
    {
        // No reference is kept here: the one handed to Start is the owner's own, so its life is in
        // the hands of its worker.
        auto* owner = new SelfCollectingOwner(destroyedOn); // its thread request starts "Q2Kernel"
        owner->Start(QuellarPtr<>(static_cast<FakeView*>(owner)));
    }
    ASSERT_EQ(threads().CountNamed("owned"), 1);
    clock.Advance(kPeriodMs + 1);
    ASSERT_TRUE(Eventually([&] { return destroyedOn != 0; }));
    EXPECT_EQ(destroyedOn.load(), kernelTurn->lastThread.load()) << "idle handlers and collection share the pass";
    EXPECT_NE(destroyedOn.load(), os::CurrentThreadId());
    // The id is stored before the worker is released, so the thread may still be listed for a
    // moment.
    EXPECT_TRUE(Eventually([&] { return threads().CountNamed("owned") == 0; }));
}
