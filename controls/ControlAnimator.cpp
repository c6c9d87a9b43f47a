/*
 * Draws a picture that travels from one rectangle to another while fading into a second picture,
 * or shows a continuously animated effect in place. Run and Finish pass a direction to the tween,
 * Notify ticks it, and the tween's callbacks end in SetProgress, which stores the progress and
 * invalidates. Paint turns that progress into a target rectangle and a source: the first picture,
 * the second, or the buffer that fades and effects share. LoadAttributes supplies anchors and
 * pictures, but both rectangles stay empty until OnResized resolves the anchors against the
 * control's own rectangle.
 */
#include "controls/ControlAnimator.h"

#include "kernel/arith/FixedPoint.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/text/StringFunctions.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/canvas/CanvasGeometry.h"
#include "ui/canvas/ClipKeeper.h"
#include "ui/canvas/SurfaceLockScope.h"
#include "ui/interfaces/SkinParserInterface.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string_view>

namespace quellar {

namespace {

constexpr const char16_t* kImageSuffix = u".image";
constexpr const char16_t* kImage2Suffix = u".image2";
constexpr const char16_t* kAnimationSuffix = u".animation";

Rect RectBetween(const ControlAnchor& topLeft, const ControlAnchor& bottomRight, const Rect& frame)
{
    const Point a = AnchorPoint(topLeft, frame);
    const Point b = AnchorPoint(bottomRight, frame);
    return Rect {a.x, a.y, b.x, b.y};
}

int32_t Between(int32_t from, int32_t to, int32_t progress)
{
    // The difference is widened to 64 bits before multiplying, so distant coordinates cannot
    // overflow. Division truncates toward zero: from 10 to 110 at progress 64 gives 10 + 100 * 64
    // / 256 = 35.
    return from + static_cast<int32_t>((int64_t {to} - from) * progress / ControlAnimator::kFull);
}

std::u16string_view View(const QuellarUString* text)
{
    return std::u16string_view(text->text(), static_cast<size_t>(text->length()));
}

int32_t EffectOf(const QuellarUString* text)
{
    const std::u16string_view name = View(text);
    if (name == u"quellar")
        return ControlAnimator::Shine;
    if (name == u"progress")
        return ControlAnimator::ProgressBar;
    // An unknown name is not an error; it leaves the control a plain two-state animator.
    return ControlAnimator::NoEffect;
}

QuellarPtr<SurfaceLockInterface> LockOf(ImageSurfaceInterface& picture)
{
    return QueryAs<SurfaceLockInterface>(static_cast<InterfaceView*>(&picture));
}

// The shine's bell: exp(-i² / 6000) × 256 for i = -128 .. 127, truncated.
void FillBell(std::array<int32_t, 256>& bell)
{
    // Index 128 holds the peak of 256, and the ends do not reach zero: index 0 holds 16 and index
    // 255 holds 17.
    for (int32_t i = -128; i < 128; ++i)
        bell[static_cast<size_t>(i + 128)] = static_cast<int32_t>(std::exp(-double(i) * i * (1.0 / 6000.0)) * 256.0);
}

// Writes every pixel of the picture, as `map` turns it, into the same place of the target.
template<class Map>
void MapPixels(ImageSurfaceInterface& picture, ImageSurfaceInterface& target, Map map)
{
    // The loop bounds come from the picture alone, so the target must be at least as large;
    // RenderEffect ensures this by sizing the buffer first. A row without a scanline on either
    // side is skipped and keeps its former content.
    const int32_t width = picture.GetWidth();
    for (int32_t y = 0; y < picture.GetHeight(); ++y) {
        const uint32_t* from = picture.GetScanline(y);
        uint32_t* to = target.GetScanline(y);
        if (!from || !to)
            continue;
        for (int32_t x = 0; x < width; ++x)
            to[x] = map(from[x]);
    }
}

} // namespace

AnimatorTween::AnimatorTween(ControlAnimator& animator)
    : ContextTween(animator)
    , animator_(animator)
{
}

// Whatever ends a run puts the animator exactly at that direction's state.
int32_t AnimatorTween::KeepRunning(uint8_t direction)
{
    // Setting the end state outright matters because the scaled value in OnProgress truncates and
    // may stop just short of it.
    animator_.SetProgress(direction == 1 ? ControlAnimator::kFull : 0);
    return 0;
}

void AnimatorTween::OnFinished(uint8_t direction) { KeepRunning(direction); }

void AnimatorTween::OnProgress(uint8_t, int32_t value)
{
    // Scales ticks to 256ths: 1,666,666 ticks give 127. The product needs 64 bits because
    // kEffectTicks * 256 does not fit in 32. During an effect the result may pass kFull, which is
    // harmless to the drawing because Target ignores progress then.
    animator_.SetProgress(static_cast<int32_t>(int64_t {ControlAnimator::kFull} * value / ControlAnimator::kStateTicks));
}

ControlAnimator::ControlAnimator()
    : AnimationInterface(ownRefBlock())
{
    SetMode(Fit);
    ConfigureTween();
}

// A copy keeps the source's placement mode, as a texture's copy does: a style's "normal" animator
// must not turn into a fitted one where the style is used.
ControlAnimator::ControlAnimator(const ControlAnimator& source)
    : ControlTexture(source)
    , AnimationInterface(ownRefBlock())
    , topLeft1_(source.topLeft1_)
    , topLeft2_(source.topLeft2_)
    , bottomRight1_(source.bottomRight1_)
    , bottomRight2_(source.bottomRight2_)
    , effect_(source.effect_)
    , color_(source.color_)
    , blended2_(source.blended2_)
    , image2_(source.image2_)
{
    // The body runs after effect_ has been copied, which ConfigureTween depends on. Progress,
    // rectangles, buffer and bell are not copied: the copy starts at progress 0 with a tween bound
    // to itself, and needs its own OnResized.
    ConfigureTween();
}

void ControlAnimator::ConfigureTween()
{
    // The timing is chosen from effect_ at the moment of the call, so this has to be called again
    // after each change of effect_.
    if (effect_ == NoEffect)
        tween_.Configure(kStateTicks, 0, 0, 0, 1);
    else
        tween_.Configure(kEffectTicks, 0, 0, 0, 0);
}

void ControlAnimator::SetProgress(int32_t progress)
{
    progress_ = progress;
    // For an effect this repaint is the whole purpose of a tick, since the effects take their
    // phase from the clock and not from progress_.
    Invalidate();
}

InterfaceView* ControlAnimator::QueryInterface(InterfaceId id)
{
    if (id == AnimationInterface::kId)
        return static_cast<AnimationInterface*>(this);
    return ControlTexture::QueryInterface(id);
}

ResultCode ControlAnimator::Run(uint8_t direction)
{
    tween_.Run(direction);
    return Result::Ok;
}

ResultCode ControlAnimator::Finish(uint8_t direction)
{
    tween_.Finish(direction);
    return Result::Ok;
}

void ControlAnimator::Notify(int32_t) { tween_.Tick(); }

void ControlAnimator::SetLayoutFlag(ControlHostInterface* host, uint8_t flag, int32_t all)
{
    ControlTexture::SetLayoutFlag(host, flag, all);
    if (effect_ == NoEffect)
        return;
    // An effect runs only while it can be seen, and holds no memory otherwise.
    if (flag) {
        // The run is finished before its memory goes. Both the bell and the buffer are rebuilt on
        // demand by the next Paint that renders the effect.
        tween_.Finish(0);
        bell_.reset();
        buffer_ = nullptr;
    } else {
        tween_.Run(1);
    }
}

Rect ControlAnimator::Target() const
{
    // An effect stays in the first rectangle whatever the progress. Outside 1 to 255 the exact end
    // rectangles are returned; between them each edge moves on its own, so a left edge going from
    // 0 to 100 and a right edge going from 50 to 200 stand at 50 and 125 at progress 128.
    if (effect_ != NoEffect || progress_ < 1)
        return rect1_;
    if (progress_ >= kFull)
        return rect2_;
    return Rect {Between(rect1_.left, rect2_.left, progress_), Between(rect1_.top, rect2_.top, progress_),
        Between(rect1_.right, rect2_.right, progress_), Between(rect1_.bottom, rect2_.bottom, progress_)};
}

bool ControlAnimator::SizeBuffer(int32_t width, int32_t height)
{
    // A buffer of the right size is reused with its old pixels, so callers must overwrite or clear
    // whatever they show.
    if (buffer_ && buffer_->GetWidth() == width && buffer_->GetHeight() == height)
        return true;
    if (!buffer_)
        buffer_ = Create<CanvasInterface>();
    // On failure the buffer is dropped, so no canvas of the wrong size is left for a later paint
    // to find.
    if (!buffer_ || buffer_->Create(width, height, 1, nullptr, 0) < 0) {
        buffer_ = nullptr;
        return false;
    }
    return true;
}

ImageSurfaceInterface* ControlAnimator::CrossFaded(ImageSurfaceInterface& picture)
{
    // The caller must have checked image2_. The buffer takes the larger extent on each axis:
    // pictures of 40 x 20 and 30 x 30 share one of 40 x 30, and since neither fills it, it is
    // cleared first.
    const int32_t width = std::max(picture.GetWidth(), image2_->GetWidth());
    const int32_t height = std::max(picture.GetHeight(), image2_->GetHeight());
    if (!SizeBuffer(width, height))
        return nullptr;
    // The fade writes only where both pictures lie; the rest of the buffer must not show what an
    // earlier pair of pictures left there.
    if (picture.GetWidth() != width || picture.GetHeight() != height || image2_->GetWidth() != width
        || image2_->GetHeight() != height) {
        const uint32_t transparent = 0;
        buffer_->FillRect(Rect {0, 0, width, height}, &transparent);
    }
    buffer_->CrossFade(0, 0, &picture, image2_.get(), progress_);
    return buffer_.get();
}

bool ControlAnimator::RenderEffect(ImageSurfaceInterface& picture)
{
    if (!SizeBuffer(picture.GetWidth(), picture.GetHeight()))
        return false;
    const QuellarPtr<SurfaceLockInterface> pictureLock = LockOf(picture);
    const QuellarPtr<SurfaceLockInterface> bufferLock = LockOf(*buffer_);
    // The scopes are declared after the pointers they use, so they end first, and both last until
    // the pixels have been written.
    SurfaceLockScope lockedPicture(pictureLock.get());
    SurfaceLockScope lockedBuffer(bufferLock.get());
    if (effect_ == Shine) {
        if (!bell_) {
            bell_.reset(new (std::nothrow) std::array<int32_t, 256>);
            if (!bell_)
                return false;
            FillBell(*bell_);
        }
        RenderShine(picture);
    } else {
        RenderProgressBar(picture);
    }
    return true;
}

// A bright band sweeps back and forth over the picture's coloured pixels (those whose blue and
// green differ), once about every four seconds.
void ControlAnimator::RenderShine(ImageSurfaceInterface& picture)
{
    // RenderEffect must have filled the bell before this is called.
    const std::array<int32_t, 256>& bell = *bell_;
    // Indices beyond the table take the nearest end value, so far from its centre the bell stays
    // at 16 or 17 instead of falling to zero.
    const auto at = [&bell](int32_t x) { return bell[static_cast<size_t>(std::clamp(x, 0, 255))]; };
    const int64_t now = services() ? services()->GetTime() : 0;
    // One cycle is 65536 steps of 608 ticks, or 39,845,888 ticks, which is 3.98 seconds at 100 ns
    // each.
    const int32_t angle = static_cast<int32_t>((now / 608) & 0xFFFF);
    // Maps a sine between -65536 and 65536 to a band centre between 0 and 256; the sine is what
    // makes the band turn back at the ends.
    const int32_t phase = (FixedSin(angle) / 256 + 256) >> 1;
    uint8_t curve[256];
    for (int32_t k = 0; k < 256; ++k) {
        // The moving bell peaks at level k = phase, while the two fixed bells suppress the gain
        // around levels 255 and 200, which map to themselves. With phase 100, level 100 gets lit
        // 239 and shaded 194, so it becomes 450 * 100 / 256 = 175. The gain is never negative, so
        // no level gets darker.
        const int32_t lit = (256 - at(383 - k)) * at(phase + 128 - k) / 256;
        const int32_t shaded = lit * (256 - at(328 - k)) / 256;
        curve[k] = static_cast<uint8_t>(std::min(255, (shaded + 256) * k / 256));
    }
    MapPixels(picture, *buffer_, [&curve](uint32_t p) {
        const uint32_t blue = p & 0xFF;
        const uint32_t green = (p >> 8) & 0xFF;
        // Pixels that are not fully opaque are copied unchanged too. For the rest only green and
        // blue go through the curve; alpha and red are kept.
        if ((p >> 24) != 0xFF || blue == green)
            return p;
        return (p & 0xFFFF0000) | uint32_t {curve[green]} << 8 | curve[blue];
    });
}

// The picture's blue and green channels are two shades that a ramp, moving once a second along
// the red channel's values, mixes into the progress colour.
void ControlAnimator::RenderProgressBar(ImageSurfaceInterface& picture)
{
    const int64_t now = services() ? services()->GetTime() : 0;
    // The offset falls by one every 39,062 ticks and wraps after 256 steps, close to 10,000,000
    // ticks. The negation makes the ramp travel toward lower red values.
    const int32_t u = static_cast<int32_t>(-(now / 39'062) & 0xFF);
    int32_t ramp[256];
    for (int32_t k = 0; k < 256; ++k)
        ramp[k] = std::max(0, ((u - k) & 0xFF) - 128) * 2;
    const uint32_t red = (color_ >> 16) & 0xFF;
    const uint32_t green = (color_ >> 8) & 0xFF;
    const uint32_t blue = color_ & 0xFF;
    MapPixels(picture, *buffer_, [&](uint32_t p) {
        if ((p >> 24) == 0)
            return p;
        const uint32_t w = static_cast<uint32_t>(ramp[(p >> 16) & 0xFF]);
        // A weight of 0 takes the blue shade alone and larger weights shift toward green. The sum
        // is at most 1 + 255 * 255 = 65026, so a full colour channel ends at 253 and cannot spill
        // into its neighbour.
        const uint32_t f = 1 + (p & 0xFF) * (255 - w) + ((p >> 8) & 0xFF) * w;
        return (p & 0xFF000000) | ((red * f) >> 16) << 16 | ((green * f) >> 16) << 8 | ((blue * f) >> 16);
    });
}

ResultCode ControlAnimator::Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty)
{
    if (const ResultCode missed = MobileGlyphPosition::Paint(canvas, dx, dy, dirty))
        return missed;
    const Rect target = Target();
    ImageSurfaceInterface* picture = image().get();
    if (!picture || !canvas)
        return Result::Ok;
    ImageSurfaceInterface* shown = picture;
    int32_t blend = blended();
    if (effect_ == NoEffect) {
        // No fade is needed at the start or when both states share one picture, so the buffer's
        // memory is released.
        if (!image2_ || progress_ < 1 || image2_.get() == picture) {
            // Progress 1 to 254 fades; 255 already counts as the second picture, although Target
            // still places it just short of the second rectangle.
            buffer_ = nullptr;
        } else if (progress_ < kFull - 1) {
            // Without a buffer the first picture stands in for the fade.
            if (ImageSurfaceInterface* faded = CrossFaded(*picture)) {
                shown = faded;
                blend = blended() || blended2_;
            }
        } else {
            shown = image2_.get();
            blend = blended2_;
            buffer_ = nullptr;
        }
    }
    ClipKeeper clip(*canvas);
    clip.NarrowToDirty(dirty, dx, dy);
    if (effect_ != NoEffect) {
        // When the effect cannot be rendered nothing is drawn, and the paint still reports
        // success.
        if (!RenderEffect(*picture))
            return Result::Ok;
        shown = buffer_.get();
        blend = 1;
    }
    return DrawShown(*canvas, *shown, blend, target, dx, dy);
}

ResultCode ControlAnimator::DrawShown(CanvasInterface& canvas, ImageSurfaceInterface& shown, int32_t blend,
    const Rect& target, int32_t dx, int32_t dy)
{
    // Converts from the control's coordinates to the canvas's, whose origin lies at (dx, dy).
    const Rect area = Moved(target, -dx, -dy);
    switch (GetMode()) {
    case Normal:
        return blend ? canvas.DrawImageAlpha(area.left, area.top, &shown) : canvas.DrawImage(area.left, area.top, &shown);
    case Tile:
        return canvas.TileImage(area, &shown, blend, -1, -1);
    default:
        break;
    }
    ClipKeeper clip(canvas);
    clip.Narrow(area);
    const Size size {shown.GetWidth(), shown.GetHeight()};
    if (size.width < 1 || size.height < 1)
        return Result::Ok;
    const Size box {Width(target), Height(target)};
    Size placed {0, 0};
    ComputePlacedSize(&placed, &box, &size, GetMode(), nullptr);
    // Centred in the unmoved target, so that the rounding does not depend on the canvas offset.
    const int32_t left = (target.right - placed.width + target.left) / 2;
    const int32_t top = (target.bottom - placed.height + target.top) / 2;
    canvas.StretchImage(Moved(Rect {left, top, left + placed.width, top + placed.height}, -dx, -dy), &shown, blend,
        nullptr);
    return Result::Ok;
}

ResultCode ControlAnimator::LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser)
{
    int32_t error = ControlTexture::LoadAttributes(element, parser);
    if (error < 0)
        return error;
    const QuellarUString* scaleText = element->GetAttribute(u"scale2", -1);
    const int32_t scale2 = scaleText ? UString::ParseInt(scaleText->text(), nullptr, nullptr) : 0;
    const std::pair<const char16_t*, ControlAnchor*> corners[] = {{u"topleft1", &topLeft1_},
        {u"bottomright1", &bottomRight1_}, {u"topleft2", &topLeft2_}, {u"bottomright2", &bottomRight2_}};
    // A corner whose attribute is absent keeps its present anchor.
    for (const auto& [attribute, anchor] : corners) {
        if (QuellarUString* text = element->GetAttribute(attribute, -1)) {
            // A corner the parser cannot give (or once an error is set) lands on the top-left.
            ControlAnchor read {0, 0, 0, 0};
            parser->ParsePosition(&read, text, &error, scale2);
            *anchor = read;
        }
    }
    if (QuellarUString* text = element->GetAttribute(u"image2", -1)) {
        QuellarPtr<QuellarUString> reference;
        parser->ExpandParameters(reference, text, 0);
        QuellarPtr<> picture;
        if (reference)
            parser->ReadImage(picture, reference.get(), &error, scale2);
        // Once the attribute is present, a reference that cannot be resolved or read clears the
        // second picture, and Paint then shows only the first.
        image2_ = QueryAs<ImageSurfaceInterface>(picture);
        if (image2_)
            blended2_ = BlendsAlpha(image2_.get(), alpha());
    }
    if (const QuellarUString* text = element->GetAttribute(u"effect", -1)) {
        effect_ = EffectOf(text);
        // The tween still has the timing of the previous effect and must be set up again.
        ConfigureTween();
    }
    if (QuellarUString* text = element->GetAttribute(u"color", -1)) {
        SkinColor colour {0, 0, 0, 0};
        parser->ReadColor(&colour, text, &error);
        color_ = PackSkinColor(colour);
    }
    return error;
}

QuellarPtr<ControlInterface>& ControlAnimator::Clone(QuellarPtr<ControlInterface>& out)
{
    auto* copy = new (std::nothrow) ControlAnimator(*this);
    // When allocation fails the caller receives a null pointer.
    out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
    return out;
}

QuellarPtr<QuellarSmartArray>& ControlAnimator::GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out)
{
    ControlTexture::GetWatchedProperties(out);
    return AppendOwnNames(out, {kAnimationSuffix, kImage2Suffix});
}

Rect* ControlAnimator::GetContentRect(Rect* out)
{
    if (out)
        Rect::Union(&rect1_, out, &rect2_);
    return out;
}

ResultCode ControlAnimator::OnResized(const Rect* newRect, const Rect*)
{
    if (!newRect)
        return Result::Ok;
    // The anchors are resolved afresh from the new rectangle, so repeated resizing accumulates no
    // rounding error.
    rect1_ = RectBetween(topLeft1_, bottomRight1_, *newRect);
    rect2_ = RectBetween(topLeft2_, bottomRight2_, *newRect);
    return Result::Ok;
}

ResultCode ControlAnimator::OnMoved(const Rect* newRect, const Rect* oldRect)
{
    if (!newRect || !oldRect)
        return Result::Ok;
    const int32_t dx = newRect->left - oldRect->left;
    const int32_t dy = newRect->top - oldRect->top;
    // A move keeps the size, so shifting both rectangles is enough and the anchors are not
    // consulted.
    rect1_ = Moved(rect1_, dx, dy);
    rect2_ = Moved(rect2_, dx, dy);
    return Result::Ok;
}

ResultCode ControlAnimator::OnPropertyChanged(QuellarUString* name, InterfaceView* value)
{
    // The base goes first because the branch below copies the picture and blend flag that it has
    // just updated.
    const ResultCode result = ControlTexture::OnPropertyChanged(name, value);
    if (!name || !value)
        return result;
    if (IsOwnProperty(name, kImageSuffix)) {
        // One picture for both states: a run then only moves it.
        image2_ = image();
        // The second picture is taken only when the base reported failure for the name. A value
        // that is no image leaves the old picture in place and returns the base's result.
        blended2_ = blended();
    } else if (result < 0 && IsOwnProperty(name, kImage2Suffix)) {
        if (auto picture = QueryAs<ImageSurfaceInterface>(value)) {
            image2_ = std::move(picture);
            blended2_ = BlendsAlpha(image2_.get(), alpha());
            Invalidate();
            return Result::Ok;
        }
    }
    return result;
}

} // namespace quellar
