#pragma once

#include "kernel/geometry/ImageSurfaceInterface.h"
#include "ui/controls/MobileGlyphPosition.h"

namespace quellar {

// The skin's "bitmap": one picture at its natural size in the top-left corner of the rectangle,
// blended only when its alpha channel says so. The picture comes from the skin's bitmap bank and
// can be replaced through the watched property <name>".image". Clones share the picture.
class ControlBitmap
    : public MobileGlyphPosition {
public:
    static constexpr const char* kClassName = "ControlBitmap";

    ControlBitmap() = default;

    void Destroy() override { DestroyObject(this); }
    const char* GetClassName() override { return kClassName; }

    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    ResultCode PaintShape(CanvasInterface* canvas, int32_t dx, int32_t dy) override;
    QuellarPtr<ControlInterface>& GetInputTarget(QuellarPtr<ControlInterface>& out, int32_t x, int32_t y) override;
    ResultCode Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty) override;
    int32_t IsTransparentIn(const Rect* rect) override;
    ResultCode LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser) override;
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override { return u"bitmap"; }
    QuellarPtr<QuellarSmartArray>& GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out) override;
    Rect* GetContentRect(Rect* out) override;
    ResultCode OnPropertyChanged(QuellarUString* name, InterfaceView* value) override;

    const QuellarPtr<ImageSurfaceInterface>& image() const { return image_; }
    uint8_t blended() const { return blended_; }
    uint8_t alpha() const { return alpha_; }

protected:
    ControlBitmap(const ControlBitmap& source);
    ~ControlBitmap() override = default;

    // Blending only pays off, and is only right, for a picture whose alpha varies.
    void RecomputeBlended();
    // Whether a picture is drawn blended: with the "alpha" flag set, exactly when its alpha varies.
    static uint8_t BlendsAlpha(ImageSurfaceInterface* image, uint8_t alpha);

private:
    uint8_t blended_ = 0;
    uint8_t alpha_ = 1;
    QuellarPtr<ImageSurfaceInterface> image_;
};

} // namespace quellar
