/*
 * Binds a canvas to one image surface and runs the per-row colour and alpha operations, single
 * pixel access, the clip and text on it. Most pixel operations pass a small row function to
 * ForEachRow, which cuts the rectangle to the clip and the surface and hands over one run of
 * pixels at a time; the arithmetic is done in place or by the shared line utilities. Create and
 * AttachSurface change surface_, notifier_ and clip_ together, because the other methods rely on
 * the three matching. Text is passed to the glyph server along with the surface and a clip worked
 * out here.
 */
#include "ui/canvas/QuellarCanvas.h"

#include "kernel/services/Create.h"
#include "ui/canvas/CanvasGeometry.h"
#include "ui/canvas/SurfaceLockScope.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quellar {

namespace {

uint32_t Channel(uint32_t pixel, int shift)
{
    return (pixel >> shift) & 0xFF;
}

} // namespace

// Every base view receives the same reference block. The three services may turn out null, so
// glyphServer_ and lineUtils_ are tested before use rather than here.
QuellarCanvas::QuellarCanvas()
    : CanvasInterface(ownRefBlock())
    , SurfaceLockInterface(ownRefBlock())
    , CanvasTextInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , glyphServer_(quellar::Create<GlyphServerInterface>())
    , pictures_(quellar::Create<PictureDecoderManagerInterface>())
    , lineUtils_(quellar::Create<LineUtilsInterface>())
{
}

QuellarCanvas::~QuellarCanvas() = default;

// The canvas also answers to the image surface id, so it can itself be attached to another canvas
// or passed as an image. Each cast picks the base subobject that belongs to the id; with several
// bases their addresses differ, so the casts can't be merged.
InterfaceView* QuellarCanvas::QueryInterface(InterfaceId id)
{
    if (id == CanvasInterface::kId || id == ImageSurfaceInterface::kId || id == kDrawingSurfaceId
        || id == kAnyInterfaceId)
        return static_cast<CanvasInterface*>(this);
    if (id == SurfaceLockInterface::kId)
        return static_cast<SurfaceLockInterface*>(this);
    if (id == CanvasTextInterface::kId)
        return static_cast<CanvasTextInterface*>(this);
    return AnswerClassInfo(id);
}

Rect QuellarCanvas::SurfaceArea()
{
    if (!surface_)
        return {0, 0, 0, 0};
    return {0, 0, surface_->GetWidth(), surface_->GetHeight()};
}

// With a clip of 0 to 100 across, a surface that has shrunk to 80 and a rect of 50 to 200, the
// result runs from 50 to 80.
Rect QuellarCanvas::DrawingArea(const Rect& rect)
{
    return Intersection(Intersection(rect, clip_), SurfaceArea());
}

// Discards whatever clip was set before. It reads the size of surface_, so it has to run after the
// surface has been replaced or created.
void QuellarCanvas::ResetClip()
{
    clip_ = SurfaceArea();
}

// The null test of lineUtils_ here is what lets the row functions use it unchecked. An empty area
// is a success, not a failure, and a row without a scanline is skipped. The row function gets a
// pointer to the first pixel inside the area, not to column 0.
template<class RowOperation>
ResultCode QuellarCanvas::ForEachRow(const Rect& rect, RowOperation&& row)
{
    ObjectLock hold(lock());
    if (!surface_ || !lineUtils_)
        return Result::Failed;
    const Rect area = DrawingArea(rect);
    if (!HasArea(area))
        return Result::Ok;
    SurfaceLockScope surfaceLock(notifier_);
    for (int32_t y = area.top; y < area.bottom; ++y) {
        if (uint32_t* pixels = surface_->GetScanline(y))
            row(pixels + area.left, area.right - area.left);
    }
    return Result::Ok;
}

// Ignores the clip and needs no line utilities, since its callers compute the pixels themselves.
// Without a surface it does nothing and reports nothing.
template<class RowOperation>
void QuellarCanvas::ForEachSurfaceRow(const Rect& rect, RowOperation&& row)
{
    if (!surface_)
        return;
    const Rect area = Intersection(rect, SurfaceArea());
    if (!HasArea(area))
        return;
    SurfaceLockScope surfaceLock(notifier_);
    for (int32_t y = area.top; y < area.bottom; ++y) {
        if (uint32_t* pixels = surface_->GetScanline(y))
            row(pixels + area.left, area.right - area.left);
    }
}

int32_t QuellarCanvas::GetWidth()
{
    ObjectLock hold(lock());
    return surface_ ? surface_->GetWidth() : 0;
}

int32_t QuellarCanvas::GetHeight()
{
    ObjectLock hold(lock());
    return surface_ ? surface_->GetHeight() : 0;
}

uint32_t* QuellarCanvas::GetScanline(int32_t y)
{
    return surface_ ? surface_->GetScanline(y) : nullptr;
}

void* QuellarCanvas::GetBits()
{
    ObjectLock hold(lock());
    return surface_ ? surface_->GetBits() : nullptr;
}

int32_t QuellarCanvas::GetStride()
{
    ObjectLock hold(lock());
    return surface_ ? surface_->GetStride() : 0;
}

int32_t QuellarCanvas::IsTopDown()
{
    ObjectLock hold(lock());
    return surface_ ? surface_->IsTopDown() : 0;
}

// An existing surface, even an attached one, is first asked to re-create itself, so other holders
// of it see the new size. Only if that fails is it given up and a new surface made. The clip is
// reset on each way out, as the old one belongs to the old size.
ResultCode QuellarCanvas::Create(int32_t width, int32_t height, int32_t orientation, void* externalBits,
    int32_t stride)
{
    // Declared ahead of the lock, so a surface given up is released after unlocking.
    QuellarPtr<ImageSurfaceInterface> given;
    ObjectLock hold(lock());
    if (surface_) {
        const ResultCode result = surface_->Create(width, height, orientation, externalBits, stride);
        if (result >= 0) {
            ResetClip();
            return result;
        }
        given = std::move(surface_);
        // The raw pointer belongs to the surface just given up, so it is cleared in case no new
        // surface can be made.
        notifier_ = nullptr;
    }
    surface_ = quellar::Create<ImageSurfaceInterface>();
    if (!surface_) {
        ResetClip();
        return Result::Failed;
    }
    notifier_ = static_cast<SurfaceLockInterface*>(surface_->QueryInterface(SurfaceLockInterface::kId));
    const ResultCode result = surface_->Create(width, height, orientation, externalBits, stride);
    ResetClip();
    return result;
}

// After the swap, attached holds the previous surface; being declared before the lock, it is
// released after unlocking. If the query yields no image surface, the canvas is left without one
// and the call still succeeds.
ResultCode QuellarCanvas::AttachSurface(InterfaceView* surface)
{
    QuellarPtr<ImageSurfaceInterface> attached = QueryAs<ImageSurfaceInterface>(surface);
    ObjectLock hold(lock());
    std::swap(surface_, attached);
    notifier_ = surface_ ? static_cast<SurfaceLockInterface*>(surface_->QueryInterface(SurfaceLockInterface::kId))
                         : nullptr;
    ResetClip();
    return Result::Ok;
}

ResultCode QuellarCanvas::Grayscale(Rect rect)
{
    ForEachSurfaceRow(rect, [](uint32_t* pixels, int32_t width) {
        for (int32_t i = 0; i < width; ++i) {
            const uint32_t p = pixels[i];
            // Green counts twice, so the weights add up to 4 and the result stays within 255. For
            // 0xFF204060 this is (2 * 64 + 32 + 96) / 4 = 64, stored as 0xFF404040.
            const uint32_t luma = (2 * Channel(p, 8) + Channel(p, 16) + Channel(p, 0)) >> 2;
            pixels[i] = (p & 0xFF000000) | luma << 16 | luma << 8 | luma;
        }
    });
    return Result::Ok;
}

ResultCode QuellarCanvas::AdjustLevels(Rect rect, int32_t bias, int32_t gain)
{
    ForEachSurfaceRow(rect, [bias, gain](uint32_t* pixels, int32_t width) {
        for (int32_t i = 0; i < width; ++i) {
            uint32_t p = pixels[i] & 0xFF000000;
            for (int shift = 0; shift < 24; shift += 8) {
                // A gain of 256 leaves a channel as it is. Channel 200 with gain 384 and bias -20
                // gives 300 - 20 = 280, clamped to 255. The product is taken in 64 bits so that a
                // large gain cannot overflow.
                const int64_t level = bias + ((int64_t {Channel(pixels[i], shift)} * gain) >> 8);
                p |= static_cast<uint32_t>(std::clamp<int64_t>(level, 0, 255)) << shift;
            }
            pixels[i] = p;
        }
    });
    return Result::Ok;
}

ResultCode QuellarCanvas::Colorize(Rect rect, const SkinColor* colourA, const SkinColor* colourB, int32_t lumaFrom,
    int32_t lumaTo)
{
    // t = (L - from) * 256 / (to - from) as a gain and a bias.
    const int32_t step = 65536 / std::max(lumaTo - lumaFrom, 1);
    // For a range of 64 to 192 the step is 512 and the bias -128, so luma 128 gives 128 * 512 /
    // 256 - 128 = 128, halfway. An empty or reversed range counts as a width of 1, which avoids a
    // division by zero and makes the change abrupt.
    const int32_t bias = static_cast<int32_t>(-((int64_t {step} * lumaFrom) / 256));
    return ForEachRow(rect, [&](uint32_t* pixels, int32_t width) {
        lineUtils_->Colorize(pixels, colourA, colourB, width, bias, step);
    });
}

// Answers 1 or 0, or the negative failure code of ForEachRow. A null rect means the whole clip. An
// area without pixels answers 1, because the starting values pass the test; an alpha of 128
// throughout answers 0, being neither opaque nor clear.
int32_t QuellarCanvas::IsAlphaUniform(const Rect* rect)
{
    // The alpha is uniform when every pixel is opaque (the AND of all pixels has alpha 255) or
    // every pixel is clear (their OR has alpha 0). Folding whole words, two at a time, keeps the
    // scan free of a branch per pixel; a row that settles the answer ends it.
    uint64_t all = ~uint64_t {0};
    uint64_t any = 0;
    // Each 64-bit word holds two pixels, so its upper half is folded onto the lower one before the
    // alpha byte is tested.
    const auto uniform = [&] {
        const uint64_t all32 = all & all >> 32;
        const uint64_t any32 = any | any >> 32;
        return (all32 >> 24 & 0xFF) == 0xFF || (any32 >> 24 & 0xFF) == 0;
    };
    const ResultCode result = ForEachRow(rect ? *rect : clip_, [&](uint32_t* pixels, int32_t width) {
        // Once both conditions have failed, no further pixel can restore them, so the remaining
        // rows return at once.
        if (!uniform())
            return;
        int32_t i = 0;
        for (; i + 2 <= width; i += 2) {
            uint64_t pair;
            // Copied rather than read through a cast pointer, since a row may start at an address
            // that is only 4-byte aligned.
            std::memcpy(&pair, pixels + i, sizeof pair);
            all &= pair;
            any |= pair;
        }
        if (i < width) {
            // The last pixel of an odd width fills only the lower half. The upper half is set to
            // ones so that the AND leaves it alone; for the OR the implied zeros do the same.
            all &= pixels[i] | 0xFFFFFFFF00000000u;
            any |= pixels[i];
        }
    });
    if (result < 0)
        return result;
    return uniform() ? 1 : 0;
}

ResultCode QuellarCanvas::FillRect(Rect rect, const uint32_t* colour)
{
    return ForEachRow(rect, [&](uint32_t* pixels, int32_t width) { lineUtils_->Fill(pixels, colour, width); });
}

// An opaque colour covers what lies below it, so the plain fill serves. The colour is read before
// anything else is checked and must not be null.
ResultCode QuellarCanvas::BlendRect(Rect rect, const uint32_t* colour)
{
    if ((*colour >> 24) == 255)
        return FillRect(rect, colour);
    return ForEachRow(rect, [&](uint32_t* pixels, int32_t width) { lineUtils_->BlendFill(pixels, colour, width); });
}

ResultCode QuellarCanvas::ReplaceColor(Rect rect, const uint32_t* from, const uint32_t* to)
{
    if (*from == *to)
        return Result::Ok;
    return ForEachRow(rect, [&](uint32_t* pixels, int32_t width) {
        lineUtils_->ReplaceColor(pixels, from, to, width);
    });
}

ResultCode QuellarCanvas::AlphaFromLuma(Rect rect, int32_t alphaAtBlack, int32_t alphaAtWhite)
{
    return ForEachRow(rect, [&](uint32_t* pixels, int32_t width) {
        // The second value is the signed span from black to white: alphas 255 and 0 are passed as
        // 255 and -255.
        lineUtils_->AlphaFromLuma(pixels, alphaAtBlack, alphaAtWhite - alphaAtBlack, width);
    });
}

ResultCode QuellarCanvas::AlphaFromColorKey(Rect rect, const uint32_t* key)
{
    return ForEachRow(rect, [&](uint32_t* pixels, int32_t width) {
        // The row operation clears the alpha byte of the key it is given.
        uint32_t copy = *key;
        lineUtils_->AlphaFromColorKey(pixels, &copy, width);
    });
}

ResultCode QuellarCanvas::SetAlpha(Rect rect, int32_t alpha)
{
    return ForEachRow(rect, [&](uint32_t* pixels, int32_t width) { lineUtils_->SetAlpha(pixels, alpha, width); });
}

ResultCode QuellarCanvas::ScaleAlpha(Rect rect, int32_t factor)
{
    ForEachRow(rect, [&](uint32_t* pixels, int32_t width) { lineUtils_->ScaleAlpha(pixels, factor, width); });
    return Result::Ok;
}

// Byte x of mask row y belongs to canvas pixel (x, y), which is the layout MakeShadowMask
// produces. Coverage 255 keeps the pixel; any other value replaces it with black at that alpha, so
// 64 stores 0x40000000.
ResultCode QuellarCanvas::ApplyAlphaMask(InterfaceView* mask, Rect rect)
{
    const QuellarPtr<ImageSurfaceInterface> image = QueryAs<ImageSurfaceInterface>(mask);
    if (!image || !surface_)
        return Result::Ok;
    // The mask's bytes are an 8-bit layer four times as wide as the mask image.
    const Rect layer {0, 0, 4 * image->GetWidth(), image->GetHeight()};
    const Rect area = Intersection(DrawingArea(rect), layer);
    for (int32_t y = area.top; y < area.bottom && HasArea(area); ++y) {
        uint32_t* pixels = surface_->GetScanline(y);
        const uint8_t* coverage = reinterpret_cast<const uint8_t*>(image->GetScanline(y));
        if (!pixels || !coverage)
            continue;
        for (int32_t x = area.left; x < area.right; ++x) {
            if (coverage[x] != 255)
                pixels[x] = uint32_t {coverage[x]} << 24;
        }
    }
    return Result::Ok;
}

ResultCode QuellarCanvas::SetPixelColor(int32_t x, int32_t y, const uint32_t* colour)
{
    const uint32_t copy = *colour;
    return SetPixel(x, y, &copy);
}

// A rectangle of one pixel brings the clipping and locking of ForEachRow with it; a point outside
// the clip changes nothing.
ResultCode QuellarCanvas::SetPixel(int32_t x, int32_t y, const uint32_t* colour)
{
    ForEachRow({x, y, x + 1, y + 1}, [&](uint32_t* pixels, int32_t) { *pixels = *colour; });
    return Result::Ok;
}

uint32_t* QuellarCanvas::GetPixelColor(uint32_t* out, int32_t x, int32_t y)
{
    return GetPixel(out, x, y);
}

// Reads within the clip only. A point outside it yields 0, which can't be told apart from a
// transparent black pixel.
uint32_t* QuellarCanvas::GetPixel(uint32_t* out, int32_t x, int32_t y)
{
    *out = 0;
    ForEachRow({x, y, x + 1, y + 1}, [&](uint32_t* pixels, int32_t) { *out = *pixels; });
    return out;
}

// Replaces the clip instead of narrowing it, limited only by the surface. ClipKeeper depends on
// this to restore a wider clip after narrowing.
ResultCode QuellarCanvas::SetClip(Rect rect)
{
    const Rect full {0, 0, GetWidth(), GetHeight()};
    clip_ = Intersection(rect, full);
    return Result::Ok;
}

Rect* QuellarCanvas::GetClip(Rect* out)
{
    *out = clip_;
    return out;
}

// When this canvas serves as another canvas's surface, that canvas locks through this view, and
// the call travels on to the innermost surface.
ResultCode QuellarCanvas::Lock(intptr_t a, intptr_t b)
{
    return notifier_ ? notifier_->Lock(a, b) : 1;
}

ResultCode QuellarCanvas::Unlock(intptr_t a, intptr_t b)
{
    return notifier_ ? notifier_->Unlock(a, b) : 1;
}

// Without a glyph server, out is cleared so that the caller doesn't keep an earlier font.
QuellarPtr<>& QuellarCanvas::CreateFont(QuellarPtr<>& out, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4,
    intptr_t p5, intptr_t p6, intptr_t p7)
{
    if (!glyphServer_) {
        out = nullptr;
        return out;
    }
    glyphServer_->CreateFont(out, p1, p2, p3, p4, p5, p6, p7);
    return out;
}

int32_t QuellarCanvas::MeasureText(InterfaceView* font, QuellarUString* text)
{
    if (!text || !glyphServer_)
        return 0;
    return glyphServer_->MeasureText(font, text);
}

ResultCode QuellarCanvas::DrawText(int32_t x, int32_t y, InterfaceView* font, QuellarUString* text,
    const uint32_t* colour, const Rect* clip)
{
    const uint32_t transparent = 0;
    return DrawTextEx(x, y, font, text, colour, &transparent, clip);
}

// The glyph server is given the surface itself and so knows nothing of the canvas clip, which is
// why the limits are combined here. The caller's clip can only narrow them further.
ResultCode QuellarCanvas::DrawTextEx(int32_t x, int32_t y, InterfaceView* font, QuellarUString* text,
    const uint32_t* foreground, const uint32_t* background, const Rect* clip)
{
    ObjectLock hold(lock());
    if (!surface_ || !glyphServer_)
        return Result::Failed;
    Rect textClip = Intersection(clip_, SurfaceArea());
    if (clip)
        textClip = Intersection(textClip, *clip);
    return glyphServer_->DrawText(surface_.get(), x, y, font, text, foreground, background, &textClip);
}

} // namespace quellar
