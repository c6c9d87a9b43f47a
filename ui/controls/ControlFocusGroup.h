#pragma once

#include "kernel/control/FocusInterfaces.h"
#include "kernel/object/QuellarPtr.h"

namespace quellar {

// What every focus item embedded in a control shares: the focus flag and the group that holds
// it. Destroy and QueryInterface are the control's, so the embedded view is one of its views.
template<class View>
class EmbeddedFocusItem : public View {
public:
    void Destroy() override { control_->Destroy(); }
    InterfaceView* QueryInterface(InterfaceId id) override { return control_->QueryInterface(id); }

    ResultCode SetOwner(InterfaceView* owner) override
    {
        owner_ = QuellarPtr<>(owner);
        return 0;
    }
    int32_t CanFocus() override { return 1; }
    int32_t IsFocused() override { return focused_; }

    const QuellarPtr<>& owner() const { return owner_; }

protected:
    EmbeddedFocusItem(InterfaceView* control, int32_t focused)
        : View(control->refBlock())
        , control_(control)
        , focused_(focused)
    {
    }
    ~EmbeddedFocusItem() = default;

    InterfaceView* const control_;
    int32_t focused_;
    QuellarPtr<> owner_;
};

// The key focus of one control (a button, a slider): focused or not.
class ControlFocusItem final : public EmbeddedFocusItem<FocusItemInterface> {
public:
    // `control` is the embedding control's main view.
    explicit ControlFocusItem(InterfaceView* control)
        : EmbeddedFocusItem(control, 0)
    {
    }

    ResultCode OnFocus(int32_t animate) override;
    ResultCode OnBlur() override;
};

// An ordered list of focus items with one current item: stepping wraps around at the ends,
// moving by direction picks the nearest item on screen. A group is itself an item, so groups
// nest; it remembers its current item while it is blurred and restores it when focused again.
// Controls whose focus follows a selection of their own (lists) refine OnFocus and SetFocusItem.
class ControlFocusGroup : public EmbeddedFocusItem<FocusGroupInterface> {
public:
    explicit ControlFocusGroup(InterfaceView* control)
        : EmbeddedFocusItem(control, 1)
    {
    }

    ResultCode OnFocus(int32_t animate) override;
    ResultCode OnBlur() override;

    ResultCode SetItems(QuellarSmartArray* items) override;
    ResultCode AddItem(FocusItemInterface* item, uint8_t atFront) override;
    ResultCode RemoveItem(FocusItemInterface* item) override;
    ResultCode MoveItemsTo(FocusGroupInterface* other) override;
    ResultCode Clear() override;
    ResultCode SetFocusItem(FocusItemInterface* item, int32_t animate) override;
    QuellarPtr<FocusItemInterface>& GetFocusItem(QuellarPtr<FocusItemInterface>& out) override;
    ResultCode SetAllowFadeIn(uint8_t allow) override;
    ResultCode FocusNext() override;
    ResultCode FocusPrevious() override;
    ResultCode MoveFocus(int32_t dx, int32_t dy) override;

    // Moves the focus to the item at index (-1: none): 0 moved, 1 nothing to do or no item there.
    ResultCode FocusIndex(int32_t index, int32_t animate);
    // A blurred group takes `item` as the one to focus when the group is focused again.
    void Remember(FocusItemInterface* item);
    int32_t Count() const;
    QuellarPtr<FocusItemInterface> ItemAt(int32_t index) const;
    int32_t current() const { return current_; }
    int32_t previous() const { return previous_; }
    uint8_t allowFadeIn() const { return allowFadeIn_; }

protected:
    // Drops the item remembered while blurred, so that the next focus does not restore it.
    void ForgetRemembered() { previous_ = -1; }

private:
    ResultCode Step(int32_t delta);

    QuellarPtr<QuellarSmartArray> items_;
    int32_t current_ = -1;
    int32_t previous_ = -1;
    uint8_t allowFadeIn_ = 1;
};

} // namespace quellar
