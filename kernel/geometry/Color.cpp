/*
 * Mixes and scales packed ARGB colours byte by byte in integer arithmetic; the header's inline
 * blend settles opaque and transparent cases before it calls BlendOverTranslucent.
 */
#include "kernel/geometry/Color.h"

namespace quellar {

namespace {

uint32_t Byte(uint32_t c, int shift)
{
    return (c >> shift) & 0xFF;
}

} // namespace

uint32_t ScaleColor(uint32_t c, int32_t w)
{
    if (w < 1)
        return 0;
    // Full weight needs its own exit: 255 * 255 >> 8 is 254 and would darken the colour.
    if (w >= 255)
        return c;
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8)
        result |= ((Byte(c, shift) * static_cast<uint32_t>(w)) >> 8) << shift;
    return result;
}

uint32_t BlendOverTranslucent(uint32_t destination, uint32_t source)
{
    const uint32_t sourceAlpha = Byte(source, 24);
    // In 255ths of a unit of alpha, so that every share stays an integer.
    const uint32_t kept = Byte(destination, 24) * (255 - sourceAlpha);
    // Used as a divisor below, so both alphas must not be 0. Two alphas of 128 give 32640 + 16256
    // = 48896, stored as 192.
    const uint32_t total = sourceAlpha * 255 + kept;
    uint32_t result = (total + 127) / 255 << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t mixed = Byte(source, shift) * sourceAlpha * 255 + Byte(destination, shift) * kept;
        result |= (mixed + total / 2) / total << shift;
    }
    return result;
}

uint32_t BlendArgb(uint32_t destination, uint32_t source)
{
    const uint32_t destinationAlpha = Byte(destination, 24);
    if (destinationAlpha == 0)
        return source;
    const uint32_t sourceAlpha = Byte(source, 24);
    // With both alphas 128 this is (16384 + 32768) >> 8 = 192; a destination alpha of 255 stays
    // 255.
    uint32_t result = ((256 - destinationAlpha) * sourceAlpha + destinationAlpha * 256) >> 8 << 24;
    for (int shift = 0; shift < 24; shift += 8) {
        const uint32_t mixed = Byte(destination, shift) * (256 - sourceAlpha) + Byte(source, shift) * sourceAlpha;
        result |= (mixed >> 8) << shift;
    }
    return result;
}

} // namespace quellar
