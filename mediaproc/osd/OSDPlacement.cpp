/*
 * Holds a layer and its position under the placement's lock, and marks the shared state when
 * either changes, so that the filter notices.
 */
#include "mediaproc/osd/OSDPlacement.h"

#include <utility>

namespace quellar {

OSDPlacement::OSDPlacement(QuellarPtr<OSDSharedState> shared)
    : OSDPlacementInterface(ownRefBlock())
    , shared_(std::move(shared))
{
}

InterfaceView* OSDPlacement::QueryInterface(InterfaceId id)
{
    return id == OSDPlacementInterface::kId || id == kAnyInterfaceId ? static_cast<OSDPlacementInterface*>(this)
                                                                     : nullptr;
}

ResultCode OSDPlacement::SetLayer(InterfaceView* layer)
{
    // A null or foreign object empties the placement and makes its size 0 x 0. The size is read
    // before locking and kept until the next SetLayer.
    QuellarPtr<OSDLayerInterface> replacement = QueryAs<OSDLayerInterface>(layer);
    Size size {};
    if (replacement)
        replacement->GetSize(&size);
    ObjectLock guard(lock());
    if (replacement.get() != layer_.get())
        shared_->SetChanged();
    // The layer replaced is released by `replacement` after unlocking.
    std::swap(replacement, layer_);
    width_ = size.width;
    height_ = size.height;
    return Result::Ok;
}

ResultCode OSDPlacement::SetPosition(int32_t x, int32_t y)
{
    ObjectLock guard(lock());
    // Setting the same position again counts neither as a change nor as a move.
    if (x != x_ || y != y_) {
        shared_->SetChanged();
        shared_->RestartMoveStopwatch();
    }
    x_ = x;
    y_ = y;
    return Result::Ok;
}

QuellarPtr<OSDLayerInterface>& OSDPlacement::GetLayer(QuellarPtr<OSDLayerInterface>& out)
{
    // Whatever out held before is let go before the lock is taken.
    out = nullptr;
    ObjectLock guard(lock());
    out = layer_;
    return out;
}

Rect* OSDPlacement::GetRect(Rect* out)
{
    ObjectLock guard(lock());
    *out = {x_, y_, x_ + width_, y_ + height_};
    return out;
}

int32_t OSDPlacement::HitTest(int32_t x, int32_t y)
{
    // The layer is called on copies, without the lock. It gets coordinates relative to itself:
    // (110, 55) on a placement at (100, 50) becomes (10, 5).
    QuellarPtr<OSDLayerInterface> layer;
    int32_t left = 0, top = 0;
    {
        ObjectLock guard(lock());
        layer = layer_;
        left = x_;
        top = y_;
    }
    return layer ? layer->HitTest(x - left, y - top) : 0;
}

} // namespace quellar
