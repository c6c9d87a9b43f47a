#include "mediaproc/convert/YUVColour.h"

#include <cstring>

namespace quellar {

namespace {

// One pixel in each format from its luma and its block's chroma terms. The 16-bit formats round
// down, the 32-bit one to nearest.
struct Pixel555 {
    static uint32_t Make(int32_t y, const ChromaTerms& c, const uint8_t* t)
    {
        const uint8_t* t5 = t + kClipTable16Centre;
        const int32_t y128 = y * 128;
        return t5[(y128 + c.blue) >> 7] | t5[(y128 + c.green) >> 7] << 5 | t5[(y128 + c.red) >> 7] << 10;
    }
};

struct Pixel565 {
    static uint32_t Make(int32_t y, const ChromaTerms& c, const uint8_t* t)
    {
        const uint8_t* t5 = t + kClipTable16Centre;
        const uint8_t* t6 = t + kClipTable16SixBit + kClipTable16Centre;
        const int32_t y128 = y * 128;
        return t5[(y128 + c.blue) >> 7] | t6[(y128 + c.green) >> 7] << 5 | t5[(y128 + c.red) >> 7] << 11;
    }
};

struct Pixel32 {
    static uint32_t Make(int32_t y, const ChromaTerms& c, const uint8_t* t)
    {
        const uint8_t* t8 = t + kClipTable32Centre;
        const int32_t y128 = y * 128 + 64;
        return t8[(y128 + c.blue) >> 7] | t8[(y128 + c.green) >> 7] << 8 | uint32_t(t8[(y128 + c.red) >> 7]) << 16;
    }
};

inline void Store32(uint8_t* at, uint32_t word)
{
    std::memcpy(at, &word, 4);
}

// Two 16-bit pixels go out as one 32-bit word, the first in the low half.
template<class Pixel>
void Straight16(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* u, const uint8_t* v, uint8_t* destination,
    int32_t stride, int32_t width, const uint8_t* table)
{
    uint8_t* row0 = destination;
    uint8_t* row1 = destination + stride;
    for (int32_t c = 0; c < width / 2; ++c) {
        const ChromaTerms terms = ChromaTerms::Of(u[c], v[c]);
        Store32(row0 + 4 * c, Pixel::Make(luma0[2 * c], terms, table) | Pixel::Make(luma0[2 * c + 1], terms, table) << 16);
        Store32(row1 + 4 * c, Pixel::Make(luma1[2 * c], terms, table) | Pixel::Make(luma1[2 * c + 1], terms, table) << 16);
    }
}

template<class Pixel>
void Turned16(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* u, const uint8_t* v, uint8_t* destination,
    int32_t stride, int32_t width, const uint8_t* table)
{
    uint8_t* at = destination;
    for (int32_t c = 0; c < width / 2; ++c) {
        const ChromaTerms terms = ChromaTerms::Of(u[c], v[c]);
        Store32(at, Pixel::Make(luma0[2 * c], terms, table) | Pixel::Make(luma1[2 * c], terms, table) << 16);
        at -= stride;
        Store32(at, Pixel::Make(luma0[2 * c + 1], terms, table) | Pixel::Make(luma1[2 * c + 1], terms, table) << 16);
        at -= stride;
    }
}

} // namespace

void YUVRowPairToRGB555(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* u, const uint8_t* v,
    uint8_t* destination, int32_t stride, int32_t width, const uint8_t* clipTable)
{
    Straight16<Pixel555>(luma0, luma1, u, v, destination, stride, width, clipTable);
}

void YUVRowPairToRGB555Rotated(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* u, const uint8_t* v,
    uint8_t* destination, int32_t stride, int32_t width, const uint8_t* clipTable)
{
    Turned16<Pixel555>(luma0, luma1, u, v, destination, stride, width, clipTable);
}

void YUVRowPairToRGB565(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* u, const uint8_t* v,
    uint8_t* destination, int32_t stride, int32_t width, const uint8_t* clipTable)
{
    Straight16<Pixel565>(luma0, luma1, u, v, destination, stride, width, clipTable);
}

void YUVRowPairToRGB565Rotated(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* u, const uint8_t* v,
    uint8_t* destination, int32_t stride, int32_t width, const uint8_t* clipTable)
{
    Turned16<Pixel565>(luma0, luma1, u, v, destination, stride, width, clipTable);
}

void YUVRowPairToRGB32(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* u, const uint8_t* v,
    uint8_t* destination, int32_t stride, int32_t width, const uint8_t* clipTable)
{
    uint8_t* row0 = destination;
    uint8_t* row1 = destination + stride;
    for (int32_t c = 0; c < width / 2; ++c) {
        const ChromaTerms terms = ChromaTerms::Of(u[c], v[c]);
        Store32(row0 + 8 * c, Pixel32::Make(luma0[2 * c], terms, clipTable));
        Store32(row0 + 8 * c + 4, Pixel32::Make(luma0[2 * c + 1], terms, clipTable));
        Store32(row1 + 8 * c, Pixel32::Make(luma1[2 * c], terms, clipTable));
        Store32(row1 + 8 * c + 4, Pixel32::Make(luma1[2 * c + 1], terms, clipTable));
    }
}

void YUVRowPairToRGB32Rotated(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* u, const uint8_t* v,
    uint8_t* destination, int32_t stride, int32_t width, const uint8_t* clipTable)
{
    uint8_t* at = destination;
    for (int32_t c = 0; c < width / 2; ++c) {
        const ChromaTerms terms = ChromaTerms::Of(u[c], v[c]);
        Store32(at, Pixel32::Make(luma0[2 * c], terms, clipTable));
        Store32(at + 4, Pixel32::Make(luma1[2 * c], terms, clipTable));
        at -= stride;
        Store32(at, Pixel32::Make(luma0[2 * c + 1], terms, clipTable));
        Store32(at + 4, Pixel32::Make(luma1[2 * c + 1], terms, clipTable));
        at -= stride;
    }
}

} // namespace quellar
