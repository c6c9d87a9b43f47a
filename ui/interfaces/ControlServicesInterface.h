#pragma once

#include "kernel/event/EventSink.h"
#include "kernel/control/ControlInterfaces.h"

namespace quellar {

// Interface 1131: told when a notification id gets its first listener and loses its last, so
// that a timer runs only while someone needs it.
class ControlNotifierInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 1131;

    virtual void OnFirstListener(int32_t id) = 0; // 2
    virtual void OnNoListener(int32_t id) = 0;    // 3

protected:
    using InterfaceView::InterfaceView;
    ~ControlNotifierInterface() = default;
};

// Interface 1130: numbered notifications for controls and event posting to the application. The
// main view is also an event sink (257): HandleEvent is its first operation.
class ControlServicesInterface : public EventSinkInterface {
public:
    static constexpr InterfaceId kId = 1130;

    virtual void SetNotifier(ControlNotifierInterface* notifier) = 0;                          // 3
    virtual void Subscribe(ControlNotifyInterface* listener, int32_t id) = 0;                  // 4
    virtual void Unsubscribe(ControlNotifyInterface* listener, int32_t id) = 0;                // 5
    // 0 when the listener is subscribed to the id, else 1.
    virtual int32_t CheckSubscription(ControlNotifyInterface* listener, int32_t id) = 0;       // 6
    virtual void UnsubscribeAll() = 0;                                                         // 7
    virtual void Notify(int32_t id) = 0;                                                       // 8
    virtual void SetHandler(EventSinkInterface* handler) = 0;                                  // 9
    virtual void CopySubscriptionsFrom(ControlServicesInterface* other) = 0;                   // 10

protected:
    using EventSinkInterface::EventSinkInterface;
    ~ControlServicesInterface() = default;
};

} // namespace quellar
