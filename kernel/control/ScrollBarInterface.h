#pragma once

#include "kernel/object/InterfaceView.h"

#include <cstdint>

namespace quellar {

// Interface 613: a scroll bar as the container that scrolls with it sees it.
class ScrollBarInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 613;

    // 1 while the bar moves on its own (an animation or a glide).
    virtual int32_t IsMoving() = 0;           // 2
    // Stops the movement where it is; nothing is committed.
    virtual ResultCode Stop() = 0;            // 3
    // The position, or while moving the one reached by now.
    virtual int32_t GetCurrentPosition() = 0; // 4
    // 1 when both arrows sit at one edge.
    virtual int32_t IsArrowsOnly() = 0;       // 5

protected:
    using InterfaceView::InterfaceView;
    ~ScrollBarInterface() = default;
};

} // namespace quellar
