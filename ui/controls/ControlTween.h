#pragma once

#include "kernel/clock/ReferenceClock.h"
#include "kernel/object/QuellarPtr.h"

#include <cstdint>

namespace quellar {

// A timeline on its own reference clock that controls embed for their animations. It turns clock
// time into a progress value reported through the callbacks below: in plain mode the time itself
// (0 to the duration forwards, the duration to 0 backwards, reversible mid-run), in envelope mode
// a level of 0 to 256 following ramp-in, plateau and ramp-out. The embedding control drives Tick
// from its timer between StartTimer and StopTimer. User-interface thread only.
class ControlTween {
public:
    ControlTween();
    virtual ~ControlTween() = default;
    ControlTween(const ControlTween&) = delete;
    ControlTween& operator=(const ControlTween&) = delete;

    // Callbacks, in this order; the defaults do nothing or answer 0.
    virtual void OnStart(uint8_t direction);
    // At the end of an envelope run: nonzero keeps the tween running.
    virtual int32_t KeepRunningEnvelope();
    // At the end of a plain run: nonzero keeps the tween running.
    virtual int32_t KeepRunning(uint8_t direction);
    virtual void OnFinished(uint8_t direction);
    // A running tween changed its direction.
    virtual void OnReverse(uint8_t direction);
    virtual void OnStopped(uint8_t direction, uint8_t changed);
    virtual void BeforeTick();
    virtual void OnProgress(uint8_t direction, int32_t value);
    // The control arranges for Tick to be called periodically, until StopTimer.
    virtual void StartTimer() = 0;
    virtual void StopTimer() = 0;

    // Durations and ramps in 100-ns units, raised to at least 1; stops a running tween.
    void Configure(int32_t duration, uint8_t envelope, int32_t rampIn, int32_t rampOut, uint8_t tickFlag);
    // Plain mode: runs in the direction (1 forwards, 0 backwards) unless it is already the
    // tween's; a running tween reverses where it stands.
    void Run(uint8_t direction);
    // Plain mode: stops and takes the direction; OnFinished when the direction changed.
    void Finish(uint8_t direction);
    // Finishes backwards, then runs forwards: the one way to start a forward run again after one
    // ended (Run(1) alone does nothing once the direction is forwards).
    void Restart();
    void Tick();
    // Places the clock at the end; no value is reported.
    void JumpToEnd();

    // Envelope control: rises to at least the level (a negative one keeps the current level).
    void RampTo(int32_t level);
    // Falls from the current level along the ramp-out.
    void Release();
    // Past the middle of the plateau, puts the clock back to the end of the ramp-in: 1, else 0.
    int32_t HoldPlateau();

    // The clock reading limited to the duration.
    int64_t GetElapsed();
    // The envelope level for the current reading, 0 to 256.
    int32_t GetLevel();

    uint8_t running() const { return running_; }
    uint8_t direction() const { return direction_; }
    uint8_t envelope() const { return envelope_; }
    uint8_t tickFlag() const { return tickFlag_; }
    int32_t duration() const { return duration_; }
    int32_t rampIn() const { return rampIn_; }
    int32_t rampOut() const { return rampOut_; }

private:
    int64_t Now();
    void SetClock(int64_t time);
    int32_t PlainValue();
    void Report(int32_t value);
    void StopRunning();

    QuellarPtr<ReferenceClockInterface> clock_;
    uint8_t running_ = 0;
    int32_t duration_ = 2'500'000;
    int32_t rampIn_ = 0;
    int32_t rampOut_ = 0;
    int32_t lastValue_ = -1;
    uint8_t direction_ = 0;
    uint8_t envelope_ = 0;
    uint8_t tickFlag_ = 1;
};

} // namespace quellar
