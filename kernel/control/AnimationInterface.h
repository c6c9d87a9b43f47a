#pragma once

#include "kernel/object/InterfaceView.h"

#include <cstdint>

namespace quellar {

// Interface 407: an animation between two states that other controls start and reverse (a
// button highlights its animator with it).
class AnimationInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 407;

    // Animates towards the second state (1) or the first (0); a running animation turns where
    // it stands.
    virtual ResultCode Run(uint8_t direction) = 0;    // 2
    // Stops at once in that direction's end state.
    virtual ResultCode Finish(uint8_t direction) = 0; // 3

protected:
    using InterfaceView::InterfaceView;
    ~AnimationInterface() = default;
};

} // namespace quellar
