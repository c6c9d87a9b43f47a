#pragma once

#include "kernel/object/InterfaceView.h"

#include <cstdint>

namespace quellar {

// Interface 535: a picture sharpness stage a plug-in module may supply; the playback page's
// sharpness slider drives it. No class of this program implements it.
class SharpnessControlInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 535;

    // The slider position, 0 to 100; 50 is neutral.
    virtual ResultCode SetSharpness(int32_t value) = 0; // 2

protected:
    using InterfaceView::InterfaceView;
    ~SharpnessControlInterface() = default;
};

// Interface 1103: a task a plug-in module runs while a stream plays well, made from one entry of
// the skin's "user-task" list. No class of this program implements it.
class UserTaskInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 1103;

    // Not negative when the task takes the entry.
    virtual ResultCode Configure(InterfaceView* entry) = 0; // 2
    virtual ResultCode Start() = 0;                        // 3

protected:
    using InterfaceView::InterfaceView;
    ~UserTaskInterface() = default;
};

} // namespace quellar
