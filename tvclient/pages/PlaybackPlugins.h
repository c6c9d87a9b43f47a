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

// Interface 1141: a playback controller that another module shares with the playback page; the
// page plays through it instead of making its own. Slots 2 to 13 are the module's own business.
// No class of this program implements it.
class SharedPlayerInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 1141;

    virtual ResultCode Reserved2() = 0;           // 2
    virtual ResultCode Reserved3() = 0;           // 3
    virtual ResultCode Reserved4() = 0;           // 4
    virtual ResultCode Reserved5() = 0;           // 5
    virtual ResultCode Reserved6() = 0;           // 6
    virtual ResultCode Reserved7() = 0;           // 7
    virtual ResultCode Reserved8() = 0;           // 8
    virtual ResultCode Reserved9() = 0;           // 9
    virtual ResultCode Reserved10() = 0;          // 10
    virtual ResultCode Reserved11() = 0;          // 11
    virtual ResultCode Reserved12() = 0;          // 12
    virtual ResultCode Reserved13() = 0;          // 13
    // The application's commands 799 to 801, by id.
    virtual ResultCode OnCommand(int32_t id) = 0; // 14

protected:
    using InterfaceView::InterfaceView;
    ~SharedPlayerInterface() = default;
};

} // namespace quellar
