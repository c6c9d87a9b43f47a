#include "kernel/lock/QuellarLock.h"
#include "kernel/lock/ServicesLock.h"
#include "kernel/object/QuellarPtr.h"
#include "os/testing/Hooks.h"

#include <gtest/gtest.h>

#include <functional>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace quellar;
using namespace std::chrono_literals;

namespace {

void WaitUntil(const std::function<bool()>& condition)
{
    while (!condition())
        std::this_thread::sleep_for(1ms);
}

// Work inside or outside the lock, keeping the processor as a real hold does.
void BusyFor(std::chrono::microseconds span)
{
    for (const auto until = std::chrono::steady_clock::now() + span; std::chrono::steady_clock::now() < until;) {
    }
}

} // namespace

TEST(QuellarLock, RecursiveLockingRestoresEveryWord)
{
    QuellarLock lock;
    lock.Lock();
    lock.Lock();
    EXPECT_EQ(lock.recursion(), 2);
    EXPECT_EQ(lock.lockers(), 1);
    EXPECT_EQ(lock.owner(), os::CurrentThreadId());
    lock.LockFast(); // a full holder may also re-enter through the fast entry
    lock.Unlock();
    lock.Unlock();
    lock.Unlock();
    EXPECT_EQ(lock.lockers(), 0);
    EXPECT_EQ(lock.owner(), 0);
    EXPECT_EQ(lock.recursion(), 0);
    EXPECT_FALSE(lock.hasSemaphore());
}

TEST(QuellarLock, TryLockTakesAFreeOrOwnLockAndLeavesAnotherThreadsAlone)
{
    QuellarLock lock;
    ASSERT_TRUE(lock.TryLock());
    ASSERT_TRUE(lock.TryLock());
    EXPECT_EQ(lock.recursion(), 2);
    bool takenElsewhere = true;
    std::thread([&] { takenElsewhere = lock.TryLock(); }).join();
    EXPECT_FALSE(takenElsewhere);
    EXPECT_EQ(lock.lockers(), 1);
    lock.Unlock();
    lock.Unlock();
    std::thread([&] {
        takenElsewhere = lock.TryLock();
        if (takenElsewhere)
            lock.Unlock();
    }).join();
    EXPECT_TRUE(takenElsewhere);
    EXPECT_EQ(lock.lockers(), 0);
    EXPECT_EQ(lock.owner(), 0);
}

TEST(QuellarLock, FastPathOnAFreeLock)
{
    QuellarLock lock;
    lock.LockFast();
    EXPECT_EQ(lock.owner(), QuellarLock::kFastOwner);
    EXPECT_EQ(lock.recursion(), 1);
    lock.Unlock();
    EXPECT_EQ(lock.owner(), 0);
    EXPECT_EQ(lock.lockers(), 0);
}

TEST(QuellarLock, FastPathOnAHeldLockWaitsAndRecordsTheRealOwner)
{
    QuellarLock lock;
    lock.Lock();
    std::atomic<int32_t> seenOwner{0};
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        lock.LockFast();
        acquired = true;
        seenOwner = lock.owner();
        lock.Unlock();
    });
    WaitUntil([&] { return lock.lockers() == 2; });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(acquired.load());
    lock.Unlock();
    waiter.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_GT(seenOwner.load(), 0);
    EXPECT_EQ(lock.lockers(), 0);
}

TEST(QuellarLock, WaiterWakesExactlyWhenRecursionReturnsToZero)
{
    QuellarLock lock;
    lock.Lock();
    lock.Lock();
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        lock.Lock();
        acquired = true;
        lock.Unlock();
    });
    WaitUntil([&] { return lock.lockers() == 2; });
    lock.Unlock();
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(acquired.load());
    lock.Unlock();
    waiter.join();
    EXPECT_TRUE(acquired.load());
}

TEST(QuellarLock, ThreeContendersShareOneSemaphore)
{
    const int32_t before = os::testing::SemaphoresCreated();
    QuellarLock lock;
    std::atomic<int> inside{0};
    std::atomic<int> maxInside{0};
    lock.Lock();
    auto contender = [&] {
        for (int i = 0; i < 200; ++i) {
            lock.Lock();
            int now = ++inside;
            int seen = maxInside.load();
            while (now > seen && !maxInside.compare_exchange_weak(seen, now)) {
            }
            --inside;
            lock.Unlock();
        }
    };
    std::thread b(contender);
    std::thread c(contender);
    WaitUntil([&] { return lock.lockers() == 3; });
    lock.Unlock();
    b.join();
    c.join();
    EXPECT_EQ(os::testing::SemaphoresCreated() - before, 1);
    EXPECT_EQ(maxInside.load(), 1);
    EXPECT_EQ(lock.lockers(), 0);
}

namespace {

std::atomic<int> gCreateCalls{0};
std::atomic<bool> gFirstCreatorMayGo{false};

// Holds the first thread that creates a semaphore until the test lets it go.
void HoldFirstCreator()
{
    if (gCreateCalls.fetch_add(1) == 0)
        WaitUntil([] { return gFirstCreatorMayGo.load(); });
}

} // namespace

// A second locker that is slow to create the semaphore; meanwhile the holder leaves and a new
// locker becomes the second one again. It must wait for the slow creator's semaphore.
TEST(QuellarLock, ALateSecondLockerNeverMakesASecondSemaphore)
{
    gCreateCalls = 0;
    gFirstCreatorMayGo = false;
    os::testing::SetBeforeSemaphoreCreate(&HoldFirstCreator);
    const int32_t before = os::testing::SemaphoresCreated();
    {
        QuellarLock lock;
        std::atomic<bool> holderMayLeave{false};
        std::thread holder([&] {
            lock.Lock();
            WaitUntil([&] { return holderMayLeave.load(); });
            lock.Unlock(); // waits for the semaphore: a locker is still there
        });
        WaitUntil([&] { return lock.lockers() == 1; });
        std::thread slow([&] {
            lock.Lock();
            lock.Unlock();
        });
        WaitUntil([&] { return gCreateCalls.load() == 1; });
        holderMayLeave = true;
        WaitUntil([&] { return lock.lockers() == 1; });
        // The late locker either queues behind the slow creator or takes the lock that the
        // holder has freed; either way it must not make a semaphore of its own.
        std::atomic<bool> lateHeld{false};
        std::thread late([&] {
            lock.Lock();
            lateHeld = true;
            lock.Unlock();
        });
        WaitUntil([&] { return lateHeld.load() || lock.lockers() == 2; });
        // Room for the late locker to reach the creation, were it going to make one.
        std::this_thread::sleep_for(50ms);
        gFirstCreatorMayGo = true;
        holder.join();
        slow.join();
        late.join();
        EXPECT_EQ(lock.lockers(), 0);
        EXPECT_TRUE(lock.hasSemaphore());
    }
    os::testing::SetBeforeSemaphoreCreate(nullptr);
    EXPECT_EQ(gCreateCalls.load(), 1);
    EXPECT_EQ(os::testing::SemaphoresCreated() - before, 1);
}

// Many threads leaving and coming straight back, through both entries and recursively: no two
// inside at once, no wake-up lost (a lost one hangs here), and every word back to rest at the end.
// Held for an instant the lock mostly goes to whoever comes first; held for 50 us, waiters wait
// long enough to ask for it and it is handed over.
TEST(QuellarLock, ManyContendersThroughBothEntriesLoseNothing)
{
    constexpr int kThreads = 8;
    struct Case {
        int rounds;
        std::chrono::microseconds hold;
    };
    for (const Case c : {Case{20'000, 0us}, Case{200, 50us}}) {
        SCOPED_TRACE("held " + std::to_string(c.hold.count()) + " us");
        QuellarLock lock;
        int64_t counter = 0; // guarded by the lock alone
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        std::atomic<int32_t> mostLockers{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < c.rounds; ++i) {
                    const bool fast = (i + t) % 3 == 0;
                    if (fast)
                        lock.LockFast();
                    else
                        lock.Lock();
                    if (inside.fetch_add(1) != 0)
                        overlapped = true;
                    if (!fast) {
                        lock.Lock();
                        ++counter;
                        lock.Unlock();
                    } else {
                        ++counter;
                    }
                    const int32_t lockers = lock.lockers();
                    int32_t seen = mostLockers.load();
                    while (lockers > seen && !mostLockers.compare_exchange_weak(seen, lockers)) {
                    }
                    BusyFor(c.hold);
                    inside.fetch_sub(1);
                    lock.Unlock();
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        EXPECT_FALSE(overlapped.load());
        EXPECT_EQ(counter, int64_t{kThreads} * c.rounds);
        EXPECT_LE(mostLockers.load(), kThreads);
        EXPECT_EQ(lock.lockers(), 0);
        EXPECT_EQ(lock.owner(), 0);
        EXPECT_EQ(lock.recursion(), 0);
    }
}

// Fresh locks meeting their first contention from every side: a waiter that registers just as
// the lock comes free, or a newcomer that takes it ahead of a waiter, must still find a semaphore
// made by somebody, or they wait for it forever.
TEST(QuellarLock, FirstContentionsOfFreshLocksNeverStrandAWaiter)
{
    constexpr int kLocks = 300;
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    for (int l = 0; l < kLocks; ++l) {
        QuellarLock lock;
        int counter = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < kRounds; ++i) {
                    lock.Lock();
                    ++counter;
                    lock.Unlock();
                }
            });
        }
        for (std::thread& thread : threads)
            thread.join();
        ASSERT_EQ(counter, kThreads * kRounds);
        ASSERT_EQ(lock.lockers(), 0);
    }
}

// An object may die in the hands of the thread that took its lock next (a handler dropping the
// last reference to its event manager): the unlocker must be done with the lock by then.
TEST(QuellarLock, TheNextHolderMayDestroyTheLockAtOnce)
{
    for (int round = 0; round < 2000; ++round) {
        auto* lock = new QuellarLock;
        lock->Lock();
        std::thread next([lock] {
            lock->Lock();
            lock->Unlock();
            delete lock;
        });
        // Unlocking while the next holder still spins gives it the lock at once.
        while (lock->lockers() != 2)
            std::this_thread::yield();
        lock->Unlock();
        next.join();
    }
}

// A thread holding the lock 200 us at a time and taking it again at once, or after 20 us outside
// it, and another asking for it now and then: the asker must get it within a bounded count of
// the busy thread's holds, not only when that thread happens to stop. It asks after about a
// millisecond, five holds; the rest of the bound is room for a loaded machine's scheduling. The
// busy thread stops after many holds, so a starved asker fails the test instead of hanging it.
TEST(QuellarLock, AWaiterGetsTheLockWithinBoundedHoldsOfAThreadThatKeepsRetakingIt)
{
    constexpr int kRequests = 20;
    constexpr int64_t kHoldsAllowed = 200;
    constexpr int64_t kMostHolds = 20'000;
    for (const std::chrono::microseconds gap : {0us, 20us}) {
        SCOPED_TRACE("outside the lock between holds: " + std::to_string(gap.count()) + " us");
        QuellarLock lock;
        std::atomic<int64_t> holds{0};
        std::atomic<bool> done{false};
        std::thread busy([&] {
            while (!done.load() && holds.load() < kMostHolds) {
                lock.Lock();
                holds.fetch_add(1);
                BusyFor(200us);
                lock.Unlock();
                BusyFor(gap);
            }
        });
        int64_t mostPassed = 0;
        for (int request = 0; request < kRequests; ++request) {
            // Ask while the busy thread is well into its run of holds.
            const int64_t start = holds.load() + 2;
            while (holds.load() < start && holds.load() < kMostHolds)
                std::this_thread::yield();
            const int64_t asked = holds.load();
            lock.Lock();
            mostPassed = std::max(mostPassed, holds.load() - asked);
            lock.Unlock();
        }
        done = true;
        busy.join();
        EXPECT_LE(mostPassed, kHoldsAllowed);
        EXPECT_EQ(lock.lockers(), 0);
    }
}

// While the process has one thread the lock counts with plain loads and stores; a lock taken
// then must still hold off the first thread started and be handed to it. The statement runs in a
// fresh process, so no thread exists yet when it starts.
TEST(QuellarLockDeathTest, ALockTakenBeforeTheFirstThreadStartsIsHandedToIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool startedAlone = os::IsSingleThreaded();
            QuellarLock lock;
            lock.Lock();
            lock.Lock();
            std::atomic<bool> acquired{false};
            std::thread waiter([&] {
                lock.Lock();
                acquired = true;
                lock.Unlock();
            });
            WaitUntil([&] { return lock.lockers() == 2; });
            lock.Unlock();
            const bool heldOff = !acquired.load();
            lock.Unlock();
            waiter.join();
            const bool atRest = lock.lockers() == 0 && lock.owner() == 0 && lock.recursion() == 0;
            std::exit(startedAlone && heldOff && acquired.load() && atRest ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(QuellarLock, NeverContendedLockClosesNothing)
{
    const int32_t before = os::testing::SemaphoresCreated();
    {
        QuellarLock lock;
        lock.Lock();
        lock.Unlock();
    }
    EXPECT_EQ(os::testing::SemaphoresCreated(), before);
}

TEST(ServicesLock, AnswersItsIdAndLocks)
{
    QuellarPtr<LockInterface> lock(new ServicesLock);
    EXPECT_EQ(lock->QueryInterface(14), lock.get());
    EXPECT_EQ(lock->QueryInterface(1), lock.get());
    EXPECT_EQ(lock->QueryInterface(19), nullptr);
    // Recursive for its holder, exclusive for everyone else until the last unlock.
    lock->Lock();
    lock->Lock();
    std::atomic<bool> otherHolds{false};
    std::thread other([&] {
        lock->Lock();
        otherHolds = true;
        lock->Unlock();
    });
    auto* object = static_cast<ServicesLock*>(lock.get());
    WaitUntil([&] { return object->lock().lockers() == 2; });
    lock->Unlock();
    EXPECT_FALSE(otherHolds.load());
    EXPECT_EQ(object->lock().recursion(), 1);
    lock->Unlock();
    other.join();
    EXPECT_TRUE(otherHolds.load());
    EXPECT_EQ(object->lock().lockers(), 0);
}
