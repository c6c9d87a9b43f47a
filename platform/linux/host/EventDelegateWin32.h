#pragma once

#include "kernel/event/EventSink.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "platform/linux/host/WindowMessages.h"

#include <vector>

namespace quellar {

// Interface 262: carries events from any thread to the user-interface thread through the host
// window's messages. Its HandleEvent (slot 2) is the delegate's Post, so the delegate serves
// wherever an event sink is taken.
class EventDelegateInterface : public EventSinkInterface {
public:
    static constexpr InterfaceId kId = 262;
    static constexpr bool IsAliasId(InterfaceId id) { return id == EventSinkInterface::kId; }

    // Stores the sink (not referenced; valid while attached) and the window; (null, 0) detaches.
    virtual ResultCode Attach(EventSinkInterface* sink, host::WindowHandle window) = 0;
    // 0 when the message was the delegate's own and its event was delivered, else -1.
    virtual ResultCode HookMessage(host::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) = 0;

protected:
    using EventSinkInterface::EventSinkInterface;
    ~EventDelegateInterface() = default;
};

// The message word that marks the delegate's WM_COMMAND; lParam carries the event's address.
constexpr uintptr_t kEventDelegateCookie = 0x4C39;

class EventDelegateWin32 final
    : public LockableObjectBase
    , public EventDelegateInterface
    , public ClassInfoView<"EventDelegateWin32", EventDelegateInterface::kId> {
public:
    EventDelegateWin32();
    ~EventDelegateWin32() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // Post: 0 when the event waits for delivery, -1 when detached or the window is gone (the
    // event is not kept).
    ResultCode HandleEvent(InterfaceView* event) override;
    ResultCode Attach(EventSinkInterface* sink, host::WindowHandle window) override;
    ResultCode HookMessage(host::WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) override;

private:
    host::WindowHandle window_ = 0;
    EventSinkInterface* sink_ = nullptr;
    // One reference to each event posted and not yet delivered; messages find theirs by address.
    std::vector<QuellarPtr<>> pending_;
};

} // namespace quellar
