// SSE2 forms of the row conversions: every x86_64 processor has SSE2, so no run-time test is needed.
// They compute the table forms' values instead of looking them up, in 16-bit lanes:
// Expand(x) = clamp((298 * (x - 16) + 128) >> 8) is z + ((42 * z + 128) >> 8) with z = x - 16, since
// 298 z = 256 z + 42 z and 256 z leaves the floor whole. Each routine equals its table form bit for bit.

#include "mediaproc/convert/YUVColour.h"

#if defined(__x86_64__)

#include <emmintrin.h>

namespace quellar {

namespace {

// The three chroma offsets of eight chroma pairs, in luma units: floor((term + rounding) / 128).
struct ChromaOffsets {
    __m128i red;
    __m128i green;
    __m128i blue;

    ChromaOffsets(const uint8_t* u, const uint8_t* v, int16_t rounding)
    {
        const __m128i zero = _mm_setzero_si128();
        const __m128i centre = _mm_set1_epi16(128);
        const __m128i du = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u)), zero), centre);
        const __m128i dv = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v)), zero), centre);
        const __m128i round = _mm_set1_epi16(rounding);
        // |220 du|, |176 dv| and |44 du + 88 dv| stay below 2^15.
        red = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(dv, _mm_set1_epi16(176)), round), 7);
        green = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(du, _mm_set1_epi16(-44)),
                                                 _mm_mullo_epi16(dv, _mm_set1_epi16(-88))),
                                   round),
            7);
        blue = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(du, _mm_set1_epi16(220)), round), 7);
    }
};

// The 8-bit channel value of eight pixels: luma plus offset is at most 255 + 218 and at least -220, so
// 42 z + 128 stays inside 16 bits.
inline __m128i Expand(__m128i luma, __m128i offset)
{
    const __m128i z = _mm_sub_epi16(_mm_add_epi16(luma, offset), _mm_set1_epi16(16));
    const __m128i gain = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(z, _mm_set1_epi16(42)), _mm_set1_epi16(128)), 8);
    return _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(z, gain), _mm_setzero_si128()), _mm_set1_epi16(255));
}

struct Channels {
    __m128i red;
    __m128i green;
    __m128i blue;
};

// Sixteen pixels from 16 luma samples and 8 chroma pairs: pixels 0-7, then 8-15.
template<int16_t Rounding, class Store>
inline void SixteenPixels(const uint8_t* luma, const uint8_t* u, const uint8_t* v, Store store)
{
    const __m128i zero = _mm_setzero_si128();
    const ChromaOffsets offsets(u, v, Rounding);
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma));
    const __m128i lumaLow = _mm_unpacklo_epi8(y, zero);
    const __m128i lumaHigh = _mm_unpackhi_epi8(y, zero);
    // Each chroma offset serves two neighbouring pixels.
    store(0, Channels {Expand(lumaLow, _mm_unpacklo_epi16(offsets.red, offsets.red)),
                 Expand(lumaLow, _mm_unpacklo_epi16(offsets.green, offsets.green)),
                 Expand(lumaLow, _mm_unpacklo_epi16(offsets.blue, offsets.blue))});
    store(1, Channels {Expand(lumaHigh, _mm_unpackhi_epi16(offsets.red, offsets.red)),
                 Expand(lumaHigh, _mm_unpackhi_epi16(offsets.green, offsets.green)),
                 Expand(lumaHigh, _mm_unpackhi_epi16(offsets.blue, offsets.blue))});
}

} // namespace

void YUVLineToRGB565(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint8_t* destination, int32_t width)
{
    int32_t c = 0;
    for (; c + 16 <= width; c += 16) {
        uint8_t* out = destination + 2 * c;
        SixteenPixels<0>(luma + c, u + c / 2, v + c / 2, [out](int half, const Channels& p) {
            const __m128i word = _mm_or_si128(_mm_srli_epi16(p.blue, 3),
                _mm_or_si128(_mm_slli_epi16(_mm_and_si128(p.green, _mm_set1_epi16(0xFC)), 3),
                    _mm_slli_epi16(_mm_and_si128(p.red, _mm_set1_epi16(0xF8)), 8)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * half), word);
        });
    }
    YUVLineToRGB565Tables(luma + c, u + c / 2, v + c / 2, destination + 2 * c, width - c);
}

void YUVLineToRGB32(const uint8_t* luma, const uint8_t* u, const uint8_t* v, uint8_t* destination, int32_t width)
{
    int32_t c = 0;
    for (; c + 16 <= width; c += 16) {
        uint8_t* out = destination + 4 * c;
        SixteenPixels<64>(luma + c, u + c / 2, v + c / 2, [out](int half, const Channels& p) {
            const __m128i blueGreen = _mm_or_si128(p.blue, _mm_slli_epi16(p.green, 8));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * half), _mm_unpacklo_epi16(blueGreen, p.red));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 32 * half + 16), _mm_unpackhi_epi16(blueGreen, p.red));
        });
    }
    YUVLineToRGB32Tables(luma + c, u + c / 2, v + c / 2, destination + 4 * c, width - c);
}

} // namespace quellar

#endif
