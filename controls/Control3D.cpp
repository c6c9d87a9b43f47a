/*
 * Renders child controls into an off-screen cache and paints that picture stretched between two
 * edges. LoadAttributes reads the corner anchors; OnResized turns them into points, lays out the
 * children and redraws the cache; Paint maps the cache onto the points. OnMoved shifts the points
 * instead of computing them again. Each edge array holds its top point and then its bottom point,
 * as x, y pairs.
 */
#include "controls/Control3D.h"

#include "kernel/text/StringFunctions.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/canvas/CanvasGeometry.h"
#include "ui/canvas/ClipKeeper.h"
#include "ui/interfaces/SkinParserInterface.h"

#include <new>
#include <string_view>

namespace quellar {

Control3D::Control3D()
{
    SetDirtyTracking(1, nullptr, nullptr, nullptr);
    SetOffscreen(1);
}

// The corner points are not copied: they start at zero and are computed when the copy gets its own
// OnResized.
Control3D::Control3D(const Control3D& source)
    : ControlTranslator(source)
    , anchorTL_(source.anchorTL_)
    , anchorTR_(source.anchorTR_)
    , anchorBL_(source.anchorBL_)
    , anchorBR_(source.anchorBR_)
    , vertical_(source.vertical_)
{
    SetDirtyTracking(1, nullptr, nullptr, nullptr);
    SetOffscreen(1);
}

QuellarPtr<ControlInterface>& Control3D::Clone(QuellarPtr<ControlInterface>& out)
{
    auto* copy = new (std::nothrow) Control3D(*this);
    out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
    return out;
}

ResultCode Control3D::LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser)
{
    int32_t error = ControlTranslator::LoadAttributes(element, parser);
    if (error < 0)
        return error;
    // Set again once the base has read its attributes, because Paint draws nothing without a
    // cache.
    SetOffscreen(1);
    const QuellarUString* scaleText = element->GetAttribute(u"scale2", -1);
    const int32_t scale2 = scaleText ? UString::ParseInt(scaleText->text(), nullptr, nullptr) : 0;
    const std::pair<const char16_t*, ControlAnchor*> corners[] = {
        {u"tl", &anchorTL_}, {u"tr", &anchorTR_}, {u"bl", &anchorBL_}, {u"br", &anchorBR_}};
    for (const auto& [attribute, anchor] : corners) {
        // A missing attribute leaves the anchor as it was. An error in one corner does not end the
        // loop; it is returned after the orientation has been read.
        if (QuellarUString* text = element->GetAttribute(attribute, -1)) {
            // A corner the parser cannot give (or once an error is set) lands on the top-left.
            ControlAnchor read {0, 0, 0, 0};
            parser->ParsePosition(&read, text, &error, scale2);
            *anchor = read;
        }
    }
    // Only the exact text "vertical" selects columns; a missing or different value selects rows.
    const QuellarUString* orientation = element->GetAttribute(u"orientation", -1);
    vertical_ = orientation
            && std::u16string_view(orientation->text(), static_cast<size_t>(orientation->length())) == u"vertical"
        ? 1
        : 0;
    return error;
}

Rect* Control3D::GetContentRect(Rect* out)
{
    if (!out)
        return out;
    *out = Rect {leftEdge_[0], leftEdge_[1], leftEdge_[0], leftEdge_[1]};
    // Growing from the top-left point assumes no order among the corners, so a mirrored figure is
    // covered too.
    for (const Point p : {bottomLeft(), topRight(), bottomRight()})
        Rect::Include(out, out, p.x, p.y);
    return out;
}

ResultCode Control3D::OnResized(const Rect* newRect, const Rect*)
{
    if (!newRect)
        return Result::Ok;
    const Point tl = AnchorPoint(anchorTL_, *newRect);
    const Point bl = AnchorPoint(anchorBL_, *newRect);
    const Point tr = AnchorPoint(anchorTR_, *newRect);
    const Point br = AnchorPoint(anchorBR_, *newRect);
    const int32_t left[4] = {tl.x, tl.y, bl.x, bl.y};
    const int32_t right[4] = {tr.x, tr.y, br.x, br.y};
    std::copy(std::begin(left), std::end(left), leftEdge_);
    std::copy(std::begin(right), std::end(right), rightEdge_);
    // The cache redraw paints the children with the control's top-left as the cache's origin,
    // so the cache space starts there.
    Size size {0, 0};
    // The children's space takes its size from the preferred size, not from newRect. With newRect
    // at 100, 50 and a preferred size of 300 x 200 it is 100, 50, 400, 250, however wide newRect
    // is.
    GetPrefSize(&size);
    const Rect space {newRect->left, newRect->top, newRect->left + size.width, newRect->top + size.height};
    QuellarPtr<QuellarSmartArray> children;
    GetChildren(children);
    ResultCode result = Result::Ok;
    for (int32_t index = 0; children && index < children->Count(); ++index) {
        QuellarPtr<> held;
        const auto child = QueryAs<ControlInterface>(children->GetAt(held, index));
        if (!child)
            continue;
        Rect placed {0, 0, 0, 0};
        child->CalcRect(&placed, &space);
        result = child->SetRect(&placed, layoutFlag());
        // A child that fails ends the layout of those after it, but the cache is still redrawn
        // before the error is returned.
        if (result < 0)
            break;
    }
    if (EnsureCacheSurface())
        RedrawCache(nullptr);
    return result;
}

ResultCode Control3D::OnMoved(const Rect* newRect, const Rect* oldRect)
{
    if (!newRect || !oldRect)
        return Result::Ok;
    const int32_t dx = newRect->left - oldRect->left;
    const int32_t dy = newRect->top - oldRect->top;
    // Even entries are x and odd ones y, hence the step of two.
    for (int32_t i = 0; i < 4; i += 2) {
        leftEdge_[i] += dx;
        leftEdge_[i + 1] += dy;
        rightEdge_[i] += dx;
        rightEdge_[i + 1] += dy;
    }
    // The children go along, so that they stay at the cache's origin and the cache stays valid.
    return ControlTranslator::OnMoved(newRect, oldRect);
}

void Control3D::UploadDirty(const Rect*)
{
    // The container's own path, past the dirty list that collects the children's areas.
    ControlContainer::InvalidateRect(controlView(), nullptr);
}

ResultCode Control3D::Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty)
{
    if (const ResultCode missed = MobileGlyphPosition::Paint(canvas, dx, dy, dirty))
        return missed;
    // Must come before the cache is read, so that pending child changes are in the picture being
    // drawn.
    FlushDirty();
    CanvasInterface* picture = cache().get();
    if (!picture || !canvas)
        return Result::Ok;
    ClipKeeper clip(*canvas);
    clip.NarrowToDirty(dirty, dx, dy);
    const Rect source {0, 0, picture->GetWidth(), picture->GetHeight()};
    // The corners are screen positions: on the canvas they lie where every control's pixels do.
    const Point tl {leftEdge_[0] - dx, leftEdge_[1] - dy};
    const Point bl {leftEdge_[2] - dx, leftEdge_[3] - dy};
    const Point tr {rightEdge_[0] - dx, rightEdge_[1] - dy};
    const Point br {rightEdge_[2] - dx, rightEdge_[3] - dy};
    // Each slanted side is reduced to a straight line at its midpoint. For columns, a left edge
    // from 10, 20 to 30, 120 becomes x 20, top 20, height 100. For rows, a top edge from 10, 20 to
    // 110, 40 becomes y 30, left 10, width 100.
    if (vertical_)
        canvas->DrawPerspectiveColumns((tl.x + bl.x) / 2, tl.y, bl.y - tl.y, (tr.x + br.x) / 2, tr.y, br.y - tr.y,
            picture, source);
    else
        canvas->DrawPerspectiveRows(tl.x, (tl.y + tr.y) / 2, tr.x - tl.x, bl.x, (bl.y + br.y) / 2, br.x - bl.x,
            picture, source);
    return Result::Ok;
}

} // namespace quellar
