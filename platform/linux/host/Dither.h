#pragma once

#include <array>
#include <cstdint>

namespace quellar::host {

// The ordered-dither tables from 8-bit channels to RGB565: red and blue through a 4 x 4 pattern,
// green through a 2 x 2 one, so that gradients do not band on a 16-bit screen.
struct DitherTables {
    DitherTables();

    // Row v holds the 5-bit output of value v at each of the 16 pattern positions.
    std::array<std::array<uint8_t, 16>, 256> redBlue;
    // Row v holds the 6-bit output of value v at each of the 4 pattern positions.
    std::array<std::array<uint8_t, 4>, 256> green;
};
static_assert(sizeof(DitherTables) == 5120);

// Converts [left, right) x [top, bottom) of a 32-bit source (blue in bits 0-7, green 8-15, red
// 16-23) into the same place of an RGB565 destination; the pattern follows the absolute
// position, so rectangles converted apart join without seams. A bottom-up source's row y is its
// row height - 1 - y (height matters for nothing else). 0 when a buffer is null, else 1.
int32_t DitherBlit(const DitherTables& tables, const void* source, int32_t sourceStride, void* destination,
    int32_t destinationStride, int32_t width, int32_t height, bool sourceTopDown, int32_t left, int32_t top,
    int32_t right, int32_t bottom);

} // namespace quellar::host
