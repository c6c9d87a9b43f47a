#pragma once

#include "kernel/lock/CallsAfterUnlock.h"
#include "kernel/lock/QuellarLock.h"

#include <functional>
#include <vector>

namespace quellar {

// The one lock of the process's OSD tree. The OSD filter drives the panels on its render thread
// while input and properties reach them on the user-interface thread, and a panel's show and
// hide requests reach the other panels of its group and its dependants: one recursive lock for
// all of them cannot invert. It is taken before any canvas, surface or image lock, and a video
// control's lock may be taken inside it, never the other way round. It comes after every lock of
// the video filter chain (the OSD filter calls the panels and the root control under its own locks), so nothing that
// holds it may reach a filter: the controls' property sets and posts towards the application wait
// for the outermost guard of the thread (see OsdGuard and the OSD filter's host view).
//
// Calls that take other objects' locks which are also held while calling into panels (the
// control services' subscriptions, the application's event handler) are deferred until the
// outermost holder lets go.
class OsdTreeLock {
public:
    static OsdTreeLock& Instance();

    void Lock();
    // The outermost unlock runs the deferred actions, in order, without the lock, unless another
    // thread is running them already: that one runs these too.
    void Unlock();
    // Only while holding the lock.
    void Defer(std::function<void()> action);

private:
    OsdTreeLock() = default;

    QuellarLock lock_;
    int32_t depth_ = 0;
    // A thread is running the deferred actions.
    bool running_ = false;
    std::vector<std::function<void()>> deferred_;
};

// Holds the tree lock, inside a scope of calls after unlocking: the property traffic the controls
// send towards the application meanwhile leaves the tree once this thread holds no tree lock.
class OsdGuard {
public:
    OsdGuard() { OsdTreeLock::Instance().Lock(); }
    ~OsdGuard() { OsdTreeLock::Instance().Unlock(); }
    OsdGuard(const OsdGuard&) = delete;
    OsdGuard& operator=(const OsdGuard&) = delete;

private:
    // Opened before the lock is taken and closed after it is let go.
    CallsAfterUnlock outside_;
};

} // namespace quellar
