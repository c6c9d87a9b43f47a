/*
 * Declares the pixel row operations that callers reach through LineUtilsInterface. A caller hands
 * in pointers, counts and fixed-point steps, and the result goes straight into the rows it passed.
 * Several public methods are thin entries: both gradient spans run through Ramp and both linear
 * stretches through StretchLinearThrough, each differing only in a blend flag. The two fields are
 * written in the constructor and only read afterwards, so calls on separate rows do not disturb
 * one another, provided that each blur or dilate call has its own scratch window.
 */
#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "ui/interfaces/LineUtilsInterface.h"

namespace quellar {

// The row operations of all drawing, one shared instance for the process. They keep no state
// between calls and take no lock. The destination-alpha mode is fixed at construction: it is on
// when some module provides interface 1125 (a display accelerator), and then blends take the
// destination's own alpha into account.
class QuellarLineUtils final
    : public LockableObjectBase
    , public LineUtilsInterface
    , public ClassInfoView<"QuellarLineUtils", LineUtilsInterface::kId> {
public:
    // Needs the object services to find an accelerator; one that appears after construction does
    // not change the mode.
    QuellarLineUtils();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    bool destinationAlphaMode() const { return destinationAlphaMode_; }

    void HalveRows(uint32_t* dst, const uint32_t* rowB, const uint32_t* rowA, int32_t count) override;
    // Converts a device bitmap to one coverage byte per pixel, which DrawMask can then read with
    // any maskFormat other than 0 and 1.
    ResultCode ReadMask(uint8_t* mask, int32_t maskStride, int32_t width, int32_t height,
        DeviceBitmapInterface* device) override;
    // The mask stride is in bytes whatever the format, and x and y name the surface pixel under
    // the mask's first one.
    void DrawMask(const uint8_t* mask, int32_t maskStride, int32_t width, int32_t height,
        ImageSurfaceInterface* surface, int32_t x, int32_t y, const uint32_t* foreground,
        const uint32_t* background, int32_t maskFormat) override;
    ResultCode DrawSurfaceMask(ImageSurfaceInterface* surface, int32_t x, int32_t y, DeviceBitmapInterface* device,
        const Rect* rect, const uint32_t* foreground, const uint32_t* background) override;
    // Replaces colour by tinted brightness and leaves alpha alone; bias and gain steer the mix
    // between the two colours.
    void Colorize(uint32_t* dst, const SkinColor* colourA, const SkinColor* colourB, int32_t count, int32_t bias,
        int32_t gain) override;
    void Fill(uint32_t* dst, const uint32_t* colour, int32_t count) override;
    void BlendFill(uint32_t* dst, const uint32_t* colour, int32_t count) override;
    void CopyTwice(uint32_t* dst1, uint32_t* dst2, const uint32_t* src, int32_t count) override;
    void Copy(uint32_t* dst, const uint32_t* src, int32_t count) override;
    void CopyStrided(uint32_t* dst, const uint32_t* src, int32_t count, int32_t step) override;
    void BlendPair(uint32_t* out, const uint32_t* src, const uint32_t* background, int32_t count) override;
    void BlendPairKeep(uint32_t* out, uint32_t* copy, const uint32_t* src, const uint32_t* background,
        int32_t count) override;
    void Blend(uint32_t* dst, const uint32_t* src, int32_t count) override;
    void CopyScaleAlpha(uint32_t* dst, const uint32_t* src, int32_t count, int32_t factor) override;
    void CopyScaleAlphaStrided(uint32_t* dst, const uint32_t* src, int32_t count, int32_t factor,
        int32_t step) override;
    // In all stretches count is the number of output pixels, and the caller must make sure that
    // the source reaches as far as count and step lead.
    void StretchNearest(uint32_t* dst, const uint32_t* src, int32_t count, int32_t step) override;
    void StretchLinear(uint32_t* dst, const uint32_t* src, int32_t count, int32_t step) override;
    void StretchLinearBlend(uint32_t* dst, const uint32_t* src, int32_t count, int32_t step) override;
    // Only the low 16 bits of yFraction count: 0 means row0, and rising values move towards row1.
    void StretchBilinearCopy(uint32_t* dst, const uint32_t* row0, const uint32_t* row1, int32_t count, int32_t step,
        int32_t yFraction) override;
    void StretchNearestBlend(uint32_t* dst, const uint32_t* src, int32_t count, int32_t step) override;
    void StretchBilinearBlend(uint32_t* dst, const uint32_t* row0, const uint32_t* row1, int32_t count,
        int32_t step, int32_t yFraction) override;
    void GradientSpan(uint32_t* row, int32_t spanLeft, int32_t clipLeft, int32_t spanRight, int32_t clipRight,
        const uint32_t* leftColour, const uint32_t* rightColour, int32_t step) override;
    void GradientSpanBlend(uint32_t* row, int32_t spanLeft, int32_t clipLeft, int32_t spanRight, int32_t clipRight,
        const uint32_t* leftColour, const uint32_t* rightColour, int32_t step) override;
    void AlphaFromLuma(uint32_t* dst, int32_t bias, int32_t gain, int32_t count) override;
    // The key is both input and output, so a caller that needs its top byte keeps a copy.
    void AlphaFromColorKey(uint32_t* dst, uint32_t* key, int32_t count) override;
    void ReplaceColor(uint32_t* dst, const uint32_t* from, const uint32_t* to, int32_t count) override;
    void SetAlpha(uint32_t* dst, int32_t alpha, int32_t count) override;
    // The window is scratch space that needs no initial contents but at least 2 << shift entries;
    // with fewer, the column stays unchanged without any report.
    void BlurAlphaColumn(uint32_t* first, int32_t stride, int32_t shift, int32_t* window, int32_t capacity,
        int32_t length) override;
    void BlurAlphaRow(uint32_t* first, int32_t shift, int32_t* window, int32_t capacity, int32_t length) override;
    // Needs a window of at least 2 * radius + 1 entries and a length of at least 2 * radius, or
    // nothing happens.
    void DilateAlphaColumn(uint32_t* first, int32_t stride, int32_t radius, int32_t* window, int32_t capacity,
        int32_t length) override;
    void DilateAlphaRow(uint32_t* first, int32_t radius, int32_t* window, int32_t capacity, int32_t length) override;
    void ScaleAlpha(uint32_t* dst, int32_t factor, int32_t count) override;
    void Premultiply(uint32_t* dst, const uint32_t* src, int32_t count) override;
    void MakeOpaque(uint32_t* dst, const uint32_t* src, int32_t count) override;
    void CrossFade(uint32_t* out, const uint32_t* b, const uint32_t* a, int32_t count, int32_t weight) override;
    void TextureSpan(uint32_t* dst, int32_t count, int32_t u, int32_t du, int32_t v, int32_t dv,
        const uint32_t* texels, int32_t texelStride, int32_t reverse) override;

private:
    using BlendFunction = uint32_t (*)(uint32_t destination, uint32_t source);

    // The ramp of GradientSpan; `blend` puts every pixel over the row by its own alpha.
    void Ramp(uint32_t* row, int32_t spanLeft, int32_t clipLeft, int32_t spanRight, int32_t clipRight,
        uint32_t leftColour, uint32_t rightColour, int32_t step, bool blend);
    // Shared body of the two linear stretches; with `blend` set each sample goes through
    // blendFunction_ instead of being stored.
    void StretchLinearThrough(uint32_t* dst, const uint32_t* src, int32_t count, int32_t step, bool blend);

    // Not every blending method looks at this: fills, pair blends, nearest stretches and gradients
    // go by source alpha alone.
    bool destinationAlphaMode_ = false;
    // The blend of the blended stretches, chosen once from the mode.
    BlendFunction blendFunction_;
};

} // namespace quellar
