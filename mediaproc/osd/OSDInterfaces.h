#pragma once

#include "kernel/geometry/Geometry.h"
#include "kernel/object/QuellarPtr.h"
#include "media/types/MediaTypeInterfaces.h"

namespace quellar {

// Interface 605: a picture with an alpha channel, kept ready to be blended into YV12 frames. Its
// coordinates are OSD coordinates (the frame's width, its displayed height).
class OSDLayerInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 605;

    // Clamped to 0-255.
    virtual ResultCode SetAlpha(int32_t alpha) = 0;                                                     // 2
    virtual ResultCode SetImage(InterfaceView* image, int32_t left, int32_t top, int32_t right, int32_t bottom,
        int32_t aspectNumerator, int32_t aspectDenominator, int32_t fromWidth, int32_t fromHeight, int32_t toWidth,
        int32_t toHeight, int32_t transparentPixels) = 0;                                               // 3
    virtual Size* GetSize(Size* out) = 0;                                                               // 4
    virtual int32_t HitTest(int32_t x, int32_t y) = 0;                                                  // 5
    virtual ResultCode Redraw(InterfaceView* image, int32_t left, int32_t top, int32_t right, int32_t bottom) = 0; // 6
    virtual ResultCode SetVideoPicture(const uint8_t* data, int32_t size, MediaFormatInterface* type,
        const Rect* target) = 0;                                                                        // 7
    // The layer's own picture, where it keeps one (the overlay's layers).
    virtual QuellarPtr<>& GetImage(QuellarPtr<>& out) = 0;                                              // 8
    // Where the layer is drawn, for layers that know it (the overlay's).
    virtual void MoveTo(int32_t x, int32_t y) = 0;                                                      // 9
    // Writes the alpha in effect and the alpha asked for to the non-null outs; 1 while the layer
    // is visible.
    virtual int32_t GetAlpha(int32_t* out1, int32_t* out2) = 0;                                         // 10
    // Blends the layer at (x, y) into the frame's planes, clipped to the rectangle.
    virtual ResultCode Blend(int32_t clipLeft, int32_t clipTop, int32_t clipRight, int32_t clipBottom, uint8_t* y,
        uint8_t* u, uint8_t* v, int32_t x, int32_t yPosition, int32_t lumaPitch, int32_t chromaPitch) = 0; // 11

protected:
    using InterfaceView::InterfaceView;
    ~OSDLayerInterface() = default;
};

// Interface 604: a layer placed at a position in OSD coordinates.
class OSDPlacementInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 604;

    virtual ResultCode SetLayer(InterfaceView* layer) = 0;                               // 2
    virtual ResultCode SetPosition(int32_t x, int32_t y) = 0;                            // 3
    virtual ResultCode SetViewSize() = 0;                                                // 4
    virtual QuellarPtr<OSDLayerInterface>& GetLayer(QuellarPtr<OSDLayerInterface>& out) = 0; // 5
    virtual Rect* GetRect(Rect* out) = 0;                                                // 6
    virtual int32_t HitTest(int32_t x, int32_t y) = 0;                                   // 7

protected:
    using InterfaceView::InterfaceView;
    ~OSDPlacementInterface() = default;
};

} // namespace quellar
