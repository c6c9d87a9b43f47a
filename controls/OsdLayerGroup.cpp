/*
 * Puts a control's canvas on the video as its own overlay layer and keeps the set of such layers
 * for a panel. The group makes layers with its current overlay host, scale and alpha, and passes
 * later alpha changes down to them. Size, position and alpha set on a layer before its first
 * Present are only stored; Present then builds the scaled copy, the overlay layer and its
 * placement in that order, reusing the ones it still has. Once those exist, moves and fades reach
 * them directly, without drawing the canvas again.
 */
#include "controls/OsdLayerGroup.h"

#include "controls/OsdPicture.h"
#include "kernel/lock/OsdTreeLock.h"
#include "kernel/object/ClassInfo.h"
#include "ui/canvas/CanvasGeometry.h"

#include <algorithm>
#include <new>

namespace quellar {

namespace {

// Multiplies two opacities as fractions of 256, so two full values give 255 * 255 >> 8 = 254, and
// 128 with 255 gives 127.
int32_t Product(int32_t a, int32_t b) { return (a * b) >> 8; }

} // namespace

// Image layers ----------------------------------------------------------------------------------

OsdImageLayer::OsdImageLayer(OSDFilterInterface* overlayHost, int32_t osdScale)
    : LayerInterface(ownRefBlock())
    , overlayHost_(overlayHost)
    , osdScale_(osdScale)
{
}

OsdImageLayer::~OsdImageLayer()
{
    OsdGuard guard;
    // The host was given the placement by AddPlacement, so it must be told to drop it before this
    // layer's own references go.
    picture_.Unplace(overlayHost_.get());
}

InterfaceView* OsdImageLayer::QueryInterface(InterfaceId id)
{
    return id == LayerInterface::kId || id == kAnyInterfaceId ? static_cast<LayerInterface*>(this) : nullptr;
}

Rect OsdImageLayer::rect()
{
    OsdGuard guard;
    return rect_;
}

ResultCode OsdImageLayer::SetSize(int32_t width, int32_t height)
{
    OsdGuard guard;
    // An unchanged size returns here so that the picture already on the video is kept; a real
    // change takes it down until the next Present.
    if (width == Width(rect_) && height == Height(rect_))
        return Result::Ok;
    rect_ = Rect{rect_.left, rect_.top, rect_.left + width, rect_.top + height};
    // The next Present builds the picture at the new size.
    picture_.Release(overlayHost_.get());
    return Result::Ok;
}

ResultCode OsdImageLayer::SetPosition(int32_t x, int32_t y, int32_t)
{
    OsdGuard guard;
    if (x == rect_.left && y == rect_.top)
        return Result::Ok;
    rect_ = Moved(rect_, x - rect_.left, y - rect_.top);
    // A picture already shown moves at once, in overlay pixels: at scale 128 an x of 101 becomes
    // 51. Without a placement the stored rectangle waits for Present.
    if (picture_.placement)
        picture_.placement->SetPosition(osd::Scaled(x, osdScale_), osd::Scaled(y, osdScale_));
    return Result::Ok;
}

ResultCode OsdImageLayer::SetViewSize(int32_t width, int32_t height)
{
    OsdGuard guard;
    if (width == viewSize_.width && height == viewSize_.height)
        return Result::Ok;
    viewSize_ = Size{width, height};
    // The overlay host's placements show their whole layer: the slot takes no size.
    if (picture_.placement)
        picture_.placement->SetViewSize();
    return Result::Ok;
}

ResultCode OsdImageLayer::SetAlpha(int32_t alpha)
{
    OsdGuard guard;
    if (alpha == ownAlpha_)
        return Result::Ok;
    ownAlpha_ = alpha;
    // Without a layer the value is only kept; Present applies it when it makes one.
    if (picture_.layer)
        picture_.layer->SetAlpha(Product(groupAlpha_, alpha));
    return Result::Ok;
}

void OsdImageLayer::SetGroupAlpha(int32_t alpha)
{
    OsdGuard guard;
    if (alpha == groupAlpha_)
        return;
    groupAlpha_ = alpha;
    if (picture_.layer)
        picture_.layer->SetAlpha(Product(alpha, alpha));
}

ResultCode OsdImageLayer::Present(CanvasInterface* canvas, const Rect* area)
{
    OsdGuard guard;
    // A layer that has no canvas, area or host yet is not an error: the call succeeds and leaves
    // everything as it was.
    if (!canvas || !HasArea(rect_) || !overlayHost_)
        return Result::Ok;
    const int32_t width = Width(rect_);
    const int32_t height = Height(rect_);
    bool everything = false;
    // A control that made a new canvas shows that one from now on.
    if (picture_.surface.get() != canvas) {
        picture_.surface = QuellarPtr<CanvasInterface>(canvas);
        // The old copy goes even at scale one, where the canvas itself feeds the layer and a null
        // copy marks that case for the code below.
        picture_.scaledSurface = nullptr;
        if (osdScale_ != osd::kScaleOne) {
            picture_.scaledSurface = osd::MakeScaledCanvas(width, height, osdScale_);
            if (!picture_.scaledSurface)
                return Result::Ok;
        }
        // The layer was made from the former canvas, so it is made again below. The placement
        // stays and is handed the new layer, which keeps the picture's place on the video.
        picture_.layer = nullptr;
        everything = true;
    }
    Rect bounds{0, 0, 0, 0};
    canvas->GetClip(&bounds);
    // The caller's area counts only when the same canvas is shown unscaled. A scaled copy is
    // redrawn whole, so a partial area would not match it.
    Rect wanted = area && !everything && !picture_.scaledSurface ? *area : Rect{0, 0, width, height};
    Rect mapped = wanted;
    overlayHost_->ClipToImage(&mapped, canvas, &wanted);
    // Kept within the canvas's clip; an empty result skips the redraw of an existing layer, while
    // its place is still updated.
    const Rect shown = Intersection(mapped, bounds);
    CanvasInterface* picture = canvas;
    if (picture_.scaledSurface) {
        osd::DrawScaled(picture_.scaledSurface.get(), canvas, width, height, osdScale_);
        picture = picture_.scaledSurface.get();
    }
    if (!picture_.layer) {
        QuellarPtr<> made;
        overlayHost_->CreateLayer(made, picture, nullptr, 1);
        picture_.layer = QueryAs<OSDLayerInterface>(made);
        if (!picture_.layer)
            return Result::Ok;
        // A new layer knows nothing of alphas set earlier, so it gets the combined value before it
        // is placed.
        picture_.layer->SetAlpha(Product(groupAlpha_, ownAlpha_));
    } else if (HasArea(shown)) {
        // The area is in canvas pixels, which do not fit the scaled copy; there its full clip is
        // used instead.
        Rect redrawn = shown;
        if (picture_.scaledSurface)
            picture_.scaledSurface->GetClip(&redrawn);
        picture_.layer->Redraw(picture, redrawn.left, redrawn.top, redrawn.right, redrawn.bottom);
    }
    const int32_t x = osd::Scaled(rect_.left, osdScale_);
    const int32_t y = osd::Scaled(rect_.top, osdScale_);
    if (!picture_.placement) {
        QuellarPtr<> made;
        overlayHost_->CreatePlacement(made, picture_.layer.get(), x, y);
        picture_.placement = QueryAs<OSDPlacementInterface>(made);
        if (!picture_.placement)
            return Result::Ok;
        if (viewSize_.width > 0)
            picture_.placement->SetViewSize();
        // Added last, once the placement has its layer, position and view size.
        overlayHost_->AddPlacement(picture_.placement.get());
    } else {
        // The layer may have been rebuilt above while the placement was kept, so it is set each
        // time.
        picture_.placement->SetLayer(picture_.layer.get());
        picture_.placement->SetPosition(x, y);
    }
    return Result::Ok;
}

// The group -------------------------------------------------------------------------------------

OsdLayerGroup::OsdLayerGroup()
    : LayerManagerInterface(ownRefBlock())
{
}

OsdLayerGroup::~OsdLayerGroup()
{
    OsdGuard guard;
    // Emptied here rather than by the member's own destruction, so that layers held only by the
    // group leave the video while the lock is still held.
    layers_.clear();
}

InterfaceView* OsdLayerGroup::QueryInterface(InterfaceId id)
{
    return id == LayerManagerInterface::kId || id == kAnyInterfaceId ? static_cast<LayerManagerInterface*>(this)
                                                                      : nullptr;
}

ResultCode OsdLayerGroup::SetRect(const Rect* rect)
{
    OsdGuard guard;
    if (rect)
        area_ = *rect;
    return Result::Ok;
}

Rect* OsdLayerGroup::GetArea(Rect* out, intptr_t)
{
    OsdGuard guard;
    if (out)
        *out = area_;
    return out;
}

QuellarPtr<LayerInterface>& OsdLayerGroup::CreateLayer(QuellarPtr<LayerInterface>& out, const Rect* rect,
    const Size* viewSize)
{
    OsdGuard guard;
    // Cleared first, so every early return leaves the caller with null.
    out = nullptr;
    if (!overlayHost_ || !rect)
        return out;
    auto layer = QuellarPtr<OsdImageLayer>(new (std::nothrow) OsdImageLayer(overlayHost_.get(), osdScale_));
    if (!layer)
        return out;
    // These calls come before any Present, so they only fill in the layer's stored state.
    layer->SetGroupAlpha(alpha_);
    layer->SetSize(Width(*rect), Height(*rect));
    if (viewSize)
        layer->SetViewSize(viewSize->width, viewSize->height);
    layer->SetPosition(rect->left, rect->top, 0);
    // The group and the caller each hold a reference: the layer lives until RemoveLayer and the
    // caller have both let go.
    layers_.push_back(layer);
    return out = QuellarPtr<LayerInterface>(layer.get());
}

ResultCode OsdLayerGroup::RemoveLayer(LayerInterface* layer)
{
    OsdGuard guard;
    // Compares the interface pointers that CreateLayer handed out. An unknown layer changes
    // nothing and still answers Ok.
    std::erase_if(layers_, [&](const QuellarPtr<OsdImageLayer>& held) {
        return static_cast<LayerInterface*>(held.get()) == layer;
    });
    return Result::Ok;
}

void OsdLayerGroup::SetOverlayHost(OSDFilterInterface* overlayHost)
{
    OsdGuard guard;
    // Layers made earlier keep the host they were built with.
    overlayHost_ = QuellarPtr<OSDFilterInterface>(overlayHost);
}

void OsdLayerGroup::SetOsdScale(int32_t scale)
{
    OsdGuard guard;
    osdScale_ = scale;
}

void OsdLayerGroup::SetAlpha(int32_t alpha)
{
    OsdGuard guard;
    if (alpha == alpha_)
        return;
    alpha_ = alpha;
    // Each layer takes the tree lock again under this one, so the lock has to allow nesting.
    for (const QuellarPtr<OsdImageLayer>& layer : layers_)
        layer->SetGroupAlpha(alpha);
}

int32_t OsdLayerGroup::alpha()
{
    OsdGuard guard;
    return alpha_;
}

size_t OsdLayerGroup::LayerCount()
{
    OsdGuard guard;
    return layers_.size();
}

} // namespace quellar
