#pragma once

#include "kernel/geometry/Geometry.h"

#include <cstdint>

namespace quellar {

// A kinetic frame's own following of a finger. Buttons report their drags to the frame, but texts,
// pictures and other leaves only take the press: without this, a list whose rows are mostly text
// could not be dragged. Once a press that some content child took has travelled further than a
// tap, and no child has reported a drag of its own, the frame moves the content with the finger.
class PointerFollow {
public:
    explicit PointerFollow(int32_t tapDistance)
        : tapDistance_(tapDistance)
    {
    }

    // A primary press at (x, y); watched tells whether it went to the frame's content.
    void Press(int32_t x, int32_t y, bool watched);
    // A child moved the content itself: this press is its drag, not the frame's.
    void ChildDragged() { relayed_ = true; }
    // The finger at (x, y): true with the step the content should follow, false while it is a tap
    // or not the frame's drag.
    bool Move(int32_t x, int32_t y, Point& step);
    // The press ended: whether the frame was following it.
    bool End();

    bool watching() const { return watching_; }

private:
    int32_t tapDistance_;
    bool watching_ = false;
    bool relayed_ = false;
    bool following_ = false;
    Point press_{0, 0};
    Point last_{0, 0};
};

} // namespace quellar
