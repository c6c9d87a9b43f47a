#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "media/stage/MediaStageInterfaces.h"

namespace quellar {

// Clock states besides the play states 0 to 5 that the controller passes down the graph.
namespace ClockState {
constexpr int32_t Stopped = 0;
constexpr int32_t Paused = 1;
constexpr int32_t Playing = 2;
constexpr int32_t Holded = 3;
constexpr int32_t Buffering = 4;
constexpr int32_t Frozen = 5;
constexpr int32_t Pausing = 9;
constexpr int32_t Resuming = 10;
} // namespace ClockState

// Interface 482: the media clock of one playback graph. Slots 2 and 3 are MediaStateInterface's.
class MediaClockInterface : public MediaStateInterface {
public:
    static constexpr InterfaceId kId = 482;

    // The reading point becomes now and the time counts as unset.
    virtual ResultCode ResetTime() = 0;
    // SetTime while no time was set since the last ResetTime; always 1.
    virtual int32_t SetTimeIfUnset(Ticks time) = 0;
    // The kernel clock (not the media time); 0 while stopped.
    virtual Ticks GetSystemTime() = 0;
    // The media time brought forward to now; 0 while stopped.
    virtual Ticks GetTime() = 0;
    // -1 while stopped.
    virtual ResultCode SetTime(Ticks time) = 0;
    // The object the playback node chose to provide the clock; stored, not referenced.
    virtual ResultCode SetClockSource(InterfaceView* source) = 0;
    virtual InterfaceView* GetClockSource() = 0;
    virtual ResultCode SetAuxValue(uint32_t value) = 0;
    virtual uint32_t GetAuxValue() = 0;
    // Since StartTransition, from 0 up to GetTransitionTime.
    virtual Ticks GetTransitionElapsed() = 0;
    virtual ResultCode StartTransition() = 0;
    virtual Ticks GetTransitionTime() = 0;

protected:
    using MediaStateInterface::MediaStateInterface;
    ~MediaClockInterface() = default;
};

// Turns the kernel clock into a media time that runs only while the playback runs (states 2, 9
// and 10) and only once a stream has set it, and times the pause and resume fades. Every slot
// holds the object's lock, and the kernel clock is read under it, so the reading point and the
// media time always change together.
class MediaTransPlaybackSync final
    : public LockableObjectBase
    , public MediaClockInterface
    , public ClassInfoView<"MediaTransPlaybackSync", MediaClockInterface::kId> {
public:
    static constexpr Ticks kTransitionTime = 250 * kTicksPerMs;

    MediaTransPlaybackSync();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetState(int32_t state) override;
    int32_t GetState() override;
    ResultCode ResetTime() override;
    int32_t SetTimeIfUnset(Ticks time) override;
    Ticks GetSystemTime() override;
    Ticks GetTime() override;
    ResultCode SetTime(Ticks time) override;
    ResultCode SetClockSource(InterfaceView* source) override;
    InterfaceView* GetClockSource() override;
    ResultCode SetAuxValue(uint32_t value) override;
    uint32_t GetAuxValue() override;
    Ticks GetTransitionElapsed() override;
    ResultCode StartTransition() override;
    Ticks GetTransitionTime() override { return kTransitionTime; }

private:
    Ticks Now() const;
    Ticks AdvanceTime();

    Ticks kernelReading_ = 0;
    int32_t state_ = ClockState::Stopped;
    bool timeSet_ = false;
    Ticks mediaTime_ = 0;
    Ticks transitionStart_ = 0;
    InterfaceView* clockSource_ = nullptr;
    uint32_t auxValue_ = 0;
};

} // namespace quellar
