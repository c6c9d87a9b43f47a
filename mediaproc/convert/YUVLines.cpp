/*
 * Converts one row of planar luma and half-width chroma to RGB565 or 32-bit pixels by way of ramp
 * tables. A single template serves both formats, with the pixel type and the ramps chosen by the
 * caller. Off x86_64 the plain entry points just forward to the table forms.
 */
#include "mediaproc/convert/YUVColour.h"

#include <cstring>

namespace quellar {

namespace {

template<class Pixel, class Word>
void TableLine(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint8_t* destination, int32_t width,
    const void* ramps)
{
    // Each step takes one chroma sample for two pixels. With width 5 the last step is c = 4: it
    // reads u[2] and v[2] and writes one pixel, so the chroma rows need (width + 1) / 2 samples.
    for (int32_t c = 0; c < width; c += 2) {
        const Pixel pixel(u[c / 2], v[c / 2], ramps);
        const Word first = static_cast<Word>(pixel(luma[c]));
        std::memcpy(destination + c * sizeof(Word), &first, sizeof first);
        if (c + 1 < width) {
            const Word second = static_cast<Word>(pixel(luma[c + 1]));
            std::memcpy(destination + (c + 1) * sizeof(Word), &second, sizeof second);
        }
    }
}

} // namespace

void YUVLineToRGB565Tables(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint8_t* destination, int32_t width)
{
    TableLine<YUVPixel16, uint16_t>(luma, u, v, destination, width, &YUVRampsRGB565);
}

void YUVLineToRGB32Tables(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint8_t* destination, int32_t width)
{
    TableLine<YUVPixel32, uint32_t>(luma, u, v, destination, width, &YUVRampsRGB32);
}

#if !defined(__x86_64__)

void YUVLineToRGB565(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint8_t* destination, int32_t width)
{
    YUVLineToRGB565Tables(luma, u, v, destination, width);
}

void YUVLineToRGB32(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint8_t* destination, int32_t width)
{
    YUVLineToRGB32Tables(luma, u, v, destination, width);
}

#endif

} // namespace quellar
