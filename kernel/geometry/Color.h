#pragma once

#include <cstdint>

namespace quellar {

// 32-bit colours: byte 0 blue, 1 green, 2 red, 3 alpha (0 transparent, 255 opaque). A weight w
// mixes two colours byte by byte as (p * (256 - w) + q * w) >> 8.

// a for w < 1, b for w >= 255, otherwise the weight-w mix of all four bytes.
uint32_t BlendColor(uint32_t a, uint32_t b, int32_t w);
// BlendColor weighted by b's own alpha.
uint32_t BlendWithSourceAlpha(uint32_t a, uint32_t b);
// 0 for w < 1, c for w >= 255, otherwise every byte * w >> 8.
uint32_t ScaleColor(uint32_t c, int32_t w);
// source drawn over destination: the source unchanged over a transparent destination; otherwise
// the colour bytes mix by the source's alpha and the alphas combine.
uint32_t BlendArgb(uint32_t destination, uint32_t source);

} // namespace quellar
