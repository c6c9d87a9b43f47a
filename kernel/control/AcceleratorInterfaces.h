#pragma once

#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/object/InterfaceView.h"
#include "kernel/object/QuellarPtr.h"

#include <cstdint>

namespace quellar {

// Interface 1126: a separately composited picture on the screen.
class LayerInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 1126;

    // Shows the area of the canvas (in the canvas's coordinates).
    virtual ResultCode Present(CanvasInterface* canvas, const Rect* area) = 0; // 2
    virtual ResultCode SetPosition(int32_t x, int32_t y, int32_t flag) = 0;    // 3
    virtual ResultCode SetSize(int32_t width, int32_t height) = 0;             // 4
    virtual ResultCode SetViewSize(int32_t width, int32_t height) = 0;         // 5
    virtual ResultCode SetAlpha(int32_t alpha) = 0;                            // 6
    virtual ResultCode SetMode(int32_t mode) = 0;                              // 7

protected:
    using InterfaceView::InterfaceView;
    ~LayerInterface() = default;
};

// Interface 1127: makes layers and composes them into its screen area.
class LayerManagerInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 1127;

    virtual ResultCode SetRect(const Rect* rect) = 0;                          // 2
    // The argument is the caller's, passed on unread.
    virtual Rect* GetArea(Rect* out, intptr_t argument) = 0;                   // 3
    // A layer covering rect; with a view size only that much of it shows.
    virtual QuellarPtr<LayerInterface>& CreateLayer(QuellarPtr<LayerInterface>& out, const Rect* rect,
        const Size* viewSize)
        = 0;                                                                   // 4
    virtual ResultCode RemoveLayer(LayerInterface* layer) = 0;                 // 5

protected:
    using InterfaceView::InterfaceView;
    ~LayerManagerInterface() = default;
};

// Interface 1125: the display's compositing hardware. No class of this system provides it; a
// plug-in module may, and then panels can be shown through layers.
class DisplayAcceleratorInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 1125;
    // Capability flags.
    static constexpr uint32_t kDropOutsideLayers = 0x80;
    static constexpr uint32_t kAcceleratedPanels = 0x200;

    virtual QuellarPtr<LayerManagerInterface>& CreateLayerManager(QuellarPtr<LayerManagerInterface>& out) = 0; // 2
    virtual uint32_t GetCapabilities() = 0;                                                                     // 3
    // Takes back a manager that CreateLayerManager made, once its user is gone.
    virtual ResultCode ReleaseLayerManager(LayerManagerInterface* manager) = 0;                                 // 4

protected:
    using InterfaceView::InterfaceView;
    ~DisplayAcceleratorInterface() = default;
};

// Interface 419: a control shown through a layer that another control provides.
class AcceleratorInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 419;

    // The source's layer manager takes the control's layer; null switches the layer off.
    virtual ResultCode SetAcceleratorSource(InterfaceView* source) = 0;           // 2
    // Rebuilt after this control whenever it rebuilds its layer.
    virtual ResultCode SetAcceleratorListener(AcceleratorInterface* listener) = 0; // 3
    virtual ResultCode RebuildAccelerated(intptr_t argument) = 0;                  // 4

protected:
    using InterfaceView::InterfaceView;
    ~AcceleratorInterface() = default;
};

} // namespace quellar
