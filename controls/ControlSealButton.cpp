/*
 * Implements a button whose Pressed state doubles as its sealed state, so no separate flag has to
 * be kept in step. Pointer input, watched properties and a value stored at the host all end in
 * ChangeButtonState or SetButtonState. Both note whether the button was sealed, let ControlButton
 * change the state, and then have PublishSeal set ".seal" if that answer differs. Property changes
 * arriving from the host take the same path, which ends once the state no longer changes.
 */
#include "controls/ControlSealButton.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "ui/properties/PropertyNames.h"

#include <new>

namespace quellar {

QuellarPtr<ControlInterface>& ControlSealButton::Clone(QuellarPtr<ControlInterface>& out)
{
    auto* copy = new (std::nothrow) ControlSealButton(*this);
    out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
    return out;
}

// Toggles: a sealed button goes to Active, which unseals it, and any other goes to Pressed, which
// seals it.
int32_t ControlSealButton::GetKeyPressState()
{
    return sealed() ? ButtonState::Active : ButtonState::Pressed;
}

int32_t ControlSealButton::GetIdleState()
{
    // Without this, idling would drop a sealed button out of Pressed and so unseal it.
    if (sealed())
        return ButtonState::Pressed;
    return focusItem().IsFocused() ? ButtonState::Active : ButtonState::Normal;
}

void ControlSealButton::PublishSeal(bool wasSealed)
{
    // Publishing only real changes ends the loop through OnPropertyChanged: a repeated ".seal" 1
    // leaves the button Pressed and sets nothing more.
    if (!host() || !name() || wasSealed == sealed())
        return;
    UStringPtr seal;
    UString::ConcatText(seal, name(), u".seal");
    const auto value = Create<QuellarInt>();
    if (value)
        value->Set(sealed() ? 1 : 0);
    host()->SetProperty(listenerView(), seal.get(), value.get());
}

ResultCode ControlSealButton::SetButtonState(int32_t state, int32_t click, int32_t animate, int32_t notify,
    int32_t publish)
{
    // Must be read before the base call, which changes the state that sealed() looks at.
    const bool wasSealed = sealed();
    const ResultCode result = ControlButton::SetButtonState(state, click, animate, notify, publish);
    // A caller passing publish 0 changes the state without touching ".seal"; ".sealsilent" relies
    // on this.
    if (result >= 0 && publish)
        PublishSeal(wasSealed);
    return result;
}

ResultCode ControlSealButton::ChangeButtonState(int32_t state)
{
    const bool wasSealed = sealed();
    const ResultCode result = ControlButton::ChangeButtonState(state);
    if (result >= 0)
        PublishSeal(wasSealed);
    return result;
}

int32_t ControlSealButton::Input(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    // Key events carry no pointer position worth keeping, so the last point survives them.
    if (type != InputEventType::KeyDown && type != InputEventType::KeyUp)
        lastPoint_ = {x, y};
    if (!IsVisible())
        return 0;
    if (type == InputEventType::KeyDown || type == InputEventType::KeyUp)
        return (flags & kActionKey) ? HandleActionKey(type) : 0;
    if (type == InputEventType::Cancel) {
        // A sealed button keeps its state on a cancel; only the highlight of an unsealed one is
        // worked out again.
        if (!IsDisabled() && !sealed())
            ChangeButtonState(HitTest(x, y) ? ButtonState::Active : GetIdleState());
        return 0;
    }
    const bool hit = HitTest(x, y) != 0;
    // A probe asks only whether the point hits, and a disabled button still covers what lies under
    // it, so both answer before any state changes.
    if (type == InputEventType::Probe || IsDisabled())
        return hit ? kInputTaken : 0;
    const bool primary = (flags & 1) != 0;
    // A drag that began on the sealed button goes on being reported after the pointer has left it.
    if (type == InputEventType::Move && primary && !hit && sealed())
        ReportDrag(x, y);
    if (hit && type == InputEventType::Move) {
        if (primary && sealed())
            ReportDrag(x, y);
        if (state() == ButtonState::Normal && !noHighlight())
            ChangeButtonState(ButtonState::Active);
        return kInputTaken;
    }
    if (hit && type == InputEventType::Press && primary) {
        // The first press goes from Normal to Pressed and publishes 1, the second from Pressed to
        // Normal and publishes 0.
        if (!sealed()) {
            ChangeButtonState(ButtonState::Pressed);
            TakeFocus();
            pressPoint_ = {x, y};
        } else {
            ChangeButtonState(ButtonState::Normal);
        }
        return kInputTaken;
    }
    // The press that unseals has already left Pressed, so its release fires no click.
    if (type == InputEventType::Release && primary && sealed())
        FireClick();
    return hit ? kInputTaken : 0;
}

QuellarPtr<QuellarSmartArray>& ControlSealButton::GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out)
{
    ControlButton::GetWatchedProperties(out);
    if (!out)
        return out;
    out->Add(LiteralName(u"global.event.unseal").get());
    for (const char16_t* suffix : {u".seal", u".sealsilent"}) {
        UStringPtr full;
        UString::ConcatText(full, name(), suffix);
        out->Add(full.get());
    }
    return out;
}

ResultCode ControlSealButton::OnPropertyChanged(QuellarUString* name, InterfaceView* value)
{
    if (!holding() && this->name() && name) {
        if (NameIs(name, u"global.event.unseal")) {
            // A disabled button ignores the event but still counts it as handled.
            if (!IsDisabled())
                ChangeButtonState(ButtonState::Normal);
            return Result::Ok;
        }
        const bool seal = IsOwnProperty(name, u".seal") != 0;
        const auto number = QueryAs<QuellarInt>(value);
        if ((seal || IsOwnProperty(name, u".sealsilent")) && number) {
            if (!IsDisabled()) {
                // Any number but 0 seals. Zero returns to the look that fits the focus, as
                // GetIdleState does for an unsealed button.
                const int32_t next = number->Get() != 0 ? ButtonState::Pressed
                    : focusItem().IsFocused()               ? ButtonState::Active
                                                            : ButtonState::Normal;
                if (seal)
                    ChangeButtonState(next);
                else
                    SetButtonState(next, 0, 0, 1, 0);
            }
            return Result::Ok;
        }
    }
    return ControlButton::OnPropertyChanged(name, value);
}

ResultCode ControlSealButton::SetHost(ControlHostInterface* host)
{
    const ResultCode result = ControlButton::SetHost(host);
    // Takes over a ".seal" value set before this button had a host, through the same path as a
    // later change.
    if (host && name()) {
        UStringPtr seal;
        UString::ConcatText(seal, name(), u".seal");
        QuellarPtr<> stored;
        host->GetProperty(stored, listenerView(), seal.get());
        if (stored)
            OnPropertyChanged(seal.get(), stored.get());
    }
    return result;
}

} // namespace quellar
