#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quellar {

// Replicates a plane's edge samples into the `Border` samples around it on every side; `origin` is
// the plane's first sample. The width is a constant, so that the two fills of each row are a few wide
// stores rather than library calls.
template<int32_t Border>
void ReplicatePlaneBorders(uint8_t* origin, int32_t pitch, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = origin + static_cast<intptr_t>(y) * pitch;
        std::memset(row - Border, row[0], Border);
        std::memset(row + width, row[width - 1], Border);
    }
    const size_t rowBytes = static_cast<size_t>(width + 2 * Border);
    const uint8_t* first = origin - Border;
    const uint8_t* last = first + static_cast<intptr_t>(height - 1) * pitch;
    for (int32_t y = 1; y <= Border; ++y) {
        std::memcpy(origin - static_cast<intptr_t>(y) * pitch - Border, first, rowBytes);
        std::memcpy(origin + static_cast<intptr_t>(height - 1 + y) * pitch - Border, last, rowBytes);
    }
}

} // namespace quellar
