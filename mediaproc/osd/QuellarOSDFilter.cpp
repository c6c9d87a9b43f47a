/*
 * Blends the layers of a list of placements into the pictures that pass, and translates between
 * frame and OSD coordinates. Both share x, while y is stretched by the display aspect in aspect_,
 * which UpdateAspect rebuilds when the input type or the display scale is set. A layer loaded by
 * CreateLayer gets the vertical factor at that moment, so DrawOSD maps only positions. Layers and
 * placements report to shared_, from which IsBypassed and IsUnchanged learn whether there is
 * something to draw and whether it differs from the last frame.
 */
#include "mediaproc/osd/QuellarOSDFilter.h"

#include "kernel/arith/Arithmetic.h"
#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/services/Create.h"
#include "media/types/PictureGeometry.h"
#include "mediaproc/osd/OSDLayer.h"
#include "mediaproc/osd/OSDPlacement.h"

#include <cstdlib>
#include <limits>
#include <new>
#include <numeric>
#include <vector>

namespace quellar {

namespace {

// 1.0 in 16.16 fixed point; 0x18000 would be 1.5.
constexpr int32_t kUnitScale = 0x10000;
constexpr int32_t kAspectLimit = 1024;

// (w, h) in lowest terms, halved until both fit 32 bits, then reduced as Size::ReduceRatio does.
Size ReducedAspect(int64_t w, int64_t h)
{
    w = std::llabs(w);
    h = std::llabs(h);
    // The divisor is 0 only when both terms are 0, and dividing by it must be avoided.
    if (const int64_t divisor = std::gcd(w, h); divisor > 0) {
        w /= divisor;
        h /= divisor;
    }
    // Both terms are halved together, which keeps their ratio up to rounding.
    while (w > std::numeric_limits<int32_t>::max() || h > std::numeric_limits<int32_t>::max()) {
        w /= 2;
        h /= 2;
    }
    const Size fitted {static_cast<int32_t>(w), static_cast<int32_t>(h)};
    Size reduced {};
    Size::ReduceRatio(&fitted, &reduced, kAspectLimit);
    return reduced;
}

} // namespace

// Without memory shared_ stays null, so the methods test it before use.
QuellarOSDFilter::QuellarOSDFilter()
    : OSDFilterInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , shared_(new (std::nothrow) OSDSharedState)
{
}

InterfaceView* QuellarOSDFilter::QueryInterface(InterfaceId id)
{
    // Both ids get the same view. Class information is tried next, and the base filter answers the
    // rest.
    if (id == OSDFilterInterface::kId || id == VideoWindowInterface::kId)
        return static_cast<OSDFilterInterface*>(this);
    if (InterfaceView* view = AnswerClassInfo(id))
        return view;
    return OSDFilterBase::QueryInterface(id);
}

int32_t QuellarOSDFilter::FrameWidth() const
{
    const VideoPictureRecord* record = inputRecord();
    return record ? record->width : 0;
}

int32_t QuellarOSDFilter::FrameHeight() const
{
    const VideoPictureRecord* record = inputRecord();
    return record ? std::abs(record->height) : 0;
}

// When this is false, OSD and frame coordinates are the same. The tests for 0 also protect the
// callers that divide by a term of aspect_.
bool QuellarOSDFilter::MapsAspect() const
{
    return inputRecord() && !ignoreAspect_ && aspect_.width != 0 && aspect_.height != 0;
}

void QuellarOSDFilter::UpdateAspect()
{
    const VideoPictureRecord* record = inputRecord();
    if (!record)
        return;
    int64_t w = record->aspectX;
    int64_t h = record->aspectY;
    // Without a usable aspect in the record, pixels count as square and the picture's own size
    // gives the ratio.
    if (w == 0 || h == 0) {
        w = record->width;
        h = std::abs(record->height);
    }
    // Formed in 64 bits: a large picture times the scale does not fit 32.
    if (scale_ != kUnitScale) {
        w *= scale_;
        h *= kUnitScale;
    }
    // With aspect 16:9 and scale 1.5 this gives 24:9, that is 8:3; a frame 720 wide then has an
    // OSD height of 270 instead of 405.
    aspect_ = ReducedAspect(w, h);
}

ResultCode QuellarOSDFilter::SetIgnoreAspect(int32_t on)
{
    ObjectLock guard(lock());
    ignoreAspect_ = on != 0 ? 1 : 0;
    return Result::Ok;
}

Size QuellarOSDFilter::LayerAspectFactor() const
{
    if (!MapsAspect())
        return {1, 1};
    // For a 720 x 576 frame shown at 16:9 this is 9216:6480, or 64:45, which turns the 405 OSD
    // rows into 576 frame rows.
    const Size factor {FrameHeight() * aspect_.width, FrameWidth() * aspect_.height};
    Size reduced {};
    Size::ReduceRatio(&factor, &reduced, kAspectLimit);
    return reduced;
}

QuellarPtr<>& QuellarOSDFilter::CreateLayer(QuellarPtr<>& out, InterfaceView* image, const Rect* rect, int32_t load)
{
    out = nullptr;
    ObjectLock guard(lock());
    auto* made = shared_ ? new (std::nothrow) OSDLayer(shared_) : nullptr;
    if (!made)
        return out;
    QuellarPtr<OSDLayerInterface> layer(made);
    // Without load the caller gets a bare layer and has to set picture and alpha itself.
    if (load) {
        // UpdateAspect does not revisit layers already made, so the factor in force now is the one
        // this picture is loaded with.
        const Size factor = LayerAspectFactor();
        const Rect part = rect ? *rect : Rect {};
        made->SetImage(image, part.left, part.top, part.right, part.bottom, factor.width, factor.height, 0, 0, 0, 0, 1);
        made->SetAlpha(255);
    }
    out = layer;
    return out;
}

QuellarPtr<>& QuellarOSDFilter::CreatePlacement(QuellarPtr<>& out, InterfaceView* layer, int32_t x, int32_t y)
{
    out = nullptr;
    ObjectLock guard(lock());
    out = MakePlacement<OSDPlacement>(shared_, layer, x, y);
    return out;
}

QuellarPtr<QuellarSmartArray>& QuellarOSDFilter::GetPlacements(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    out = placements_.array();
    return out;
}

// Makes IsUnchanged answer 0 until the next Receive clears the mark.
ResultCode QuellarOSDFilter::Invalidate()
{
    if (shared_)
        shared_->SetChanged();
    return Result::Ok;
}

Size* QuellarOSDFilter::GetOSDSize(Size* out)
{
    ObjectLock guard(lock());
    // The width is kept and the height follows from the aspect: 720 x 576 at 16:9 gives 720 x 405.
    const int32_t width = FrameWidth();
    const int32_t height = FrameHeight();
    *out = {width, MapsAspect() ? static_cast<int32_t>(MulDivRound(aspect_.height, width, aspect_.width)) : height};
    return out;
}

Rect* QuellarOSDFilter::GetOverlayRect(Rect* out)
{
    ObjectLock guard(lock());
    *out = frameRect_;
    const int64_t height = FrameHeight();
    if (MapsAspect() && height > 0) {
        // Only top and bottom are scaled, in 64 bits and rounded down for positive values: at 720
        // x 576 and 16:9, a top of 72 becomes 72 * 405 / 576 = 50.
        const int64_t osdHeight = int64_t(FrameWidth()) * aspect_.height / aspect_.width;
        out->top = static_cast<int32_t>(out->top * osdHeight / height);
        out->bottom = static_cast<int32_t>(out->bottom * osdHeight / height);
    }
    return out;
}

Point* QuellarOSDFilter::FrameToOSD(Point* out, int32_t x, int32_t y)
{
    ObjectLock guard(lock());
    *out = {x, y};
    // The inverse of ToFrame: at 720 x 576 and 16:9, frame row 64 is OSD row 45.
    if (MapsAspect())
        out->y = static_cast<int32_t>(
            MulDivRound(y, FrameWidth() * aspect_.height, FrameHeight() * aspect_.width));
    return out;
}

Point QuellarOSDFilter::ToFrame(int32_t x, int32_t y) const
{
    if (!MapsAspect())
        return {x, y};
    return {x, static_cast<int32_t>(MulDivRound(y, FrameHeight() * aspect_.width, FrameWidth() * aspect_.height))};
}

Point* QuellarOSDFilter::OSDToFrame(Point* out, int32_t x, int32_t y)
{
    ObjectLock guard(lock());
    *out = ToFrame(x, y);
    return out;
}

// Answers 1 when the alpha sum is 0 or there is no shared state; IsBypassed relies on this.
int32_t QuellarOSDFilter::QueryUsage(int32_t, int32_t)
{
    return shared_ ? shared_->IsEmpty() : 1;
}

ResultCode QuellarOSDFilter::AddPlacement(InterfaceView* placement)
{
    auto view = QueryAs<OSDPlacementInterface>(placement);
    if (!view)
        return Result::Failed;
    ObjectLock guard(lock());
    return placements_.Add(view.get());
}

ResultCode QuellarOSDFilter::RemovePlacement(InterfaceView* placement)
{
    // Held until after unlocking, should the array hold the last reference.
    auto view = QueryAs<OSDPlacementInterface>(placement);
    if (!view)
        return Result::Failed;
    ObjectLock guard(lock());
    return placements_.Remove(view.get());
}

ResultCode QuellarOSDFilter::Shutdown()
{
    // Declared before the guard and so destroyed after it: the placements are released once the
    // lock is free.
    std::vector<QuellarPtr<OSDPlacementInterface>> removed;
    ObjectLock guard(lock());
    return placements_.Clear(removed);
}

// A null rect stands for the whole image, and an object that is no image surface has empty bounds.
// In a 100 x 100 image, (3, 5, 10, 11) becomes (2, 4, 10, 12).
Rect* QuellarOSDFilter::ClipToImage(Rect* out, InterfaceView* image, const Rect* rect)
{
    auto surface = QueryAs<ImageSurfaceInterface>(image);
    const Rect bounds {0, 0, surface ? surface->GetWidth() : 0, surface ? surface->GetHeight() : 0};
    Rect clipped {};
    Rect::Intersect(rect ? rect : &bounds, &clipped, &bounds);
    // Whole chroma samples: even edges, outward.
    *out = {clipped.left & ~1, clipped.top & ~1, (clipped.right + 1) & ~1, (clipped.bottom + 1) & ~1};
    return out;
}

int32_t QuellarOSDFilter::GetOverlayValue()
{
    ObjectLock guard(lock());
    return shared_ ? shared_->IsMoving() : 0;
}

ResultCode QuellarOSDFilter::SetOverlayWord(const uint32_t* scale)
{
    ObjectLock guard(lock());
    // The renderer's "none" word (-65536) and any factor of 0 or below count as 1.0: they would
    // make the OSD height negative or zero.
    const int32_t factor = scale ? static_cast<int32_t>(*scale) : kUnitScale;
    scale_ = factor > 0 ? factor : kUnitScale;
    // The scale acts only through aspect_, so it must be worked in here. Before an input type is
    // set, it waits in scale_ for OnSetInputType.
    UpdateAspect();
    return Result::Ok;
}

ResultCode QuellarOSDFilter::Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    // Cleared before the frame is handled, not after, so that a change made meanwhile stays marked
    // for the next one.
    if (shared_)
        shared_->ClearChanged();
    return OSDFilterBase::Receive(data, size, start, flags);
}

ResultCode QuellarOSDFilter::OnSetInputType()
{
    UpdateAspect();
    const VideoPictureRecord* record = inputRecord();
    // A record rectangle without area is replaced by the whole frame, and with no record the
    // result is empty.
    frameRect_ = record && HasArea(record->rect) ? record->rect : Rect {0, 0, FrameWidth(), FrameHeight()};
    return Result::Ok;
}

ResultCode QuellarOSDFilter::DrawOSD(uint8_t* data, int32_t size, Ticks, uint32_t)
{
    const VideoPictureRecord* record = inputRecord();
    // Having nothing to draw on is not an error.
    if (!data || !record)
        return Result::Ok;
    const int32_t width = FrameWidth();
    const int32_t height = FrameHeight();
    // The layers write into the planes the record describes: they must lie inside the frame.
    if (PictureBytesNeeded(*record) > size)
        return Result::Failed;
    // Rising order matters: later placements are blended over earlier ones.
    for (int32_t i = 0, count = placements_.Count(); i < count; ++i) {
        auto placement = placements_.At(i);
        QuellarPtr<OSDLayerInterface> layer;
        if (!placement || !placement->GetLayer(layer))
            continue;
        Rect where {};
        placement->GetRect(&where);
        // Only the corner is mapped, since the vertical factor was given to the layer with its
        // picture. At 720 x 576 and 16:9, a placement at OSD row 45 starts at frame row 64.
        const Point at = ToFrame(where.left, where.top);
        layer->Blend(0, 0, width, height, data, data + record->uOffset, data + record->vOffset, at.x, at.y,
            record->yPitch, record->chromaPitch);
    }
    return Result::Ok;
}

int32_t QuellarOSDFilter::IsBypassed()
{
    // An OSD whose alpha sum is 0 is bypassed even when the base filter would run.
    return OSDFilterBase::IsBypassed() == 1 || QueryUsage(0, 0) == 1 ? 1 : 0;
}

int32_t QuellarOSDFilter::IsUnchanged()
{
    // Both must agree: the base filter sees no change, and no layer or placement has reported one
    // since the last Receive.
    return OSDFilterBase::IsUnchanged() == 1 && !(shared_ && shared_->IsChanged()) ? 1 : 0;
}

} // namespace quellar
