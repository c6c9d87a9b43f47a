/*
 * Builds motion-compensated predictions of 8x8 and 16x16 blocks at full and half sample positions
 * and offers them as two tables of function pointers, one in plain C++ and one in SSE2. The
 * Predict routines overwrite the destination; the Average routines blend a second prediction into
 * what is already there, so they have to run after a Predict call. Size, half-sample kind and
 * rounding are template parameters, so the choice is made once by table index and not per sample.
 * Nothing here keeps state. Both tables have to give identical samples, because an error in a
 * reference picture carries into the pictures predicted from it.
 */
#include "codecs/mpeg4/Mpeg4Frames.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quellar {

namespace {

// Half-sample kinds, as the table indexes them.
enum HalfSample : int { Full = 0, Horizontal = 1, Vertical = 2, Both = 3 };

// Rounding decides which way an exact half goes: samples 3 and 4 give (3 + 4 + 1) >> 1 = 4 with 0,
// but 7 >> 1 = 3 with 1. The half-sample kinds also read the sample to the right, the row below or
// both, so the source must be readable one column or row beyond the block.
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

template<int Width, int Kind, int Rounding>
void PredictPlain(const uint8_t* source, uint8_t* destination, int32_t sourcePitch, int32_t destinationPitch)
{
    for (int r = 0; r < Width; ++r) {
        for (int c = 0; c < Width; ++c)
            destination[c] = uint8_t(Interpolate<Kind, Rounding>(source + c, sourcePitch));
        source += sourcePitch;
        destination += destinationPitch;
    }
}

// Both steps round up, whatever rounding the first prediction used: a destination of 10 and an
// interpolated 13 give (10 + 13 + 1) >> 1 = 12.
template<int Width, int Kind>
void AveragePlain(const uint8_t* source, uint8_t* destination, int32_t sourcePitch, int32_t destinationPitch)
{
    for (int r = 0; r < Width; ++r) {
        for (int c = 0; c < Width; ++c)
            destination[c] = uint8_t((destination[c] + Interpolate<Kind, 0>(source + c, sourcePitch) + 1) >> 1);
        source += sourcePitch;
        destination += destinationPitch;
    }
}

#if defined(__SSE2__)

// A row of 8 or 16 samples.
template<int Width>
inline __m128i LoadRow(const uint8_t* p)
{
    // Neither load needs alignment, which matters because a vector can point at any sample.
    if constexpr (Width == 8)
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    else
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

template<int Width>
inline void StoreRow(uint8_t* p, __m128i v)
{
    // The narrow store writes eight bytes only, so the block to the right stays untouched.
    if constexpr (Width == 8)
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// (a + b + 1 - rounding) >> 1 on bytes: the rounding-up average, less the lost low bit for rounding 1.
template<int Rounding>
inline __m128i Average2(__m128i a, __m128i b)
{
    const __m128i up = _mm_avg_epu8(a, b);
    // The low bit of a ^ b is set just when a + b is odd, the one case in which pavgb rounded up.
    // For 3 and 4, pavgb gives 4 and the correction makes it 3; for 3 and 5 the sum is even and 4
    // stands.
    if constexpr (Rounding == 0)
        return up;
    else
        return _mm_sub_epi8(up, _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// (a + b + c + d + 2 - rounding) >> 2 on eight samples widened to 16 bits.
template<int Rounding>
inline __m128i Average4Half(__m128i a, __m128i b, __m128i c, __m128i d)
{
    // One sum and one shift, since chained pavgb would round twice: 0, 0, 0, 1 would become 1
    // instead of (1 + 2) >> 2 = 0. The largest sum, 4 * 255 + 2 = 1022, fits easily in 16 bits.
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(a, b), _mm_add_epi16(c, d));
    return _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(int16_t(2 - Rounding))), 2);
}

template<int Width, int Kind, int Rounding>
inline __m128i InterpolateRow(const uint8_t* s, int32_t pitch)
{
    if constexpr (Kind == Full) {
        return LoadRow<Width>(s);
    } else if constexpr (Kind == Horizontal) {
        return Average2<Rounding>(LoadRow<Width>(s), LoadRow<Width>(s + 1));
    } else if constexpr (Kind == Vertical) {
        return Average2<Rounding>(LoadRow<Width>(s), LoadRow<Width>(s + pitch));
    } else {
        const __m128i zero = _mm_setzero_si128();
        const __m128i a = LoadRow<Width>(s);
        const __m128i b = LoadRow<Width>(s + 1);
        const __m128i c = LoadRow<Width>(s + pitch);
        const __m128i d = LoadRow<Width>(s + pitch + 1);
        const __m128i low = Average4Half<Rounding>(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
            _mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(d, zero));
        // Eight samples fill only the low half; StoreRow<8> drops the zeros packed above them.
        if constexpr (Width == 8)
            return _mm_packus_epi16(low, zero);
        const __m128i high = Average4Half<Rounding>(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
            _mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(d, zero));
        // The averages never exceed 255, so the saturating pack alters nothing.
        return _mm_packus_epi16(low, high);
    }
}

template<int Width, int Kind, int Rounding>
void PredictSse2(const uint8_t* source, uint8_t* destination, int32_t sourcePitch, int32_t destinationPitch)
{
    for (int r = 0; r < Width; ++r) {
        StoreRow<Width>(destination, InterpolateRow<Width, Kind, Rounding>(source, sourcePitch));
        source += sourcePitch;
        destination += destinationPitch;
    }
}

// pavgb rounds up, (a + b + 1) >> 1: the average of two predictions exactly.
template<int Width, int Kind>
void AverageSse2(const uint8_t* source, uint8_t* destination, int32_t sourcePitch, int32_t destinationPitch)
{
    for (int r = 0; r < Width; ++r) {
        StoreRow<Width>(destination,
            _mm_avg_epu8(LoadRow<Width>(destination), InterpolateRow<Width, Kind, 0>(source, sourcePitch)));
        source += sourcePitch;
        destination += destinationPitch;
    }
}

#endif

} // namespace

// The copy routine is the same in both rounding groups.
const Mpeg4MotionTable kMpeg4PlainMotionTable = {
    { { PredictPlain<8, Full, 0>, PredictPlain<8, Horizontal, 0>, PredictPlain<8, Vertical, 0>,
          PredictPlain<8, Both, 0> },
        { PredictPlain<8, Full, 0>, PredictPlain<8, Horizontal, 1>, PredictPlain<8, Vertical, 1>,
            PredictPlain<8, Both, 1> } },
    { AveragePlain<8, Full>, AveragePlain<8, Horizontal>, AveragePlain<8, Vertical>, AveragePlain<8, Both> },
    { { PredictPlain<16, Full, 0>, PredictPlain<16, Horizontal, 0>, PredictPlain<16, Vertical, 0>,
          PredictPlain<16, Both, 0> },
        { PredictPlain<16, Full, 0>, PredictPlain<16, Horizontal, 1>, PredictPlain<16, Vertical, 1>,
            PredictPlain<16, Both, 1> } },
    { AveragePlain<16, Full>, AveragePlain<16, Horizontal>, AveragePlain<16, Vertical>, AveragePlain<16, Both> },
};

#if defined(__SSE2__)
// The entries must stand in the order of the plain table: predictions by rounding, then by
// HalfSample kind, then averages by kind, first for 8 and then for 16. The routines of one size
// share a signature, so a swapped entry would still compile and predict from the wrong position.
const Mpeg4MotionTable kMpeg4Sse2MotionTable = {
    { { PredictSse2<8, Full, 0>, PredictSse2<8, Horizontal, 0>, PredictSse2<8, Vertical, 0>, PredictSse2<8, Both, 0> },
        { PredictSse2<8, Full, 0>, PredictSse2<8, Horizontal, 1>, PredictSse2<8, Vertical, 1>,
            PredictSse2<8, Both, 1> } },
    { AverageSse2<8, Full>, AverageSse2<8, Horizontal>, AverageSse2<8, Vertical>, AverageSse2<8, Both> },
    { { PredictSse2<16, Full, 0>, PredictSse2<16, Horizontal, 0>, PredictSse2<16, Vertical, 0>,
          PredictSse2<16, Both, 0> },
        { PredictSse2<16, Full, 0>, PredictSse2<16, Horizontal, 1>, PredictSse2<16, Vertical, 1>,
            PredictSse2<16, Both, 1> } },
    { AverageSse2<16, Full>, AverageSse2<16, Horizontal>, AverageSse2<16, Vertical>, AverageSse2<16, Both> },
};
#else
// Without SSE2 the name still exists and holds the plain routines, so callers need no condition of
// their own. The copy has to stay below the plain table, as initialisation within a file follows
// definition order.
const Mpeg4MotionTable kMpeg4Sse2MotionTable = kMpeg4PlainMotionTable;
#endif

} // namespace quellar
