#pragma once

#include "kernel/control/AcceleratorInterfaces.h"
#include "controls/OsdPicture.h"
#include "kernel/object/ObjectBase.h"
#include "media/filter/FilterInterfaces.h"
#include "mediaproc/osd/OSDInterfaces.h"

#include <vector>

namespace quellar {

// A control's picture shown on the video as a layer of its own, so that it moves and scrolls
// without repainting the OSD panel under it. It shows the control's canvas through the overlay
// host, at the OSD scale, with the panel's opacity times its own. Every operation takes the OSD
// tree's lock: the OSD filter fades it from its render thread.
class OsdImageLayer final
    : public ObjectBase
    , public LayerInterface {
public:
    OsdImageLayer(OSDFilterInterface* overlayHost, int32_t osdScale);
    ~OsdImageLayer() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // LayerInterface
    ResultCode Present(CanvasInterface* canvas, const Rect* area) override;
    ResultCode SetPosition(int32_t x, int32_t y, int32_t flag) override;
    ResultCode SetSize(int32_t width, int32_t height) override;
    ResultCode SetViewSize(int32_t width, int32_t height) override;
    ResultCode SetAlpha(int32_t alpha) override;
    ResultCode SetMode(int32_t) override { return Result::NotImplemented; }

    // The opacity of the panel the layer belongs to.
    void SetGroupAlpha(int32_t alpha);

    Rect rect();
    const QuellarPtr<OSDLayerInterface>& overlayLayer() const { return picture_.layer; }
    const QuellarPtr<OSDPlacementInterface>& placement() const { return picture_.placement; }

private:
    QuellarPtr<OSDFilterInterface> overlayHost_;
    const int32_t osdScale_;
    int32_t ownAlpha_ = 255;
    int32_t groupAlpha_ = 255;
    Rect rect_{0, 0, 0, 0};
    Size viewSize_{0, 0};
    osd::Picture picture_;
};

// An OSD panel's layer manager: it makes the layers of the controls the panel names as movable
// and fades them with the panel.
class OsdLayerGroup final
    : public ObjectBase
    , public LayerManagerInterface {
public:
    OsdLayerGroup();
    ~OsdLayerGroup() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // LayerManagerInterface
    ResultCode SetRect(const Rect* rect) override;
    Rect* GetArea(Rect* out, intptr_t argument) override;
    // Null without an overlay host.
    QuellarPtr<LayerInterface>& CreateLayer(QuellarPtr<LayerInterface>& out, const Rect* rect,
        const Size* viewSize) override;
    ResultCode RemoveLayer(LayerInterface* layer) override;

    void SetOverlayHost(OSDFilterInterface* overlayHost);
    // Layers made later take the scale.
    void SetOsdScale(int32_t scale);
    // Gives every layer the opacity when it changes.
    void SetAlpha(int32_t alpha);

    int32_t alpha();
    size_t LayerCount();

private:
    QuellarPtr<OSDFilterInterface> overlayHost_;
    std::vector<QuellarPtr<OsdImageLayer>> layers_;
    Rect area_{0, 0, 0, 0};
    int32_t osdScale_ = 256;
    int32_t alpha_ = 255;
};

} // namespace quellar
