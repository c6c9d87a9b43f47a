#include "codecs/mpeg4/Mpeg4Frames.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quellar {

namespace {

// Half-sample kinds, as the table indexes them.
enum HalfSample : int { Full = 0, Horizontal = 1, Vertical = 2, Both = 3 };

template<int Kind, int Rounding>
inline int32_t Interpolate(const uint8_t* s, int32_t pitch)
{
    if constexpr (Kind == Full)
        return s[0];
    else if constexpr (Kind == Horizontal)
        return (s[0] + s[1] + 1 - Rounding) >> 1;
    else if constexpr (Kind == Vertical)
        return (s[0] + s[pitch] + 1 - Rounding) >> 1;
    else
        return (s[0] + s[1] + s[pitch] + s[pitch + 1] + 2 - Rounding) >> 2;
}

template<int Kind, int Rounding>
void PredictPlain(const uint8_t* source, uint8_t* destination, int32_t sourcePitch, int32_t destinationPitch)
{
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c)
            destination[c] = uint8_t(Interpolate<Kind, Rounding>(source + c, sourcePitch));
        source += sourcePitch;
        destination += destinationPitch;
    }
}

template<int Kind>
void AveragePlain(const uint8_t* source, uint8_t* destination, int32_t sourcePitch)
{
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c)
            destination[c] = uint8_t((destination[c] + Interpolate<Kind, 0>(source + c, sourcePitch) + 1) >> 1);
        source += sourcePitch;
        destination += 8;
    }
}

#if defined(__SSE2__)

inline __m128i Load8(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

inline void Store8(uint8_t* p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// (a + b + 1 - rounding) >> 1 on bytes: the rounding-up average, less the lost low bit for rounding 1.
template<int Rounding>
inline __m128i Average2(__m128i a, __m128i b)
{
    const __m128i up = _mm_avg_epu8(a, b);
    if constexpr (Rounding == 0)
        return up;
    else
        return _mm_sub_epi8(up, _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

template<int Kind, int Rounding>
inline __m128i InterpolateRow(const uint8_t* s, int32_t pitch)
{
    if constexpr (Kind == Full) {
        return Load8(s);
    } else if constexpr (Kind == Horizontal) {
        return Average2<Rounding>(Load8(s), Load8(s + 1));
    } else if constexpr (Kind == Vertical) {
        return Average2<Rounding>(Load8(s), Load8(s + pitch));
    } else {
        const __m128i zero = _mm_setzero_si128();
        const __m128i sum = _mm_add_epi16(
            _mm_add_epi16(_mm_unpacklo_epi8(Load8(s), zero), _mm_unpacklo_epi8(Load8(s + 1), zero)),
            _mm_add_epi16(_mm_unpacklo_epi8(Load8(s + pitch), zero), _mm_unpacklo_epi8(Load8(s + pitch + 1), zero)));
        const __m128i rounded = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(int16_t(2 - Rounding))), 2);
        return _mm_packus_epi16(rounded, zero);
    }
}

template<int Kind, int Rounding>
void PredictSse2(const uint8_t* source, uint8_t* destination, int32_t sourcePitch, int32_t destinationPitch)
{
    for (int r = 0; r < 8; ++r) {
        Store8(destination, InterpolateRow<Kind, Rounding>(source, sourcePitch));
        source += sourcePitch;
        destination += destinationPitch;
    }
}

template<int Kind>
void AverageSse2(const uint8_t* source, uint8_t* destination, int32_t sourcePitch)
{
    for (int r = 0; r < 8; ++r) {
        Store8(destination, _mm_avg_epu8(Load8(destination), InterpolateRow<Kind, 0>(source, sourcePitch)));
        source += sourcePitch;
        destination += 8;
    }
}

#endif

} // namespace

// The copy routine is the same in both rounding groups.
const Mpeg4MotionTable kMpeg4PlainMotionTable = {
    { { PredictPlain<Full, 0>, PredictPlain<Horizontal, 0>, PredictPlain<Vertical, 0>, PredictPlain<Both, 0> },
        { PredictPlain<Full, 0>, PredictPlain<Horizontal, 1>, PredictPlain<Vertical, 1>, PredictPlain<Both, 1> } },
    { AveragePlain<Full>, AveragePlain<Horizontal>, AveragePlain<Vertical>, AveragePlain<Both> },
};

#if defined(__SSE2__)
const Mpeg4MotionTable kMpeg4Sse2MotionTable = {
    { { PredictSse2<Full, 0>, PredictSse2<Horizontal, 0>, PredictSse2<Vertical, 0>, PredictSse2<Both, 0> },
        { PredictSse2<Full, 0>, PredictSse2<Horizontal, 1>, PredictSse2<Vertical, 1>, PredictSse2<Both, 1> } },
    { AverageSse2<Full>, AverageSse2<Horizontal>, AverageSse2<Vertical>, AverageSse2<Both> },
};
#else
const Mpeg4MotionTable kMpeg4Sse2MotionTable = kMpeg4PlainMotionTable;
#endif

} // namespace quellar
