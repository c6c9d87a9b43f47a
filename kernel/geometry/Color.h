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

// BlendColor weighted by b's own alpha.
inline uint32_t BlendWithSourceAlpha(uint32_t a, uint32_t b)
{
    return BlendColor(a, b, static_cast<int32_t>(b >> 24));
}
// 0 for w < 1, c for w >= 255, otherwise every byte * w >> 8.
uint32_t ScaleColor(uint32_t c, int32_t w);
// source drawn over destination: the source unchanged over a transparent destination; otherwise
// the colour bytes mix by the source's alpha and the alphas combine.
uint32_t BlendArgb(uint32_t destination, uint32_t source);

} // namespace quellar
