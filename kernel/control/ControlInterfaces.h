#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/geometry/Geometry.h"
#include "kernel/geometry/InputTargetInterface.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"

#include <cstdint>

namespace quellar {

class CanvasInterface;
class SkinParserInterface;
class XMLTagInterface;

// One layout anchor: pixel offsets plus fractions of the parent's width and height in 1/256.
struct ControlAnchor {
    int32_t xOffset;
    int32_t yOffset;
    int32_t xFraction;
    int32_t yFraction;

    friend bool operator==(const ControlAnchor&, const ControlAnchor&) = default;
};

// Pointer and key codes of Input. A control that takes an event answers kInputTaken.
namespace InputEventType {
constexpr int32_t Move = 1;
constexpr int32_t Cancel = 2;
constexpr int32_t Press = 3;
constexpr int32_t Release = 4;
constexpr int32_t SecondTap = 5;
constexpr int32_t Probe = 6;
constexpr int32_t KeyDown = 7;
constexpr int32_t KeyUp = 8;
constexpr int32_t PressNotice = 9;
} // namespace InputEventType
constexpr int32_t kInputTaken = InputTargetInterface::kTaken;

// Interface 415: told about property changes. The value is only read during the call: senders
// may reuse one number object for several values.
class PropertyListenerInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 415;

    virtual ResultCode OnPropertyChanged(QuellarUString* name, InterfaceView* value) = 0; // 2

protected:
    using InterfaceView::InterfaceView;
    ~PropertyListenerInterface() = default;
};

// Interface 414: a store of named properties with listeners. Set values reach the listeners at
// once, posted ones when the owner flushes.
class PropertyHostInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 414;

    virtual ResultCode Subscribe(PropertyListenerInterface* listener, QuellarUString* name) = 0;   // 2
    virtual ResultCode Unsubscribe(PropertyListenerInterface* listener, QuellarUString* name) = 0; // 3
    virtual QuellarPtr<>& GetProperty(QuellarPtr<>& out, InterfaceView* requester, QuellarUString* name)
        = 0;                                                                                         // 4
    virtual ResultCode SetProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) = 0;  // 5
    virtual ResultCode PostProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) = 0; // 6

protected:
    using InterfaceView::InterfaceView;
    ~PropertyHostInterface() = default;
};

class ControlInterface;

// Interface 617: what a container (or the root host) offers its children besides properties, on
// the same view as 414. Rectangles are screen coordinates.
class ControlHostInterface : public PropertyHostInterface {
public:
    static constexpr InterfaceId kId = 617;

    // A null rectangle stands for the child's visible rectangle.
    virtual ResultCode InvalidateRect(ControlInterface* child, const Rect* rect) = 0;   // 7
    // Shows the area again without asking the controls to paint it.
    virtual ResultCode RefreshRect(ControlInterface* child, const Rect* rect) = 0;      // 8
    virtual ResultCode ChildGeometryChanged(ControlInterface* child) = 0;               // 9
    virtual ResultCode ForwardToRoot(ControlInterface* child) = 0;                      // 10
    // Moves the screen pixels of source so that its top-left lands on target; 0 when moved.
    virtual ResultCode ScrollPixels(ControlInterface* child, const Rect* source, const Point* target) = 0; // 11

protected:
    using PropertyHostInterface::PropertyHostInterface;
    ~ControlHostInterface() = default;
};

// Interface 1132: numbered notifications from the control services.
class ControlNotifyInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 1132;

    virtual void Notify(int32_t code) = 0; // 2

protected:
    using InterfaceView::InterfaceView;
    ~ControlNotifyInterface() = default;
};

// Interface 618 (also answered as 610): the element interface of every skin control. Operation
// n is slot n; subsystems and control classes call them by number, and control classes add
// their own operations after the last one.
class ControlInterface : public InputTargetInterface {
public:
    static constexpr InterfaceId kId = 618;
    static constexpr InterfaceId kElementId = 610;
    static constexpr bool IsAliasId(InterfaceId id) { return id == kElementId; }

    virtual ResultCode SetHost(ControlHostInterface* host) = 0;                                       // 3
    virtual QuellarPtr<ControlHostInterface>& GetHost(QuellarPtr<ControlHostInterface>& out) = 0;      // 4
    virtual ResultCode ReplaceChild(ControlInterface* oldChild, ControlInterface* newChild) = 0;      // 5
    virtual void SetContext(InterfaceView* context, int32_t propagate) = 0;                           // 6
    virtual ResultCode SetRect(const Rect* rect, int32_t flag) = 0;                                   // 7
    virtual Rect* CalcRect(Rect* out, const Rect* parent) = 0;                                        // 8
    virtual Rect* GetRect(Rect* out) = 0;                                                             // 9
    virtual Rect* GetVisibleRect(Rect* out) = 0;                                                      // 10
    virtual ResultCode PaintShape(CanvasInterface* canvas, int32_t dx, int32_t dy) = 0;               // 11
    virtual Size* GetPrefSize(Size* out) = 0;                                                         // 12
    virtual QuellarPtr<ControlInterface>& FindByName(QuellarPtr<ControlInterface>& out, QuellarUString* name,
        int32_t all)
        = 0;                                                                                          // 13
    virtual QuellarPtr<ControlInterface>& GetInputTarget(QuellarPtr<ControlInterface>& out, int32_t x,
        int32_t y)
        = 0;                                                                                          // 14
    virtual QuellarPtr<QuellarSmartArray>& CollectOsdPanels(QuellarPtr<QuellarSmartArray>& out) = 0;   // 15
    virtual QuellarPtr<QuellarSmartArray>& CollectVideoWindows(QuellarPtr<QuellarSmartArray>& out) = 0; // 16
    virtual ResultCode SetName(QuellarUString* name) = 0;                                             // 17
    virtual QuellarPtr<QuellarUString>& GetName(QuellarPtr<QuellarUString>& out) = 0;                 // 18
    // 1 when the flag did not change, 0 when it did.
    virtual int32_t Show(uint8_t visible) = 0;                                                        // 19
    virtual void SetLayoutFlag(ControlHostInterface* host, uint8_t flag, int32_t all) = 0;            // 20
    // 1 when the host changed; leaves the watched subscriptions alone.
    virtual int32_t AttachHost(ControlHostInterface* host) = 0;                                       // 21
    virtual ResultCode Layout(const Rect* rect) = 0;                                                  // 22
    // 1 nothing to paint, 0 painted, negative on failure; a null dirty rectangle paints all.
    virtual ResultCode Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty) = 0; // 23
    virtual int32_t IsTransparentIn(const Rect* rect) = 0;                                            // 24
    virtual int32_t IsVisible() = 0;                                                                  // 25
    virtual ResultCode LoadGeometry(XMLTagInterface* element, SkinParserInterface* parser) = 0;       // 26
    virtual ResultCode LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser) = 0;     // 27
    virtual int32_t GetRefCount() = 0;                                                                // 28
    virtual QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) = 0;               // 29
    virtual const char16_t* GetTag() = 0;                                                             // 30
    virtual QuellarPtr<QuellarSmartArray>& GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out) = 0; // 31
    virtual ResultCode SubscribeWatched() = 0;                                                        // 32
    virtual ResultCode UnsubscribeWatched() = 0;                                                      // 33
    virtual int32_t IsLeaf() = 0;                                                                     // 34
    virtual Rect* GetContentRect(Rect* out) = 0;                                                      // 35
    virtual Rect* GetEffectiveRect(Rect* out) = 0;                                                    // 36
    virtual ResultCode OnResized(const Rect* newRect, const Rect* oldRect) = 0;                       // 37
    virtual ResultCode OnMoved(const Rect* newRect, const Rect* oldRect) = 0;                         // 38
    virtual void OnNameChanged() = 0;                                                                 // 39
    virtual void MoveTo(const Rect* rect, int32_t x, int32_t y, const Rect* clip) = 0;                // 40
    virtual void Invalidate() = 0;                                                                    // 41
    virtual void SetPrefSize(const Size* size) = 0;                                                   // 42
    virtual void UpdateVisibleRect() = 0;                                                             // 43
    // Containers only; plain elements answer the shared stub's -2.
    virtual ResultCode SetLocalProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) = 0; // 44

protected:
    using InputTargetInterface::InputTargetInterface;
    ~ControlInterface() = default;
};

// Interface 611: a container's child list, bottom (painted first) to top (input first).
class ChildListInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 611;

    // The live list, not a copy.
    virtual QuellarPtr<QuellarSmartArray>& GetChildren(QuellarPtr<QuellarSmartArray>& out) = 0;     // 2
    virtual void AddChild(ControlInterface* child, uint8_t clone, uint8_t invalidate, uint8_t attach,
        ControlInterface* before)
        = 0;                                                                                        // 3
    virtual void RemoveAllChildren(uint8_t invalidate) = 0;                                         // 4
    virtual void RemoveChild(ControlInterface* child, uint8_t invalidate) = 0;                      // 5

protected:
    using InterfaceView::InterfaceView;
    ~ChildListInterface() = default;
};

// Interface 421: holds back property notifications ("switched" passes) until released.
class NotifyHoldInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 421;

    virtual ResultCode HoldNotifications(uint8_t on) = 0; // 2

protected:
    using InterfaceView::InterfaceView;
    ~NotifyHoldInterface() = default;
};

// Interface 612: a child being dragged or dropped, passed up to whoever moves it.
class DragRelayInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 612;

    virtual ResultCode DragChild(ControlInterface* child, const Rect* rect) = 0; // 2
    virtual ResultCode DropChild(ControlInterface* child, const Rect* rect) = 0; // 3

protected:
    using InterfaceView::InterfaceView;
    ~DragRelayInterface() = default;
};

} // namespace quellar
