/*
 * Loads one picture, paints it at the control's top-left corner and hit-tests it by its pixels.
 * The picture arrives through LoadAttributes or later through OnPropertyChanged, and its size
 * becomes the control's preferred size, which GetContentRect reports. A blend flag derived from
 * the picture's alpha then decides how Paint draws and whether IsTransparentIn can answer that the
 * control is opaque.
 */
#include "controls/ControlBitmap.h"

#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/interfaces/SkinParserInterface.h"

#include <new>

namespace quellar {

namespace {

constexpr const char16_t* kImageSuffix = u".image";

Size SizeOf(ImageSurfaceInterface* image)
{
    return image ? Size{image->GetWidth(), image->GetHeight()} : Size{0, 0};
}

} // namespace

ControlBitmap::ControlBitmap(const ControlBitmap& source)
    : MobileGlyphPosition(source)
    , blended_(source.blended_)
    , alpha_(source.alpha_)
    , image_(source.image_)
{
}

int32_t ControlBitmap::Input(int32_t x, int32_t y, int32_t, int32_t) { return HitInput(x, y); }

ResultCode ControlBitmap::PaintShape(CanvasInterface* canvas, int32_t dx, int32_t dy)
{
    // A null dirty rectangle leaves the canvas clip as the caller set it.
    return Paint(canvas, dx, dy, nullptr);
}

QuellarPtr<ControlInterface>& ControlBitmap::GetInputTarget(QuellarPtr<ControlInterface>& out, int32_t x, int32_t y)
{
    out = nullptr;
    const int32_t px = x - rect().left;
    const int32_t py = y - rect().top;
    // The test uses the picture's size, not the control's, and must precede the pixel access. With
    // the rectangle's left at 100, x = 130 reads column 30.
    if (!image_ || px < 0 || py < 0 || px >= image_->GetWidth() || py >= image_->GetHeight())
        return out;
    const uint32_t* row = image_->GetScanline(py);
    // A pixel with zero alpha lets the input through; any other alpha makes this control the
    // target.
    if (row && (row[px] >> 24) != 0)
        out = QuellarPtr<ControlInterface>(controlView());
    return out;
}

ResultCode ControlBitmap::Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty)
{
    if (const ResultCode missed = MobileGlyphPosition::Paint(canvas, dx, dy, dirty))
        return missed;
    if (!image_ || !canvas)
        return 0;
    Rect kept;
    canvas->GetClip(&kept);
    if (dirty) {
        // Dirty is in the same coordinates as rect(), so it gets the same shift: a left edge of
        // 120 with dx = 100 becomes 20. Intersecting with the existing clip keeps this paint from
        // widening it.
        const Rect moved{dirty->left - dx, dirty->top - dy, dirty->right - dx, dirty->bottom - dy};
        Rect clip;
        Rect::Intersect(&moved, &clip, &kept);
        canvas->SetClip(clip);
    }
    const int32_t x = rect().left - dx;
    const int32_t y = rect().top - dy;
    const ResultCode result = blended_ ? canvas->DrawImageAlpha(x, y, image_.get()) : canvas->DrawImage(x, y, image_.get());
    // The caller's clip is put back whether or not the drawing succeeded.
    canvas->SetClip(kept);
    return result;
}

int32_t ControlBitmap::IsTransparentIn(const Rect* area)
{
    // A blended or missing picture lets what lies behind show through, so only an unblended one
    // goes on to the coverage check.
    if (blended_ || !image_)
        return 1;
    return CoversOnlyVisible(area) ? 0 : 1;
}

ResultCode ControlBitmap::LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser)
{
    int32_t error = MobileGlyphPosition::LoadAttributes(element, parser);
    if (error < 0)
        return error;
    alpha_ = parser->ReadCondition(element, u"alpha", 1, nullptr) != 0 ? 1 : 0;
    image_ = nullptr;
    QuellarPtr<QuellarUString> reference;
    if (QuellarUString* text = element->GetAttribute(u"image", -1))
        parser->ExpandParameters(reference, text, 0);
    if (reference) {
        const QuellarUString* scaleText = element->GetAttribute(u"scale2", -1);
        const int32_t scale2 = scaleText ? UString::ParseInt(scaleText->text(), nullptr, nullptr) : 0;
        QuellarPtr<> picture;
        parser->ReadImage(picture, reference.get(), &error, scale2);
        image_ = QueryAs<ImageSurfaceInterface>(picture);
    }
    // A picture that is absent or could not be read gives a preferred size of 0 x 0.
    const Size size = SizeOf(image_.get());
    SetPrefSize(&size);
    // Needs both alpha_ and image_ in their final state.
    RecomputeBlended();
    return error;
}

QuellarPtr<ControlInterface>& ControlBitmap::Clone(QuellarPtr<ControlInterface>& out)
{
    auto* copy = new (std::nothrow) ControlBitmap(*this);
    out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
    return out;
}

QuellarPtr<QuellarSmartArray>& ControlBitmap::GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out)
{
    return OwnNames(out, {kImageSuffix});
}

Rect* ControlBitmap::GetContentRect(Rect* out)
{
    if (!out)
        return out;
    Size size;
    GetPrefSize(&size);
    const Rect& r = rect();
    *out = Rect{r.left, r.top, r.left + size.width, r.top + size.height};
    return out;
}

ResultCode ControlBitmap::OnPropertyChanged(QuellarUString* name, InterfaceView* value)
{
    // The negative result tells a derived class that the name was not handled here.
    if (!IsOwnProperty(name, kImageSuffix))
        return -1;
    Size before;
    GetPrefSize(&before);
    // A null value, or one that is no image, clears the picture.
    image_ = value ? QueryAs<ImageSurfaceInterface>(value) : nullptr;
    const Size after = SizeOf(image_.get());
    const bool changed = !image_ || after.width != before.width || after.height != before.height;
    if (changed) {
        SetPrefSize(&after);
        RecomputeBlended();
        // Repaints the old area too: a smaller or cleared picture leaves pixels behind otherwise.
        RefreshVisibleRect(1);
    } else {
        Invalidate();
    }
    return 0;
}

void ControlBitmap::RecomputeBlended() { blended_ = BlendsAlpha(image_.get(), alpha_); }

uint8_t ControlBitmap::BlendsAlpha(ImageSurfaceInterface* image, uint8_t alpha)
{
    // With the flag off the answer is 0 without looking at any pixel. With it on, a missing
    // picture or a failed inspection below answers 1, so blending is the fallback.
    if (!image || !alpha)
        return alpha;
    const QuellarPtr<CanvasInterface> canvas = Create<CanvasInterface>();
    if (!canvas || canvas->AttachSurface(image) < 0)
        return alpha;
    const Rect whole{0, 0, image->GetWidth(), image->GetHeight()};
    // Uniform alpha gives 0 and the picture is drawn as a plain copy; varying alpha gives 1.
    return canvas->IsAlphaUniform(&whole) == 0 ? 1 : 0;
}

} // namespace quellar
