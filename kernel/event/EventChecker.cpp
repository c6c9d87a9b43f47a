/*
 * Filters answers by request number. NewToken raises a counter and hands out its value boxed, and
 * an event brings that box back as its parameter. HandleEvent and Check let an event pass only if
 * its value equals the counter, which the object lock guards together with the target.
 */
#include "kernel/event/EventChecker.h"

#include "kernel/services/Create.h"

namespace quellar {

InterfaceView* EventCheckerObject::QueryInterface(InterfaceId id)
{
    if (id == EventChecker::kId || id == EventSinkInterface::kId || id == kAnyInterfaceId)
        return static_cast<EventChecker*>(this);
    return AnswerClassInfo(id);
}

ResultCode EventCheckerObject::HandleEvent(InterfaceView* event)
{
    // This reference keeps the target alive through the delivery, even if SetTarget replaces it
    // once the lock is released.
    QuellarPtr<EventSinkInterface> target;
    {
        ObjectLock guard(lock());
        if (target_ && CarriesLatestToken(event))
            target = target_;
    }
    // Outside the lock: the target may ask for a new token meanwhile.
    return target ? target->HandleEvent(event) : kNotHandled;
}

ResultCode EventCheckerObject::SetTarget(EventSinkInterface* target)
{
    ObjectLock guard(lock());
    target_.Assign(target);
    return Result::Ok;
}

QuellarPtr<QuellarInt>& EventCheckerObject::NewToken(QuellarPtr<QuellarInt>& out)
{
    ObjectLock guard(lock());
    // After two calls the counter is 2, so an event carrying 1 is refused. Earlier tokens are
    // outdated even when no new one can be created and out stays empty.
    ++counter_;
    CreateInstance(out);
    if (out)
        out->Set(counter_);
    return out;
}

int32_t EventCheckerObject::Check(InterfaceView* event)
{
    ObjectLock guard(lock());
    return CarriesLatestToken(event) ? 1 : 0;
}

// Takes no lock itself; the caller must hold the object lock, because counter_ is read here.
bool EventCheckerObject::CarriesLatestToken(InterfaceView* event)
{
    if (!event)
        return false;
    QuellarPtr<> parameter;
    static_cast<EventParameterAccess*>(event)->GetParam(parameter);
    const auto token = QueryAs<QuellarInt>(parameter);
    return token && token->Get() == counter_;
}

} // namespace quellar
