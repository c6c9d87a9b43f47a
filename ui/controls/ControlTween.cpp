/*
 * Turns the time of a reference clock into progress values for the overridable hooks, in one of
 * two modes chosen by Configure. In plain mode Run moves a value between 0 and the duration, in
 * either direction. In envelope mode the level rises to 256, holds and falls back to 0, steered by
 * RampTo, Release and HoldPlateau. Tick reports the value and ends the run once the duration is
 * reached; jumps are made by setting the clock.
 */
#include "ui/controls/ControlTween.h"

#include "kernel/services/Create.h"

#include <algorithm>

namespace quellar {

ControlTween::ControlTween()
    : clock_(Create<ReferenceClockInterface>())
{
}

void ControlTween::OnStart(uint8_t) { }
// Asked at the end of the duration: 0 lets the run stop, another value keeps it ticking.
int32_t ControlTween::KeepRunningEnvelope() { return 0; }
int32_t ControlTween::KeepRunning(uint8_t) { return 0; }
void ControlTween::OnFinished(uint8_t) { }
void ControlTween::OnReverse(uint8_t) { }
// By default a stop also calls KeepRunning, whose answer is not used here.
void ControlTween::OnStopped(uint8_t direction, uint8_t) { KeepRunning(direction); }
void ControlTween::BeforeTick() { }
void ControlTween::OnProgress(uint8_t, int32_t) { }

int64_t ControlTween::Now() { return clock_ ? clock_->GetTime() : 0; }

void ControlTween::SetClock(int64_t time)
{
    if (clock_)
        clock_->SetTime(time);
}

// Capped at the duration, so a late tick still gives the exact end value.
int64_t ControlTween::GetElapsed() { return std::min<int64_t>(Now(), duration_); }

int32_t ControlTween::PlainValue()
{
    const int64_t elapsed = GetElapsed();
    return static_cast<int32_t>(direction_ == 1 ? elapsed : duration_ - elapsed);
}

// With duration 1000, rampIn 200 and rampOut 300, the level is 64 at time 50, 256 from 200 to 699,
// 128 at 850 and 0 from 1000 on.
int32_t ControlTween::GetLevel()
{
    const int64_t elapsed = GetElapsed();
    if (elapsed < rampIn_)
        return static_cast<int32_t>(256 * elapsed / rampIn_);
    if (elapsed < int64_t { duration_ } - rampOut_)
        return 256;
    if (elapsed < duration_)
        return static_cast<int32_t>(256 * (duration_ - elapsed) / rampOut_);
    return 0;
}

void ControlTween::Report(int32_t value)
{
    if (value == lastValue_)
        return;
    OnProgress(direction_, value);
    lastValue_ = value;
}

void ControlTween::StopRunning()
{
    StopTimer();
    running_ = 0;
}

void ControlTween::Configure(int32_t duration, uint8_t envelope, int32_t rampIn, int32_t rampOut, uint8_t tickFlag)
{
    tickFlag_ = tickFlag;
    if (running_) {
        // Called before the new settings are stored, so the hook still sees the old duration and
        // ramps.
        OnStopped(direction_, 0);
        StopRunning();
    }
    // At least 1, because GetLevel divides by the ramps.
    rampOut_ = std::max(1, rampOut);
    envelope_ = envelope;
    rampIn_ = std::max(1, rampIn);
    duration_ = std::max(1, duration);
}

void ControlTween::Run(uint8_t direction)
{
    if (envelope_ || direction == direction_)
        return;
    direction_ = direction;
    if (running_) {
        // Mirroring the clock keeps the value steady on a reversal: at 100 of 300 going forward
        // the clock becomes 200, and 300 - 200 is again 100.
        SetClock(duration_ - GetElapsed());
        OnReverse(direction_);
        return;
    }
    // No value is negative, so -1 makes sure that the first tick reports.
    lastValue_ = -1;
    running_ = 1;
    SetClock(0);
    OnStart(direction_);
    StartTimer();
}

void ControlTween::Finish(uint8_t direction)
{
    if (envelope_)
        return;
    const uint8_t changed = direction != direction_ ? 1 : 0;
    direction_ = direction;
    if (running_) {
        OnStopped(direction_, changed);
        running_ = 0;
        StopTimer();
    }
    if (changed)
        OnFinished(direction_);
}

void ControlTween::Restart()
{
    // Run ignores the direction it already has, so the direction must be 0 before Run(1) can start
    // from the beginning.
    Finish(0);
    Run(1);
}

void ControlTween::Tick()
{
    if (envelope_) {
        BeforeTick();
        Report(GetLevel());
        if (running_ && Now() >= duration_ && KeepRunningEnvelope() == 0)
            StopRunning();
        return;
    }
    if (!running_)
        return;
    BeforeTick();
    Report(PlainValue());
    if (Now() >= duration_ && KeepRunning(direction_) == 0) {
        StopTimer();
        OnFinished(direction_);
        running_ = 0;
    }
}

void ControlTween::JumpToEnd()
{
    SetClock(duration_);
    if (running_ && KeepRunningEnvelope() == 0)
        StopRunning();
}

void ControlTween::RampTo(int32_t level)
{
    const int32_t current = GetLevel();
    // Never lowers the level, and a negative argument keeps it. The clock moves to the matching
    // point of the rise: with rampIn 200, level 128 gives time 100.
    const int32_t target = level < 0 ? current : std::max(level, current);
    SetClock(int64_t { rampIn_ } * target / 256);
    if (!running_) {
        running_ = 1;
        StartTimer();
    }
    Report(GetLevel());
}

// Enters the fall at the present level: with duration 1000, rampOut 300 and level 128 the clock
// goes to 850, where the level is 128 again.
void ControlTween::Release() { SetClock(duration_ - int64_t { rampOut_ } * GetLevel() / 256); }

int32_t ControlTween::HoldPlateau()
{
    if (!envelope_)
        return 0;
    const int64_t elapsed = GetElapsed();
    const int64_t plateauEnd = int64_t { duration_ } - rampOut_;
    // Past the middle of the plateau the clock returns to its start. The level is 256 at both
    // points, so the jump does not show, and repeated calls can hold the plateau.
    if ((int64_t { rampIn_ } + plateauEnd) / 2 < elapsed && elapsed < plateauEnd) {
        SetClock(rampIn_);
        return 1;
    }
    return 0;
}

} // namespace quellar
