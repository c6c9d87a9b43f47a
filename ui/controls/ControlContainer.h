#pragma once

#include "kernel/container/QuellarSmartBank.h"
#include "ui/controls/MobileGlyphPosition.h"
#include "ui/interfaces/PropertyManagerInterface.h"

namespace quellar {

// The base of every control that holds others: the child list (painted bottom to top, offered
// input top to bottom, with capture of the child that took an event), the host view it hands its
// children, local properties that never leave it, posted local values delivered on
// "postProperties", held notifications, and which child listens to which name. Names it did not
// declare travel up with the container as the sender. User-interface thread only.
class ControlContainer
    : public MobileGlyphPosition
    , public ChildListInterface
    , public ControlHostInterface
    , public NotifyHoldInterface
    , public DragRelayInterface {
public:
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // ControlInterface
    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    ResultCode SetHost(ControlHostInterface* host) override;
    ResultCode ReplaceChild(ControlInterface* oldChild, ControlInterface* newChild) override;
    void SetContext(InterfaceView* context, int32_t propagate) override;
    ResultCode PaintShape(CanvasInterface* canvas, int32_t dx, int32_t dy) override;
    QuellarPtr<ControlInterface>& FindByName(QuellarPtr<ControlInterface>& out, QuellarUString* name,
        int32_t all) override;
    QuellarPtr<ControlInterface>& GetInputTarget(QuellarPtr<ControlInterface>& out, int32_t x, int32_t y) override;
    QuellarPtr<QuellarSmartArray>& CollectOsdPanels(QuellarPtr<QuellarSmartArray>& out) override;
    QuellarPtr<QuellarSmartArray>& CollectVideoWindows(QuellarPtr<QuellarSmartArray>& out) override;
    void SetLayoutFlag(ControlHostInterface* host, uint8_t flag, int32_t all) override;
    int32_t AttachHost(ControlHostInterface* host) override;
    ResultCode Layout(const Rect* rect) override;
    ResultCode Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty) override;
    int32_t IsTransparentIn(const Rect* rect) override;
    int32_t IsLeaf() override;
    Rect* GetContentRect(Rect* out) override;
    ResultCode OnMoved(const Rect* newRect, const Rect* oldRect) override;
    ResultCode SetLocalProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override;

    // The listener view: the container's notification logic.
    ResultCode OnPropertyChanged(QuellarUString* name, InterfaceView* value) override;

    // ChildListInterface
    QuellarPtr<QuellarSmartArray>& GetChildren(QuellarPtr<QuellarSmartArray>& out) override;
    void AddChild(ControlInterface* child, uint8_t clone, uint8_t invalidate, uint8_t attach,
        ControlInterface* before) override;
    void RemoveAllChildren(uint8_t invalidate) override;
    void RemoveChild(ControlInterface* child, uint8_t invalidate) override;

    // The host view: PropertyHostInterface and ControlHostInterface
    ResultCode Subscribe(PropertyListenerInterface* listener, QuellarUString* name) override;
    ResultCode Unsubscribe(PropertyListenerInterface* listener, QuellarUString* name) override;
    QuellarPtr<>& GetProperty(QuellarPtr<>& out, InterfaceView* requester, QuellarUString* name) override;
    ResultCode SetProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override;
    ResultCode PostProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override;
    ResultCode InvalidateRect(ControlInterface* child, const Rect* rect) override;
    ResultCode RefreshRect(ControlInterface* child, const Rect* rect) override;
    ResultCode ChildGeometryChanged(ControlInterface* child) override;
    ResultCode ForwardToRoot(ControlInterface* child) override;
    ResultCode ScrollPixels(ControlInterface* child, const Rect* source, const Point* target) override;

    ResultCode HoldNotifications(uint8_t on) override;

    ResultCode DragChild(ControlInterface* child, const Rect* rect) override;
    ResultCode DropChild(ControlInterface* child, const Rect* rect) override;

    ControlHostInterface* hostView() { return this; }

    // Helpers of the container classes.
    ResultCode LayoutChild(ControlInterface* child);
    void ReleaseCapture();
    void DeclareLocalProperty(QuellarUString* name);
    // Gives child (when not null) the name, then declares the name followed by each suffix of
    // the kind local: 0 button-like children, 1 scrolling children.
    void DeclareChildProperties(ControlInterface* child, QuellarUString* name, int32_t kind);
    // Replaces the children with the list's elements (no host, no layout): -1 when the list held
    // a null element, the others still added.
    ResultCode SetChildren(QuellarSmartArray* list);
    QuellarPtr<ControlInterface>& FindCorrespondingChild(QuellarPtr<ControlInterface>& out, ControlContainer* other,
        ControlInterface* otherChild);
    QuellarPtr<QuellarSmartArray>& MapChildList(QuellarPtr<QuellarSmartArray>& out, QuellarSmartArray* list,
        ControlContainer* other);
    ResultCode NotifySubscribers(QuellarUString* name, InterfaceView* value);

    const QuellarPtr<ControlInterface>& captured() const { return captured_; }
    void SetAllowForeign(uint8_t allow) { allowForeign_ = allow; }

protected:
    ControlContainer();
    // The copy: the children cloned (with sharedChildren, a child listed twice is cloned once)
    // and their subscriptions remapped to the clones; foreign listeners are dropped.
    ControlContainer(const ControlContainer& source, bool sharedChildren);
    ~ControlContainer() override;

private:
    enum class Route { Set, Post };
    ResultCode RouteProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value, Route route);
    bool IsLocal(QuellarUString* name);
    bool IsChild(InterfaceView* view);
    QuellarPtr<ControlInterface> ChildAt(int32_t index);
    QuellarPtr<QuellarSmartArray> ListenersOf(QuellarUString* name);
    void SubscribeForPosts();
    using Collect = QuellarPtr<QuellarSmartArray>& (ControlInterface::*)(QuellarPtr<QuellarSmartArray>&);
    QuellarPtr<QuellarSmartArray>& CollectFromChildren(QuellarPtr<QuellarSmartArray>& out, Collect collect);
    using Relay = ResultCode (DragRelayInterface::*)(ControlInterface*, const Rect*);
    ResultCode RelayToHost(ControlInterface* child, const Rect* rect, Relay relay);

    QuellarPtr<PropertyManagerInterface> posted_;
    QuellarPtr<PropertyManagerInterface> locals_;
    QuellarPtr<ControlInterface> captured_;
    QuellarPtr<QuellarSmartArray> queued_;
    uint8_t hold_ = 0;
    QuellarPtr<QuellarSmartArray> children_;
    // Made at the first subscription: most containers of a skin never get one.
    QuellarPtr<BankInterface> subscriptions_;
    uint8_t allowForeign_ = 0;
};

} // namespace quellar
