#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/object/InterfaceView.h"
#include "kernel/object/QuellarPtr.h"

#include <cstdint>

namespace quellar {

// Interface 409: something that can hold the key focus inside a focus group.
class FocusItemInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 409;

    virtual ResultCode SetOwner(InterfaceView* owner) = 0; // 2
    virtual ResultCode OnFocus(int32_t animate) = 0;       // 3
    virtual int32_t CanFocus() = 0;                        // 4
    virtual ResultCode OnBlur() = 0;                       // 5
    virtual int32_t IsFocused() = 0;                       // 6

protected:
    using InterfaceView::InterfaceView;
    ~FocusItemInterface() = default;
};

// Interface 410: an ordered list of focus items with one current item; itself a focus item, so
// groups nest.
class FocusGroupInterface : public FocusItemInterface {
public:
    static constexpr InterfaceId kId = 410;

    virtual ResultCode SetItems(QuellarSmartArray* items) = 0;                     // 7
    virtual ResultCode AddItem(FocusItemInterface* item, uint8_t atFront) = 0;      // 8
    virtual ResultCode RemoveItem(FocusItemInterface* item) = 0;                    // 9
    // Every item moves to the front of `other`, keeping its order.
    virtual ResultCode MoveItemsTo(FocusGroupInterface* other) = 0;                 // 10
    virtual ResultCode Clear() = 0;                                                 // 11
    // 0 moved, 1 nothing to do, -1 without items or for an item not in the list; null only
    // removes the focus.
    virtual ResultCode SetFocusItem(FocusItemInterface* item, int32_t animate) = 0;  // 12
    virtual QuellarPtr<FocusItemInterface>& GetFocusItem(QuellarPtr<FocusItemInterface>& out) = 0; // 13
    // With 0, stepping cannot bring the focus into the group while no item has it.
    virtual ResultCode SetAllowFadeIn(uint8_t allow) = 0;                          // 14
    // The next and previous focusable item, wrapping around: 0 moved, 1 not.
    virtual ResultCode FocusNext() = 0;                                             // 15
    virtual ResultCode FocusPrevious() = 0;                                         // 16
    // The nearest focusable item in direction (dx, dy), each -1, 0 or 1: 0 moved, 1 not.
    virtual ResultCode MoveFocus(int32_t dx, int32_t dy) = 0;                       // 17

protected:
    using FocusItemInterface::FocusItemInterface;
    ~FocusGroupInterface() = default;
};

// Interface 411: a control that switches between pages and offers the focus items of the current
// one, so that a focus control around it moves the focus among them.
class SwitcherInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 411;

    virtual QuellarPtr<QuellarSmartArray>& GetFocusItems(QuellarPtr<QuellarSmartArray>& out) = 0; // 2

protected:
    using InterfaceView::InterfaceView;
    ~SwitcherInterface() = default;
};

} // namespace quellar
