#pragma once

#include "kernel/geometry/Geometry.h"
#include "kernel/object/InterfaceView.h"

#include <cstdint>

namespace quellar {

// Interface 325: direct access to the display's frame buffer for the screen renderer, which
// writes the rows itself. The platform layer supplies the class; its users serialise their calls.
// Calling order: SetWindow, GetClientRect and GetClientOrigin to place the picture, Lock at the
// picture's top-left, Fill around it, then per frame GetAddress, the rows, ReleaseFrame, Present.
class RawRendererInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 325;

    // The word that names the window showing the video; 0.
    virtual ResultCode SetWindow(uintptr_t window) = 0;
    // The window's client rectangle, and where its top-left lies on the screen; zero without one.
    virtual ResultCode GetClientRect(Rect* out) = 0;
    virtual ResultCode GetClientOrigin(Point* out) = 0;
    // Finds the frame buffer and places the frame position at (left, top): 0, or -1 when there is
    // no frame buffer. The out arguments may be null; strides are in bytes.
    virtual ResultCode Lock(int32_t left, int32_t top, int32_t right, int32_t bottom, Size* size,
        int32_t* bitsPerPixel, int32_t* rowStride, int32_t* pixelStride) = 0;
    // Fills {left, top, right, bottom}, counted from the frame buffer's pixel (0, 0), with an ARGB
    // colour; needs a successful Lock. 0.
    virtual ResultCode Fill(const uint32_t& colour, int32_t left, int32_t top, int32_t right, int32_t bottom) = 0;
    // The locked position's address; null without a frame buffer.
    virtual uint8_t* GetAddress() = 0;
    virtual ResultCode ReleaseFrame() = 0;
    // Called after each frame: 0.
    virtual ResultCode Present() = 0;
    // Unused query: 5000.
    virtual int32_t Reserved10() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~RawRendererInterface() = default;
};

} // namespace quellar
