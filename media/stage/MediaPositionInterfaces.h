#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/object/StatusInterfaces.h"

namespace quellar {

// Interface 209: whether a source can be positioned now.
class SeekCapabilityInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 209;

    // 1 when a seek can be served, else 0.
    virtual int32_t CanSeek() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~SeekCapabilityInterface() = default;
};

// What a video output advises its decoders: whether to drop, and how late its pictures run.
struct DropAdvice {
    int32_t drop = 0;
    // A smoothed measure of picture lateness; the quality manager's load sample.
    int32_t lateness = 0;
};

// Interface 299, answered on the same view as 208: how a video output advises its decoders.
class FrameDropAdvisorInterface : public MediaPositionInterface {
public:
    static constexpr InterfaceId kId = 299;

    virtual ResultCode OnDropped() = 0;
    // 1 when the drop measure passed its limit; the measure starts over.
    virtual int32_t TakeDropAlarm() = 0;
    virtual ResultCode ShouldDrop(DropAdvice* out) = 0;
    virtual int32_t GetAdvisorWord() = 0;

protected:
    using MediaPositionInterface::MediaPositionInterface;
    ~FrameDropAdvisorInterface() = default;
};

} // namespace quellar
