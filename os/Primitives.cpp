#include "os/Primitives.h"
#include "os/testing/Hooks.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <linux/membarrier.h>
#include <semaphore.h>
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
    return ApplyThreadPriority(CurrentThreadId(), level) ? 0 : -1;
}

int32_t GetCurrentThreadPriority()
{
    const int32_t level = ThreadPriorityOf(CurrentThreadId());
    return level >= 0 ? level : 3;
}

bool ApplyThreadPriority(int32_t threadId, int32_t level)
{
    if (static_cast<uint32_t>(level) >= kThreadPriorityLevels || threadId <= 0)
        return false;
    if (SetNice(threadId, kNiceByLevel[level]))
        return true;
    if (errno != EACCES && errno != EPERM)
        return false;
    // A raise the process may not have: go as far towards it as RLIMIT_NICE allows, but never
    // below where the thread already stands.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(threadId));
    if (current == -1 && errno != 0)
        return false;
    const int lowest = LowestPermittedNice();
    for (int32_t below = level - 1; below >= 0; --below) {
        const int nice = kNiceByLevel[below];
        if (nice >= lowest && nice < current) {
            SetNice(threadId, nice);
            break;
        }
    }
    return false;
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

Handle Create()
{
    if (void (*hook)() = g_beforeSemaphoreCreate.load(std::memory_order_acquire))
        hook();
    auto* semaphore = new sem_t;
    sem_init(semaphore, 0, 0);
    g_semaphoresCreated.fetch_add(1, std::memory_order_relaxed);
    return semaphore;
}

void Wait(Handle handle)
{
    while (sem_wait(static_cast<sem_t*>(handle)) != 0 && errno == EINTR) {
    }
}

bool TryWait(Handle handle)
{
    // EINTR cannot happen without a wait, so every failure means the unit is not there.
    return sem_trywait(static_cast<sem_t*>(handle)) == 0;
}

void Release(Handle handle)
{
    // A binary semaphore: a unit already there stays the only one.
    auto* semaphore = static_cast<sem_t*>(handle);
    int value = 0;
    if (sem_getvalue(semaphore, &value) == 0 && value > 0)
        return;
    sem_post(semaphore);
}

void Close(Handle handle)
{
    if (!handle)
        return;
    auto* semaphore = static_cast<sem_t*>(handle);
    sem_destroy(semaphore);
    delete semaphore;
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
