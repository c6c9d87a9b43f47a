#pragma once

#include "os/Primitives.h"

#include <atomic>
#include <cassert>
#include <cstdint>

namespace quellar {

// The framework's recursive lock, embedded in every lockable object. It owns no operating-system
// object until two threads actually contend; the second locker then creates a binary semaphore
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
        if (owner_.load(std::memory_order_acquire) != self) {
            if (!TakeIfFree())
                WaitForLock();
            owner_.store(self, std::memory_order_release);
        }
        // Only the holder touches the recursion count.
        recursion_.store(recursion_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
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
        // Once the count is down, a later locker may hold the lock and even destroy it: only a
        // waiter left behind keeps it alive until it has been handed its unit.
        if (DropLocker() > 0)
            HandOver();
    }

    // Closes the semaphore if contention ever made one.
    void Destroy();

    // Observers for diagnostics and tests.
    int32_t lockers() const { return lockers_.load(std::memory_order_acquire); }
    int32_t owner() const { return owner_.load(std::memory_order_acquire); }
    int32_t recursion() const { return recursion_.load(std::memory_order_relaxed); }
    bool hasSemaphore() const;

    static constexpr int32_t kFastOwner = -1;

private:
    // While the process has one thread nobody else can touch the lockers word, and a thread
    // started later sees all that was written before, so plain loads and stores do.
    bool TakeIfFree()
    {
        if (os::IsSingleThreaded()) {
            if (lockers_.load(std::memory_order_relaxed) != 0)
                return false;
            lockers_.store(1, std::memory_order_relaxed);
            return true;
        }
        int32_t expected = 0;
        return lockers_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel);
    }

    // The lockers left after this holder's departure.
    int32_t DropLocker()
    {
        if (os::IsSingleThreaded()) {
            const int32_t left = lockers_.load(std::memory_order_relaxed) - 1;
            lockers_.store(left, std::memory_order_relaxed);
            return left;
        }
        return lockers_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    }

    void WaitForLock();
    void HandOver();
    bool SpinForFreeLock();
    void WaitForTurn(int32_t lockersNow);
    os::PlatformSemaphore::Handle AwaitSemaphore() const;

    std::atomic<os::PlatformSemaphore::Handle> semaphore_{nullptr};
    std::atomic<int32_t> spin_{0}; // kept for the layout; counts change atomically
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
