#pragma once

#include "kernel/object/QuellarPtr.h"

namespace quellar {

// Interface 257: whatever takes event objects. Managers post them, queues queue them, checkers
// filter them on to their target.
class EventSinkInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 257;
    static constexpr ResultCode kHandled = 0;
    static constexpr ResultCode kNotHandled = 1;

    virtual ResultCode HandleEvent(InterfaceView* event) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~EventSinkInterface() = default;
};

// The first two operations of a media event's main view, the only part of an event the kernel
// reads: its request token, the parameter object of an event cloned for one request.
class EventParameterAccess : public InterfaceView {
public:
    virtual int32_t GetType() = 0;
    // The token with a reference of its own, or null.
    virtual QuellarPtr<>& GetParam(QuellarPtr<>& out) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~EventParameterAccess() = default;
};

} // namespace quellar
