/*
 * Composes OSD layers onto the surface of an overlay device and redraws only areas marked dirty in
 * a state object that the layers and placements also receive. SetWindowParams opens the device and
 * fetches its surface; adding or removing a placement merely marks its rectangle. Compose, run by
 * Update or by a changed overlay flag, then clears what no layer covers, draws the layers in list
 * order and reports the touched areas to the device. Where both locks are needed, the object lock
 * is taken before the paint lock.
 */
#include "mediaproc/osd/MediaOSDFilterHW.h"

#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/services/Create.h"
#include "kernel/string/StringConstructorInterface.h"

#include <algorithm>
#include <new>

namespace quellar {

// The state is allocated without throwing, so state_ may be null for the object's whole life; that
// is why methods test it before use.
MediaOSDFilterHW::MediaOSDFilterHW()
    : OSDFilterInterface(ownRefBlock())
    , PointMappingInterface(ownRefBlock())
    , OverlayOptionsInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , state_(new (std::nothrow) OSDOverlayState)
{
    windowParams_.Zero();
}

InterfaceView* MediaOSDFilterHW::QueryInterface(InterfaceId id)
{
    switch (id) {
    case kAnyInterfaceId:
    case VideoWindowInterface::kId:
    case OSDFilterInterface::kId:
    case kPrimaryId:
        // The casts matter: each base has its own address within the object, so an id must be
        // answered with the matching base.
        return static_cast<OSDFilterInterface*>(this);
    case PointMappingInterface::kId:
        return static_cast<PointMappingInterface*>(this);
    case OverlayOptionsInterface::kId:
        return static_cast<OverlayOptionsInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

void MediaOSDFilterHW::EnsureDevice()
{
    if (deviceLookedUp_)
        return;
    // Set before the search, so a search that finds nothing is not repeated on later calls.
    deviceLookedUp_ = true;
    // Indices are tried upwards until creation yields nothing. The first device with the usable
    // bit is kept, and the others are released as the loop moves on.
    for (int32_t index = 0;; ++index) {
        auto device = Create<OSDDeviceInterface>(OSDDeviceInterface::kId, index);
        if (!device)
            return;
        if (device->GetCapabilities() & OSDDeviceInterface::kUsable) {
            device_ = std::move(device);
            return;
        }
    }
}

void MediaOSDFilterHW::MakeSurface()
{
    surface_ = nullptr;
    device_->GetSurface(surface_, &surfaceOrientation_, &surfaceSize_, &surfaceOrigin_, &screen_);
    // A new surface holds none of the layers yet, so all of it is marked. This must follow
    // GetSurface, because Clip() reads the size stored by that call.
    state_->AddDirtyRect(Clip());
}

// Needs a device and the paint lock, both of which SetWindowParams ensures. Without a surface,
// Compose draws nothing until MakeSurface has run again.
void MediaOSDFilterHW::CloseDevice()
{
    windowParams_.Zero();
    surfaceSize_ = {};
    surfaceOrigin_ = {};
    device_->Close();
    surface_ = nullptr;
}

ResultCode MediaOSDFilterHW::SetWindowParams(const VideoWindowParams* params)
{
    ObjectLock guard(lock());
    EnsureDevice();
    if (!device_ || !state_)
        return Result::Failed;
    ScopedLock paint(paintLock_);
    if (params)
        windowParams_ = *params;
    else
        windowParams_.Zero();
    const Rect& source = windowParams_.sourceRect;
    ResultCode result = Result::Failed;
    // A source rectangle without area never opens the device; the call falls through to
    // CloseDevice and answers Failed, as it also closes after a failed Open.
    if (HasArea(source)) {
        result = device_->Open(windowParams_.flags, source.left, source.top, source.right, source.bottom,
            OSDOrientation());
        if (result >= 0) {
            const uint32_t caps = device_->GetCapabilities();
            // Every bit of the mask has to be present, hence the comparison with the mask instead
            // of a test for non-zero.
            state_->SetGlobalAlpha((caps & OSDDeviceInterface::kGlobalAlphaBits) == OSDDeviceInterface::kGlobalAlphaBits);
            MakeSurface();
            return Result::Ok;
        }
    }
    CloseDevice();
    return result;
}

QuellarPtr<>& MediaOSDFilterHW::CreateLayer(QuellarPtr<>& out, InterfaceView* image, const Rect* rect, int32_t load)
{
    out = nullptr;
    ObjectLock guard(lock());
    auto* made = state_ ? new (std::nothrow) OSDOverlayLayer(state_) : nullptr;
    if (!made)
        return out;
    QuellarPtr<OSDLayerInterface> layer(made);
    // With load zero the caller gets a layer on which no image has been set. A missing rectangle
    // is passed on as four zeros.
    if (load) {
        const Rect part = rect ? *rect : Rect {};
        made->SetImage(image, part.left, part.top, part.right, part.bottom, 1, 1, 0, 0, 0, 0, 1);
        // Above 255: the layer's pixels are copied as they are.
        made->SetAlpha(256);
    }
    out = layer;
    return out;
}

QuellarPtr<>& MediaOSDFilterHW::CreatePlacement(QuellarPtr<>& out, InterfaceView* layer, int32_t x, int32_t y)
{
    out = nullptr;
    ObjectLock guard(lock());
    out = MakePlacement<OSDOverlayPlacement>(state_, layer, x, y);
    return out;
}

QuellarPtr<QuellarSmartArray>& MediaOSDFilterHW::GetPlacements(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    out = placements_.array();
    return out;
}

ResultCode MediaOSDFilterHW::Invalidate()
{
    ObjectLock guard(lock());
    // Answers 1 when nothing waits to be drawn, which includes having no state, and 0 when dirty
    // areas remain.
    return state_ && !state_->IsClean() ? 0 : 1;
}

Size* MediaOSDFilterHW::GetOSDSize(Size* out)
{
    ObjectLock guard(lock());
    *out = surfaceSize_;
    return out;
}

Rect* MediaOSDFilterHW::GetOverlayRect(Rect* out)
{
    ObjectLock guard(lock());
    *out = Clip();
    return out;
}

Point* MediaOSDFilterHW::FrameToOSD(Point* out, int32_t x, int32_t y)
{
    *out = {x, y};
    return out;
}

Point* MediaOSDFilterHW::OSDToFrame(Point* out, int32_t x, int32_t y)
{
    *out = {x, y};
    return out;
}

int32_t MediaOSDFilterHW::QueryUsage(int32_t, int32_t)
{
    return !state_ || state_->AlphaSum() < 1 ? 1 : 0;
}

ResultCode MediaOSDFilterHW::Update()
{
    ObjectLock guard(lock());
    ScopedLock paint(paintLock_);
    Compose();
    return Result::Ok;
}

void MediaOSDFilterHW::MarkPlacementDirty(InterfaceView* placement)
{
    // Uses state_ without a test, so callers check it first; they also hold the paint lock.
    if (auto view = QueryAs<OSDPlacementInterface>(placement)) {
        Rect rect {};
        view->GetRect(&rect);
        state_->AddDirtyRect(rect);
    }
}

ResultCode MediaOSDFilterHW::AddPlacement(InterfaceView* placement)
{
    auto view = QueryAs<OSDPlacementInterface>(placement);
    if (!view || !state_)
        return Result::Ok;
    ScopedLock paint(paintLock_);
    placements_.Add(view.get());
    MarkPlacementDirty(view.get());
    return Result::Ok;
}

ResultCode MediaOSDFilterHW::RemovePlacement(InterfaceView* placement)
{
    // Held until after unlocking, should the array hold the last reference.
    auto view = QueryAs<OSDPlacementInterface>(placement);
    if (!view || !state_)
        return Result::Ok;
    ScopedLock paint(paintLock_);
    // The vacated area has to be redrawn to remove the placement's pixels and bring back whatever
    // lies below it.
    MarkPlacementDirty(view.get());
    placements_.Remove(view.get());
    return Result::Ok;
}

ResultCode MediaOSDFilterHW::Shutdown()
{
    // Receives the references from the list and is declared before the lock, so they are released
    // after unlocking. Until then they supply the rectangles to mark.
    std::vector<QuellarPtr<OSDPlacementInterface>> removed;
    if (!state_)
        return Result::Ok;
    ScopedLock paint(paintLock_);
    placements_.Clear(removed);
    for (const QuellarPtr<OSDPlacementInterface>& placement : removed)
        MarkPlacementDirty(placement.get());
    return Result::Ok;
}

Rect* MediaOSDFilterHW::ClipToImage(Rect* out, InterfaceView* image, const Rect* rect)
{
    auto surface = QueryAs<ImageSurfaceInterface>(image);
    const Rect bounds {0, 0, surface ? surface->GetWidth() : 0, surface ? surface->GetHeight() : 0};
    // No rectangle means the whole image. An object that is not an image has bounds of zero size,
    // so nothing of the rectangle is left.
    Rect::Intersect(rect ? rect : &bounds, out, &bounds);
    return out;
}

ResultCode MediaOSDFilterHW::SetOverlayFlag(uint8_t suspended)
{
    ObjectLock guard(lock());
    // Any non-zero byte counts as 1, so a call with 5 after one with 1 changes nothing and skips
    // the redraw.
    const uint8_t value = suspended != 0 ? 1 : 0;
    if (value == suspended_)
        return Result::Ok;
    suspended_ = value;
    if (surface_ && state_) {
        state_->AddDirtyRect(Clip());
        ScopedLock paint(paintLock_);
        Compose();
    }
    return Result::Ok;
}

uint32_t MediaOSDFilterHW::GetCapabilities()
{
    ObjectLock guard(lock());
    EnsureDevice();
    uint32_t kind = device_ ? device_->GetCapabilities() : 0;
    if (state_ && state_->GlobalAlpha()) {
        kind |= kGlobalAlphaKind;
        if (largestAlpha_ > 254)
            kind = kOpaqueGlobalAlphaKind;
    }
    return kind;
}

int32_t MediaOSDFilterHW::GetOverlayValue()
{
    ObjectLock guard(lock());
    return state_ ? state_->IsMoving() : 0;
}

ResultCode MediaOSDFilterHW::MapToVideo(Point* out, const Point* in)
{
    ObjectLock guard(lock());
    if (!surface_ || !HasArea(screen_) || !out || !in)
        return Result::Failed;
    // Works relative to the screen rectangle. For {100, 50, 740, 530} and the point (110, 60), w
    // is 640, h is 480 and x and y are both 10; orientation 2 then gives (630, 470).
    const int32_t w = screen_.right - screen_.left, h = screen_.bottom - screen_.top;
    const int32_t x = in->x - screen_.left, y = in->y - screen_.top;
    const Orientation back = Orientation(-OSDOrientation());
    Point turned {};
    switch (OSDOrientation()) {
    case 0:
        *out = {x, y};
        break;
    case 1:
        // Rotation is about the origin, so the right edge is moved to zero first; the default
        // case, which can only be orientation 3, does the same with the bottom edge.
        turned = {x - w, y};
        Point::Rotate(&turned, out, back);
        break;
    case 2:
        *out = {w - x, h - y};
        break;
    default:
        turned = {x, y - h};
        Point::Rotate(&turned, out, back);
        break;
    }
    return Result::Ok;
}

ResultCode MediaOSDFilterHW::SetOptions(const uint32_t*)
{
    ObjectLock guard(lock());
    EnsureDevice();
    return Result::Ok;
}

QuellarPtr<QuellarUString>& MediaOSDFilterHW::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    EnsureDevice();
    if (device_) {
        // Without a device or a string constructor, out stays null.
        if (auto strings = Create<StringConstructorInterface>())
            strings->DescribeObject(out, device_.get(), 1);
    }
    return out;
}

Rect MediaOSDFilterHW::ToSurface(const Rect& rect, Orientation rotation) const
{
    const Rect clip = Clip();
    Rect turned {};
    // The turn happens within the OSD area, and only then is the surface's origin added. With the
    // origin at (8, 4), a turned {0, 0, 10, 10} becomes {8, 4, 18, 14}.
    Rect::ToRotatedFrame(&rect, &turned, rotation, &clip);
    return {turned.left + surfaceOrigin_.left, turned.top + surfaceOrigin_.top, turned.right + surfaceOrigin_.left,
        turned.bottom + surfaceOrigin_.top};
}

// Subtracts the covers from the rectangle one by one, by recursion, and fills what remains with
// transparent pixels. A 100 by 100 rectangle with a 20 by 20 cover inside it leaves bands
// totalling 9600 pixels, and each band goes on to the next cover. Empty bands end at the first
// test. The result tells whether anything was filled.
bool MediaOSDFilterHW::ClearUncovered(const Rect& rect, const std::vector<Rect>& covers, size_t first)
{
    if (!HasArea(rect) || !device_ || !surface_)
        return false;
    if (first == covers.size()) {
        const uint32_t transparent = 0;
        surface_->FillRect(rect, &transparent);
        device_->UpdateRect(rect.left, rect.top, rect.right, rect.bottom);
        return true;
    }
    if (!Rect::Intersects(&rect, &covers[first]))
        return ClearUncovered(rect, covers, first + 1);
    Rect bands[4] {};
    Rect::Subtract(&rect, &covers[first], &bands[0], &bands[1], &bands[2], &bands[3]);
    bool cleared = false;
    for (const Rect& band : bands)
        cleared = ClearUncovered(band, covers, first + 1) || cleared;
    return cleared;
}

void MediaOSDFilterHW::Compose()
{
    if (!state_)
        return;
    const std::vector<Rect> taken = state_->TakeDirtyRects();
    // Rectangles taken while there is no surface are not kept; MakeSurface marks the whole area
    // once there is one.
    if (taken.empty() || !surface_)
        return;
    const Rect clip = Clip();
    // Only the difference has to be applied while drawing: OSD orientation 3 on a surface already
    // at 1 leaves a rotation of 2.
    const Orientation rotation = Orientation(OSDOrientation() - surfaceOrientation_);

    struct Placed {
        QuellarPtr<OSDLayerInterface> layer;
        Rect rect;
        int32_t effective;
        int32_t requested;
    };
    // Layers, rectangles and alphas are gathered once, so every dirty area is drawn from the same
    // values, and the references keep the layers alive meanwhile. A placement without a layer, or
    // whose GetAlpha does not answer 1, is left out.
    std::vector<Placed> placed;
    for (int32_t i = 0, count = placements_.Count(); i < count; ++i) {
        auto placement = placements_.At(i);
        Placed entry {};
        if (!placement || !placement->GetLayer(entry.layer)
            || entry.layer->GetAlpha(&entry.effective, &entry.requested) != 1)
            continue;
        placement->GetRect(&entry.rect);
        placed.push_back(std::move(entry));
    }

    bool drawn = false;
    std::vector<Rect> covers;
    for (const Rect& dirty : taken) {
        Rect area {};
        Rect::Intersect(&dirty, &area, &clip);
        if (!HasArea(area) || suspended_)
            continue;
        covers.clear();
        for (const Placed& entry : placed) {
            Rect part {};
            Rect::Intersect(&entry.rect, &part, &area);
            // Covers are turned into surface coordinates, the same ones used for the area they are
            // subtracted from.
            if (HasArea(part))
                covers.push_back(ToSurface(part, rotation));
        }
        drawn = ClearUncovered(ToSurface(area, rotation), covers, 0) || drawn;
        // List order is drawing order, so where layers overlap the later one is drawn over the
        // earlier.
        for (const Placed& entry : placed) {
            Rect part {};
            Rect::Intersect(&entry.rect, &part, &area);
            QuellarPtr<> image;
            if (!HasArea(part) || !entry.layer->GetImage(image))
                continue;
            const Rect target = ToSurface(part, rotation);
            // The source is relative to the layer and not rotated. A layer at {100, 50, 300, 150}
            // with part {150, 60, 200, 100} is read from {50, 10, 100, 50}.
            const Rect source {part.left - entry.rect.left, part.top - entry.rect.top, part.right - entry.rect.left,
                part.bottom - entry.rect.top};
            surface_->CopyImagePartAlpha(target.left, target.top, source, image.get(), rotation, entry.effective);
            device_->UpdateRect(target.left, target.top, target.right, target.bottom);
            drawn = true;
        }
    }
    // The device is updated only after something was drawn. If the surface was lost, a new one is
    // fetched and marked dirty as a whole, which the next Compose draws.
    if (drawn && device_->Update() == OSDDeviceInterface::kSurfaceLost)
        MakeSurface();
    // The surface is tested again because MakeSurface may just have replaced it.
    if (state_->GlobalAlpha() && surface_) {
        largestAlpha_ = 0;
        // All gathered layers count, not only those in dirty areas, since the device gets one
        // alpha for everything: requests of 120 and 200 give 200, and no layers give 0.
        for (const Placed& entry : placed)
            largestAlpha_ = std::max(largestAlpha_, entry.requested);
        device_->SetAlpha(largestAlpha_);
    }
}

} // namespace quellar
