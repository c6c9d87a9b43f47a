#include "controls/DragVelocity.h"

#include <algorithm>
#include <cstdlib>

namespace quellar {

namespace {

// Within this many milliseconds of the last move the earlier velocity still counts.
constexpr int64_t kDecayMs = 300;
// This many milliseconds after the last move there is no velocity left.
constexpr int64_t kStillMs = 600;

int32_t Blend(int32_t old, int64_t fresh, int64_t ms)
{
    int64_t kept = std::llabs(int64_t{old} * (kDecayMs - ms) / kDecayMs);
    int64_t speed = std::max<int64_t>(std::llabs(fresh), kept);
    return static_cast<int32_t>(fresh < 0 ? -speed : fresh > 0 ? speed : 0);
}

} // namespace

void DragVelocity::Track(int32_t dx, int32_t dy, Ticks now)
{
    // A clock that went back counts as no time passed rather than as a growing velocity.
    Ticks dt = std::clamp<Ticks>(now - lastMove_, 0, 2'147'483'647);
    // Milliseconds from 100 ns ticks by a multiplication: 429,496 is 2^32 / 10,000 truncated.
    int64_t ms = (dt * 429'496) >> 32;
    int64_t vx = ms > 0 ? -(int64_t{dx} * 1000 / ms) : 0;
    int64_t vy = ms > 0 ? -(int64_t{dy} * 1000 / ms) : 0;
    if (ms < kDecayMs) {
        x_ = Blend(x_, vx, ms);
        y_ = Blend(y_, vy, ms);
    } else if (ms < kStillMs) {
        x_ = static_cast<int32_t>(vx);
        y_ = static_cast<int32_t>(vy);
    } else {
        x_ = y_ = 0;
    }
    lastMove_ = now;
}

bool DragVelocity::TakeRelease(Ticks now)
{
    bool due = now - lastMove_ < kReleaseWindow;
    lastMove_ = 0;
    return due;
}

} // namespace quellar
