#include "kernel/lock/OsdTreeLock.h"

#include <utility>

namespace quellar {

OsdTreeLock& OsdTreeLock::Instance()
{
    // The client has one OSD tree; its panels are made by the class factory one by one, so
    // nothing they share could hand them a lock of their own.
    static OsdTreeLock lock;
    return lock;
}

void OsdTreeLock::Lock()
{
    lock_.Lock();
    ++depth_;
}

void OsdTreeLock::Unlock()
{
    // A thread whose actions another thread is running leaves them to it: one thread at a time
    // runs them, in the order they were deferred. Two threads each running their own could swap
    // a panel's timer subscription and its undoing, and the panel would stay subscribed for good.
    if (--depth_ > 0 || running_) {
        lock_.Unlock();
        return;
    }
    running_ = true;
    // Actions deferred by a deferred action, or by another thread meanwhile, run in the same pass.
    while (!deferred_.empty()) {
        std::vector<std::function<void()>> actions = std::exchange(deferred_, {});
        lock_.Unlock();
        for (const std::function<void()>& action : actions)
            action();
        lock_.Lock();
    }
    running_ = false;
    lock_.Unlock();
}

void OsdTreeLock::Defer(std::function<void()> action)
{
    deferred_.push_back(std::move(action));
}

} // namespace quellar
