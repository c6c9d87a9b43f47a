#pragma once

#include "kernel/geometry/Geometry.h"
#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/geometry/CanvasInterfaces.h"

#include <cstdint>

namespace quellar {

class DeviceBitmapInterface;

// Interface 235: the per-pixel loops of all drawing, on 32-bit ARGB pixels. Callers pass raw
// addresses and counts: nothing here clips, locks or checks bounds, and a count below 1 does
// nothing. Blends divide by 256 with a shift.
class LineUtilsInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 235;

    // dst[i] = the channel-wise mean of the 2 x 2 block at column 2i of rowA and rowB.
    virtual void HalveRows(uint32_t* dst, const uint32_t* rowB, const uint32_t* rowA, int32_t count) = 0; // 2
    // Copies the device's width x height pixels into 8-bit coverage; the device's lock result,
    // its unlock result, or its format when that is none of 0 (32), 1 (16) and 2 (8 bits).
    virtual ResultCode ReadMask(uint8_t* mask, int32_t maskStride, int32_t width, int32_t height,
        DeviceBitmapInterface* device)
        = 0;                                                                                          // 3
    // Draws the foreground through the coverage of a mask of the given format into the surface
    // rows y .. y + height - 1 from column x; the background colour chooses the blend.
    virtual void DrawMask(const uint8_t* mask, int32_t maskStride, int32_t width, int32_t height,
        ImageSurfaceInterface* surface, int32_t x, int32_t y, const uint32_t* foreground,
        const uint32_t* background, int32_t maskFormat)
        = 0;                                                                                          // 4
    // DrawMask straight from the device's pixels of `rect`.
    virtual ResultCode DrawSurfaceMask(ImageSurfaceInterface* surface, int32_t x, int32_t y,
        DeviceBitmapInterface* device, const Rect* rect, const uint32_t* foreground, const uint32_t* background)
        = 0;                                                                                          // 5
    // Maps each pixel's luminance onto the ramp from colour A to colour B.
    virtual void Colorize(uint32_t* dst, const SkinColor* colourA, const SkinColor* colourB, int32_t count,
        int32_t bias, int32_t gain)
        = 0;                                                                                          // 6
    virtual void Fill(uint32_t* dst, const uint32_t* colour, int32_t count) = 0;                      // 7
    virtual void BlendFill(uint32_t* dst, const uint32_t* colour, int32_t count) = 0;                 // 8
    virtual void CopyTwice(uint32_t* dst1, uint32_t* dst2, const uint32_t* src, int32_t count) = 0;   // 9
    virtual void Copy(uint32_t* dst, const uint32_t* src, int32_t count) = 0;                         // 10
    // dst[i * step] = src[i]; step in pixels, may be negative.
    virtual void CopyStrided(uint32_t* dst, const uint32_t* src, int32_t count, int32_t step) = 0;    // 11
    virtual void BlendPair(uint32_t* out, const uint32_t* src, const uint32_t* background, int32_t count) = 0; // 12
    virtual void BlendPairKeep(uint32_t* out, uint32_t* copy, const uint32_t* src, const uint32_t* background,
        int32_t count)
        = 0;                                                                                          // 13
    virtual void Blend(uint32_t* dst, const uint32_t* src, int32_t count) = 0;                        // 14
    // The source with its alpha scaled by factor / 256 (wrapping at 256).
    virtual void CopyScaleAlpha(uint32_t* dst, const uint32_t* src, int32_t count, int32_t factor) = 0; // 15
    virtual void CopyScaleAlphaStrided(uint32_t* dst, const uint32_t* src, int32_t count, int32_t factor,
        int32_t step)
        = 0;                                                                                          // 16
    // Steps are 16.16.
    virtual void StretchNearest(uint32_t* dst, const uint32_t* src, int32_t count, int32_t step) = 0; // 17
    virtual void StretchLinear(uint32_t* dst, const uint32_t* src, int32_t count, int32_t step) = 0;  // 18
    virtual void StretchLinearBlend(uint32_t* dst, const uint32_t* src, int32_t count, int32_t step) = 0; // 19
    virtual void StretchBilinearCopy(uint32_t* dst, const uint32_t* row0, const uint32_t* row1, int32_t count,
        int32_t step, int32_t yFraction)
        = 0;                                                                                          // 20
    virtual void StretchNearestBlend(uint32_t* dst, const uint32_t* src, int32_t count, int32_t step) = 0; // 21
    virtual void StretchBilinearBlend(uint32_t* dst, const uint32_t* row0, const uint32_t* row1, int32_t count,
        int32_t step, int32_t yFraction)
        = 0;                                                                                          // 22
    // A horizontal ramp over [spanLeft, spanRight) written inside [clipLeft, clipRight).
    virtual void GradientSpan(uint32_t* row, int32_t spanLeft, int32_t clipLeft, int32_t spanRight,
        int32_t clipRight, const uint32_t* leftColour, const uint32_t* rightColour, int32_t step)
        = 0;                                                                                          // 23
    virtual void GradientSpanBlend(uint32_t* row, int32_t spanLeft, int32_t clipLeft, int32_t spanRight,
        int32_t clipRight, const uint32_t* leftColour, const uint32_t* rightColour, int32_t step)
        = 0;                                                                                          // 24
    virtual void AlphaFromLuma(uint32_t* dst, int32_t bias, int32_t gain, int32_t count) = 0;         // 25
    // Clears the alpha byte of *key first.
    virtual void AlphaFromColorKey(uint32_t* dst, uint32_t* key, int32_t count) = 0;                 // 26
    virtual void ReplaceColor(uint32_t* dst, const uint32_t* from, const uint32_t* to, int32_t count) = 0; // 27
    virtual void SetAlpha(uint32_t* dst, int32_t alpha, int32_t count) = 0;                           // 28
    // The alpha passes use `window` (room for `capacity` values) as scratch; they change nothing
    // when it is too small for the pass (2 << shift values for a blur, 2 * radius + 1 for a
    // dilation). Strides are in bytes and may be negative.
    virtual void BlurAlphaColumn(uint32_t* first, int32_t stride, int32_t shift, int32_t* window, int32_t capacity,
        int32_t length)
        = 0;                                                                                          // 29
    virtual void BlurAlphaRow(uint32_t* first, int32_t shift, int32_t* window, int32_t capacity, int32_t length) = 0; // 30
    virtual void DilateAlphaColumn(uint32_t* first, int32_t stride, int32_t radius, int32_t* window,
        int32_t capacity, int32_t length)
        = 0;                                                                                          // 31
    virtual void DilateAlphaRow(uint32_t* first, int32_t radius, int32_t* window, int32_t capacity, int32_t length) = 0; // 32
    virtual void ScaleAlpha(uint32_t* dst, int32_t factor, int32_t count) = 0;                        // 33
    virtual void Premultiply(uint32_t* dst, const uint32_t* src, int32_t count) = 0;                  // 34
    virtual void MakeOpaque(uint32_t* dst, const uint32_t* src, int32_t count) = 0;                   // 35
    // out[i] = BlendColor(a[i], b[i], 255 - weight): b at weight 0, a from 256 on.
    virtual void CrossFade(uint32_t* out, const uint32_t* b, const uint32_t* a, int32_t count, int32_t weight) = 0; // 36
    // Affine lookup with 22.10 coordinates; reverse 1 writes from the end of dst.
    virtual void TextureSpan(uint32_t* dst, int32_t count, int32_t u, int32_t du, int32_t v, int32_t dv,
        const uint32_t* texels, int32_t texelStride, int32_t reverse)
        = 0;                                                                                          // 37

protected:
    using InterfaceView::InterfaceView;
    ~LineUtilsInterface() = default;
};

} // namespace quellar
