/*
 * Tracks layers and their placements on an overlay surface without drawing to that surface. Each
 * layer keeps its own copy of its picture. Layers and placements report changed areas, and layers
 * their alpha, to one shared OSDOverlayState, from which TakeDirtyRects hands out the areas to
 * refresh. A placement owns the position and passes it on to its layer through MoveTo. Locks nest
 * in the order placement, layer, state, and new code has to keep to that order to avoid a
 * deadlock.
 */
#include "mediaproc/osd/OSDOverlayObjects.h"

#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/services/Create.h"
#include "mediaproc/osd/OSDSharedState.h"

#include <algorithm>
#include <utility>

namespace quellar {

namespace {

// The layer's effective alpha; 0 without a layer.
int32_t VisibleAlpha(OSDLayerInterface* layer)
{
    int32_t effective = 0;
    if (layer)
        layer->GetAlpha(&effective, nullptr);
    return effective;
}

} // namespace

OSDOverlayState::OSDOverlayState()
    : InterfaceView(ownRefBlock())
{
    // Starting here means that IsMoving also answers 1 for the first kMovingTicks after
    // construction.
    moveStopwatch_.Start();
}

void OSDOverlayState::MergeLocked()
{
    // The caller must hold the lock. MergeRects works on the array in place, and the count it
    // returns becomes the new length.
    dirty_.resize(size_t(MergeRects(dirty_.data(), int32_t(dirty_.size()), kMergeSlack)));
}

void OSDOverlayState::AddDirtyRect(const Rect& rect)
{
    if (!HasArea(rect))
        return;
    ObjectLock guard(lock());
    dirty_.push_back(rect);
    // Merging only above this limit keeps the common case to a plain append; TakeDirtyRects merges
    // whatever is left.
    if (dirty_.size() > kMostDirtyRects)
        MergeLocked();
}

void OSDOverlayState::AddDirtyRects(const Rect& a, const Rect& b)
{
    ObjectLock guard(lock());
    // Both rectangles go in under one lock, so TakeDirtyRects cannot return the new area of a move
    // without the old one.
    for (const Rect& rect : {a, b})
        if (HasArea(rect))
            dirty_.push_back(rect);
    if (dirty_.size() > kMostDirtyRects)
        MergeLocked();
}

std::vector<Rect> OSDOverlayState::TakeDirtyRects()
{
    ObjectLock guard(lock());
    MergeLocked();
    // The caller gets the merged list and the state is left empty, so each change is handed out
    // once.
    return std::exchange(dirty_, {});
}

bool OSDOverlayState::IsClean()
{
    ObjectLock guard(lock());
    return dirty_.empty();
}

void OSDOverlayState::AddAlpha(int32_t delta)
{
    ObjectLock guard(lock());
    alphaSum_ += delta;
}

int32_t OSDOverlayState::AlphaSum()
{
    ObjectLock guard(lock());
    return alphaSum_;
}

void OSDOverlayState::SetGlobalAlpha(bool on)
{
    ObjectLock guard(lock());
    // Layers read this flag in their SetAlpha, so switching it leaves their effective alpha as it
    // is until then.
    globalAlpha_ = on;
}

bool OSDOverlayState::GlobalAlpha()
{
    ObjectLock guard(lock());
    return globalAlpha_;
}

void OSDOverlayState::RestartMoveStopwatch()
{
    ObjectLock guard(lock());
    moveStopwatch_.Start();
}

int32_t OSDOverlayState::IsMoving()
{
    ObjectLock guard(lock());
    return moveStopwatch_.Elapsed() <= OSDSharedState::kMovingTicks ? 1 : 0;
}

OSDOverlayLayer::OSDOverlayLayer(QuellarPtr<OSDOverlayState> state)
    : OSDLayerInterface(ownRefBlock())
    , state_(std::move(state))
{
}

OSDOverlayLayer::~OSDOverlayLayer()
{
    // SetAlpha reports only differences to the state, so the value last applied is what has to
    // come out of the sum.
    state_->AddAlpha(-effective_);
}

InterfaceView* OSDOverlayLayer::QueryInterface(InterfaceId id)
{
    return id == OSDLayerInterface::kId || id == kAnyInterfaceId ? static_cast<OSDLayerInterface*>(this) : nullptr;
}

ResultCode OSDOverlayLayer::SetAlpha(int32_t alpha)
{
    ObjectLock guard(lock());
    const bool requestChanged = alpha != requested_;
    requested_ = alpha;
    // With one alpha for the whole surface a layer is opaque or invisible.
    const bool global = state_->GlobalAlpha();
    // With global alpha on, a request of 128 gives 255 and a request of 0 gives 0. Going from 128
    // to 200 then leaves the effective alpha alone, which is why the branch below compares
    // requests.
    const int32_t effective = global ? (alpha >= 1 ? 255 : 0) : alpha;
    if (effective != effective_) {
        state_->AddAlpha(effective - effective_);
        state_->AddDirtyRect(rect_);
        effective_ = effective;
    } else if (global && requestChanged && effective_ != 0) {
        // The surface's alpha follows the requests: the next refresh sets it again.
        state_->AddDirtyRect(rect_);
    }
    return Result::Ok;
}

ResultCode OSDOverlayLayer::SetImage(InterfaceView* image, int32_t left, int32_t top, int32_t right, int32_t bottom,
    int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t)
{
    auto surface = QueryAs<ImageSurfaceInterface>(image);
    if (!surface)
        return Result::Failed;
    Rect part {left, top, right, bottom};
    if (!HasArea(part))
        part = {0, 0, surface->GetWidth(), surface->GetHeight()};
    // The copy is made before the lock is taken, so other callers do not wait for the drawing. The
    // scaling and aspect arguments are unused: the copy has the size of the part.
    auto copy = Create<CanvasInterface>();
    if (!copy || copy->Create(part.right - part.left, part.bottom - part.top, 1, nullptr, 0) < 0)
        return Result::Failed;
    copy->DrawImagePart(0, 0, part, image, 0);
    ObjectLock guard(lock());
    // The old copy is released by `copy` after unlocking.
    std::swap(copy, image_);
    const Rect old = rect_;
    // The rectangle always takes the size of the new copy, and HitTest relies on this when it
    // indexes a scanline by x.
    rect_.right = rect_.left + (part.right - part.left);
    rect_.bottom = rect_.top + (part.bottom - part.top);
    if (effective_ != 0)
        state_->AddDirtyRects(rect_, old);
    return Result::Ok;
}

Size* OSDOverlayLayer::GetSize(Size* out)
{
    ObjectLock guard(lock());
    *out = {rect_.right - rect_.left, rect_.bottom - rect_.top};
    return out;
}

int32_t OSDOverlayLayer::HitTest(int32_t x, int32_t y)
{
    ObjectLock guard(lock());
    if (effective_ < 1 || !image_ || x < 0 || y < 0 || x >= rect_.right - rect_.left || y >= rect_.bottom - rect_.top)
        return 0;
    const uint32_t* scanline = image_->GetScanline(y);
    return scanline && (scanline[x] >> 24) * uint32_t(effective_) >= 256 ? 1 : 0;
}

ResultCode OSDOverlayLayer::Redraw(InterfaceView* image, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    ObjectLock guard(lock());
    if (!image_ || !image)
        return Result::Ok;
    image_->DrawImagePart(left, top, {left, top, right, bottom}, image, 0);
    // Redraw works in layer coordinates, the dirty list in surface coordinates: with the layer at
    // (100, 50), {10, 10, 20, 20} is reported as {110, 60, 120, 70}.
    if (effective_ != 0)
        state_->AddDirtyRect({rect_.left + left, rect_.top + top, rect_.left + right, rect_.top + bottom});
    return Result::Ok;
}

QuellarPtr<>& OSDOverlayLayer::GetImage(QuellarPtr<>& out)
{
    // Clearing before locking lets go of the caller's earlier object outside the lock. The pointer
    // returned shares the live canvas, so a later Redraw shows through it, while SetImage swaps in
    // a new one.
    out = nullptr;
    ObjectLock guard(lock());
    out = image_;
    return out;
}

void OSDOverlayLayer::MoveTo(int32_t x, int32_t y)
{
    ObjectLock guard(lock());
    // Nothing is marked dirty here, since SetPosition has already reported the old and new areas.
    rect_ = {x, y, x + (rect_.right - rect_.left), y + (rect_.bottom - rect_.top)};
}

int32_t OSDOverlayLayer::GetAlpha(int32_t* effective, int32_t* requested)
{
    ObjectLock guard(lock());
    if (effective)
        *effective = effective_;
    if (requested)
        *requested = requested_;
    // A layer without an area counts as invisible whatever its alpha.
    return effective_ > 0 && HasArea(rect_) ? 1 : 0;
}

OSDOverlayPlacement::OSDOverlayPlacement(QuellarPtr<OSDOverlayState> state)
    : OSDPlacementInterface(ownRefBlock())
    , state_(std::move(state))
{
}

InterfaceView* OSDOverlayPlacement::QueryInterface(InterfaceId id)
{
    return id == OSDPlacementInterface::kId || id == kAnyInterfaceId ? static_cast<OSDPlacementInterface*>(this)
                                                                     : nullptr;
}

ResultCode OSDOverlayPlacement::SetLayer(InterfaceView* layer)
{
    QuellarPtr<OSDLayerInterface> replacement = QueryAs<OSDLayerInterface>(layer);
    ObjectLock guard(lock());
    // Has to be read before the swap: a visible layer that goes away still leaves an area to
    // refresh.
    const bool wasVisible = VisibleAlpha(layer_.get()) > 0;
    // The layer replaced is released by `replacement` after unlocking.
    std::swap(replacement, layer_);
    const Rect old = rect_;
    if (!layer_) {
        // Without a layer the rectangle shrinks to nothing but keeps its position for the next
        // one.
        rect_ = {rect_.left, rect_.top, rect_.left, rect_.top};
        if (wasVisible)
            state_->AddDirtyRect(old);
        return Result::Ok;
    }
    Size size {};
    layer_->GetSize(&size);
    rect_ = {rect_.left, rect_.top, rect_.left + size.width, rect_.top + size.height};
    if (VisibleAlpha(layer_.get()) > 0 || wasVisible)
        state_->AddDirtyRects(rect_, old);
    return Result::Ok;
}

ResultCode OSDOverlayPlacement::SetPosition(int32_t x, int32_t y)
{
    ObjectLock guard(lock());
    const Rect old = rect_;
    rect_ = {x, y, x + (old.right - old.left), y + (old.bottom - old.top)};
    if (VisibleAlpha(layer_.get()) > 0 && !SameRect(old, rect_)) {
        state_->AddDirtyRects(rect_, old);
        // Only a placement that already had an area counts as moving.
        if (HasArea(old))
            state_->RestartMoveStopwatch();
    }
    if (layer_)
        layer_->MoveTo(x, y);
    return Result::Ok;
}

QuellarPtr<OSDLayerInterface>& OSDOverlayPlacement::GetLayer(QuellarPtr<OSDLayerInterface>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    out = layer_;
    return out;
}

Rect* OSDOverlayPlacement::GetRect(Rect* out)
{
    ObjectLock guard(lock());
    *out = rect_;
    return out;
}

int32_t OSDOverlayPlacement::HitTest(int32_t x, int32_t y)
{
    QuellarPtr<OSDLayerInterface> layer;
    Rect rect {};
    {
        // Layer and rectangle are copied together under the lock, and the layer is called after
        // unlocking. The local pointer keeps it alive if SetLayer replaces it meanwhile.
        ObjectLock guard(lock());
        layer = layer_;
        rect = rect_;
    }
    return layer ? layer->HitTest(x - rect.left, y - rect.top) : 0;
}

} // namespace quellar
