#pragma once

#include "os/Primitives.h"

#include <atomic>
#include <cassert>
#include <cstdint>

namespace quellar {

// The framework's recursive lock, embedded in every lockable object. It owns no operating-system
// object until two threads actually contend; the first thread to wait then creates a binary semaphore
// that lives as long as the lock.
class QuellarLock {
public:
    QuellarLock() = default;
    ~QuellarLock() { Destroy(); }
    QuellarLock(const QuellarLock&) = delete;
    QuellarLock& operator=(const QuellarLock&) = delete;

    void Lock()
    {
        const int32_t self = os::CurrentThreadId();
#ifndef NDEBUG
        assert(fastHolder_.load(std::memory_order_relaxed) != self && "LockFast holder re-entered its lock");
#endif
        // Taking a free lock first costs one transfer of its cache line where reading the owner
        // first would cost two; a lock held by this thread is never free.
        if (!TakeIfFree()) {
            if (owner_.load(std::memory_order_relaxed) == self) {
                // Only the holder touches the recursion count.
                recursion_.store(recursion_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
                return;
            }
            WaitForLock();
        }
        owner_.store(self, std::memory_order_release);
        recursion_.store(1, std::memory_order_relaxed);
    }

    // Takes the lock only when that needs no wait: a free lock, or one this thread holds.
    bool TryLock()
    {
        const int32_t self = os::CurrentThreadId();
        if (TakeIfFree()) {
            owner_.store(self, std::memory_order_release);
            recursion_.store(1, std::memory_order_relaxed);
            return true;
        }
        if (owner_.load(std::memory_order_relaxed) != self)
            return false;
        recursion_.store(recursion_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        return true;
    }

    // Cheaper on a free lock, but a holder that took it on that path must not take it again
    // before unlocking: the second attempt would wait for itself.
    void LockFast()
    {
        if (!TakeIfFree()) {
            Lock();
            return;
        }
        owner_.store(kFastOwner, std::memory_order_release);
        recursion_.store(1, std::memory_order_relaxed);
#ifndef NDEBUG
        fastHolder_.store(os::CurrentThreadId(), std::memory_order_relaxed);
#endif
    }

    void Unlock()
    {
#ifndef NDEBUG
        const int32_t holder = owner_.load(std::memory_order_relaxed);
        const int32_t self = os::CurrentThreadId();
        assert((holder == self || (holder == kFastOwner && fastHolder_.load(std::memory_order_relaxed) == self))
            && "QuellarLock unlocked by a thread that does not hold it");
#endif
        const int32_t recursion = recursion_.load(std::memory_order_relaxed) - 1;
        recursion_.store(recursion, std::memory_order_relaxed);
        if (recursion > 0)
            return;
#ifndef NDEBUG
        fastHolder_.store(0, std::memory_order_relaxed);
#endif
        owner_.store(0, std::memory_order_release);
        if (!ReleaseIfNobodyWaits())
            ReleaseAndWakeAWaiter();
    }

    // Closes the semaphore if contention ever made one, once no unlocker is still waking a waiter.
    void Destroy();

    // Observers for diagnostics and tests.
    int32_t lockers() const
    {
        const int32_t word = lockers_.load(std::memory_order_acquire);
        return (word & kHeld) + word / kWaiter;
    }
    int32_t owner() const { return owner_.load(std::memory_order_acquire); }
    int32_t recursion() const { return recursion_.load(std::memory_order_relaxed); }
    bool hasSemaphore() const;

    static constexpr int32_t kFastOwner = -1;

private:
    // The lockers word holds the holder in its lowest bit, a waiter's request for the lock to be
    // handed over in the next, and the count of waiters above them. A free lock may be taken by
    // whoever comes first, a waiter or not: handing it to a sleeping waiter would cost a wake-up
    // per turn on a busy lock, and the holder that comes straight back usually finds it still
    // warm in its cache. But such a holder would win nearly every time, so a waiter that has
    // waited about a millisecond asks for the lock, and the next unlock hands it over held.
    static constexpr int32_t kHeld = 1;
    static constexpr int32_t kHandOver = 2;
    static constexpr int32_t kWaiter = 4;
    // The owner word of a lock handed over: held, for a waiter to take as it stands.
    static constexpr int32_t kHandedOver = -2;

    // While the process has one thread nobody else can touch the lockers word, and a thread
    // started later sees all that was written before, so plain loads and stores do. Otherwise
    // one read-modify-write takes a free lock whether waiters are counted or not: setting the
    // held bit of a held lock changes nothing.
    bool TakeIfFree()
    {
        if (os::IsSingleThreaded()) {
            if (lockers_.load(std::memory_order_relaxed) != 0)
                return false;
            lockers_.store(kHeld, std::memory_order_relaxed);
            return true;
        }
        return (lockers_.fetch_or(kHeld, std::memory_order_acq_rel) & kHeld) == 0;
    }

    // The holder's own word is in its cache: reading it first spares a failing exchange when
    // waiters are counted, so a busy lock costs one read-modify-write to take and one to free.
    // Nothing then orders the cleared owner word before the waking; the semaphore's release
    // does, being a read-modify-write itself.
    bool ReleaseIfNobodyWaits()
    {
        if (os::IsSingleThreaded()) {
            lockers_.store(0, std::memory_order_relaxed);
            return true;
        }
        int32_t expected = kHeld;
        return lockers_.load(std::memory_order_relaxed) == kHeld
            && lockers_.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
    }

    void WaitForLock();
    void ReleaseAndWakeAWaiter();
    void FreeOrHandOver();
    bool TakeKeepingWaiters(int32_t leaving);
    bool TakeHandedOver(int32_t leaving);
    bool AskForHandOver();
    void WaitAsCountedWaiter();
    os::PlatformSemaphore::Handle SemaphoreForWaiter();
    os::PlatformSemaphore::Handle AwaitSemaphore() const;

    std::atomic<os::PlatformSemaphore::Handle> semaphore_{nullptr};
    // Unlockers between freeing the lock and waking a waiter: the lock and its semaphore must
    // outlive them, though the next holder may destroy the lock as soon as it has unlocked.
    std::atomic<int32_t> waking_{0};
    std::atomic<int32_t> lockers_{0};
    std::atomic<int32_t> owner_{0};
    std::atomic<int32_t> recursion_{0};
#ifndef NDEBUG
    // The real holder of a lock taken on the cheap path, to catch re-entry and foreign unlocks.
    std::atomic<int32_t> fastHolder_{0};
#endif
};
#ifdef NDEBUG
static_assert(sizeof(QuellarLock) == 24);
#endif

// Holds a lock for a scope.
template<class Lockable>
class ScopedLock {
public:
    explicit ScopedLock(Lockable& lock)
        : lock_(lock)
    {
        lock_.Lock();
    }
    ~ScopedLock() { lock_.Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Lockable& lock_;
};

} // namespace quellar
