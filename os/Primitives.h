#pragma once

// The handful of operating-system primitives the kernel calls directly. Everything above this
// library reaches the system only through these functions and the platform classes.

#include <cstdint>
#include <ext/atomicity.h>

namespace quellar::os {

// Atomic add-fetch / sub-fetch on a plain 32-bit word; both return the new value.
int32_t AtomicIncrement(int32_t* word);
int32_t AtomicDecrement(int32_t* word);

// Sleeps 1 ms: the back-off of every spin and wait-for-it loop.
void ThreadYield();

namespace detail {
// The calling thread's id once asked for, else 0; read inline by CurrentThreadId, which every lock
// operation calls.
extern thread_local constinit int32_t t_currentThreadId;
int32_t LearnCurrentThreadId();
} // namespace detail

// The calling thread's kernel id: positive, so never 0 and never -1.
inline int32_t CurrentThreadId()
{
    const int32_t id = detail::t_currentThreadId;
    return id != 0 ? id : detail::LearnCurrentThreadId();
}

// True only while no other thread of the process exists: memory no other thread can reach needs
// no atomic read-modify-write then.
inline bool IsSingleThreaded()
{
    return __gnu_cxx::__is_single_threaded();
}

// A short pause inside a busy-wait loop, easing the core for its sibling.
inline void CpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Asymmetric fencing between a fast path run often and a slow one run rarely: when
// HeavyFenceAvailable(), HeavyFence() makes every running thread of the process pass a full memory
// barrier, so that the fast path needs only a compiler barrier where it would need a full one.
// HeavyFenceAvailable() registers the process at its first call; false where the system lacks
// the facility (the fast path then keeps its full barrier).
bool HeavyFenceAvailable();
void HeavyFence();

// Framework priority levels 0 (idle) .. 6 (time critical), 3 is normal.
constexpr int32_t kThreadPriorityLevels = 7;

// -1 for a level of 7 or more (or negative) or one the system refused (a raise needs CAP_SYS_NICE
// or room under RLIMIT_NICE), else 0; the reading is the level in effect (os/ThreadPriority.h),
// 6 when the system will not tell it.
int32_t SetCurrentThreadPriority(int32_t level);
int32_t GetCurrentThreadPriority();

// Applies a level to a thread of this process, by kernel id, as far as the system allows it.
void ApplyThreadPriority(int32_t threadId, int32_t level);

// Binary semaphore (initial count 0, maximum 1: releasing a semaphore that holds its unit does
// nothing) behind a contended QuellarLock. The handle is an
// opaque word; null never names a semaphore. Release is one atomic read-modify-write of the
// semaphore, even when the unit is already there, so whatever the releaser wrote before it is
// seen by the waiter that takes the unit afterwards, and none takes a unit without a later
// release noticing.
namespace PlatformSemaphore {
using Handle = void*;
Handle Create();
void Wait(Handle);
// Takes the unit if the semaphore holds it, without waiting; true when taken.
bool TryWait(Handle);
void Release(Handle);
void Close(Handle);
} // namespace PlatformSemaphore

} // namespace quellar::os
