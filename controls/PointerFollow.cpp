#include "controls/PointerFollow.h"

#include <cstdlib>

namespace quellar {

void PointerFollow::Press(int32_t x, int32_t y, bool watched)
{
    watching_ = watched;
    relayed_ = false;
    following_ = false;
    press_ = last_ = Point{x, y};
}

bool PointerFollow::Move(int32_t x, int32_t y, Point& step)
{
    if (!watching_ || relayed_)
        return false;
    // The same measure as the tap-versus-drag rule, so that a press the frame starts to follow
    // never ends in a click.
    if (!following_ && std::abs(x - press_.x) + std::abs(y - press_.y) <= tapDistance_)
        return false;
    following_ = true;
    step = Point{x - last_.x, y - last_.y};
    last_ = Point{x, y};
    return true;
}

bool PointerFollow::End()
{
    const bool followed = following_;
    watching_ = relayed_ = following_ = false;
    return followed;
}

} // namespace quellar
