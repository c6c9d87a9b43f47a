/*
 * Converts two luma rows that share one chroma row, so each chroma sample colours a block of two
 * by two pixels. The straight forms write two output rows from left to right. The rotated forms
 * write a strip two pixels wide, one output row per luma column, stepping back a stride each time.
 * The 555 and 565 entry points run the same code, because the ramps passed in settle the bit
 * layout.
 */
#include "mediaproc/convert/YUVColour.h"

#include <cstring>

namespace quellar {

namespace {

// Every look-up of a block is made before its stores: a store through a byte pointer could alias
// the rows and tables, which would make the compiler read them again after it.
inline void Store32(uint8_t* at, uint32_t word)
{
    // A byte copy puts no alignment demand on the destination.
    std::memcpy(at, &word, 4);
}

inline void Store64(uint8_t* at, uint64_t word)
{
    std::memcpy(at, &word, 8);
}

// Two 16-bit pixels go out as one 32-bit word, the first in the low half.
void Straight16(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* u, const uint8_t* v, uint8_t* destination,
    int32_t stride, int32_t width, const void* ramps)
{
    uint8_t* row0 = destination;
    uint8_t* row1 = destination + stride;
    // The halved width rounds down: width 5 converts four pixels and leaves the fifth column
    // unwritten.
    for (int32_t c = 0; c < width / 2; ++c) {
        const YUVPixel16 pixel(u[c], v[c], ramps);
        // The look-up must stay within 16 bits, or its upper bits would be mixed into the second
        // pixel.
        const uint32_t top = pixel(luma0[2 * c]) | pixel(luma0[2 * c + 1]) << 16;
        const uint32_t bottom = pixel(luma1[2 * c]) | pixel(luma1[2 * c + 1]) << 16;
        Store32(row0 + 4 * c, top);
        Store32(row1 + 4 * c, bottom);
    }
}

void Turned16(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* u, const uint8_t* v, uint8_t* destination,
    int32_t stride, int32_t width, const void* ramps)
{
    // The destination is the row for the first luma column, not the start of the buffer. With
    // width 4 the rows written are at 0, -stride, -2 * stride and -3 * stride, so with a positive
    // stride the picture turns a quarter anticlockwise.
    uint8_t* at = destination;
    for (int32_t c = 0; c < width / 2; ++c) {
        const YUVPixel16 pixel(u[c], v[c], ramps);
        // Samples of one column from both luma rows become neighbours in one output row.
        const uint32_t left = pixel(luma0[2 * c]) | pixel(luma1[2 * c]) << 16;
        const uint32_t right = pixel(luma0[2 * c + 1]) | pixel(luma1[2 * c + 1]) << 16;
        Store32(at, left);
        at -= stride;
        Store32(at, right);
        at -= stride;
    }
}

} // namespace

void YUVRowPairToRGB555(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* u, const uint8_t* v,
    uint8_t* destination, int32_t stride, int32_t width, const void* ramps)
{
    Straight16(luma0, luma1, u, v, destination, stride, width, ramps);
}

void YUVRowPairToRGB555Rotated(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* u, const uint8_t* v,
    uint8_t* destination, int32_t stride, int32_t width, const void* ramps)
{
    Turned16(luma0, luma1, u, v, destination, stride, width, ramps);
}

void YUVRowPairToRGB565(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* u, const uint8_t* v,
    uint8_t* destination, int32_t stride, int32_t width, const void* ramps)
{
    Straight16(luma0, luma1, u, v, destination, stride, width, ramps);
}

void YUVRowPairToRGB565Rotated(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* u, const uint8_t* v,
    uint8_t* destination, int32_t stride, int32_t width, const void* ramps)
{
    Turned16(luma0, luma1, u, v, destination, stride, width, ramps);
}

void YUVRowPairToRGB32(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* u, const uint8_t* v,
    uint8_t* destination, int32_t stride, int32_t width, const void* ramps)
{
    uint8_t* row0 = destination;
    uint8_t* row1 = destination + stride;
    for (int32_t c = 0; c < width / 2; ++c) {
        const YUVPixel32 pixel(u[c], v[c], ramps);
        // The second pixel is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined.
        const uint64_t top = pixel(luma0[2 * c]) | uint64_t(pixel(luma0[2 * c + 1])) << 32;
        const uint64_t bottom = pixel(luma1[2 * c]) | uint64_t(pixel(luma1[2 * c + 1])) << 32;
        Store64(row0 + 8 * c, top);
        Store64(row1 + 8 * c, bottom);
    }
}

void YUVRowPairToRGB32Rotated(const uint8_t* luma0, const uint8_t* luma1, const uint8_t* u, const uint8_t* v,
    uint8_t* destination, int32_t stride, int32_t width, const void* ramps)
{
    // As in Turned16, the first luma column lands here and later ones at lower addresses when the
    // stride is positive; each output row receives 8 bytes.
    uint8_t* at = destination;
    for (int32_t c = 0; c < width / 2; ++c) {
        const YUVPixel32 pixel(u[c], v[c], ramps);
        const uint64_t left = pixel(luma0[2 * c]) | uint64_t(pixel(luma1[2 * c])) << 32;
        const uint64_t right = pixel(luma0[2 * c + 1]) | uint64_t(pixel(luma1[2 * c + 1])) << 32;
        Store64(at, left);
        at -= stride;
        Store64(at, right);
        at -= stride;
    }
}

} // namespace quellar
