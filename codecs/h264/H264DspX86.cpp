// SSE2 forms of the transform adds and the motion compensation entries. Every x86_64 processor
// has SSE2, so no run-time test is needed; each routine equals its generic twin bit for bit.

#include "codecs/h264/H264DspX86.h"

#if defined(__x86_64__)

#include <emmintrin.h>

#include <cstring>

namespace quellar {

namespace {

constexpr int32_t kPitch = kH264WorkPitch;

inline __m128i Load4(const uint8_t* p)
{
    uint32_t word;
    std::memcpy(&word, p, 4);
    return _mm_cvtsi32_si128(static_cast<int>(word));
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

void AddDC4x4Sse2(int32_t dc, uint8_t* block)
{
    const int32_t add = (dc + 32) >> 6;
    // Beyond +-512 every sample clips alike, so the clamped addition fits 16-bit lanes.
    const int16_t lane = static_cast<int16_t>(add < -512 ? -512 : add > 512 ? 512 : add);
    const __m128i offset = _mm_set1_epi16(lane);
    for (int y = 0; y < 4; ++y, block += kPitch)
        Store4(block, _mm_packus_epi16(_mm_add_epi16(Widen(Load4(block)), offset), offset));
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

void AddIdct4x4Sse2(const int16_t* coefficients, uint8_t* block)
{
    __m128i rows[4];
    InverseTransformRows(coefficients, rows);
    for (int y = 0; y < 4; ++y, block += kPitch)
        Store4(block, Reconstruct(Widen32(Load4(block)), _mm_srai_epi32(rows[y], 6)));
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

} // namespace

bool H264FillX86Dsp(H264DspTable& table)
{
    table.addDC4x4 = AddDC4x4Sse2;
    table.addIdct4x4 = AddIdct4x4Sse2;
    table.addDC4x4TopRow = AddDC4x4TopRowSse2;
    table.addIdct4x4TopRow = AddIdct4x4TopRowSse2;
    table.copyLuma16x16 = CopyLuma16x16Sse2;
    table.averageLuma16x16 = AverageLuma16x16Sse2;
    table.lumaMotion = kLumaTableSse2;
    table.chromaMotion = kChromaTableSse2;
    return true;
}

} // namespace quellar

#else

namespace quellar {

bool H264FillX86Dsp(H264DspTable&)
{
    return false;
}

} // namespace quellar

#endif
