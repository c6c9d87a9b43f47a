#pragma once

#include "ui/controls/MobileGlyphPosition.h"

namespace quellar {

// The skin's "gradient": fills the rectangle with a four-corner colour gradient, optionally with
// rounded, smoothed corners and blended by its alpha. Corners not given take the colour of the
// corner above or to the left, so one colour gives a uniform fill.
class ControlGradient
    : public MobileGlyphPosition {
public:
    static constexpr const char* kClassName = "ControlGradient";

    ControlGradient() = default;

    void Destroy() override { DestroyObject(this); }
    const char* GetClassName() override { return kClassName; }

    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    QuellarPtr<ControlInterface>& GetInputTarget(QuellarPtr<ControlInterface>& out, int32_t x, int32_t y) override;
    ResultCode Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty) override;
    int32_t IsTransparentIn(const Rect* rect) override;
    ResultCode LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser) override;
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override { return u"gradient"; }

    uint32_t topLeftColor() const { return topLeftColor_; }
    uint32_t topRightColor() const { return topRightColor_; }
    uint32_t bottomLeftColor() const { return bottomLeftColor_; }
    uint32_t bottomRightColor() const { return bottomRightColor_; }
    int32_t radius() const { return radius_; }
    uint8_t alpha() const { return alpha_; }
    uint8_t antialiasing() const { return antialiasing_; }

protected:
    ControlGradient(const ControlGradient& source);
    ~ControlGradient() override = default;

private:
    uint32_t topLeftColor_ = 0;
    uint32_t topRightColor_ = 0;
    uint32_t bottomLeftColor_ = 0;
    uint32_t bottomRightColor_ = 0;
    int32_t radius_ = 0;
    uint8_t alpha_ = 0;
    uint8_t antialiasing_ = 0;
};

} // namespace quellar
