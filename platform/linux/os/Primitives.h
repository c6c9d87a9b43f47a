#pragma once

// The handful of operating-system primitives the kernel calls directly. Everything above this
// library reaches the system only through these functions and the platform classes.

#include <cstdint>

namespace quellar::os {

// Atomic add-fetch / sub-fetch on a plain 32-bit word; both return the new value.
int32_t AtomicIncrement(int32_t* word);
int32_t AtomicDecrement(int32_t* word);

// Sleeps 1 ms: the back-off of every spin and wait-for-it loop.
void ThreadYield();

// The calling thread's kernel id: positive, so never 0 and never -1.
int32_t CurrentThreadId();

// Framework priority levels 0 (idle) .. 6 (time critical), 3 is normal.
constexpr int32_t kThreadPriorityLevels = 7;

// -1 for a level of 7 or more (or negative), else 0. Raising above normal needs CAP_SYS_NICE; a
// refused change is not reported, but GetCurrentThreadPriority still answers the level asked for.
int32_t SetCurrentThreadPriority(int32_t level);
int32_t GetCurrentThreadPriority();

// Applies a level to another thread of this process, by kernel id. Best effort, like the above.
void ApplyThreadPriority(int32_t threadId, int32_t level);

// Binary semaphore (initial count 0, maximum 1) behind a contended QuellarLock. The handle is an
// opaque word; null never names a semaphore.
namespace PlatformSemaphore {
using Handle = void*;
Handle Create();
void Wait(Handle);
void Release(Handle);
void Close(Handle);
} // namespace PlatformSemaphore

} // namespace quellar::os
