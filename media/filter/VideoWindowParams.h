#pragma once

#include "kernel/geometry/Geometry.h"
#include "kernel/object/QuellarPtr.h"

#include <cstdint>

namespace quellar {

// Where and how video is shown. Records travel by pointer (null: no parameters); whoever keeps
// parameters keeps a copy made with Init and Assign, never the caller's record.
struct VideoWindowParams {
    // Passed unchanged to the hardware overlay with `sourceRect` and `osdMode`.
    uint32_t flags = 0;
    // The hardware overlay takes a record only with this rectangle non-empty.
    Rect sourceRect {};
    // The window renderer takes a record only with this rectangle non-empty.
    Rect destinationRect {};
    // Handed along with the record; every copy holds a reference of its own.
    QuellarPtr<> overlay;
    int32_t rotation = 0;
    // ARGB, alpha in the top byte.
    uint32_t colour = 0xFF000000;
    int32_t osdMode = 0;
    // 16.16 fixed point.
    int32_t scale1 = 0x10000;
    int32_t scale2 = 0x10000;
    int32_t scale3 = 0x10000;
    uint8_t renderFlag = 0;

    void Init() { *this = VideoWindowParams {}; }
    // Every word 0, as a record nobody has set yet.
    void Zero()
    {
        Init();
        colour = 0;
        scale1 = scale2 = scale3 = 0;
    }
    void Assign(const VideoWindowParams& source) { *this = source; }
};

} // namespace quellar
