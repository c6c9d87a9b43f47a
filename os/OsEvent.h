#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quellar::os {

// An auto-reset event, initially not set: a Set stays pending until exactly one wait consumes it.
class OsEvent {
public:
    static constexpr int32_t kSignalled = 3;
    static constexpr int32_t kTimedOut = 0;

    // Waits up to `ms` milliseconds (negative: no limit). kSignalled, or kTimedOut.
    int32_t Wait(int32_t ms);
    void Set();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

// Sleeps the calling thread for `ms` milliseconds (nothing for ms <= 0).
void SleepMs(int32_t ms);

} // namespace quellar::os
