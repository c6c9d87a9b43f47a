#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "ui/interfaces/ControlServicesInterface.h"

namespace quellar {

// The controls' way to the application: numbered notifications (ids 0 and 1 are the animation
// ticks, whose timers the notifier runs only while someone listens) and event posting through
// the application's handler. Any thread may call; everything but the handler call runs under the
// object's recursive lock, so listeners may (un)subscribe from inside Notify.
class ControlServices final
    : public LockableObjectBase
    , public ControlServicesInterface
    , public ClassInfoView<"ControlServices", ControlServicesInterface::kId> {
public:
    ControlServices();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode HandleEvent(InterfaceView* event) override;
    void SetNotifier(ControlNotifierInterface* notifier) override;
    void Subscribe(ControlNotifyInterface* listener, int32_t id) override;
    void Unsubscribe(ControlNotifyInterface* listener, int32_t id) override;
    int32_t CheckSubscription(ControlNotifyInterface* listener, int32_t id) override;
    void UnsubscribeAll() override;
    void Notify(int32_t id) override;
    void SetHandler(EventSinkInterface* handler) override;
    void CopySubscriptionsFrom(ControlServicesInterface* other) override;

private:
    int32_t IdCount() const;
    int32_t IdAt(int32_t index) const;
    // The listener list of id, or null when nobody ever subscribed to it.
    QuellarPtr<QuellarSmartArray> ListenersLocked(int32_t id);

    const QuellarPtr<QuellarSmartArray> lists_;
    // The ids in order of first subscription, each once; index i owns lists_ element i.
    QuellarMemBlock ids_;
    QuellarPtr<EventSinkInterface> handler_;
    QuellarPtr<ControlNotifierInterface> notifier_;
};

} // namespace quellar
