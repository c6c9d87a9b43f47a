#pragma once

#include "kernel/geometry/Geometry.h"

namespace quellar {

// Rectangle helpers of the canvas code, by value.

inline Rect Intersection(const Rect& a, const Rect& b)
{
    Rect out;
    Rect::Intersect(&a, &out, &b);
    return out;
}

inline Rect Moved(const Rect& r, int32_t dx, int32_t dy)
{
    return Rect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

inline int32_t Width(const Rect& r)
{
    return r.right - r.left;
}

inline int32_t Height(const Rect& r)
{
    return r.bottom - r.top;
}

} // namespace quellar
