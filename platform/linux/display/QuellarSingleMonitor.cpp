/*
 * Reports the virtual display's bounds as the monitor rectangle, looking the display up through
 * the platform context on each call instead of keeping it.
 */
#include "platform/linux/display/QuellarSingleMonitor.h"

#include "platform/linux/PlatformContext.h"

namespace quellar {

QuellarSingleMonitor::QuellarSingleMonitor()
    : SingleMonitorInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarSingleMonitor::QueryInterface(InterfaceId id)
{
    if (id == SingleMonitorInterface::kId || id == kAnyInterfaceId)
        return static_cast<SingleMonitorInterface*>(this);
    return AnswerClassInfo(id);
}

Rect* QuellarSingleMonitor::GetDisplayRect(Rect* out)
{
    if (!out)
        return out;
    // Without a context the caller gets an all-zero rectangle.
    PlatformContext* context = PlatformContext::Of(services());
    *out = context ? context->display().bounds() : Rect {};
    return out;
}

} // namespace quellar
