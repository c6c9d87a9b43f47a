#include "os/Primitives.h"
#include "os/ThreadPriority.h"
#include "os/testing/Hooks.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace quellar::os {

namespace {

constexpr int kNiceByLevel[kThreadPriorityLevels] = {19, 10, 5, 0, -5, -10, -15};

std::atomic<int32_t> g_semaphoresCreated{0};
std::atomic<void (*)()> g_beforeSemaphoreCreate{nullptr};

// The highest level whose nice value the thread's own reaches: a nice value between two levels
// counts as the lower one.
int32_t LevelFromNice(int nice)
{
    for (int32_t level = kThreadPriorityLevels - 1; level > 0; --level) {
        if (kNiceByLevel[level] >= nice)
            return level;
    }
    return 0;
}

// The lowest nice value this process may give a thread without CAP_SYS_NICE.
int LowestPermittedNice()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NICE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return -20;
    return 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40));
}

bool SetNice(int32_t threadId, int nice) { return setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), nice) == 0; }

} // namespace

int32_t AtomicIncrement(int32_t* word)
{
    return std::atomic_ref<int32_t>(*word).fetch_add(1, std::memory_order_acq_rel) + 1;
}

int32_t AtomicDecrement(int32_t* word)
{
    return std::atomic_ref<int32_t>(*word).fetch_sub(1, std::memory_order_acq_rel) - 1;
}

bool HeavyFenceAvailable()
{
    static const bool available =
        syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
    return available;
}

void HeavyFence()
{
    syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
}

void ThreadYield()
{
    timespec ts{0, 1'000'000};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

namespace detail {
thread_local constinit int32_t t_currentThreadId = 0;

int32_t LearnCurrentThreadId()
{
    t_currentThreadId = static_cast<int32_t>(gettid());
    return t_currentThreadId;
}
} // namespace detail

int32_t SetCurrentThreadPriority(int32_t level)
{
    if (static_cast<uint32_t>(level) >= kThreadPriorityLevels)
        return -1;
    ApplyThreadPriority(CurrentThreadId(), level);
    return ThreadPriorityOf(CurrentThreadId()) == level ? 0 : -1;
}

int32_t GetCurrentThreadPriority()
{
    // A reading the system refuses matches no level, which answers the highest.
    const int32_t level = ThreadPriorityOf(CurrentThreadId());
    return level >= 0 ? level : kThreadPriorityLevels - 1;
}

void ApplyThreadPriority(int32_t threadId, int32_t level)
{
    if (static_cast<uint32_t>(level) >= kThreadPriorityLevels || threadId <= 0)
        return;
    if (SetNice(threadId, kNiceByLevel[level]) || (errno != EACCES && errno != EPERM))
        return;
    // A raise the process may not have: go as far towards it as RLIMIT_NICE allows, but never
    // below where the thread already stands.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(threadId));
    if (current == -1 && errno != 0)
        return;
    const int lowest = LowestPermittedNice();
    for (int32_t below = level - 1; below >= 0; --below) {
        const int nice = kNiceByLevel[below];
        if (nice >= lowest && nice < current) {
            SetNice(threadId, nice);
            return;
        }
    }
}

int32_t ThreadPriorityOf(int32_t threadId)
{
    if (threadId <= 0)
        return -1;
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(threadId));
    if (nice == -1 && errno != 0)
        return -1;
    return LevelFromNice(nice);
}

namespace PlatformSemaphore {

namespace {

// One futex word. A releaser that only read the word and skipped its release when a unit was
// there could see that unit while a waiter was taking it, and the waiter could still miss what
// the releaser wrote just before: the lock's cleared owner word, which tells a waiter not to
// sleep again. So every release writes the word.
class FutexSemaphore {
public:
    void Wait()
    {
        uint32_t expected = kUnit;
        if (word().compare_exchange_strong(expected, kEmpty, std::memory_order_acquire))
            return;
        // A sleeper marks the word before it sleeps, so the next release wakes somebody; one that
        // wakes takes the unit keeping the mark, as others may still sleep.
        while (word().exchange(kSleptOn, std::memory_order_acquire) != kUnit)
            Futex(FUTEX_WAIT_PRIVATE, kSleptOn);
    }

    bool TryWait()
    {
        uint32_t expected = kUnit;
        return word().compare_exchange_strong(expected, kEmpty, std::memory_order_acquire);
    }

    void Release()
    {
        if (word().exchange(kUnit, std::memory_order_acq_rel) == kSleptOn)
            Futex(FUTEX_WAKE_PRIVATE, 1);
    }

private:
    static constexpr uint32_t kEmpty = 0;
    static constexpr uint32_t kUnit = 1;
    static constexpr uint32_t kSleptOn = 2;

    std::atomic_ref<uint32_t> word() { return std::atomic_ref<uint32_t>(word_); }

    // A wait returns at once when the word no longer holds `value`, and may return early on a
    // signal: the callers look at the word again either way.
    void Futex(int operation, uint32_t value)
    {
        syscall(SYS_futex, &word_, operation, value, nullptr, nullptr, 0);
    }

    alignas(std::atomic_ref<uint32_t>::required_alignment) uint32_t word_ = kEmpty;
};

FutexSemaphore* SemaphoreOf(Handle handle)
{
    return static_cast<FutexSemaphore*>(handle);
}

} // namespace

Handle Create()
{
    if (void (*hook)() = g_beforeSemaphoreCreate.load(std::memory_order_acquire))
        hook();
    auto* semaphore = new FutexSemaphore;
    g_semaphoresCreated.fetch_add(1, std::memory_order_relaxed);
    return semaphore;
}

void Wait(Handle handle)
{
    SemaphoreOf(handle)->Wait();
}

bool TryWait(Handle handle)
{
    return SemaphoreOf(handle)->TryWait();
}

void Release(Handle handle)
{
    SemaphoreOf(handle)->Release();
}

void Close(Handle handle)
{
    delete SemaphoreOf(handle);
}

} // namespace PlatformSemaphore

namespace testing {
int32_t SemaphoresCreated()
{
    return g_semaphoresCreated.load(std::memory_order_relaxed);
}

void SetBeforeSemaphoreCreate(void (*hook)())
{
    g_beforeSemaphoreCreate.store(hook, std::memory_order_release);
}
} // namespace testing

} // namespace quellar::os
