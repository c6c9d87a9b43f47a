#pragma once

#include "media/stage/MediaStageInterfaces.h"

namespace quellar {

// Interfaces 538 and 539: the area of the skin where video shows, seen by the video side as one
// more receiving stage. Frames it receives go to its target with the area's place on the
// target's surface.
class ControlVideoInterface : public MediaReceiverInterface {
public:
    static constexpr InterfaceId kId = 538;
    static constexpr bool IsAliasId(InterfaceId id) { return id == 539; }

    // Kept for the stage that feeds the control; the control does not use it.
    virtual ResultCode SetLink(InterfaceView* link) = 0;       // 6
    // 1 while frames arrived within the last 2 s.
    virtual int32_t IsReceiving() = 0;                         // 7
    // The target's video picture operation gets every frame, on the receiving thread, with the
    // control's lock held: it must not call back into the control from another thread.
    virtual ResultCode SetTarget(InterfaceView* target) = 0;   // 8
    // The screen point that the target surface's pixel (0, 0) shows.
    virtual ResultCode SetOffset(int32_t x, int32_t y) = 0;    // 9

protected:
    using MediaReceiverInterface::MediaReceiverInterface;
    ~ControlVideoInterface() = default;
};

} // namespace quellar
