// The canvas operations that put images onto it: axis-aligned (plain and blended, in parts,
// halved, stretched, tiled, turned by quarter turns, composed and cross-faded) and as the
// perspective strips of the 3D controls.

#include "kernel/geometry/Color.h"
#include "ui/canvas/CanvasGeometry.h"
#include "ui/canvas/PixelMath.h"
#include "ui/canvas/QuellarCanvas.h"
#include "ui/canvas/SurfaceLockScope.h"

#include "kernel/arith/Arithmetic.h"
#include "kernel/arith/FixedPoint.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

namespace quellar {

namespace {

// The area is in the image's own coordinates, starting at 0, 0, with the right and bottom edges
// exclusive, as elsewhere in the row and column loops here.
Rect AreaOf(ImageSurfaceInterface& image)
{
    return {0, 0, image.GetWidth(), image.GetHeight()};
}

// Positions play no part, only the extents. The stretching methods use this to recognise a copy
// that needs no scaling.
bool SameSize(const Rect& a, const Rect& b)
{
    return Width(a) == Width(b) && Height(a) == Height(b);
}

// The lock interface is asked of the image itself and handed straight to a SurfaceLockScope, which
// holds it while rows are read or written.
SurfaceLockInterface* LockViewOf(ImageSurfaceInterface& image)
{
    return static_cast<SurfaceLockInterface*>(image.QueryInterface(SurfaceLockInterface::kId));
}

// r's corners mapped from `from` into `to`, kept inside `to`.
Rect MapCorners(const Rect& from, const Rect& r, const Rect& to)
{
    // The two corners are mapped one by one, so the result follows the part of `from` that r
    // covers. The final intersection matters because the callers use the result as column and row
    // indexes.
    Point topLeft;
    Point bottomRight;
    MapPoint(&from, &topLeft, r.left, r.top, &to);
    MapPoint(&from, &bottomRight, r.right, r.bottom, &to);
    return Intersection({topLeft.x, topLeft.y, bottomRight.x, bottomRight.y}, to);
}

// |factor1 * n * factor2| with both factors 16.16, truncated toward zero to whole pixels.
int32_t ScaledExtent(int32_t factor1, int32_t n, int32_t factor2)
{
    // The product of two 16.16 factors carries 32 fraction bits, hence two divisions by 65536.
    // With 32768 (a half), 100 and 131072 (two) it gives 100 pixels. The cap at INT32_MAX / 4 lets
    // DrawImageTransformed add two extents without leaving 32 bits.
    const int64_t pixels = (int64_t {factor1} * n * factor2 / 65536) / 65536;
    return static_cast<int32_t>(std::min<int64_t>(pixels < 0 ? -pixels : pixels, INT32_MAX / 4));
}

Point Moved(Point p, int32_t dx, int32_t dy)
{
    return {p.x + dx, p.y + dy};
}

} // namespace

// Runs work with the object lock, the canvas lock and the image lock held, and refuses with Failed
// if the surface, the line routines or the image is missing. Ok says only that work ran: it may
// have returned early without drawing. StretchImage and TileImage get here with the object lock
// already held, so that lock must allow the same thread to take it again.
template<class Work>
ResultCode QuellarCanvas::WithImage(ImageSurfaceInterface* image, Work&& work)
{
    ObjectLock hold(lock());
    if (!surface_ || !lineUtils_ || !image)
        return Result::Failed;
    // The scopes end in reverse order: the image is released first, then the canvas surface, and
    // last the object lock.
    SurfaceLockScope surfaceLock(notifier_);
    SurfaceLockScope imageLock(LockViewOf(*image));
    work(*image);
    return Result::Ok;
}

// With pictures_ set, the image comes from its GetImage, otherwise from the argument's own
// interface. A null argument gives an empty pointer, which WithImage turns into Failed.
QuellarPtr<ImageSurfaceInterface> QuellarCanvas::Resolve(InterfaceView* image)
{
    QuellarPtr<ImageSurfaceInterface> surface;
    if (!image)
        return surface;
    if (pictures_)
        pictures_->GetImage(surface, image);
    else
        surface = QueryAs<ImageSurfaceInterface>(image);
    return surface;
}

// The query here only serves to learn the size. DrawImagePart resolves the image again and cuts
// this area to the picture it really reads.
ResultCode QuellarCanvas::DrawImage(int32_t x, int32_t y, InterfaceView* image)
{
    const QuellarPtr<ImageSurfaceInterface> surface = QueryAs<ImageSurfaceInterface>(image);
    if (!surface)
        return Result::Failed;
    return DrawImagePart(x, y, AreaOf(*surface), surface.get(), 0);
}

// Takes the same path as DrawImage, but with the blend flag set, so the rows go through Blend
// instead of Copy.
ResultCode QuellarCanvas::DrawImageAlpha(int32_t x, int32_t y, InterfaceView* image)
{
    const QuellarPtr<ImageSurfaceInterface> surface = QueryAs<ImageSurfaceInterface>(image);
    if (!surface)
        return Result::Failed;
    return DrawImagePart(x, y, AreaOf(*surface), surface.get(), 1);
}

// Clips twice: the source against the picture, then the destination against the canvas. Both cuts
// keep every remaining pixel where it would have landed in the unclipped drawing.
ResultCode QuellarCanvas::DrawImagePart(int32_t x, int32_t y, Rect source, InterfaceView* image, int32_t blend)
{
    const QuellarPtr<ImageSurfaceInterface> resolved = Resolve(image);
    return WithImage(resolved.get(), [&](ImageSurfaceInterface& picture) {
        const Rect s = Intersection(source, AreaOf(picture));
        // What the picture cuts off on the left or top shifts the destination equally. A source
        // starting at column -5 and drawn at x = 100 is cut to column 0 and placed at 105.
        const Rect placed {x + (s.left - source.left), y + (s.top - source.top), 0, 0};
        const Rect unclipped {placed.left, placed.top, placed.left + Width(s), placed.top + Height(s)};
        const Rect d = DrawingArea(unclipped);
        if (!HasArea(d))
            return;
        // dx and dy lead from a canvas position to its source position. In that example dx is
        // -105, so canvas column 105 reads source column 0, and clipping the destination needs no
        // further correction.
        const int32_t dx = s.left - unclipped.left;
        const int32_t dy = s.top - unclipped.top;
        // Moving down on the same surface, the lower rows go first; within a row the copy is a
        // move, so a picture may also be shifted sideways onto itself.
        const bool bottomUp = dy < 0;
        for (int32_t k = 0; k < Height(d); ++k) {
            const int32_t v = bottomUp ? d.bottom - 1 - k : d.top + k;
            uint32_t* target = surface_->GetScanline(v);
            const uint32_t* from = picture.GetScanline(v + dy);
            // A row that either side can't supply is skipped, and the remaining rows are still
            // drawn.
            if (!target || !from)
                continue;
            if (blend)
                lineUtils_->Blend(target + d.left, from + d.left + dx, Width(d));
            else
                lineUtils_->Copy(target + d.left, from + d.left + dx, Width(d));
        }
    });
}

// Each canvas row is made from two neighbouring picture rows. The result is Ok even when WithImage
// refused and nothing was drawn.
ResultCode QuellarCanvas::DrawImageHalf(int32_t x, int32_t y, InterfaceView* image)
{
    const QuellarPtr<ImageSurfaceInterface> resolved = Resolve(image);
    WithImage(resolved.get(), [&](ImageSurfaceInterface& picture) {
        // Halving rounds down, so an odd last row or column is left out: a picture 5 rows high
        // gives 2 rows, read from rows 0 to 3. The lower row of a pair therefore stays inside the
        // picture.
        const Rect d = DrawingArea({x, y, x + picture.GetWidth() / 2, y + picture.GetHeight() / 2});
        for (int32_t v = d.top; v < d.bottom && HasArea(d); ++v) {
            uint32_t* target = surface_->GetScanline(v);
            const uint32_t* upper = picture.GetScanline(2 * (v - y));
            const uint32_t* lower = picture.GetScanline(2 * (v - y) + 1);
            if (!target || !upper || !lower)
                continue;
            // Columns cut off on the left count double in the source. Drawn at x = 10 but clipped
            // to start at 13, the row begins at source column 6.
            const int32_t column = 2 * (d.left - x);
            lineUtils_->HalveRows(target + d.left, lower + column, upper + column, Width(d));
        }
    });
    return Result::Ok;
}

// Draws the whole image, but with clip_ narrowed to the wanted part. Since clip_ is shared state,
// the caller must hold the object lock, and the old value has to be put back before returning.
ResultCode QuellarCanvas::SameSizeBlit(const Rect& destination, ImageSurfaceInterface* image, const Rect& source,
    int32_t blend)
{
    const Rect kept = clip_;
    clip_ = Intersection(kept,
        {destination.left, destination.top, destination.left + Width(source), destination.top + Height(source)});
    // The image is placed so that the source corner falls on the destination corner: a source
    // starting at column 20 for a destination at 50 puts the image at 30.
    const int32_t x = destination.left - source.left;
    const int32_t y = destination.top - source.top;
    const ResultCode result = blend ? DrawImageAlpha(x, y, image) : DrawImage(x, y, image);
    clip_ = kept;
    return result;
}

// Equal sizes take the plain copy in SameSizeBlit; other sizes are interpolated between columns
// and between rows. A null source means the whole picture. A source reaching outside is first cut
// to the picture, and what is left is spread over the full destination.
ResultCode QuellarCanvas::StretchImage(Rect destination, InterfaceView* image, int32_t blend, const Rect* source)
{
    const QuellarPtr<ImageSurfaceInterface> resolved = Resolve(image);
    ObjectLock hold(lock());
    if (!surface_ || !resolved)
        return Result::Failed;
    const Rect s = Intersection(source ? *source : AreaOf(*resolved), AreaOf(*resolved));
    if (SameSize(destination, s))
        return SameSizeBlit(destination, resolved.get(), s, blend);
    return WithImage(resolved.get(), [&](ImageSurfaceInterface& picture) {
        const Rect c = DrawingArea(destination);
        if (!HasArea(c))
            return;
        // Only the visible part of the destination is walked, so its corners are mapped back
        // first. The mapping is relative to the source's own corner, which is why s.left and s.top
        // are added afterwards.
        const Rect mapped = MapCorners(destination, c, {0, 0, Width(s), Height(s)});
        const Rect a {mapped.left + s.left, mapped.top + s.top, mapped.right + s.left, mapped.bottom + s.top};
        if (!HasArea(a))
            return;
        const int32_t w = Width(c);
        // The first and the last destination pixel fall exactly on the first and last of A.
        const int32_t step = w < 2 ? 0 : static_cast<int32_t>((int64_t {Width(a) - 1} * 65536) / (w - 1));
        for (int32_t y = c.top; y < c.bottom; ++y) {
            // The row position has 8 fraction bits. Stretching 3 rows to 5, the second row gets 2
            // * 1 * 256 / 4 = 128, halfway between the first two source rows. A single destination
            // row takes the first source row and avoids dividing by zero.
            const int64_t down = Height(c) < 2 ? 0 : (int64_t {Height(a) - 1} * (y - c.top) * 256) / (Height(c) - 1);
            const int64_t position = down + int64_t {a.top} * 256;
            const int32_t r = static_cast<int32_t>(position >> 8);
            // The 8 fraction bits are widened to 16, the same scale as step: 128 becomes 32768,
            // one half.
            const int32_t fraction = static_cast<int32_t>(position & 255) << 8;
            uint32_t* target = surface_->GetScanline(y);
            const uint32_t* row0 = picture.GetScanline(r);
            if (!target || !row0)
                continue;
            // Where there is no lower neighbour to mix with, the row is stretched along its own
            // length only.
            const uint32_t* row1 = picture.GetScanline(r + 1);
            uint32_t* out = target + c.left;
            if (!row1) {
                if (blend)
                    lineUtils_->StretchLinearBlend(out, row0 + a.left, w, step);
                else
                    lineUtils_->StretchLinear(out, row0 + a.left, w, step);
            } else if (blend) {
                lineUtils_->StretchBilinearBlend(out, row0 + a.left, row1 + a.left, w, step, fraction);
            } else {
                lineUtils_->StretchBilinearCopy(out, row0 + a.left, row1 + a.left, w, step, fraction);
            }
        }
    });
}

// Picks single source pixels instead of interpolating and has no source argument, so the whole
// picture is stretched. Equal sizes again go to SameSizeBlit.
ResultCode QuellarCanvas::StretchImageFast(Rect destination, InterfaceView* image, int32_t blend)
{
    const QuellarPtr<ImageSurfaceInterface> resolved = Resolve(image);
    ObjectLock hold(lock());
    if (!surface_ || !resolved)
        return Result::Failed;
    const Rect s = AreaOf(*resolved);
    if (SameSize(destination, s))
        return SameSizeBlit(destination, resolved.get(), s, blend);
    return WithImage(resolved.get(), [&](ImageSurfaceInterface& picture) {
        const Rect c = DrawingArea(destination);
        const Rect a = MapCorners(destination, c, s);
        const int32_t w = Width(c);
        // Width must be at least 1 because it divides the step below. An empty height needs no
        // test, since the row loop then doesn't run.
        if (w < 1 || !HasArea(a))
            return;
        // The division is by w, not w - 1 as in StretchImage, so each source column gets an equal
        // share. Enlarging 100 columns to 200 gives 32768, and the last pixel, at 99.5, still
        // reads column 99.
        const int32_t step = static_cast<int32_t>((int64_t {Width(a)} * 65536) / w);
        for (int32_t y = c.top; y < c.bottom; ++y) {
            Point from;
            MapPoint(&c, &from, c.left, y, &a);
            // Rounding can name the row below A for the last rows of an enlargement.
            from.y = std::min(from.y, a.bottom - 1);
            uint32_t* target = surface_->GetScanline(y);
            const uint32_t* row = picture.GetScanline(from.y);
            if (!target || !row)
                continue;
            if (blend)
                lineUtils_->StretchNearestBlend(target + c.left, row + from.x, w, step);
            else
                lineUtils_->StretchNearest(target + c.left, row + from.x, w, step);
        }
    });
}

// Repeats the picture over rect by ordinary draws, with clip_ set to the visible part so that the
// edge tiles are cut. The pattern is anchored to rect, not to what is visible, so it doesn't shift
// when the clipping changes.
ResultCode QuellarCanvas::TileImage(Rect rect, InterfaceView* image, int32_t blend, int32_t bottomAlign,
    int32_t rightAlign)
{
    const QuellarPtr<ImageSurfaceInterface> resolved = Resolve(image);
    ObjectLock hold(lock());
    if (!surface_ || !resolved)
        return Result::Failed;
    const Rect visible = DrawingArea(rect);
    const int32_t w = resolved->GetWidth();
    const int32_t h = resolved->GetHeight();
    // The tile size must be at least 1, because the counts and offsets below divide by it. An
    // empty area counts as success.
    if (!HasArea(visible) || w < 1 || h < 1)
        return Result::Ok;
    const Rect kept = clip_;
    clip_ = visible;
    // Counts are rounded up to include a partial tile: 100 pixels with tiles of 30 need 4 columns.
    const int32_t columns = (Width(rect) + w - 1) / w;
    const int32_t rows = (Height(rect) + h - 1) / h;
    // Aligned tiles end on the far edge; the partial tile goes to the near one.
    auto offset = [](int32_t extent, int32_t tile, int32_t align) {
        // In that example the rest is 10, so right alignment starts at 10 - 30 = -20 and the four
        // tiles end exactly at 100. With no rest the offset is 0, otherwise a whole tile would be
        // left out at the far edge.
        const int32_t rest = extent % tile;
        return align > 0 ? (rest ? rest : tile) - tile : 0;
    };
    const int32_t x0 = offset(Width(rect), w, rightAlign);
    const int32_t y0 = offset(Height(rect), h, bottomAlign);
    for (int32_t c = 0; c < columns; ++c) {
        for (int32_t r = 0; r < rows; ++r) {
            const int32_t x = rect.left + x0 + c * w;
            const int32_t y = rect.top + y0 + r * h;
            if (blend)
                DrawImageAlpha(x, y, resolved.get());
            else
                DrawImage(x, y, resolved.get());
        }
    }
    // The draws above have no early way out, so the caller's clip_ is put back here for every path
    // that changed it.
    clip_ = kept;
    return Result::Ok;
}

// Copies a source part turned clockwise by orientation quarter turns, cut to limit and to the
// canvas. It takes no locks and tests no members itself, so it has to run inside WithImage.
void QuellarCanvas::TurnedCopy(ImageSurfaceInterface& image, int32_t x, int32_t y, const Rect& source,
    Orientation orientation, const Rect& limit, int32_t alpha)
{
    const Orientation o = orientation & 3;
    const Rect s = Intersection(source, AreaOf(image));
    const int32_t pw = Width(source);
    const int32_t ph = Height(source);
    const bool odd = o & 1;
    // Odd turns exchange the sides: a part 40 wide and 20 high covers 20 by 40 on the canvas. The
    // frame is built from the uncut source, so a part reaching outside the picture keeps its
    // place.
    const Rect frame {x, y, x + (odd ? ph : pw), y + (odd ? pw : ph)};
    const Rect d = DrawingArea(Intersection(frame, limit));
    if (!HasArea(d) || !HasArea(s))
        return;
    // Even turns map destination rows onto source rows, odd turns destination columns; along each
    // line the source column rises (forward) or falls with the destination position t.
    const bool forward = o == 0 || o == 1;
    const int32_t base = odd ? y : x;
    const int32_t lineLow = odd ? d.top : d.left;
    const int32_t lineHigh = odd ? d.bottom : d.right;
    // Source column of position t: source.left + (t - base), or source.right - 1 - (t - base).
    const int32_t tLow = std::max(lineLow, forward ? s.left - source.left + base : source.right + base - s.right);
    // Positions whose source column lies outside the picture drop out here. Take a falling line at
    // base 100 with a source 40 wide, of which the picture holds only 30 columns: position 100
    // would read column 39, so tLow becomes 110, which reads column 29.
    const int32_t tHigh = std::min(lineHigh, forward ? s.right - source.left + base : source.right + base - s.left);
    if (tLow >= tHigh)
        return;
    const int32_t count = tHigh - tLow;
    // The source is read forwards in either direction, so a falling line starts at its far end and
    // walks back on the canvas. With positions 110 to 139 in that example, it starts at 139 with
    // column 0.
    const int32_t startT = forward ? tLow : tHigh - 1;
    const int32_t firstColumn = forward ? source.left + (tLow - base) : source.right - 1 - (tHigh - 1 - base);
    ptrdiff_t rowPixels = 0;
    // An odd turn writes down a canvas column, so the step is the distance between two rows in
    // pixels. It is measured only if a second row exists within the drawn area; a single pixel
    // needs no step.
    if (odd && count > 1)
        rowPixels = surface_->GetScanline(d.top + 1) - surface_->GetScanline(d.top);
    const ptrdiff_t along = odd ? rowPixels : 1;
    const int32_t step = static_cast<int32_t>(forward ? along : -along);

    for (int32_t line = odd ? d.left : d.top; line < (odd ? d.right : d.bottom); ++line) {
        const int32_t u = line - (odd ? x : y);
        // The source row of this line.
        int32_t r = 0;
        // For a source 20 rows high, the first line of turns 1 and 2 shows row 19, and that of
        // turns 0 and 3 shows row 0.
        switch (o) {
        case 0: r = u; break;
        case 1: r = ph - 1 - u; break;
        case 2: r = ph - 1 - u; break;
        default: r = u; break;
        }
        const int32_t sourceRow = source.top + r;
        if (sourceRow < s.top || sourceRow >= s.bottom)
            continue;
        const uint32_t* from = image.GetScanline(sourceRow);
        // For odd turns the line is a canvas column, so the row is that of the starting position
        // and the line number becomes the column offset.
        uint32_t* row = surface_->GetScanline(odd ? startT : line);
        if (!from || !row)
            continue;
        uint32_t* target = row + (odd ? line : startT);
        from += firstColumn;
        // Zero alpha writes zero pixels; it doesn't leave the canvas as it was. At 255 the pixels
        // are copied unscaled, and only values between go through the alpha scaling.
        if (alpha == 0) {
            for (int32_t i = 0; i < count; ++i)
                target[ptrdiff_t {i} * step] = 0;
        } else if (alpha == 255) {
            if (step == 1)
                lineUtils_->Copy(target, from, count);
            else
                lineUtils_->CopyStrided(target, from, count, step);
        } else {
            lineUtils_->CopyScaleAlphaStrided(target, from, count, alpha, step);
        }
    }
}

// The whole surface is passed as limit, so only the canvas's own clipping cuts the result.
ResultCode QuellarCanvas::CopyImagePartAlpha(int32_t x, int32_t y, Rect source, InterfaceView* image,
    Orientation orientation, int32_t alpha)
{
    const QuellarPtr<ImageSurfaceInterface> resolved = Resolve(image);
    return WithImage(resolved.get(), [&](ImageSurfaceInterface& picture) {
        TurnedCopy(picture, x, y, source, orientation, SurfaceArea(), alpha);
    });
}

// part is measured on the turned picture, relative to x and y, not on the source. It therefore
// only limits what is shown and never moves the picture.
ResultCode QuellarCanvas::DrawImageRotated(int32_t x, int32_t y, InterfaceView* image, const Rect* part,
    Orientation orientation)
{
    const QuellarPtr<ImageSurfaceInterface> resolved = Resolve(image);
    return WithImage(resolved.get(), [&](ImageSurfaceInterface& picture) {
        const Rect limit = part ? Rect {part->left + x, part->top + y, part->right + x, part->bottom + y} : SurfaceArea();
        TurnedCopy(picture, x, y, AreaOf(picture), orientation, limit, 255);
    });
}

// Puts the foreground on the canvas, mixed with the background if there is one, and writes a
// second result into save if that is given. Rect is cut step by step to what every given image and
// the canvas can supply, and the three points move along with it. Without a foreground nothing
// happens and the result is still Ok.
ResultCode QuellarCanvas::ComposeImages(Rect rect, InterfaceView* background, Rect backgroundSource,
    Point backgroundPoint, InterfaceView* foreground, Rect foregroundSource, Point foregroundPoint, InterfaceView* save,
    Rect saveSource, Point savePoint)
{
    const QuellarPtr<ImageSurfaceInterface> f = QueryAs<ImageSurfaceInterface>(foreground);
    const QuellarPtr<ImageSurfaceInterface> b = QueryAs<ImageSurfaceInterface>(background);
    const QuellarPtr<ImageSurfaceInterface> k = QueryAs<ImageSurfaceInterface>(save);
    ObjectLock hold(lock());
    if (!surface_ || !f || !lineUtils_)
        return Result::Ok;
    Point* points[3] = {&foregroundPoint, &backgroundPoint, &savePoint};
    // When the corner of rect moves, the source points must move equally or the images would slip
    // against each other. ClipBlit is handed the point of the image being clipped, so that one is
    // left out here.
    auto moveAll = [&](const Rect& before, const Rect& after, int32_t except) {
        for (int32_t i = 0; i < 3; ++i) {
            if (i != except)
                *points[i] = Moved(*points[i], after.left - before.left, after.top - before.top);
        }
    };
    const Rect* areas[3] = {&foregroundSource, &backgroundSource, &saveSource};
    const bool given[3] = {true, b != nullptr, k != nullptr};
    for (int32_t i = 0; i < 3; ++i) {
        // An image that wasn't given must not cut rect, so its area is ignored.
        if (!given[i])
            continue;
        const Rect before = rect;
        ClipBlit(areas[i], &rect, points[i]);
        moveAll(before, rect, i);
    }
    const Rect before = rect;
    rect = DrawingArea(rect);
    // The canvas clipping belongs to none of the images, so -1 makes all three points move.
    moveAll(before, rect, -1);
    if (!HasArea(rect))
        return Result::Ok;

    SurfaceLockScope surfaceLock(notifier_);
    SurfaceLockScope foregroundLock(LockViewOf(*f));
    SurfaceLockScope backgroundLock(b ? LockViewOf(*b) : nullptr);
    SurfaceLockScope saveLock(k ? LockViewOf(*k) : nullptr);
    // The order matters if foreground and save are the same surface. Reading from row 0 and saving
    // from row 10, a walk downwards would overwrite row 10 before it is read as foreground;
    // walking upwards reads it first.
    const bool bottomUp = k && foregroundPoint.y < savePoint.y;
    const int32_t w = Width(rect);
    for (int32_t n = 0; n < Height(rect); ++n) {
        const int32_t i = bottomUp ? Height(rect) - 1 - n : n;
        uint32_t* target = surface_->GetScanline(rect.top + i);
        const uint32_t* fore = f->GetScanline(foregroundPoint.y + i);
        const uint32_t* back = b ? b->GetScanline(backgroundPoint.y + i) : nullptr;
        uint32_t* kept = k ? k->GetScanline(savePoint.y + i) : nullptr;
        // A row is drawn only if every given image has it, so canvas and save don't get a row
        // mixed from part of the inputs.
        if (!target || !fore || (b && !back) || (k && !kept))
            continue;
        target += rect.left;
        fore += foregroundPoint.x;
        if (back)
            back += backgroundPoint.x;
        if (kept)
            kept += savePoint.x;
        if (!back && !kept)
            lineUtils_->Copy(target, fore, w);
        else if (!back)
            lineUtils_->CopyTwice(target, kept, fore, w);
        else if (!kept)
            lineUtils_->BlendPair(target, fore, back, w);
        else
            lineUtils_->BlendPairKeep(target, kept, fore, back, w);
    }
    return Result::Ok;
}

// Only the area common to both images is drawn, with both placed at x, y. The weight is held to 0
// to 256 before it reaches the line routine.
ResultCode QuellarCanvas::CrossFade(int32_t x, int32_t y, InterfaceView* imageA, InterfaceView* imageB, int32_t weight)
{
    const QuellarPtr<ImageSurfaceInterface> a = QueryAs<ImageSurfaceInterface>(imageA);
    const QuellarPtr<ImageSurfaceInterface> b = QueryAs<ImageSurfaceInterface>(imageB);
    if (!a || !b)
        return Result::Ok;
    const int32_t w = std::clamp(weight, 0, 256);
    WithImage(a.get(), [&](ImageSurfaceInterface& first) {
        // WithImage locks only the first image, so the second needs its own scope for as long as
        // its rows are read.
        SurfaceLockScope secondLock(LockViewOf(*b));
        const Rect d = DrawingArea(Intersection({x, y, x + first.GetWidth(), y + first.GetHeight()},
            {x, y, x + b->GetWidth(), y + b->GetHeight()}));
        for (int32_t v = d.top; v < d.bottom && HasArea(d); ++v) {
            uint32_t* target = surface_->GetScanline(v);
            const uint32_t* rowA = first.GetScanline(v - y);
            const uint32_t* rowB = b->GetScanline(v - y);
            if (target && rowA && rowB)
                lineUtils_->CrossFade(target + d.left, rowA + (d.left - x), rowB + (d.left - x), Width(d), w);
        }
    });
    return Result::Ok;
}

// Draws a strip as parallel lines from `from` up to, but not including, `to`. Each line's ends are
// interpolated between the edge at a with length0 and the edge at b with length1. The table
// chooses the source line for each canvas line, and a fixed-point step scales along the line. It
// must run inside WithImage.
void QuellarCanvas::DrawStrip(ImageSurfaceInterface& image, Strip strip, int32_t from, int32_t a, int32_t length0,
    int32_t to, int32_t b, int32_t length1, Rect source)
{
    // Source rectangles come from the controls: keep them inside the picture.
    source = Intersection(source, AreaOf(image));
    const bool columns = strip == Strip::Columns;
    // The lines spread over the source's width for columns, its height for rows.
    const int32_t spread = columns ? Width(source) : Height(source);
    const int32_t across = columns ? Height(source) : Width(source);
    const int32_t n = std::abs(to - from);
    // Both counts are shifted left by 16 below, so they must not exceed 0x7FFF to stay within a
    // signed 32-bit value. Empty edges or an empty source draw nothing.
    if (length0 <= 0 || length1 <= 0 || n == 0 || !HasArea(source) || n > 0x7FFF || spread > 0x7FFF)
        return;
    const int32_t direction = to > from ? 1 : -1;
    std::unique_ptr<int32_t[]> table(new (std::nothrow) int32_t[static_cast<size_t>(n)]);
    if (!table)
        return;
    // The second edge's share of both lengths, in 16.16: equal lengths give 32768, while 100 and
    // 50 give 21845, about a third.
    const int32_t midpoint = static_cast<int32_t>((int64_t {length1} * 65536) / (int64_t {length0} + length1));
    BuildGammaTable(table.get(), n << 16, spread << 16, midpoint);
    // A strip of a single line shows the first source line.
    if (n < 2)
        table[0] = 0;

    // The oversized rectangle leaves just the canvas's own limits. Its bounds are halved so that
    // its width and height still fit in 32 bits.
    const Rect area = DrawingArea({INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2});
    // The near and far ends of each line, stepped from the one edge to the other.
    LineStepper near;
    LineStepper far;
    LineStepper::Init(&near, a, b, n);
    LineStepper::Init(&far, a + length0, b + length1, n);
    // Steps an edge by whole pixels with an error term instead of fractions. The loop is needed
    // for edges that move more than one pixel per line: with n = 4 and a delta of 10, an error of
    // 0 becomes 10, moves the position twice and leaves 2.
    auto advance = [n](LineStepper& s) {
        s.error += s.delta;
        while (s.error >= n) {
            s.error -= n;
            s.position += s.direction;
        }
    };
    // Columns step 16.16 down the source, rows 12.20 across it (kept in 64 bits).
    const int shift = columns ? 16 : 20;
    // Both edges advance in the loop header, so lines skipped by continue still move them and the
    // later lines stay in place.
    for (int32_t k = 0; k < n; ++k, advance(near), advance(far)) {
        const int32_t line = from + k * direction;
        const int32_t lineLow = columns ? area.left : area.top;
        const int32_t lineHigh = columns ? area.right : area.bottom;
        const int32_t first = near.position;
        const int32_t end = far.position;
        if (line < lineLow || line >= lineHigh || table[k] < 0 || table[k] >= spread || end <= first)
            continue;
        const int64_t step = (int64_t {across} << shift) / (end - first);
        int64_t position = int64_t {columns ? source.top : source.left} << shift;
        int32_t start = first;
        const int32_t clipLow = columns ? area.top : area.left;
        const int32_t clipHigh = columns ? area.bottom : area.right;
        if (start < clipLow) {
            // Pixels cut off before the visible start still use up their share of the source,
            // otherwise the picture would slide along the line when clipped.
            position += step * (clipLow - start);
            start = clipLow;
        }
        const int32_t stop = std::min(end, clipHigh);
        if (columns) {
            const int32_t sourceColumn = source.left + table[k];
            for (int32_t y = start; y < stop; ++y, position += step) {
                uint32_t* target = surface_->GetScanline(y);
                const uint32_t* row = image.GetScanline(static_cast<int32_t>(position >> shift));
                if (target && row)
                    target[line] = row[sourceColumn];
            }
        } else {
            uint32_t* target = surface_->GetScanline(line);
            const uint32_t* row = image.GetScanline(source.top + table[k]);
            for (int32_t x = start; x < stop && target && row; ++x, position += step)
                target[x] = row[position >> shift];
        }
    }
}

// Here x is the direction across the lines and y the one along them. The strip may run either way,
// as DrawStrip takes its direction from x0 and x1. The result is Ok whether or not anything was
// drawn.
ResultCode QuellarCanvas::DrawPerspectiveColumns(int32_t x0, int32_t y0, int32_t height0, int32_t x1, int32_t y1,
    int32_t height1, InterfaceView* image, Rect source)
{
    // The queried pointer is a temporary that lives to the end of the whole statement, so the
    // image stays held while the work runs.
    WithImage(QueryAs<ImageSurfaceInterface>(image).get(), [&](ImageSurfaceInterface& picture) {
        DrawStrip(picture, Strip::Columns, x0, y0, height0, x1, y1, height1, source);
    });
    return Result::Ok;
}

// The same drawing with the axes exchanged, so y values come first in the call. Unlike the
// columns, rows are drawn only from top to bottom: y0 must be less than y1.
ResultCode QuellarCanvas::DrawPerspectiveRows(int32_t x0, int32_t y0, int32_t width0, int32_t x1, int32_t y1,
    int32_t width1, InterfaceView* image, Rect source)
{
    if (y0 >= y1)
        return Result::Ok;
    WithImage(QueryAs<ImageSurfaceInterface>(image).get(), [&](ImageSurfaceInterface& picture) {
        DrawStrip(picture, Strip::Rows, y0, x0, width0, y1, x1, width1, source);
    });
    return Result::Ok;
}

// Finds the box the turned and scaled picture covers, maps three of its corners back into the
// picture and steps linearly between them, so sine and cosine aren't needed for each pixel.
// Missing arguments draw nothing and return Ok.
ResultCode QuellarCanvas::DrawImageTransformed(int32_t centreX, int32_t centreY, InterfaceView* image,
    const int32_t* angle, const int32_t* scaleX, const int32_t* scaleY, int32_t blend, int32_t smooth)
{
    const QuellarPtr<ImageSurfaceInterface> sized = QueryAs<ImageSurfaceInterface>(image);
    const QuellarPtr<ImageSurfaceInterface> resolved = Resolve(image);
    if (!sized || !angle || !scaleX || !scaleY)
        return Result::Ok;
    const int32_t w = sized->GetWidth();
    const int32_t h = sized->GetHeight();
    WithImage(resolved.get(), [&](ImageSurfaceInterface& picture) {
        const int32_t sine = FixedSin(*angle);
        const int32_t cosine = FixedCos(*angle);
        // The turned width and height both contribute to each side of the box: a and b add up to
        // its height, c and e to its width. Unturned and unscaled, a and e are 0 and a picture of
        // 100 by 50 gets a box of 100 by 50 around the centre.
        const int32_t a = ScaledExtent(sine, w, *scaleY);
        const int32_t b = ScaledExtent(cosine, h, *scaleY);
        const int32_t c = ScaledExtent(cosine, w, *scaleX);
        const int32_t e = ScaledExtent(sine, h, *scaleX);
        const int32_t top = centreY - (b + a) / 2;
        const int32_t left = centreX - (e + c) / 2;
        const Rect box = DrawingArea({left, top, left + e + c, top + b + a});
        // Samples come through the picture's own row distance; the picture must have the size
        // the argument gave.
        const uint32_t* base = picture.GetScanline(0);
        // The size comes from the image passed in, but the pixels from the resolved one, which may
        // differ. A smaller picture is refused because samples are addressed from its first row
        // without asking for each row.
        if (!HasArea(box) || !base || picture.GetWidth() < w || picture.GetHeight() < h)
            return;
        const ptrdiff_t rowPixels = h > 1 ? picture.GetScanline(1) - base : 0;
        auto back = [&](int32_t x, int32_t y) {
            return UntransformPoint(x, y, centreX, centreY, *angle, *scaleX, *scaleY);
        };
        // Three corners are enough: the mapping is linear, so the differences along the top and
        // left edges fix the steps for every pixel.
        const TransformedPoint p0 = back(box.left, box.top);
        const TransformedPoint p1 = back(box.right, box.top);
        const TransformedPoint p2 = back(box.left, box.bottom);
        const int64_t duDx = (int64_t {p1.x - p0.x} << 16) / Width(box);
        const int64_t dvDx = (int64_t {p1.y - p0.y} << 16) / Width(box);
        const int64_t duDy = (int64_t {p2.x - p0.x} << 16) / Height(box);
        const int64_t dvDy = (int64_t {p2.y - p0.y} << 16) / Height(box);
        // Mapped positions are relative to the picture's middle. Adding half the size makes them
        // count from its top left corner: in a picture 100 wide, 0 becomes column 50.
        int64_t rowU = int64_t {p0.x + w / 2} << 16;
        int64_t rowV = int64_t {p0.y + h / 2} << 16;
        // Smooth sampling needs the right and lower neighbours.
        const int32_t lastU = smooth ? w - 1 : w;
        const int32_t lastV = smooth ? h - 1 : h;
        for (int32_t y = box.top; y < box.bottom; ++y, rowU += duDy, rowV += dvDy) {
            uint32_t* target = surface_->GetScanline(y);
            int64_t u = rowU;
            int64_t v = rowV;
            for (int32_t x = box.left; x < box.right && target; ++x, u += duDx, v += dvDx) {
                const int64_t iu = u / 65536;
                const int64_t iv = v / 65536;
                // Canvas pixels of the box that the turned picture doesn't reach are left as they
                // are.
                if (iu < 0 || iu >= lastU || iv < 0 || iv >= lastV)
                    continue;
                const uint32_t* texel = base + iv * rowPixels + iu;
                const uint32_t sample = smooth
                    ? Bilinear15(texel[0], texel[1], texel[rowPixels], texel[rowPixels + 1],
                          static_cast<uint32_t>(u >> 1) & 0x7FFF, static_cast<uint32_t>(v >> 1) & 0x7FFF)
                    : *texel;
                target[x] = blend ? BlendWithSourceAlpha(target[x], sample) : sample;
            }
        }
    });
    return Result::Ok;
}

// Fills a triangle whose corners a and b lie on the same row, with the apex above or below it.
// Rows are walked from the apex to the flat edge, and each is cut to the canvas and to the picture
// before TextureSpan draws it.
void QuellarCanvas::FillFlatTriangle(ImageSurfaceInterface& image, const Corner& apex, const Corner& a,
    const Corner& b)
{
    const Corner& left = a.x <= b.x ? a : b;
    const Corner& right = a.x <= b.x ? b : a;
    const int32_t rows = std::abs(left.y - apex.y);
    const int32_t down = left.y >= apex.y ? 1 : -1;
    // Texels are 22.10; across a row they move by the flat edge's difference over its width.
    const int32_t edgeWidth = right.x - left.x;
    // Texture positions carry 10 fraction bits: 20 texels over an edge 10 pixels wide give 2048,
    // two texels per pixel. The same step holds for every row because the mapping is linear.
    const int64_t du = MulDiv(right.s - left.s, 1024, edgeWidth);
    const int64_t dv = MulDiv(right.t - left.t, 1024, edgeWidth);
    // The texels follow the steeper slanted edge; the span is drawn from that end.
    const bool rightStepped = std::abs(apex.x - right.x) < std::abs(apex.x - left.x);
    const Corner& stepped = rightStepped ? right : left;
    const int64_t rowDu = MulDiv(stepped.s - apex.s, 1024, rows);
    const int64_t rowDv = MulDiv(stepped.t - apex.t, 1024, rows);
    LineStepper leftEdge;
    LineStepper rightEdge;
    LineStepper::Init(&leftEdge, apex.x, left.x, rows);
    LineStepper::Init(&rightEdge, apex.x, right.x, rows);
    // Without the test for rows > 0, a triangle flat on one row would subtract zero forever.
    auto advance = [rows](LineStepper& s) {
        s.error += s.delta;
        while (rows > 0 && s.error >= rows) {
            s.error -= rows;
            s.position += s.direction;
        }
    };
    const Rect area = DrawingArea({INT32_MIN / 2, INT32_MIN / 2, INT32_MAX / 2, INT32_MAX / 2});
    const uint32_t* texels = image.GetScanline(0);
    const int32_t width = image.GetWidth();
    const int32_t height = image.GetHeight();
    const int32_t texelStride = height > 1 ? static_cast<int32_t>(image.GetScanline(1) - texels) : 0;
    if (!texels)
        return;
    // A texel position is drawn only inside the picture.
    auto inside = [&](int64_t u, int64_t v) { return u > -1024 && u < int64_t {width} * 1024 && v > -1024 && v < int64_t {height} * 1024; };
    // The bound is inclusive, so rows + 1 rows are drawn, from the apex to the flat edge itself.
    for (int32_t r = 0; r <= rows; ++r, advance(leftEdge), advance(rightEdge)) {
        const int32_t y = apex.y + r * down;
        // A triangle flat on one row spans its three corners.
        const int32_t from = rows == 0 ? std::min({apex.x, left.x, right.x}) : leftEdge.position;
        const int32_t to = rows == 0 ? std::max({apex.x, left.x, right.x}) : rightEdge.position;
        if (y < area.top || y >= area.bottom || to < from)
            continue;
        const int32_t first = std::max(from, area.left);
        // last is the last pixel drawn, while area.right is one past the end, hence the - 1.
        const int32_t last = std::min(to, area.right - 1);
        uint32_t* row = surface_->GetScanline(y);
        if (first > last || !row)
            continue;
        // The texel of the stepped end of this row, then walked from that end inwards; pixels cut
        // off at that end first advance it.
        int64_t u = int64_t {apex.s} * 1024 + rowDu * r;
        // The start is computed from the row number, not added up row by row, so rows skipped by
        // continue can't put it out of step.
        int64_t v = int64_t {apex.t} * 1024 + rowDv * r;
        const int32_t count = last - first + 1;
        // Starting from the right end the walk goes left, so the step per pixel changes sign.
        const int64_t stepU = rightStepped ? -du : du;
        const int64_t stepV = rightStepped ? -dv : dv;
        // If the span ends at 120 but the canvas shows only up to 99, a walk from the right skips
        // 21 pixels of texture.
        const int32_t cut = rightStepped ? to - last : first - from;
        u += stepU * cut;
        v += stepV * cut;
        int32_t k0 = 0;
        int32_t k1 = count;
        // Texture positions lie on a straight line, so those inside the picture form one unbroken
        // run. Trimming from both ends therefore finds it completely.
        while (k0 < k1 && !inside(u + stepU * k0, v + stepV * k0))
            ++k0;
        while (k1 > k0 && !inside(u + stepU * (k1 - 1), v + stepV * (k1 - 1)))
            --k1;
        if (k0 >= k1)
            continue;
        // k0 and k1 count from the stepped end, but target is the leftmost pixel. From the right,
        // with 10 pixels, k0 = 2 and k1 = 9, the run covers first + 1 to first + 7.
        uint32_t* target = row + (rightStepped ? first + (count - k1) : first + k0);
        lineUtils_->TextureSpan(target, k1 - k0, static_cast<int32_t>(u + stepU * k0), static_cast<int32_t>(stepU),
            static_cast<int32_t>(v + stepV * k0), static_cast<int32_t>(stepV), texels, texelStride,
            rightStepped ? 1 : 0);
    }
}

// Three exchanges sort the corners from top to bottom. The triangle is then cut at the middle
// corner's row into two parts with a flat edge, which is the form FillFlatTriangle needs.
void QuellarCanvas::FillTriangle(ImageSurfaceInterface& image, Corner c0, Corner c1, Corner c2)
{
    if (c1.y < c0.y)
        std::swap(c0, c1);
    if (c2.y < c1.y)
        std::swap(c1, c2);
    if (c1.y < c0.y)
        std::swap(c0, c1);
    Point split;
    Point splitTexel;
    // The cut lies on the long edge from c0 to c2, at the middle corner's share of the height.
    // With rows 0, 4 and 10 that is 4 of 10, and the texture position is taken at the same share.
    Point::Interpolate(&split, c0.x, c0.y, c2.x, c2.y, c1.y - c0.y, c2.y - c0.y);
    Point::Interpolate(&splitTexel, c0.s, c0.t, c2.s, c2.t, c1.y - c0.y, c2.y - c0.y);
    // The row is taken from c1, not from the interpolated point, because both ends of the flat
    // edge must lie on exactly the same row.
    const Corner middle {split.x, c1.y, splitTexel.x, splitTexel.y};
    FillFlatTriangle(image, c0, middle, c1);
    FillFlatTriangle(image, c2, middle, c1);
}

// x and y are canvas positions, s and t the texture positions of the same corners. The corners may
// come in any order, since FillTriangle sorts them.
ResultCode QuellarCanvas::DrawImageTriangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
    int32_t s0, int32_t t0, int32_t s1, int32_t t1, int32_t s2, int32_t t2, InterfaceView* image)
{
    WithImage(QueryAs<ImageSurfaceInterface>(image).get(), [&](ImageSurfaceInterface& picture) {
        FillTriangle(picture, {x0, y0, s0, t0}, {x1, y1, s1, t1}, {x2, y2, s2, t2});
    });
    return Result::Ok;
}

// The corners go row by row, not around the outline: 0 and 1 take the texture's t0 side, 2 and 3
// its t1 side. Two triangles share the diagonal from corner 1 to corner 2. Each is mapped linearly
// on its own, so in a quad that isn't a parallelogram the picture bends at that diagonal.
ResultCode QuellarCanvas::DrawImageQuad(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
    int32_t x3, int32_t y3, InterfaceView* image, int32_t s0, int32_t t0, int32_t s1, int32_t t1)
{
    WithImage(QueryAs<ImageSurfaceInterface>(image).get(), [&](ImageSurfaceInterface& picture) {
        FillTriangle(picture, {x0, y0, s0, t0}, {x1, y1, s1, t0}, {x2, y2, s0, t1});
        FillTriangle(picture, {x3, y3, s1, t1}, {x2, y2, s0, t1}, {x1, y1, s1, t0});
    });
    return Result::Ok;
}

} // namespace quellar
