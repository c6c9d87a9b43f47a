#pragma once

#include <atomic>
#include <cstdint>

namespace quellar::os {

// An auto-reset event, initially not set: a Set stays pending until exactly one wait consumes it.
// A futex word of its own rather than a condition variable: a wait that returns (set or timed
// out) costs one system call, where the condition variable's mutex cost a second, a wake on its
// unlock, at each of the players' many short waits.
class OsEvent {
public:
    static constexpr int32_t kSignalled = 3;
    static constexpr int32_t kTimedOut = 0;

    // Waits up to `ms` milliseconds (negative: no limit). kSignalled, or kTimedOut.
    int32_t Wait(int32_t ms);
    void Set();

private:
    // Consumes a pending Set.
    bool TakeSet();

    // 1 while a Set is pending.
    std::atomic<uint32_t> set_ {0};
    // Threads in Wait, so that a Set with nobody waiting makes no system call.
    std::atomic<uint32_t> waiters_ {0};
};

// Sleeps the calling thread for `ms` milliseconds (nothing for ms <= 0).
void SleepMs(int32_t ms);

} // namespace quellar::os
