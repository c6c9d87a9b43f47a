// SSE2 forms of the deblocking filters over a whole macroblock's edges: the normal edges on all sixteen lines as
// bytes, the strong ones in 16-bit lanes, eight lines at a time or, where the processor has AVX2, sixteen. Each
// routine equals its generic twin bit for bit.

#include "codecs/h264/H264DspX86Internal.h"

#if defined(__x86_64__)

namespace quellar::h264x86 {

namespace {

// ---- strong edge filters ------------------------------------------------------------------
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

void FilterChromaStrong(EdgeLines& l, __m128i alpha, __m128i beta)
{
    const __m128i p1 = l.s[2], p0 = l.s[3], q0 = l.s[4], q1 = l.s[5];
    const __m128i mask = ActiveMask(l, alpha, beta);
    const __m128i two = _mm_set1_epi16(2);
    l.s[3] = Select(mask, _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), _mm_add_epi16(p0, q1)), two), 2), p0);
    l.s[4] = Select(mask, _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), _mm_add_epi16(q0, p1)), two), 2), q0);
}

// The normal filters (bS below 4) on the sixteen lines of an edge as bytes, line i in byte i. Unsigned saturating
// steps and rounding averages give each sum without widening: ((q0 - p0) * 4 + (p1 - q1) + 4) >> 3 comes out
// offset by 161, and each clip to 0 .. 255 is the saturation itself.

inline __m128i AbsDiffBytes(__m128i a, __m128i b)
{
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// -1 in each byte where `difference` is not below `limit` (a limit of 0 holds no byte).
inline __m128i NotBelow(__m128i difference, __m128i limit)
{
    return _mm_cmpeq_epi8(_mm_subs_epu8(limit, difference), _mm_setzero_si128());
}

// -1 in each line that stays: outside alpha or beta, or with tC0 -1 (bS 0).
inline __m128i StayingLines(__m128i p1, __m128i p0, __m128i q0, __m128i q1, const H264EdgeStep& step, __m128i tc0)
{
    const __m128i beta = _mm_set1_epi8(static_cast<char>(step.beta));
    return _mm_or_si128(_mm_or_si128(NotBelow(AbsDiffBytes(p0, q0), _mm_set1_epi8(static_cast<char>(step.alpha))),
                            _mm_cmpgt_epi8(_mm_setzero_si128(), tc0)),
        _mm_or_si128(NotBelow(AbsDiffBytes(p1, p0), beta), NotBelow(AbsDiffBytes(q1, q0), beta)));
}

// p0 and q0 moved by the delta clipped to +-tc (0 in the lines that stay).
inline void FilterInnerBytes(__m128i p1, __m128i& p0, __m128i& q0, __m128i q1, __m128i tc)
{
    const __m128i ones = _mm_set1_epi8(-1);
    const __m128i lowBit = _mm_set1_epi8(1);
    // 33 + (p1 - q1) / 8, each halving rounded so that the sum below is the delta's own rounding.
    const __m128i outer = _mm_avg_epu8(_mm_and_si128(_mm_xor_si128(p0, q0), lowBit),
        _mm_avg_epu8(_mm_avg_epu8(_mm_xor_si128(q1, ones), p1), _mm_set1_epi8(3)));
    // 161 + delta, with 128 + (q0 - p0) / 2.
    const __m128i sum = _mm_adds_epu8(outer, _mm_avg_epu8(_mm_xor_si128(p0, ones), q0));
    const __m128i offset = _mm_set1_epi8(static_cast<char>(161));
    const __m128i up = _mm_min_epu8(_mm_subs_epu8(sum, offset), tc);
    const __m128i down = _mm_min_epu8(_mm_subs_epu8(offset, sum), tc);
    p0 = _mm_adds_epu8(_mm_subs_epu8(p0, down), up);
    q0 = _mm_adds_epu8(_mm_subs_epu8(q0, up), down);
}

// (x2 + ((p0 + q0 + 1) >> 1)) >> 1 kept within x1 +- tc0 (0 where x1 stays).
inline __m128i FilterOuterBytes(__m128i x2, __m128i x1, __m128i p0, __m128i q0, __m128i tc0)
{
    const __m128i average = _mm_avg_epu8(p0, q0);
    const __m128i sum = _mm_subs_epu8(_mm_avg_epu8(x2, average), _mm_and_si128(_mm_xor_si128(x2, average), _mm_set1_epi8(1)));
    return _mm_min_epu8(_mm_max_epu8(sum, _mm_subs_epu8(x1, tc0)), _mm_adds_epu8(x1, tc0));
}

// A luma edge whose p3 line is at[0]; tC0 of each four lines. Forced inline: the compiler kept it a call from the
// loop over a macroblock's edges, which decodes the busy streams measurably slower.
[[gnu::always_inline]] inline void FilterLumaNormalBytes(const H264EdgeStep& step, __m128i* at)
{
    const __m128i p2 = at[1], p1 = at[2], p0 = at[3], q0 = at[4], q1 = at[5], q2 = at[6];
    __m128i tc0 = _mm_cvtsi32_si128(static_cast<int>(Load4Word(step.tc0)));
    tc0 = _mm_unpacklo_epi8(tc0, tc0);
    tc0 = _mm_unpacklo_epi16(tc0, tc0);
    const __m128i stays = StayingLines(p1, p0, q0, q1, step, tc0);
    const __m128i beta = _mm_set1_epi8(static_cast<char>(step.beta));
    const __m128i pStays = _mm_or_si128(stays, NotBelow(AbsDiffBytes(p2, p0), beta));
    const __m128i qStays = _mm_or_si128(stays, NotBelow(AbsDiffBytes(q2, q0), beta));
    const __m128i lowBit = _mm_set1_epi8(1);
    // tC0 + 1 for each side whose p2 or q2 lies within beta.
    const __m128i tc = _mm_add_epi8(_mm_andnot_si128(stays, tc0), _mm_add_epi8(_mm_andnot_si128(pStays, lowBit), _mm_andnot_si128(qStays, lowBit)));
    at[2] = FilterOuterBytes(p2, p1, p0, q0, _mm_andnot_si128(pStays, tc0));
    at[5] = FilterOuterBytes(q2, q1, p0, q0, _mm_andnot_si128(qStays, tc0));
    __m128i newP0 = p0;
    __m128i newQ0 = q0;
    FilterInnerBytes(p1, newP0, newQ0, q1, tc);
    at[3] = newP0;
    at[4] = newQ0;
}

// A chroma edge of U (lines 0-7) and V (lines 8-15) whose p1 line is at[0]; tC0 of each two lines of a plane.
inline void FilterChromaNormalBytes(const H264EdgeStep& step, __m128i* at)
{
    const __m128i p1 = at[0], p0 = at[1], q0 = at[2], q1 = at[3];
    __m128i tc0 = _mm_cvtsi32_si128(static_cast<int>(Load4Word(step.tc0)));
    tc0 = _mm_unpacklo_epi8(tc0, tc0);
    tc0 = _mm_unpacklo_epi64(tc0, tc0);
    const __m128i stays = StayingLines(p1, p0, q0, q1, step, tc0);
    const __m128i tc = _mm_andnot_si128(stays, _mm_add_epi8(tc0, _mm_set1_epi8(1)));
    __m128i newP0 = p0;
    __m128i newQ0 = q0;
    FilterInnerBytes(p1, newP0, newQ0, q1, tc);
    at[1] = newP0;
    at[2] = newQ0;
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

// The luma edges of one direction of a macroblock on their lines: `strong(step, at)` filters one strong edge whose
// p3 line is at[0]; the normal ones take the byte form.
template<typename Direction, typename StrongFilter>
inline void FilterLumaLines(uint8_t* luma, intptr_t stride, const H264EdgeStep* edges, StrongFilter strong)
{
    // The edges up to the last one that filters.
    int count = 4;
    while (count > 1 && edges[count - 1].kind == kH264EdgeSkipped)
        --count;
    __m128i lines[20];
    Direction::LoadLuma(luma, stride, lines, count);
    for (int edge = 0; edge < count; ++edge) {
        if (edges[edge].kind == kH264EdgeStrong)
            strong(edges[edge], lines + 4 * edge);
        else if (edges[edge].kind == kH264EdgeNormal)
            FilterLumaNormalBytes(edges[edge], lines + 4 * edge);
    }
    Direction::StoreLuma(luma, stride, lines, count);
}

// The chroma edges of one direction of a macroblock on their lines, at[0] the p1 line of the edge; as the luma ones.
template<typename Direction, typename StrongFilter>
inline void FilterChromaLines(uint8_t* u, uint8_t* v, intptr_t stride, const H264EdgeStep* edges, StrongFilter strong)
{
    const int count = edges[1].kind == kH264EdgeSkipped ? 1 : 2;
    __m128i lines[12];
    Direction::LoadChroma(u, v, stride, lines, count);
    for (int edge = 0; edge < count; ++edge) {
        if (edges[edge].kind == kH264EdgeStrong)
            strong(edges[edge], lines + 2 + 4 * edge);
        else if (edges[edge].kind == kH264EdgeNormal)
            FilterChromaNormalBytes(edges[edge], lines + 2 + 4 * edge);
    }
    Direction::StoreChroma(u, v, stride, lines, count);
}

void FilterLumaStrongLinesSse2(const H264EdgeStep& step, __m128i* at)
{
    const __m128i alpha = _mm_set1_epi16(static_cast<int16_t>(step.alpha));
    const __m128i beta = _mm_set1_epi16(static_cast<int16_t>(step.beta));
    EdgeLines low = ColumnLines(at, 0, false);
    EdgeLines high = ColumnLines(at, 0, true);
    FilterLumaStrong(low, alpha, beta);
    FilterLumaStrong(high, alpha, beta);
    StoreColumnLines(low, high, at, 0, 1, 7);
}

void FilterChromaStrongLinesSse2(const H264EdgeStep& step, __m128i* at)
{
    const __m128i alpha = _mm_set1_epi16(static_cast<int16_t>(step.alpha));
    const __m128i beta = _mm_set1_epi16(static_cast<int16_t>(step.beta));
    EdgeLines low = ColumnLines(at, 2, false);
    EdgeLines high = ColumnLines(at, 2, true);
    FilterChromaStrong(low, alpha, beta);
    FilterChromaStrong(high, alpha, beta);
    StoreColumnLines(low, high, at, 2, 3, 5);
}

template<typename Direction>
void MacroblockLumaEdgesSse2(uint8_t* luma, intptr_t stride, const H264EdgeStep* edges)
{
    FilterLumaLines<Direction>(luma, stride, edges, FilterLumaStrongLinesSse2);
}

template<typename Direction>
void MacroblockChromaEdgesSse2(uint8_t* u, uint8_t* v, intptr_t stride, const H264EdgeStep* edges)
{
    FilterChromaLines<Direction>(u, v, stride, edges, FilterChromaStrongLinesSse2);
}

// ---- AVX2 strong edge filters -------------------------------------------------------------------
// The strong filters over all sixteen lines of an edge at once, lane i line i: the arithmetic of the
// eight-line forms above at twice the width. Compiled for AVX2 alone and chosen
// at run time.

QUELLAR_TARGET_BEGIN("avx2")

struct WideLines {
    __m256i s[8]; // p3 p2 p1 p0 q0 q1 q2 q3
};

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

void FilterChromaStrong(WideLines& l, __m256i alpha, __m256i beta)
{
    const __m256i p1 = l.s[2], p0 = l.s[3], q0 = l.s[4], q1 = l.s[5];
    const __m256i mask = ActiveMask(l, alpha, beta);
    const __m256i two = _mm256_set1_epi16(2);
    l.s[3] = Select(mask, Shifted<2>(_mm256_add_epi16(_mm256_slli_epi16(p1, 1), _mm256_add_epi16(p0, q1)), two), p0);
    l.s[4] = Select(mask, Shifted<2>(_mm256_add_epi16(_mm256_slli_epi16(q1, 1), _mm256_add_epi16(q0, p1)), two), q0);
}

// The lines of a macroblock's edges, sixteen in one register.
inline WideLines WideColumnLines(const __m128i* at, int first)
{
    WideLines l;
    for (int k = 0; k < 8; ++k)
        l.s[k] = k >= first && k < 8 - first ? _mm256_cvtepu8_epi16(at[k - first]) : _mm256_setzero_si256();
    return l;
}

void FilterLumaStrongLinesAvx2(const H264EdgeStep& step, __m128i* at)
{
    const __m256i alpha = _mm256_set1_epi16(static_cast<int16_t>(step.alpha));
    const __m256i beta = _mm256_set1_epi16(static_cast<int16_t>(step.beta));
    WideLines l = WideColumnLines(at, 0);
    FilterLumaStrong(l, alpha, beta);
    for (int k = 1; k < 7; ++k)
        at[k] = Narrow(l.s[k]);
}

void FilterChromaStrongLinesAvx2(const H264EdgeStep& step, __m128i* at)
{
    const __m256i alpha = _mm256_set1_epi16(static_cast<int16_t>(step.alpha));
    const __m256i beta = _mm256_set1_epi16(static_cast<int16_t>(step.beta));
    WideLines l = WideColumnLines(at, 2);
    FilterChromaStrong(l, alpha, beta);
    at[1] = Narrow(l.s[3]);
    at[2] = Narrow(l.s[4]);
}

template<typename Direction>
void MacroblockLumaEdgesAvx2(uint8_t* luma, intptr_t stride, const H264EdgeStep* edges)
{
    FilterLumaLines<Direction>(luma, stride, edges, FilterLumaStrongLinesAvx2);
}

template<typename Direction>
void MacroblockChromaEdgesAvx2(uint8_t* u, uint8_t* v, intptr_t stride, const H264EdgeStep* edges)
{
    FilterChromaLines<Direction>(u, v, stride, edges, FilterChromaStrongLinesAvx2);
}

QUELLAR_TARGET_END

} // namespace

void FillDeblocking(H264DspTable& table, bool avx2)
{
    table.filterLumaVerticalEdges = MacroblockLumaEdgesSse2<VerticalEdges>;
    table.filterChromaVerticalEdges = MacroblockChromaEdgesSse2<VerticalEdges>;
    table.filterLumaHorizontalEdges = MacroblockLumaEdgesSse2<HorizontalEdges>;
    table.filterChromaHorizontalEdges = MacroblockChromaEdgesSse2<HorizontalEdges>;
    if (avx2) {
        table.filterLumaVerticalEdges = MacroblockLumaEdgesAvx2<VerticalEdges>;
        table.filterChromaVerticalEdges = MacroblockChromaEdgesAvx2<VerticalEdges>;
        table.filterLumaHorizontalEdges = MacroblockLumaEdgesAvx2<HorizontalEdges>;
        table.filterChromaHorizontalEdges = MacroblockChromaEdgesAvx2<HorizontalEdges>;
    }
}

} // namespace quellar::h264x86

#endif
