#include "controls/OsdTreeLock.h"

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
    if (--depth_ > 0) {
        lock_.Unlock();
        return;
    }
    // Actions deferred by a deferred action run in the same pass.
    std::vector<std::function<void()>> actions = std::exchange(deferred_, {});
    lock_.Unlock();
    for (size_t index = 0; index < actions.size(); ++index) {
        actions[index]();
        lock_.Lock();
        for (std::function<void()>& more : deferred_)
            actions.push_back(std::move(more));
        deferred_.clear();
        lock_.Unlock();
    }
}

void OsdTreeLock::Defer(std::function<void()> action)
{
    deferred_.push_back(std::move(action));
}

} // namespace quellar
