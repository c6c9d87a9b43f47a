#pragma once

#include "kernel/arith/Ticks.h"

#include <cstdint>

namespace quellar {

// The velocity estimate of a kinetic drag, in pixels per second against the direction the content
// moves (so it is what the scroll offset does). A fast move followed by slower ones keeps a
// decaying share of its speed, so that a glide does not die when the finger slows down at the end.
class DragVelocity {
public:
    // A release this long after the last move hands over no velocity.
    static constexpr Ticks kReleaseWindow = 6'000'000;

    // The content moved by (dx, dy) at now.
    void Track(int32_t dx, int32_t dy, Ticks now);
    // Whether a release at now comes early enough after the last move to hand the velocity over;
    // the next drag starts afresh either way.
    bool TakeRelease(Ticks now);

    int32_t x() const { return x_; }
    int32_t y() const { return y_; }

private:
    int32_t x_ = 0;
    int32_t y_ = 0;
    Ticks lastMove_ = 0;
};

} // namespace quellar
