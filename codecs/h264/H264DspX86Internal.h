#pragma once

// What the x86 routines of every stage share: the short loads and stores, and the entries through which each stage's
// file fills its part of the table. Only the x86 DSP files include this.

#include "codecs/TargetIsa.h"
#include "codecs/h264/H264Dsp.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>
#include <cstring>

namespace quellar::h264x86 {

constexpr int32_t kPitch = kH264WorkPitch;

inline uint32_t Load4Word(const void* p)
{
    uint32_t word;
    std::memcpy(&word, p, 4);
    return word;
}

inline __m128i Load4(const uint8_t* p)
{
    return _mm_cvtsi32_si128(static_cast<int>(Load4Word(p)));
}

inline void Store4(uint8_t* p, __m128i v)
{
    const uint32_t word = static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    std::memcpy(p, &word, 4);
}

inline __m128i Load8(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline void Store8(uint8_t* p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

inline __m128i Widen(__m128i bytes)
{
    return _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
}

// Four rows of four 32-bit lanes into four columns, in place.
inline void Transpose(__m128i& r0, __m128i& r1, __m128i& r2, __m128i& r3)
{
    const __m128i t0 = _mm_unpacklo_epi32(r0, r1);
    const __m128i t1 = _mm_unpacklo_epi32(r2, r3);
    const __m128i t2 = _mm_unpackhi_epi32(r0, r1);
    const __m128i t3 = _mm_unpackhi_epi32(r2, r3);
    r0 = _mm_unpacklo_epi64(t0, t1);
    r1 = _mm_unpackhi_epi64(t0, t1);
    r2 = _mm_unpacklo_epi64(t2, t3);
    r3 = _mm_unpackhi_epi64(t2, t3);
}

QUELLAR_TARGET_BEGIN("avx2")

// The sixteen lines of one sample position as bytes.
inline __m128i Narrow(__m256i samples)
{
    return _mm_packus_epi16(_mm256_castsi256_si128(samples), _mm256_extracti128_si256(samples, 1));
}

QUELLAR_TARGET_END

// Each stage puts its SSE2 routines into the table, and those for SSSE3 or AVX2 where the caller allows them.
void FillTransforms(H264DspTable& table, bool avx2);
void FillMotion(H264DspTable& table, bool ssse3, bool avx2);
void FillDeblocking(H264DspTable& table, bool avx2);

} // namespace quellar::h264x86

#endif
