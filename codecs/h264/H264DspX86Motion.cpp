// SSE2 forms of the motion compensation entries: full-sample copies, weighted prediction and the luma and chroma
// interpolation. The SSSE3 chroma pairs, and the AVX2 16x16 luma interpolation and implicit weighting, are chosen
// where the processor has them. Each routine equals its generic twin bit for bit.

#include "codecs/h264/H264DspX86Internal.h"

#include "codecs/h264/H264MotionComp.h"

#include <array>
#include <utility>

#if defined(__x86_64__)

namespace quellar::h264x86 {

namespace {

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
inline __m128i Weight8(__m128i first, __m128i second, __m128i weights)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i pairs = _mm_unpacklo_epi8(first, second);
    const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi8(pairs, zero), weights);
    const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi8(pairs, zero), weights);
    const __m128i round = _mm_set1_epi32(32);
    const __m128i words = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(low, round), 6), _mm_srai_epi32(_mm_add_epi32(high, round), 6));
    return _mm_packus_epi16(words, words);
}

void WeightBlockSse2(uint8_t* destination, intptr_t pitch, const uint8_t* first, const uint8_t* second, intptr_t sourcePitch,
    int32_t width, int32_t height, int32_t w0, int32_t w1)
{
    if (width < 4) {
        WeightBlock(destination, pitch, first, second, sourcePitch, width, height, w0, w1);
        return;
    }
    const __m128i weights = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(w1) << 16 | (static_cast<uint32_t>(w0) & 0xFFFF)));
    for (int y = 0; y < height; ++y, destination += pitch, first += sourcePitch, second += sourcePitch) {
        if (width == 4) {
            Store4(destination, Weight8(Load4(first), Load4(second), weights));
            continue;
        }
        for (int x = 0; x < width; x += 8)
            Store8(destination + x, Weight8(Load8(first + x), Load8(second + x), weights));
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

QUELLAR_TARGET_BEGIN("ssse3")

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

QUELLAR_TARGET_END

constexpr H264ChromaPairRoutine kChromaPairSsse3[6] = {
    ChromaPairOf<ChromaSse2<2, false>>, ChromaPairOf<ChromaSse2<2, true>>, ChromaPairSsse3<4, false>,
    ChromaPairSsse3<4, true>, ChromaPairSsse3<8, false>, ChromaPairSsse3<8, true>,
};

// ---- AVX2 16x16 luma interpolation -------------------------------------------------------------------
// One row of sixteen samples per register in 16-bit lanes, with the arithmetic of the SSE2 forms; the
// centre position sums its first-stage sums in 32 bits.

QUELLAR_TARGET_BEGIN("avx2")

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

// Implicit bi-prediction weighs with w0 + w1 = 64: both predictions byte by byte, with one multiply-add per
// pair of samples (first w0 + second w1 in 16 bits). Each 128-bit lane of the result holds the samples of the
// same lane of its inputs, in their order. With weights that fit a signed byte, as every implicit pair but
// 128 and -64 does, no pair's sum leaves 16 bits: at most 255 * 127.
inline __m256i WeightLanes(__m256i first, __m256i second, __m256i weights)
{
    const __m256i round = _mm256_set1_epi16(32);
    const __m256i low = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(first, second), weights);
    const __m256i high = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(first, second), weights);
    return _mm256_packus_epi16(_mm256_srai_epi16(_mm256_add_epi16(low, round), 6), _mm256_srai_epi16(_mm256_add_epi16(high, round), 6));
}

// Rows of sixteen samples two at a time, or of eight four at a time: one lane per sixteen samples. Other pairs
// of weights, and blocks narrower than eight, take the SSE2 form.
inline __m256i Lanes16(const uint8_t* p, intptr_t pitch)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pitch)), 1);
}

inline __m256i Lanes8(const uint8_t* p, intptr_t pitch)
{
    const __m128i top = _mm_unpacklo_epi64(Load8(p), Load8(p + pitch));
    const __m128i bottom = _mm_unpacklo_epi64(Load8(p + 2 * pitch), Load8(p + 3 * pitch));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(top), bottom, 1);
}

void WeightBlockAvx2(uint8_t* destination, intptr_t pitch, const uint8_t* first, const uint8_t* second, intptr_t sourcePitch,
    int32_t width, int32_t height, int32_t w0, int32_t w1)
{
    if (width < 8 || w0 + w1 != 64 || w0 > 127 || w1 > 127) {
        WeightBlockSse2(destination, pitch, first, second, sourcePitch, width, height, w0, w1);
        return;
    }
    const __m256i weights = _mm256_set1_epi16(static_cast<int16_t>(static_cast<uint32_t>(w1) << 8 | (static_cast<uint32_t>(w0) & 0xFF)));
    if (width == 16) {
        // Every height is even.
        for (int y = 0; y < height; y += 2, destination += 2 * pitch, first += 2 * sourcePitch, second += 2 * sourcePitch) {
            const __m256i rows = WeightLanes(Lanes16(first, sourcePitch), Lanes16(second, sourcePitch), weights);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), _mm256_castsi256_si128(rows));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + pitch), _mm256_extracti128_si256(rows, 1));
        }
        return;
    }
    int y = 0;
    for (; y + 4 <= height; y += 4, destination += 4 * pitch, first += 4 * sourcePitch, second += 4 * sourcePitch) {
        const __m256i rows = WeightLanes(Lanes8(first, sourcePitch), Lanes8(second, sourcePitch), weights);
        const __m128i top = _mm256_castsi256_si128(rows);
        const __m128i bottom = _mm256_extracti128_si256(rows, 1);
        Store8(destination, top);
        Store8(destination + pitch, _mm_srli_si128(top, 8));
        Store8(destination + 2 * pitch, bottom);
        Store8(destination + 3 * pitch, _mm_srli_si128(bottom, 8));
    }
    if (y < height)
        WeightBlockSse2(destination, pitch, first, second, sourcePitch, width, height - y, w0, w1);
}

QUELLAR_TARGET_END

template<size_t... Index>
constexpr std::array<H264LumaMotionRoutine, 32> MakeLuma16x16Avx2(std::index_sequence<Index...>)
{
    return { Luma16x16Avx2<static_cast<int>(Index & 15), (Index & 16) != 0>... };
}

constexpr auto kLuma16x16Avx2 = MakeLuma16x16Avx2(std::make_index_sequence<32>());

} // namespace

void FillMotion(H264DspTable& table, bool ssse3, bool avx2)
{
    table.copyLuma16x16 = CopyLuma16x16Sse2;
    table.averageLuma16x16 = AverageLuma16x16Sse2;
    table.weightBlock = WeightBlockSse2;
    table.lumaMotion = kLumaTableSse2;
    table.chromaMotion = kChromaTableSse2;
    table.lumaMotion16x16 = kLuma16x16Sse2.data();
    table.chromaMotionPair = ssse3 ? kChromaPairSsse3 : kChromaPairSse2;
    if (avx2) {
        table.weightBlock = WeightBlockAvx2;
        table.lumaMotion16x16 = kLuma16x16Avx2.data();
    }
}

} // namespace quellar::h264x86

#endif
