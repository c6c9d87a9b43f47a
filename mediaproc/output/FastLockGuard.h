#pragma once

#include "kernel/lock/QuellarLock.h"

namespace quellar {

// Holds a lock for a scope through its uncontended fast path: for the per-sample operations,
// which never re-enter the lock.
class FastLockGuard {
public:
    explicit FastLockGuard(QuellarLock& lock)
        : lock_(lock)
    {
        lock_.LockFast();
    }
    ~FastLockGuard() { lock_.Unlock(); }
    FastLockGuard(const FastLockGuard&) = delete;
    FastLockGuard& operator=(const FastLockGuard&) = delete;

private:
    QuellarLock& lock_;
};

} // namespace quellar
