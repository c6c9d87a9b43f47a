/*
 * Draws 32-bit pixels into a surface that the canvas either creates or is handed. Create or
 * AttachSurface has to come first, since the two working draw methods fail without a surface. Both
 * read the source image row by row and write through one bounds-checked helper, so pixels outside
 * the surface are dropped. These four methods add entries to a list shared by all canvases, which
 * a test reads to see the order and the arguments of the calls.
 */
#pragma once

// A canvas stand-in (238) with just the drawing the thumbnail encoder uses: its own pixels or an
// attached surface, quarter-turned drawing and nearest-neighbour stretching with clipping. It
// answers 243 too, so picture encoders read it as an image. Every call it gets is recorded.

#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/services/Create.h"
#include "kernel/geometry/CanvasInterfaces.h"

#include <string>
#include <vector>

namespace quellar::testing {

// One recorded call. Which fields carry a value depends on name; the others stay zero.
struct CanvasCall {
    std::string name;
    // Filled by StretchImage alone, with the destination as passed, before any clipping.
    Rect rect {};
    // The requested size for Create, the attached surface's size for AttachSurface and the
    // unturned source's size for DrawImageRotated. StretchImage leaves both at 0.
    int32_t width = 0;
    int32_t height = 0;
    // The value as passed to DrawImageRotated, not reduced to 0 to 3: a call with 5 is recorded as
    // 5 but drawn as 1.
    Orientation turns = 0;
};

inline std::vector<CanvasCall>& CanvasCalls()
{
    // Shared by all canvases in the process and never emptied here, so a test that checks the
    // whole list has to clear it first.
    static std::vector<CanvasCall> calls;
    return calls;
}

class FakeCanvas final
    : public ObjectBase
    , public CanvasInterface
    , public ClassInfoView<"QuellarCanvas", CanvasInterface::kId> {
public:
    FakeCanvas()
        : CanvasInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The image id gets the canvas view as well, so a caller that asked for an image reads
        // size and pixels through the forwarding methods below.
        if (id == CanvasInterface::kId || id == ImageSurfaceInterface::kId || id == kAnyInterfaceId)
            return static_cast<CanvasInterface*>(this);
        return AnswerClassInfo(id);
    }

    // These queries pass through to the current surface. With none, the size is 0 and the pointers
    // are null, so a caller should check the size before reading a row.
    int32_t GetWidth() override { return surface_ ? surface_->GetWidth() : 0; }
    int32_t GetHeight() override { return surface_ ? surface_->GetHeight() : 0; }
    uint32_t* GetScanline(int32_t y) override { return surface_ ? surface_->GetScanline(y) : nullptr; }
    void* GetBits() override { return surface_ ? surface_->GetBits() : nullptr; }
    int32_t GetStride() override { return surface_ ? surface_->GetStride() : 0; }
    int32_t IsTopDown() override { return surface_ ? surface_->IsTopDown() : 1; }
    ResultCode Create(int32_t width, int32_t height, int32_t orientation, void* bits, int32_t stride) override
    {
        CanvasCalls().push_back({ "Create", {}, width, height, 0 });
        // The quellar:: prefix is needed because this class's own Create hides the namespace
        // function of that name. The former surface is replaced here, before the new one is sized,
        // so a failure below does not bring it back.
        surface_ = quellar::Create<ImageSurfaceInterface>();
        return surface_ ? surface_->Create(width, height, orientation, bits, stride) : Result::Failed;
    }
    ResultCode AttachSurface(InterfaceView* surface) override
    {
        // Set before recording, so the entry shows the new surface's size. A surface without the
        // image interface leaves the canvas with none: the entry says 0 by 0 and the call fails.
        // Later drawing changes the attached surface's own pixels.
        surface_ = QueryAs<ImageSurfaceInterface>(surface);
        CanvasCalls().push_back({ "AttachSurface", {}, GetWidth(), GetHeight(), 0 });
        return surface_ ? Result::Ok : Result::Failed;
    }
    // Quarter turns clockwise.
    ResultCode DrawImageRotated(int32_t x, int32_t y, InterfaceView* image, const Rect*, Orientation turns) override
    {
        const auto source = QueryAs<ImageSurfaceInterface>(image);
        // Recorded before the check below, so a failed draw appears in the list too; a source that
        // is no image shows as 0 by 0.
        CanvasCalls().push_back({ "DrawImageRotated", {}, source ? source->GetWidth() : 0,
            source ? source->GetHeight() : 0, turns });
        if (!source || !surface_)
            return Result::Failed;
        const int32_t w = source->GetWidth();
        const int32_t h = source->GetHeight();
        // Walks the source and sends each pixel to one place in the turned image, so the result
        // has no gaps. The whole image is drawn, as the rectangle argument is ignored, and x and y
        // place the top left corner of the turned result.
        for (int32_t sy = 0; sy < h; ++sy) {
            const uint32_t* row = source->GetScanline(sy);
            for (int32_t sx = 0; sx < w; ++sx) {
                int32_t dx = sx;
                int32_t dy = sy;
                // Only the lowest two bits count, so four turns equal none. For a source 3 wide
                // and 2 high, the pixel at (0,0) lands on (1,0) after one turn, (2,1) after two
                // and (0,2) after three; with one or three turns the result is 2 wide and 3 high.
                switch (turns & 3) {
                case 1:
                    dx = h - 1 - sy;
                    dy = sx;
                    break;
                case 2:
                    dx = w - 1 - sx;
                    dy = h - 1 - sy;
                    break;
                case 3:
                    dx = sy;
                    dy = w - 1 - sx;
                    break;
                }
                Put(x + dx, y + dy, row[sx]);
            }
        }
        // Also the result when some or all pixels fell outside the surface.
        return Result::Ok;
    }
    ResultCode StretchImage(Rect destination, InterfaceView* image, int32_t, const Rect*) override
    {
        CanvasCalls().push_back({ "StretchImage", destination, 0, 0, 0 });
        const auto source = QueryAs<ImageSurfaceInterface>(image);
        if (!source || !surface_)
            return Result::Failed;
        const int64_t w = destination.right - destination.left;
        const int64_t h = destination.bottom - destination.top;
        // Both sizes are divisors below, so an empty or reversed destination must be refused here.
        if (w <= 0 || h <= 0)
            return Result::Failed;
        // Visits only the rows that lie both in the destination and on the canvas. Clipping cuts
        // the picture and does not squeeze it, because the source row is still counted from the
        // destination's own top. With top -2, bottom 6 and a source 4 high, the first visible row
        // 0 takes source row 2 * 4 / 8 = 1.
        for (int32_t y = std::max(destination.top, 0); y < std::min(destination.bottom, GetHeight()); ++y) {
            // Rounds down to the nearest earlier row: a source 4 high drawn 2 high uses rows 0 and
            // 2. As y stays below bottom, the index stays below the source's height. Columns are
            // chosen in the same way.
            const uint32_t* row = source->GetScanline(static_cast<int32_t>((y - destination.top) * source->GetHeight() / h));
            for (int32_t x = std::max(destination.left, 0); x < std::min(destination.right, GetWidth()); ++x)
                Put(x, y, row[(x - destination.left) * source->GetWidth() / w]);
        }
        return Result::Ok;
    }

    // The remaining result-code methods refuse without touching the surface or the list of calls.
    // Code that starts to depend on one of them needs it implemented here first.
    ResultCode DrawImage(int32_t, int32_t, InterfaceView*) override { return Result::NotImplemented; }
    ResultCode DrawImageAlpha(int32_t, int32_t, InterfaceView*) override { return Result::NotImplemented; }
    ResultCode MakeGlow(int32_t, int32_t, InterfaceView*) override { return Result::NotImplemented; }
    ResultCode DrawImageTransformed(int32_t, int32_t, InterfaceView*, const int32_t*, const int32_t*, const int32_t*,
        int32_t, int32_t) override
    {
        return Result::NotImplemented;
    }
    ResultCode DrawImagePart(int32_t, int32_t, Rect, InterfaceView*, int32_t) override { return Result::NotImplemented; }
    ResultCode DrawImageHalf(int32_t, int32_t, InterfaceView*) override { return Result::NotImplemented; }
    ResultCode StretchImageFast(Rect, InterfaceView*, int32_t) override { return Result::NotImplemented; }
    ResultCode TileImage(Rect, InterfaceView*, int32_t, int32_t, int32_t) override { return Result::NotImplemented; }
    ResultCode CopyImagePartAlpha(int32_t, int32_t, Rect, InterfaceView*, Orientation, int32_t) override
    {
        return Result::NotImplemented;
    }
    ResultCode Grayscale(Rect) override { return Result::NotImplemented; }
    ResultCode AdjustLevels(Rect, int32_t, int32_t) override { return Result::NotImplemented; }
    ResultCode Colorize(Rect, const SkinColor*, const SkinColor*, int32_t, int32_t) override
    {
        return Result::NotImplemented;
    }
    int32_t IsAlphaUniform(const Rect*) override { return 0; }
    ResultCode FillGradient(Rect, const uint32_t*, const uint32_t*, const uint32_t*, const uint32_t*, const Rect*,
        int32_t, int32_t, int32_t) override
    {
        return Result::NotImplemented;
    }
    ResultCode FillRect(Rect, const uint32_t*) override { return Result::NotImplemented; }
    ResultCode BlendRect(Rect, const uint32_t*) override { return Result::NotImplemented; }
    ResultCode ReplaceColor(Rect, const uint32_t*, const uint32_t*) override { return Result::NotImplemented; }
    ResultCode DropShadow(Rect, int32_t, int32_t, const uint32_t*, int32_t) override { return Result::NotImplemented; }
    ResultCode DrawOutline(Rect, int32_t, const uint32_t*) override { return Result::NotImplemented; }
    ResultCode AlphaFromLuma(Rect, int32_t, int32_t) override { return Result::NotImplemented; }
    ResultCode AlphaFromColorKey(Rect, const uint32_t*) override { return Result::NotImplemented; }
    ResultCode SetAlpha(Rect, int32_t) override { return Result::NotImplemented; }
    ResultCode BlurAlpha(Rect, int32_t) override { return Result::NotImplemented; }
    ResultCode DilateAlpha(Rect, int32_t) override { return Result::NotImplemented; }
    ResultCode ScaleAlpha(Rect, int32_t) override { return Result::NotImplemented; }
    // Clears the caller's pointer, so no mask comes back.
    QuellarPtr<>& MakeShadowMask(QuellarPtr<>& out, int32_t, int32_t, int32_t, Rect) override { return out = nullptr; }
    ResultCode ApplyAlphaMask(InterfaceView*, Rect) override { return Result::NotImplemented; }
    ResultCode ComposeImages(Rect, InterfaceView*, Rect, Point, InterfaceView*, Rect, Point, InterfaceView*, Rect,
        Point) override
    {
        return Result::NotImplemented;
    }
    ResultCode CrossFade(int32_t, int32_t, InterfaceView*, InterfaceView*, int32_t) override
    {
        return Result::NotImplemented;
    }
    ResultCode DrawImageQuad(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, InterfaceView*,
        int32_t, int32_t, int32_t, int32_t) override
    {
        return Result::NotImplemented;
    }
    ResultCode DrawImageTriangle(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
        int32_t, int32_t, int32_t, InterfaceView*) override
    {
        return Result::NotImplemented;
    }
    ResultCode DrawPerspectiveColumns(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, InterfaceView*, Rect) override
    {
        return Result::NotImplemented;
    }
    ResultCode DrawPerspectiveRows(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, InterfaceView*, Rect) override
    {
        return Result::NotImplemented;
    }
    ResultCode DrawLineColor(int32_t, int32_t, int32_t, int32_t, const uint32_t*) override { return Result::NotImplemented; }
    ResultCode DrawLine(int32_t, int32_t, int32_t, int32_t, const uint32_t*) override { return Result::NotImplemented; }
    ResultCode DrawHorizonLine(int32_t, int32_t, int32_t, int32_t, const uint32_t*, int32_t*, const uint32_t*) override
    {
        return Result::NotImplemented;
    }
    ResultCode SetPixelColor(int32_t, int32_t, const uint32_t*) override { return Result::NotImplemented; }
    ResultCode SetPixel(int32_t, int32_t, const uint32_t*) override { return Result::NotImplemented; }
    // Both pixel readers return the caller's pointer with its value unchanged, so a test cannot
    // check drawn pixels through them; GetScanline gives the real ones.
    uint32_t* GetPixelColor(uint32_t* out, int32_t, int32_t) override { return out; }
    uint32_t* GetPixel(uint32_t* out, int32_t, int32_t) override { return out; }
    // No clip rectangle is kept: setting one is refused, and GetClip leaves the caller's rectangle
    // as it was. Drawing is limited by the surface's edges alone.
    ResultCode SetClip(Rect) override { return Result::NotImplemented; }
    Rect* GetClip(Rect* out) override { return out; }

private:
    void Put(int32_t x, int32_t y, uint32_t pixel)
    {
        // Without this check a negative x or one past the width would write outside the row. Both
        // draw methods rely on it, and rotated drawing does no clipping of its own.
        if (x >= 0 && x < GetWidth() && y >= 0 && y < GetHeight())
            GetScanline(y)[x] = pixel;
    }

    // Null until Create or AttachSurface sets it, and replaced by each later call of either.
    QuellarPtr<ImageSurfaceInterface> surface_;
};

} // namespace quellar::testing
