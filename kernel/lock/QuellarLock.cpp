#include "kernel/lock/QuellarLock.h"

#include <cassert>

namespace quellar {

namespace Semaphore = os::PlatformSemaphore;

namespace {

// Stands in the semaphore word while the locker that claimed it creates the semaphore: a locker
// that finds it waits for the real handle and never makes one of its own.
char gBeingMade;
const Semaphore::Handle kBeingMade = &gBeingMade;

bool IsUsable(Semaphore::Handle semaphore)
{
    return semaphore && semaphore != kBeingMade;
}

} // namespace

void QuellarLock::Lock()
{
    const int32_t self = os::CurrentThreadId();
#ifndef NDEBUG
    assert(fastHolder_.load(std::memory_order_relaxed) != self && "LockFast holder re-entered its lock");
#endif
    if (owner_.load(std::memory_order_relaxed) != self) {
        if (!TryEnter())
            WaitForTurn();
        owner_.store(self, std::memory_order_release);
    }
    // Only the holder touches the recursion count.
    recursion_.store(recursion_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void QuellarLock::LockFast()
{
    if (TryEnter()) {
        owner_.store(kFastOwner, std::memory_order_release);
        recursion_.store(1, std::memory_order_relaxed);
#ifndef NDEBUG
        fastHolder_.store(os::CurrentThreadId(), std::memory_order_relaxed);
#endif
        return;
    }
    Lock();
}

void QuellarLock::Unlock()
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
    owner_.store(0, std::memory_order_relaxed);
    if (lockers_.fetch_sub(1 | kHeld, std::memory_order_release) != (1 | kHeld))
        Semaphore::Release(ObtainSemaphore());
}

void QuellarLock::Destroy()
{
    const Semaphore::Handle semaphore = semaphore_.exchange(nullptr, std::memory_order_acq_rel);
    if (IsUsable(semaphore))
        Semaphore::Close(semaphore);
}

bool QuellarLock::hasSemaphore() const
{
    return IsUsable(semaphore_.load(std::memory_order_acquire));
}

bool QuellarLock::TryEnter()
{
    // Only a lock nobody holds or waits for: a newcomer queues behind registered waiters.
    uint32_t expected = 0;
    return lockers_.compare_exchange_strong(expected, 1 | kHeld, std::memory_order_acquire, std::memory_order_relaxed);
}

bool QuellarLock::TryTake()
{
    uint32_t now = lockers_.load(std::memory_order_relaxed);
    return !(now & kHeld) && lockers_.compare_exchange_weak(now, now | kHeld, std::memory_order_acquire, std::memory_order_relaxed);
}

void QuellarLock::WaitForTurn()
{
    const uint32_t lockersNow = (lockers_.fetch_add(1, std::memory_order_relaxed) + 1) & ~kHeld;
    if (lockersNow == 2)
        ObtainSemaphore(); // the second locker makes it
    for (;;) {
        // The holder is usually out again within a few hundred cycles: catching the lock while still
        // running saves the wake-up system call and the sleep.
        for (int32_t spin = 0;; ++spin) {
            if (TryTake())
                return;
            if (spin == kSpinsBeforeSleep)
                break;
            os::CpuRelax();
        }
        // A release after this thread registered leaves a unit, so the wait cannot miss it.
        Semaphore::Wait(ObtainSemaphore());
    }
}

os::PlatformSemaphore::Handle QuellarLock::ObtainSemaphore()
{
    Semaphore::Handle semaphore = semaphore_.load(std::memory_order_acquire);
    if (IsUsable(semaphore))
        return semaphore;
    // Whoever claims the word first creates the semaphore; anyone else waits for that one. That is
    // the second locker, unless the holder left between a newcomer's failed attempt and its
    // registration (the count then passes 2 with nobody making it): then the first thread that
    // must sleep or wake another makes it.
    if (!semaphore && semaphore_.compare_exchange_strong(semaphore, kBeingMade, std::memory_order_acq_rel)) {
        semaphore = Semaphore::Create();
        semaphore_.store(semaphore, std::memory_order_release);
        return semaphore;
    }
    return AwaitSemaphore();
}

os::PlatformSemaphore::Handle QuellarLock::AwaitSemaphore() const
{
    Semaphore::Handle semaphore;
    while (!IsUsable(semaphore = semaphore_.load(std::memory_order_acquire)))
        os::ThreadYield();
    return semaphore;
}

} // namespace quellar
