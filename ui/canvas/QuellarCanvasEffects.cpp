// The canvas effects of the skin (gradients with rounded corners, alpha blur and dilation, the
// drop shadow, the outline around light content and the shadow mask) and its one-pixel lines.

#include "kernel/arith/Arithmetic.h"
#include "kernel/geometry/Color.h"
#include "kernel/services/Create.h"
#include "ui/canvas/CanvasGeometry.h"
#include "ui/canvas/QuellarCanvas.h"
#include "ui/canvas/SurfaceLockScope.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace quellar {

namespace {

// The window buffer of the blur and dilation passes: enough for blur shifts up to 5 and dilation
// radii up to 31 without growing.
constexpr int32_t kWindowValues = 64;
constexpr int32_t kMaxDilateRadius = 60;

uint32_t WithAlpha(uint32_t colour, int32_t alpha)
{
    return (colour & 0x00FFFFFF) | static_cast<uint32_t>(alpha & 0xFF) << 24;
}

// Moves the end points of a line into the clip (inclusive bounds right - 1 and bottom - 1) along
// the line through the original points; false when nothing of the line lies inside.
bool ClipLine(const Rect& clip, int32_t& x0, int32_t& y0, int32_t& x1, int32_t& y1)
{
    if (!HasArea(clip))
        return false;
    const int32_t l = clip.left;
    const int32_t r = clip.right - 1;
    const int32_t t = clip.top;
    const int32_t b = clip.bottom - 1;
    const auto inside = [&](int32_t x, int32_t y) { return x >= l && x <= r && y >= t && y <= b; };
    if (inside(x0, y0) && inside(x1, y1))
        return true;
    if ((x0 == x1 && y0 == y1) || (x0 < l && x1 < l) || (x0 > r && x1 > r))
        return false;
    const int64_t a = int64_t {y0} - y1;
    const int64_t bc = int64_t {x1} - x0;
    const int64_t c = int64_t {x0} * y1 - int64_t {x1} * y0;
    const auto clampX = [&](int32_t& x, int32_t& y, int32_t bound) {
        x = bound;
        if (a != 0)
            y = static_cast<int32_t>(-(c + a * x) / bc);
    };
    if (x0 < l)
        clampX(x0, y0, l);
    if (x1 < l)
        clampX(x1, y1, l);
    if (x0 > r)
        clampX(x0, y0, r);
    if (x1 > r)
        clampX(x1, y1, r);
    if ((y0 < t && y1 < t) || (y0 > b && y1 > b))
        return false;
    const auto clampY = [&](int32_t& x, int32_t& y, int32_t bound) {
        y = bound;
        if (bc != 0)
            x = static_cast<int32_t>(-(c + bc * y) / a);
    };
    if (y0 < t)
        clampY(x0, y0, t);
    if (y1 < t)
        clampY(x1, y1, t);
    if (y0 > b)
        clampY(x0, y0, b);
    if (y1 > b)
        clampY(x1, y1, b);
    // A line passing just beside a corner can come out with a point still outside: nothing of it
    // is drawn rather than pixels beyond the clip.
    return inside(x0, y0) && inside(x1, y1);
}

// The points of the line from (x0, y0) to (x1, y1), both included, in the order walked:
// plot(x, y, k) with k counting down from the number of points to 1.
template<class Plot>
void WalkLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Plot&& plot)
{
    const int32_t dx = std::abs(x1 - x0) + 1;
    const int32_t dy = std::abs(y1 - y0) + 1;
    const int32_t stepX = x1 < x0 ? -1 : 1;
    const int32_t stepY = y1 < y0 ? -1 : 1;
    const bool alongX = dx >= dy;
    const int32_t major = alongX ? dx : dy;
    const int32_t minor = alongX ? dy : dx;
    int32_t error = minor / 2;
    int32_t x = x0;
    int32_t y = y0;
    for (int32_t k = major; k >= 1; --k) {
        plot(x, y, k);
        error += minor;
        if (error >= major) {
            error -= major;
            if (alongX)
                y += stepY;
            else
                x += stepX;
        }
        if (alongX)
            x += stepX;
        else
            y += stepY;
    }
}

// The running sums of a line's values over the window [p - reach + 1, p + reach] of every
// position p, positions outside [0, length) counting as 0: result(p, sum).
template<class Value, class Result>
void WindowSums(int32_t length, int32_t reach, Value&& value, Result&& result)
{
    int64_t sum = 0;
    for (int32_t q = 0; q <= reach && q < length; ++q)
        sum += value(q);
    for (int32_t p = 0; p < length; ++p) {
        result(p, sum);
        const int64_t entering = int64_t {p} + reach + 1;
        const int64_t leaving = int64_t {p} - reach + 1;
        if (entering < length)
            sum += value(static_cast<int32_t>(entering));
        if (leaving >= 0)
            sum -= value(static_cast<int32_t>(leaving));
    }
}

// out[p] := the mean over the window of 2^(shift + 1) positions around p.
void BlurByteLine(const uint8_t* in, int32_t length, uint8_t* out, ptrdiff_t outStep, int32_t shift)
{
    WindowSums(length, 1 << shift, [in](int32_t q) { return in[q]; },
        [&](int32_t p, int64_t sum) { out[p * outStep] = static_cast<uint8_t>(std::min<int64_t>(sum >> (shift + 1), 255)); });
}

// The row pass over every row of the area, then the column pass over every column, stepping by
// the surface's row distance in bytes (the area is at least two rows high).
template<class RowPass, class ColumnPass>
void RowsThenColumns(ImageSurfaceInterface& surface, const Rect& area, RowPass&& rowPass, ColumnPass&& columnPass)
{
    for (int32_t y = area.top; y < area.bottom; ++y) {
        if (uint32_t* row = surface.GetScanline(y))
            rowPass(row + area.left, Width(area));
    }
    uint32_t* top = surface.GetScanline(area.top);
    uint32_t* next = surface.GetScanline(area.top + 1);
    if (!top || !next)
        return;
    const auto stride = static_cast<int32_t>(reinterpret_cast<uint8_t*>(next) - reinterpret_cast<uint8_t*>(top));
    for (int32_t x = area.left; x < area.right; ++x)
        columnPass(top + x, stride, Height(area));
}

} // namespace

ResultCode QuellarCanvas::FillGradient(Rect rect, const uint32_t* topLeft, const uint32_t* topRight,
    const uint32_t* bottomLeft, const uint32_t* bottomRight, const Rect* clip, int32_t radius, int32_t blend,
    int32_t antialias)
{
    ObjectLock hold(lock());
    if (!surface_ || !lineUtils_)
        return Result::Failed;
    const Rect c = clip ? DrawingArea(*clip) : DrawingArea(clip_);
    const uint32_t k0 = *topLeft;
    const uint32_t k1 = *topRight;
    const uint32_t k2 = *bottomLeft;
    const uint32_t k3 = *bottomRight;
    if (radius <= 0 && k0 == k1 && k0 == k2 && k0 == k3) {
        const Rect area = Intersection(rect, c);
        return blend ? BlendRect(area, &k0) : FillRect(area, &k0);
    }
    const int32_t stepY = 65536 / std::max(Height(rect) - 1, 1);
    const int32_t stepX = Width(rect) < 1 ? 0 : 65536 / Width(rect);
    const auto span = [&](uint32_t* row, int32_t clipLeft, int32_t clipRight, const uint32_t* left,
                          const uint32_t* right) {
        if (blend)
            lineUtils_->GradientSpanBlend(row, rect.left, clipLeft, rect.right, clipRight, left, right, stepX);
        else
            lineUtils_->GradientSpan(row, rect.left, clipLeft, rect.right, clipRight, left, right, stepX);
    };
    const auto blendFill = [&](uint32_t* row, int32_t from, int32_t to, const uint32_t* colour) {
        if (to > from)
            lineUtils_->BlendFill(row + from, colour, to - from);
    };
    SurfaceLockScope surfaceLock(notifier_);
    const auto rowColours = [&](int32_t y, uint32_t& left, uint32_t& right) {
        const int32_t t = std::clamp(static_cast<int32_t>((int64_t {y - rect.top} * stepY) >> 8), 0, 256);
        left = BlendColor(k0, k2, t);
        right = BlendColor(k1, k3, t);
    };
    const auto rowOf = [&](int32_t y) -> uint32_t* {
        return y >= c.top && y < c.bottom ? surface_->GetScanline(y) : nullptr;
    };

    if (radius <= 0) {
        for (int32_t y = std::max(rect.top, c.top); y < std::min(rect.bottom, c.bottom); ++y) {
            uint32_t left;
            uint32_t right;
            rowColours(y, left, right);
            if (uint32_t* row = rowOf(y))
                span(row, c.left, c.right, &left, &right);
        }
        return Result::Ok;
    }

    // The square root is taken in 32 bits: radii beyond it round every corner the same.
    const int64_t r = std::min(radius, 32766);
    const int32_t mid = (rect.top + rect.bottom) / 2;
    const auto pass = [&](int32_t first, int32_t last, int32_t step) {
        int32_t previousStart = 0;
        for (int32_t y = first; step > 0 ? y <= last : y >= last; y += step) {
            int64_t d = 0;
            if (y < rect.top + r)
                d = rect.top + r - y;
            else if (y >= rect.bottom - r)
                d = rect.bottom - r - y;
            const int32_t inset = d == 0 ? 0 : static_cast<int32_t>(r - IntSqrt(static_cast<int32_t>(r * r - d * d)));
            const int32_t sx = rect.left + inset;
            const int32_t ex = rect.right - inset;
            const int32_t clipL = std::max(c.left, sx);
            const int32_t clipR = std::min(c.right, ex);
            int32_t edge = 0;
            if (antialias)
                edge = y == first ? std::abs((ex - sx + 1) / 2) : std::abs(sx - previousStart) + 1;
            previousStart = sx;
            uint32_t* row = rowOf(y);
            if (!row)
                continue;
            uint32_t left;
            uint32_t right;
            rowColours(y, left, right);
            if (edge < 1) {
                span(row, clipL, clipR, &left, &right);
                continue;
            }
            const uint32_t leftEdge = WithAlpha(left, blend ? static_cast<int32_t>(left >> 25) : 0x80);
            const uint32_t rightEdge = WithAlpha(right, blend ? static_cast<int32_t>(right >> 25) : 0x80);
            blendFill(row, std::max(sx, clipL), std::min(sx + edge, clipR), &leftEdge);
            const int32_t middleFrom = std::max(sx + edge, clipL);
            const int32_t middleTo = std::min(ex - edge, clipR);
            if (middleTo > middleFrom)
                span(row, middleFrom, middleTo, &left, &right);
            blendFill(row, std::max(ex - edge, clipL), std::min(ex, clipR), &rightEdge);
        }
    };
    pass(rect.top, mid, 1);
    pass(rect.bottom - 1, mid + 1, -1);
    return Result::Ok;
}

ResultCode QuellarCanvas::BlurAlpha(Rect rect, int32_t shift)
{
    ObjectLock hold(lock());
    if (!surface_ || !lineUtils_)
        return Result::Failed;
    const Rect area = DrawingArea(rect);
    // A window wider than the canvas can never fit a rectangle.
    if (shift < 1 || shift > 29)
        return Result::Ok;
    const int32_t window = 1 << (shift + 1);
    if (window > Width(area) || window > Height(area))
        return Result::Ok;
    std::vector<int32_t> values(std::max(window, kWindowValues));
    const int32_t capacity = static_cast<int32_t>(values.size());
    SurfaceLockScope surfaceLock(notifier_);
    RowsThenColumns(
        *surface_, area,
        [&](uint32_t* row, int32_t width) { lineUtils_->BlurAlphaRow(row, shift, values.data(), capacity, width); },
        [&](uint32_t* column, int32_t stride, int32_t height) {
            lineUtils_->BlurAlphaColumn(column, stride, shift, values.data(), capacity, height);
        });
    return Result::Ok;
}

ResultCode QuellarCanvas::DilateAlpha(Rect rect, int32_t radius)
{
    ObjectLock hold(lock());
    if (!surface_ || !lineUtils_)
        return Result::Failed;
    const Rect area = DrawingArea(rect);
    if (radius < 1)
        return Result::Ok;
    radius = std::min(radius, kMaxDilateRadius);
    if (2 * radius > Width(area) || 2 * radius > Height(area))
        return Result::Ok;
    int32_t values[2 * kMaxDilateRadius + 1];
    const int32_t capacity = 2 * radius + 1;
    SurfaceLockScope surfaceLock(notifier_);
    RowsThenColumns(
        *surface_, area,
        [&](uint32_t* row, int32_t width) { lineUtils_->DilateAlphaRow(row, radius, values, capacity, width); },
        [&](uint32_t* column, int32_t stride, int32_t height) {
            lineUtils_->DilateAlphaColumn(column, stride, radius, values, capacity, height);
        });
    return Result::Ok;
}

ResultCode QuellarCanvas::MakeGlow(int32_t shift, int32_t yOffset, InterfaceView* image)
{
    const QuellarPtr<ImageSurfaceInterface> picture = Resolve(image);
    if (!surface_ || !picture)
        return Result::Failed;
    // Beyond this shift every window spans the whole clip and the glow rounds to 0.
    shift = std::clamp(shift, 0, 24);
    const int32_t reach = 1 << shift;
    const Rect area = DrawingArea(clip_);
    if (!HasArea(area))
        return Result::Ok;
    const int32_t width = Width(area);
    const int32_t height = Height(area);
    SurfaceLockScope surfaceLock(notifier_);
    SurfaceLockScope imageLock(static_cast<SurfaceLockInterface*>(picture->QueryInterface(SurfaceLockInterface::kId)));
    // The row pass goes to a block of its own rather than into the pixels: rows the image does
    // not reach count as 0 instead of whatever the canvas held there.
    std::vector<int32_t> rows(static_cast<size_t>(width) * height);
    const int32_t imageWidth = picture->GetWidth();
    for (int32_t y = area.top; y < area.bottom; ++y) {
        const int32_t imageRow = y - yOffset;
        const uint32_t* source = imageRow >= 0 && imageRow < picture->GetHeight() ? picture->GetScanline(imageRow)
                                                                                  : nullptr;
        if (!source)
            continue;
        int32_t* out = &rows[static_cast<size_t>(y - area.top) * width];
        WindowSums(width, reach,
            [&](int32_t q) { return area.left + q < imageWidth ? source[area.left + q] >> 24 : 0u; },
            [&](int32_t p, int64_t sum) { out[p] = static_cast<int32_t>(sum >> shift); });
    }
    for (int32_t x = 0; x < width; ++x) {
        WindowSums(height, reach, [&](int32_t q) { return rows[static_cast<size_t>(q) * width + x]; },
            [&](int32_t p, int64_t sum) {
                const auto glow = static_cast<uint32_t>(std::min<int64_t>(sum >> shift, 255));
                surface_->GetScanline(area.top + p)[area.left + x] = glow << 24 | 0xFFFFFF;
            });
    }
    return Result::Ok;
}

ResultCode QuellarCanvas::DropShadow(Rect rect, int32_t dx, int32_t dy, const uint32_t* colour, int32_t alpha)
{
    if (!surface_)
        return Result::Failed;
    if (dx == 0 && dy == 0)
        return Result::Ok;
    const uint32_t shadow = WithAlpha(*colour, alpha);
    // Shrunk on the side the shadow moves towards, so every shadow pixel lands inside the clip.
    Rect area = DrawingArea(clip_);
    // A move of the whole area or more leaves nothing; kept there so the shrinking cannot overflow.
    dx = std::clamp(dx, -Width(area), Width(area));
    dy = std::clamp(dy, -Height(area), Height(area));
    (dx > 0 ? area.right : area.left) -= dx;
    (dy > 0 ? area.bottom : area.top) -= dy;
    const Rect r = Intersection(rect, area);
    if (!HasArea(r))
        return Result::Ok;
    SurfaceLockScope surfaceLock(notifier_);
    // The rectangle is read whole before the shadow is laid, which may overlap it.
    std::vector<uint32_t> copy(static_cast<size_t>(Width(r)) * Height(r));
    for (int32_t y = r.top; y < r.bottom; ++y)
        std::copy_n(surface_->GetScanline(y) + r.left, Width(r), copy.begin() + (y - r.top) * Width(r));
    for (int32_t y = r.top; y < r.bottom; ++y) {
        uint32_t* destination = surface_->GetScanline(y + dy) + r.left + dx;
        const uint32_t* source = copy.data() + (y - r.top) * Width(r);
        for (int32_t i = 0; i < Width(r); ++i) {
            const uint32_t d = destination[i];
            destination[i] = BlendColor(d, shadow, static_cast<int32_t>(((255 - (d >> 24)) * (source[i] >> 24)) >> 8));
        }
    }
    return Result::Ok;
}

ResultCode QuellarCanvas::DrawOutline(Rect rect, int32_t width, const uint32_t* colour)
{
    if (!surface_)
        return Result::Failed;
    if (width == 0)
        return Result::Ok;
    const uint32_t outline = WithAlpha(*colour, 255);
    const auto dark = [](uint32_t p) {
        return 29 * (p & 0xFF) + 77 * ((p >> 16) & 0xFF) + 150 * ((p >> 8) & 0xFF) < 256;
    };
    const Rect r = DrawingArea(rect);
    if (!HasArea(r))
        return Result::Ok;
    QuellarPtr<CanvasInterface> mask = quellar::Create<CanvasInterface>();
    if (!mask || mask->Create(Width(r), Height(r), 0, nullptr, 0) < 0)
        return Result::Failed;
    {
        SurfaceLockScope surfaceLock(notifier_);
        for (int32_t y = r.top; y < r.bottom; ++y) {
            const uint32_t* pixels = surface_->GetScanline(y) + r.left;
            uint32_t* masked = mask->GetScanline(y - r.top);
            for (int32_t i = 0; i < Width(r); ++i)
                masked[i] = dark(pixels[i]) ? 0 : 0xFFFFFFFF;
        }
    }
    mask->DilateAlpha({0, 0, Width(r), Height(r)}, width);
    SurfaceLockScope surfaceLock(notifier_);
    for (int32_t y = r.top; y < r.bottom; ++y) {
        uint32_t* pixels = surface_->GetScanline(y) + r.left;
        const uint32_t* masked = mask->GetScanline(y - r.top);
        for (int32_t i = 0; i < Width(r); ++i) {
            if (masked[i] != 0 && dark(pixels[i]))
                pixels[i] = outline;
        }
    }
    return Result::Ok;
}

QuellarPtr<>& QuellarCanvas::MakeShadowMask(QuellarPtr<>& out, int32_t shift, int32_t dx, int32_t dy, Rect rect)
{
    out = nullptr;
    if (!surface_ || shift <= 0)
        return out;
    // Beyond this shift every window covers the whole layer with a mean that rounds to 0.
    shift = std::min(shift, 24);
    const int32_t width = surface_->GetWidth();
    const int32_t height = surface_->GetHeight();
    const int32_t w8 = (width + 7) / 8 * 8;
    const int32_t h8 = (height + 7) / 8 * 8;
    const int32_t reach = 1 << shift;
    // A move past the layer and its window leaves nothing of the blur: keep the blocks small.
    dx = std::clamp(dx, 0, w8 + reach);
    dy = std::clamp(dy, 0, h8 + reach);

    // The layer: opaque inside the rectangle, else the canvas's alpha (transparent beyond its
    // pixels when its size is not a multiple of 8).
    std::vector<uint8_t> layer(static_cast<size_t>(w8) * h8);
    const Rect inside = Width(rect) > 0 && Height(rect) > 0 ? rect : Rect {0, 0, 0, 0};
    for (int32_t y = 0; y < h8; ++y) {
        const uint32_t* pixels = y < height ? surface_->GetScanline(y) : nullptr;
        for (int32_t x = 0; x < w8; ++x) {
            uint8_t alpha = pixels && x < width ? static_cast<uint8_t>(pixels[x] >> 24) : 0;
            if (x >= inside.left && x < inside.right && y >= inside.top && y < inside.bottom)
                alpha = 255;
            layer[static_cast<size_t>(y) * w8 + x] = alpha;
        }
    }
    // Blurred along the rows into the columns of a transposed block, moved down by dy; then along
    // those columns back into rows, moved right by dx.
    const int32_t columnLength = h8 + dy;
    const int32_t rowLength = w8 + dx;
    std::vector<uint8_t> transposed(static_cast<size_t>(w8) * columnLength);
    for (int32_t y = 0; y < h8; ++y)
        BlurByteLine(&layer[static_cast<size_t>(y) * w8], w8, &transposed[static_cast<size_t>(y) + dy], columnLength,
            shift);
    std::vector<uint8_t> blurred(static_cast<size_t>(columnLength) * rowLength);
    for (int32_t x = 0; x < w8; ++x)
        BlurByteLine(&transposed[static_cast<size_t>(x) * columnLength], columnLength,
            &blurred[static_cast<size_t>(x) + dx], rowLength, shift);

    QuellarPtr<ImageSurfaceInterface> mask = quellar::Create<ImageSurfaceInterface>();
    if (!mask || mask->Create(w8 / 4, h8, 0, nullptr, 0) < 0)
        return out;
    for (int32_t y = 0; y < h8; ++y) {
        auto* bytes = reinterpret_cast<uint8_t*>(mask->GetScanline(y));
        for (int32_t x = 0; x < w8; ++x) {
            const int32_t sum = blurred[static_cast<size_t>(y) * rowLength + x] + layer[static_cast<size_t>(y) * w8 + x];
            bytes[x] = static_cast<uint8_t>(std::min(sum, 255));
        }
    }
    out = mask;
    return out;
}

ResultCode QuellarCanvas::DrawLineColor(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint32_t* colour)
{
    const uint32_t copy = *colour;
    return DrawLine(x0, y0, x1, y1, &copy);
}

ResultCode QuellarCanvas::DrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint32_t* colour)
{
    ObjectLock hold(lock());
    if (!surface_ || !colour || !ClipLine(DrawingArea(clip_), x0, y0, x1, y1))
        return Result::Ok;
    if (y1 < y0) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    SurfaceLockScope surfaceLock(notifier_);
    WalkLine(x0, y0, x1, y1, [&](int32_t x, int32_t y, int32_t) { surface_->GetScanline(y)[x] = *colour; });
    return Result::Ok;
}

ResultCode QuellarCanvas::DrawHorizonLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint32_t* colour,
    int32_t* horizon, const uint32_t* hiddenColour)
{
    ObjectLock hold(lock());
    if (!surface_ || !colour || !hiddenColour || !horizon || !ClipLine(DrawingArea(clip_), x0, y0, x1, y1))
        return Result::Ok;
    // Walked upwards, from the lower end.
    if (y0 < y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
    }
    const int32_t lastColumn = surface_->GetWidth() - 1;
    SurfaceLockScope surfaceLock(notifier_);
    WalkLine(x0, y0, x1, y1, [&](int32_t x, int32_t y, int32_t k) {
        uint32_t& pixel = surface_->GetScanline(y)[x];
        if (y < horizon[x]) {
            horizon[x] = y;
            pixel = *colour;
            return;
        }
        const bool hidden = (x == 0 || horizon[x - 1] <= y) && (x == lastColumn || horizon[x + 1] <= y);
        if (!hidden)
            pixel = *colour;
        else if ((*hiddenColour >> 24) != 0 && (k / 4) % 2 == 0 && pixel != *colour)
            pixel = *hiddenColour;
    });
    return Result::Ok;
}

} // namespace quellar
