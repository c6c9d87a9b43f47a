#include "kernel/lock/QuellarLock.h"
#include "kernel/lock/ServicesLock.h"
#include "kernel/object/QuellarPtr.h"
#include "platform/linux/os/testing/Hooks.h"

#include <gtest/gtest.h>

#include <functional>

#include <atomic>
#include <chrono>
#include <thread>

using namespace quellar;
using namespace std::chrono_literals;

namespace {

void WaitUntil(const std::function<bool()>& condition)
{
    while (!condition())
        std::this_thread::sleep_for(1ms);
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
    lock->Lock();
    lock->Lock();
    lock->Unlock();
    lock->Unlock();
}
