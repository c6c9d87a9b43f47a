#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/object/InterfaceView.h"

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

protected:
    using FocusItemInterface::FocusItemInterface;
    ~FocusGroupInterface() = default;
};

} // namespace quellar
