#pragma once

#include "kernel/object/InterfaceView.h"

#include <cstdint>

namespace quellar {

// Interface 372: whatever takes pointer and key input (position, kind and flags), from skin
// controls to video filters that host an on-screen display.
class InputTargetInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 372;
    // The answer of a target that took the event; 0 when it did not.
    static constexpr int32_t kTaken = 0x7F00;

    virtual int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) = 0; // 2

protected:
    using InterfaceView::InterfaceView;
    ~InputTargetInterface() = default;
};

} // namespace quellar
