/*
 * Forwards canvas, surface and text calls to a wrapped canvas and keeps a running tally of the
 * drawing ones. A drawing method first lets the wrapped canvas do the work, then passes its
 * result, and where one is worked out the area covered, to Drew, which updates the tally and
 * returns the result unchanged. Clip and pixels live only in the wrapped canvas, so the tally is
 * the one piece of state added here. A caller paints, reads counts() and calls Reset() before the
 * next measurement.
 */
#pragma once

// A canvas that hands every call to another one and counts the drawing calls and the pixels they
// cover, so that a benchmark can show how much of a control tree a repaint really draws. Nothing in
// the program changes for it: the tree paints into it as into any canvas.

#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/object/ObjectBase.h"

#include <algorithm>
#include <cstdint>

namespace quellar {

// One object behind two interfaces, both constructed with the same ownRefBlock(). A drawing method
// added here must go through Drew, or its work is missing from the figures.
class CountingCanvas final
    : public ObjectBase
    , public CanvasInterface
    , public CanvasTextInterface {
public:
    // Totals since construction or the last Reset. Overlapping draws add up: two 100 by 100 fills
    // of the same spot inside the clip count as 2 calls and 20,000 pixels.
    struct Counts {
        int64_t calls = 0;
        // The destination areas of the calls whose area is known (pictures, fills, text is not),
        // clipped to the canvas's clip: the repaint's overdraw measured in pixels.
        int64_t pixels = 0;
    };

    // text_ is queried from the member inner_, not from the parameter, which has been moved from
    // by then. This relies on inner_ being declared before text_. text_ stays null when the
    // wrapped canvas offers no text interface.
    explicit CountingCanvas(QuellarPtr<CanvasInterface> inner)
        : CanvasInterface(ownRefBlock())
        , CanvasTextInterface(ownRefBlock())
        , inner_(std::move(inner))
        , text_(QueryAs<CanvasTextInterface>(inner_.get()))
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Every id for the canvas or its surface is answered with this object. If one were passed
        // on, the caller would get the wrapped canvas itself and its drawing would go uncounted.
        if (id == 1 || id == CanvasInterface::kId || id == ImageSurfaceInterface::kId
            || id == ImageSurfaceInterface::kDrawingSurfaceId)
            return static_cast<CanvasInterface*>(this);
        // Offered only when the wrapped canvas has it too, since the text methods below use text_
        // without a null check.
        if (id == CanvasTextInterface::kId)
            return text_ ? static_cast<CanvasTextInterface*>(this) : nullptr;
        // Locks and class information are the drawn canvas's own.
        return inner_->QueryInterface(id);
    }

    // A reference to the live tally, which later drawing and Reset change; copy it to keep a
    // figure.
    const Counts& counts() const { return counts_; }
    void Reset() { counts_ = {}; }

    // ImageSurfaceInterface
    int32_t GetWidth() override { return inner_->GetWidth(); }
    int32_t GetHeight() override { return inner_->GetHeight(); }
    // This and GetBits hand out the wrapped canvas's own memory, so pixels written through these
    // pointers do not show in the tally.
    uint32_t* GetScanline(int32_t y) override { return inner_->GetScanline(y); }
    void* GetBits() override { return inner_->GetBits(); }
    int32_t GetStride() override { return inner_->GetStride(); }
    int32_t IsTopDown() override { return inner_->IsTopDown(); }
    ResultCode Create(int32_t width, int32_t height, int32_t orientation, void* bits, int32_t stride) override
    {
        return inner_->Create(width, height, orientation, bits, stride);
    }

    // CanvasInterface: what only reads or sets up is passed on uncounted.
    ResultCode AttachSurface(InterfaceView* surface) override { return inner_->AttachSurface(surface); }
    int32_t IsAlphaUniform(const Rect* rect) override { return inner_->IsAlphaUniform(rect); }
    QuellarPtr<>& MakeShadowMask(QuellarPtr<>& out, int32_t shift, int32_t dx, int32_t dy, Rect rect) override
    {
        return inner_->MakeShadowMask(out, shift, dx, dy, rect);
    }
    uint32_t* GetPixelColor(uint32_t* out, int32_t x, int32_t y) override { return inner_->GetPixelColor(out, x, y); }
    uint32_t* GetPixel(uint32_t* out, int32_t x, int32_t y) override { return inner_->GetPixel(out, x, y); }
    // The clip is kept by the wrapped canvas alone. Drew asks for it again after each drawing
    // call, so no second copy has to be kept in step.
    ResultCode SetClip(Rect rect) override { return inner_->SetClip(rect); }
    Rect* GetClip(Rect* out) override { return inner_->GetClip(out); }

    ResultCode DrawImage(int32_t x, int32_t y, InterfaceView* image) override
    {
        return Drew(inner_->DrawImage(x, y, image), At(x, y, image));
    }
    ResultCode DrawImageAlpha(int32_t x, int32_t y, InterfaceView* image) override
    {
        return Drew(inner_->DrawImageAlpha(x, y, image), At(x, y, image));
    }
    // No area is passed, so this adds one call and no pixels. The same holds for the rotated,
    // transformed, half-size, quad, triangle, perspective and line calls below.
    ResultCode MakeGlow(int32_t shift, int32_t yOffset, InterfaceView* image) override
    {
        return Drew(inner_->MakeGlow(shift, yOffset, image));
    }
    ResultCode DrawImageRotated(int32_t x, int32_t y, InterfaceView* image, const Rect* part,
        Orientation orientation) override
    {
        return Drew(inner_->DrawImageRotated(x, y, image, part, orientation));
    }
    ResultCode DrawImageTransformed(int32_t centreX, int32_t centreY, InterfaceView* image, const int32_t* angle,
        const int32_t* scaleX, const int32_t* scaleY, int32_t blend, int32_t smooth) override
    {
        return Drew(inner_->DrawImageTransformed(centreX, centreY, image, angle, scaleX, scaleY, blend, smooth));
    }
    // The area is the size of the source part moved to (x, y). A source from (10, 20) to (40, 60)
    // drawn at (5, 5) covers (5, 5) to (35, 45), which is 30 by 40 or 1200 pixels before clipping.
    ResultCode DrawImagePart(int32_t x, int32_t y, Rect source, InterfaceView* image, int32_t blend) override
    {
        return Drew(inner_->DrawImagePart(x, y, source, image, blend),
            Rect{x, y, x + source.right - source.left, y + source.bottom - source.top});
    }
    ResultCode DrawImageHalf(int32_t x, int32_t y, InterfaceView* image) override
    {
        return Drew(inner_->DrawImageHalf(x, y, image));
    }
    // The destination is what counts, however large the image is: a 10 by 10 picture stretched
    // over 200 by 50 adds up to 10,000 pixels.
    ResultCode StretchImage(Rect destination, InterfaceView* image, int32_t blend, const Rect* source) override
    {
        return Drew(inner_->StretchImage(destination, image, blend, source), destination);
    }
    ResultCode StretchImageFast(Rect destination, InterfaceView* image, int32_t blend) override
    {
        return Drew(inner_->StretchImageFast(destination, image, blend), destination);
    }
    ResultCode TileImage(Rect rect, InterfaceView* image, int32_t blend, int32_t bottomAlign, int32_t rightAlign) override
    {
        return Drew(inner_->TileImage(rect, image, blend, bottomAlign, rightAlign), rect);
    }
    // Counted as a call without pixels, unlike DrawImagePart, although it takes a source rectangle
    // as well.
    ResultCode CopyImagePartAlpha(int32_t x, int32_t y, Rect source, InterfaceView* image, Orientation orientation,
        int32_t alpha) override
    {
        return Drew(inner_->CopyImagePartAlpha(x, y, source, image, orientation, alpha));
    }
    ResultCode Grayscale(Rect rect) override { return Drew(inner_->Grayscale(rect), rect); }
    ResultCode AdjustLevels(Rect rect, int32_t bias, int32_t gain) override
    {
        return Drew(inner_->AdjustLevels(rect, bias, gain), rect);
    }
    ResultCode Colorize(Rect rect, const SkinColor* colourA, const SkinColor* colourB, int32_t lumaFrom,
        int32_t lumaTo) override
    {
        return Drew(inner_->Colorize(rect, colourA, colourB, lumaFrom, lumaTo), rect);
    }
    // The whole rect is counted within the canvas's clip; extraClip and radius do not reduce the
    // figure, so for this call it is an upper limit.
    ResultCode FillGradient(Rect rect, const uint32_t* topLeft, const uint32_t* topRight, const uint32_t* bottomLeft,
        const uint32_t* bottomRight, const Rect* extraClip, int32_t radius, int32_t blend, int32_t antialias) override
    {
        return Drew(inner_->FillGradient(rect, topLeft, topRight, bottomLeft, bottomRight, extraClip, radius, blend,
                        antialias),
            rect);
    }
    ResultCode FillRect(Rect rect, const uint32_t* colour) override { return Drew(inner_->FillRect(rect, colour), rect); }
    ResultCode BlendRect(Rect rect, const uint32_t* colour) override
    {
        return Drew(inner_->BlendRect(rect, colour), rect);
    }
    ResultCode ReplaceColor(Rect rect, const uint32_t* from, const uint32_t* to) override
    {
        return Drew(inner_->ReplaceColor(rect, from, to), rect);
    }
    // The rect given here is not used as the area, so a shadow adds a call but no pixels;
    // DrawOutline is treated the same way.
    ResultCode DropShadow(Rect rect, int32_t dx, int32_t dy, const uint32_t* colour, int32_t alpha) override
    {
        return Drew(inner_->DropShadow(rect, dx, dy, colour, alpha));
    }
    ResultCode DrawOutline(Rect rect, int32_t width, const uint32_t* colour) override
    {
        return Drew(inner_->DrawOutline(rect, width, colour));
    }
    ResultCode AlphaFromLuma(Rect rect, int32_t alphaAtBlack, int32_t alphaAtWhite) override
    {
        return Drew(inner_->AlphaFromLuma(rect, alphaAtBlack, alphaAtWhite), rect);
    }
    ResultCode AlphaFromColorKey(Rect rect, const uint32_t* key) override
    {
        return Drew(inner_->AlphaFromColorKey(rect, key), rect);
    }
    ResultCode SetAlpha(Rect rect, int32_t alpha) override { return Drew(inner_->SetAlpha(rect, alpha), rect); }
    ResultCode BlurAlpha(Rect rect, int32_t shift) override { return Drew(inner_->BlurAlpha(rect, shift), rect); }
    ResultCode DilateAlpha(Rect rect, int32_t radius) override { return Drew(inner_->DilateAlpha(rect, radius), rect); }
    ResultCode ScaleAlpha(Rect rect, int32_t factor) override { return Drew(inner_->ScaleAlpha(rect, factor), rect); }
    ResultCode ApplyAlphaMask(InterfaceView* mask, Rect rect) override
    {
        return Drew(inner_->ApplyAlphaMask(mask, rect), rect);
    }
    // Only rect enters the pixel count. The source rectangles and points of the background,
    // foreground and save images are merely forwarded.
    ResultCode ComposeImages(Rect rect, InterfaceView* background, Rect backgroundSource, Point backgroundPoint,
        InterfaceView* foreground, Rect foregroundSource, Point foregroundPoint, InterfaceView* save, Rect saveSource,
        Point savePoint) override
    {
        return Drew(inner_->ComposeImages(rect, background, backgroundSource, backgroundPoint, foreground,
                        foregroundSource, foregroundPoint, save, saveSource, savePoint),
            rect);
    }
    // The area takes its size from imageA alone; imageB is not measured.
    ResultCode CrossFade(int32_t x, int32_t y, InterfaceView* imageA, InterfaceView* imageB, int32_t weight) override
    {
        return Drew(inner_->CrossFade(x, y, imageA, imageB, weight), At(x, y, imageA));
    }
    ResultCode DrawImageQuad(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
        int32_t y3, InterfaceView* image, int32_t s0, int32_t t0, int32_t s1, int32_t t1) override
    {
        return Drew(inner_->DrawImageQuad(x0, y0, x1, y1, x2, y2, x3, y3, image, s0, t0, s1, t1));
    }
    ResultCode DrawImageTriangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t s0,
        int32_t t0, int32_t s1, int32_t t1, int32_t s2, int32_t t2, InterfaceView* image) override
    {
        return Drew(inner_->DrawImageTriangle(x0, y0, x1, y1, x2, y2, s0, t0, s1, t1, s2, t2, image));
    }
    ResultCode DrawPerspectiveColumns(int32_t x0, int32_t y0, int32_t height0, int32_t x1, int32_t y1,
        int32_t height1, InterfaceView* image, Rect source) override
    {
        return Drew(inner_->DrawPerspectiveColumns(x0, y0, height0, x1, y1, height1, image, source));
    }
    ResultCode DrawPerspectiveRows(int32_t x0, int32_t y0, int32_t width0, int32_t x1, int32_t y1, int32_t width1,
        InterfaceView* image, Rect source) override
    {
        return Drew(inner_->DrawPerspectiveRows(x0, y0, width0, x1, y1, width1, image, source));
    }
    ResultCode DrawLineColor(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint32_t* colour) override
    {
        return Drew(inner_->DrawLineColor(x0, y0, x1, y1, colour));
    }
    ResultCode DrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint32_t* colour) override
    {
        return Drew(inner_->DrawLine(x0, y0, x1, y1, colour));
    }
    ResultCode DrawHorizonLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint32_t* colour,
        int32_t* horizon, const uint32_t* hiddenColour) override
    {
        return Drew(inner_->DrawHorizonLine(x0, y0, x1, y1, colour, horizon, hiddenColour));
    }
    // Right and bottom edges are exclusive, so the pixel at (7, 3) is the rectangle (7, 3) to (8,
    // 4). It adds 1 pixel inside the clip and 0 outside it.
    ResultCode SetPixelColor(int32_t x, int32_t y, const uint32_t* colour) override
    {
        return Drew(inner_->SetPixelColor(x, y, colour), Rect{x, y, x + 1, y + 1});
    }
    ResultCode SetPixel(int32_t x, int32_t y, const uint32_t* colour) override
    {
        return Drew(inner_->SetPixel(x, y, colour), Rect{x, y, x + 1, y + 1});
    }

    // CanvasTextInterface
    QuellarPtr<>& CreateFont(QuellarPtr<>& out, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4, intptr_t p5,
        intptr_t p6, intptr_t p7) override
    {
        return text_->CreateFont(out, p1, p2, p3, p4, p5, p6, p7);
    }
    // Measuring and font creation draw nothing and stay out of the tally.
    int32_t MeasureText(InterfaceView* font, QuellarUString* text) override { return text_->MeasureText(font, text); }
    // The text's extent is not worked out, so only the call is counted, even when a clip rectangle
    // is given.
    ResultCode DrawText(int32_t x, int32_t y, InterfaceView* font, QuellarUString* text, const uint32_t* colour,
        const Rect* clip) override
    {
        return Drew(text_->DrawText(x, y, font, text, colour, clip));
    }
    ResultCode DrawTextEx(int32_t x, int32_t y, InterfaceView* font, QuellarUString* text,
        const uint32_t* foreground, const uint32_t* background, const Rect* clip) override
    {
        return Drew(text_->DrawTextEx(x, y, font, text, foreground, background, clip));
    }

private:
    // The rectangle an image drawn with its top-left at (x, y) covers; empty when it is no image.
    static Rect At(int32_t x, int32_t y, InterfaceView* image)
    {
        // Asks for the surface interface because the image arrives as a bare InterfaceView. The
        // empty rectangle for anything else still lets Drew count the call.
        const auto surface = QueryAs<ImageSurfaceInterface>(image);
        return surface ? Rect{x, y, x + surface->GetWidth(), y + surface->GetHeight()} : Rect{0, 0, 0, 0};
    }

    // The common end of every drawing method. The wrapped call is an argument, so it has finished
    // before this body runs and its result is only handed through. A call is counted whatever its
    // result, and also when it falls wholly outside the clip.
    ResultCode Drew(ResultCode result, const Rect& area = Rect{0, 0, 0, 0})
    {
        ++counts_.calls;
        // Starts empty, so a GetClip that writes nothing leads to no pixels being added.
        Rect clip{0, 0, 0, 0};
        inner_->GetClip(&clip);
        // Width of the overlap of area and clip. An area from 10 to 50 against a clip from 0 to 30
        // gives 30 - 10 = 20; a negative value means that they lie apart. The default empty area
        // never gives a positive width.
        const int64_t width = std::min(area.right, clip.right) - std::max(area.left, clip.left);
        const int64_t height = std::min(area.bottom, clip.bottom) - std::max(area.top, clip.top);
        // Both sides are tested because two negative ones would multiply to a positive count: -5
        // by -4 would add 20 pixels for an area beyond the clip's corner. The product is taken in
        // 64 bits.
        if (width > 0 && height > 0)
            counts_.pixels += width * height;
        return result;
    }

    // Held for the wrapper's whole life and never exchanged, so all counts belong to one canvas.
    const QuellarPtr<CanvasInterface> inner_;
    const QuellarPtr<CanvasTextInterface> text_;
    Counts counts_;
};

} // namespace quellar
