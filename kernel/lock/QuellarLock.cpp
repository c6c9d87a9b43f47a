#include "kernel/lock/QuellarLock.h"

#include "os/Clocks.h"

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

// How long a waiter lets newcomers and a returning holder pass before it asks for the lock to be
// handed over: long against a wake-up, so a busy lock hands over rarely, and short against the
// waits anybody would notice.
constexpr int64_t kLongWaitTicks = 10'000; // 1 ms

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
        FreeOrHandOver();
        return;
    }
    // A first waiter is still making the semaphore: the lock is freed now rather than held for
    // that, and Destroy waits for this late unit instead.
    waking_.fetch_add(1, std::memory_order_acq_rel);
    FreeOrHandOver();
    Semaphore::Release(AwaitSemaphore());
    waking_.fetch_sub(1, std::memory_order_release);
}

// A lock a waiter has asked for stays held, so neither a newcomer nor this thread coming back
// can take it first. Once it is marked handed over, the waiter that takes it may destroy it: only
// an unlocker counted in `waking_` touches the lock after that.
void QuellarLock::FreeOrHandOver()
{
    int32_t word = lockers_.load(std::memory_order_relaxed);
    do {
        if (word & kHandOver) {
            owner_.store(kHandedOver, std::memory_order_release);
            return;
        }
    } while (!lockers_.compare_exchange_weak(word, word - kHeld, std::memory_order_acq_rel));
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

// Takes a lock handed over: it stays held, and only the waiter's own share leaves the word.
bool QuellarLock::TakeHandedOver(int32_t leaving)
{
    int32_t expected = kHandedOver;
    if (!owner_.compare_exchange_strong(expected, os::CurrentThreadId(), std::memory_order_acq_rel))
        return false;
    lockers_.fetch_sub(leaving, std::memory_order_acq_rel);
    return true;
}

// Marks a held lock as asked for, unless another waiter already did; false then, or when the
// lock was freed meanwhile. A lock is never free while asked for: every unlock that frees it
// looks for the request in the same read-modify-write.
bool QuellarLock::AskForHandOver()
{
    int32_t word = lockers_.load(std::memory_order_relaxed);
    while ((word & kHeld) && !(word & kHandOver)) {
        if (lockers_.compare_exchange_weak(word, word | kHandOver, std::memory_order_acq_rel))
            return true;
    }
    return false;
}

void QuellarLock::WaitAsCountedWaiter()
{
    lockers_.fetch_add(kWaiter, std::memory_order_acq_rel);
    const Semaphore::Handle semaphore = SemaphoreForWaiter();
    const int64_t since = os::SystemPreciseTicks();
    // What taking the lock removes from the lockers word: this waiter, and its request once made.
    int32_t leaving = kWaiter;
    // A lock handed over goes only to a waiter that has seen it held since it came: the holder
    // that handed it over, asking again at once, must not take it back.
    bool sawHolder = false;
    // Every unlock that finds a waiter gives out a unit, having cleared the owner word first,
    // and then frees the lock or hands it over. So a waiter that sees the lock held and signed
    // by an owner knows that owner will give out a unit when it leaves, and may sleep; held but
    // unsigned, it may be the giver of the last unit on its way out, which gives out no other.
    // A unit left over costs one waiter a needless look. The giving writes the semaphore even
    // when a unit is left there: a waiter taking that unit as the owner leaves must still see
    // the owner word cleared, or it sleeps again and nobody wakes it once the lock is free.
    // Only waiters that may take a lock handed over ever sleep, so the unit an unlock gives out
    // as it hands over wakes one that takes it.
    for (int spins = 0;; ++spins) {
        if (TakeKeepingWaiters(leaving))
            return;
        const int32_t owner = owner_.load(std::memory_order_acquire);
        if (owner == kHandedOver && sawHolder) {
            if (TakeHandedOver(leaving))
                return;
            continue;
        }
        if (owner != 0 && owner != kHandedOver) {
            sawHolder = true;
            if (leaving == kWaiter && os::SystemPreciseTicks() - since >= kLongWaitTicks && AskForHandOver()) {
                leaving += kHandOver;
                spins = 0;
                continue;
            }
            // A waiter that asked watches a little before it sleeps: the lock of a short hold
            // comes at once, and taking it awake spares the lock standing idle for a wake-up.
            if (!(leaving & kHandOver) || spins >= kPausesBeforeYielding) {
                Semaphore::Wait(semaphore);
                spins = 0;
            } else {
                os::CpuRelax();
            }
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
