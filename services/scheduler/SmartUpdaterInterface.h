#pragma once

#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"

#include <cstdint>

namespace quellar {

// Interface 775: a request a SmartUpdater runs. Any object whose first own operation is Run can
// stand behind it; the scheduler keeps a reference and compares requests by identity.
class UpdaterJobInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 775;

    virtual ResultCode Run() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~UpdaterJobInterface() = default;
};

// Interface 774: runs requests on a small pool of worker threads, once as soon as a worker is free
// or once per interval while they stay registered. A maximum above 0 caps the requests queued and
// running; the oldest queued ones give way (and are logged). Intervals are Ticks (100 ns), negative
// for none.
class SmartUpdaterInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 774;

    // Takes over the reference; used for workers made afterwards.
    virtual ResultCode SetThreadName(QuellarString* name) = 0;
    // Runs at every interval.
    virtual ResultCode AddRequest(InterfaceView* request) = 0;
    // A run in progress finishes but is not repeated.
    virtual ResultCode Cancel(InterfaceView* request) = 0;
    // Runs once, as soon as a worker is free.
    virtual ResultCode AddRequestNow(InterfaceView* request) = 0;
    virtual ResultCode Restart(int64_t interval, int32_t threads, int32_t maximum) = 0;
    // Queued requests stay.
    virtual ResultCode StopWorkers() = 0;
    // At least one worker.
    virtual ResultCode Start(int64_t interval, int32_t threads, int32_t maximum) = 0;
    virtual ResultCode CancelAll() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~SmartUpdaterInterface() = default;
};

} // namespace quellar
