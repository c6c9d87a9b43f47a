/*
 * Shows a window onto content larger than itself and scrolls it by two offsets, one per axis. Bars
 * and drags alike change these offsets and then go through ScrollContent, whose Relayout decides
 * which bars are needed, clamps the offsets, places the content at their negative and reports the
 * result to the bars. Input turns a finger's travel into steps of that same path, and DropChild
 * passes the remaining speed on as an impulse. Ground, content and bars are ordinary children; the
 * bars are remembered just by index, so LoadAttributes has to add everything in a fixed order. The
 * flags for needed and shown bars feed ViewportSize, ContentSize and CanMovePixels, which
 * therefore answer for the latest layout.
 */
#include "controls/ControlFrame.h"

#include "controls/ControlTranslator.h"
#include "kernel/control/AcceleratorInterfaces.h"
#include "kernel/control/ScrollBarInterface.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/value/BoxedValues.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/canvas/CanvasGeometry.h"
#include "ui/canvas/ClipKeeper.h"
#include "ui/interfaces/SkinParserInterface.h"
#include "ui/properties/PropertyNames.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace quellar {

namespace {

// Fractions count in 256ths of the rectangle's width or height, added to its left or top edge
// together with a plain pixel offset. With a left edge of 10, a width of 200, an offset of -5 and
// a fraction of 128, the result is 10 - 5 + 100 = 105. Both corners are measured from the left and
// top, so a corner on the far edge needs a fraction of 256.
Rect Anchored(const Rect& r, const ControlAnchor& topLeft, const ControlAnchor& bottomRight)
{
    const int32_t width = r.right - r.left;
    const int32_t height = r.bottom - r.top;
    return Rect{r.left + topLeft.xOffset + ((topLeft.xFraction * width) >> 8),
        r.top + topLeft.yOffset + ((topLeft.yFraction * height) >> 8),
        r.left + bottomRight.xOffset + ((bottomRight.xFraction * width) >> 8),
        r.top + bottomRight.yOffset + ((bottomRight.yFraction * height) >> 8)};
}

// The right and bottom edges are outside: for left 10 and right 20, x = 19 is in and x = 20 is
// not, so two touching rectangles never both claim a point.
bool Inside(const Rect& r, int32_t x, int32_t y)
{
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// A null control measures 0 by 0, which lets callers subtract the size of an absent bar without
// checking for it.
Size PrefSize(ControlInterface* control)
{
    Size size{0, 0};
    if (control)
        control->GetPrefSize(&size);
    return size;
}

// One object can be reached through different views with different addresses, so both sides are
// asked for their element view before comparing. Two nulls do not count as the same view. The cast
// is needed because QueryInterface is not const.
bool SameView(const InterfaceView* a, ControlInterface* b)
{
    return a && b && const_cast<InterfaceView*>(a)->QueryInterface(ControlInterface::kElementId)
        == b->QueryInterface(ControlInterface::kElementId);
}

} // namespace

ControlFrame::ControlFrame() = default;

// Copies settings, not the running state: scroll offsets, drag distance, velocity and the bars'
// needed and shown flags start from their defaults until the copy is laid out. The bar indices can
// be copied as they are only while the copy's children stand in the same order as the source's.
ControlFrame::ControlFrame(const ControlFrame& source)
    : ControlContainer(source, false)
    , verticalBarIndex_(source.verticalBarIndex_)
    , horizontalBarIndex_(source.horizontalBarIndex_)
    , optimizeMove_(source.optimizeMove_)
    , optimizeMoveOrientation_(source.optimizeMoveOrientation_)
    , noDrag_(source.noDrag_)
    , scrollAlways_(source.scrollAlways_)
    , accelerated_(source.accelerated_)
    , iphone_(source.iphone_)
    , innerTopLeft_(source.innerTopLeft_)
    , innerBottomRight_(source.innerBottomRight_)
    , actionTopLeft_(source.actionTopLeft_)
    , actionBottomRight_(source.actionBottomRight_)
    , verticalBarArrowsOnly_(source.verticalBarArrowsOnly_)
    , horizontalBarArrowsOnly_(source.horizontalBarArrowsOnly_)
    , contentWidth_(source.contentWidth_)
    , contentHeight_(source.contentHeight_)
{
    auto& original = const_cast<ControlFrame&>(source);
    // The copy must point at its own children, so the content and the ground are looked up as the
    // counterparts of the source's, and the panel view is queried anew from the copy's content.
    if (source.content_) {
        FindCorrespondingChild(content_, &original, source.content_.get());
        contentPanel_ = QueryAs<PanelInterface>(content_.get());
    }
    if (source.ground_)
        FindCorrespondingChild(ground_, &original, source.ground_.get());
}

// Geometry -------------------------------------------------------------------------------------

Rect ControlFrame::InnerRect() const { return Anchored(rect(), innerTopLeft_, innerBottomRight_); }

Rect ControlFrame::ActionRect() const { return Anchored(rect(), actionTopLeft_, actionBottomRight_); }

// A shown bar narrows the viewport unless it has arrows only: an inner area of 300 by 200 with a
// vertical bar 16 wide leaves 284 by 200. This reads the shown flags, so UpdateScrollBars must run
// first for the result to fit the current content.
Size ControlFrame::ViewportSize() const
{
    const Rect inner = InnerRect();
    Size size{Width(inner), Height(inner)};
    auto& self = const_cast<ControlFrame&>(*this);
    if (verticalBarShown_ && !verticalBarArrowsOnly_)
        size.width -= PrefSize(self.Bar(Axis::Vertical).get()).width;
    if (horizontalBarShown_ && !horizontalBarArrowsOnly_)
        size.height -= PrefSize(self.Bar(Axis::Horizontal).get()).height;
    return size;
}

// Bars stand at the right and bottom of the inner rectangle, so what they leave free keeps its top
// left corner.
Rect ControlFrame::ViewportRect() const
{
    const Rect inner = InnerRect();
    const Size view = ViewportSize();
    return Rect{inner.left, inner.top, inner.left + view.width, inner.top + view.height};
}

// A negative stored width or height means the content's preferred one is used. The result is then
// widened to at least the viewport, so short content still fills it and has nothing to scroll.
// Without content the stored numbers come back unchanged and may be -1.
Size ControlFrame::ContentSize()
{
    Size size{contentWidth_, contentHeight_};
    if (!content_)
        return size;
    const Size preferred = PrefSize(content_.get());
    if (size.width < 0)
        size.width = preferred.width;
    if (size.height < 0)
        size.height = preferred.height;
    const Size view = ViewportSize();
    const QuellarPtr<ControlInterface> vertical = Bar(Axis::Vertical);
    const QuellarPtr<ControlInterface> horizontal = Bar(Axis::Horizontal);
    // A bar of arrows only takes no room from the viewport, so the content grows by it instead.
    if (size.width < view.width)
        size.width = view.width;
    else if (horizontalBarShown_ && horizontalBarArrowsOnly_ && horizontal)
        size.width += PrefSize(horizontal.get()).width;
    if (size.height < view.height)
        size.height = view.height;
    else if (verticalBarShown_ && verticalBarArrowsOnly_ && vertical)
        size.height += PrefSize(vertical.get()).height;
    return size;
}

// An index out of range leaves the holder empty; this covers -1, the value of a bar index while no
// bar was added.
QuellarPtr<ControlInterface> ControlFrame::ChildAtIndex(int32_t index)
{
    QuellarPtr<QuellarSmartArray> children;
    GetChildren(children);
    QuellarPtr<> held;
    if (children && index >= 0 && index < children->Count())
        children->GetAt(held, index);
    return QueryAs<ControlInterface>(held);
}

QuellarPtr<ControlInterface> ControlFrame::Bar(Axis axis)
{
    return ChildAtIndex(axis == Axis::Vertical ? verticalBarIndex_ : horizontalBarIndex_);
}

bool ControlFrame::IsContent(const InterfaceView* child) const
{
    return content_ && SameView(child, content_.get());
}

// Answers the frame's whole rectangle, not the inner one and not the scrolled content's.
Rect* ControlFrame::GetContentRect(Rect* out)
{
    if (out)
        *out = rect();
    return out;
}

// The bars ---------------------------------------------------------------------------------------

void ControlFrame::TellBar(Axis axis, const char16_t* name, InterfaceView* value)
{
    const QuellarPtr<ControlInterface> bar = Bar(axis);
    const auto listener = QueryAs<PropertyListenerInterface>(bar.get());
    if (listener)
        listener->OnPropertyChanged(LiteralName(name).get(), value);
}

// Each number travels in a newly made boxed integer; if that cannot be made, the bar is simply not
// told.
void ControlFrame::TellBarNumber(Axis axis, const char16_t* name, int32_t number)
{
    const auto value = Create<QuellarInt>();
    if (!value)
        return;
    value->Set(number);
    TellBar(axis, name, value.get());
}

// A control that is no scroll bar is not added at all, and its axis keeps index -1.
void ControlFrame::AddBar(Axis axis, ControlInterface* bar)
{
    if (!bar)
        return;
    // The child count before AddChild becomes the new bar's index. With just ground and content
    // present, the vertical bar gets 2 and the horizontal one 3; without a ground they get 1 and
    // 2.
    QuellarPtr<QuellarSmartArray> children;
    GetChildren(children);
    const auto scrollBar = QueryAs<ScrollBarInterface>(bar);
    if (!scrollBar)
        return;
    (axis == Axis::Vertical ? verticalBarArrowsOnly_ : horizontalBarArrowsOnly_) = scrollBar->IsArrowsOnly() != 0;
    (axis == Axis::Vertical ? verticalBarIndex_ : horizontalBarIndex_) = children ? children->Count() : 0;
    AddChild(bar, 0, 0, 0, nullptr);
}

// Need is measured against the full inner rectangle, before any bar takes room: content 500 high
// in an inner height of 300 needs a vertical bar. ContentSize here still works with the shown
// flags of the previous layout, which is why Relayout asks for it again after this call.
void ControlFrame::UpdateScrollBars()
{
    const Rect inner = InnerRect();
    const Size content = ContentSize();
    const bool hasVertical = Bar(Axis::Vertical) != nullptr;
    const bool hasHorizontal = Bar(Axis::Horizontal) != nullptr;
    verticalBarNeeded_ = hasVertical && content.height > Height(inner);
    horizontalBarNeeded_ = hasHorizontal && content.width > Width(inner);
    verticalBarShown_ = verticalBarNeeded_ || (hasVertical && scrollAlways_);
    horizontalBarShown_ = horizontalBarNeeded_ || (hasHorizontal && scrollAlways_);
}

// Layout -----------------------------------------------------------------------------------------

void ControlFrame::Relayout()
{
    // Without content neither the bars nor the offsets are touched.
    if (!content_)
        return;
    const Rect inner = InnerRect();
    UpdateScrollBars();
    const Size content = ContentSize();
    const QuellarPtr<ControlInterface> vertical = Bar(Axis::Vertical);
    const QuellarPtr<ControlInterface> horizontal = Bar(Axis::Horizontal);
    const Size verticalSize = PrefSize(vertical.get());
    const Size horizontalSize = PrefSize(horizontal.get());
    // A needed bar gets the frame's own layout flag before its rectangle; one that is not needed
    // gets flag 1 and keeps its old rectangle.
    const auto place = [&](ControlInterface* bar, bool needed, const Rect& r) {
        if (!bar)
            return;
        if (!needed) {
            bar->SetLayoutFlag(hostView(), 1, 1);
            return;
        }
        bar->SetLayoutFlag(hostView(), layoutFlag(), 1);
        bar->SetRect(&r, layoutFlag());
    };
    // Where both bars are needed, each stops short of the corner so that they do not overlap: with
    // an inner bottom of 200 and a horizontal bar 16 high, the vertical bar ends at 184.
    place(vertical.get(), verticalBarNeeded_,
        Rect{inner.right - verticalSize.width, inner.top, inner.right,
            inner.bottom - (horizontalBarNeeded_ ? horizontalSize.height : 0)});
    place(horizontal.get(), horizontalBarNeeded_,
        Rect{inner.left, inner.bottom - horizontalSize.height,
            inner.right - (verticalBarNeeded_ ? verticalSize.width : 0), inner.bottom});

    const Size view = ViewportSize();
    // Offsets may arrive here out of range from StoreOffset or a drag. With content 500 high and a
    // viewport of 300 the largest offset is 200, so 260 becomes 200 and -15 becomes 0.
    scrollX_ = std::max(0, std::min(scrollX_, content.width - view.width));
    scrollY_ = std::max(0, std::min(scrollY_, content.height - view.height));
    // The content is laid out at its full size and shifted back by the offsets: an inner left of
    // 10 and an offset of 40 put its left edge at -30.
    const Rect placed{inner.left - scrollX_, inner.top - scrollY_, inner.left - scrollX_ + content.width,
        inner.top - scrollY_ + content.height};
    content_->SetRect(&placed, layoutFlag());

    // The bars are told after the clamp, so a position beyond the end is answered with the one
    // really in use.
    if (verticalBarNeeded_) {
        TellBarNumber(Axis::Vertical, u"vertical.weight", view.height);
        TellBarNumber(Axis::Vertical, u"vertical.duration", content.height);
        TellBarNumber(Axis::Vertical, u"vertical.step", kStep);
        TellBarNumber(Axis::Vertical, u"vertical.position", scrollY_);
    }
    if (horizontalBarNeeded_) {
        TellBarNumber(Axis::Horizontal, u"horizontal.weight", view.width);
        TellBarNumber(Axis::Horizontal, u"horizontal.duration", content.width);
        TellBarNumber(Axis::Horizontal, u"horizontal.step", kStep);
        TellBarNumber(Axis::Horizontal, u"horizontal.position", scrollX_);
    }
}

// An orientation limits the pixel move to frames scrolling that way alone: "horizontal" is refused
// as soon as a vertical bar is needed, and "vertical" as soon as a horizontal one is.
bool ControlFrame::CanMovePixels() const
{
    if (!optimizeMove_)
        return false;
    if (optimizeMoveOrientation_ == HorizontalOnly && verticalBarNeeded_)
        return false;
    return !(optimizeMoveOrientation_ == VerticalOnly && horizontalBarNeeded_);
}

// Brings the picture in line with changed offsets, either by moving the pixels already drawn or by
// repainting the viewport. Callers store the offsets first.
void ControlFrame::ScrollContent()
{
    if (!content_)
        return;
    if (CanMovePixels()) {
        // The old rectangle has to be read before Relayout replaces it, because the move needs
        // both the old place and the new one.
        Rect before{0, 0, 0, 0};
        content_->GetRect(&before);
        Relayout();
        if (host()) {
            Rect after{0, 0, 0, 0};
            content_->GetRect(&after);
            const Rect view = ViewportRect();
            MoveTo(&before, after.left, after.top, &view);
        }
        return;
    }
    // An accelerated frame is composed elsewhere: neither the root nor this host repaints it.
    const bool repaint = host() && !accelerated_;
    if (repaint)
        host()->ForwardToRoot(controlView());
    Relayout();
    if (repaint) {
        Rect after{0, 0, 0, 0};
        content_->GetRect(&after);
        // Content reaches beyond the viewport on the scrolled sides, so only the part lying inside
        // it is invalidated.
        const Rect area = Intersection(after, ViewportRect());
        host()->InvalidateRect(controlView(), &area);
    }
}

// The drag count starts over, so travel from before the resize cannot turn a later release into a
// cancel. The ground is covered separately because Relayout places just the content and the bars.
ResultCode ControlFrame::OnResized(const Rect*, const Rect*)
{
    dragDistance_ = 0;
    Relayout();
    if (ground_)
        Cover(ground_.get());
    return Result::Ok;
}

void ControlFrame::Cover(ControlInterface* child)
{
    const Rect whole = rect();
    child->SetRect(&whole, layoutFlag());
}

void ControlFrame::SetLayoutFlag(ControlHostInterface* host, uint8_t flag, int32_t all)
{
    MobileGlyphPosition::SetLayoutFlag(host, flag, all);
    // The flag is handed down to the children only when it comes from the frame's own host.
    if (host != this->host().get())
        return;
    QuellarPtr<QuellarSmartArray> children;
    GetChildren(children);
    for (int32_t index = 0; children && index < children->Count(); ++index) {
        const QuellarPtr<ControlInterface> child = ChildAtIndex(index);
        if (!child)
            continue;
        // Read after the base call, so the children receive the flag as the base left it.
        uint8_t childFlag = layoutFlag();
        // A bar that is not needed stays out of the layout while the frame takes part in it.
        if (childFlag == 0
            && ((index == verticalBarIndex_ && !verticalBarNeeded_)
                || (index == horizontalBarIndex_ && !horizontalBarNeeded_)))
            childFlag = 1;
        child->SetLayoutFlag(hostView(), childFlag, all);
    }
}

// Input and painting -------------------------------------------------------------------------------

int32_t ControlFrame::Input(int32_t x, int32_t y, int32_t type, int32_t flags)
{
    // A finger that travelled is a scroll, not a tap: the pressed child must not click.
    if (type == InputEventType::Release && (flags & 1) && dragDistance_ > kTapDistance)
        type = InputEventType::Cancel;
    // A press on the visible frame tells the needed bars to stop, so a finger laid on gliding
    // content holds it still.
    if (iphone_ && type == InputEventType::Press && (flags & 1) && Inside(visibleRect(), x, y)) {
        if (horizontalBarNeeded_)
            TellBar(Axis::Horizontal, u"horizontal.stop", nullptr);
        if (verticalBarNeeded_)
            TellBar(Axis::Vertical, u"vertical.stop", nullptr);
    }
    int32_t result = 0;
    const Rect action = ActionRect();
    // Once a child has captured the input it keeps receiving it outside the action rectangle too;
    // otherwise it would miss a release made out there.
    if (captured() || Inside(action, x, y))
        result = ControlContainer::Input(x, y, type, flags);
    const bool primary = (flags & 1) != 0;
    if (type == InputEventType::Press && primary) {
        // This needs the container's answer from above: the finger is followed only if a child
        // took the press and the captured child is the content, not a bar or the ground.
        follow_.Press(x, y, iphone_ && !noDrag_ && result != 0 && IsContent(captured().get()));
    } else if (type == InputEventType::Move && primary && follow_.watching()) {
        Point step{0, 0};
        if (follow_.Move(x, y, step))
            DragContentBy(step.x, step.y);
        // The frame keeps the press even when the finger has left the child that took it.
        result = kInputTaken;
    } else if ((type == InputEventType::Release || type == InputEventType::Cancel) && follow_.End()) {
        // DropChild ignores both arguments; it works from the tracked velocity alone.
        DropChild(content_.get(), nullptr);
    }
    // A release that travelled too far was turned into a cancel above, so it also clears the count
    // for the next press.
    if (type == InputEventType::Cancel)
        dragDistance_ = 0;
    return result;
}

ResultCode ControlFrame::PaintContent(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty)
{
    return content_ ? content_->Paint(canvas, dx, dy, dirty) : 1;
}

ResultCode ControlFrame::Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty)
{
    return PaintExcept(canvas, dx, dy, dirty, nullptr);
}

// Children are painted in index order, so later ones lie on top: the ground first, then the
// content, then the bars. A failing child does not stop the others.
ResultCode ControlFrame::PaintExcept(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty,
    ControlInterface* skipped)
{
    // The name declared here lives only within this if; below it, skipped is the child to leave
    // out again.
    if (const ResultCode skipped = MobileGlyphPosition::Paint(canvas, dx, dy, dirty); skipped == 1)
        return skipped;
    const Rect inner = InnerRect();
    const Rect area = Intersection(dirty ? *dirty : visibleRect(), inner);
    if (!HasArea(area) || !canvas)
        return 0;
    QuellarPtr<QuellarSmartArray> children;
    GetChildren(children);
    ResultCode answer = 0;
    bool failed = false;
    for (int32_t index = 0; children && index < children->Count(); ++index) {
        const QuellarPtr<ControlInterface> child = ChildAtIndex(index);
        if (!child || (skipped && SameView(skipped, child.get())))
            continue;
        ResultCode result;
        if (IsContent(child.get())) {
            // The content is usually larger than the viewport and has to be cut to the inner
            // rectangle. Canvas coordinates are the frame's less (dx, dy): with dx = 100, an inner
            // left of 120 becomes 20.
            ClipKeeper clip(*canvas);
            // Never wider than the caller's clip: the frame may be painted into a part of a picture.
            clip.Narrow(Moved(inner, -dx, -dy));
            result = PaintContent(canvas, dx, dy, &area);
        } else {
            result = child->Paint(canvas, dx, dy, &area);
        }
        // The first failure is kept as the answer; without one, the last painted child's result
        // counts. Results 0, -5, 1 give -5, while 0, 1, 0 give 0.
        if (!failed) {
            answer = result;
            failed = result < 0;
        }
    }
    return answer;
}

// Offsets from the bars and from drags --------------------------------------------------------------

ResultCode ControlFrame::SetLocalProperty(InterfaceView*, QuellarUString* name, InterfaceView* value)
{
    if (!name || !value)
        return Result::Failed;
    const bool vertical = NameIs(name, u"vertical.position");
    if (!vertical && !NameIs(name, u"horizontal.position"))
        return Result::Failed;
    const auto number = QueryAs<QuellarInt>(value);
    if (!number)
        return Result::Failed;
    // The number is stored unchecked, since ScrollContent runs Relayout, which clamps it and tells
    // the bar the final position.
    StoreOffset(vertical ? Axis::Vertical : Axis::Horizontal, number->Get());
    ScrollContent();
    return Result::Ok;
}

ResultCode ControlFrame::ScrollPixels(ControlInterface* child, const Rect* source, const Point* target)
{
    if (!IsContent(child) || !source || !target)
        return ControlContainer::ScrollPixels(child, source, target);
    Rect placed{0, 0, 0, 0};
    content_->GetRect(&placed);
    const Size view = ViewportSize();
    const Rect clip{placed.left, placed.top, placed.left + view.width, placed.top + view.height};
    MoveTo(source, target->x, target->y, &clip);
    return Result::Failed;
}

ResultCode ControlFrame::DragChild(ControlInterface* child, const Rect* rect)
{
    if (!iphone_ || noDrag_ || !rect || !IsContent(child))
        return Result::Failed;
    Rect placed{0, 0, 0, 0};
    content_->GetRect(&placed);
    follow_.ChildDragged();
    // The child asks for a place and the step is its distance from the present one: content at
    // left -30 asked to go to -42 gives dx = -12, which raises the horizontal offset by 12.
    return DragContentBy(rect->left - placed.left, rect->top - placed.top);
}

// Offsets run against the finger: moving the content right by dx lowers scrollX_ by dx. The answer
// 1 is given just for a zero step; a step against an end that the clamp undoes still answers 0.
ResultCode ControlFrame::DragContentBy(int32_t dx, int32_t dy)
{
    scrollX_ -= dx;
    scrollY_ -= dy;
    ScrollContent();
    if (dx == 0 && dy == 0)
        return 1;
    // Counts the finger's steps, not how far the content got. Steps of (3, 4) and (0, 5) add up to
    // 12, more than kTapDistance, so the release will be a cancel.
    dragDistance_ += std::abs(dx) + std::abs(dy);
    velocity_.Track(dx, dy, ProcessServices() ? ProcessServices()->GetTime() : 0);
    return 0;
}

// Ends a drag by handing its speed to the bars, which carry on the movement through their
// positions. An axis without a needed bar, or with no speed, gets no impulse; 0 means at least one
// bar was told, 1 that none was.
ResultCode ControlFrame::DropChild(ControlInterface*, const Rect*)
{
    if (!iphone_)
        return Result::Failed;
    const Ticks now = ProcessServices() ? ProcessServices()->GetTime() : 0;
    if (!velocity_.TakeRelease(now))
        return 1;
    bool sent = false;
    if (verticalBarNeeded_ && velocity_.y() != 0) {
        TellBarNumber(Axis::Vertical, u"vertical.impulse", velocity_.y());
        sent = true;
    }
    if (horizontalBarNeeded_ && velocity_.x() != 0) {
        TellBarNumber(Axis::Horizontal, u"horizontal.impulse", velocity_.x());
        sent = true;
    }
    return sent ? 0 : 1;
}

// Loading and copying --------------------------------------------------------------------------------

ResultCode ControlFrame::LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser)
{
    const ResultCode base = MobileGlyphPosition::LoadAttributes(element, parser);
    if (base < 0)
        return base;
    if (!element || !parser)
        return Result::InvalidArgument;
    int32_t error = 0;
    const QuellarUString* scaleText = element->GetAttribute(u"scale2", -1);
    const int32_t scale2 = scaleText ? UString::ParseInt(scaleText->text(), nullptr, nullptr) : 0;
    // A missing attribute leaves the anchor at its default, and a parse error is not reported to
    // the caller.
    const auto readAnchor = [&](const char16_t* attribute, ControlAnchor& anchor) {
        if (QuellarUString* text = element->GetAttribute(attribute, -1)) {
            int32_t ignored = 0;
            parser->ParsePosition(&anchor, text, &ignored, scale2);
        }
    };
    readAnchor(u"itopleft", innerTopLeft_);
    readAnchor(u"ibottomright", innerBottomRight_);
    readAnchor(u"itopleftAction", actionTopLeft_);
    readAnchor(u"ibottomrightAction", actionBottomRight_);

    // A style that is missing leaves its control out; the frame still works without it.
    const auto style = [&](const char16_t* attribute) {
        QuellarPtr<ControlInterface> control;
        if (QuellarUString* styleName = element->GetAttribute(attribute, -1)) {
            int32_t ignored = 0;
            parser->FindStyle(control, styleName, &ignored, 1);
        }
        return control;
    };
    // The order of adding matters twice: it decides what is painted on top and it fixes the
    // indices by which the bars are found later.
    if ((ground_ = style(u"ground")))
        AddChild(ground_.get(), 0, 0, 0, nullptr);
    // If the translator cannot be made, content_ stays null; loading continues and Relayout then
    // has nothing to do.
    auto* made = new (std::nothrow) ControlTranslator;
    content_ = QuellarPtr<ControlInterface>(made ? made->controlView() : nullptr);
    contentPanel_ = QueryAs<PanelInterface>(content_.get());
    if (content_)
        AddChild(content_.get(), 0, 0, 0, nullptr);
    // The frame keeps no pointer to either bar, just the index noted by AddBar; every later use
    // goes through the child list.
    AddBar(Axis::Vertical, style(u"vscroll").get());
    AddBar(Axis::Horizontal, style(u"hscroll").get());

    const auto number = [&](const char16_t* attribute, int32_t fallback) {
        const QuellarUString* text = element->GetAttribute(attribute, -1);
        return text ? UString::ParseInt(text->text(), nullptr, nullptr) : fallback;
    };
    // The fallback -1 makes ContentSize use the preferred size. A written 0 is taken as a real
    // size and then widened to the viewport.
    contentWidth_ = number(u"width", -1);
    contentHeight_ = number(u"height", -1);

    // These two words are also the prefixes of the names used with the bars, such as
    // "vertical.position" in SetLocalProperty and TellBar.
    if (const QuellarPtr<ControlInterface> vertical = Bar(Axis::Vertical))
        DeclareChildProperties(vertical.get(), LiteralName(u"vertical").get(), 1);
    if (const QuellarPtr<ControlInterface> horizontal = Bar(Axis::Horizontal))
        DeclareChildProperties(horizontal.get(), LiteralName(u"horizontal").get(), 1);

    const auto flag = [&](const char16_t* attribute) {
        return parser->ReadCondition(element, attribute, 0, &error) != 0;
    };
    optimizeMove_ = flag(u"optimize_move");
    // Without the attribute the orientation is AnyOrientation, and optimize_move then applies
    // whichever bars are needed.
    optimizeMoveOrientation_ = DecodeKeyword(element->GetAttribute(u"optimize_move_orientation", -1),
        {{u"vertical", VerticalOnly}, {u"horizontal", HorizontalOnly}}, AnyOrientation);
    noDrag_ = flag(u"noDrag");
    iphone_ = flag(u"iphone");
    scrollAlways_ = flag(u"scrollalways");
    accelerated_ = flag(u"accelerated");
    if (accelerated_) {
        // Only a plug-in module can provide the display accelerator this needs.
        accelerated_ = Create<DisplayAcceleratorInterface>() != nullptr;
    }
    // A negative error from reading the conditions is returned only here, after all the settings
    // have been stored.
    return error < 0 ? error : base;
}

// Gives null when memory runs out, so callers have to check the result.
QuellarPtr<ControlInterface>& ControlFrame::Clone(QuellarPtr<ControlInterface>& out)
{
    auto* copy = new (std::nothrow) ControlFrame(*this);
    out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
    return out;
}

} // namespace quellar
