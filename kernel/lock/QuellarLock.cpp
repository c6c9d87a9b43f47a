#include "kernel/lock/QuellarLock.h"

#include <algorithm>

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

// Spinning before queueing and before sleeping saves a sleep and a wake-up (about 4-5 us each)
// when the holder leaves soon. Both phases are bounded: a waiter on a long hold (a decoder keeping
// its lock for milliseconds) spins about 8 us in all before it sleeps. One pause takes about
// 13 ns here (less on older cores, where the bounds shrink alike).
//
// A locker not yet counted re-reads the lockers word after 1, 2, 4 ... 256 pauses: spinners keep
// off the holder's cache line, and a thread that has just unlocked can take the lock back at once.
constexpr int kLongestPause = 256;
constexpr int kPausesBeforeQueueing = 511;
// A counted waiter polls the semaphore this many times, a pause apart, before it sleeps.
constexpr int kPollsBeforeSleeping = 100;

void Pause(int times)
{
    for (int i = 0; i < times; ++i)
        os::CpuRelax();
}

} // namespace

void QuellarLock::WaitForLock()
{
    if (!SpinForFreeLock())
        WaitForTurn(lockers_.fetch_add(1, std::memory_order_acq_rel) + 1);
}

void QuellarLock::HandOver()
{
    Semaphore::Release(AwaitSemaphore());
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

bool QuellarLock::SpinForFreeLock()
{
    // A locker not yet counted takes the lock only while nobody holds it or waits for it, so it
    // never overtakes a counted waiter, whose turn comes by hand-over.
    int pauses = 1;
    for (int spent = 0;; spent += pauses, pauses = std::min(pauses * 2, kLongestPause)) {
        int32_t expected = 0;
        if (lockers_.load(std::memory_order_relaxed) == 0
            && lockers_.compare_exchange_weak(expected, 1, std::memory_order_acq_rel))
            return true;
        if (spent >= kPausesBeforeQueueing)
            return false;
        Pause(pauses);
    }
}

void QuellarLock::WaitForTurn(int32_t lockersNow)
{
    if (lockersNow <= 1)
        return;
    Semaphore::Handle semaphore = semaphore_.load(std::memory_order_acquire);
    if (!semaphore && lockersNow == 2) {
        // The second locker makes the semaphore. A later second locker can race with a slow first
        // one: whoever claims the word first creates it, the other waits for that one.
        if (semaphore_.compare_exchange_strong(semaphore, kBeingMade, std::memory_order_acq_rel)) {
            semaphore = Semaphore::Create();
            semaphore_.store(semaphore, std::memory_order_release);
        }
    }
    if (!IsUsable(semaphore))
        semaphore = AwaitSemaphore();
    // A holder that leaves soon hands over its unit before this waiter sleeps: neither side then
    // enters the system.
    for (int poll = 0; poll < kPollsBeforeSleeping; ++poll) {
        if (Semaphore::TryWait(semaphore))
            return;
        os::CpuRelax();
    }
    Semaphore::Wait(semaphore);
}

os::PlatformSemaphore::Handle QuellarLock::AwaitSemaphore() const
{
    Semaphore::Handle semaphore;
    while (!IsUsable(semaphore = semaphore_.load(std::memory_order_acquire)))
        os::ThreadYield();
    return semaphore;
}

} // namespace quellar
