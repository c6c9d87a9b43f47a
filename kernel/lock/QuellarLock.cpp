#include "kernel/lock/QuellarLock.h"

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

// A waiter that finds the lock held by nobody it can name waits for the holder to free it or sign
// it, which takes a few instructions unless that thread was preempted: then it stops burning the
// processor the holder needs.
constexpr int kPausesBeforeYielding = 512;

} // namespace

// No spinning before sleeping: on a busy lock spinners take the processor and the cache line
// from the holder, and on a machine with more runnable threads than cores that costs more than
// the sleep and wake-up they would save.
void QuellarLock::WaitForLock()
{
    if (!TakeKeepingWaiters(0))
        WaitAsCountedWaiter();
}

void QuellarLock::ReleaseAndWakeAWaiter()
{
    // The unit goes out while this thread still holds the lock, so the next holder may destroy
    // the lock as soon as it has unlocked: nobody touches the semaphore after the lock is free.
    const Semaphore::Handle semaphore = semaphore_.load(std::memory_order_acquire);
    if (IsUsable(semaphore)) {
        Semaphore::Release(semaphore);
        lockers_.fetch_sub(kHeld, std::memory_order_acq_rel);
        return;
    }
    // A first waiter is still making the semaphore: the lock is freed now rather than held for
    // that, and Destroy waits for this late unit instead.
    waking_.fetch_add(1, std::memory_order_acq_rel);
    lockers_.fetch_sub(kHeld, std::memory_order_acq_rel);
    Semaphore::Release(AwaitSemaphore());
    waking_.fetch_sub(1, std::memory_order_release);
}

void QuellarLock::Destroy()
{
    for (int spins = 0; waking_.load(std::memory_order_acquire) != 0; ++spins) {
        if (spins < kPausesBeforeYielding)
            os::CpuRelax();
        else
            os::ThreadYield();
    }
    const Semaphore::Handle semaphore = semaphore_.exchange(nullptr, std::memory_order_acq_rel);
    if (IsUsable(semaphore))
        Semaphore::Close(semaphore);
}

bool QuellarLock::hasSemaphore() const
{
    return IsUsable(semaphore_.load(std::memory_order_acquire));
}

// Takes a free lock, leaving the waiters' count less `leaving` (the caller's own place in it).
bool QuellarLock::TakeKeepingWaiters(int32_t leaving)
{
    int32_t word = lockers_.load(std::memory_order_relaxed);
    while (!(word & kHeld)) {
        if (lockers_.compare_exchange_weak(word, word - leaving + kHeld, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

void QuellarLock::WaitAsCountedWaiter()
{
    lockers_.fetch_add(kWaiter, std::memory_order_acq_rel);
    const Semaphore::Handle semaphore = SemaphoreForWaiter();
    // Every unlock that finds a waiter gives out a unit, having cleared the owner word first,
    // and frees the lock just after. So a waiter that sees the lock held and signed by an owner
    // knows that owner will give out a unit when it leaves, and may sleep; held but unsigned, it
    // may be the giver of the last unit on its way out, which gives out no other. A unit left
    // over costs one waiter a needless look. The giving writes the semaphore even when a unit is
    // left there: a waiter taking that unit as the owner leaves must still see the owner word
    // cleared, or it sleeps again and nobody wakes it once the lock is free.
    for (int spins = 0;; ++spins) {
        if (TakeKeepingWaiters(kWaiter))
            return;
        if (owner_.load(std::memory_order_acquire) != 0) {
            Semaphore::Wait(semaphore);
            spins = 0;
        } else if (spins < kPausesBeforeYielding) {
            os::CpuRelax();
        } else {
            os::ThreadYield();
        }
    }
}

os::PlatformSemaphore::Handle QuellarLock::SemaphoreForWaiter()
{
    Semaphore::Handle semaphore = semaphore_.load(std::memory_order_acquire);
    if (IsUsable(semaphore))
        return semaphore;
    // The first waiter makes it; one that races with a slow maker waits for that one's handle.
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
