/*
 * Draws a control's picture into its rectangle according to mode_: the base class paints Normal,
 * PaintCells repeats the nine-patch, Distort and tiling go straight to the canvas, and Stretch and
 * Fit share one size calculation. With async_ set, DrawAsync copies a new picture, wakes the
 * worker and meanwhile draws what it has; OnThread takes the copy, scales it outside the lock and
 * publishes the result for a later paint. Surfaces pass back and forth through TextureAsyncState
 * so that they can be reused. ReleaseWorker has to end the thread before that state is destroyed.
 */
#include "controls/ControlTexture.h"

#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/text/TextCore.h"
#include "kernel/value/BoxedValues.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/interfaces/ControlServicesInterface.h"
#include "ui/canvas/CanvasGeometry.h"
#include "ui/canvas/ClipKeeper.h"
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
// Clears bit 16 and leaves the other bits set, so the outer bands stay on while the middle is left
// undrawn.
constexpr int32_t kAllButMiddle = ~ControlTexture::MiddleBand;

// Exact texts; anything else tiles.
int32_t ModeOf(const QuellarUString* text)
{
    // The view is built with an explicit length, so the comparison covers the whole text: "fit"
    // matches, while "Fit" or "fit " falls through to Tile.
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

constexpr int32_t kReleaseNotification = 4;
// Below normal: scaling thumbnails must not slow the user-interface thread.
constexpr int32_t kWorkerPriority = 1;

// Gives an image the size, keeping it when it has it already; false when it cannot.
bool Sized(QuellarPtr<ImageSurfaceInterface>& image, Size size)
{
    // A null image is created here and left in the caller's pointer. A surface that already has
    // the size keeps its old pixels; both callers draw a picture of the full size into it
    // afterwards.
    if (!image)
        image = Create<ImageSurfaceInterface>();
    if (!image)
        return false;
    if (image->GetWidth() == size.width && image->GetHeight() == size.height)
        return true;
    return image->Create(size.width, size.height, 1, nullptr, 0) >= 0;
}

} // namespace

// What the user-interface thread and the worker share; every field under `lock`.
struct ControlTexture::TextureAsyncState {
    QuellarLock lock;
    // Used by DrawAsync to copy a new picture into the staging surface, and attached to that
    // surface just for the copy.
    QuellarPtr<CanvasInterface> drawingCanvas;
    QuellarPtr<CanvasInterface> workerCanvas;
    // The source copy the worker has finished with, handed back so that the next request of the
    // same size needs no new surface.
    QuellarPtr<ImageSurfaceInterface> recycledSource;
    // The result before the present one. Paints draw from `result`, so the worker may draw into
    // this surface without holding the lock.
    QuellarPtr<ImageSurfaceInterface> spareTarget;
    // Size of the part of the picture that shows, in picture pixels; `target` is the size that
    // part takes in the control.
    Size crop {0, 0};
    Size target {0, 0};
    QuellarPtr<SimpleThreadOnThread> worker;
    // Compared by identity only.
    QuellarPtr<ImageSurfaceInterface> requested;
    QuellarPtr<ImageSurfaceInterface> staging;
    QuellarPtr<ImageSurfaceInterface> result;
    // Goes up when a paint finds no picture. A result tagged with an earlier number is then no
    // longer drawn.
    int32_t generation = 0;
    int32_t resultGeneration = 0;
    uint8_t pending = 0;
};

ControlTexture::ControlTexture()
    : TexturePlacementInterface(ownRefBlock())
{
}

// The picture listener and the asynchronous state are left out: a copy has no listener until one
// is set, and starts its own worker at its first asynchronous paint.
ControlTexture::ControlTexture(const ControlTexture& source)
    : ControlBitmap(source)
    , TexturePlacementInterface(ownRefBlock())
    , mode_(source.mode_)
    , valign_(source.valign_)
    , halign_(source.halign_)
    , center_(source.center_)
    , flags_(source.flags_)
    , async_(source.async_)
{
}

ControlTexture::~ControlTexture() { ReleaseWorker(); }

// Takes the thread object out under the lock but releases it after the lock is given up. OnThread
// needs the same lock to finish a picture, so waiting for the thread while holding it could block
// both threads for good.
void ControlTexture::ReleaseWorker()
{
    if (!asyncState_)
        return;
    // Releasing the thread object waits for the thread, so nothing touches the state afterwards.
    QuellarPtr<SimpleThreadOnThread> worker;
    {
        ObjectLock hold(asyncState_->lock);
        worker = std::move(asyncState_->worker);
    }
    worker = nullptr;
    asyncState_.reset();
}

SimpleThreadOnThread* ControlTexture::worker() const { return asyncState_ ? asyncState_->worker.get() : nullptr; }

// The base class runs first. The subscription to code 4 then follows the host: it is made when a
// host is given and withdrawn when the host is null.
ResultCode ControlTexture::SetHost(ControlHostInterface* host)
{
    const ResultCode result = ControlBitmap::SetHost(host);
    if (const auto services = QueryAs<ControlServicesInterface>(context())) {
        if (host)
            services->Subscribe(notifyView(), kReleaseNotification);
        else
            services->Unsubscribe(notifyView(), kReleaseNotification);
    }
    return result;
}

void ControlTexture::Notify(int32_t code)
{
    if (code == kReleaseNotification)
        ReleaseWorker();
}

InterfaceView* ControlTexture::QueryInterface(InterfaceId id)
{
    if (id == TexturePlacementInterface::kId)
        return static_cast<TexturePlacementInterface*>(this);
    return ControlBitmap::QueryInterface(id);
}

// Normal mode is left entirely to ControlBitmap. The other modes call MobileGlyphPosition::Paint
// directly, which bypasses the bitmap's own drawing; a nonzero result from it ends the paint and
// is passed on.
ResultCode ControlTexture::Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty)
{
    if (mode_ == Normal)
        return ControlBitmap::Paint(canvas, dx, dy, dirty);
    if (const ResultCode missed = MobileGlyphPosition::Paint(canvas, dx, dy, dirty))
        return missed;
    if (!canvas)
        return Result::InvalidArgument;
    ClipKeeper clip(*canvas);
    clip.NarrowToDirty(dirty, dx, dy);
    // Center goes before the picture test because DrawNinePatch makes that test itself, once for
    // each cell.
    if (mode_ == Center)
        return PaintCells(*canvas, dx, dy);
    ImageSurfaceInterface* picture = image().get();
    if (!picture) {
        // Whatever the worker is making now belongs to a picture no longer shown.
        if (asyncState_) {
            ObjectLock hold(asyncState_->lock);
            // With a result tagged 0 and the counter now at 1, DrawAsync treats that result as out
            // of date and draws the next picture directly.
            ++asyncState_->generation;
        }
        return Result::Ok;
    }
    const Rect area = Moved(rect(), -dx, -dy);
    switch (mode_) {
    case Stretch:
    case Fit:
        if (async_)
            DrawAsync(*canvas, *picture, dx, dy);
        else
            DrawPlaced(*canvas, *picture, dx, dy);
        return Result::Ok;
    case Distort:
        canvas->StretchImage(area, picture, blended(), nullptr);
        return Result::Ok;
    default:
        return canvas->TileImage(area, picture, blended(), valign_, halign_);
    }
}

// An alignment of -1 or 1 takes the near or far edge, and other values centre. In a rectangle from
// 10 to 110, a width of 60 gives (110 - 60 + 10) / 2 = 30, so it spans 30 to 90; a width of 140
// gives -10 to 130 and overhangs both sides equally.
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
    // Stretch can place the picture beyond the control's edges, so the clip has to cut off the
    // overhang.
    clip.Narrow(Moved(rect(), -dx, -dy));
    const Size size {picture.GetWidth(), picture.GetHeight()};
    if (size.width < 1 || size.height < 1)
        return;
    const Size box {rect().right - rect().left, rect().bottom - rect().top};
    Size placed;
    // A finished worker result also passes through here. It was made at the size that shows, so
    // for a covering picture the placed size equals its own size and the stretch becomes a plain
    // copy.
    ComputePlacedSize(&placed, &box, &size, mode_, nullptr);
    canvas.StretchImage(Moved(Aligned(placed), -dx, -dy), &picture, blended(), nullptr);
}

void ControlTexture::DrawAsync(CanvasInterface& canvas, ImageSurfaceInterface& picture, int32_t dx, int32_t dy)
{
    // The state is built on the first asynchronous paint. If the state or the thread object cannot
    // be made, the picture is drawn directly and the next paint tries again.
    if (!asyncState_) {
        auto state = std::unique_ptr<TextureAsyncState>(new (std::nothrow) TextureAsyncState);
        QuellarPtr<SimpleThreadOnThread> worker = state ? Create<SimpleThreadOnThread>() : nullptr;
        if (!worker) {
            DrawPlaced(canvas, picture, dx, dy);
            return;
        }
        worker->SetPriority(kWorkerPriority);
        state->worker = worker;
        // The state must be in place before Start, because OnThread reads asyncState_ without a
        // null test.
        asyncState_ = std::move(state);
        worker->Start(static_cast<ThreadClient*>(this), "ControlTexture");
    }
    TextureAsyncState& state = *asyncState_;
    ObjectLock hold(state.lock);
    // Work is queued when the picture object differs from the last one asked for, not at each
    // paint.
    if (state.requested.get() != &picture) {
        state.requested = QuellarPtr<ImageSurfaceInterface>(&picture);
        const Size size {picture.GetWidth(), picture.GetHeight()};
        if (size.width >= 1 && size.height >= 1) {
            const Size box {rect().right - rect().left, rect().bottom - rect().top};
            Size placed;
            ComputePlacedSize(&placed, &box, &size, mode_, &state.crop);
            // The placed size is cut to the control, so the worker scales just what shows. For a
            // 200 by 100 picture stretched over a 100 by 100 box, the placed size is 200 by 100,
            // the target 100 by 100 and the crop 100 by 100.
            const Rect shown = Intersection(Aligned(placed), rect());
            state.target = Size {shown.right - shown.left, shown.bottom - shown.top};
            // An older request not yet taken is dropped here, unscaled.
            QuellarPtr<ImageSurfaceInterface> staging = std::move(state.recycledSource);
            if (!state.drawingCanvas)
                state.drawingCanvas = Create<CanvasInterface>();
            // The pixels are copied here, on the painting thread, so the worker reads its own
            // surface and not the control's picture. If a step fails, nothing is queued and the
            // picture is drawn directly below.
            const bool copied = state.drawingCanvas && Sized(staging, size)
                && state.drawingCanvas->AttachSurface(staging.get()) >= 0
                && state.drawingCanvas->DrawImage(0, 0, &picture) >= 0;
            if (state.drawingCanvas)
                state.drawingCanvas->AttachSurface(nullptr);
            if (copied) {
                state.staging = std::move(staging);
                state.pending = 1;
                state.worker->Wake();
            }
        }
    }
    // A change from one picture straight to another leaves the generation alone, so the previous
    // result goes on being drawn until the worker replaces it.
    const bool current = state.result && state.resultGeneration == state.generation;
    DrawPlaced(canvas, current ? *state.result : picture, dx, dy);
}

// Works in three steps: take the request under the lock, scale without it, publish under it again.
// Painting is thus held up for the hand-overs but not for the scaling.
int32_t ControlTexture::OnThread(SimpleThreadOnThread*, int32_t phase)
{
    if (phase != kPhaseRunning)
        return kSleep;
    TextureAsyncState& state = *asyncState_;
    QuellarPtr<ImageSurfaceInterface> staging;
    QuellarPtr<ImageSurfaceInterface> target;
    int32_t generation = 0;
    Size crop {0, 0};
    Size size {0, 0};
    {
        ObjectLock hold(state.lock);
        // A wake-up without a queued request ends here. Clearing pending and taking the staging
        // surface under one lock keeps a request from being taken twice.
        if (!state.pending)
            return kWaitForWake;
        state.pending = 0;
        staging = std::move(state.staging);
        generation = state.generation;
        crop = state.crop;
        size = state.target;
        target = std::move(state.spareTarget);
        if (!state.workerCanvas)
            state.workerCanvas = Create<CanvasInterface>();
    }
    // Only the worker uses its canvas, so it is drawn with outside the lock.
    CanvasInterface* canvas = state.workerCanvas.get();
    if (!staging || !canvas || size.width < 1 || size.height < 1 || !Sized(target, size)
        || canvas->AttachSurface(target.get()) < 0)
        return kWaitForWake;
    const int32_t sw = staging->GetWidth();
    const int32_t sh = staging->GetHeight();
    // The crop is taken from the middle of the copy: 100 of 200 pixels gives left 50, so columns
    // 50 to 150 are used. In Fit mode the crop can be larger than the picture, which makes left or
    // top negative; the intersection then brings it back to the whole picture.
    const int32_t left = (sw - crop.width) / 2;
    const int32_t top = (sh - crop.height) / 2;
    const Rect source = Intersection(Rect {left, top, left + crop.width, top + crop.height}, Rect {0, 0, sw, sh});
    Rect whole;
    canvas->GetClip(&whole);
    canvas->StretchImage(whole, staging.get(), 0, &source);
    // Detached so that the next request may size the picture again.
    canvas->AttachSurface(nullptr);
    ObjectLock hold(state.lock);
    // The old result must move to the spare slot before the new one takes its place, or its
    // surface would be released instead of reused.
    state.spareTarget = std::move(state.result);
    state.result = std::move(target);
    state.resultGeneration = generation;
    state.recycledSource = std::move(staging);
    return kWaitForWake;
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
    // Rounds up so that a partial cell at the far edge is drawn as well: width 100 with cells of
    // 40 gives 139 / 40 = 3, and the clip cuts the third cell at 100. A preferred size of zero
    // gives one cell as large as the control.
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

// center_ holds the two vertical and two horizontal cuts, in picture pixels, that split the
// picture into nine parts. Corners keep their natural size, edges stretch along one axis and the
// middle along both.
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
    // The right band is anchored to the cell's far edge: with w 30, mr 20 and a cell ending at
    // 100, it is 10 wide and starts at 90. The bottom band works the same way.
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
    // Where a band is switched off, its neighbours extend to the cell's edge and take up its room.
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
    // Fit may leave strips of the rectangle unpainted, so it counts as transparent even with an
    // opaque picture. An answer of 0 lets a panel skip the children beneath this one.
    return mode_ == Fit ? 1 : 0;
}

ResultCode ControlTexture::LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser)
{
    int32_t error = ControlBitmap::LoadAttributes(element, parser);
    if (error < 0)
        return error;
    // A mode not given keeps the one the control had (its class's or its style's).
    if (const QuellarUString* text = element->GetAttribute(u"mode", -1))
        mode_ = ModeOf(text);
    // The alignment defaults depend on the mode, so the mode is read first: tiles start at the
    // near edges, other modes are centred.
    const int32_t alignment = mode_ != Tile ? 0 : -1;
    valign_ = parser->ReadScaledInt(element, u"valign", alignment, nullptr, 0);
    halign_ = parser->ReadScaledInt(element, u"halign", alignment, nullptr, 0);
    async_ = parser->ReadCondition(element, u"async", 0, nullptr) != 0 ? 1 : 0;
    if (const QuellarUString* text = element->GetAttribute(u"center", -1)) {
        int32_t values[4] = {0, 0, 0, 0};
        error = ParseRect(text->text(), values, true);
        // The middle is given in the picture's written pixels; the bank scaled the picture.
        const QuellarUString* scaleText = element->GetAttribute(u"scale2", -1);
        const int32_t scale2 = scaleText ? UString::ParseInt(scaleText->text(), nullptr, nullptr) : 0;
        const Rect written {values[0], values[1], values[2], values[3]};
        Rect::Scale256(&center_, &written, SkinSyntax::ScaleForMode(scale2, parser->GetScale()));
        // A "center" attribute overrides the mode read above. "flags" is looked at in this branch
        // alone, and a text other than "!center" leaves the bands as they were.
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
    // Holds the old picture across the base call, so that the comparison at the end can tell
    // whether the base class replaced it.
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
    // The listener hears of a real change of picture, and not while the layout flag is set.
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
        // The width is tried first, and the height takes over if that breaks the mode's rule. A
        // 200 by 100 picture in a 100 by 100 box gives 100 by 50: Fit keeps it, while Stretch
        // finds 50 too low and takes 200 by 100. The products are formed in 64 bits because two
        // 32-bit sides can overflow.
        placed = Size {bw, static_cast<int32_t>(int64_t {ph} * bw / pw)};
        const bool swap = mode == Fit ? bh < placed.height : placed.height < bh;
        if (swap)
            placed = Size {static_cast<int32_t>(int64_t {pw} * bh / ph), bh};
    }
    *out = placed;
    if (crop) {
        // Converts the box back into picture pixels. If rounding made a placed side zero, as for a
        // 1000 by 1 picture in a 100 by 100 box, the whole picture is taken instead of dividing by
        // zero. Neither side of the crop falls below 1.
        Size shown {pw, ph};
        if (placed.width > 0 && placed.height > 0)
            shown = Size {static_cast<int32_t>(int64_t {bw} * pw / placed.width),
                static_cast<int32_t>(int64_t {bh} * ph / placed.height)};
        *crop = Size {std::max(shown.width, 1), std::max(shown.height, 1)};
    }
    return out;
}

} // namespace quellar
