#pragma once

#include "kernel/event/EventSink.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/value/BoxedValues.h"

namespace quellar {

// Interface 261: lets through only events that carry the latest request token, so that answers to
// an outdated request never reach their handler. A token is a QuellarInt; an event carries it as
// its parameter (EventParameterAccess). Its sink operation (slot 2) filters on to the target.
class EventChecker : public EventSinkInterface {
public:
    static constexpr InterfaceId kId = 261;

    // HandleEvent passes an event with the latest token to the target and answers the target's
    // result; anything else answers kNotHandled.

    // Null clears the target. 0.
    virtual ResultCode SetTarget(EventSinkInterface* target) = 0;
    // A new token, which outdates every earlier one.
    virtual QuellarPtr<QuellarInt>& NewToken(QuellarPtr<QuellarInt>& out) = 0;
    // 1 when the event carries the latest token; 0 for an older token, a token of another kind, no
    // token or a null event.
    virtual int32_t Check(InterfaceView* event) = 0;

protected:
    using EventSinkInterface::EventSinkInterface;
    ~EventChecker() = default;
};

class EventCheckerObject final
    : public LockableObjectBase
    , public EventChecker
    , public ClassInfoView<"EventChecker", EventChecker::kId> {
public:
    EventCheckerObject()
        : EventChecker(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode HandleEvent(InterfaceView* event) override;
    ResultCode SetTarget(EventSinkInterface* target) override;
    QuellarPtr<QuellarInt>& NewToken(QuellarPtr<QuellarInt>& out) override;
    int32_t Check(InterfaceView* event) override;

private:
    bool CarriesLatestToken(InterfaceView* event);

    QuellarPtr<EventSinkInterface> target_;
    // The value of the latest token; tokens are only compared with it for equality.
    int32_t counter_ = 0;
};

} // namespace quellar
