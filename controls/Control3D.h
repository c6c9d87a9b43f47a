#pragma once

#include "controls/ControlTranslator.h"

namespace quellar {

// The skin's "control3d": a panel whose children are rendered into its off-screen cache, of the
// preferred size, and shown in perspective on a four-cornered figure inside the rectangle, drawn
// as horizontal strips (or vertical ones with "orientation" "vertical"). It shows ordinary
// controls as if on a tilted surface.
//
// The children live in cache space: they are laid out in the preferred size at the control's
// top-left, which the cache redraw maps to the cache's origin. Their invalidations collect in
// the dirty list and are redrawn into the cache at the next paint, which then repaints the whole
// figure. Scrolls inside it move the cache's pixels.
class Control3D final : public ControlTranslator {
public:
    static constexpr const char* kClassName = "Control3D";

    Control3D();

    void Destroy() override { DestroyObject(this); }
    const char* GetClassName() override { return kClassName; }

    ResultCode Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty) override;
    // The figure need not cover the rectangle, whatever the children cover.
    int32_t IsTransparentIn(const Rect*) override { return 1; }
    ResultCode LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser) override;
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override { return u"control3d"; }
    Rect* GetContentRect(Rect* out) override;
    ResultCode OnResized(const Rect* newRect, const Rect* oldRect) override;
    ResultCode OnMoved(const Rect* newRect, const Rect* oldRect) override;
    // Whatever part of the cache changed, the whole figure changes on the screen.
    void UploadDirty(const Rect* dirty) override;

    const ControlAnchor& anchorTL() const { return anchorTL_; }
    const ControlAnchor& anchorTR() const { return anchorTR_; }
    const ControlAnchor& anchorBL() const { return anchorBL_; }
    const ControlAnchor& anchorBR() const { return anchorBR_; }
    uint8_t vertical() const { return vertical_; }
    // The corners on the screen: top-left, bottom-left, top-right, bottom-right.
    Point topLeft() const { return {leftEdge_[0], leftEdge_[1]}; }
    Point bottomLeft() const { return {leftEdge_[2], leftEdge_[3]}; }
    Point topRight() const { return {rightEdge_[0], rightEdge_[1]}; }
    Point bottomRight() const { return {rightEdge_[2], rightEdge_[3]}; }

private:
    Control3D(const Control3D& source);
    ~Control3D() override = default;

    ControlAnchor anchorTL_ {0, 0, 256, 256};
    ControlAnchor anchorTR_ {0, 0, 256, 256};
    ControlAnchor anchorBL_ {0, 0, 256, 256};
    ControlAnchor anchorBR_ {0, 0, 256, 256};
    int32_t leftEdge_[4] = {0, 0, 0, 0};
    int32_t rightEdge_[4] = {0, 0, 0, 0};
    uint8_t vertical_ = 0;
};

} // namespace quellar
