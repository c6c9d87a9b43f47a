#pragma once

#include "kernel/object/InterfaceView.h"

#include <cstdint>

namespace quellar {

// Interface 559: the display brightness while a video plays. The platform layer supplies the
// class; the playback page keeps it only where GetLevel is not negative.
class BacklightControlInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 559;

    // Brightness from a slider percent; always 0.
    virtual ResultCode SetBrightness(int32_t percent) = 0;
    // -1 where brightness is not supported; else the level set (0-9), or 50 before any.
    virtual int32_t GetLevel() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~BacklightControlInterface() = default;
};

} // namespace quellar
