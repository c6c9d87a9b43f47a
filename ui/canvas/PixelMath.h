#pragma once

#include <cstdint>

namespace quellar {

// Bilinear sampling shared by the row stretches and the canvas's free rotation.

// Every channel of the four pixels weighted and summed, >> 16 (the weights add up to about 65536).
inline uint32_t Weigh4(uint32_t p00, uint32_t w00, uint32_t p01, uint32_t w01, uint32_t p10, uint32_t w10, uint32_t p11,
    uint32_t w11)
{
    uint32_t result = 0;
    if (p00 == p01 && p00 == p10 && p00 == p11) {
        // A flat area, as in the middle of a stretched frame: one weight for all four, the same
        // sums.
        const uint32_t weight = w00 + w01 + w10 + w11;
        for (int shift = 0; shift < 32; shift += 8)
            result |= ((((p00 >> shift) & 0xFF) * weight) >> 16) << shift;
        return result;
    }
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t sum = ((p00 >> shift) & 0xFF) * w00 + ((p01 >> shift) & 0xFF) * w01 + ((p10 >> shift) & 0xFF) * w10
            + ((p11 >> shift) & 0xFF) * w11;
        result |= (sum >> 16) << shift;
    }
    return result;
}

// The 15-bit fractions fx, fy (32768 = 1) of a sample between p00, its right neighbour p01, the
// pixel below p10 and its right neighbour p11.
inline uint32_t Bilinear15(uint32_t p00, uint32_t p01, uint32_t p10, uint32_t p11, uint32_t fx, uint32_t fy)
{
    return Weigh4(p00, ((32768 - fx) * (32768 - fy)) >> 14, p01, (fx * (32768 - fy)) >> 14, p10,
        ((32768 - fx) * fy) >> 14, p11, (fx * fy) >> 14);
}

} // namespace quellar
