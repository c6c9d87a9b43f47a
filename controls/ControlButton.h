#pragma once

#include "controls/ControlSwitcher.h"
#include "controls/KeyFlags.h"
#include "kernel/arith/Stopwatch.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "ui/controls/ControlFocusGroup.h"

namespace quellar {

class ControlButton;

// The button's key focus: focusing makes an idle button active, blurring an active one normal.
class ButtonFocusItem final : public EmbeddedFocusItem<FocusItemInterface> {
public:
    explicit ButtonFocusItem(ControlButton& button);

    ResultCode OnFocus(int32_t animate) override;
    ResultCode OnBlur() override;
    int32_t CanFocus() override;

private:
    ControlButton& button_;
};

// The states of a button: the index of the look it shows.
namespace ButtonState {
constexpr int32_t Normal = 0;
constexpr int32_t Active = 1;
constexpr int32_t Pressed = 2;
constexpr int32_t Disabled = 3;
constexpr int32_t PressedOutside = 4;
} // namespace ButtonState

// The skin's "button": a switch whose pages are its looks (normal, active, pressed, disabled),
// driven by the pointer, the action key, focus and named properties. ".down", ".up", ".activated"
// and ".cancel" are set at once; ".click" is posted, so it arrives after the input was handled.
// Drags that start on it are handed to a scrolling host, so lists of buttons still scroll.
class ControlButton : public ControlSwitcher {
public:
    static constexpr const char* kClassName = "ControlButton";
    static constexpr int32_t kActionKey = kKeyAction;

    ControlButton();

    const char* GetClassName() override { return kClassName; }
    InterfaceView* QueryInterface(InterfaceId id) override;

    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    QuellarPtr<ControlInterface>& GetInputTarget(QuellarPtr<ControlInterface>& out, int32_t x, int32_t y) override;
    ResultCode Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty) override;
    QuellarPtr<ControlInterface>& FindByName(QuellarPtr<ControlInterface>& out, QuellarUString* name,
        int32_t all) override;
    Rect* GetContentRect(Rect* out) override;
    ResultCode SetHost(ControlHostInterface* host) override;
    ResultCode OnResized(const Rect* newRect, const Rect* oldRect) override;
    ResultCode OnMoved(const Rect* newRect, const Rect* oldRect) override;
    ResultCode LoadGeometry(XMLTagInterface* element, SkinParserInterface* parser) override;
    ResultCode LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser) override;
    QuellarPtr<QuellarSmartArray>& GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out) override;
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override { return u"button"; }

    ResultCode InvalidateRect(ControlInterface* child, const Rect* rect) override;
    ResultCode ScrollPixels(ControlInterface* child, const Rect* source, const Point* target) override;
    ResultCode OnPropertyChanged(QuellarUString* name, InterfaceView* value) override;

    void LayoutStates(const Rect* rect) override;

    // Whether the point lies on the button: on a drawn pixel for a shaped one, else in its
    // visible rectangle.
    virtual int32_t HitTest(int32_t x, int32_t y);
    // The state the action key presses into.
    virtual int32_t GetKeyPressState();
    // The state after a press ends: active while focused, else normal.
    virtual int32_t GetIdleState();
    // Shows the state and reports the change (with notify), animates the animator (with
    // animate) and clicks (with click). SetState's result.
    virtual ResultCode SetButtonState(int32_t state, int32_t click, int32_t animate, int32_t notify, int32_t publish);
    virtual ResultCode ChangeButtonState(int32_t state);

    int32_t state() const { return current(); }
    ButtonFocusItem& focusItem() { return focusItem_; }
    Stopwatch& focusStopwatch() { return focusStopwatch_; }
    const QuellarPtr<ControlInterface>& animator() const { return animator_; }
    int32_t doubleClick() const { return doubleClick_; }
    uint8_t shaped() const { return shaped_; }
    uint8_t noHighlight() const { return noHighlight_; }

protected:
    ControlButton(const ControlButton& source);

    // ".click" (under property2's name when given) and the linked switch's ".state", posted.
    void FireClick();
    // Hands the button's rectangle moved by the pointer's travel since the press to the host's
    // drag relay.
    void ReportDrag(int32_t x, int32_t y);
    void ReportDrop(int32_t x, int32_t y);
    // Focuses the button in its focus group, when it has one.
    void TakeFocus();
    int32_t HandleActionKey(int32_t type);
    void SetEvent(const char16_t* suffix);
    void SetGlobal(const char16_t* name);
    bool IsDisabled() { return state() == ButtonState::Disabled; }

    Point lastPoint_{0, 0};
    Point pressPoint_{0, 0};

private:
    friend class ButtonFocusItem;
    using Relay = ResultCode (DragRelayInterface::*)(ControlInterface*, const Rect*);
    void RelayMoved(int32_t x, int32_t y, Relay relay);
    void UpdateHitMask(const Rect& content);
    bool IsLookOrAnimator(ControlInterface* child);

    ButtonFocusItem focusItem_{*this};
    QuellarPtr<QuellarUString> linkedSwitch_;
    QuellarPtr<QuellarUString> linkedState_;
    Stopwatch focusStopwatch_;
    uint8_t shaped_ = 0;
    int32_t doubleClick_ = 0;
    uint8_t firstTap_ = 0;
    uint8_t doubleTap_ = 0;
    uint8_t noHighlight_ = 0;
    QuellarPtr<QuellarUString> property2_;
    QuellarPtr<ControlInterface> animator_;
    uint8_t animatorBack_ = 0;
    QuellarPtr<CanvasInterface> hitMask_;
};

} // namespace quellar
