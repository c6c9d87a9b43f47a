#pragma once

#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/geometry/Geometry.h"
#include "kernel/object/QuellarPtr.h"

namespace quellar {

// Interface 348: the device's video overlay, a surface laid over the video by the display
// controller (implementations 0, the vendor overlay, and 1, QTVOSD2, in the platform layer).
class OSDDeviceInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 348;
    // Capability bits: usable; both of the two global-alpha bits: one alpha for the whole surface.
    static constexpr uint32_t kUsable = 0x01;
    static constexpr uint32_t kGlobalAlphaBits = 0x08 | 0x10;
    // Present's answer when the surface was lost and must be made again.
    static constexpr ResultCode kSurfaceLost = -51;

    // Configures the overlay over the source rectangle of `window` (the window parameters' flags
    // word) turned by `rotation` quarter turns; negative on failure.
    virtual ResultCode Open(uint32_t window, int32_t left, int32_t top, int32_t right, int32_t bottom,
        int32_t rotation) = 0;                                                                          // 2
    virtual ResultCode Close() = 0;                                                                     // 3
    // The surface's canvas, with its orientation, size, origin (its left and top are where OSD
    // point (0, 0) lies) and place on the screen.
    virtual QuellarPtr<CanvasInterface>& GetSurface(QuellarPtr<CanvasInterface>& out, int32_t* orientation,
        Size* size, Rect* origin, Rect* screen) = 0;                                                    // 4
    // A rectangle of the surface changed.
    virtual ResultCode UpdateRect(int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;        // 5
    // Shows what was drawn; kSurfaceLost when the surface must be made again.
    virtual ResultCode Update() = 0;                                                                    // 6
    virtual uint32_t GetCapabilities() = 0;                                                             // 7
    // The surface's global alpha, 0-255.
    virtual ResultCode SetAlpha(int32_t alpha) = 0;                                                     // 8

protected:
    using InterfaceView::InterfaceView;
    ~OSDDeviceInterface() = default;
};

} // namespace quellar
