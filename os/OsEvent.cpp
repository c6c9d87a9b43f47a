#include "os/OsEvent.h"

#include <cerrno>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quellar::os {

namespace {

constexpr long kNanosecondsPerSecond = 1'000'000'000;

// Sleeps while `word` holds `expected`, until woken or the absolute monotonic `deadline` (null: no
// limit). Early returns (a changed word, a signal, a spurious wake-up) are the caller's to retry.
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* deadline)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, expected,
        deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void FutexWakeOne(std::atomic<uint32_t>& word)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0);
}

timespec MonotonicNow()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

timespec After(timespec start, int32_t ms)
{
    start.tv_sec += ms / 1000;
    start.tv_nsec += static_cast<long>(ms % 1000) * 1'000'000;
    if (start.tv_nsec >= kNanosecondsPerSecond) {
        start.tv_nsec -= kNanosecondsPerSecond;
        ++start.tv_sec;
    }
    return start;
}

bool Reached(const timespec& now, const timespec& deadline)
{
    return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

} // namespace

bool OsEvent::TakeSet()
{
    uint32_t pending = 1;
    return set_.compare_exchange_strong(pending, 0, std::memory_order_acquire, std::memory_order_relaxed);
}

int32_t OsEvent::Wait(int32_t ms)
{
    if (TakeSet())
        return kSignalled;
    if (ms == 0)
        return kTimedOut;
    const timespec deadline = ms > 0 ? After(MonotonicNow(), ms) : timespec {};
    for (;;) {
        // Counted before the word is checked again (sequentially consistent, as Set's store and
        // load are): either the futex sees the Set, or the Set sees this waiter and wakes it.
        waiters_.fetch_add(1, std::memory_order_seq_cst);
        FutexWait(set_, 0, ms > 0 ? &deadline : nullptr);
        waiters_.fetch_sub(1, std::memory_order_relaxed);
        if (TakeSet())
            return kSignalled;
        if (ms > 0 && Reached(MonotonicNow(), deadline))
            return kTimedOut;
    }
}

void OsEvent::Set()
{
    set_.store(1, std::memory_order_seq_cst);
    if (waiters_.load(std::memory_order_seq_cst) > 0)
        FutexWakeOne(set_);
}

void SleepMs(int32_t ms)
{
    if (ms <= 0)
        return;
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1'000'000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

} // namespace quellar::os
