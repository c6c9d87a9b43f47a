/*
 * Gives tests a drawable picture in plain memory, so that code drawing through the canvas
 * interface can be checked pixel by pixel. Drawing goes to target_, which Create makes or
 * AttachSurface takes over, so one of the two must come first. A source is asked for its image
 * view, and pixels then move row by row through GetScanline, which hides whether either picture is
 * stored top-down or bottom-up. A null row is how drawing above or below a picture is skipped,
 * while target columns are checked in the loops. Static counters record some of the calls for
 * tests that care which operation was used.
 */
#pragma once

// Stand-ins for the 32-bit image (243) and the canvas (238) until the drawing library lands: an
// image that owns its pixels in either row order, and a canvas over one that copies pictures,
// stretches them by nearest samples, fills rectangles and draws turned parts with an alpha. The
// canvas's other operations answer -2.

#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"

#include <algorithm>
#include <vector>

namespace quellar::testing {

// The pixels form one block of width x height 32-bit words with no padding, and topDown_ alone
// decides which end holds row 0. A new image is 0 x 0, so GetScanline gives null for every row
// until Create succeeds.
class TestImage final
    : public ObjectBase
    , public ImageSurfaceInterface
    , public ClassInfoView<"QuellarDIB", ImageSurfaceInterface::kId> {
public:
    TestImage()
        : ImageSurfaceInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    static ClassInfoInterface* Make() { return new TestImage; }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The cast matters: with several base classes, the caller must get the address of the
        // image part, not of the whole object. Ids other than these two are left to the class-info
        // view.
        if (id == ImageSurfaceInterface::kId || id == kAnyInterfaceId)
            return static_cast<ImageSurfaceInterface*>(this);
        return AnswerClassInfo(id);
    }
    int32_t GetWidth() override { return width_; }
    int32_t GetHeight() override { return height_; }
    uint32_t* GetScanline(int32_t y) override
    {
        if (y < 0 || y >= height_)
            return nullptr;
        // Row y counts from the top of the picture in both orders. In a bottom-up image of 3 rows,
        // y = 0 gives stored row 2 and y = 2 gives stored row 0. The product is taken in size_t so
        // that a large image does not overflow 32 bits.
        return pixels_.data() + size_t(topDown_ ? y : height_ - 1 - y) * size_t(width_);
    }
    // This is the start of the memory, not always the top row: in a bottom-up image it equals
    // GetScanline(height - 1).
    void* GetBits() override { return pixels_.data(); }
    // The stride is positive in both row orders, so a caller walking from GetBits must also ask
    // IsTopDown.
    int32_t GetStride() override { return width_ * 4; }
    int32_t IsTopDown() override { return topDown_ ? 1 : 0; }
    // The caller's bits and stride are ignored: the image always holds its own pixels, even when a
    // buffer is passed.
    ResultCode Create(int32_t width, int32_t height, int32_t orientation, void*, int32_t) override
    {
        // A refused size returns before any field changes, so the earlier picture stays usable.
        if (width < 1 || height < 1)
            return Result::EndOfEnumeration;
        width_ = width;
        height_ = height;
        // Zero counts as top-down; only a negative orientation gives a bottom-up image.
        topDown_ = orientation >= 0;
        // Every pixel becomes 0, also when the size is unchanged. Row pointers taken before this
        // call must not be used afterwards, as the vector may have moved its storage.
        pixels_.assign(size_t(width) * size_t(height), 0);
        return Result::Ok;
    }

private:
    int32_t width_ = 0, height_ = 0;
    bool topDown_ = true;
    std::vector<uint32_t> pixels_;
};

// The canvas view is also its image view: the canvas is usable as an image.
class TestCanvas final
    : public ObjectBase
    , public CanvasInterface
    , public ClassInfoView<"TestCanvas", CanvasInterface::kId> {
public:
    TestCanvas()
        : CanvasInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    static ClassInfoInterface* Make() { return new TestCanvas; }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Answering the image id as well lets a canvas serve as the source of another canvas's
        // draw, or as the surface it attaches.
        if (id == CanvasInterface::kId || id == ImageSurfaceInterface::kId || id == kAnyInterfaceId)
            return static_cast<CanvasInterface*>(this);
        return AnswerClassInfo(id);
    }

    // Without a target the canvas behaves as an empty top-down image: size 0 x 0, null rows and
    // null bits.
    int32_t GetWidth() override { return target_ ? target_->GetWidth() : 0; }
    int32_t GetHeight() override { return target_ ? target_->GetHeight() : 0; }
    uint32_t* GetScanline(int32_t y) override { return target_ ? target_->GetScanline(y) : nullptr; }
    void* GetBits() override { return target_ ? target_->GetBits() : nullptr; }
    int32_t GetStride() override { return target_ ? target_->GetStride() : 0; }
    int32_t IsTopDown() override { return target_ ? target_->IsTopDown() : 1; }
    ResultCode Create(int32_t width, int32_t height, int32_t orientation, void* bits, int32_t stride) override
    {
        // A fresh image replaces the target rather than resizing it, so a surface attached earlier
        // keeps its pixels and is merely let go. The replacement happens before the size is
        // checked: a refused size leaves a 0 x 0 target.
        target_ = QuellarPtr<ImageSurfaceInterface>(new TestImage);
        return target_->Create(width, height, orientation, bits, stride);
    }
    ResultCode AttachSurface(InterfaceView* surface) override
    {
        // Drawing then changes the attached surface itself, since rows are fetched from it and not
        // copied. An object without an image view leaves the canvas with no target, and the
        // previous one is dropped too.
        target_ = QueryAs<ImageSurfaceInterface>(surface);
        return target_ ? Result::Ok : Result::Failed;
    }
    ResultCode DrawImage(int32_t x, int32_t y, InterfaceView* image) override
    {
        auto source = QueryAs<ImageSurfaceInterface>(image);
        // The source rectangle covers the whole picture; Copy does the clipping against the
        // target.
        return source ? Copy(x, y, {0, 0, source->GetWidth(), source->GetHeight()}, source.get()) : Result::Failed;
    }
    ResultCode DrawImagePart(int32_t x, int32_t y, Rect part, InterfaceView* image, int32_t) override
    {
        auto source = QueryAs<ImageSurfaceInterface>(image);
        return source ? Copy(x, y, part, source.get()) : Result::Failed;
    }
    ResultCode StretchImage(Rect destination, InterfaceView* image, int32_t, const Rect*) override
    {
        // Counted before anything is checked, so refused calls count too. Both stretch operations
        // produce the same pixels, and only the counters tell a test which one was called. The
        // clip rectangle passed here is ignored.
        ++stretches;
        return Stretch(destination, image);
    }
    ResultCode StretchImageFast(Rect destination, InterfaceView* image, int32_t) override
    {
        ++fastStretches;
        return Stretch(destination, image);
    }

    ResultCode DrawImageAlpha(int32_t, int32_t, InterfaceView*) override { return NotImplementedStub(); }
    ResultCode MakeGlow(int32_t, int32_t, InterfaceView*) override { return NotImplementedStub(); }
    ResultCode DrawImageRotated(int32_t, int32_t, InterfaceView*, const Rect*, Orientation) override
    {
        return NotImplementedStub();
    }
    ResultCode DrawImageTransformed(int32_t, int32_t, InterfaceView*, const int32_t*, const int32_t*, const int32_t*,
        int32_t, int32_t) override
    {
        return NotImplementedStub();
    }
    ResultCode DrawImageHalf(int32_t, int32_t, InterfaceView*) override { return NotImplementedStub(); }
    ResultCode TileImage(Rect, InterfaceView*, int32_t, int32_t, int32_t) override { return NotImplementedStub(); }
    // The part turned by quarter turns clockwise, copied at alpha 256 and above, else blended.
    ResultCode CopyImagePartAlpha(int32_t x, int32_t y, Rect part, InterfaceView* image, Orientation orientation,
        int32_t alpha) override
    {
        ++partDraws;
        auto source = QueryAs<ImageSurfaceInterface>(image);
        if (!target_ || !source)
            return Result::Failed;
        // These are the sizes before turning. For orientations 1 and 3 the area written is h wide
        // and w high.
        const int32_t w = part.right - part.left, h = part.bottom - part.top;
        for (int32_t sy = 0; sy < h; ++sy) {
            const uint32_t* from = source->GetScanline(part.top + sy);
            // A source row outside the picture comes back null and is skipped, leaving the target
            // pixels as they were.
            for (int32_t sx = 0; from && sx < w; ++sx) {
                int32_t dx = sx, dy = sy;
                // Only the low two bits choose the turn, so 4 acts like 0.
                switch (orientation & 3) {
                // With a part 3 wide and 2 high, source pixel (0, 0) lands at (1, 0), the top
                // right of the turned 2 x 3 area, and (2, 0) lands at (1, 2).
                case 1: dx = h - 1 - sy; dy = sx; break;
                // In the same 3 x 2 part, (0, 0) lands at (2, 1), the opposite corner.
                case 2: dx = w - 1 - sx; dy = h - 1 - sy; break;
                // Here (0, 0) lands at (0, 2), the bottom left, which is a quarter turn
                // counter-clockwise.
                case 3: dx = sy; dy = w - 1 - sx; break;
                default: break;
                }
                // The target row is fetched for each pixel because, in a quarter turn, moving
                // along a source row moves down or up the target.
                uint32_t* to = target_->GetScanline(y + dy);
                if (to && x + dx >= 0 && x + dx < target_->GetWidth())
                    to[x + dx] = Mix(from[part.left + sx], to[x + dx], alpha);
            }
        }
        return Result::Ok;
    }
    ResultCode Grayscale(Rect) override { return NotImplementedStub(); }
    ResultCode AdjustLevels(Rect, int32_t, int32_t) override { return NotImplementedStub(); }
    ResultCode Colorize(Rect, const SkinColor*, const SkinColor*, int32_t, int32_t) override { return NotImplementedStub(); }
    int32_t IsAlphaUniform(const Rect*) override { return NotImplementedStub(); }
    ResultCode FillGradient(Rect, const uint32_t*, const uint32_t*, const uint32_t*, const uint32_t*, const Rect*,
        int32_t, int32_t, int32_t) override
    {
        return NotImplementedStub();
    }
    ResultCode FillRect(Rect rect, const uint32_t* colour) override
    {
        ++fills;
        // The rectangle is cut to the target: columns -5 to 10 on a picture 8 wide fill 0 to 7.
        // The test of target_ comes first so that GetHeight is not called on null; without a
        // target nothing is drawn, yet the call is counted and answers Ok.
        for (int32_t row = std::max(rect.top, 0); target_ && row < std::min(rect.bottom, target_->GetHeight()); ++row)
            for (int32_t column = std::max(rect.left, 0); column < std::min(rect.right, target_->GetWidth()); ++column)
                target_->GetScanline(row)[column] = *colour;
        return Result::Ok;
    }
    ResultCode BlendRect(Rect, const uint32_t*) override { return NotImplementedStub(); }
    ResultCode ReplaceColor(Rect, const uint32_t*, const uint32_t*) override { return NotImplementedStub(); }
    ResultCode DropShadow(Rect, int32_t, int32_t, const uint32_t*, int32_t) override { return NotImplementedStub(); }
    ResultCode DrawOutline(Rect, int32_t, const uint32_t*) override { return NotImplementedStub(); }
    ResultCode AlphaFromLuma(Rect, int32_t, int32_t) override { return NotImplementedStub(); }
    ResultCode AlphaFromColorKey(Rect, const uint32_t*) override { return NotImplementedStub(); }
    ResultCode SetAlpha(Rect rect, int32_t alpha) override
    {
        if (!target_)
            return Result::Failed;
        for (int32_t y = std::max(rect.top, 0); y < std::min(rect.bottom, GetHeight()); ++y) {
            uint32_t* row = target_->GetScanline(y);
            // The low 24 bits, the colour, are kept and the top byte is replaced. Only the low 8
            // bits of alpha survive the shift, so 255 gives 0xFF but 256 gives 0.
            for (int32_t x = std::max(rect.left, 0); x < std::min(rect.right, GetWidth()); ++x)
                row[x] = (row[x] & 0xFFFFFFu) | uint32_t(alpha) << 24;
        }
        return Result::Ok;
    }
    ResultCode BlurAlpha(Rect, int32_t) override { return NotImplementedStub(); }
    ResultCode DilateAlpha(Rect, int32_t) override { return NotImplementedStub(); }
    ResultCode ScaleAlpha(Rect, int32_t) override { return NotImplementedStub(); }
    QuellarPtr<>& MakeShadowMask(QuellarPtr<>& out, int32_t, int32_t, int32_t, Rect) override
    {
        // There is no result code to return here, so an empty out is the sign that no mask was
        // made.
        out = nullptr;
        return out;
    }
    ResultCode ApplyAlphaMask(InterfaceView*, Rect) override { return NotImplementedStub(); }
    ResultCode ComposeImages(Rect, InterfaceView*, Rect, Point, InterfaceView*, Rect, Point, InterfaceView*, Rect,
        Point) override
    {
        return NotImplementedStub();
    }
    ResultCode CrossFade(int32_t, int32_t, InterfaceView*, InterfaceView*, int32_t) override { return NotImplementedStub(); }
    ResultCode DrawImageQuad(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, InterfaceView*,
        int32_t, int32_t, int32_t, int32_t) override
    {
        return NotImplementedStub();
    }
    ResultCode DrawImageTriangle(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
        int32_t, int32_t, int32_t, InterfaceView*) override
    {
        return NotImplementedStub();
    }
    ResultCode DrawPerspectiveColumns(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, InterfaceView*, Rect) override
    {
        return NotImplementedStub();
    }
    ResultCode DrawPerspectiveRows(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, InterfaceView*, Rect) override
    {
        return NotImplementedStub();
    }
    ResultCode DrawLineColor(int32_t, int32_t, int32_t, int32_t, const uint32_t*) override { return NotImplementedStub(); }
    ResultCode DrawLine(int32_t, int32_t, int32_t, int32_t, const uint32_t*) override { return NotImplementedStub(); }
    ResultCode DrawHorizonLine(int32_t, int32_t, int32_t, int32_t, const uint32_t*, int32_t*, const uint32_t*) override
    {
        return NotImplementedStub();
    }
    ResultCode SetPixelColor(int32_t, int32_t, const uint32_t*) override { return NotImplementedStub(); }
    ResultCode SetPixel(int32_t, int32_t, const uint32_t*) override { return NotImplementedStub(); }
    // No pixel is read: the caller gets back its own pointer with the value it held before.
    uint32_t* GetPixelColor(uint32_t* out, int32_t, int32_t) override { return out; }
    uint32_t* GetPixel(uint32_t* out, int32_t, int32_t) override { return out; }
    ResultCode SetClip(Rect) override { return NotImplementedStub(); }
    // The clip is always the whole surface.
    Rect* GetClip(Rect* out) override
    {
        *out = {0, 0, GetWidth(), GetHeight()};
        return out;
    }

    // The counters are shared by all canvases, so a test can count calls on a canvas that the
    // tested code created for itself. Nothing here sets them back to 0; a test must do so itself
    // or compare against values taken before.
    static inline int stretches = 0;
    static inline int fastStretches = 0;
    static inline int fills = 0;
    static inline int partDraws = 0;

private:
    // Weighs source against destination in parts of 256, for each of the four bytes including the
    // top one. Source 200 over destination 100 at alpha 64 gives (200 * 64 + 100 * 192) >> 8 =
    // 125. Alpha 0 returns the destination unchanged.
    static uint32_t Mix(uint32_t source, uint32_t destination, int32_t alpha)
    {
        // From 256 up the source is taken whole, which also keeps 256 - alpha from going below
        // zero in the unsigned sum.
        if (alpha >= 256)
            return source;
        uint32_t mixed = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const uint32_t s = (source >> shift) & 0xFF, d = (destination >> shift) & 0xFF;
            mixed |= ((s * uint32_t(alpha) + d * uint32_t(256 - alpha)) >> 8) << shift;
        }
        return mixed;
    }

    // Places the part's top left corner at (x, y). For a part starting at (10, 20) drawn at (5,
    // 7), source pixel (12, 21) goes to (7, 8). Pixels outside either picture are skipped, and a
    // copy that is clipped away entirely still answers Ok.
    ResultCode Copy(int32_t x, int32_t y, const Rect& part, ImageSurfaceInterface* source)
    {
        if (!target_)
            return Result::Failed;
        for (int32_t row = part.top; row < part.bottom; ++row) {
            const uint32_t* from = source->GetScanline(row);
            uint32_t* to = target_->GetScanline(y + row - part.top);
            for (int32_t column = part.left; from && to && column < part.right; ++column) {
                const int32_t at = x + column - part.left;
                // GetScanline vouches only for the rows, so the columns are checked here on both
                // sides.
                if (column >= 0 && column < source->GetWidth() && at >= 0 && at < target_->GetWidth())
                    to[at] = from[column];
            }
        }
        return Result::Ok;
    }

    // Each target pixel takes the one source pixel its position scales down to. An empty or
    // reversed destination is refused, which also keeps the divisions below from dividing by zero.
    ResultCode Stretch(const Rect& destination, InterfaceView* image)
    {
        auto source = QueryAs<ImageSurfaceInterface>(image);
        const int32_t w = destination.right - destination.left, h = destination.bottom - destination.top;
        if (!target_ || !source || w <= 0 || h <= 0)
            return Result::Failed;
        for (int32_t row = 0; row < h; ++row) {
            // Rounds down: a source 2 high stretched to 4 uses rows 0, 0, 1, 1. Since row is below
            // h, the result stays below the source height. The 64-bit product avoids overflow with
            // large sizes.
            const uint32_t* from = source->GetScanline(int32_t(int64_t(row) * source->GetHeight() / h));
            uint32_t* to = target_->GetScanline(destination.top + row);
            for (int32_t column = 0; from && to && column < w; ++column) {
                const int32_t at = destination.left + column;
                // Clipping happens after scaling, so a destination partly off the canvas shows the
                // matching part of the picture at an unchanged scale.
                if (at >= 0 && at < target_->GetWidth())
                    to[at] = from[int64_t(column) * source->GetWidth() / w];
            }
        }
        return Result::Ok;
    }

    // Null until Create or AttachSurface succeeds in setting it.
    QuellarPtr<ImageSurfaceInterface> target_;
};

} // namespace quellar::testing
