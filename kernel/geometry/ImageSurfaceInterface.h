#pragma once

#include "kernel/object/InterfaceView.h"

#include <cstdint>

namespace quellar {

// Interface 243: a 32-bit picture in memory, one little-endian word per pixel (blue, green, red,
// alpha in memory). Row 0 is the top row whatever the storage order; callers reach rows only
// through GetScanline. Declared here, beside the pixel-buffer code, so that libraries below the
// user interface can create and fill images.
class ImageSurfaceInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 243;
    // Images and drawing surfaces also answer 961 on this view.
    static constexpr InterfaceId kDrawingSurfaceId = 961;
    static constexpr bool IsAliasId(InterfaceId id) { return id == kDrawingSurfaceId; }

    virtual int32_t GetWidth() = 0;
    virtual int32_t GetHeight() = 0;
    // The first pixel of row y; null when y lies outside the picture or there are no pixels.
    virtual uint32_t* GetScanline(int32_t y) = 0;
    // The lowest address of the pixel block, whatever the row order.
    virtual void* GetBits() = 0;
    // Bytes per stored row, always positive.
    virtual int32_t GetStride() = 0;
    virtual int32_t IsTopDown() = 0;
    // Gives the surface its size and pixels: orientation < 0 stores the rows bottom-up; external
    // bits (or null for owned pixels); a stride below 1 means width * 4. 0, or -5 on failure.
    virtual ResultCode Create(int32_t width, int32_t height, int32_t orientation, void* externalBits,
        int32_t stride)
        = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ImageSurfaceInterface() = default;
};

} // namespace quellar
