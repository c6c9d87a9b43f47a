/*
 * Joins and leaves the window timer that drives a tween, through the control services found in the
 * owner's context; subscribed_ stays -1 while no timer is joined.
 */
#include "ui/controls/ContextTween.h"

#include "ui/controls/MobileGlyphPosition.h"
#include "ui/interfaces/ControlServicesInterface.h"

namespace quellar {

ContextTween::ContextTween(MobileGlyphPosition& owner)
    : owner_(owner)
{
}

void ContextTween::StartTimer()
{
    // Starting a running tween leaves its old timer first, so one subscription exists at most.
    StopTimer();
    const auto services = QueryAs<ControlServicesInterface>(owner_.context());
    if (!services)
        return;
    subscribed_ = tickFlag() ? kFastTimer : kSlowTimer;
    services->Subscribe(owner_.notifyView(), subscribed_);
}

void ContextTween::StopTimer()
{
    if (subscribed_ < 0)
        return;
    if (const auto services = QueryAs<ControlServicesInterface>(owner_.context()))
        services->Unsubscribe(owner_.notifyView(), subscribed_);
    subscribed_ = -1;
}

} // namespace quellar
