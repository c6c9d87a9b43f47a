#pragma once

#include <cstdint>

namespace quellar {

// 32-bit colours: byte 0 blue, 1 green, 2 red, 3 alpha (0 transparent, 255 opaque). A weight w
// mixes two colours byte by byte as (p * (256 - w) + q * w) >> 8.

// a for w < 1, b for w >= 255, otherwise the weight-w mix of all four bytes. Inline: the drawing
// loops call it for every pixel.
inline uint32_t BlendColor(uint32_t a, uint32_t b, int32_t w)
{
    if (w < 1)
        return a;
    if (w >= 255)
        return b;
    // Two bytes at a time, each in a 16-bit lane: a lane's sum stays below 255 * 256, so it never
    // carries into the next.
    const uint32_t keep = static_cast<uint32_t>(256 - w);
    const uint32_t take = static_cast<uint32_t>(w);
    const uint32_t redBlue = (((a & 0x00FF00FF) * keep + (b & 0x00FF00FF) * take) >> 8) & 0x00FF00FF;
    const uint32_t alphaGreen = (((a >> 8) & 0x00FF00FF) * keep + ((b >> 8) & 0x00FF00FF) * take) & 0xFF00FF00;
    return redBlue | alphaGreen;
}

// b over a, only for a that is neither opaque nor transparent: both colours are straight, so
// b's colour counts by b's alpha and a's by what b leaves of a's alpha.
uint32_t BlendOverTranslucent(uint32_t a, uint32_t b);

// b drawn over a by b's own alpha. Colours are straight, not premultiplied: over a transparent a
// the result is b itself, not b's colour weighted by its alpha a second time, and an opaque a
// stays opaque (with the colour bytes of BlendColor).
inline uint32_t BlendWithSourceAlpha(uint32_t a, uint32_t b)
{
    const uint32_t sourceAlpha = b >> 24;
    const uint32_t destinationAlpha = a >> 24;
    if (destinationAlpha == 255)
        return BlendColor(a, b, static_cast<int32_t>(sourceAlpha)) | 0xFF000000u;
    if (sourceAlpha == 0)
        return a;
    if (sourceAlpha == 255 || destinationAlpha == 0)
        return b;
    return BlendOverTranslucent(a, b);
}
// 0 for w < 1, c for w >= 255, otherwise every byte * w >> 8.
uint32_t ScaleColor(uint32_t c, int32_t w);
// source drawn over destination: the source unchanged over a transparent destination; otherwise
// the colour bytes mix by the source's alpha and the alphas combine.
uint32_t BlendArgb(uint32_t destination, uint32_t source);

} // namespace quellar
