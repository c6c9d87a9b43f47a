/*
 * Pointer, key, focus and property changes all end in SetButtonState, which shows the look, sets
 * the change events, drives the animator and posts the click, in that order. Input picks the next
 * state from HitTest, the current state and the tap flags; OnPropertyChanged picks it from the
 * property's name. pressPoint_ and lastPoint_ carry the pointer from one event to the next, for
 * drags and for a resize under the finger. A state is also a child index, so LoadAttributes has to
 * add the looks in state order. GetContentRect rebuilds the mask that HitTest reads for a shaped
 * button.
 */
#include "controls/ControlButton.h"

#include "kernel/control/AnimationInterface.h"
#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/interfaces/SkinParserInterface.h"
#include "ui/properties/PropertyNames.h"

#include <cstring>
#include <new>

namespace quellar {

namespace {

// A press this soon after focus made the button active is still a first tap.
constexpr Ticks kFocusTapWindow = 2'500'000;

// The suffix brings its own dot: the name "play" with ".click" gives "play.click".
UStringPtr Suffixed(const QuellarPtr<QuellarUString>& name, const char16_t* suffix)
{
    UStringPtr full;
    UString::ConcatText(full, name, suffix);
    return full;
}

// Just the text "true" counts. A null value, a value that is no string and a text such as "1" all
// give false.
bool IsTrueText(InterfaceView* value)
{
    const auto text = QueryAs<QuellarUString>(value);
    return text && NameIs(text.get(), u"true");
}

// One control can be reached through different interface pointers, so the answers to kElementId
// are compared instead. A null on either side gives false, even against another null.
bool SameControl(ControlInterface* a, ControlInterface* b)
{
    return a && b && a->QueryInterface(ControlInterface::kElementId) == b->QueryInterface(ControlInterface::kElementId);
}

} // namespace

// Focus ----------------------------------------------------------------------------------------

ButtonFocusItem::ButtonFocusItem(ControlButton& button)
    : EmbeddedFocusItem(button.controlView(), 0)
    , button_(button)
{
}

// Only an idle button lights up; a pressed or disabled one keeps its state and leaves the
// stopwatch alone. The stopwatch lets SetButtonState tell a tap that brought the focus with it
// from a tap on a button that was already active.
ResultCode ButtonFocusItem::OnFocus(int32_t animate)
{
    focused_ = 1;
    if (button_.state() == ButtonState::Normal) {
        button_.SetButtonState(ButtonState::Active, 0, animate, 1, 0);
        button_.focusStopwatch_.Start();
    }
    return 0;
}

// The flag is cleared before the state changes, so GetIdleState already answers Normal to anything
// the change sets off. A pressed button stays pressed without focus until its press ends.
ResultCode ButtonFocusItem::OnBlur()
{
    focused_ = 0;
    if (button_.state() == ButtonState::Active)
        button_.ChangeButtonState(ButtonState::Normal);
    return 0;
}

int32_t ButtonFocusItem::CanFocus()
{
    return button_.IsDisabled() ? 0 : 1;
}

// Construction ---------------------------------------------------------------------------------

ControlButton::ControlButton()
{
    // The looks stay current while hidden: a look may show again at any press.
    SetActiveStates(1);
}

// Settings are copied, but the focus, the tap flags, the stopwatch, the pointer positions and the
// hit mask start afresh: they belong to one button on screen.
ControlButton::ControlButton(const ControlButton& source)
    : ControlSwitcher(source)
    , linkedSwitch_(source.linkedSwitch_)
    , linkedState_(source.linkedState_)
    , shaped_(source.shaped_)
    , doubleClick_(source.doubleClick_)
    , noHighlight_(source.noHighlight_)
    , property2_(source.property2_)
    , animatorBack_(source.animatorBack_)
{
    // The animator is found by its place: LoadAttributes adds five looks at 0 to 4 and the
    // animator after them, at 5. Adding another look means changing this index too.
    if (source.animator_)
        animator_ = Child(5);
    SetActiveStates(1);
}

// When memory runs out the result is a null pointer, not an exception.
QuellarPtr<ControlInterface>& ControlButton::Clone(QuellarPtr<ControlInterface>& out)
{
    auto* copy = new (std::nothrow) ControlButton(*this);
    out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
    return out;
}

// The focus item is a member object with its own interface, so it must be handed out here; the
// base class does not know it.
InterfaceView* ControlButton::QueryInterface(InterfaceId id)
{
    if (id == FocusItemInterface::kId)
        return static_cast<FocusItemInterface*>(&focusItem_);
    return ControlSwitcher::QueryInterface(id);
}

// Loading --------------------------------------------------------------------------------------

ResultCode ControlButton::LoadGeometry(XMLTagInterface* element, SkinParserInterface* parser)
{
    if (element)
        property2_ = QuellarPtr<QuellarUString>(element->GetAttribute(u"property2", -1));
    return MobileGlyphPosition::LoadGeometry(element, parser);
}

// Looks, flags, names and the animator are read first, and the button is put into Normal only once
// all of it has loaded. A negative error from a style or from LoadGround ends the load before
// that.
ResultCode ControlButton::LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser)
{
    const ResultCode base = MobileGlyphPosition::LoadAttributes(element, parser);
    if (base < 0)
        return base;
    int32_t error = 0;
    // A look falls back when its attribute is missing and also when the named style is not found.
    // The order of the calls below matters, as each fallback must already be known.
    const auto look = [&](const char16_t* attribute, const QuellarPtr<ControlInterface>& fallback) {
        QuellarPtr<ControlInterface> found;
        if (QuellarUString* name = element->GetAttribute(attribute, -1))
            parser->FindStyle(found, name, &error, 1);
        return found ? found : fallback;
    };
    QuellarPtr<ControlInterface> normal = look(u"normal", nullptr);
    // The hollow look stands in only when the attribute is absent. A name that finds no style
    // leaves normal null, and the looks that fall back on it as well.
    if (!normal && !element->GetAttribute(u"normal", -1)) {
        auto* hollow = new (std::nothrow) HollowElement;
        normal = QuellarPtr<ControlInterface>(hollow ? hollow->controlView() : nullptr);
    }
    const QuellarPtr<ControlInterface> active = look(u"active", normal);
    const QuellarPtr<ControlInterface> pressed = look(u"pressed", active);
    const QuellarPtr<ControlInterface> disabled = look(u"disabled", normal);
    RemoveAllChildren(0);
    // The order is that of the ButtonState values, with the normal look again at 4 for
    // PressedOutside. With only normal and pressed given, the children are normal, normal,
    // pressed, normal, normal.
    for (ControlInterface* each : {normal.get(), active.get(), pressed.get(), disabled.get(), normal.get()}) {
        if (each)
            AddChild(each, 0, 0, 0, nullptr);
    }

    shaped_ = parser->ReadCondition(element, u"shaped", 0, nullptr) != 0 ? 1 : 0;
    noHighlight_ = parser->ReadCondition(element, u"noHighlight", 0, nullptr) != 0 ? 1 : 0;
    animatorBack_ = parser->ReadCondition(element, u"animatorBack", 0, nullptr) != 0 ? 1 : 0;
    linkedSwitch_ = QuellarPtr<QuellarUString>(element->GetAttribute(u"linkedSwitch", -1));
    linkedState_ = QuellarPtr<QuellarUString>(element->GetAttribute(u"linkedState", -1));
    property2_ = QuellarPtr<QuellarUString>(element->GetAttribute(u"property2", -1));
    const QuellarUString* mode = element->GetAttribute(u"doubleClick", -1);
    // 1 makes the first tap only activate the button and the next one click; 2 asks for a
    // SecondTap event before the release. Any other text gives 0, a click on each completed press.
    doubleClick_ = NameIs(mode, u"true") ? 1 : NameIs(mode, u"real") ? 2 : 0;
    if (QuellarUString* name = element->GetAttribute(u"animator", -1)) {
        parser->FindStyle(animator_, name, &error, 1);
        if (animator_)
            AddChild(animator_.get(), 0, 0, 0, nullptr);
    }
    if (error >= 0)
        error = LoadGround(element, parser);
    if (error < 0)
        return error;
    ChangeButtonState(ButtonState::Normal);
    return base;
}

QuellarPtr<QuellarSmartArray>& ControlButton::GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out)
{
    return OwnNames(out, {u".enabled", u".disabled", u".pressed", u".unpressed", u".released", u".setfocus"});
}

// The state machine ----------------------------------------------------------------------------

int32_t ControlButton::HitTest(int32_t x, int32_t y)
{
    // Until GetContentRect has built a mask, or after it was dropped for an empty area, a shaped
    // button is hit by its rectangle.
    if (!shaped_ || !hitMask_)
        return ContainsPoint(x, y);
    const int32_t mx = x - visibleRect().left;
    const int32_t my = y - visibleRect().top;
    const uint32_t* row = hitMask_->GetScanline(my);
    // The mask is read relative to the visible rectangle: with its left edge at 100, x = 103 reads
    // column 3. The top byte is the pixel's alpha, and any value above 0 is a hit.
    return row && mx >= 0 && mx < hitMask_->GetWidth() && (row[mx] >> 24) != 0 ? 1 : 0;
}

int32_t ControlButton::GetKeyPressState()
{
    return ButtonState::Pressed;
}

int32_t ControlButton::GetIdleState()
{
    return focusItem_.IsFocused() ? ButtonState::Active : ButtonState::Normal;
}

ResultCode ControlButton::ChangeButtonState(int32_t state)
{
    return SetButtonState(state, 0, 1, 1, 0);
}

// Events depend on the old and the new state. Normal to Pressed sets ".activated", then ".down".
// Pressed to PressedOutside sets ".up" alone, and going on to Normal sets ".cancel". Pressed to
// Active sets ".up", followed by ".cancel" without a click or by the posted ".click" with one.
ResultCode ControlButton::SetButtonState(int32_t state, int32_t click, int32_t animate, int32_t notify, int32_t)
{
    const int32_t old = this->state();
    // The look changes before any event is set, so a listener that asks for the state sees the new
    // one. If SetState fails, no event, animation or click follows.
    const ResultCode result = SetState(state, 0);
    if (old != ButtonState::Active && state == ButtonState::Active && animate && host())
        SetGlobal(u"showPanelLocal");
    if (result < 0)
        return result;
    if (host() && name()) {
        // A stopwatch never started is no recent focus.
        const bool recentFocus = focusStopwatch_.started() && focusStopwatch_.Elapsed() < kFocusTapWindow;
        // A press counts as a first tap when the button was not active before it, or became active
        // through focus only just now. It is worked out again at each state change, so Input must
        // read it before it changes the state for a release.
        firstTap_ = state == ButtonState::Pressed && (old != ButtonState::Active || recentFocus) ? 1 : 0;
        const bool wasPressed = old == ButtonState::Pressed;
        const bool wasDown = wasPressed || old == ButtonState::PressedOutside;
        if (notify && state == ButtonState::Pressed && !wasPressed) {
            if (old != ButtonState::Active)
                SetEvent(u".activated");
            SetEvent(u".down");
        } else if (notify && wasPressed && state != ButtonState::Pressed) {
            SetEvent(u".up");
        }
        if (notify && state == ButtonState::Active
            && (old == ButtonState::Normal || old == ButtonState::PressedOutside || old == ButtonState::Disabled))
            SetEvent(u".activated");
        if (notify && wasDown && !click
            && (state == ButtonState::Normal || state == ButtonState::Active || state == ButtonState::Disabled))
            SetEvent(u".cancel");
    }
    // PressedOutside counts as not highlighted, so dragging off the button plays the animator
    // back. Without animate it jumps straight to its end.
    if (const auto animation = QueryAs<AnimationInterface>(animator_)) {
        const uint8_t highlighted = state == ButtonState::Active || state == ButtonState::Pressed ? 1 : 0;
        if (animate)
            animation->Run(highlighted);
        else
            animation->Finish(highlighted);
    }
    if (click)
        FireClick();
    return result;
}

// The caller must have checked that there is a host and a name, as SetButtonState does. The
// control itself is the value, so a listener learns which button it was.
void ControlButton::SetEvent(const char16_t* suffix)
{
    const UStringPtr full = Suffixed(name(), suffix);
    host()->SetProperty(listenerView(), full.get(), controlView());
}

void ControlButton::SetGlobal(const char16_t* name)
{
    if (host())
        host()->SetProperty(listenerView(), LiteralName(name).get(), nullptr);
}

// The click is posted before the linked state, so it is queued first. The switch follows only when
// both attributes were given: "tabs" and "two" post "tabs.state" with the value "two".
void ControlButton::FireClick()
{
    if (!host())
        return;
    const UStringPtr click = Suffixed(property2_ ? property2_ : name(), u".click");
    host()->PostProperty(listenerView(), click.get(), controlView());
    if (linkedSwitch_ && linkedState_) {
        const UStringPtr state = Suffixed(linkedSwitch_, u".state");
        host()->PostProperty(listenerView(), state.get(), linkedState_.get());
    }
}

void ControlButton::TakeFocus()
{
    if (const auto group = QueryAs<FocusGroupInterface>(focusItem_.owner()))
        group->SetFocusItem(&focusItem_, 1);
}

// The shift is the pointer's travel since the press: a button at left 50, pressed at x = 60 with
// the pointer now at 75, is reported at left 65. A host without a drag relay is told nothing.
void ControlButton::RelayMoved(int32_t x, int32_t y, Relay relay)
{
    auto* relayView = host() ? static_cast<DragRelayInterface*>(host()->QueryInterface(DragRelayInterface::kId)) : nullptr;
    if (!relayView)
        return;
    const int32_t dx = x - pressPoint_.x;
    const int32_t dy = y - pressPoint_.y;
    const Rect moved{rect().left + dx, rect().top + dy, rect().right + dx, rect().bottom + dy};
    (relayView->*relay)(controlView(), &moved);
}

// A move without travel is no drag and is not reported. ReportDrop has no such test, so the relay
// hears of the end even when the pointer is back at its start.
void ControlButton::ReportDrag(int32_t x, int32_t y)
{
    if (x != pressPoint_.x || y != pressPoint_.y)
        RelayMoved(x, y, &DragRelayInterface::DragChild);
}

void ControlButton::ReportDrop(int32_t x, int32_t y)
{
    RelayMoved(x, y, &DragRelayInterface::DropChild);
}

// A disabled button still takes the key, but does nothing with it. Releasing clicks only if the
// button is Pressed at that moment, so a key that went down elsewhere does not click here. A
// repeated key down finds it already Pressed and sets no second ".down".
int32_t ControlButton::HandleActionKey(int32_t type)
{
    if (IsDisabled())
        return kInputTaken;
    const bool up = type == InputEventType::KeyUp;
    const int32_t next = up ? GetIdleState() : GetKeyPressState();
    SetButtonState(next, up && state() == ButtonState::Pressed ? 1 : 0, 1, 1, 1);
    SetGlobal(u"showPanelLocal");
    return kInputTaken;
}

int32_t ControlButton::Input(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    if (!IsVisible())
        return 0;
    if (type == InputEventType::KeyDown || type == InputEventType::KeyUp)
        return (flags & kActionKey) ? HandleActionKey(type) : 0;
    // OnResized tests this point later, when no event is at hand.
    lastPoint_ = {x, y};
    if (type == InputEventType::Cancel) {
        // The next state is chosen before the drop is reported, because the host may move the
        // button in answer to it. The change carries no click, so a held button ends with
        // ".cancel".
        const int32_t next = IsDisabled() ? ButtonState::Disabled : HitTest(x, y) ? ButtonState::Active : GetIdleState();
        ReportDrop(x, y);
        ChangeButtonState(next);
        return 0;
    }
    const bool hit = HitTest(x, y) != 0;
    // A disabled button takes the events that hit it but never acts on them.
    if (type == InputEventType::Probe || IsDisabled())
        return hit ? kInputTaken : 0;
    const bool primary = (flags & 1) != 0;
    const bool down = state() == ButtonState::Pressed || state() == ButtonState::PressedOutside;
    if (type == InputEventType::Move && primary && !hit && down) {
        ReportDrag(x, y);
        // A host that moves the button with the drag (a slider's thumb) brings it under the finger
        // again: the button stays pressed, so that letting go there clicks instead of cancelling.
        if (HitTest(x, y) != 0) {
            if (state() == ButtonState::PressedOutside)
                ChangeButtonState(ButtonState::Pressed);
            return kInputTaken;
        }
    }
    int32_t answer = 0;
    if (!hit) {
        // Once pressed, the button keeps taking moves outside its area until the release, which is
        // how it can become Pressed again on the way back. Moves that did not start with a press
        // on it are left to others.
        if (type == InputEventType::Move) {
            if (primary && state() == ButtonState::Pressed) {
                ChangeButtonState(ButtonState::PressedOutside);
                return kInputTaken;
            }
            return primary && state() == ButtonState::PressedOutside ? kInputTaken : 0;
        }
    } else {
        answer = kInputTaken;
        switch (type) {
        case InputEventType::Move:
            if (primary && state() == ButtonState::PressedOutside)
                ChangeButtonState(ButtonState::Pressed);
            else if (primary && state() == ButtonState::Pressed)
                ReportDrag(x, y);
            // Hovering must not activate a button with a double click mode: with mode 1 an active
            // button clicks on the next press, so a mere hover would use up the first tap.
            if (state() == ButtonState::Normal && doubleClick_ == 0 && !noHighlight_)
                ChangeButtonState(ButtonState::Active);
            return answer;
        case InputEventType::Press:
            if (primary) {
                doubleTap_ = 0;
                // Pressed comes before the focus: OnFocus then finds no idle button, and neither
                // turns it Active nor starts the stopwatch. The press point is stored last and is
                // what drags are measured from.
                ChangeButtonState(ButtonState::Pressed);
                TakeFocus();
                pressPoint_ = {x, y};
            }
            return answer;
        // Press clears this flag, so SecondTap has to arrive between the last Press and its
        // Release to count.
        case InputEventType::SecondTap:
            if (primary)
                doubleTap_ = 1;
            return answer;
        case InputEventType::Release:
            break;
        default:
            return answer;
        }
    }
    // A release outside ends the press too, so it comes here with hit false. From PressedOutside
    // there is no click, and the button falls back to its idle state.
    if (type == InputEventType::Release && primary && state() != ButtonState::Normal && !IsDisabled()) {
        bool click = state() == ButtonState::Pressed;
        // The first tap leaves the button Active without a click. The next press then starts from
        // Active, firstTap_ stays 0 and its release clicks.
        if (doubleClick_ == 1 && firstTap_) {
            firstTap_ = 0;
            click = false;
        }
        if (doubleClick_ == 2 && !doubleTap_)
            click = false;
        SetButtonState(hit ? ButtonState::Active : GetIdleState(), click ? 1 : 0, 1, 1, 0);
        ReportDrop(x, y);
    }
    return answer;
}

// Properties -----------------------------------------------------------------------------------

ResultCode ControlButton::OnPropertyChanged(QuellarUString* name, InterfaceView* value)
{
    // While holding, or when either name is missing, the button's own properties are not looked at
    // and the change goes straight to the base class.
    if (!holding() && this->name() && name) {
        if (IsOwnProperty(name, u".disabled")) {
            // A value other than "true" only lifts a disabled state. A button that is pressed or
            // active keeps its state.
            if (IsTrueText(value))
                ChangeButtonState(ButtonState::Disabled);
            else if (IsDisabled())
                ChangeButtonState(GetIdleState());
            return Result::Ok;
        }
        if (IsOwnProperty(name, u".enabled")) {
            // This property shows or hides the button and does not touch the Disabled state. A
            // null value changes nothing.
            if (value) {
                // The area the button covered before hiding is what must be repainted.
                const Rect before = visibleRect();
                Show(IsTrueText(value) ? 1 : 0);
                const Rect area = CoveredArea(before, visibleRect());
                if (host())
                    host()->InvalidateRect(controlView(), &area);
            }
            return Result::Ok;
        }
        const bool disabled = IsDisabled();
        if (IsOwnProperty(name, u".pressed")) {
            if (!disabled) {
                // Notify is off, so a press set through a property does not set ".down" in turn.
                // ".released" and ".clear" below are silent too; they differ in that ".clear"
                // skips the animation.
                SetButtonState(ButtonState::Pressed, 0, 1, 0, 0);
                TakeFocus();
            }
            return Result::Ok;
        }
        if (IsOwnProperty(name, u".released") || IsOwnProperty(name, u".clear")) {
            if (!disabled)
                SetButtonState(GetIdleState(), 0, IsOwnProperty(name, u".released"), 0, 0);
            return Result::Ok;
        }
        if (IsOwnProperty(name, u".setfocus")) {
            if (!disabled)
                TakeFocus();
            return Result::Ok;
        }
    }
    const ResultCode result = ControlSwitcher::OnPropertyChanged(name, value);
    // The animator hears of every property not handled above, after the looks.
    if (const auto listener = QueryAs<PropertyListenerInterface>(animator_))
        listener->OnPropertyChanged(name, value);
    return result;
}

// Geometry and painting ------------------------------------------------------------------------

void ControlButton::LayoutStates(const Rect* rect)
{
    // Only places that FirstIndexes maps to themselves are laid out, as one look can stand at
    // several places: normal is at both 0 and 4.
    const std::vector<int32_t> first = FirstIndexes();
    for (size_t i = 0; i < first.size(); ++i) {
        if (first[i] != static_cast<int32_t>(i))
            continue;
        if (const QuellarPtr<ControlInterface> child = Child(static_cast<int32_t>(i)))
            child->SetRect(rect, layoutFlag());
    }
}

ResultCode ControlButton::OnResized(const Rect* newRect, const Rect*)
{
    LayoutStates(newRect);
    // A press whose last known point no longer lies on the resized button is given up without a
    // click. It does not wait for the next move.
    if (state() == ButtonState::Pressed && !HitTest(lastPoint_.x, lastPoint_.y))
        ChangeButtonState(GetIdleState());
    return Result::Ok;
}

ResultCode ControlButton::OnMoved(const Rect* newRect, const Rect* oldRect)
{
    LayoutStates(newRect);
    // A drag stays measured from the same spot of the button.
    pressPoint_.x += newRect->left - oldRect->left;
    pressPoint_.y += newRect->top - oldRect->top;
    return Result::Ok;
}

// The area covers all the looks, not just the one shown, so it stays the same when the state
// changes. For a shaped button the call also redraws the mask, so a change of looks reaches
// HitTest only after it.
Rect* ControlButton::GetContentRect(Rect* out)
{
    if (!out)
        return out;
    *out = Rect{0, 0, 0, 0};
    bool any = false;
    const int32_t count = ChildCount();
    for (int32_t i = 0; i < count; ++i) {
        const QuellarPtr<ControlInterface> child = Child(i);
        Rect r{0, 0, 0, 0};
        if (!child || !child->GetVisibleRect(&r) || !HasArea(r))
            continue;
        // The first area is taken as it is; a union with the initial 0, 0 rectangle could stretch
        // the result to the origin.
        if (any)
            Rect::Union(out, out, &r);
        else
            *out = r;
        any = true;
    }
    if (animator_) {
        if (any)
            Rect::Union(out, out, &rect());
        else
            *out = rect();
    }
    if (shaped_)
        UpdateHitMask(*out);
    return out;
}

void ControlButton::UpdateHitMask(const Rect& content)
{
    const int32_t width = content.right - content.left;
    const int32_t height = content.bottom - content.top;
    if (width <= 0 || height <= 0) {
        hitMask_ = nullptr;
        return;
    }
    if (!hitMask_)
        hitMask_ = Create<CanvasInterface>();
    if (!hitMask_)
        return;
    // The surface is kept while the size stays the same and replaced otherwise. On failure the
    // mask is dropped, which takes HitTest back to the rectangle.
    if (hitMask_->GetWidth() != width || hitMask_->GetHeight() != height) {
        const auto image = Create<ImageSurfaceInterface>();
        if (!image || image->Create(width, height, 1, nullptr, 0) < 0 || hitMask_->AttachSurface(image.get()) < 0) {
            hitMask_ = nullptr;
            return;
        }
    }
    // A kept surface still holds the last shape, whose alpha would go on counting as hits, so each
    // row is cleared first.
    for (int32_t y = 0; y < height; ++y) {
        if (uint32_t* row = hitMask_->GetScanline(y))
            std::memset(row, 0, static_cast<size_t>(width) * sizeof(uint32_t));
    }
    // The offset puts the content's corner at pixel 0, 0 of the mask, where HitTest expects it.
    PaintShape(hitMask_.get(), content.left, content.top);
}

ResultCode ControlButton::Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty)
{
    if (!IsVisible())
        return 1;
    if (animator_ && animatorBack_)
        animator_->Paint(canvas, dx, dy, dirty);
    const ResultCode result = ControlSwitcher::Paint(canvas, dx, dy, dirty);
    if (animator_ && !animatorBack_)
        animator_->Paint(canvas, dx, dy, dirty);
    return result;
}

QuellarPtr<ControlInterface>& ControlButton::FindByName(QuellarPtr<ControlInterface>& out, QuellarUString* name,
    int32_t all)
{
    if (ControlSwitcher::FindByName(out, name, all) || !animator_)
        return out;
    return animator_->FindByName(out, name, all);
}

QuellarPtr<ControlInterface>& ControlButton::GetInputTarget(QuellarPtr<ControlInterface>& out, int32_t x, int32_t y)
{
    // When no child takes the point, the button itself is the target anywhere in its rectangle,
    // even for a shaped one; Input applies the shape later.
    if (!ControlSwitcher::GetInputTarget(out, x, y) && ContainsPoint(x, y))
        out = QuellarPtr<ControlInterface>(controlView());
    return out;
}

// This calls ControlContainer by name, so whatever ControlSwitcher does on a host change is passed
// over.
ResultCode ControlButton::SetHost(ControlHostInterface* host)
{
    return ControlContainer::SetHost(host);
}

bool ControlButton::IsLookOrAnimator(ControlInterface* child)
{
    return IsCurrentPage(child) || SameControl(child, animator_.get());
}

// Hidden looks stay current and may ask for repaints. Those requests stop here with 1, so that
// only what is on screen causes painting.
ResultCode ControlButton::InvalidateRect(ControlInterface* child, const Rect* rect)
{
    return IsLookOrAnimator(child) ? ControlContainer::InvalidateRect(child, rect) : 1;
}

ResultCode ControlButton::ScrollPixels(ControlInterface* child, const Rect* source, const Point* target)
{
    return IsLookOrAnimator(child) ? ControlContainer::ScrollPixels(child, source, target) : 1;
}

} // namespace quellar
