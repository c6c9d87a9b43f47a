#pragma once

#include "controls/DragVelocity.h"
#include "controls/PointerFollow.h"
#include "kernel/control/PanelInterfaces.h"
#include "ui/controls/ControlContainer.h"

namespace quellar {

// The skin's "frame": a viewport onto a panel ("the content") larger than itself. It keeps the
// scroll offsets, lays the content out at their negative, tells its scroll bars the extents and
// takes positions back from them. With "iphone" a drag of anything inside the content moves the
// content directly (buttons report their drags; the frame follows a finger on any other child
// itself), and the release hands the drag's velocity to the bars, which glide on. The content is
// filled by code: the list controls build on this class.
class ControlFrame : public ControlContainer {
public:
    static constexpr const char* kClassName = "ControlFrame";
    // Told to the bars as the step of their arrows.
    static constexpr int32_t kStep = 32;
    // A drag longer than this (|dx| + |dy| summed) turns the release into a cancel.
    static constexpr int32_t kTapDistance = 10;

    enum class Axis { Vertical, Horizontal };
    enum MoveOrientation : int32_t { AnyOrientation = 0, VerticalOnly = 1, HorizontalOnly = 2 };

    ControlFrame();

    const char* GetClassName() override { return kClassName; }

    // ControlInterface
    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    void SetLayoutFlag(ControlHostInterface* host, uint8_t flag, int32_t all) override;
    ResultCode Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty) override;
    ResultCode LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser) override;
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override;
    const char16_t* GetTag() override { return u"frame"; }
    Rect* GetContentRect(Rect* out) override;
    ResultCode OnResized(const Rect* newRect, const Rect* oldRect) override;
    ResultCode SetLocalProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override;

    // The frame's own steps, which the list levels extend.
    virtual void UpdateScrollBars();
    virtual ResultCode PaintContent(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty);
    // Applies the current offsets.
    virtual void ScrollContent();

    // The content's pixel moves are the frame's own, clipped to the viewport.
    ResultCode ScrollPixels(ControlInterface* child, const Rect* source, const Point* target) override;
    ResultCode DragChild(ControlInterface* child, const Rect* rect) override;
    ResultCode DropChild(ControlInterface* child, const Rect* rect) override;

    // Geometry of the current rectangle.
    Rect InnerRect() const;
    Rect ActionRect() const;
    Size ViewportSize() const;
    // The viewport at the inner rectangle's corner.
    Rect ViewportRect() const;
    Size ContentSize();

    QuellarPtr<ControlInterface> Bar(Axis axis);
    bool BarNeeded(Axis axis) const { return axis == Axis::Vertical ? verticalBarNeeded_ : horizontalBarNeeded_; }
    // Needed, or kept with "scrollalways".
    bool BarShown(Axis axis) const { return axis == Axis::Vertical ? verticalBarShown_ : horizontalBarShown_; }
    // Hands name and value straight to the bar's listener, not through any property host.
    void TellBar(Axis axis, const char16_t* name, InterfaceView* value);
    void TellBarNumber(Axis axis, const char16_t* name, int32_t number);

    const QuellarPtr<ControlInterface>& content() const { return content_; }
    const QuellarPtr<PanelInterface>& contentPanel() const { return contentPanel_; }
    const QuellarPtr<ControlInterface>& ground() const { return ground_; }
    int32_t scrollX() const { return scrollX_; }
    int32_t scrollY() const { return scrollY_; }
    int32_t dragDistance() const { return dragDistance_; }
    const DragVelocity& velocity() const { return velocity_; }
    bool iphone() const { return iphone_; }
    bool noDrag() const { return noDrag_; }
    bool scrollAlways() const { return scrollAlways_; }
    bool optimizeMove() const { return optimizeMove_; }
    int32_t optimizeMoveOrientation() const { return optimizeMoveOrientation_; }
    bool accelerated() const { return accelerated_; }
    int32_t verticalBarIndex() const { return verticalBarIndex_; }
    int32_t horizontalBarIndex() const { return horizontalBarIndex_; }

protected:
    ControlFrame(const ControlFrame& source);
    ~ControlFrame() override = default;

    // Places bars and content for the current rectangle and offsets, and tells the needed bars.
    void Relayout();
    // Lays a child over the frame's whole rectangle, whatever place its skin definition gave it.
    void Cover(ControlInterface* child);
    // Sets an offset without scrolling (the next relayout clamps it).
    void StoreOffset(Axis axis, int32_t offset) { (axis == Axis::Vertical ? scrollY_ : scrollX_) = offset; }
    int32_t Offset(Axis axis) const { return axis == Axis::Vertical ? scrollY_ : scrollX_; }
    bool IsContent(const InterfaceView* child) const;
    void SetAccelerated(bool on) { accelerated_ = on; }
    // The frame's painting, leaving one child out (null: none).
    ResultCode PaintExcept(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty, ControlInterface* skipped);

private:
    // Moves the content by the finger's step (dx, dy), counting it into the drag distance and the
    // velocity; 1 when the content did not move.
    ResultCode DragContentBy(int32_t dx, int32_t dy);
    // Adds a bar taken from a style as a child, noting its index and whether it has arrows only.
    void AddBar(Axis axis, ControlInterface* bar);
    // Whether pixels may be moved instead of repainted for the bars that are needed now.
    bool CanMovePixels() const;
    QuellarPtr<ControlInterface> ChildAtIndex(int32_t index);

    int32_t verticalBarIndex_ = -1;
    int32_t horizontalBarIndex_ = -1;
    int32_t scrollX_ = 0;
    int32_t scrollY_ = 0;
    bool optimizeMove_ = false;
    int32_t optimizeMoveOrientation_ = AnyOrientation;
    bool noDrag_ = false;
    bool scrollAlways_ = false;
    bool accelerated_ = false;
    bool iphone_ = false;
    int32_t dragDistance_ = 0;
    DragVelocity velocity_;
    PointerFollow follow_{kTapDistance};
    // A translator made by the frame, reached through its element and panel views.
    QuellarPtr<ControlInterface> content_;
    QuellarPtr<PanelInterface> contentPanel_;
    QuellarPtr<ControlInterface> ground_;
    ControlAnchor innerTopLeft_{0, 0, 0, 0};
    ControlAnchor innerBottomRight_{0, 0, 256, 256};
    ControlAnchor actionTopLeft_{0, 0, 0, 0};
    ControlAnchor actionBottomRight_{0, 0, 256, 256};
    bool verticalBarNeeded_ = false;
    bool horizontalBarNeeded_ = false;
    bool verticalBarShown_ = false;
    bool horizontalBarShown_ = false;
    bool verticalBarArrowsOnly_ = false;
    bool horizontalBarArrowsOnly_ = false;
    int32_t contentWidth_ = -1;
    int32_t contentHeight_ = -1;
};

} // namespace quellar
