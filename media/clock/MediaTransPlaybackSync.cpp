#include "media/clock/MediaTransPlaybackSync.h"

#include "kernel/services/QuellarServices.h"

#include <algorithm>

namespace quellar {

namespace {

bool IsRunning(int32_t state)
{
    return state == ClockState::Playing || state == ClockState::Pausing || state == ClockState::Resuming;
}

// The states that halt the time without freezing the clock for good; 6 is never entered.
bool IsHalted(int32_t state)
{
    return state == ClockState::Paused || state == ClockState::Holded || state == ClockState::Buffering
        || state == 6;
}

} // namespace

MediaTransPlaybackSync::MediaTransPlaybackSync()
    : MediaClockInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* MediaTransPlaybackSync::QueryInterface(InterfaceId id)
{
    if (id == MediaClockInterface::kId || id == MediaStateInterface::kId || id == kAnyInterfaceId)
        return static_cast<MediaClockInterface*>(this);
    return AnswerClassInfo(id);
}

Ticks MediaTransPlaybackSync::Now() const
{
    return services()->GetTime();
}

Ticks MediaTransPlaybackSync::AdvanceTime()
{
    if (state_ == ClockState::Stopped)
        return 0;
    const Ticks now = Now();
    if (IsRunning(state_) && timeSet_)
        mediaTime_ += now - kernelReading_;
    kernelReading_ = now;
    return mediaTime_;
}

ResultCode MediaTransPlaybackSync::SetState(int32_t requested)
{
    ObjectLock guard(lock());
    if (static_cast<uint32_t>(requested) > ClockState::Resuming)
        return Result::Failed;
    const int32_t current = state_;
    switch (requested) {
    case ClockState::Stopped:
        state_ = ClockState::Stopped;
        ResetTime();
        return Result::Ok;
    case ClockState::Frozen:
        state_ = ClockState::Frozen;
        return Result::Ok;
    case 6:
    case 7:
    case 8:
        return Result::Failed;
    default:
        break;
    }

    if (current == ClockState::Stopped) {
        state_ = requested;
        mediaTime_ = 0;
        kernelReading_ = Now();
        return Result::Ok;
    }
    if (IsRunning(requested)) {
        if (IsHalted(current)) {
            // The halted interval is not counted.
            kernelReading_ = Now();
        } else if (!IsRunning(current)) {
            return Result::Failed;
        }
        state_ = requested;
        return Result::Ok;
    }
    if (IsRunning(current))
        AdvanceTime();
    else if (!IsHalted(current))
        return Result::Failed;
    state_ = requested;
    return Result::Ok;
}

int32_t MediaTransPlaybackSync::GetState()
{
    ObjectLock guard(lock());
    return state_;
}

ResultCode MediaTransPlaybackSync::ResetTime()
{
    ObjectLock guard(lock());
    kernelReading_ = Now();
    timeSet_ = false;
    return Result::Ok;
}

int32_t MediaTransPlaybackSync::SetTimeIfUnset(Ticks time)
{
    ObjectLock guard(lock());
    if (!timeSet_)
        SetTime(time);
    return 1;
}

Ticks MediaTransPlaybackSync::GetSystemTime()
{
    ObjectLock guard(lock());
    return state_ == ClockState::Stopped ? 0 : Now();
}

Ticks MediaTransPlaybackSync::GetTime()
{
    ObjectLock guard(lock());
    return AdvanceTime();
}

ResultCode MediaTransPlaybackSync::SetTime(Ticks time)
{
    ObjectLock guard(lock());
    if (state_ == ClockState::Stopped)
        return Result::Failed;
    mediaTime_ = time;
    kernelReading_ = Now();
    timeSet_ = true;
    return Result::Ok;
}

ResultCode MediaTransPlaybackSync::SetClockSource(InterfaceView* source)
{
    ObjectLock guard(lock());
    clockSource_ = source;
    return Result::Ok;
}

InterfaceView* MediaTransPlaybackSync::GetClockSource()
{
    ObjectLock guard(lock());
    return clockSource_;
}

ResultCode MediaTransPlaybackSync::SetAuxValue(uint32_t value)
{
    ObjectLock guard(lock());
    auxValue_ = value;
    return Result::Ok;
}

uint32_t MediaTransPlaybackSync::GetAuxValue()
{
    ObjectLock guard(lock());
    return auxValue_;
}

Ticks MediaTransPlaybackSync::GetTransitionElapsed()
{
    ObjectLock guard(lock());
    const Ticks elapsed = std::max<Ticks>(Now() - transitionStart_, 0);
    const Ticks limit = GetTransitionTime();
    return elapsed <= limit ? elapsed : limit;
}

ResultCode MediaTransPlaybackSync::StartTransition()
{
    ObjectLock guard(lock());
    transitionStart_ = Now();
    return Result::Ok;
}

} // namespace quellar
