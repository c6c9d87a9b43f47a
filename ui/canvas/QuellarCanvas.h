#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "ui/interfaces/GlyphInterfaces.h"
#include "services/pictures/PictureDecoderManagerInterface.h"
#include "ui/interfaces/LineUtilsInterface.h"

namespace quellar {

// The software drawing surface: draws into one attached 32-bit image (or an own QuellarDIB made
// by Create) within its clip, one line operation per row, and is itself usable as an image
// surface. Drawing operations hold the canvas's recursive lock and bracket their pixel work with
// the surface's lock view (245) when it has one. Text goes through the shared glyph cache.
//
// The clip lies inside the surface as it was when attached, created or clipped; a surface resized
// behind the canvas's back may since have shrunk, so every operation that touches pixels also
// keeps to the surface's current size.
class QuellarCanvas final
    : public LockableObjectBase
    , public CanvasInterface
    , public SurfaceLockInterface
    , public CanvasTextInterface
    , public ClassInfoView<"QuellarCanvas", CanvasInterface::kId> {
public:
    QuellarCanvas();
    ~QuellarCanvas() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // Image surface.
    int32_t GetWidth() override;
    int32_t GetHeight() override;
    uint32_t* GetScanline(int32_t y) override;
    void* GetBits() override;
    int32_t GetStride() override;
    int32_t IsTopDown() override;
    ResultCode Create(int32_t width, int32_t height, int32_t orientation, void* externalBits, int32_t stride) override;

    // Canvas.
    ResultCode AttachSurface(InterfaceView* surface) override;
    ResultCode DrawImage(int32_t x, int32_t y, InterfaceView* image) override;
    ResultCode DrawImageAlpha(int32_t x, int32_t y, InterfaceView* image) override;
    ResultCode MakeGlow(int32_t shift, int32_t yOffset, InterfaceView* image) override;
    ResultCode DrawImageRotated(int32_t x, int32_t y, InterfaceView* image, const Rect* part,
        Orientation orientation) override;
    ResultCode DrawImageTransformed(int32_t centreX, int32_t centreY, InterfaceView* image, const int32_t* angle,
        const int32_t* scaleX, const int32_t* scaleY, int32_t blend, int32_t smooth) override;
    ResultCode DrawImagePart(int32_t x, int32_t y, Rect source, InterfaceView* image, int32_t blend) override;
    ResultCode DrawImageHalf(int32_t x, int32_t y, InterfaceView* image) override;
    ResultCode StretchImage(Rect destination, InterfaceView* image, int32_t blend, const Rect* source) override;
    ResultCode StretchImageFast(Rect destination, InterfaceView* image, int32_t blend) override;
    ResultCode TileImage(Rect rect, InterfaceView* image, int32_t blend, int32_t bottomAlign, int32_t rightAlign) override;
    ResultCode CopyImagePartAlpha(int32_t x, int32_t y, Rect source, InterfaceView* image, Orientation orientation,
        int32_t alpha) override;
    ResultCode Grayscale(Rect rect) override;
    ResultCode AdjustLevels(Rect rect, int32_t bias, int32_t gain) override;
    ResultCode Colorize(Rect rect, const SkinColor* colourA, const SkinColor* colourB, int32_t lumaFrom,
        int32_t lumaTo) override;
    int32_t IsAlphaUniform(const Rect* rect) override;
    ResultCode FillGradient(Rect rect, const uint32_t* topLeft, const uint32_t* topRight, const uint32_t* bottomLeft,
        const uint32_t* bottomRight, const Rect* clip, int32_t radius, int32_t blend, int32_t antialias) override;
    ResultCode FillRect(Rect rect, const uint32_t* colour) override;
    ResultCode BlendRect(Rect rect, const uint32_t* colour) override;
    ResultCode ReplaceColor(Rect rect, const uint32_t* from, const uint32_t* to) override;
    // The shadow colour and the outline colour take their alpha from the operation; the caller's
    // variables are left as they are.
    ResultCode DropShadow(Rect rect, int32_t dx, int32_t dy, const uint32_t* colour, int32_t alpha) override;
    ResultCode DrawOutline(Rect rect, int32_t width, const uint32_t* colour) override;
    ResultCode AlphaFromLuma(Rect rect, int32_t alphaAtBlack, int32_t alphaAtWhite) override;
    ResultCode AlphaFromColorKey(Rect rect, const uint32_t* key) override;
    ResultCode SetAlpha(Rect rect, int32_t alpha) override;
    ResultCode BlurAlpha(Rect rect, int32_t shift) override;
    ResultCode DilateAlpha(Rect rect, int32_t radius) override;
    ResultCode ScaleAlpha(Rect rect, int32_t factor) override;
    QuellarPtr<>& MakeShadowMask(QuellarPtr<>& out, int32_t shift, int32_t dx, int32_t dy, Rect rect) override;
    ResultCode ApplyAlphaMask(InterfaceView* mask, Rect rect) override;
    ResultCode ComposeImages(Rect rect, InterfaceView* background, Rect backgroundSource, Point backgroundPoint,
        InterfaceView* foreground, Rect foregroundSource, Point foregroundPoint, InterfaceView* save, Rect saveSource,
        Point savePoint) override;
    ResultCode CrossFade(int32_t x, int32_t y, InterfaceView* imageA, InterfaceView* imageB, int32_t weight) override;
    ResultCode DrawImageQuad(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t x3,
        int32_t y3, InterfaceView* image, int32_t s0, int32_t t0, int32_t s1, int32_t t1) override;
    ResultCode DrawImageTriangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t s0,
        int32_t t0, int32_t s1, int32_t t1, int32_t s2, int32_t t2, InterfaceView* image) override;
    ResultCode DrawPerspectiveColumns(int32_t x0, int32_t y0, int32_t height0, int32_t x1, int32_t y1, int32_t height1,
        InterfaceView* image, Rect source) override;
    ResultCode DrawPerspectiveRows(int32_t x0, int32_t y0, int32_t width0, int32_t x1, int32_t y1, int32_t width1,
        InterfaceView* image, Rect source) override;
    ResultCode DrawLineColor(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint32_t* colour) override;
    ResultCode DrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint32_t* colour) override;
    ResultCode DrawHorizonLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint32_t* colour,
        int32_t* horizon, const uint32_t* hiddenColour) override;
    ResultCode SetPixelColor(int32_t x, int32_t y, const uint32_t* colour) override;
    ResultCode SetPixel(int32_t x, int32_t y, const uint32_t* colour) override;
    uint32_t* GetPixelColor(uint32_t* out, int32_t x, int32_t y) override;
    uint32_t* GetPixel(uint32_t* out, int32_t x, int32_t y) override;
    ResultCode SetClip(Rect rect) override;
    Rect* GetClip(Rect* out) override;

    // Surface lock view: passed on to the surface's own, 1 when it has none.
    ResultCode Lock(intptr_t a, intptr_t b) override;
    ResultCode Unlock(intptr_t a, intptr_t b) override;

    // Text view.
    QuellarPtr<>& CreateFont(QuellarPtr<>& out, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4, intptr_t p5,
        intptr_t p6, intptr_t p7) override;
    int32_t MeasureText(InterfaceView* font, QuellarUString* text) override;
    ResultCode DrawText(int32_t x, int32_t y, InterfaceView* font, QuellarUString* text, const uint32_t* colour,
        const Rect* clip) override;
    ResultCode DrawTextEx(int32_t x, int32_t y, InterfaceView* font, QuellarUString* text,
        const uint32_t* foreground, const uint32_t* background, const Rect* clip) override;

private:
    // {0, 0, width, height} of the surface as it is now; empty without one.
    Rect SurfaceArea();
    // rect within the clip and the surface as it is now.
    Rect DrawingArea(const Rect& rect);
    void ResetClip();
    // The drawing bracket: under the canvas lock and the surface's lock, calls row(pixels, width)
    // for every row of rect within the clip. -1 without a surface.
    template<class RowOperation>
    ResultCode ForEachRow(const Rect& rect, RowOperation&& row);
    // The rows of rect within the surface only, under the surface's lock but not the canvas's.
    template<class RowOperation>
    void ForEachSurfaceRow(const Rect& rect, RowOperation&& row);

    // The drawing bracket of an image operation: under the canvas lock, the surface's lock and the
    // image's, calls work(image). -1 without a surface or an image.
    template<class Work>
    ResultCode WithImage(ImageSurfaceInterface* image, Work&& work);
    // What the picture decoder manager makes of an image argument: the object itself when it is an
    // image, else a cached or decoded picture; null when nothing.
    QuellarPtr<ImageSurfaceInterface> Resolve(InterfaceView* image);
    // The draw of an unscaled stretch: the whole image placed so that `source` lands on
    // `destination`, clipped to it.
    ResultCode SameSizeBlit(const Rect& destination, ImageSurfaceInterface* image, const Rect& source, int32_t blend);
    // Copies the part `source` of the image turned by `orientation` with its top-left at (x, y),
    // within `limit` (and the clip); alpha 255 copies, 0 stores transparent black, others scale
    // the source alphas. Under the bracket.
    void TurnedCopy(ImageSurfaceInterface& image, int32_t x, int32_t y, const Rect& source, Orientation orientation,
        const Rect& limit, int32_t alpha);
    // The perspective strips: n lines from the edge at `from` (the edge from a to a + length0)
    // towards the one at `to` (b to b + length1), each line taking one source line of `source`
    // chosen by the gamma table. Columns (vertical edges) or rows (horizontal edges).
    enum class Strip { Columns, Rows };
    // A corner of a textured triangle: its canvas position and its texel position in pixels.
    struct Corner {
        int32_t x;
        int32_t y;
        int32_t s;
        int32_t t;
    };
    void FillTriangle(ImageSurfaceInterface& image, Corner c0, Corner c1, Corner c2);
    // The rows from the apex to the flat edge between `a` and `b` (on one row), both included.
    void FillFlatTriangle(ImageSurfaceInterface& image, const Corner& apex, const Corner& a, const Corner& b);
    void DrawStrip(ImageSurfaceInterface& image, Strip strip, int32_t from, int32_t a, int32_t length0, int32_t to,
        int32_t b, int32_t length1, Rect source);

    QuellarPtr<ImageSurfaceInterface> surface_;
    // The surface's lock view, kept alive by surface_.
    SurfaceLockInterface* notifier_ = nullptr;
    const QuellarPtr<GlyphServerInterface> glyphServer_;
    const QuellarPtr<PictureDecoderManagerInterface> pictures_;
    const QuellarPtr<LineUtilsInterface> lineUtils_;
    Rect clip_ {0, 0, 0, 0};
};

} // namespace quellar
