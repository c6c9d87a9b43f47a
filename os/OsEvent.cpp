#include "os/OsEvent.h"

#include <cerrno>
#include <chrono>
#include <ctime>

namespace quellar::os {

int32_t OsEvent::Wait(int32_t ms)
{
    std::unique_lock guard(mutex_);
    if (ms < 0)
        changed_.wait(guard, [this] { return set_; });
    else if (!changed_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return set_; }))
        return kTimedOut;
    set_ = false;
    return kSignalled;
}

void OsEvent::Set()
{
    {
        std::lock_guard guard(mutex_);
        set_ = true;
    }
    changed_.notify_one();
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
