#pragma once

#include "kernel/event/EventSink.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/object/ObjectBase.h"
#include "os/testing/ManualClock.h"
#include "ui/interfaces/ControlServicesInterface.h"
#include "ui/interfaces/PropertyManagerInterface.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quellar {

// Queues the events controls post and hands them on only on the tool's own thread, when drained.
class EventQueue final
    : public LockableObjectBase
    , public EventSinkInterface {
public:
    EventQueue()
        : EventSinkInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == EventSinkInterface::kId || id == 1 ? this : nullptr;
    }
    ResultCode HandleEvent(InterfaceView* event) override;
    // Takes the queued events out; they are released by the caller, outside the lock.
    std::vector<QuellarPtr<>> Drain();

private:
    std::vector<QuellarPtr<>> events_;
};

// The window timers as the control services see them: running while some control listens.
class WindowTimers final
    : public ObjectBase
    , public ControlNotifierInterface {
public:
    WindowTimers()
        : ControlNotifierInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == ControlNotifierInterface::kId || id == 1 ? this : nullptr;
    }
    void OnFirstListener(int32_t id) override { Set(id, true); }
    void OnNoListener(int32_t id) override { Set(id, false); }
    bool running(int32_t id) const { return (id == 0 || id == 1) && running_[id]; }

private:
    void Set(int32_t id, bool on)
    {
        if (id == 0 || id == 1)
            running_[id] = on;
    }
    bool running_[2] = {false, false};
};

// What the TV client is to a control tree, without a window: the root host on its own property
// manager, the control services whose timers are ticked by hand on a manual clock, the refresh
// that hands posted values on, and a canvas the tree paints into.
class HeadlessHost final
    : public ObjectBase
    , public ControlHostInterface {
public:
    // Window timer 0 runs every 30 ms, timer 1 every 100 ms; a control hears one at most every 20 ms.
    static constexpr int64_t kMinimumTickDistance = 200'000;

    explicit HeadlessHost(os::testing::ManualClock& clock);
    ~HeadlessHost() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Subscribe(PropertyListenerInterface* listener, QuellarUString* name) override;
    ResultCode Unsubscribe(PropertyListenerInterface* listener, QuellarUString* name) override;
    QuellarPtr<>& GetProperty(QuellarPtr<>& out, InterfaceView* requester, QuellarUString* name) override;
    ResultCode SetProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override;
    ResultCode PostProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override;
    // Marks the area for the next paint; null stands for the top container's rectangle.
    ResultCode InvalidateRect(ControlInterface* child, const Rect* rect) override;
    ResultCode RefreshRect(ControlInterface* child, const Rect* rect) override;
    ResultCode ChildGeometryChanged(ControlInterface* child) override;
    ResultCode ForwardToRoot(ControlInterface* child) override;
    // Moves canvas pixels for the top container only (else -1).
    ResultCode ScrollPixels(ControlInterface* child, const Rect* source, const Point* target) override;

    ControlHostInterface* hostView() { return this; }
    ControlServicesInterface* services() { return services_.get(); }
    CanvasInterface* canvas() { return canvas_.get(); }
    const Rect& dirty() const { return dirty_; }

    // Makes a top-down canvas of the size, attaches the top container and lays it out over it.
    ResultCode Attach(ControlInterface* top, int32_t width, int32_t height);
    // Detaches the top container; the tree lets go of the host.
    void Detach();
    // Hands posted values on, sets "postProperties" and notifies id 2, as the client's refresh.
    void Refresh();
    // One window-timer tick: the clock runs on 30 ms (timer 0) or 100 ms (timer 1), and the
    // listeners of that id hear it when the timer runs and 20 ms have passed since they last did.
    void Tick(int32_t id);
    // Hands an event to the top container, as the client's window does; its answer.
    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags);
    // Paints the whole top container; its answer.
    ResultCode Paint();
    // With `on`, every invalidated area is painted at once, as the client's window does, rather
    // than gathered for the next Paint.
    void SetPaintAtOnce(bool on) { paintAtOnce_ = on; }
    // Every property held at the root with its value as text; secrets masked.
    std::vector<std::pair<std::u16string, std::u16string>> Properties();

private:
    os::testing::ManualClock& clock_;
    const QuellarPtr<PropertyManagerInterface> properties_;
    const QuellarPtr<ControlServicesInterface> services_;
    const QuellarPtr<EventQueue> events_;
    // Separate objects, so that the services hold nothing that holds them.
    const QuellarPtr<WindowTimers> timers_;
    QuellarPtr<ControlInterface> top_;
    QuellarPtr<CanvasInterface> canvas_;
    Rect dirty_{0, 0, 0, 0};
    bool paintAtOnce_ = false;
    int64_t lastNotified_[2] = {0, 0};
};

} // namespace quellar
