#pragma once

#include "platform/linux/os/Primitives.h"

#include <atomic>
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

    void Lock();
    // Cheaper on a free lock, but a holder that took it on that path must not take it again
    // before unlocking: the second attempt would wait for itself.
    void LockFast();
    void Unlock();

    // Closes the semaphore if contention ever made one.
    void Destroy();

    // Observers for diagnostics and tests.
    int32_t lockers() const { return lockers_.load(std::memory_order_acquire); }
    int32_t owner() const { return owner_.load(std::memory_order_acquire); }
    int32_t recursion() const { return recursion_.load(std::memory_order_relaxed); }
    bool hasSemaphore() const;

    static constexpr int32_t kFastOwner = -1;

private:
    bool TakeFreeLock();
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
