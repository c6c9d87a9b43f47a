/*
 * Ties a layer to a place on the OSD, with its own lock around the layer, position and size, and
 * reports changes to the state shared with the filter.
 */
#pragma once

#include "kernel/object/ObjectBase.h"
#include "mediaproc/osd/OSDInterfaces.h"
#include "mediaproc/osd/OSDSharedState.h"

namespace quellar {

// A layer placed at a position in OSD coordinates; a move restarts the shared move stopwatch.
class OSDPlacement final
    : public LockableObjectBase
    , public OSDPlacementInterface {
public:
    explicit OSDPlacement(QuellarPtr<OSDSharedState> shared);
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetLayer(InterfaceView* layer) override;
    ResultCode SetPosition(int32_t x, int32_t y) override;
    ResultCode SetViewSize() override { return NotImplementedStub(); }
    QuellarPtr<OSDLayerInterface>& GetLayer(QuellarPtr<OSDLayerInterface>& out) override;
    Rect* GetRect(Rect* out) override;
    int32_t HitTest(int32_t x, int32_t y) override;

private:
    const QuellarPtr<OSDSharedState> shared_;
    QuellarPtr<OSDLayerInterface> layer_;
    // Holds until SetPosition is called; a first call with (-1, -1) therefore does not count as a
    // move.
    int32_t x_ = -1;
    int32_t y_ = -1;
    // The layer's size as SetLayer read it; GetRect does not ask the layer again.
    int32_t width_ = 0;
    int32_t height_ = 0;
};

} // namespace quellar
