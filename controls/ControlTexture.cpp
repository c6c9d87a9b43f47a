#include "controls/ControlTexture.h"

#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/text/TextCore.h"
#include "kernel/value/BoxedValues.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/interfaces/SkinParserInterface.h"
#include "ui/skin/SkinSyntax.h"

#include <algorithm>
#include <new>
#include <string_view>

namespace quellar {

namespace {

constexpr const char16_t* kImageSuffix = u".image";
constexpr const char16_t* kModeSuffix = u".mode";
constexpr const char16_t* kFlagsSuffix = u".flags";
constexpr int32_t kAllButMiddle = ~ControlTexture::MiddleBand;

// Exact texts; anything else tiles.
int32_t ModeOf(const QuellarUString* text)
{
    const std::u16string_view t(text->text(), static_cast<size_t>(text->length()));
    constexpr std::pair<std::u16string_view, int32_t> kModes[] = {{u"stretch", ControlTexture::Stretch},
        {u"fit", ControlTexture::Fit}, {u"distort", ControlTexture::Distort}, {u"normal", ControlTexture::Normal},
        {u"center", ControlTexture::Center}};
    for (const auto& [name, mode] : kModes) {
        if (t == name)
            return mode;
    }
    return ControlTexture::Tile;
}

Rect Moved(const Rect& r, int32_t dx, int32_t dy) { return Rect {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }

Rect Overlap(const Rect& a, const Rect& b)
{
    Rect out;
    Rect::Intersect(&a, &out, &b);
    return out;
}

// Keeps the canvas clip for the lifetime of the scope.
class ClipKeeper {
public:
    explicit ClipKeeper(CanvasInterface& canvas)
        : canvas_(canvas)
    {
        canvas_.GetClip(&kept_);
    }
    ~ClipKeeper() { canvas_.SetClip(kept_); }
    ClipKeeper(const ClipKeeper&) = delete;
    ClipKeeper& operator=(const ClipKeeper&) = delete;

    const Rect& kept() const { return kept_; }
    // Narrows the clip to its overlap with area.
    void Narrow(const Rect& area)
    {
        Rect current;
        canvas_.GetClip(&current);
        canvas_.SetClip(Overlap(area, current));
    }

private:
    CanvasInterface& canvas_;
    Rect kept_ {0, 0, 0, 0};
};

} // namespace

ControlTexture::ControlTexture()
    : TexturePlacementInterface(ownRefBlock())
{
}

ControlTexture::ControlTexture(const ControlTexture& source)
    : ControlBitmap(source)
    , TexturePlacementInterface(ownRefBlock())
    , mode_(source.mode_)
    , valign_(source.valign_)
    , halign_(source.halign_)
    , center_(source.center_)
    , flags_(source.flags_)
{
}

InterfaceView* ControlTexture::QueryInterface(InterfaceId id)
{
    if (id == TexturePlacementInterface::kId)
        return static_cast<TexturePlacementInterface*>(this);
    return ControlBitmap::QueryInterface(id);
}

ResultCode ControlTexture::Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty)
{
    if (mode_ == Normal)
        return ControlBitmap::Paint(canvas, dx, dy, dirty);
    if (const ResultCode missed = MobileGlyphPosition::Paint(canvas, dx, dy, dirty))
        return missed;
    if (!canvas)
        return Result::InvalidArgument;
    ClipKeeper clip(*canvas);
    if (dirty)
        clip.Narrow(Moved(*dirty, -dx, -dy));
    if (mode_ == Center)
        return PaintCells(*canvas, dx, dy);
    ImageSurfaceInterface* picture = image().get();
    if (!picture)
        return Result::Ok;
    const Rect area = Moved(rect(), -dx, -dy);
    switch (mode_) {
    case Stretch:
    case Fit:
        DrawPlaced(*canvas, *picture, dx, dy);
        return Result::Ok;
    case Distort:
        canvas->StretchImage(area, picture, blended(), nullptr);
        return Result::Ok;
    default:
        return canvas->TileImage(area, picture, blended(), valign_, halign_);
    }
}

Rect ControlTexture::Aligned(Size placed) const
{
    const Rect& r = rect();
    const int32_t x = valign_ == -1 ? r.left : valign_ == 1 ? r.right - placed.width : (r.right - placed.width + r.left) / 2;
    const int32_t y = halign_ == -1 ? r.top : halign_ == 1 ? r.bottom - placed.height : (r.bottom - placed.height + r.top) / 2;
    return Rect {x, y, x + placed.width, y + placed.height};
}

void ControlTexture::DrawPlaced(CanvasInterface& canvas, ImageSurfaceInterface& picture, int32_t dx, int32_t dy)
{
    ClipKeeper clip(canvas);
    clip.Narrow(Moved(rect(), -dx, -dy));
    const Size size {picture.GetWidth(), picture.GetHeight()};
    if (size.width < 1 || size.height < 1)
        return;
    const Size box {rect().right - rect().left, rect().bottom - rect().top};
    Size placed;
    ComputePlacedSize(&placed, &box, &size, mode_, nullptr);
    canvas.StretchImage(Moved(Aligned(placed), -dx, -dy), &picture, blended(), nullptr);
}

ResultCode ControlTexture::PaintCells(CanvasInterface& canvas, int32_t dx, int32_t dy)
{
    const Rect area = Moved(rect(), -dx, -dy);
    ClipKeeper clip(canvas);
    clip.Narrow(area);
    Size pref;
    GetPrefSize(&pref);
    const int32_t width = area.right - area.left;
    const int32_t height = area.bottom - area.top;
    const int32_t cellWidth = pref.width ? pref.width : width;
    const int32_t cellHeight = pref.height ? pref.height : height;
    const int32_t columns = pref.width > 0 ? (width + pref.width - 1) / pref.width : 1;
    const int32_t rows = pref.height > 0 ? (height + pref.height - 1) / pref.height : 1;
    for (int32_t j = 0; j < rows; ++j) {
        for (int32_t i = 0; i < columns; ++i) {
            const int32_t x0 = area.left + pref.width * i;
            const int32_t y0 = area.top + pref.height * j;
            DrawNinePatch(canvas, Rect {x0, y0, x0 + cellWidth, y0 + cellHeight});
        }
    }
    return Result::Ok;
}

void ControlTexture::DrawNinePatch(CanvasInterface& canvas, const Rect& cell)
{
    ImageSurfaceInterface* picture = image().get();
    if (!picture)
        return;
    const int32_t w = picture->GetWidth();
    const int32_t h = picture->GetHeight();
    const int32_t blend = blended();
    const auto [ml, mt, mr, mb] = center_;
    const auto [x0, y0, x1, y1] = cell;
    const bool top = flags_ & TopBand;
    const bool bottom = flags_ & BottomBand;
    const bool left = flags_ & LeftBand;
    const bool right = flags_ & RightBand;
    const int32_t rightX = x1 - (w - mr);
    const int32_t bottomY = y1 - (h - mb);
    if (top && left)
        canvas.DrawImagePart(x0, y0, Rect {0, 0, ml, mt}, picture, blend);
    if (bottom && left)
        canvas.DrawImagePart(x0, bottomY, Rect {0, mb, ml, h}, picture, blend);
    if (top && right)
        canvas.DrawImagePart(rightX, y0, Rect {mr, 0, w, mt}, picture, blend);
    if (bottom && right)
        canvas.DrawImagePart(rightX, bottomY, Rect {mr, mb, w, h}, picture, blend);
    const int32_t l = left ? x0 + ml : x0;
    const int32_t r = right ? rightX : x1;
    const int32_t t = top ? y0 + mt : y0;
    const int32_t b = bottom ? bottomY : y1;
    const auto stretch = [&](Rect destination, Rect source) {
        canvas.StretchImage(destination, picture, blend, &source);
    };
    if (top)
        stretch(Rect {l, y0, r, y0 + mt}, Rect {ml, 0, mr, mt});
    if (bottom)
        stretch(Rect {l, bottomY, r, y1}, Rect {ml, mb, mr, h});
    if (left)
        stretch(Rect {x0, t, x0 + ml, b}, Rect {0, mt, ml, mb});
    if (right)
        stretch(Rect {rightX, t, x1, b}, Rect {mr, mt, w, mb});
    if (flags_ & MiddleBand)
        stretch(Rect {l, t, r, b}, Rect {ml, mt, mr, mb});
}

int32_t ControlTexture::IsTransparentIn(const Rect* area)
{
    if (!CoversOnlyVisible(area) || blended() || !image())
        return 1;
    return mode_ == Fit ? 1 : 0;
}

ResultCode ControlTexture::LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser)
{
    int32_t error = ControlBitmap::LoadAttributes(element, parser);
    if (error < 0)
        return error;
    mode_ = Tile;
    if (const QuellarUString* text = element->GetAttribute(u"mode", -1))
        mode_ = ModeOf(text);
    const int32_t alignment = mode_ != Tile ? 0 : -1;
    valign_ = parser->ReadScaledInt(element, u"valign", alignment, nullptr, 0);
    halign_ = parser->ReadScaledInt(element, u"halign", alignment, nullptr, 0);
    if (const QuellarUString* text = element->GetAttribute(u"center", -1)) {
        int32_t values[4] = {0, 0, 0, 0};
        error = ParseRect(text->text(), values, true);
        // The middle is given in the picture's written pixels; the bank scaled the picture.
        const QuellarUString* scaleText = element->GetAttribute(u"scale2", -1);
        const int32_t scale2 = scaleText ? UString::ParseInt(scaleText->text(), nullptr, nullptr) : 0;
        const Rect written {values[0], values[1], values[2], values[3]};
        Rect::Scale256(&center_, &written, SkinSyntax::ScaleForMode(scale2, parser->GetScale()));
        mode_ = Center;
        const QuellarUString* flagsText = element->GetAttribute(u"flags", -1);
        if (flagsText && std::u16string_view(flagsText->text(), static_cast<size_t>(flagsText->length())) == u"!center")
            flags_ = kAllButMiddle;
    }
    if (QuellarUString* size = element->GetAttribute(u"prefSize", -1)) {
        Size pref {0, 0};
        parser->ParseSize(&pref, size, &error);
        SetPrefSize(&pref);
    }
    return error;
}

QuellarPtr<ControlInterface>& ControlTexture::Clone(QuellarPtr<ControlInterface>& out)
{
    auto* copy = new (std::nothrow) ControlTexture(*this);
    out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
    return out;
}

QuellarPtr<QuellarSmartArray>& ControlTexture::GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out)
{
    return OwnNames(out, {kImageSuffix, kModeSuffix, kFlagsSuffix});
}

Rect* ControlTexture::GetContentRect(Rect* out)
{
    if (mode_ == Normal)
        return ControlBitmap::GetContentRect(out);
    if (out)
        *out = rect();
    return out;
}

ResultCode ControlTexture::OnPropertyChanged(QuellarUString* name, InterfaceView* value)
{
    const QuellarPtr<ImageSurfaceInterface> kept = image();
    const ResultCode result = ControlBitmap::OnPropertyChanged(name, value);
    // A new mode or new bands show at the next paint; nothing asks for one.
    if (result < 0 && name && value) {
        if (IsOwnProperty(name, kModeSuffix)) {
            if (const auto text = QueryAs<QuellarUString>(value))
                mode_ = ModeOf(text.get());
        } else if (IsOwnProperty(name, kFlagsSuffix)) {
            if (const auto number = QueryAs<QuellarInt>(value))
                flags_ = number->Get();
        }
    }
    if (pictureListener_ && image() != kept && !layoutFlag())
        pictureListener_->OnPictureChanged(image().get());
    return result;
}

void ControlTexture::SetPictureListener(PictureChangeListenerInterface* listener)
{
    pictureListener_ = QuellarPtr<PictureChangeListenerInterface>(listener);
}

QuellarPtr<>& ControlTexture::GetImage(QuellarPtr<>& out)
{
    out = QuellarPtr<>(image().get());
    return out;
}

Size* ControlTexture::ComputePlacedSize(Size* out, const Size* box, const Size* picture, int32_t mode, Size* crop)
{
    if (!out || !box || !picture)
        return out;
    const int32_t bw = box->width;
    const int32_t bh = box->height;
    const int32_t pw = picture->width;
    const int32_t ph = picture->height;
    Size placed {bw, bh};
    // An empty picture has no aspect to keep: it takes the box.
    const bool keepsAspect = (mode == Fit || mode == Stretch) && pw >= 1 && ph >= 1;
    if (keepsAspect) {
        placed = Size {bw, static_cast<int32_t>(int64_t {ph} * bw / pw)};
        const bool swap = mode == Fit ? bh < placed.height : placed.height < bh;
        if (swap)
            placed = Size {static_cast<int32_t>(int64_t {pw} * bh / ph), bh};
    }
    *out = placed;
    if (crop) {
        Size shown {pw, ph};
        if (placed.width > 0 && placed.height > 0)
            shown = Size {static_cast<int32_t>(int64_t {bw} * pw / placed.width),
                static_cast<int32_t>(int64_t {bh} * ph / placed.height)};
        *crop = Size {std::max(shown.width, 1), std::max(shown.height, 1)};
    }
    return out;
}

} // namespace quellar
