#pragma once

#include "ui/controls/ControlTween.h"

namespace quellar {

class MobileGlyphPosition;

// A tween ticked by the application's window timers through the owner's skin context: the
// 30-ms timer (notification 0) with tick flag 1, the 100-ms timer (notification 1) with tick
// flag 0. The owner passes every notification it receives on to Tick.
class ContextTween : public ControlTween {
public:
    static constexpr int32_t kFastTimer = 0;
    static constexpr int32_t kSlowTimer = 1;

    explicit ContextTween(MobileGlyphPosition& owner);

    void StartTimer() override;
    void StopTimer() override;

    MobileGlyphPosition& owner() const { return owner_; }

private:
    MobileGlyphPosition& owner_;
    // Configure stores a new tick flag before it stops a running tween: the timer to leave is
    // the one that was joined.
    int32_t subscribed_ = -1;
};

} // namespace quellar
