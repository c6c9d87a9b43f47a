#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/control/ControlInterfaces.h"

#include <initializer_list>

namespace quellar {

// The point an anchor names inside a frame: its offsets from the frame's top-left plus its
// fractions (1/256) of the frame's width and height.
Point AnchorPoint(const ControlAnchor& anchor, const Rect& frame);

// The base of every skin control: its placement by two anchors, its rectangle and visible
// rectangle, visibility, name, host, skin context and watched property names. Every operation
// has a default that the control classes override one by one. Controls live on the
// user-interface thread; the lock is there for the few controls other threads also call.
class MobileGlyphPosition
    : public LockableObjectBase
    , public ControlInterface
    , public PropertyListenerInterface
    , public ControlNotifyInterface
    , public ClassInfoView<"MobileGlyphPosition", ControlInterface::kId> {
public:
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    ResultCode SetHost(ControlHostInterface* host) override;
    QuellarPtr<ControlHostInterface>& GetHost(QuellarPtr<ControlHostInterface>& out) override;
    ResultCode ReplaceChild(ControlInterface* oldChild, ControlInterface* newChild) override;
    void SetContext(InterfaceView* context, int32_t propagate) override;
    ResultCode SetRect(const Rect* rect, int32_t flag) override;
    Rect* CalcRect(Rect* out, const Rect* parent) override;
    Rect* GetRect(Rect* out) override;
    Rect* GetVisibleRect(Rect* out) override;
    ResultCode PaintShape(CanvasInterface* canvas, int32_t dx, int32_t dy) override;
    Size* GetPrefSize(Size* out) override;
    QuellarPtr<ControlInterface>& FindByName(QuellarPtr<ControlInterface>& out, QuellarUString* name,
        int32_t all) override;
    QuellarPtr<ControlInterface>& GetInputTarget(QuellarPtr<ControlInterface>& out, int32_t x, int32_t y) override;
    QuellarPtr<QuellarSmartArray>& CollectOsdPanels(QuellarPtr<QuellarSmartArray>& out) override;
    QuellarPtr<QuellarSmartArray>& CollectVideoWindows(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode SetName(QuellarUString* name) override;
    QuellarPtr<QuellarUString>& GetName(QuellarPtr<QuellarUString>& out) override;
    int32_t Show(uint8_t visible) override;
    void SetLayoutFlag(ControlHostInterface* host, uint8_t flag, int32_t all) override;
    int32_t AttachHost(ControlHostInterface* host) override;
    ResultCode Layout(const Rect* rect) override;
    ResultCode Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty) override;
    int32_t IsTransparentIn(const Rect* rect) override;
    int32_t IsVisible() override;
    ResultCode LoadGeometry(XMLTagInterface* element, SkinParserInterface* parser) override;
    ResultCode LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser) override;
    int32_t GetRefCount() override;
    QuellarPtr<QuellarSmartArray>& GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode SubscribeWatched() override;
    ResultCode UnsubscribeWatched() override;
    int32_t IsLeaf() override;
    Rect* GetContentRect(Rect* out) override;
    Rect* GetEffectiveRect(Rect* out) override;
    ResultCode OnResized(const Rect* newRect, const Rect* oldRect) override;
    ResultCode OnMoved(const Rect* newRect, const Rect* oldRect) override;
    void OnNameChanged() override;
    void MoveTo(const Rect* rect, int32_t x, int32_t y, const Rect* clip) override;
    void Invalidate() override;
    void SetPrefSize(const Size* size) override;
    void UpdateVisibleRect() override;
    ResultCode SetLocalProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override;

    ResultCode OnPropertyChanged(QuellarUString* name, InterfaceView* value) override;
    void Notify(int32_t code) override;

    // Helpers of the control classes.
    int32_t ContainsPoint(int32_t x, int32_t y) const;
    int32_t HitInput(int32_t x, int32_t y) const;
    // 1 when area is given and lies wholly inside the visible rectangle.
    int32_t CoversOnlyVisible(const Rect* area) const;
    // 1 when name is exactly this control's name followed by suffix.
    int32_t IsOwnProperty(const QuellarUString* name, const char16_t* suffix) const;
    // Recomputes the visible rectangle, tells the host and, with invalidate, repaints the union
    // of the old and new visible rectangles. The host's answer; 0 without a host.
    ResultCode RefreshVisibleRect(int32_t invalidate);

    ControlInterface* controlView() { return this; }
    PropertyListenerInterface* listenerView() { return this; }
    ControlNotifyInterface* notifyView() { return this; }

    const ControlAnchor& topLeft() const { return topLeft_; }
    const ControlAnchor& bottomRight() const { return bottomRight_; }
    void SetAnchors(const ControlAnchor& topLeft, const ControlAnchor& bottomRight)
    {
        topLeft_ = topLeft;
        bottomRight_ = bottomRight;
    }
    const QuellarPtr<ControlHostInterface>& host() const { return host_; }
    const QuellarPtr<>& context() const { return context_; }
    const QuellarPtr<QuellarUString>& name() const { return name_; }
    const QuellarPtr<QuellarSmartArray>& watched() const { return watched_; }
    const Rect& rect() const { return rect_; }
    const Rect& visibleRect() const { return visibleRect_; }
    uint8_t layoutFlag() const { return layoutFlag_; }

protected:
    MobileGlyphPosition();
    // The copy constructor's element step: placement, context, name and visibility; a copy
    // starts detached, with empty rectangles.
    explicit MobileGlyphPosition(const MobileGlyphPosition& source);
    ~MobileGlyphPosition() override = default;

    void CopyGeometry(const MobileGlyphPosition& source);
    // Replaces the rectangle without the resize and move steps of SetRect, for controls that
    // lay their content out in a rectangle other than their own.
    void StoreRect(const Rect& rect) { rect_ = rect; }
    // The answers to the ids every element has; subclasses add theirs before calling it.
    InterfaceView* AnswerElementViews(InterfaceId id);
    // Adds name to watched (made when needed) unless it is there already.
    void AddWatched(QuellarUString* name);
    // A new list of this control's name followed by each suffix, the usual watched names of a
    // control; null when the control has no name.
    QuellarPtr<QuellarSmartArray>& OwnNames(QuellarPtr<QuellarSmartArray>& out,
        std::initializer_list<const char16_t*> suffixes);
    // Adds this control's name followed by each suffix to a list a base class made (nothing for
    // a null list).
    QuellarPtr<QuellarSmartArray>& AppendOwnNames(QuellarPtr<QuellarSmartArray>& names,
        std::initializer_list<const char16_t*> suffixes);

private:
    ControlAnchor topLeft_{0, 0, 0, 0};
    ControlAnchor bottomRight_{0, 0, 256, 256};
    QuellarPtr<> context_;
    QuellarPtr<ControlHostInterface> host_;
    Size prefSize_{0, 0};
    Rect rect_{0, 0, 0, 0};
    Rect visibleRect_{0, 0, 0, 0};
    uint8_t visible_ = 1;
    uint8_t layoutFlag_ = 0;
    QuellarPtr<QuellarUString> property_;
    QuellarPtr<QuellarUString> name_;
    QuellarPtr<QuellarSmartArray> watched_;
};

// The smallest concrete control: it only occupies a rectangle. The button and slider make
// their own; the class factory does not.
class HollowElement final : public MobileGlyphPosition {
public:
    HollowElement() = default;

    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override { return u"hollow"; }

private:
    explicit HollowElement(const HollowElement& source)
        : MobileGlyphPosition(source)
    {
    }
};

} // namespace quellar
