#pragma once

#include <cstdint>

namespace quellar {

// Integer geometry shared by media processing, rendering and the user interface. Every function
// writes its result into an out parameter and returns it; the exact rounding of each is part of
// its contract, because pixel positions computed elsewhere must match. Rectangles may lie at any
// byte alignment inside packed records, so they are only ever read and written bytewise, and an
// out rectangle may be the same object as any input.

// A count of quarter turns of which only the two low bits count. One quarter turn maps (x, y)
// to (-y, x).
using Orientation = uint32_t;

struct Point {
    int32_t x;
    int32_t y;

    // Both coordinates (v * factor / 256) to the nearest, halves away from zero.
    static Point* Scale256(Point* out, const Point* p, int32_t factor);
    static Point* Rotate(const Point* p, Point* out, Orientation o);
    // (x0, y0) + (x1 - x0, y1 - y0) * n / d, truncating; (x0, y0) when d < 1.
    static Point* Interpolate(Point* out, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t n,
        int32_t d);
};

struct Size {
    int32_t width;
    int32_t height;

    // Width and height swapped for odd orientations.
    static Size* Rotate(const Size* s, Size* out, Orientation o);
    // The aspect ratio in lowest terms; with limit >= 1 both are halved until neither exceeds it
    // and reduced once more, so (1920, 1080) with limit 8 gives (2, 1).
    static Size* ReduceRatio(const Size* s, Size* out, int32_t limit);
};

// Right and bottom are exclusive: a rectangle with right <= left or bottom <= top has no area.
struct Rect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;

    // The bounding box; empty inputs take part like any other.
    static Rect* Union(const Rect* a, Rect* out, const Rect* b);
    // The overlap. When the two do not meet, zero size at a's top-left; a zero-width or
    // zero-height overlap is kept as it is.
    static Rect* Intersect(const Rect* a, Rect* out, const Rect* b);
    // 1 when the overlap is at least one pixel wide and high, else 0.
    static int32_t Intersects(const Rect* a, const Rect* b);
    static Rect* Include(const Rect* r, Rect* out, int32_t x, int32_t y);
    // The four bands of r around its overlap with cut: above, left, right, below (any may be
    // empty). Without an overlap, out1 is r and the others are all 0.
    static void Subtract(const Rect* r, const Rect* cut, Rect* out1, Rect* out2, Rect* out3, Rect* out4);
    // r turned about its own top-left corner.
    static Rect* Rotate(const Rect* r, Rect* out, Orientation o);
    // r turned about the point (-dx, -dy); with dx = dy = 0, about the origin.
    static Rect* Transform(const Rect* r, Rect* out, Orientation o, int32_t dx, int32_t dy);
    // r turned about the origin, then moved by minus the top-left of frame turned about its own
    // top-left.
    static Rect* ToRotatedFrame(const Rect* r, Rect* out, Orientation o, const Rect* frame);
    // Left and top to the nearest (halves away from zero), right and bottom truncated toward zero.
    static Rect* Scale256(Rect* out, const Rect* r, int32_t factor);
};

inline bool HasArea(const Rect& r)
{
    return r.right > r.left && r.bottom > r.top;
}

inline bool SameRect(const Rect& a, const Rect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

struct Span {
    int32_t begin;
    int32_t end;

    static Span* Intersect(const Span* a, Span* out, const Span* b);
    // 1 when the overlap is not empty.
    static int32_t Intersects(const Span* a, const Span* b);
};

// The state of an integer line walk, advanced by its users.
struct LineStepper {
    int32_t position;
    int32_t direction; // -1, 0 or 1
    int32_t error;
    int32_t delta;
    int32_t count;

    static LineStepper* Init(LineStepper* stepper, int32_t from, int32_t to, int32_t count);
};

// (x, y) in `from` mapped proportionally into `to`, to the nearest (halves away from zero);
// to's top-left when `from` has no width or no height.
Point* MapPoint(const Rect* from, Point* out, int32_t x, int32_t y, const Rect* to);
Rect* MapRect(const Rect* from, Rect* out, const Rect* r, const Rect* to);

// Clips a blit of `source` to `point` against `clip`: the point moves to the top-left of the part
// that lands inside clip, and source shrinks to exactly that part. When nothing lands inside,
// source shrinks to zero size at its own top-left and the point stays.
void ClipBlit(const Rect* clip, Rect* source, Point* point);

// Merges in place every rectangle that lies inside another, or whose union with another costs at
// most `slack` pixels more than the two areas; returns the new count.
int32_t MergeRects(Rect* rects, int32_t count, int32_t slack);

// Compare two 16-byte GUIDs at any alignment: 1 or 0.
int32_t GuidEqual(const void* a, const void* b);
int32_t GuidNotEqual(const void* a, const void* b);

} // namespace quellar
