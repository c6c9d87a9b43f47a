/*
 * Computes integer rectangles, points, spans and line setups for code that must agree on exact
 * pixels. The private helpers work on values; the public rectangle functions copy their inputs in,
 * call a helper and copy the result out. Because reading is finished before the first write, an
 * output may overlap an input. Intersection, quarter turns and proportional mapping each have one
 * helper that the larger operations build on, so a change to its rounding or its empty case
 * reaches all of them.
 */
#include "kernel/geometry/Geometry.h"

#include "kernel/arith/Arithmetic.h"

#include <algorithm>
#include <cstring>

namespace quellar {

namespace {

Rect Load(const Rect* address)
{
    Rect r;
    // Copied bytewise because the address may be unaligned; reading the fields through the pointer
    // would not be valid there.
    std::memcpy(&r, address, sizeof r);
    return r;
}

Rect* Store(Rect* address, const Rect& r)
{
    std::memcpy(address, &r, sizeof r);
    return address;
}

int32_t Width(const Rect& r)
{
    return r.right - r.left;
}

int32_t Height(const Rect& r)
{
    return r.bottom - r.top;
}

// In 64 bits: a 32-bit product overflows for rectangles beyond 46,340 pixels a side.
int64_t Area(const Rect& r)
{
    return static_cast<int64_t>(Width(r)) * Height(r);
}

Rect IntersectOf(const Rect& a, const Rect& b)
{
    Rect r { std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
        std::min(a.bottom, b.bottom) };
    // The comparison is strict, so rectangles that merely touch keep their zero-width or
    // zero-height overlap. When they are apart the result sits at a's corner, which makes the
    // argument order matter: ClipBlit passes its destination first for that reason.
    if (r.right < r.left || r.bottom < r.top)
        return Rect { a.left, a.top, a.left, a.top };
    return r;
}

Rect UnionOf(const Rect& a, const Rect& b)
{
    return Rect { std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
        std::max(a.bottom, b.bottom) };
}

Point RotatedPoint(Point p, Orientation o)
{
    switch (o & 3) {
    case 1:
        return Point { -p.y, p.x };
    case 2:
        return Point { -p.x, -p.y };
    case 3:
        return Point { p.y, -p.x };
    default:
        return p;
    }
}

Rect RotatedRect(const Rect& r, Orientation o)
{
    const int32_t w = Width(r);
    const int32_t h = Height(r);
    switch (o & 3) {
    case 1:
        // The corner stays fixed while the former height extends to its left. {10, 20, 40, 30} is
        // 30 by 10 and becomes {0, 20, 10, 50}, 10 by 30.
        return Rect { r.left - h, r.top, r.left, r.top + w };
    case 2:
        return Rect { r.left - w, r.top - h, r.left, r.top };
    case 3:
        return Rect { r.left, r.top - w, r.left + h, r.top };
    default:
        return r;
    }
}

Rect Moved(const Rect& r, int32_t dx, int32_t dy)
{
    return Rect { r.left + dx, r.top + dy, r.right + dx, r.bottom + dy };
}

Rect TransformedRect(const Rect& r, Orientation o, int32_t dx, int32_t dy)
{
    // Turns the corner and the shape separately: the rectangle is brought to the origin, turned
    // there, and moved to where its corner lands. With one turn and no offset, {10, 20, 40, 30}
    // has its corner go to (-20, 10) and ends as {-30, 10, -20, 40}.
    const Point origin { r.left + dx, r.top + dy };
    const Point moved = RotatedPoint(origin, o);
    return Moved(RotatedRect(Moved(r, -origin.x, -origin.y), o), moved.x, moved.y);
}

// v * factor / 256 to the nearest, halves away from zero.
int32_t ScaleNearest(int32_t v, int32_t factor)
{
    const int64_t product = static_cast<int64_t>(v) * factor;
    // Division truncates toward zero, so the half is added with the product's sign. With factor
    // 128, 3 gives (384 + 128) / 256 = 2 and -3 gives -2.
    return static_cast<int32_t>((product + (product < 0 ? -128 : 128)) / 256);
}

int32_t ScaleTruncated(int32_t v, int32_t factor)
{
    return static_cast<int32_t>(static_cast<int64_t>(v) * factor / 256);
}

// to + length * offset / span to the nearest, halves away from zero.
int32_t MapCoordinate(int32_t offset, int32_t span, int32_t length, int32_t to)
{
    // The span must not be 0; MappedPoint sees to that. Offset 1 of span 3 over length 10 gives
    // (10 + 1) / 3 = 3, offset 2 gives (20 + 1) / 3 = 7.
    const int64_t product = static_cast<int64_t>(length) * offset;
    const int32_t half = span / 2;
    return to + static_cast<int32_t>((product + (product < 0 ? -half : half)) / span);
}

Point MappedPoint(const Rect& from, int32_t x, int32_t y, const Rect& to)
{
    const int32_t w = Width(from);
    const int32_t h = Height(from);
    if (w == 0 || h == 0)
        return Point { to.left, to.top };
    return Point { MapCoordinate(x - from.left, w, Width(to), to.left),
        MapCoordinate(y - from.top, h, Height(to), to.top) };
}

bool Inside(const Rect& inner, const Rect& outer)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right
        && inner.bottom <= outer.bottom;
}

} // namespace

Point* Point::Scale256(Point* out, const Point* p, int32_t factor)
{
    *out = Point { ScaleNearest(p->x, factor), ScaleNearest(p->y, factor) };
    return out;
}

Point* Point::Rotate(const Point* p, Point* out, Orientation o)
{
    *out = RotatedPoint(*p, o);
    return out;
}

Point* Point::Interpolate(Point* out, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t n,
    int32_t d)
{
    if (d < 1) {
        *out = Point { x0, y0 };
        return out;
    }
    *out = Point { x0 + static_cast<int32_t>(MulDiv(x1 - x0, n, d)),
        y0 + static_cast<int32_t>(MulDiv(y1 - y0, n, d)) };
    return out;
}

Size* Size::Rotate(const Size* s, Size* out, Orientation o)
{
    *out = (o & 1) ? Size { s->height, s->width } : *s;
    return out;
}

Size* Size::ReduceRatio(const Size* s, Size* out, int32_t limit)
{
    Size r = *s;
    const auto reduce = [&r] {
        const int32_t divisor = Gcd(r.width, r.height);
        // Guards the division when both sides are 0 and there is no positive common divisor.
        if (divisor > 0) {
            r.width /= divisor;
            r.height /= divisor;
        }
    };
    reduce();
    if (limit >= 1 && (r.width > limit || r.height > limit)) {
        // Both sides are halved together to keep the ratio roughly intact. 1920 by 1080 arrives
        // here as 16 by 9, and limit 8 makes it 8 by 4, which the second reduction turns into 2 by
        // 1.
        while (r.width > limit || r.height > limit) {
            r.width /= 2;
            r.height /= 2;
        }
        reduce();
    }
    *out = r;
    return out;
}

Rect* Rect::Union(const Rect* a, Rect* out, const Rect* b)
{
    return Store(out, UnionOf(Load(a), Load(b)));
}

Rect* Rect::Intersect(const Rect* a, Rect* out, const Rect* b)
{
    return Store(out, IntersectOf(Load(a), Load(b)));
}

int32_t Rect::Intersects(const Rect* a, const Rect* b)
{
    const Rect r = IntersectOf(Load(a), Load(b));
    // The size test is needed because IntersectOf keeps zero-size overlaps: neighbours sharing
    // only an edge count as not intersecting.
    return Width(r) >= 1 && Height(r) >= 1 ? 1 : 0;
}

Rect* Rect::Include(const Rect* r, Rect* out, int32_t x, int32_t y)
{
    // The point is treated as an edge coordinate: right and bottom grow to x and y themselves, not
    // to one past them.
    const Rect v = Load(r);
    return Store(out,
        Rect { std::min(v.left, x), std::min(v.top, y), std::max(v.right, x), std::max(v.bottom, y) });
}

void Rect::Subtract(const Rect* r, const Rect* cut, Rect* out1, Rect* out2, Rect* out3, Rect* out4)
{
    const Rect v = Load(r);
    const Rect i = IntersectOf(Load(cut), v);
    if (Width(i) <= 0 || Height(i) <= 0) {
        Store(out1, v);
        Store(out2, Rect {});
        Store(out3, Rect {});
        Store(out4, Rect {});
        return;
    }
    // The bands above and below take the full width, and the side bands only the rows of the
    // overlap, so none overlap. Cutting {2, 3, 5, 6} from {0, 0, 10, 10} leaves areas of 30, 6, 15
    // and 40, which with the 9 removed make 100.
    Store(out1, Rect { v.left, v.top, v.right, i.top });
    Store(out2, Rect { v.left, i.top, i.left, i.bottom });
    Store(out3, Rect { i.right, i.top, v.right, i.bottom });
    Store(out4, Rect { v.left, i.bottom, v.right, v.bottom });
}

Rect* Rect::Rotate(const Rect* r, Rect* out, Orientation o)
{
    return Store(out, RotatedRect(Load(r), o));
}

Rect* Rect::Transform(const Rect* r, Rect* out, Orientation o, int32_t dx, int32_t dy)
{
    return Store(out, TransformedRect(Load(r), o, dx, dy));
}

Rect* Rect::ToRotatedFrame(const Rect* r, Rect* out, Orientation o, const Rect* frame)
{
    // For a frame {0, 0, 100, 50} and one turn this is {-50, 0, 0, 100}. {10, 20, 40, 30} turns to
    // {-30, 10, -20, 40} and, moved right by 50, becomes {20, 10, 30, 40} inside the 50 by 100
    // frame.
    const Rect turnedFrame = RotatedRect(Load(frame), o);
    return Store(out, Moved(TransformedRect(Load(r), o, 0, 0), -turnedFrame.left, -turnedFrame.top));
}

Rect* Rect::Scale256(Rect* out, const Rect* r, int32_t factor)
{
    const Rect v = Load(r);
    // The two roundings differ: with factor 128, {3, 3, 7, 7} becomes {2, 2, 3, 3}, 1.5 going up
    // and 3.5 going down.
    return Store(out,
        Rect { ScaleNearest(v.left, factor), ScaleNearest(v.top, factor), ScaleTruncated(v.right, factor),
            ScaleTruncated(v.bottom, factor) });
}

// Unlike the rectangle version, spans that do not meet are not collapsed: 0 to 4 against 6 to 9
// gives begin 6 and end 4, so test end > begin before using the length.
Span* Span::Intersect(const Span* a, Span* out, const Span* b)
{
    *out = Span { std::max(a->begin, b->begin), std::min(a->end, b->end) };
    return out;
}

int32_t Span::Intersects(const Span* a, const Span* b)
{
    return std::min(a->end, b->end) - std::max(a->begin, b->begin) > 0 ? 1 : 0;
}

LineStepper* LineStepper::Init(LineStepper* stepper, int32_t from, int32_t to, int32_t count)
{
    // Going from 10 to 3 yields direction -1, delta 7 and error 3. Starting the error at half the
    // delta centres the steps along the walk instead of bunching them at one end.
    const int32_t distance = to - from;
    const int32_t delta = distance < 0 ? -distance : distance;
    *stepper = LineStepper { from, (distance > 0) - (distance < 0), delta / 2, delta, count };
    return stepper;
}

Point* MapPoint(const Rect* from, Point* out, int32_t x, int32_t y, const Rect* to)
{
    *out = MappedPoint(Load(from), x, y, Load(to));
    return out;
}

Rect* MapRect(const Rect* from, Rect* out, const Rect* r, const Rect* to)
{
    const Rect f = Load(from);
    const Rect v = Load(r);
    const Rect t = Load(to);
    // Each corner is mapped by itself, not as a corner plus a scaled size, so rectangles that
    // share an edge still share it after rounding.
    const Point topLeft = MappedPoint(f, v.left, v.top, t);
    const Point bottomRight = MappedPoint(f, v.right, v.bottom, t);
    return Store(out, Rect { topLeft.x, topLeft.y, bottomRight.x, bottomRight.y });
}

void ClipBlit(const Rect* clip, Rect* source, Point* point)
{
    const Rect s = Load(source);
    const Rect destination { point->x, point->y, point->x + Width(s), point->y + Height(s) };
    const Rect visible = IntersectOf(destination, Load(clip));
    // Moves the visible part back into source coordinates, and must run before the point is
    // overwritten because it needs the old one. Source {5, 5, 15, 15} drawn at (-3, 0) and clipped
    // at 0 becomes {8, 5, 15, 15}, and the point (0, 0).
    Store(source, Moved(visible, s.left - point->x, s.top - point->y));
    *point = Point { visible.left, visible.top };
}

int32_t MergeRects(Rect* rects, int32_t count, int32_t slack)
{
    int32_t i = 0;
    while (i < count) {
        const Rect a = Load(rects + i);
        const int64_t areaA = Area(a);
        bool merged = false;
        for (int32_t j = 0; j < count && !merged; ++j) {
            if (j == i)
                continue;
            const Rect b = Load(rects + j);
            // Of two equal rectangles the first is dropped and the second stays, since an entry is
            // never compared with itself.
            if (Inside(a, b)) {
                merged = true;
            } else {
                const Rect u = UnionOf(a, b);
                // Two 10 by 10 squares side by side have a union of 200 and merge with slack 0;
                // with a gap of 2 the union is 220 and needs slack 20.
                if (Area(u) <= areaA + Area(b) + slack) {
                    Store(rects + j, u);
                    merged = true;
                }
            }
        }
        if (!merged) {
            ++i;
            continue;
        }
        // The next rectangle slides into place i, so i does not advance after a merge. The ranges
        // overlap, which calls for memmove.
        std::memmove(rects + i, rects + i + 1, sizeof(Rect) * static_cast<size_t>(count - i - 1));
        --count;
    }
    return count;
}

int32_t GuidEqual(const void* a, const void* b)
{
    return std::memcmp(a, b, 16) == 0 ? 1 : 0;
}

int32_t GuidNotEqual(const void* a, const void* b)
{
    return 1 - GuidEqual(a, b);
}

} // namespace quellar
