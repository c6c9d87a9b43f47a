// SSE2 forms of the transform adds, the motion compensation entries and the deblocking filters. Every x86_64 processor
// has SSE2, so no run-time test is needed for them; the SSSE3 chroma pairs and the AVX2 luma edge filters and 16x16
// luma interpolation are chosen where the processor has them.
// Each routine equals its generic twin bit for bit.

#include "codecs/h264/H264DspX86.h"

#include "codecs/h264/H264MotionComp.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <array>
#include <cstring>
#include <utility>

namespace quellar {

namespace {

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

// ---- transform adds -------------------------------------------------------------------------

void AddDC4x4Sse2(int32_t dc, uint8_t* block, intptr_t pitch)
{
    const int32_t add = (dc + 32) >> 6;
    // Beyond +-512 every sample clips alike, so the clamped addition fits 16-bit lanes.
    const int16_t lane = static_cast<int16_t>(add < -512 ? -512 : add > 512 ? 512 : add);
    const __m128i offset = _mm_set1_epi16(lane);
    for (int y = 0; y < 4; ++y, block += pitch)
        Store4(block, _mm_packus_epi16(_mm_add_epi16(Widen(Load4(block)), offset), offset));
}

void AddDC4x4Sse2(int32_t dc, uint8_t* block)
{
    AddDC4x4Sse2(dc, block, kPitch);
}

void AddDC4x4TopRowSse2(int32_t dc, uint8_t* block)
{
    const int32_t add = (dc + 32) >> 6;
    const __m128i offset = _mm_set1_epi16(static_cast<int16_t>(add < -512 ? -512 : add > 512 ? 512 : add));
    const __m128i row = _mm_packus_epi16(_mm_add_epi16(Widen(Load4(block)), offset), offset);
    for (int y = 0; y < 4; ++y, block += kPitch)
        Store4(block, row);
}

// The inverse transform in 32-bit lanes: one register per row of four values.
inline void Butterfly(__m128i& d0, __m128i& d1, __m128i& d2, __m128i& d3)
{
    const __m128i e0 = _mm_add_epi32(d0, d2);
    const __m128i e1 = _mm_sub_epi32(d0, d2);
    const __m128i e2 = _mm_sub_epi32(_mm_srai_epi32(d1, 1), d3);
    const __m128i e3 = _mm_add_epi32(d1, _mm_srai_epi32(d3, 1));
    d0 = _mm_add_epi32(e0, e3);
    d1 = _mm_add_epi32(e1, e2);
    d2 = _mm_sub_epi32(e1, e2);
    d3 = _mm_sub_epi32(e0, e3);
}

inline __m128i SignExtend(__m128i words)
{
    return _mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16);
}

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

// Rows y = 0..3 of the residual before the shift by 6 (rounding included), lanes x = 0..3.
inline void InverseTransformRows(const int16_t* coefficients, __m128i rows[4])
{
    // Coefficients are stored at 4x + y: each load of four is one column x, lanes y.
    __m128i c0 = SignExtend(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(coefficients)));
    __m128i c1 = SignExtend(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(coefficients + 4)));
    __m128i c2 = SignExtend(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(coefficients + 8)));
    __m128i c3 = SignExtend(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(coefficients + 12)));
    // Stage one along x for every y: registers are columns x, lanes y.
    Butterfly(c0, c1, c2, c3);
    // Stage two along y: transpose so registers are frequencies y, lanes x; the rounding goes
    // into y = 0, which every output row takes once.
    Transpose(c0, c1, c2, c3);
    c0 = _mm_add_epi32(c0, _mm_set1_epi32(32));
    Butterfly(c0, c1, c2, c3);
    rows[0] = c0;
    rows[1] = c1;
    rows[2] = c2;
    rows[3] = c3;
}

// clip(prediction + (residual >> 6)), with the clip done on 32 bits before packing.
inline __m128i Reconstruct(__m128i prediction32, __m128i residualShifted)
{
    const __m128i sum = _mm_add_epi32(prediction32, residualShifted);
    const __m128i words = _mm_packs_epi32(sum, sum);
    return _mm_packus_epi16(words, words);
}

inline __m128i Widen32(__m128i bytes)
{
    return _mm_unpacklo_epi16(Widen(bytes), _mm_setzero_si128());
}

void AddIdct4x4Sse2(const int16_t* coefficients, uint8_t* block, intptr_t pitch)
{
    __m128i rows[4];
    InverseTransformRows(coefficients, rows);
    for (int y = 0; y < 4; ++y, block += pitch)
        Store4(block, Reconstruct(Widen32(Load4(block)), _mm_srai_epi32(rows[y], 6)));
}

void AddIdct4x4Sse2(const int16_t* coefficients, uint8_t* block)
{
    AddIdct4x4Sse2(coefficients, block, kPitch);
}

// Two blocks side by side, the coefficients of the right one 16 values after the left one's.
using AddIdctPairRoutine = void (*)(const int16_t* coefficients, uint8_t* block, intptr_t pitch);

void AddIdct4x4PairSse2(const int16_t* coefficients, uint8_t* block, intptr_t pitch)
{
    AddIdct4x4Sse2(coefficients, block, pitch);
    AddIdct4x4Sse2(coefficients + 16, block + 4, pitch);
}

// The residual routines of the table: a pair of neighbouring blocks that both take the whole transform
// goes through `Pair` at once. `Columns` blocks make a row (4 luma, 2 chroma), so pairs start at even blocks.
template<int Columns, AddIdctPairRoutine Pair>
void AddResidualX86(uint8_t* destination, intptr_t pitch, const int16_t* coefficients, uint32_t codes)
{
    for (int block = 0; codes != 0; ++block, codes >>= 2) {
        uint8_t* at = destination + 4 * pitch * (block / Columns) + 4 * (block % Columns);
        const int16_t* in = coefficients + 16 * block;
        if ((block & 1) == 0 && (codes & 15) == 15) {
            Pair(in, at, pitch);
            ++block;
            codes >>= 2;
        } else if ((codes & 3) == 3) {
            AddIdct4x4Sse2(in, at, pitch);
        } else if (codes & 3) {
            AddDC4x4Sse2(in[0], at, pitch);
        }
    }
}

void AddIdct4x4TopRowSse2(const int16_t* coefficients, uint8_t* block)
{
    __m128i rows[4];
    InverseTransformRows(coefficients, rows);
    const __m128i top = _mm_slli_epi32(Widen32(Load4(block)), 6);
    for (int y = 0; y < 4; ++y, block += kPitch) {
        const __m128i sum = _mm_srai_epi32(_mm_add_epi32(top, rows[y]), 6);
        Store4(block, Reconstruct(_mm_setzero_si128(), sum));
    }
}

// ---- full-sample 16x16 --------------------------------------------------------------------

void CopyLuma16x16Sse2(uint8_t* destination, const uint8_t* source, int32_t pitch)
{
    for (int y = 0; y < 16; ++y, destination += kPitch, source += pitch)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), _mm_loadu_si128(reinterpret_cast<const __m128i*>(source)));
}

void AverageLuma16x16Sse2(uint8_t* destination, const uint8_t* source, int32_t pitch)
{
    for (int y = 0; y < 16; ++y, destination += kPitch, source += pitch) {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(destination));
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), _mm_avg_epu8(d, p));
    }
}

// Eight samples of both predictions weighted in 32-bit lanes, so that any pair of weights stays exact.
inline __m128i Weight8(__m128i other, __m128i destination, __m128i weights)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i pairs = _mm_unpacklo_epi8(other, destination);
    const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi8(pairs, zero), weights);
    const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi8(pairs, zero), weights);
    const __m128i round = _mm_set1_epi32(32);
    const __m128i words = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(low, round), 6), _mm_srai_epi32(_mm_add_epi32(high, round), 6));
    return _mm_packus_epi16(words, words);
}

void WeightBlockSse2(uint8_t* destination, const uint8_t* other, int32_t width, int32_t height, int32_t w0, int32_t w1)
{
    if (width < 4) {
        WeightBlock(destination, other, width, height, w0, w1);
        return;
    }
    const __m128i weights = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(w1) << 16 | (static_cast<uint32_t>(w0) & 0xFFFF)));
    for (int y = 0; y < height; ++y, destination += kPitch, other += kPitch) {
        if (width == 4) {
            Store4(destination, Weight8(Load4(other), Load4(destination), weights));
            continue;
        }
        for (int x = 0; x < width; x += 8)
            Store8(destination + x, Weight8(Load8(other + x), Load8(destination + x), weights));
    }
}

// ---- luma interpolation --------------------------------------------------------------------

// The six-tap sum of eight 16-bit lanes: (a + f) - 5 (b + e) + 20 (c + d).
inline __m128i SixTap16(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f)
{
    const __m128i outer = _mm_add_epi16(a, f);
    const __m128i middle = _mm_add_epi16(b, e);
    const __m128i inner = _mm_add_epi16(c, d);
    return _mm_add_epi16(_mm_sub_epi16(outer, _mm_mullo_epi16(middle, _mm_set1_epi16(5))), _mm_mullo_epi16(inner, _mm_set1_epi16(20)));
}

// Horizontal first-stage sums of the eight samples from `p`.
inline __m128i HorizontalSums(const uint8_t* p)
{
    return SixTap16(Widen(Load8(p - 2)), Widen(Load8(p - 1)), Widen(Load8(p)), Widen(Load8(p + 1)), Widen(Load8(p + 2)), Widen(Load8(p + 3)));
}

inline __m128i VerticalSums(const uint8_t* p, int32_t pitch)
{
    return SixTap16(Widen(Load8(p - 2 * pitch)), Widen(Load8(p - pitch)), Widen(Load8(p)), Widen(Load8(p + pitch)),
        Widen(Load8(p + 2 * pitch)), Widen(Load8(p + 3 * pitch)));
}

inline __m128i RoundHalf(__m128i sums)
{
    const __m128i rounded = _mm_srai_epi16(_mm_add_epi16(sums, _mm_set1_epi16(16)), 5);
    return _mm_packus_epi16(rounded, rounded);
}

// j from six rows of 16-bit horizontal sums, in 32 bits.
inline __m128i Centre(const __m128i* sums)
{
    auto half = [&](bool high) {
        auto lane = [&](int k) {
            const __m128i v = sums[k];
            return high ? _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16) : _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        };
        const __m128i outer = _mm_add_epi32(lane(0), lane(5));
        const __m128i middle = _mm_add_epi32(lane(1), lane(4));
        const __m128i inner = _mm_add_epi32(lane(2), lane(3));
        const __m128i five = _mm_add_epi32(_mm_slli_epi32(middle, 2), middle);
        const __m128i twenty = _mm_add_epi32(_mm_slli_epi32(inner, 4), _mm_slli_epi32(inner, 2));
        const __m128i sum = _mm_add_epi32(_mm_sub_epi32(outer, five), twenty);
        return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(512)), 10);
    };
    const __m128i words = _mm_packs_epi32(half(false), half(true));
    return _mm_packus_epi16(words, words);
}

// Which planes a quarter position averages: G at (0,0), G at (1,0) and (0,1), b, b below, h,
// h right, j.
enum Plane { G00, G10, G01, B0, B1, H0, H1, J };

struct PositionPlanes {
    Plane first;
    Plane second; // equal to first for the positions that need one plane only
};

constexpr PositionPlanes kPositions[16] = {
    { G00, G00 }, { G00, B0 }, { B0, B0 }, { G10, B0 },
    { G00, H0 }, { B0, H0 }, { B0, J }, { B0, H1 },
    { H0, H0 }, { H0, J }, { J, J }, { J, H1 },
    { G01, H0 }, { H0, B1 }, { J, B1 }, { H1, B1 },
};

// One row of eight samples of a plane.
inline __m128i PlaneRow(Plane plane, const uint8_t* row, int32_t pitch, const __m128i* sums)
{
    switch (plane) {
    case G00: return Load8(row);
    case G10: return Load8(row + 1);
    case G01: return Load8(row + pitch);
    case B0: return RoundHalf(HorizontalSums(row));
    case B1: return RoundHalf(HorizontalSums(row + pitch));
    case H0: return RoundHalf(VerticalSums(row, pitch));
    case H1: return RoundHalf(VerticalSums(row + 1, pitch));
    default: return Centre(sums);
    }
}

template<int Size, int Position, bool Averaging>
void LumaSse2(uint8_t* destination, const uint8_t* source, int32_t pitch)
{
    constexpr PositionPlanes planes = kPositions[Position];
    constexpr bool needsCentre = planes.first == J || planes.second == J;
    __m128i sums[Size + 5];
    if (needsCentre) {
        for (int k = 0; k < Size + 5; ++k)
            sums[k] = HorizontalSums(source + (k - 2) * pitch);
    }
    for (int y = 0; y < Size; ++y, destination += kPitch) {
        const uint8_t* row = source + y * pitch;
        __m128i value = PlaneRow(planes.first, row, pitch, sums + y);
        if (planes.second != planes.first)
            value = _mm_avg_epu8(value, PlaneRow(planes.second, row, pitch, sums + y));
        if (Size == 8) {
            if (Averaging)
                value = _mm_avg_epu8(value, Load8(destination));
            Store8(destination, value);
        } else {
            if (Averaging)
                value = _mm_avg_epu8(value, Load4(destination));
            Store4(destination, value);
        }
    }
}

template<int Base, int... Positions>
constexpr H264LumaMotionRoutine LumaAt(int index)
{
    constexpr H264LumaMotionRoutine routines[] = { LumaSse2<(Base & 32) ? 8 : 4, Positions, (Base & 16) != 0>... };
    return routines[index];
}

template<int Base>
constexpr H264LumaMotionRoutine LumaGroup(int index)
{
    return LumaAt<Base, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15>(index);
}

#define QUELLAR_LUMA_GROUP(base)                                                                              \
    LumaGroup<base>(0), LumaGroup<base>(1), LumaGroup<base>(2), LumaGroup<base>(3), LumaGroup<base>(4),       \
        LumaGroup<base>(5), LumaGroup<base>(6), LumaGroup<base>(7), LumaGroup<base>(8), LumaGroup<base>(9),   \
        LumaGroup<base>(10), LumaGroup<base>(11), LumaGroup<base>(12), LumaGroup<base>(13), LumaGroup<base>(14), \
        LumaGroup<base>(15)

constexpr H264LumaMotionRoutine kLumaTableSse2[64] = {
    QUELLAR_LUMA_GROUP(0), QUELLAR_LUMA_GROUP(16), QUELLAR_LUMA_GROUP(32), QUELLAR_LUMA_GROUP(48),
};

#undef QUELLAR_LUMA_GROUP

// ---- chroma interpolation ------------------------------------------------------------------

template<int Size, bool Averaging>
void ChromaSse2(uint8_t* destination, const uint8_t* source, int32_t pitch, uint32_t fraction)
{
    const int dx = static_cast<int>(fraction & 7);
    const int dy = static_cast<int>((fraction >> 3) & 7);
    // Weights as pairs for madd: (A, B) on the top row, (C, D) on the row below.
    const __m128i top = _mm_set1_epi32(((dx * (8 - dy)) << 16) | ((8 - dx) * (8 - dy)));
    const __m128i bottom = _mm_set1_epi32(((dx * dy) << 16) | ((8 - dx) * dy));
    for (int y = 0; y < Size; ++y, destination += kPitch, source += pitch) {
        __m128i value;
        if (fraction == 0) {
            value = Size == 8 ? Load8(source) : Load4(source);
        } else {
            // Interleave each sample with its right neighbour: lanes (s[x], s[x+1]) as 16 bits.
            // The neighbours are read only where their weight is not zero.
            const __m128i here = Widen(Load8(source));
            const __m128i right = dx ? Widen(Load8(source + 1)) : _mm_setzero_si128();
            const __m128i below = dy ? Widen(Load8(source + pitch)) : _mm_setzero_si128();
            const __m128i belowRight = dx && dy ? Widen(Load8(source + pitch + 1)) : _mm_setzero_si128();
            const __m128i low = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(here, right), top),
                _mm_madd_epi16(_mm_unpacklo_epi16(below, belowRight), bottom));
            const __m128i high = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(here, right), top),
                _mm_madd_epi16(_mm_unpackhi_epi16(below, belowRight), bottom));
            const __m128i round = _mm_set1_epi32(32);
            const __m128i words = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(low, round), 6), _mm_srai_epi32(_mm_add_epi32(high, round), 6));
            value = _mm_packus_epi16(words, words);
        }
        if (Size == 8) {
            if (Averaging)
                value = _mm_avg_epu8(value, Load8(destination));
            Store8(destination, value);
        } else if (Size == 4) {
            if (Averaging)
                value = _mm_avg_epu8(value, Load4(destination));
            Store4(destination, value);
        } else {
            uint16_t pair;
            std::memcpy(&pair, destination, 2);
            if (Averaging)
                value = _mm_avg_epu8(value, _mm_cvtsi32_si128(pair));
            pair = static_cast<uint16_t>(_mm_cvtsi128_si32(value));
            std::memcpy(destination, &pair, 2);
        }
    }
}

constexpr H264ChromaMotionRoutine kChromaTableSse2[6] = {
    ChromaSse2<2, false>, ChromaSse2<2, true>, ChromaSse2<4, false>,
    ChromaSse2<4, true>, ChromaSse2<8, false>, ChromaSse2<8, true>,
};

// Without AVX2 a 16x16 partition is its four 8x8 units.
template<int Position, bool Averaging>
void Luma16x16Sse2(uint8_t* destination, const uint8_t* source, int32_t pitch)
{
    for (int unit = 0; unit < 4; ++unit) {
        const int x = 8 * (unit & 1);
        const int y = 8 * (unit >> 1);
        LumaSse2<8, Position, Averaging>(destination + y * kPitch + x, source + y * pitch + x, pitch);
    }
}

template<size_t... Index>
constexpr std::array<H264LumaMotionRoutine, 32> MakeLuma16x16Sse2(std::index_sequence<Index...>)
{
    return { Luma16x16Sse2<static_cast<int>(Index & 15), (Index & 16) != 0>... };
}

constexpr auto kLuma16x16Sse2 = MakeLuma16x16Sse2(std::make_index_sequence<32>());

constexpr H264ChromaPairRoutine kChromaPairSse2[6] = {
    ChromaPairOf<ChromaSse2<2, false>>, ChromaPairOf<ChromaSse2<2, true>>, ChromaPairOf<ChromaSse2<4, false>>,
    ChromaPairOf<ChromaSse2<4, true>>, ChromaPairOf<ChromaSse2<8, false>>, ChromaPairOf<ChromaSse2<8, true>>,
};

// ---- SSSE3 chroma interpolation of both planes -----------------------------------------------------
// Each sample beside its right neighbour as a byte pair, weighted by one multiply-add of byte pairs: every
// weight is at most 64 and every weighted sum at most 64 x 255, so 16-bit lanes hold the exact sums. Both
// planes go through one loop, so that their independent work overlaps.

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("ssse3"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("ssse3")
#endif

// Samples x and x + 1 of one row as byte pairs; the right neighbour only where its weight is not zero.
template<int Size>
inline __m128i SamplePairs(const uint8_t* row, bool right)
{
    const __m128i here = Size == 8 ? Load8(row) : Load4(row);
    const __m128i next = right ? (Size == 8 ? Load8(row + 1) : Load4(row + 1)) : _mm_setzero_si128();
    return _mm_unpacklo_epi8(here, next);
}

template<int Size, bool Averaging>
void ChromaPairSsse3(uint8_t* destination, const uint8_t* u, const uint8_t* v, int32_t pitch, uint32_t fraction)
{
    if (fraction == 0) {
        ChromaPairOf<ChromaSse2<Size, Averaging>>(destination, u, v, pitch, fraction);
        return;
    }
    const int dx = static_cast<int>(fraction & 7);
    const int dy = static_cast<int>((fraction >> 3) & 7);
    const __m128i top = _mm_set1_epi16(static_cast<int16_t>((dx * (8 - dy)) << 8 | ((8 - dx) * (8 - dy))));
    const __m128i bottom = _mm_set1_epi16(static_cast<int16_t>((dx * dy) << 8 | ((8 - dx) * dy)));
    const __m128i round = _mm_set1_epi16(32);
    __m128i uRow = SamplePairs<Size>(u, dx != 0);
    __m128i vRow = SamplePairs<Size>(v, dx != 0);
    for (int y = 0; y < Size; ++y, destination += kPitch) {
        __m128i uSum = _mm_maddubs_epi16(uRow, top);
        __m128i vSum = _mm_maddubs_epi16(vRow, top);
        // The row below is read for the last row only when it is weighted.
        if (y + 1 < Size || dy != 0) {
            uRow = SamplePairs<Size>(u + (y + 1) * pitch, dx != 0);
            vRow = SamplePairs<Size>(v + (y + 1) * pitch, dx != 0);
        }
        if (dy != 0) {
            uSum = _mm_add_epi16(uSum, _mm_maddubs_epi16(uRow, bottom));
            vSum = _mm_add_epi16(vSum, _mm_maddubs_epi16(vRow, bottom));
        }
        // U in the low eight bytes, V in the high eight.
        __m128i packed = _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(uSum, round), 6), _mm_srli_epi16(_mm_add_epi16(vSum, round), 6));
        if (Size == 8) {
            if (Averaging)
                packed = _mm_avg_epu8(packed, _mm_unpacklo_epi64(Load8(destination), Load8(destination + 16)));
            Store8(destination, packed);
            Store8(destination + 16, _mm_srli_si128(packed, 8));
        } else {
            if (Averaging)
                packed = _mm_avg_epu8(packed, _mm_unpacklo_epi64(Load4(destination), Load4(destination + 16)));
            Store4(destination, packed);
            Store4(destination + 16, _mm_srli_si128(packed, 8));
        }
    }
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

constexpr H264ChromaPairRoutine kChromaPairSsse3[6] = {
    ChromaPairOf<ChromaSse2<2, false>>, ChromaPairOf<ChromaSse2<2, true>>, ChromaPairSsse3<4, false>,
    ChromaPairSsse3<4, true>, ChromaPairSsse3<8, false>, ChromaPairSsse3<8, true>,
};

// ---- deblocking edge filters ----------------------------------------------------------------
// Eight lines at a time in 16-bit lanes: vectors p3..q3 hold one sample position each, lane i
// line i. Every intermediate stays within 16 bits and every result within 0..255.

struct EdgeLines {
    __m128i s[8]; // p3 p2 p1 p0 q0 q1 q2 q3
};

inline __m128i AbsDiff(__m128i a, __m128i b)
{
    return _mm_max_epi16(_mm_sub_epi16(a, b), _mm_sub_epi16(b, a));
}

inline __m128i Select(__m128i mask, __m128i chosen, __m128i other)
{
    return _mm_or_si128(_mm_and_si128(mask, chosen), _mm_andnot_si128(mask, other));
}

inline __m128i ActiveMask(const EdgeLines& l, __m128i alpha, __m128i beta)
{
    const __m128i& p1 = l.s[2];
    const __m128i& p0 = l.s[3];
    const __m128i& q0 = l.s[4];
    const __m128i& q1 = l.s[5];
    return _mm_and_si128(_mm_cmpgt_epi16(alpha, AbsDiff(p0, q0)),
        _mm_and_si128(_mm_cmpgt_epi16(beta, AbsDiff(p1, p0)), _mm_cmpgt_epi16(beta, AbsDiff(q1, q0))));
}

inline __m128i NormalDelta(const EdgeLines& l, __m128i tc)
{
    const __m128i diff = _mm_sub_epi16(l.s[4], l.s[3]);
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(diff, 2), _mm_sub_epi16(l.s[2], l.s[5])), _mm_set1_epi16(4));
    const __m128i delta = _mm_srai_epi16(sum, 3);
    return _mm_min_epi16(_mm_max_epi16(delta, _mm_sub_epi16(_mm_setzero_si128(), tc)), tc);
}

void FilterLumaNormal(EdgeLines& l, __m128i alpha, __m128i beta, __m128i tc0)
{
    const __m128i p2 = l.s[1], p1 = l.s[2], p0 = l.s[3], q0 = l.s[4], q1 = l.s[5], q2 = l.s[6];
    const __m128i mask = _mm_and_si128(ActiveMask(l, alpha, beta), _mm_cmpgt_epi16(tc0, _mm_set1_epi16(-1)));
    const __m128i ap = _mm_cmpgt_epi16(beta, AbsDiff(p2, p0));
    const __m128i aq = _mm_cmpgt_epi16(beta, AbsDiff(q2, q0));
    // The masks are -1 where set.
    const __m128i tc = _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq);
    const __m128i delta = NormalDelta(l, tc);
    l.s[3] = Select(mask, _mm_add_epi16(p0, delta), p0);
    l.s[4] = Select(mask, _mm_sub_epi16(q0, delta), q0);
    const __m128i negTc0 = _mm_sub_epi16(_mm_setzero_si128(), tc0);
    const __m128i average = _mm_avg_epu16(p0, q0);
    const __m128i pDelta = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, average), _mm_slli_epi16(p1, 1)), 1);
    const __m128i qDelta = _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, average), _mm_slli_epi16(q1, 1)), 1);
    l.s[2] = Select(_mm_and_si128(mask, ap), _mm_add_epi16(p1, _mm_min_epi16(_mm_max_epi16(pDelta, negTc0), tc0)), p1);
    l.s[5] = Select(_mm_and_si128(mask, aq), _mm_add_epi16(q1, _mm_min_epi16(_mm_max_epi16(qDelta, negTc0), tc0)), q1);
}

void FilterLumaStrong(EdgeLines& l, __m128i alpha, __m128i beta)
{
    const __m128i p3 = l.s[0], p2 = l.s[1], p1 = l.s[2], p0 = l.s[3];
    const __m128i q0 = l.s[4], q1 = l.s[5], q2 = l.s[6], q3 = l.s[7];
    const __m128i mask = ActiveMask(l, alpha, beta);
    const __m128i strong = _mm_cmpgt_epi16(_mm_add_epi16(_mm_srai_epi16(alpha, 2), _mm_set1_epi16(2)), AbsDiff(p0, q0));
    const __m128i pStrong = _mm_and_si128(_mm_and_si128(mask, strong), _mm_cmpgt_epi16(beta, AbsDiff(p2, p0)));
    const __m128i qStrong = _mm_and_si128(_mm_and_si128(mask, strong), _mm_cmpgt_epi16(beta, AbsDiff(q2, q0)));
    const __m128i pWeak = _mm_andnot_si128(pStrong, mask);
    const __m128i qWeak = _mm_andnot_si128(qStrong, mask);
    const __m128i two = _mm_set1_epi16(2);
    const __m128i four = _mm_set1_epi16(4);
    const __m128i p0q0 = _mm_add_epi16(p0, q0);
    const __m128i inner = _mm_add_epi16(_mm_add_epi16(p1, q1), _mm_slli_epi16(p0q0, 1)); // p1 + 2p0 + 2q0 + q1
    const __m128i p0Strong = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(inner, _mm_add_epi16(p2, p1)), four), 3);
    const __m128i q0Strong = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(inner, _mm_add_epi16(q2, q1)), four), 3);
    const __m128i p1Strong = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(p2, p1), p0q0), two), 2);
    const __m128i q1Strong = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(q2, q1), p0q0), two), 2);
    const __m128i p2Strong = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p3, 1), _mm_add_epi16(_mm_slli_epi16(p2, 1), p2)),
        _mm_add_epi16(p1, p0q0)), four), 3);
    const __m128i q2Strong = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q3, 1), _mm_add_epi16(_mm_slli_epi16(q2, 1), q2)),
        _mm_add_epi16(q1, p0q0)), four), 3);
    const __m128i p0Weak = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), _mm_add_epi16(p0, q1)), two), 2);
    const __m128i q0Weak = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), _mm_add_epi16(q0, p1)), two), 2);
    l.s[1] = Select(pStrong, p2Strong, p2);
    l.s[2] = Select(pStrong, p1Strong, p1);
    l.s[3] = Select(pStrong, p0Strong, Select(pWeak, p0Weak, p0));
    l.s[4] = Select(qStrong, q0Strong, Select(qWeak, q0Weak, q0));
    l.s[5] = Select(qStrong, q1Strong, q1);
    l.s[6] = Select(qStrong, q2Strong, q2);
}

void FilterChromaNormal(EdgeLines& l, __m128i alpha, __m128i beta, __m128i tc0)
{
    const __m128i mask = _mm_and_si128(ActiveMask(l, alpha, beta), _mm_cmpgt_epi16(tc0, _mm_set1_epi16(-1)));
    const __m128i delta = NormalDelta(l, _mm_add_epi16(tc0, _mm_set1_epi16(1)));
    l.s[3] = Select(mask, _mm_add_epi16(l.s[3], delta), l.s[3]);
    l.s[4] = Select(mask, _mm_sub_epi16(l.s[4], delta), l.s[4]);
}

void FilterChromaStrong(EdgeLines& l, __m128i alpha, __m128i beta)
{
    const __m128i p1 = l.s[2], p0 = l.s[3], q0 = l.s[4], q1 = l.s[5];
    const __m128i mask = ActiveMask(l, alpha, beta);
    const __m128i two = _mm_set1_epi16(2);
    l.s[3] = Select(mask, _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), _mm_add_epi16(p0, q1)), two), 2), p0);
    l.s[4] = Select(mask, _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), _mm_add_epi16(q0, p1)), two), 2), q0);
}

// The rest of a transpose of eight rows once their bytes are paired: a0 holds rows 0 and 1 interleaved, a1 rows
// 2 and 3, and so on.
inline void TransposePairedRows(__m128i a0, __m128i a1, __m128i a2, __m128i a3, __m128i pairs[4])
{
    const __m128i b0 = _mm_unpacklo_epi16(a0, a1);
    const __m128i b1 = _mm_unpackhi_epi16(a0, a1);
    const __m128i b2 = _mm_unpacklo_epi16(a2, a3);
    const __m128i b3 = _mm_unpackhi_epi16(a2, a3);
    pairs[0] = _mm_unpacklo_epi32(b0, b2);
    pairs[1] = _mm_unpackhi_epi32(b0, b2);
    pairs[2] = _mm_unpacklo_epi32(b1, b3);
    pairs[3] = _mm_unpackhi_epi32(b1, b3);
}

// Transposes eight rows of eight bytes (low halves of `rows`): pairs[k] holds rows 2k and 2k + 1
// of the result in its low and high halves.
inline void Transpose8x8(const __m128i rows[8], __m128i pairs[4])
{
    TransposePairedRows(_mm_unpacklo_epi8(rows[0], rows[1]), _mm_unpacklo_epi8(rows[2], rows[3]), _mm_unpacklo_epi8(rows[4], rows[5]),
        _mm_unpacklo_epi8(rows[6], rows[7]), pairs);
}

// Transposes the two 8x8 blocks of eight rows at once, the low halves of `rows` into `low` and the high halves
// into `high`, paired as Transpose8x8 pairs them.
inline void TransposeHalves8x8(const __m128i rows[8], __m128i low[4], __m128i high[4])
{
    TransposePairedRows(_mm_unpacklo_epi8(rows[0], rows[1]), _mm_unpacklo_epi8(rows[2], rows[3]), _mm_unpacklo_epi8(rows[4], rows[5]),
        _mm_unpacklo_epi8(rows[6], rows[7]), low);
    TransposePairedRows(_mm_unpackhi_epi8(rows[0], rows[1]), _mm_unpackhi_epi8(rows[2], rows[3]), _mm_unpackhi_epi8(rows[4], rows[5]),
        _mm_unpackhi_epi8(rows[6], rows[7]), high);
}

// tC0 of lines 0..7, where each value covers `run` lines.
inline __m128i SpreadTc0(const int8_t* tc0, int run)
{
    int16_t lanes[8];
    for (int i = 0; i < 8; ++i)
        lanes[i] = tc0[i / run];
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
}

// ---- edges of a whole macroblock ----------------------------------------------------------------
// Every edge is filtered on vectors of one sample position across it, sixteen lines each: for the
// vertical edges the macroblock's rows turn into columns once and back after, for the horizontal ones
// the rows are those vectors as they are.

// One round of Transpose16x16, written out so that the rows stay in registers.
inline void InterleaveHalves(const __m128i r[16], __m128i next[16])
{
    next[0] = _mm_unpacklo_epi8(r[0], r[8]);
    next[1] = _mm_unpackhi_epi8(r[0], r[8]);
    next[2] = _mm_unpacklo_epi8(r[1], r[9]);
    next[3] = _mm_unpackhi_epi8(r[1], r[9]);
    next[4] = _mm_unpacklo_epi8(r[2], r[10]);
    next[5] = _mm_unpackhi_epi8(r[2], r[10]);
    next[6] = _mm_unpacklo_epi8(r[3], r[11]);
    next[7] = _mm_unpackhi_epi8(r[3], r[11]);
    next[8] = _mm_unpacklo_epi8(r[4], r[12]);
    next[9] = _mm_unpackhi_epi8(r[4], r[12]);
    next[10] = _mm_unpacklo_epi8(r[5], r[13]);
    next[11] = _mm_unpackhi_epi8(r[5], r[13]);
    next[12] = _mm_unpacklo_epi8(r[6], r[14]);
    next[13] = _mm_unpackhi_epi8(r[6], r[14]);
    next[14] = _mm_unpacklo_epi8(r[7], r[15]);
    next[15] = _mm_unpackhi_epi8(r[7], r[15]);
}

// Transposes sixteen rows of sixteen bytes in place: interleaving the first eight with the last eight
// four times over moves every byte to its transposed place.
inline void Transpose16x16(__m128i r[16])
{
    __m128i next[16];
    InterleaveHalves(r, next);
    InterleaveHalves(next, r);
    InterleaveHalves(r, next);
    InterleaveHalves(next, r);
}

// Four columns of sixteen lines: lines 0-7 from `first`, lines 8-15 from `second`, `stride` apart.
inline void LoadFourColumns(const uint8_t* first, const uint8_t* second, intptr_t stride, __m128i columns[4])
{
    __m128i blocks[4];
    for (int k = 0; k < 4; ++k) {
        const uint8_t* at = (k < 2 ? first : second) + 4 * (k & 1) * stride;
        const __m128i pairs01 = _mm_unpacklo_epi8(Load4(at), Load4(at + stride));
        const __m128i pairs23 = _mm_unpacklo_epi8(Load4(at + 2 * stride), Load4(at + 3 * stride));
        blocks[k] = _mm_unpacklo_epi16(pairs01, pairs23); // column c of lines 4k .. 4k + 3 in 32-bit lane c
    }
    Transpose(blocks[0], blocks[1], blocks[2], blocks[3]);
    for (int c = 0; c < 4; ++c)
        columns[c] = blocks[c];
}

inline void StoreFourColumns(uint8_t* first, uint8_t* second, intptr_t stride, const __m128i columns[4])
{
    __m128i blocks[4] = { columns[0], columns[1], columns[2], columns[3] };
    Transpose(blocks[0], blocks[1], blocks[2], blocks[3]);
    for (int k = 0; k < 4; ++k) {
        // Lane c holds column c of lines 4k .. 4k + 3: two interleavings put each line's four samples together.
        const __m128i half = _mm_unpacklo_epi8(blocks[k], _mm_srli_si128(blocks[k], 8));
        const __m128i lines = _mm_unpacklo_epi8(half, _mm_srli_si128(half, 8));
        uint8_t* at = (k < 2 ? first : second) + 4 * (k & 1) * stride;
        Store4(at, lines);
        Store4(at + stride, _mm_srli_si128(lines, 4));
        Store4(at + 2 * stride, _mm_srli_si128(lines, 8));
        Store4(at + 3 * stride, _mm_srli_si128(lines, 12));
    }
}

// The luma columns -4 .. 15 of a macroblock, sixteen lines each. The macroblock's own rows go back as the
// whole rows the horizontal edges then load, and the four columns before it as words within the rows the
// macroblock to the left stored, so that every later load finds one store to take its bytes from.
inline void LoadLumaColumns(const uint8_t* luma, intptr_t stride, __m128i columns[20])
{
    LoadFourColumns(luma - 4, luma - 4 + 8 * stride, stride, columns);
    for (int i = 0; i < 16; ++i)
        columns[4 + i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + i * stride));
    Transpose16x16(columns + 4);
}

inline void StoreLumaColumns(uint8_t* luma, intptr_t stride, const __m128i columns[20])
{
    StoreFourColumns(luma - 4, luma - 4 + 8 * stride, stride, columns);
    __m128i rows[16];
    for (int i = 0; i < 16; ++i)
        rows[i] = columns[4 + i];
    Transpose16x16(rows);
    for (int i = 0; i < 16; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + i * stride), rows[i]);
}

// The chroma columns -4 .. 7 of a macroblock: lines 0-7 of U in the low half, of V in the high half; stored
// back as the luma columns are.
inline void LoadChromaColumns(const uint8_t* u, const uint8_t* v, intptr_t stride, __m128i columns[12])
{
    LoadFourColumns(u - 4, v - 4, stride, columns);
    __m128i rows[8];
    __m128i low[4];
    __m128i high[4];
    for (int i = 0; i < 8; ++i)
        rows[i] = Load8(u + i * stride);
    Transpose8x8(rows, low);
    for (int i = 0; i < 8; ++i)
        rows[i] = Load8(v + i * stride);
    Transpose8x8(rows, high);
    for (int k = 0; k < 4; ++k) {
        columns[4 + 2 * k] = _mm_unpacklo_epi64(low[k], high[k]);
        columns[4 + 2 * k + 1] = _mm_unpackhi_epi64(low[k], high[k]);
    }
}

inline void StoreChromaColumns(uint8_t* u, uint8_t* v, intptr_t stride, const __m128i columns[12])
{
    StoreFourColumns(u - 4, v - 4, stride, columns);
    // Both planes through one transpose of bytes: the rows of U and V come out side by side.
    __m128i uPairs[4];
    __m128i vPairs[4];
    TransposeHalves8x8(columns + 4, uPairs, vPairs);
    for (int k = 0; k < 4; ++k) {
        Store8(u + 2 * k * stride, uPairs[k]);
        Store8(u + (2 * k + 1) * stride, _mm_srli_si128(uPairs[k], 8));
        Store8(v + 2 * k * stride, vPairs[k]);
        Store8(v + (2 * k + 1) * stride, _mm_srli_si128(vPairs[k], 8));
    }
}

// Eight lines of the columns from `at` (p3 of the edge, or p1 for chroma where `first` is 2): the low
// lines of each column, or the high ones.
inline EdgeLines ColumnLines(const __m128i* at, int first, bool high)
{
    EdgeLines l;
    for (int k = 0; k < 8; ++k) {
        const __m128i column = k >= first && k < 8 - first ? at[k - first] : _mm_setzero_si128();
        l.s[k] = high ? _mm_unpackhi_epi8(column, _mm_setzero_si128()) : _mm_unpacklo_epi8(column, _mm_setzero_si128());
    }
    return l;
}

// Samples firstSample .. lastSample - 1 back into the columns ColumnLines took them from.
inline void StoreColumnLines(const EdgeLines& low, const EdgeLines& high, __m128i* at, int first, int firstSample, int lastSample)
{
    for (int k = firstSample; k < lastSample; ++k)
        at[k - first] = _mm_packus_epi16(low.s[k], high.s[k]);
}

// The rows of a macroblock as they are, for its horizontal edges: luma rows -4 .. 15 and chroma rows -4 .. 7
// laid out as LoadLumaColumns and LoadChromaColumns lay out their columns. Of the luma rows only those the
// first `edges` edges read: the lower edges mostly stay.
inline void LoadLumaRows(const uint8_t* luma, intptr_t stride, __m128i rows[20], int edges)
{
    for (int i = 0; i < 4 * edges + 4; ++i)
        rows[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(luma + (i - 4) * stride));
}

// The rows the first `edges` edges may change, from row -3.
inline void StoreLumaRows(uint8_t* luma, intptr_t stride, const __m128i rows[20], int edges)
{
    for (int i = 1; i < 4 * edges + 3; ++i)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + (i - 4) * stride), rows[i]);
}

// Rows -2 .. 5 are all the chroma edges read (-2 .. 1 the first edge alone); -1, 0, 3 and 4 all they change.
inline void LoadChromaRows(const uint8_t* u, const uint8_t* v, intptr_t stride, __m128i rows[12], int edges)
{
    for (int i = 2; i < 4 * edges + 2; ++i)
        rows[i] = _mm_unpacklo_epi64(Load8(u + (i - 4) * stride), Load8(v + (i - 4) * stride));
}

inline void StoreChromaRows(uint8_t* u, uint8_t* v, intptr_t stride, const __m128i rows[12], int edges)
{
    for (int edge = 0; edge < edges; ++edge) {
        for (int i = 4 * edge + 3; i < 4 * edge + 5; ++i) {
            Store8(u + (i - 4) * stride, rows[i]);
            Store8(v + (i - 4) * stride, _mm_srli_si128(rows[i], 8));
        }
    }
}

// How a macroblock's samples become the lines of its edges, one vector per sample position across them.
// `edges` is the number of edges from the first up to the last that filters.
struct VerticalEdges {
    // The first edge alone, as in most macroblocks predicted from others that filter at all, reads columns
    // -4 .. 3 and changes at most -3 .. 2: they turn four at a time. More edges turn the columns as a whole.
    static void LoadLuma(const uint8_t* luma, intptr_t stride, __m128i lines[20], int edges)
    {
        if (edges == 1) {
            LoadFourColumns(luma - 4, luma - 4 + 8 * stride, stride, lines);
            LoadFourColumns(luma, luma + 8 * stride, stride, lines + 4);
        } else {
            LoadLumaColumns(luma, stride, lines);
        }
    }
    static void StoreLuma(uint8_t* luma, intptr_t stride, const __m128i lines[20], int edges)
    {
        if (edges == 1) {
            StoreFourColumns(luma - 4, luma - 4 + 8 * stride, stride, lines);
            StoreFourColumns(luma, luma + 8 * stride, stride, lines + 4);
        } else {
            StoreLumaColumns(luma, stride, lines);
        }
    }
    // The first chroma edge alone reads and changes columns -2 .. 1 alone.
    static void LoadChroma(const uint8_t* u, const uint8_t* v, intptr_t stride, __m128i lines[12], int edges)
    {
        if (edges == 1)
            LoadFourColumns(u - 2, v - 2, stride, lines + 2);
        else
            LoadChromaColumns(u, v, stride, lines);
    }
    static void StoreChroma(uint8_t* u, uint8_t* v, intptr_t stride, const __m128i lines[12], int edges)
    {
        if (edges == 1)
            StoreFourColumns(u - 2, v - 2, stride, lines + 2);
        else
            StoreChromaColumns(u, v, stride, lines);
    }
};

struct HorizontalEdges {
    static void LoadLuma(const uint8_t* luma, intptr_t stride, __m128i lines[20], int edges) { LoadLumaRows(luma, stride, lines, edges); }
    static void StoreLuma(uint8_t* luma, intptr_t stride, const __m128i lines[20], int edges) { StoreLumaRows(luma, stride, lines, edges); }
    static void LoadChroma(const uint8_t* u, const uint8_t* v, intptr_t stride, __m128i lines[12], int edges)
    {
        LoadChromaRows(u, v, stride, lines, edges);
    }
    static void StoreChroma(uint8_t* u, uint8_t* v, intptr_t stride, const __m128i lines[12], int edges)
    {
        StoreChromaRows(u, v, stride, lines, edges);
    }
};

// The luma edges of one direction of a macroblock on their lines: `filter(step, at)` filters one edge whose p3
// line is at[0].
template<typename Direction, typename EdgeFilter>
inline void FilterLumaLines(uint8_t* luma, intptr_t stride, const H264EdgeStep* edges, EdgeFilter filter)
{
    // The edges up to the last one that filters.
    int count = 4;
    while (count > 1 && edges[count - 1].kind == kH264EdgeSkipped)
        --count;
    __m128i lines[20];
    Direction::LoadLuma(luma, stride, lines, count);
    for (int edge = 0; edge < count; ++edge) {
        if (edges[edge].kind != kH264EdgeSkipped)
            filter(edges[edge], lines + 4 * edge);
    }
    Direction::StoreLuma(luma, stride, lines, count);
}

// The chroma edges of one direction of a macroblock on their lines, at[0] the p1 line of the edge.
template<typename Direction, typename EdgeFilter>
inline void FilterChromaLines(uint8_t* u, uint8_t* v, intptr_t stride, const H264EdgeStep* edges, EdgeFilter filter)
{
    const int count = edges[1].kind == kH264EdgeSkipped ? 1 : 2;
    __m128i lines[12];
    Direction::LoadChroma(u, v, stride, lines, count);
    for (int edge = 0; edge < count; ++edge) {
        if (edges[edge].kind != kH264EdgeSkipped)
            filter(edges[edge], lines + 2 + 4 * edge);
    }
    Direction::StoreChroma(u, v, stride, lines, count);
}

void FilterLumaLinesSse2(const H264EdgeStep& step, __m128i* at)
{
    const __m128i alpha = _mm_set1_epi16(static_cast<int16_t>(step.alpha));
    const __m128i beta = _mm_set1_epi16(static_cast<int16_t>(step.beta));
    EdgeLines low = ColumnLines(at, 0, false);
    EdgeLines high = ColumnLines(at, 0, true);
    if (step.kind == kH264EdgeStrong) {
        FilterLumaStrong(low, alpha, beta);
        FilterLumaStrong(high, alpha, beta);
    } else {
        FilterLumaNormal(low, alpha, beta, SpreadTc0(step.tc0, 4));
        FilterLumaNormal(high, alpha, beta, SpreadTc0(step.tc0 + 2, 4));
    }
    StoreColumnLines(low, high, at, 0, 1, 7);
}

void FilterChromaLinesSse2(const H264EdgeStep& step, __m128i* at)
{
    const __m128i alpha = _mm_set1_epi16(static_cast<int16_t>(step.alpha));
    const __m128i beta = _mm_set1_epi16(static_cast<int16_t>(step.beta));
    EdgeLines low = ColumnLines(at, 2, false);
    EdgeLines high = ColumnLines(at, 2, true);
    if (step.kind == kH264EdgeStrong) {
        FilterChromaStrong(low, alpha, beta);
        FilterChromaStrong(high, alpha, beta);
    } else {
        const __m128i tc0 = SpreadTc0(step.tc0, 2);
        FilterChromaNormal(low, alpha, beta, tc0);
        FilterChromaNormal(high, alpha, beta, tc0);
    }
    StoreColumnLines(low, high, at, 2, 3, 5);
}

template<typename Direction>
void MacroblockLumaEdgesSse2(uint8_t* luma, intptr_t stride, const H264EdgeStep* edges)
{
    FilterLumaLines<Direction>(luma, stride, edges, FilterLumaLinesSse2);
}

template<typename Direction>
void MacroblockChromaEdgesSse2(uint8_t* u, uint8_t* v, intptr_t stride, const H264EdgeStep* edges)
{
    FilterChromaLines<Direction>(u, v, stride, edges, FilterChromaLinesSse2);
}

// ---- AVX2 edge filters --------------------------------------------------------------------------
// The filters over all sixteen lines of an edge at once, lane i line i: the arithmetic of the
// eight-line forms above at twice the width. Compiled for AVX2 alone and chosen
// at run time.

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

struct WideLines {
    __m256i s[8]; // p3 p2 p1 p0 q0 q1 q2 q3
};

// tC0 of the sixteen lines of a luma edge, each value covering four lines.
inline __m256i WideLumaTc0(const int8_t* tc0)
{
    return _mm256_cvtepi8_epi16(_mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(Load4Word(tc0))),
        _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3)));
}

// tC0 of the chroma edges of U and V as sixteen lines, each value covering two lines of each plane.
inline __m256i WideChromaTc0(const int8_t* tc0)
{
    return _mm256_cvtepi8_epi16(_mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(Load4Word(tc0))),
        _mm_setr_epi8(0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3)));
}

inline __m256i AbsDiff(__m256i a, __m256i b)
{
    return _mm256_max_epi16(_mm256_sub_epi16(a, b), _mm256_sub_epi16(b, a));
}

inline __m256i Select(__m256i mask, __m256i chosen, __m256i other)
{
    return _mm256_blendv_epi8(other, chosen, mask);
}

inline __m256i ActiveMask(const WideLines& l, __m256i alpha, __m256i beta)
{
    return _mm256_and_si256(_mm256_cmpgt_epi16(alpha, AbsDiff(l.s[3], l.s[4])),
        _mm256_and_si256(_mm256_cmpgt_epi16(beta, AbsDiff(l.s[2], l.s[3])), _mm256_cmpgt_epi16(beta, AbsDiff(l.s[5], l.s[4]))));
}

void FilterLumaNormal(WideLines& l, __m256i alpha, __m256i beta, __m256i tc0)
{
    const __m256i p2 = l.s[1], p1 = l.s[2], p0 = l.s[3], q0 = l.s[4], q1 = l.s[5], q2 = l.s[6];
    const __m256i mask = _mm256_and_si256(ActiveMask(l, alpha, beta), _mm256_cmpgt_epi16(tc0, _mm256_set1_epi16(-1)));
    const __m256i ap = _mm256_cmpgt_epi16(beta, AbsDiff(p2, p0));
    const __m256i aq = _mm256_cmpgt_epi16(beta, AbsDiff(q2, q0));
    // The masks are -1 where set.
    const __m256i tc = _mm256_sub_epi16(_mm256_sub_epi16(tc0, ap), aq);
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0, p0), 2), _mm256_sub_epi16(p1, q1)),
        _mm256_set1_epi16(4));
    const __m256i delta = _mm256_min_epi16(_mm256_max_epi16(_mm256_srai_epi16(sum, 3), _mm256_sub_epi16(_mm256_setzero_si256(), tc)), tc);
    l.s[3] = Select(mask, _mm256_add_epi16(p0, delta), p0);
    l.s[4] = Select(mask, _mm256_sub_epi16(q0, delta), q0);
    const __m256i negTc0 = _mm256_sub_epi16(_mm256_setzero_si256(), tc0);
    const __m256i average = _mm256_avg_epu16(p0, q0);
    const __m256i pDelta = _mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(p2, average), _mm256_slli_epi16(p1, 1)), 1);
    const __m256i qDelta = _mm256_srai_epi16(_mm256_sub_epi16(_mm256_add_epi16(q2, average), _mm256_slli_epi16(q1, 1)), 1);
    l.s[2] = Select(_mm256_and_si256(mask, ap), _mm256_add_epi16(p1, _mm256_min_epi16(_mm256_max_epi16(pDelta, negTc0), tc0)), p1);
    l.s[5] = Select(_mm256_and_si256(mask, aq), _mm256_add_epi16(q1, _mm256_min_epi16(_mm256_max_epi16(qDelta, negTc0), tc0)), q1);
}

template<int Shift>
inline __m256i Shifted(__m256i value, __m256i round)
{
    return _mm256_srai_epi16(_mm256_add_epi16(value, round), Shift);
}

// (2 x3 + 3 x2 + x1 + p0 + q0 + 4) >> 3, the outer sample of a strong side.
inline __m256i StrongOuter(__m256i x3, __m256i x2, __m256i x1, __m256i p0q0)
{
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(x3, 1), _mm256_add_epi16(_mm256_slli_epi16(x2, 1), x2)),
        _mm256_add_epi16(x1, p0q0));
    return Shifted<3>(sum, _mm256_set1_epi16(4));
}

void FilterLumaStrong(WideLines& l, __m256i alpha, __m256i beta)
{
    const __m256i p3 = l.s[0], p2 = l.s[1], p1 = l.s[2], p0 = l.s[3];
    const __m256i q0 = l.s[4], q1 = l.s[5], q2 = l.s[6], q3 = l.s[7];
    const __m256i mask = ActiveMask(l, alpha, beta);
    const __m256i strong = _mm256_and_si256(mask,
        _mm256_cmpgt_epi16(_mm256_add_epi16(_mm256_srai_epi16(alpha, 2), _mm256_set1_epi16(2)), AbsDiff(p0, q0)));
    const __m256i pStrong = _mm256_and_si256(strong, _mm256_cmpgt_epi16(beta, AbsDiff(p2, p0)));
    const __m256i qStrong = _mm256_and_si256(strong, _mm256_cmpgt_epi16(beta, AbsDiff(q2, q0)));
    const __m256i two = _mm256_set1_epi16(2);
    const __m256i four = _mm256_set1_epi16(4);
    const __m256i p0q0 = _mm256_add_epi16(p0, q0);
    const __m256i inner = _mm256_add_epi16(_mm256_add_epi16(p1, q1), _mm256_slli_epi16(p0q0, 1)); // p1 + 2p0 + 2q0 + q1
    const __m256i p0Weak = Shifted<2>(_mm256_add_epi16(_mm256_slli_epi16(p1, 1), _mm256_add_epi16(p0, q1)), two);
    const __m256i q0Weak = Shifted<2>(_mm256_add_epi16(_mm256_slli_epi16(q1, 1), _mm256_add_epi16(q0, p1)), two);
    l.s[1] = Select(pStrong, StrongOuter(p3, p2, p1, p0q0), p2);
    l.s[2] = Select(pStrong, Shifted<2>(_mm256_add_epi16(_mm256_add_epi16(p2, p1), p0q0), two), p1);
    l.s[3] = Select(pStrong, Shifted<3>(_mm256_add_epi16(inner, _mm256_add_epi16(p2, p1)), four), Select(mask, p0Weak, p0));
    l.s[4] = Select(qStrong, Shifted<3>(_mm256_add_epi16(inner, _mm256_add_epi16(q2, q1)), four), Select(mask, q0Weak, q0));
    l.s[5] = Select(qStrong, Shifted<2>(_mm256_add_epi16(_mm256_add_epi16(q2, q1), p0q0), two), q1);
    l.s[6] = Select(qStrong, StrongOuter(q3, q2, q1, p0q0), q2);
}

// The sixteen lines of one sample position as bytes.
inline __m128i Narrow(__m256i samples)
{
    return _mm_packus_epi16(_mm256_castsi256_si128(samples), _mm256_extracti128_si256(samples, 1));
}

void FilterChromaNormal(WideLines& l, __m256i alpha, __m256i beta, __m256i tc0)
{
    const __m256i p1 = l.s[2], p0 = l.s[3], q0 = l.s[4], q1 = l.s[5];
    const __m256i mask = _mm256_and_si256(ActiveMask(l, alpha, beta), _mm256_cmpgt_epi16(tc0, _mm256_set1_epi16(-1)));
    const __m256i tc = _mm256_add_epi16(tc0, _mm256_set1_epi16(1));
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_slli_epi16(_mm256_sub_epi16(q0, p0), 2), _mm256_sub_epi16(p1, q1)),
        _mm256_set1_epi16(4));
    const __m256i delta = _mm256_min_epi16(_mm256_max_epi16(_mm256_srai_epi16(sum, 3), _mm256_sub_epi16(_mm256_setzero_si256(), tc)), tc);
    l.s[3] = Select(mask, _mm256_add_epi16(p0, delta), p0);
    l.s[4] = Select(mask, _mm256_sub_epi16(q0, delta), q0);
}

void FilterChromaStrong(WideLines& l, __m256i alpha, __m256i beta)
{
    const __m256i p1 = l.s[2], p0 = l.s[3], q0 = l.s[4], q1 = l.s[5];
    const __m256i mask = ActiveMask(l, alpha, beta);
    const __m256i two = _mm256_set1_epi16(2);
    l.s[3] = Select(mask, Shifted<2>(_mm256_add_epi16(_mm256_slli_epi16(p1, 1), _mm256_add_epi16(p0, q1)), two), p0);
    l.s[4] = Select(mask, Shifted<2>(_mm256_add_epi16(_mm256_slli_epi16(q1, 1), _mm256_add_epi16(q0, p1)), two), q0);
}

// ---- AVX2 16x16 luma interpolation -------------------------------------------------------------------
// One row of sixteen samples per register in 16-bit lanes, with the arithmetic of the SSE2 forms; the
// centre position sums its first-stage sums in 32 bits.

inline __m256i Row16(const uint8_t* p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

inline __m256i WideSixTap(__m256i a, __m256i b, __m256i c, __m256i d, __m256i e, __m256i f)
{
    const __m256i outer = _mm256_add_epi16(a, f);
    const __m256i middle = _mm256_add_epi16(b, e);
    const __m256i inner = _mm256_add_epi16(c, d);
    return _mm256_add_epi16(_mm256_sub_epi16(outer, _mm256_mullo_epi16(middle, _mm256_set1_epi16(5))),
        _mm256_mullo_epi16(inner, _mm256_set1_epi16(20)));
}

inline __m256i WideHorizontalSums(const uint8_t* p)
{
    return WideSixTap(Row16(p - 2), Row16(p - 1), Row16(p), Row16(p + 1), Row16(p + 2), Row16(p + 3));
}

inline __m256i WideVerticalSums(const uint8_t* p, int32_t pitch)
{
    return WideSixTap(Row16(p - 2 * pitch), Row16(p - pitch), Row16(p), Row16(p + pitch), Row16(p + 2 * pitch), Row16(p + 3 * pitch));
}

inline __m256i ClipSamples(__m256i values)
{
    return _mm256_min_epi16(_mm256_max_epi16(values, _mm256_setzero_si256()), _mm256_set1_epi16(255));
}

inline __m256i WideHalf(__m256i sums)
{
    return ClipSamples(_mm256_srai_epi16(_mm256_add_epi16(sums, _mm256_set1_epi16(16)), 5));
}

// Half of j's six-tap sum over six rows of first-stage sums, in 32 bits: the pairs (0, 1), (2, 3) and (4, 5)
// interleaved (the low or high four lanes of each 128-bit half), multiplied and added.
template<bool High>
inline __m256i Interleave(__m256i a, __m256i b)
{
    return High ? _mm256_unpackhi_epi16(a, b) : _mm256_unpacklo_epi16(a, b);
}

template<bool High>
inline __m256i CentreHalf(const __m256i* sums)
{
    const __m256i outerMiddle = _mm256_set1_epi32(static_cast<int32_t>(0xFFFB0001u)); // (1, -5)
    const __m256i inner = _mm256_set1_epi32(0x00140014);                               // (20, 20)
    const __m256i middleOuter = _mm256_set1_epi32(0x0001FFFB);                         // (-5, 1)
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(Interleave<High>(sums[0], sums[1]), outerMiddle),
                                             _mm256_madd_epi16(Interleave<High>(sums[2], sums[3]), inner)),
        _mm256_madd_epi16(Interleave<High>(sums[4], sums[5]), middleOuter));
    return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(512)), 10);
}

// j of one row; packing the halves back restores the lane order the interleaving split.
inline __m256i WideCentre(const __m256i* sums)
{
    return ClipSamples(_mm256_packs_epi32(CentreHalf<false>(sums), CentreHalf<true>(sums)));
}

// One row of a plane, b and b below from the first-stage sums where the centre needs them anyway.
template<bool HaveSums>
inline __m256i WidePlaneRow(Plane plane, const uint8_t* row, int32_t pitch, const __m256i* sums)
{
    switch (plane) {
    case G00: return Row16(row);
    case G10: return Row16(row + 1);
    case G01: return Row16(row + pitch);
    case B0: return WideHalf(HaveSums ? sums[2] : WideHorizontalSums(row));
    case B1: return WideHalf(HaveSums ? sums[3] : WideHorizontalSums(row + pitch));
    case H0: return WideHalf(WideVerticalSums(row, pitch));
    case H1: return WideHalf(WideVerticalSums(row + 1, pitch));
    default: return WideCentre(sums);
    }
}

template<int Position, bool Averaging>
void Luma16x16Avx2(uint8_t* destination, const uint8_t* source, int32_t pitch)
{
    constexpr PositionPlanes planes = kPositions[Position];
    constexpr bool needsCentre = planes.first == J || planes.second == J;
    // Rows -2 .. 18 of first-stage sums.
    __m256i sums[needsCentre ? 21 : 1];
    if constexpr (needsCentre) {
        for (int k = 0; k < 21; ++k)
            sums[k] = WideHorizontalSums(source + (k - 2) * pitch);
    }
    for (int y = 0; y < 16; ++y, destination += kPitch) {
        const uint8_t* row = source + y * pitch;
        __m128i bytes;
        if constexpr (Position == 0) {
            bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
        } else {
            const __m256i* rowSums = needsCentre ? sums + y : sums;
            __m256i value = WidePlaneRow<needsCentre>(planes.first, row, pitch, rowSums);
            if (planes.second != planes.first)
                value = _mm256_avg_epu16(value, WidePlaneRow<needsCentre>(planes.second, row, pitch, rowSums));
            bytes = Narrow(value);
        }
        if (Averaging)
            bytes = _mm_avg_epu8(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(destination)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), bytes);
    }
}

// Implicit bi-prediction weighs with w0 + w1 = 64, so that the result is destination + ((other - destination)
// w0 + 32) >> 6: the product stays within 16 bits for every w0 of -64..128, and sixteen samples go at once.
// Other pairs, and blocks narrower than eight, take the SSE2 form.
void WeightBlockAvx2(uint8_t* destination, const uint8_t* other, int32_t width, int32_t height, int32_t w0, int32_t w1)
{
    if (width < 8 || w0 + w1 != 64) {
        WeightBlockSse2(destination, other, width, height, w0, w1);
        return;
    }
    const __m256i weight = _mm256_set1_epi16(static_cast<int16_t>(w0));
    const __m256i round = _mm256_set1_epi16(32);
    auto mix = [&](__m128i others, __m128i destinations) {
        const __m256i base = _mm256_cvtepu8_epi16(destinations);
        const __m256i product = _mm256_mullo_epi16(_mm256_sub_epi16(_mm256_cvtepu8_epi16(others), base), weight);
        return Narrow(_mm256_add_epi16(base, _mm256_srai_epi16(_mm256_add_epi16(product, round), 6)));
    };
    if (width == 16) {
        for (int y = 0; y < height; ++y, destination += kPitch, other += kPitch) {
            const __m128i result = mix(_mm_loadu_si128(reinterpret_cast<const __m128i*>(other)),
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(destination)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), result);
        }
        return;
    }
    // Eight wide: two rows at once (every height is even).
    for (int y = 0; y < height; y += 2, destination += 2 * kPitch, other += 2 * kPitch) {
        const __m128i result = mix(_mm_unpacklo_epi64(Load8(other), Load8(other + kPitch)),
            _mm_unpacklo_epi64(Load8(destination), Load8(destination + kPitch)));
        Store8(destination, result);
        Store8(destination + kPitch, _mm_srli_si128(result, 8));
    }
}

// ---- AVX2 transform add ------------------------------------------------------------------------
// Two neighbouring blocks at once, the left one in the low half of each register and the right one in
// the high half: the arithmetic of the SSE2 form in 32-bit lanes, so that every coefficient of 16 bits
// stays exact.

inline void Butterfly(__m256i& d0, __m256i& d1, __m256i& d2, __m256i& d3)
{
    const __m256i e0 = _mm256_add_epi32(d0, d2);
    const __m256i e1 = _mm256_sub_epi32(d0, d2);
    const __m256i e2 = _mm256_sub_epi32(_mm256_srai_epi32(d1, 1), d3);
    const __m256i e3 = _mm256_add_epi32(d1, _mm256_srai_epi32(d3, 1));
    d0 = _mm256_add_epi32(e0, e3);
    d1 = _mm256_add_epi32(e1, e2);
    d2 = _mm256_sub_epi32(e1, e2);
    d3 = _mm256_sub_epi32(e0, e3);
}

inline void Transpose(__m256i& r0, __m256i& r1, __m256i& r2, __m256i& r3)
{
    const __m256i t0 = _mm256_unpacklo_epi32(r0, r1);
    const __m256i t1 = _mm256_unpacklo_epi32(r2, r3);
    const __m256i t2 = _mm256_unpackhi_epi32(r0, r1);
    const __m256i t3 = _mm256_unpackhi_epi32(r2, r3);
    r0 = _mm256_unpacklo_epi64(t0, t1);
    r1 = _mm256_unpackhi_epi64(t0, t1);
    r2 = _mm256_unpacklo_epi64(t2, t3);
    r3 = _mm256_unpackhi_epi64(t2, t3);
}

void AddIdct4x4PairAvx2(const int16_t* coefficients, uint8_t* block, intptr_t pitch)
{
    auto load = [&](int at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefficients + at)); };
    const __m128i left01 = load(0);
    const __m128i left23 = load(8);
    const __m128i right01 = load(16);
    const __m128i right23 = load(24);
    // Column x of both blocks, lanes y.
    __m256i c0 = _mm256_cvtepi16_epi32(_mm_unpacklo_epi64(left01, right01));
    __m256i c1 = _mm256_cvtepi16_epi32(_mm_unpackhi_epi64(left01, right01));
    __m256i c2 = _mm256_cvtepi16_epi32(_mm_unpacklo_epi64(left23, right23));
    __m256i c3 = _mm256_cvtepi16_epi32(_mm_unpackhi_epi64(left23, right23));
    Butterfly(c0, c1, c2, c3);
    Transpose(c0, c1, c2, c3);
    c0 = _mm256_add_epi32(c0, _mm256_set1_epi32(32));
    Butterfly(c0, c1, c2, c3);
    const __m256i rows[4] = { c0, c1, c2, c3 };
    for (int y = 0; y < 4; ++y, block += pitch) {
        // The eight samples of a row are the left block's four, then the right one's: the lanes' order.
        const __m256i sum = _mm256_add_epi32(_mm256_cvtepu8_epi32(Load8(block)), _mm256_srai_epi32(rows[y], 6));
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        Store8(block, _mm_packus_epi16(words, words));
    }
}

// The lines of a macroblock's edges, sixteen in one register.
inline WideLines WideColumnLines(const __m128i* at, int first)
{
    WideLines l;
    for (int k = 0; k < 8; ++k)
        l.s[k] = k >= first && k < 8 - first ? _mm256_cvtepu8_epi16(at[k - first]) : _mm256_setzero_si256();
    return l;
}

void FilterLumaLinesAvx2(const H264EdgeStep& step, __m128i* at)
{
    const __m256i alpha = _mm256_set1_epi16(static_cast<int16_t>(step.alpha));
    const __m256i beta = _mm256_set1_epi16(static_cast<int16_t>(step.beta));
    WideLines l = WideColumnLines(at, 0);
    if (step.kind == kH264EdgeStrong)
        FilterLumaStrong(l, alpha, beta);
    else
        FilterLumaNormal(l, alpha, beta, WideLumaTc0(step.tc0));
    for (int k = 1; k < 7; ++k)
        at[k] = Narrow(l.s[k]);
}

void FilterChromaLinesAvx2(const H264EdgeStep& step, __m128i* at)
{
    const __m256i alpha = _mm256_set1_epi16(static_cast<int16_t>(step.alpha));
    const __m256i beta = _mm256_set1_epi16(static_cast<int16_t>(step.beta));
    WideLines l = WideColumnLines(at, 2);
    if (step.kind == kH264EdgeStrong)
        FilterChromaStrong(l, alpha, beta);
    else
        FilterChromaNormal(l, alpha, beta, WideChromaTc0(step.tc0));
    at[1] = Narrow(l.s[3]);
    at[2] = Narrow(l.s[4]);
}

template<typename Direction>
void MacroblockLumaEdgesAvx2(uint8_t* luma, intptr_t stride, const H264EdgeStep* edges)
{
    FilterLumaLines<Direction>(luma, stride, edges, FilterLumaLinesAvx2);
}

template<typename Direction>
void MacroblockChromaEdgesAvx2(uint8_t* u, uint8_t* v, intptr_t stride, const H264EdgeStep* edges)
{
    FilterChromaLines<Direction>(u, v, stride, edges, FilterChromaLinesAvx2);
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

template<size_t... Index>
constexpr std::array<H264LumaMotionRoutine, 32> MakeLuma16x16Avx2(std::index_sequence<Index...>)
{
    return { Luma16x16Avx2<static_cast<int>(Index & 15), (Index & 16) != 0>... };
}

constexpr auto kLuma16x16Avx2 = MakeLuma16x16Avx2(std::make_index_sequence<32>());

} // namespace

bool H264FillX86Dsp(H264DspTable& table, bool allowBeyondSse2)
{
    table.addDC4x4 = AddDC4x4Sse2;
    table.addIdct4x4 = AddIdct4x4Sse2;
    table.addDC4x4TopRow = AddDC4x4TopRowSse2;
    table.addIdct4x4TopRow = AddIdct4x4TopRowSse2;
    table.copyLuma16x16 = CopyLuma16x16Sse2;
    table.averageLuma16x16 = AverageLuma16x16Sse2;
    table.weightBlock = WeightBlockSse2;
    table.lumaMotion = kLumaTableSse2;
    table.chromaMotion = kChromaTableSse2;
    table.lumaMotion16x16 = kLuma16x16Sse2.data();
    table.filterLumaVerticalEdges = MacroblockLumaEdgesSse2<VerticalEdges>;
    table.filterChromaVerticalEdges = MacroblockChromaEdgesSse2<VerticalEdges>;
    table.filterLumaHorizontalEdges = MacroblockLumaEdgesSse2<HorizontalEdges>;
    table.filterChromaHorizontalEdges = MacroblockChromaEdgesSse2<HorizontalEdges>;
    table.chromaMotionPair = allowBeyondSse2 && __builtin_cpu_supports("ssse3") ? kChromaPairSsse3 : kChromaPairSse2;
    table.addLumaResidual = AddResidualX86<4, AddIdct4x4PairSse2>;
    table.addChromaResidual = AddResidualX86<2, AddIdct4x4PairSse2>;
    if (allowBeyondSse2 && __builtin_cpu_supports("avx2")) {
        table.weightBlock = WeightBlockAvx2;
        table.lumaMotion16x16 = kLuma16x16Avx2.data();
        table.filterLumaVerticalEdges = MacroblockLumaEdgesAvx2<VerticalEdges>;
        table.filterChromaVerticalEdges = MacroblockChromaEdgesAvx2<VerticalEdges>;
        table.filterLumaHorizontalEdges = MacroblockLumaEdgesAvx2<HorizontalEdges>;
        table.filterChromaHorizontalEdges = MacroblockChromaEdgesAvx2<HorizontalEdges>;
        table.addLumaResidual = AddResidualX86<4, AddIdct4x4PairAvx2>;
        table.addChromaResidual = AddResidualX86<2, AddIdct4x4PairAvx2>;
    }
    return true;
}

} // namespace quellar

#else

namespace quellar {

bool H264FillX86Dsp(H264DspTable&, bool)
{
    return false;
}

} // namespace quellar

#endif
