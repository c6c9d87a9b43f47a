// The creation path's shortcuts: the window in which a creation skips the precise housekeeping
// check, and the per-thread creation counters.

#include "kernel/clock/ReferenceClock.h"
#include "kernel/lock/ServicesLock.h"
#include "kernel/services/Create.h"
#include "kernel/services/HousekeepingWindow.h"
#include "kernel/thread/GarbageCollector.h"
#include "kernel/thread/IdleHandler.h"
#include "os/Clocks.h"
#include "os/testing/Hooks.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/CountingIdleHandler.h"
#include "tests/support/FakeObject.h"
#include "tests/support/ServicesFixture.h"
#include "tests/support/Steps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <string>
#include <thread>
#include <vector>

using namespace quellar;
using quellar::testing::CapturingLogger;
using quellar::testing::CountingIdleHandler;
using quellar::testing::FakeObject;
using quellar::testing::ServicesFixture;

namespace {

constexpr int64_t kPeriod = 40'000'000;
constexpr int64_t kSecond = 10'000'000;

TEST(HousekeepingQuietMs, NeverReachesPastTheEarliestDueMoment)
{
    struct Case {
        int64_t now, lastHousekeeping, lastCollection;
        int32_t rate;
        int64_t expectedMs;
    };
    const Case cases[] = {
        {0, 0, 0, 256, 3'999}, // a full period ahead, less the rounding unit
        {kPeriod, 0, 0, 256, 0}, // due with the next unit
        {kPeriod - 10'001, 0, 0, 256, 1},
        {kPeriod - 10'000, 0, 0, 256, 0},
        {3 * kSecond, 0, 2 * kSecond, 256, 999}, // the older stamp decides
        {3 * kSecond, 2 * kSecond, 0, 256, 999},
        {0, 3 * kSecond, 0, 256, 3'999}, // a stamp ahead of the clock never becomes due by running on
        {0, 0, 0, 512, 1'999}, // twice as fast: half the time
        {0, 0, 0, 25'600, 39}, // a hundred times: 40 ms
        {0, 0, 0, 128, 7'999},
        {0, 0, 0, 1, 60'000}, // nearly stopped: the longest window
        {kPeriod, 0, 0, 0, 60'000}, // stopped: only a setting can move it
    };
    for (const Case& c : cases) {
        const int64_t quiet = HousekeepingQuietMs(c.now, c.lastHousekeeping, c.lastCollection, c.rate, kPeriod);
        EXPECT_EQ(quiet, c.expectedMs) << c.now << " " << c.rate;
        if (c.rate == 0 || quiet == 0)
            continue;
        // After the window's milliseconds, at the fastest the scaling allows, nothing is due yet.
        const int64_t moved = (quiet * 10'000 * c.rate >> 8) + 1;
        EXPECT_LE(c.now + moved - c.lastHousekeeping, kPeriod);
        EXPECT_LE(c.now + moved - c.lastCollection, kPeriod);
    }
}

// The tick counter on the system clock, where creations skip the precise check inside a window.
// Nothing here waits for time to pass: every pass is brought on by setting the kernel clock.
class CreationWindow : public ServicesFixture {
protected:
    void SetUp() override
    {
        ServicesFixture::SetUp();
        os::testing::SetManualClock(false, 0, 0);
        kernelClock_ = services().KernelClock();
        handler_ = QuellarPtr<CountingIdleHandler>(new CountingIdleHandler);
        services().RegisterIdleHandler(handler_.get());
        // The switch may have moved the kernel clock by anything: one pass at a known place, then
        // a creation that opens the window.
        SetKernelClockAhead(5 * kSecond);
        EXPECT_TRUE(Create<LockInterface>());
        EXPECT_EQ(handler_->calls, 1);
        EXPECT_TRUE(Create<LockInterface>());
        EXPECT_EQ(handler_->calls, 1);
    }

    void TearDown() override
    {
        services().UnregisterIdleHandler(handler_.get());
        handler_ = nullptr;
        kernelClock_ = nullptr;
        ServicesFixture::TearDown();
    }

    void SetKernelClockAhead(int64_t units) { kernelClock_->SetTime(kernelClock_->GetTime() + units); }

    QuellarPtr<ReferenceClockInterface> kernelClock_;
    QuellarPtr<CountingIdleHandler> handler_;
};

TEST_F(CreationWindow, SettingTheKernelClockEndsIt)
{
    SetKernelClockAhead(kPeriod + kSecond);
    EXPECT_TRUE(Create<LockInterface>());
    EXPECT_EQ(handler_->calls, 2);
}

TEST_F(CreationWindow, ARequestedCollectionEndsIt)
{
    std::atomic<int> destroyed{0};
    InterfaceView* object = (new FakeObject("Collected", 1, {}, &destroyed))->mainView();
    auto collector = services().Collector();
    collector->Register(object);
    collector->Unregister(object); // requests a collection
    EXPECT_EQ(destroyed, 0);
    EXPECT_TRUE(Create<LockInterface>());
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(handler_->calls, 1) << "only the collection was due";
}

TEST_F(CreationWindow, SwitchingTheTickSourceEndsIt)
{
    // A manual counter ahead of the system's moves the kernel clock on while it reads from it;
    // back on the system counter, the clock keeps what it counted.
    os::testing::SetManualClock(true, os::TickCountMs() + 10'000, 0);
    (void)services().GetTime();
    os::testing::SetManualClock(false, 0, 0);
    EXPECT_TRUE(Create<LockInterface>());
    EXPECT_EQ(handler_->calls, 2);
}

class CreationCounters : public ServicesFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        registry.Register<CapturingLogger>(LoggerInterface::kId, 0);
    }

    // The two creation lines of the release statistics.
    std::vector<std::u16string> CreationLines(CapturingLogger& log)
    {
        log.ClearCaptured();
        services().DumpStatistics(nullptr);
        const std::vector<std::u16string> lines = log.rawLines();
        if (lines.size() < 9)
            return {};
        return {lines[7], lines[8]};
    }
};

TEST_F(CreationCounters, CountWhatEndedAndLiveThreadsDidExactly)
{
    auto view = QuellarPtr<>::Adopt(services().CreateInstance(LoggerInterface::kId));
    CapturingLogger& log = *static_cast<CapturingLogger*>(static_cast<LoggerInterface*>(view.get()));
    CreationLines(log);
    const int32_t callsBefore = services().creationCalls();
    const int32_t uncachedBefore = services().uncachedCreations();
    EXPECT_EQ(callsBefore, 0) << "the report set it to 0";

    constexpr int kThreads = 4;
    constexpr int kEach = 250;
    std::vector<std::thread> ended;
    for (int t = 0; t < kThreads; ++t) {
        ended.emplace_back([] {
            for (int i = 0; i < kEach; ++i) {
                EXPECT_TRUE(Create<LockInterface>()); // built in: counted twice
                EXPECT_TRUE(Create<QuellarServicesInterface>()); // the services' own: once
            }
        });
    }
    for (std::thread& thread : ended)
        thread.join();

    quellar::testing::Steps steps;
    std::thread live([&] {
        for (int i = 0; i < 7; ++i)
            EXPECT_TRUE(Create<LockInterface>());
        steps.Reach(1);
        steps.Await(2);
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(Create<LockInterface>());
    });
    steps.Await(1);
    EXPECT_EQ(services().creationCalls(), callsBefore + kThreads * kEach * 2 + 7);
    EXPECT_EQ(services().uncachedCreations(), uncachedBefore + kThreads * kEach + 7);
    EXPECT_EQ(CreationLines(log), (std::vector<std::u16string>{
                                      u"CQuellarServices::CreateInstance cached requests = 2007",
                                      u"CQuellarServices::CreateInstance requests = 1007",
                                  }));
    steps.Reach(2);
    live.join();
    // Only what the live thread did after the report, counted once.
    EXPECT_EQ(CreationLines(log), (std::vector<std::u16string>{
                                      u"CQuellarServices::CreateInstance cached requests = 3",
                                      u"CQuellarServices::CreateInstance requests = 3",
                                  }));
}

TEST(CreationCountersOwner, AThreadOutlivingItsServicesCountsForTheNextOnly)
{
    struct StartupRecord {
        void* window = nullptr;
        void* instance = nullptr;
        void* frame = nullptr;
    } record;
    alignas(QuellarServices) unsigned char place[sizeof(QuellarServices)];
    auto* first = new (place) QuellarServices(&record, 0);
    quellar::testing::Steps steps;
    std::thread worker([&] {
        for (int i = 0; i < 5; ++i)
            DropReference(first->CreateInstance(QuellarServicesInterface::kId));
        steps.Reach(1);
        steps.Await(2);
        // The same address, new services: a fresh block, nothing of the old one.
        auto* second = reinterpret_cast<QuellarServices*>(place);
        for (int i = 0; i < 2; ++i)
            DropReference(second->CreateInstance(QuellarServicesInterface::kId));
        steps.Reach(3);
        steps.Await(4);
    });
    steps.Await(1);
    EXPECT_EQ(first->creationCalls(), 5);
    first->~QuellarServices();
    auto* second = new (place) QuellarServices(&record, 0);
    steps.Reach(2);
    steps.Await(3);
    EXPECT_EQ(second->creationCalls(), 2);
    second->~QuellarServices();
    steps.Reach(4);
    worker.join();
}

} // namespace
