/*
 * Paints a rectangle as a blend between four corner colours and takes part in hit testing.
 * LoadAttributes settles the colours once, a missing corner falling back to one already read, so
 * Paint can hand four finished values to the canvas. The alpha, radius and antialiasing settings
 * go to the canvas too, and they also decide in IsTransparentIn whether what lies behind may show
 * through.
 */
#include "controls/ControlGradient.h"

#include "kernel/geometry/CanvasInterfaces.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/interfaces/SkinParserInterface.h"

#include <new>

namespace quellar {

namespace {

// The colour of an optional attribute; once the error is negative a given colour reads as
// transparent black while an absent one still takes its default.
uint32_t ReadCorner(XMLTagInterface* element, SkinParserInterface* parser, const char16_t* attribute,
    uint32_t defaultColour, int32_t* error)
{
    QuellarUString* text = element->GetAttribute(attribute, -1);
    if (!text)
        return defaultColour;
    SkinColor colour {};
    return PackSkinColor(*parser->ReadColor(&colour, text, error));
}

} // namespace

ControlGradient::ControlGradient(const ControlGradient& source)
    : MobileGlyphPosition(source)
    , topLeftColor_(source.topLeftColor_)
    , topRightColor_(source.topRightColor_)
    , bottomLeftColor_(source.bottomLeftColor_)
    , bottomRightColor_(source.bottomRightColor_)
    , radius_(source.radius_)
    , alpha_(source.alpha_)
    , antialiasing_(source.antialiasing_)
{
}

int32_t ControlGradient::Input(int32_t x, int32_t y, int32_t, int32_t) { return HitInput(x, y); }

QuellarPtr<ControlInterface>& ControlGradient::GetInputTarget(QuellarPtr<ControlInterface>& out, int32_t x,
    int32_t y)
{
    out = nullptr;
    // The right and bottom edges lie outside: a rectangle from 10 to 20 is hit at 19 and missed at
    // 20.
    const Rect& r = rect();
    const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
    // A wholly transparent gradient is decoration only and lets input through.
    const bool drawn = (topLeftColor_ | topRightColor_ | bottomLeftColor_ | bottomRightColor_) != 0;
    if (inside && drawn)
        out = QuellarPtr<ControlInterface>(controlView());
    return out;
}

ResultCode ControlGradient::Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty)
{
    // A nonzero answer from the base ends the paint here, before the canvas is looked at.
    if (const ResultCode missed = MobileGlyphPosition::Paint(canvas, dx, dy, dirty))
        return missed;
    if (!canvas)
        return Result::InvalidArgument;
    const Rect& r = rect();
    // Shifts into the canvas's coordinates: a left edge of 110 with dx 100 is painted at 10. The
    // dirty rectangle needs the same shift, and a null one means the whole area.
    const Rect area {r.left - dx, r.top - dy, r.right - dx, r.bottom - dy};
    const Rect clip = dirty ? Rect {dirty->left - dx, dirty->top - dy, dirty->right - dx, dirty->bottom - dy} : area;
    return canvas->FillGradient(area, &topLeftColor_, &topRightColor_, &bottomLeftColor_, &bottomRightColor_, &clip,
        radius_, alpha_, antialiasing_);
}

int32_t ControlGradient::IsTransparentIn(const Rect* area)
{
    if (alpha_ || radius_ || antialiasing_)
        return 1;
    return CoversOnlyVisible(area) ? 0 : 1;
}

ResultCode ControlGradient::LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser)
{
    int32_t error = MobileGlyphPosition::LoadAttributes(element, parser);
    if (error < 0)
        return error;
    QuellarPtr<QuellarUString> topLeft;
    parser->ReadParameter(topLeft, element, u"tl", &error);
    SkinColor colour {};
    topLeftColor_ = PackSkinColor(*parser->ReadColor(&colour, topLeft.get(), &error));
    // The order matters, since a corner defaults to one read before it. With just tl and tr given,
    // bl takes tl and br takes tr, which makes a purely horizontal blend.
    topRightColor_ = ReadCorner(element, parser, u"tr", topLeftColor_, &error);
    bottomLeftColor_ = ReadCorner(element, parser, u"bl", topLeftColor_, &error);
    bottomRightColor_ = ReadCorner(element, parser, u"br", topRightColor_, &error);
    // These three reads get no error slot, so they cannot change the result returned below.
    radius_ = parser->ReadScaledInt(element, u"round", 0, nullptr, 1);
    alpha_ = parser->ReadCondition(element, u"alpha", 0, nullptr) != 0 ? 1 : 0;
    antialiasing_ = parser->ReadCondition(element, u"antialiasing", 0, nullptr) != 0 ? 1 : 0;
    return error;
}

QuellarPtr<ControlInterface>& ControlGradient::Clone(QuellarPtr<ControlInterface>& out)
{
    auto* copy = new (std::nothrow) ControlGradient(*this);
    out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
    return out;
}

} // namespace quellar
