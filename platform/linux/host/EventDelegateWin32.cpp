/*
 * Hands events from the posting thread to a sink through a window's message queue. HandleEvent
 * keeps a reference in the pending list and posts the event's address; HookMessage, given that
 * message, takes the matching reference out and calls the sink. Attach must have set both sink and
 * window first, or both refuse. The object's lock guards the sink, the window and the list.
 */
#include "platform/linux/host/EventDelegateWin32.h"

#include "kernel/services/QuellarServices.h"
#include "platform/linux/PlatformContext.h"

#include <algorithm>

namespace quellar {

EventDelegateWin32::EventDelegateWin32()
    : EventDelegateInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

EventDelegateWin32::~EventDelegateWin32() = default;

InterfaceView* EventDelegateWin32::QueryInterface(InterfaceId id)
{
    if (id == EventDelegateInterface::kId || id == EventSinkInterface::kId || id == kAnyInterfaceId)
        return static_cast<EventDelegateInterface*>(this);
    return AnswerClassInfo(id);
}

ResultCode EventDelegateWin32::HandleEvent(InterfaceView* event)
{
    PlatformContext* context = PlatformContext::Of(services());
    if (!event || !context)
        return Result::Failed;
    // Declared outside the locked block, so that the refused reference is let go only after the
    // lock is.
    QuellarPtr<> refused;
    {
        ObjectLock guard(lock());
        if (!window_ || !sink_)
            return Result::Failed;
        // Listed before the post and under the lock: HookMessage takes the same lock, so a message
        // handled at once still finds its event.
        pending_.emplace_back(event);
        if (context->windows().Post(window_, host::kWmCommand, kEventDelegateCookie, reinterpret_cast<intptr_t>(event)))
            return Result::Ok;
        // The window is gone: nothing would ever take the event back.
        refused = std::move(pending_.back());
        pending_.pop_back();
    }
    return Result::Failed;
}

ResultCode EventDelegateWin32::Attach(EventSinkInterface* sink, host::WindowHandle window)
{
    ObjectLock guard(lock());
    sink_ = sink;
    window_ = window;
    return Result::Ok;
}

ResultCode EventDelegateWin32::HookMessage(host::WindowHandle window, uint32_t message, uintptr_t wParam,
    intptr_t lParam)
{
    QuellarPtr<> event;
    QuellarPtr<EventSinkInterface> sink;
    {
        ObjectLock guard(lock());
        if (window != window_ || message != host::kWmCommand || wParam != kEventDelegateCookie || !sink_)
            return Result::Failed;
        // lParam is only compared, never followed, so an address not in the list is refused. An
        // event posted twice has two entries, and each message takes one.
        const auto found = std::find_if(pending_.begin(), pending_.end(),
            [lParam](const QuellarPtr<>& held) { return reinterpret_cast<intptr_t>(held.get()) == lParam; });
        if (found == pending_.end())
            return Result::Failed;
        event = std::move(*found);
        pending_.erase(found);
        sink = QuellarPtr<EventSinkInterface>(sink_);
    }
    // Outside the lock: the sink may post again.
    sink->HandleEvent(event.get());
    return Result::Ok;
}

} // namespace quellar
