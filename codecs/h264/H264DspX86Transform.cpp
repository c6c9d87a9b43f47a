// SSE2 forms of the transform adds, also inside the Intra 4x4 reconstruction, and the AVX2 form that adds two
// neighbouring blocks at once where the processor has it. Each routine equals its generic twin bit for bit.

#include "codecs/h264/H264DspX86Internal.h"
#include "codecs/h264/H264IntraPred.h"

#if defined(__x86_64__)

namespace quellar::h264x86 {

namespace {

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

// ---- AVX2 transform add ------------------------------------------------------------------------
// Two neighbouring blocks at once, the left one in the low half of each register and the right one in
// the high half: the arithmetic of the SSE2 form in 32-bit lanes, so that every coefficient of 16 bits
// stays exact.

QUELLAR_TARGET_BEGIN("avx2")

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

QUELLAR_TARGET_END

} // namespace

void FillTransforms(H264DspTable& table, bool avx2)
{
    table.addDC4x4 = AddDC4x4Sse2;
    table.addIdct4x4 = AddIdct4x4Sse2;
    table.addDC4x4TopRow = AddDC4x4TopRowSse2;
    table.addIdct4x4TopRow = AddIdct4x4TopRowSse2;
    table.reconstructIntra4x4 = ReconstructIntra4x4With<AddIdct4x4Sse2, AddDC4x4Sse2>;
    table.addLumaResidual = AddResidualX86<4, AddIdct4x4PairSse2>;
    table.addChromaResidual = AddResidualX86<2, AddIdct4x4PairSse2>;
    if (avx2) {
        table.addLumaResidual = AddResidualX86<4, AddIdct4x4PairAvx2>;
        table.addChromaResidual = AddResidualX86<2, AddIdct4x4PairAvx2>;
    }
}

} // namespace quellar::h264x86

#endif
