#include "codecs/TargetIsa.h"
#include "codecs/mpeg4/Mpeg4Frames.h"
#include "codecs/mpeg4/Mpeg4Idct.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace quellar {

#if defined(__SSE2__)

namespace {

// The plain transform's constants, 2048 x sqrt(2) x cos(k pi / 16).
constexpr int16_t W1 = 2841;
constexpr int16_t W2 = 2676;
constexpr int16_t W3 = 2408;
constexpr int16_t W5 = 1609;
constexpr int16_t W6 = 1108;
constexpr int16_t W7 = 565;

inline __m128i Pair(int16_t a, int16_t b)
{
    return _mm_set_epi16(b, a, b, a, b, a, b, a);
}

// 181 x v modulo 2^32, as the plain transform's unsigned words give it.
inline __m128i Times181(__m128i v)
{
    return _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(v, 7), _mm_slli_epi32(v, 5)),
        _mm_add_epi32(_mm_add_epi32(_mm_slli_epi32(v, 4), _mm_slli_epi32(v, 2)), v));
}

// The butterflies of one pass over four lanes. Each product pair of the plain transform, such as
// W7 (x1 + x7) + (W1 - W7) x1, is the exact sum W1 x1 + W7 x7 of two 16-bit products, which madd
// forms in 32 bits; the later sums wrap modulo 2^32 as the plain words do.
struct Butterfly {
    __m128i out[8];
};

template<bool RowPass>
inline Butterfly Pass(__m128i x04, __m128i x17, __m128i x26, __m128i x35)
{
    const __m128i rounding = _mm_set1_epi32(RowPass ? 32 * 2048 : 128);
    const __m128i e0 = _mm_add_epi32(_mm_madd_epi16(x04, Pair(2048, 2048)), rounding);
    const __m128i e1 = _mm_add_epi32(_mm_madd_epi16(x04, Pair(2048, -2048)), rounding);
    const __m128i b4 = _mm_madd_epi16(x17, Pair(W1, W7));
    const __m128i b5 = _mm_madd_epi16(x17, Pair(W7, -W1));
    const __m128i b6 = _mm_madd_epi16(x35, Pair(W3, W5));
    const __m128i b7 = _mm_madd_epi16(x35, Pair(-W5, W3));
    const __m128i e2 = _mm_madd_epi16(x26, Pair(W6, -W2));
    const __m128i e3 = _mm_madd_epi16(x26, Pair(W2, W6));
    const __m128i s1 = _mm_add_epi32(b4, b6);
    const __m128i s4 = _mm_sub_epi32(b4, b6);
    const __m128i s6 = _mm_add_epi32(b5, b7);
    const __m128i s5 = _mm_sub_epi32(b5, b7);
    const __m128i f7 = _mm_add_epi32(e0, e3);
    const __m128i f8 = _mm_sub_epi32(e0, e3);
    const __m128i f3 = _mm_add_epi32(e1, e2);
    const __m128i f0 = _mm_sub_epi32(e1, e2);
    __m128i g2;
    __m128i g4;
    if constexpr (RowPass) {
        const __m128i four = _mm_set1_epi32(4);
        const __m128i sixteen = _mm_set1_epi32(16);
        g2 = _mm_srai_epi32(_mm_add_epi32(Times181(_mm_srai_epi32(_mm_add_epi32(_mm_add_epi32(s4, s5), four), 3)), sixteen), 5);
        g4 = _mm_srai_epi32(_mm_add_epi32(Times181(_mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(s4, s5), four), 3)), sixteen), 5);
    } else {
        const __m128i half = _mm_set1_epi32(128);
        g2 = _mm_srai_epi32(_mm_add_epi32(Times181(_mm_add_epi32(s4, s5)), half), 8);
        g4 = _mm_srai_epi32(_mm_add_epi32(Times181(_mm_sub_epi32(s4, s5)), half), 8);
    }
    constexpr int shift = RowPass ? 17 : 8;
    return { { _mm_srai_epi32(_mm_add_epi32(f7, s1), shift), _mm_srai_epi32(_mm_add_epi32(f3, g2), shift),
        _mm_srai_epi32(_mm_add_epi32(f0, g4), shift), _mm_srai_epi32(_mm_add_epi32(f8, s6), shift),
        _mm_srai_epi32(_mm_sub_epi32(f8, s6), shift), _mm_srai_epi32(_mm_sub_epi32(f0, g4), shift),
        _mm_srai_epi32(_mm_sub_epi32(f3, g2), shift), _mm_srai_epi32(_mm_sub_epi32(f7, s1), shift) } };
}

// The low 16 bits of each 32-bit lane, as a store to int16 keeps them.
inline __m128i Truncate16(__m128i low, __m128i high)
{
    return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(low, 16), 16), _mm_srai_epi32(_mm_slli_epi32(high, 16), 16));
}

// One pass over eight vectors x0..x7 of eight 16-bit lanes each, lane by lane.
template<bool RowPass>
void PassOver(const __m128i x[8], __m128i out[8])
{
    const Butterfly low = Pass<RowPass>(_mm_unpacklo_epi16(x[0], x[4]), _mm_unpacklo_epi16(x[1], x[7]),
        _mm_unpacklo_epi16(x[2], x[6]), _mm_unpacklo_epi16(x[3], x[5]));
    const Butterfly high = Pass<RowPass>(_mm_unpackhi_epi16(x[0], x[4]), _mm_unpackhi_epi16(x[1], x[7]),
        _mm_unpackhi_epi16(x[2], x[6]), _mm_unpackhi_epi16(x[3], x[5]));
    for (int k = 0; k < 8; ++k) {
        // The row pass's results fit 16 bits, so saturation and truncation agree there.
        out[k] = RowPass ? _mm_packs_epi32(low.out[k], high.out[k]) : Truncate16(low.out[k], high.out[k]);
    }
}

[[gnu::always_inline]] inline void Transpose(__m128i m[8])
{
    const __m128i a0 = _mm_unpacklo_epi16(m[0], m[1]);
    const __m128i a1 = _mm_unpackhi_epi16(m[0], m[1]);
    const __m128i a2 = _mm_unpacklo_epi16(m[2], m[3]);
    const __m128i a3 = _mm_unpackhi_epi16(m[2], m[3]);
    const __m128i a4 = _mm_unpacklo_epi16(m[4], m[5]);
    const __m128i a5 = _mm_unpackhi_epi16(m[4], m[5]);
    const __m128i a6 = _mm_unpacklo_epi16(m[6], m[7]);
    const __m128i a7 = _mm_unpackhi_epi16(m[6], m[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2);
    const __m128i b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3);
    const __m128i b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6);
    const __m128i b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7);
    const __m128i b7 = _mm_unpackhi_epi32(a5, a7);
    m[0] = _mm_unpacklo_epi64(b0, b4);
    m[1] = _mm_unpackhi_epi64(b0, b4);
    m[2] = _mm_unpacklo_epi64(b1, b5);
    m[3] = _mm_unpackhi_epi64(b1, b5);
    m[4] = _mm_unpacklo_epi64(b2, b6);
    m[5] = _mm_unpackhi_epi64(b2, b6);
    m[6] = _mm_unpacklo_epi64(b3, b7);
    m[7] = _mm_unpackhi_epi64(b3, b7);
}

// InverseDct8x8Left4's row pass over four rows, one per lane, for the four coefficients x0..x3 of
// each: madd of (x, 1) with (w, 4) forms w x + 4, the product rounded as the plain row pass does.
inline Butterfly Left4RowPass(__m128i x0, __m128i x1, __m128i x2, __m128i x3)
{
    const __m128i one = _mm_set1_epi16(1);
    const __m128i p0 = _mm_unpacklo_epi16(x0, one);
    const __m128i p1 = _mm_unpacklo_epi16(x1, one);
    const __m128i p2 = _mm_unpacklo_epi16(x2, one);
    const __m128i p3 = _mm_unpacklo_epi16(x3, one);
    const __m128i a0 = _mm_madd_epi16(p0, Pair(256, 32 * 256));
    const __m128i b4 = _mm_srai_epi32(_mm_madd_epi16(p1, Pair(W1, 4)), 3);
    const __m128i b5 = _mm_srai_epi32(_mm_madd_epi16(p1, Pair(W7, 4)), 3);
    const __m128i b6 = _mm_srai_epi32(_mm_madd_epi16(p3, Pair(W3, 4)), 3);
    const __m128i b7 = _mm_srai_epi32(_mm_madd_epi16(p3, Pair(-W5, 4)), 3);
    const __m128i e2 = _mm_srai_epi32(_mm_madd_epi16(p2, Pair(W6, 4)), 3);
    const __m128i e3 = _mm_srai_epi32(_mm_madd_epi16(p2, Pair(W2, 4)), 3);
    const __m128i s1 = _mm_add_epi32(b4, b6);
    const __m128i s4 = _mm_sub_epi32(b4, b6);
    const __m128i s6 = _mm_add_epi32(b5, b7);
    const __m128i s5 = _mm_sub_epi32(b5, b7);
    const __m128i f7 = _mm_add_epi32(a0, e3);
    const __m128i f8 = _mm_sub_epi32(a0, e3);
    const __m128i f3 = _mm_add_epi32(a0, e2);
    const __m128i f0 = _mm_sub_epi32(a0, e2);
    const __m128i half = _mm_set1_epi32(128);
    const __m128i g2 = _mm_srai_epi32(_mm_add_epi32(Times181(_mm_add_epi32(s4, s5)), half), 8);
    const __m128i g4 = _mm_srai_epi32(_mm_add_epi32(Times181(_mm_sub_epi32(s4, s5)), half), 8);
    return { { _mm_srai_epi32(_mm_add_epi32(f7, s1), 14), _mm_srai_epi32(_mm_add_epi32(f3, g2), 14),
        _mm_srai_epi32(_mm_add_epi32(f0, g4), 14), _mm_srai_epi32(_mm_add_epi32(f8, s6), 14),
        _mm_srai_epi32(_mm_sub_epi32(f8, s6), 14), _mm_srai_epi32(_mm_sub_epi32(f0, g4), 14),
        _mm_srai_epi32(_mm_sub_epi32(f3, g2), 14), _mm_srai_epi32(_mm_sub_epi32(f7, s1), 14) } };
}

[[gnu::always_inline]] inline void StoreRows(const __m128i values[8], uint8_t* destination, int32_t pitch, const uint8_t* prediction)
{
    const __m128i zero = _mm_setzero_si128();
    for (int r = 0; r < 8; ++r) {
        __m128i v = values[r];
        if (prediction != nullptr) {
            const __m128i p = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(prediction + 8 * r));
            v = _mm_adds_epi16(v, _mm_unpacklo_epi8(p, zero));
        }
        _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + intptr_t(r) * pitch), _mm_packus_epi16(v, zero));
    }
}

void InverseDct8x8Simd(int16_t* block, uint8_t* destination, int32_t pitch, const uint8_t* prediction)
{
    __m128i rows[8];
    for (int r = 0; r < 8; ++r)
        rows[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
    // Columns: the vectors are the rows, each lane one column.
    __m128i columns[8];
    PassOver<false>(rows, columns);
    // Rows: transposed, each lane one row.
    Transpose(columns);
    __m128i values[8];
    PassOver<true>(columns, values);
    Transpose(values);
    StoreRows(values, destination, pitch, prediction);
}

// Only the left four columns are read: the column pass runs on four lanes, and the row pass on the
// four coefficients each row has.
void InverseDct8x8Left4Simd(int16_t* block, uint8_t* destination, int32_t pitch, const uint8_t* prediction)
{
    __m128i rows[8];
    for (int r = 0; r < 8; ++r)
        rows[r] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(block + 8 * r));
    const Butterfly columns = Pass<false>(_mm_unpacklo_epi16(rows[0], rows[4]), _mm_unpacklo_epi16(rows[1], rows[7]),
        _mm_unpacklo_epi16(rows[2], rows[6]), _mm_unpacklo_epi16(rows[3], rows[5]));
    // Rows r and r + 1 of columns 0-3 per vector, then regrouped into the four columns, a lane per row.
    const __m128i r01 = Truncate16(columns.out[0], columns.out[1]);
    const __m128i r23 = Truncate16(columns.out[2], columns.out[3]);
    const __m128i r45 = Truncate16(columns.out[4], columns.out[5]);
    const __m128i r67 = Truncate16(columns.out[6], columns.out[7]);
    const __m128i a = _mm_unpacklo_epi16(r01, r23);
    const __m128i b = _mm_unpackhi_epi16(r01, r23);
    const __m128i c = _mm_unpacklo_epi16(r45, r67);
    const __m128i d = _mm_unpackhi_epi16(r45, r67);
    const __m128i top01 = _mm_unpacklo_epi16(a, b);
    const __m128i top23 = _mm_unpackhi_epi16(a, b);
    const __m128i bottom01 = _mm_unpacklo_epi16(c, d);
    const __m128i bottom23 = _mm_unpackhi_epi16(c, d);
    const Butterfly top = Left4RowPass(top01, _mm_unpackhi_epi64(top01, top01), top23, _mm_unpackhi_epi64(top23, top23));
    const Butterfly bottom = Left4RowPass(bottom01, _mm_unpackhi_epi64(bottom01, bottom01), bottom23,
        _mm_unpackhi_epi64(bottom23, bottom23));
    __m128i values[8];
    // Saturating to 16 bits keeps every sample the clamp to 0..255 gives.
    for (int k = 0; k < 8; ++k)
        values[k] = _mm_packs_epi32(top.out[k], bottom.out[k]);
    Transpose(values);
    StoreRows(values, destination, pitch, prediction);
}

QUELLAR_TARGET_BEGIN("avx2")

inline __m256i Pair256(int16_t a, int16_t b)
{
    return _mm256_set1_epi32(int32_t(uint16_t(a)) | int32_t(uint32_t(uint16_t(b)) << 16));
}

inline __m256i Times181(__m256i v)
{
    return _mm256_mullo_epi32(v, _mm256_set1_epi32(181));
}

// Pass over all eight lanes at once: lanes 0-3 in the low half, 4-7 in the high half of each
// pair vector, so that one pass does the work of the SSE2 form's two.
template<bool RowPass>
inline void Pass256(const __m128i x[8], __m128i out[8])
{
    const auto pairs = [&](int a, int b) {
        return _mm256_set_m128i(_mm_unpackhi_epi16(x[a], x[b]), _mm_unpacklo_epi16(x[a], x[b]));
    };
    const __m256i x04 = pairs(0, 4);
    const __m256i x17 = pairs(1, 7);
    const __m256i x26 = pairs(2, 6);
    const __m256i x35 = pairs(3, 5);
    const __m256i rounding = _mm256_set1_epi32(RowPass ? 32 * 2048 : 128);
    const __m256i e0 = _mm256_add_epi32(_mm256_madd_epi16(x04, Pair256(2048, 2048)), rounding);
    const __m256i e1 = _mm256_add_epi32(_mm256_madd_epi16(x04, Pair256(2048, -2048)), rounding);
    const __m256i b4 = _mm256_madd_epi16(x17, Pair256(W1, W7));
    const __m256i b5 = _mm256_madd_epi16(x17, Pair256(W7, -W1));
    const __m256i b6 = _mm256_madd_epi16(x35, Pair256(W3, W5));
    const __m256i b7 = _mm256_madd_epi16(x35, Pair256(-W5, W3));
    const __m256i e2 = _mm256_madd_epi16(x26, Pair256(W6, -W2));
    const __m256i e3 = _mm256_madd_epi16(x26, Pair256(W2, W6));
    const __m256i s1 = _mm256_add_epi32(b4, b6);
    const __m256i s4 = _mm256_sub_epi32(b4, b6);
    const __m256i s6 = _mm256_add_epi32(b5, b7);
    const __m256i s5 = _mm256_sub_epi32(b5, b7);
    const __m256i f7 = _mm256_add_epi32(e0, e3);
    const __m256i f8 = _mm256_sub_epi32(e0, e3);
    const __m256i f3 = _mm256_add_epi32(e1, e2);
    const __m256i f0 = _mm256_sub_epi32(e1, e2);
    __m256i g2;
    __m256i g4;
    if constexpr (RowPass) {
        const __m256i four = _mm256_set1_epi32(4);
        const __m256i sixteen = _mm256_set1_epi32(16);
        g2 = _mm256_srai_epi32(
            _mm256_add_epi32(Times181(_mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(s4, s5), four), 3)), sixteen), 5);
        g4 = _mm256_srai_epi32(
            _mm256_add_epi32(Times181(_mm256_srai_epi32(_mm256_add_epi32(_mm256_sub_epi32(s4, s5), four), 3)), sixteen), 5);
    } else {
        const __m256i half = _mm256_set1_epi32(128);
        g2 = _mm256_srai_epi32(_mm256_add_epi32(Times181(_mm256_add_epi32(s4, s5)), half), 8);
        g4 = _mm256_srai_epi32(_mm256_add_epi32(Times181(_mm256_sub_epi32(s4, s5)), half), 8);
    }
    constexpr int shift = RowPass ? 17 : 8;
    const __m256i sums[8] = { _mm256_add_epi32(f7, s1), _mm256_add_epi32(f3, g2), _mm256_add_epi32(f0, g4),
        _mm256_add_epi32(f8, s6), _mm256_sub_epi32(f8, s6), _mm256_sub_epi32(f0, g4), _mm256_sub_epi32(f3, g2),
        _mm256_sub_epi32(f7, s1) };
#pragma GCC unroll 8
    for (int k = 0; k < 8; ++k) {
        __m256i value = _mm256_srai_epi32(sums[k], shift);
        // As Truncate16: the column pass keeps the low 16 bits; the row pass's results fit them.
        if constexpr (!RowPass)
            value = _mm256_srai_epi32(_mm256_slli_epi32(value, 16), 16);
        out[k] = _mm_packs_epi32(_mm256_castsi256_si128(value), _mm256_extracti128_si256(value, 1));
    }
    // The SSE2 code after the pass (the transposes here, the callers' loops) would pay for the dirty
    // upper halves at every instruction: the compiler leaves them so here.
    _mm256_zeroupper();
}

void InverseDct8x8Avx2(int16_t* block, uint8_t* destination, int32_t pitch, const uint8_t* prediction)
{
    __m128i rows[8];
    for (int r = 0; r < 8; ++r)
        rows[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
    __m128i columns[8];
    Pass256<false>(rows, columns);
    Transpose(columns);
    __m128i values[8];
    Pass256<true>(columns, values);
    Transpose(values);
    StoreRows(values, destination, pitch, prediction);
}

QUELLAR_TARGET_END

} // namespace

Mpeg4Transform SelectMpeg4Transform(bool simd, bool allowBeyondSse2)
{
    if (!simd)
        return InverseDct8x8;
    return allowBeyondSse2 && __builtin_cpu_supports("avx2") ? InverseDct8x8Avx2 : InverseDct8x8Simd;
}

Mpeg4Transform SelectMpeg4Left4Transform(bool simd)
{
    return simd ? InverseDct8x8Left4Simd : InverseDct8x8Left4;
}

#else

Mpeg4Transform SelectMpeg4Transform(bool, bool)
{
    return InverseDct8x8;
}

Mpeg4Transform SelectMpeg4Left4Transform(bool)
{
    return InverseDct8x8Left4;
}

#endif

} // namespace quellar
