/*
 * Takes the process-wide services object through its life: the memory pool is sized on
 * construction, Initialize makes the singletons and starts the kernel clock, requests then create
 * or look up objects, and Uninitialize lets them go. Fixtures register their classes in
 * BeforeInitialize, because singletons are made during Initialize and a later registration would
 * miss it. The fakes count instances made and destroyed, which shows that nothing is created twice
 * or left behind. The lifecycle tests build a services object themselves and install it as the
 * process's own.
 */
#include "kernel/clock/ReferenceClock.h"
#include "kernel/lock/ServicesLock.h"
#include "kernel/memory/MemoryStatusRecord.h"
#include "kernel/services/Create.h"
#include "kernel/thread/PlatformSignal.h"
#include "kernel/thread/PlatformThread.h"
#include "kernel/thread/QuellarThreadManager.h"
#include "os/testing/Hooks.h"
#include "kernel/module/ClassRegistry.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/FakeClass.h"
#include "tests/support/ServicesFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace quellar;
using quellar::testing::CapturingLogger;
using quellar::testing::FakeClass;
using quellar::testing::FakeView;
using quellar::testing::ScopedClassOverride;
using quellar::testing::ServicesFixture;

namespace {

using FakeNativeFS = FakeClass<"NativeFS", 90>;
using FakeZipFS = FakeClass<"ZipFS", 90>;
using FakeLogger = FakeClass<"MPLogger", 935, 1>;

// The figure includes the reference the caller itself holds.
int32_t CountOf(InterfaceView* view)
{
    return view->refBlock()->count.load();
}

} // namespace

class Services : public ServicesFixture { };

TEST_F(Services, AnswersItsOwnIdsButNotOneOrNineteen)
{
    auto main = Create<QuellarServicesInterface>();
    ASSERT_TRUE(main);
    // The services object answers for itself here, with its own address rather than a new
    // instance.
    EXPECT_EQ(main.get(), static_cast<QuellarServicesInterface*>(&services()));
    EXPECT_EQ(Create<QuellarServicesInterface>(46).get(), main.get());
    EXPECT_TRUE(Create<SystemInterface>());
    EXPECT_TRUE(Create<ModuleInterface>());
    // The general id and the class info id name nothing to create, and the services object refuses
    // them for itself as well.
    EXPECT_FALSE(Create<InterfaceView>(1));
    EXPECT_FALSE(Create<InterfaceView>(19));
    EXPECT_EQ(services().QueryInterface(1), nullptr);
    EXPECT_EQ(services().QueryInterface(19), nullptr);
}

TEST_F(Services, BuiltinIdsMakeNewObjectsExceptTheCurrentThread)
{
    // The current thread's object is shared: two requests on one thread give the same address.
    EXPECT_EQ(Create<ThreadPriorityInterface>().get(), Create<ThreadPriorityInterface>().get());
    for (InterfaceId id : {LockInterface::kId, PlatformThreadInterface::kId, ReferenceClockInterface::kId, PlatformSignalInterface::kId}) {
        auto a = Create<InterfaceView>(id);
        auto b = Create<InterfaceView>(id);
        ASSERT_TRUE(a && b) << id;
        // Both objects are alive at this point, so different addresses cannot be a matter of
        // reused memory.
        EXPECT_NE(a.get(), b.get()) << id;
        // A count of 1 means the holder has the sole reference and creation left no extra one
        // behind.
        EXPECT_EQ(CountOf(a.get()), 1) << id;
    }
    auto self = Create<ThreadPriorityInterface>();
    // Lowered on a thread that ends at once, since an unprivileged process may be unable to raise
    // the level again.
    std::thread([&] {
        EXPECT_EQ(self->SetPriority(2), 0);
        EXPECT_EQ(self->GetPriority(), 2);
    }).join();
}

TEST_F(Services, ModuleViewCreatesByIndexAndByName)
{
    // Puts two classes under the same id, told apart by index 0 and 5, for the length of this
    // test.
    ScopedClassOverride zip(90, 0, &MakeObject<FakeZipFS>);
    ScopedClassOverride native(90, 5, &MakeObject<FakeNativeFS>);
    FakeZipFS::Reset();
    FakeNativeFS::Reset();

    QuellarPtr<FakeView> fs;
    CreateInstance(fs, 90, 5);
    ASSERT_TRUE(fs);
    auto info = QueryAs<ClassInfoInterface>(fs);
    EXPECT_STREQ(info->GetClassName(), "NativeFS");
    EXPECT_EQ(info->GetPrimaryInterfaceId(), 90);
    fs = nullptr;
    // Both holders must be cleared: while either keeps the instance alive, its destruction could
    // fall after the counters are reset below and spoil them.
    info = nullptr;

    QuellarPtr<> byName;
    services().CreateInstanceByName(byName, 90, "NativeFS");
    ASSERT_TRUE(byName);
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(byName)->GetClassName(), "NativeFS");
    byName = nullptr;

    FakeZipFS::Reset();
    FakeNativeFS::Reset();
    // Looking up by name makes a candidate and asks it for its class name. With no match, the
    // counters show each fake made once and destroyed once, and the result is null.
    services().CreateInstanceByName(byName, 90, "NoSuchFS");
    EXPECT_FALSE(byName);
    EXPECT_EQ(FakeZipFS::made.load(), 1);
    EXPECT_EQ(FakeZipFS::destroyed.load(), 1);
    EXPECT_EQ(FakeNativeFS::made.load(), 1);
    EXPECT_EQ(FakeNativeFS::destroyed.load(), 1);
}

namespace {

// A singleton (standing in for the logger, 935) whose destructor waits for a thread that
// reads the kernel clock and looks a singleton up: both take the services' state lock.
class ClockReadingSingleton final
    : public ObjectBase
    , public FakeView
    , public ClassInfoView<"MPLogger", 935> {
public:
    ClockReadingSingleton()
        : FakeView(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    ~ClockReadingSingleton() override
    {
        // If Uninitialize ran this destructor with the state lock held, the reader would block on
        // the lock while the destructor waits for the reader. Destruction must therefore happen
        // outside the lock.
        readerDone = false;
        reader = std::thread([] {
            ProcessServices()->GetTime();
            // CreateInstance returns a raw pointer that carries a reference, so it has to be
            // dropped by hand.
            if (InterfaceView* strings = ProcessServices()->CreateInstance(120))
                DropReference(strings);
            readerDone = true;
        });
        // Bounded, so that a deadlock fails the test instead of hanging it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!readerDone.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Recorded at this moment, because after a timeout the lock is released and the reader
        // still finishes; readerDone alone would then hide the deadlock.
        readerDoneInTime = readerDone.load();
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == 935 || id == kAnyInterfaceId)
            return static_cast<FakeView*>(this);
        return AnswerClassInfo(id);
    }

    // Static because the thread may outlive the object that started it. The test joins it, as
    // destroying a joinable std::thread ends the program.
    static inline std::thread reader;
    static inline std::atomic<bool> readerDone{false};
    static inline std::atomic<bool> readerDoneInTime{false};
};

} // namespace

class ServicesWithClockReader : public ServicesFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        registry.Register<ClockReadingSingleton>(935, 0);
    }
};

TEST_F(ServicesWithClockReader, ASingletonsDestructorMayWaitForAThreadThatUsesTheServices)
{
    ClockReadingSingleton::readerDoneInTime = false;
    auto singleton = Create<InterfaceView>(935);
    ASSERT_TRUE(singleton);
    // Gives up the test's reference, so that the services hold the last one and the destructor
    // runs inside Uninitialize.
    singleton = nullptr;
    services().Uninitialize(0);
    ClockReadingSingleton::reader.join();
    EXPECT_TRUE(ClockReadingSingleton::readerDoneInTime.load());
}

class ServicesWithLogger : public ServicesFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        FakeLogger::Reset();
        registry.Register<FakeLogger>(935, 0);
    }
};

TEST_F(ServicesWithLogger, SingletonsAreMadeOnceAtInitialize)
{
    // Already 1 before anything was requested: the instance was made by Initialize.
    EXPECT_EQ(FakeLogger::made.load(), 1);
    InterfaceView* first = services().CreateInstance(935);
    ASSERT_NE(first, nullptr);
    auto held = QuellarPtr<>::Adopt(first);
    // Taken while the first reference is held, so the second request should add exactly one.
    const int32_t count = CountOf(first);
    InterfaceView* second = services().CreateInstance(935);
    EXPECT_EQ(second, first);
    EXPECT_EQ(CountOf(first), count + 1); // the request's own reference, nothing else
    DropReference(second);
    EXPECT_EQ(FakeLogger::made.load(), 1);
    EXPECT_FALSE(Create<InterfaceView>(236));
    // Without this the test's reference would keep the logger alive through Uninitialize, and the
    // destroyed count would stay 0.
    held = nullptr;

    services().Uninitialize(0);
    EXPECT_EQ(FakeLogger::destroyed.load(), 1);
}

TEST(ServicesLifecycle, NothingIsCreatedBeforeInitializeAndStagesRunOnce)
{
    os::testing::ManualClock clock;
    QuellarServices services(nullptr, 0);
    SetProcessServices(&services);
    // Before Initialize both ids give null rather than an object made too early.
    EXPECT_EQ(services.CreateInstance(120), nullptr);
    EXPECT_EQ(services.CreateInstance(935), nullptr);

    services.Initialize(0);
    {
        // The inner scope drops this reference before Uninitialize runs. A second Initialize must
        // keep the same module manager instead of building another.
        auto module = services.CurrentModuleManager();
        services.Initialize(0);
        EXPECT_EQ(services.CurrentModuleManager().get(), module.get());
    }
    // The kernel clock runs from Initialize ...
    EXPECT_EQ(services.GetTime(), 0);
    clock.Advance(250);
    // 250 ms times 10,000 units.
    EXPECT_EQ(services.GetTime(), 2'500'000);

    services.Uninitialize(0);
    // A repeated Uninitialize must do nothing.
    services.Uninitialize(0);
    clock.Advance(250);
    EXPECT_EQ(services.GetTime(), 0); // ... to Uninitialize
    // Clears the process-wide pointer before the local services object goes out of scope, or it
    // would dangle.
    SetProcessServices(nullptr);
}

TEST(ServicesLifecycle, PoolSizingFollowsAvailableMemory)
{
#ifdef QUELLAR_PLAIN_HEAP
    GTEST_SKIP() << "sanitizer builds allocate from malloc and make no pool";
#endif
    struct Case {
        int64_t available;
        uint32_t poolBytes;
    };
    for (Case c : {Case{40ll << 20, 0u}, Case{48ll << 20, 3'686'400u}}) {
        // Set before the services object is constructed, because the constructor sizes the pool;
        // Initialize is not called here at all.
        os::testing::SetAvailableMemory(c.available);
        QuellarServices services(nullptr);
        MemoryStatusRecord pool{};
        services.GetMemoryStatus(pool, 1);
        EXPECT_EQ(pool.totalBytes(), c.poolBytes) << c.available;
        if (c.poolBytes == 0) {
            MemoryStatusRecord zeros{};
            // Without a pool the record is zero throughout except word 14, so the whole record is
            // compared with one built that way.
            zeros.words[14] = 1;
            EXPECT_EQ(std::memcmp(&pool, &zeros, sizeof pool), 0);
        } else {
            // 35,446 pieces of 96 bytes are 3,402,816 bytes, somewhat less than the pool's
            // 3,686,400.
            EXPECT_EQ(pool.spareBytes() / 96, 35'446u);
        }
    }
    os::testing::SetAvailableMemory(-1);
}

TEST_F(Services, KernelClockAndSleep)
{
    EXPECT_EQ(services().GetTime(), 0);
    clock.Advance(1000);
    EXPECT_EQ(services().GetTime(), 10'000'000);
    // Sleep takes real time, which the manual clock does not follow, so it is measured with the
    // steady clock.
    auto start = std::chrono::steady_clock::now();
    services().Sleep(5);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));
}

// The moved bytes are read where the program reads them: the release statistics.
class ServicesWithLog : public ServicesFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        registry.Register<CapturingLogger>(LoggerInterface::kId, 0);
    }

    // The "Memory Copied" line of a fresh release statistics report.
    std::u16string MemoryCopiedLine()
    {
        // Adopt takes over the reference that CreateInstance returned, so the logger's count is
        // back to its old value when this helper returns.
        auto view = QuellarPtr<>::Adopt(services().CreateInstance(LoggerInterface::kId));
        auto& log = *static_cast<CapturingLogger*>(static_cast<LoggerInterface*>(view.get()));
        // Drops earlier output, so the line found below belongs to this report.
        log.ClearCaptured();
        services().DumpStatistics(nullptr);
        for (const std::u16string& line : log.rawLines()) {
            if (line.rfind(u"Memory Copied = ", 0) == 0)
                return line;
        }
        // Makes a missing line show up as readable text in a failed comparison.
        return u"(none)";
    }
};

TEST_F(ServicesWithLog, MemoryPrimitivesCountMovedBytes)
{
    // A report starts the byte count again, so this call discards what was moved during startup.
    MemoryCopiedLine(); // from 0
    std::vector<char> from(3 * 1024 + 100, 'x');
    std::vector<char> to(from.size());
    auto system = Create<SystemInterface>();
    EXPECT_EQ(system->MoveMemory(to.data(), from.data(), 2048), 0);
    EXPECT_EQ(system->MoveMemory(to.data(), from.data(), static_cast<int64_t>(from.size()) - 2048), 0);
    EXPECT_EQ(system->MoveMemory(to.data(), from.data(), 0), 0);
    EXPECT_EQ(to[0], 'x');
    // 2048 bytes and then the remaining 1124 make 3172, shown as 3 whole KB; the move of 0 bytes
    // adds nothing. The second report gives 0 because the first one reset the count.
    EXPECT_EQ(MemoryCopiedLine(), u"Memory Copied = 3 KB");
    EXPECT_EQ(MemoryCopiedLine(), u"Memory Copied = 0 KB");

    EXPECT_EQ(system->CompareMemory("abc", "abd", 3), -1);
    EXPECT_EQ(system->GetCpuFeatures(), 0u);
    char a[4] = "abc";
    EXPECT_EQ(system->IsBadReadPtr(a, 4), 0);
}

TEST_F(Services, PlatformThreadsRegisterThroughTheThreadView)
{
    // The view forwards to the thread manager and answers 0 whatever the manager answers.
    auto registry = Create<ThreadRegistryInterface>();
    ASSERT_TRUE(registry);
    auto manager = services().ThreadManager();
    // The count is not reached through the view, so the test casts to the concrete manager to
    // watch the effect of each call.
    auto* threads = static_cast<QuellarThreadManagerObject*>(manager.get());
    const int32_t before = threads->Count();
    // The test's own address serves as the key. Counts are compared with the earlier figure, since
    // other entries may already be registered.
    EXPECT_EQ(registry->Register(this), 0);
    EXPECT_EQ(threads->Count(), before + 1);
    EXPECT_EQ(registry->SetValue(this, "through the view"), 0);
    EXPECT_EQ(threads->CountNamed("through the view"), 1);
    EXPECT_EQ(registry->Unregister(this), 0);
    EXPECT_EQ(threads->Count(), before);
    EXPECT_EQ(registry->Unregister(this), 0) << "the manager's -1 is not passed on";
    // Asked directly, the manager reports that the key is no longer there, which the view above
    // turned into 0.
    EXPECT_EQ(manager->Unregister(this), -1);
    EXPECT_EQ(registry->WaitAll(), 0);
}
