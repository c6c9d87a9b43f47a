#pragma once

#include "kernel/geometry/CanvasInterfaces.h"
#include "ui/canvas/CanvasGeometry.h"

namespace quellar {

// Keeps the canvas clip for the lifetime of the scope, so that a control may narrow it while it
// paints and every way out of the paint gives the clip back.
class ClipKeeper {
public:
    explicit ClipKeeper(CanvasInterface& canvas)
        : canvas_(canvas)
    {
        canvas_.GetClip(&kept_);
    }
    ~ClipKeeper() { canvas_.SetClip(kept_); }
    ClipKeeper(const ClipKeeper&) = delete;
    ClipKeeper& operator=(const ClipKeeper&) = delete;

    const Rect& kept() const { return kept_; }
    // Narrows the clip to its overlap with area.
    void Narrow(const Rect& area)
    {
        Rect current;
        canvas_.GetClip(&current);
        canvas_.SetClip(Intersection(area, current));
    }
    // Narrows the clip to a dirty rectangle given in screen coordinates, when there is one.
    void NarrowToDirty(const Rect* dirty, int32_t dx, int32_t dy)
    {
        if (dirty)
            Narrow(Moved(*dirty, -dx, -dy));
    }

private:
    CanvasInterface& canvas_;
    Rect kept_ {0, 0, 0, 0};
};

} // namespace quellar
