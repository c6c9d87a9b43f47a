#include "codecs/h264/H264DecoderCore.h"
#include "codecs/h264/H264EdgeFilter.h"
#include "codecs/h264/H264Macroblock.h"
#include "codecs/h264/H264Transform.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quellar {

namespace {

// alpha' by indexA, with tC0 + 1 for bS 1, 2 and 3: chroma filters with tC0 + 1 as it is.
constexpr H264AlphaTc MakeEntry(uint8_t alpha, uint8_t tc1, uint8_t tc2, uint8_t tc3)
{
    return H264AlphaTc { alpha, { static_cast<uint8_t>(tc1 + 1), static_cast<uint8_t>(tc2 + 1), static_cast<uint8_t>(tc3 + 1) } };
}

constexpr H264AlphaTc kAlphaTcTable[52] = {
    MakeEntry(0, 0, 0, 0), MakeEntry(0, 0, 0, 0), MakeEntry(0, 0, 0, 0), MakeEntry(0, 0, 0, 0),
    MakeEntry(0, 0, 0, 0), MakeEntry(0, 0, 0, 0), MakeEntry(0, 0, 0, 0), MakeEntry(0, 0, 0, 0),
    MakeEntry(0, 0, 0, 0), MakeEntry(0, 0, 0, 0), MakeEntry(0, 0, 0, 0), MakeEntry(0, 0, 0, 0),
    MakeEntry(0, 0, 0, 0), MakeEntry(0, 0, 0, 0), MakeEntry(0, 0, 0, 0), MakeEntry(0, 0, 0, 0),
    MakeEntry(4, 0, 0, 0), MakeEntry(4, 0, 0, 1), MakeEntry(5, 0, 0, 1), MakeEntry(6, 0, 0, 1),
    MakeEntry(7, 0, 0, 1), MakeEntry(8, 0, 1, 1), MakeEntry(9, 0, 1, 1), MakeEntry(10, 1, 1, 1),
    MakeEntry(12, 1, 1, 1), MakeEntry(13, 1, 1, 1), MakeEntry(15, 1, 1, 1), MakeEntry(17, 1, 1, 2),
    MakeEntry(20, 1, 1, 2), MakeEntry(22, 1, 1, 2), MakeEntry(25, 1, 1, 2), MakeEntry(28, 1, 2, 3),
    MakeEntry(32, 1, 2, 3), MakeEntry(36, 2, 2, 3), MakeEntry(40, 2, 2, 4), MakeEntry(45, 2, 3, 4),
    MakeEntry(50, 2, 3, 4), MakeEntry(56, 3, 3, 5), MakeEntry(63, 3, 4, 6), MakeEntry(71, 3, 4, 6),
    MakeEntry(80, 4, 5, 7), MakeEntry(90, 4, 5, 8), MakeEntry(101, 4, 6, 9), MakeEntry(113, 5, 7, 10),
    MakeEntry(127, 6, 8, 11), MakeEntry(144, 6, 8, 13), MakeEntry(162, 7, 10, 14), MakeEntry(182, 8, 11, 16),
    MakeEntry(203, 9, 12, 18), MakeEntry(226, 10, 13, 20), MakeEntry(255, 11, 15, 23), MakeEntry(255, 13, 17, 25),
};

constexpr uint8_t kBetaTable[52] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4,
    6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18,
};

// What an edge filters with by indexA, as the filters take it.
struct AlphaTc0 {
    int32_t alpha;
    int8_t tc0[4]; // by bS 0-3: -1 (the lines stay) for bS 0, otherwise tC0
    uint32_t tc0Words[4]; // tc0 in each byte of a word: the tC0 of a whole edge of one bS
};

constexpr std::array<AlphaTc0, 52> MakeAlphaTc0()
{
    std::array<AlphaTc0, 52> table {};
    for (size_t index = 0; index < table.size(); ++index) {
        const H264AlphaTc& entry = kAlphaTcTable[index];
        AlphaTc0& out = table[index];
        out.alpha = entry.alpha;
        out.tc0[0] = -1;
        for (int strength = 1; strength < 4; ++strength)
            out.tc0[strength] = static_cast<int8_t>(entry.tc[strength - 1] - 1);
        for (int strength = 0; strength < 4; ++strength)
            out.tc0Words[strength] = static_cast<uint8_t>(out.tc0[strength]) * 0x01010101u;
    }
    return table;
}

constexpr std::array<AlphaTc0, 52> kAlphaTc0 = MakeAlphaTc0();

struct EdgeParams {
    const AlphaTc0& a;
    int32_t beta;

    // Whether any line of an edge may filter: with alpha or beta 0 none does.
    bool Filters() const { return a.alpha != 0 && beta != 0; }
};

[[gnu::always_inline]] inline EdgeParams ParamsFor(int32_t qpAverage, const H264SliceState& slice)
{
    return EdgeParams { kAlphaTc0[std::clamp(qpAverage + slice.filterOffsetA, 0, 51)],
        kBetaTable[std::clamp(qpAverage + slice.filterOffsetB, 0, 51)] };
}

// One line of samples across an edge: `at` is q0, `step` the distance between samples across it.
bool EdgeActive(const uint8_t* at, intptr_t step, int32_t alpha, int32_t beta)
{
    const int32_t p0 = at[-step], p1 = at[-2 * step];
    const int32_t q0 = at[0], q1 = at[step];
    return std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta;
}

void FilterLumaLine(uint8_t* at, intptr_t step, int32_t alpha, int32_t beta, int32_t tc0)
{
    if (!EdgeActive(at, step, alpha, beta))
        return;
    const int32_t p0 = at[-step], p1 = at[-2 * step], p2 = at[-3 * step];
    const int32_t q0 = at[0], q1 = at[step], q2 = at[2 * step];
    const bool ap = std::abs(p2 - p0) < beta;
    const bool aq = std::abs(q2 - q0) < beta;
    const int32_t tc = tc0 + ap + aq;
    const int32_t delta = std::clamp((((q0 - p0) * 4) + (p1 - q1) + 4) >> 3, -tc, tc);
    at[-step] = H264Clip255(p0 + delta);
    at[0] = H264Clip255(q0 - delta);
    if (ap)
        at[-2 * step] = static_cast<uint8_t>(p1 + std::clamp((p2 + ((p0 + q0 + 1) >> 1) - p1 * 2) >> 1, -tc0, tc0));
    if (aq)
        at[step] = static_cast<uint8_t>(q1 + std::clamp((q2 + ((p0 + q0 + 1) >> 1) - q1 * 2) >> 1, -tc0, tc0));
}

void FilterLumaLineStrong(uint8_t* at, intptr_t step, int32_t alpha, int32_t beta)
{
    if (!EdgeActive(at, step, alpha, beta))
        return;
    const int32_t p0 = at[-step], p1 = at[-2 * step], p2 = at[-3 * step];
    const int32_t q0 = at[0], q1 = at[step], q2 = at[2 * step];
    const bool ap = std::abs(p2 - p0) < beta;
    const bool aq = std::abs(q2 - q0) < beta;
    const bool strong = std::abs(p0 - q0) < ((alpha >> 2) + 2);
    if (ap && strong) {
        const int32_t p3 = at[-4 * step];
        at[-step] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        at[-2 * step] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
        at[-3 * step] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
        at[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (aq && strong) {
        const int32_t q3 = at[3 * step];
        at[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        at[step] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
        at[2 * step] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
        at[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
    }
}

void FilterChromaLine(uint8_t* at, intptr_t step, int32_t alpha, int32_t beta, int32_t tc0)
{
    if (!EdgeActive(at, step, alpha, beta))
        return;
    const int32_t p0 = at[-step], p1 = at[-2 * step];
    const int32_t q0 = at[0], q1 = at[step];
    const int32_t tc = tc0 + 1;
    const int32_t delta = std::clamp((((q0 - p0) * 4) + (p1 - q1) + 4) >> 3, -tc, tc);
    at[-step] = H264Clip255(p0 + delta);
    at[0] = H264Clip255(q0 - delta);
}

void FilterChromaLineStrong(uint8_t* at, intptr_t step, int32_t alpha, int32_t beta)
{
    if (!EdgeActive(at, step, alpha, beta))
        return;
    const int32_t p0 = at[-step], p1 = at[-2 * step];
    const int32_t q0 = at[0], q1 = at[step];
    at[-step] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
    at[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
}

const H264StoredPicture* PictureOf(const H264PictureStore& store, int list, int8_t ref)
{
    return ref >= 0 && ref < store.listLength[list] ? store.list[list][ref] : nullptr;
}

// Every quadrant of both macroblocks predicts from one stored picture through one list-0 index,
// list 1 unused: bS then follows from coefficients and vectors alone.
bool OneListZeroPicture(const H264PictureStore& store, const H264MbInfo& p, const H264MbInfo& q)
{
    uint32_t pRefs[2];
    uint32_t qRefs[2];
    std::memcpy(pRefs, p.ref, sizeof(pRefs));
    std::memcpy(qRefs, q.ref, sizeof(qRefs));
    const int8_t ref = q.ref[0][0];
    const uint32_t spread = static_cast<uint8_t>(ref) * 0x01010101u;
    return pRefs[0] == spread && qRefs[0] == spread && (pRefs[1] & qRefs[1] & 0x80808080u) == 0x80808080u && ref >= 0
        && ref < store.listLength[0] && store.list[0][ref] != nullptr;
}

// The pictures both lists name, as one tag per list and index byte that every index naming one picture
// shares, whichever list it is in: below 0x40 for a picture, kUnused for a negative index (the list
// not in use), kNoPicture where the index names none or is out of its list.
struct PictureTags {
    static constexpr uint8_t kUnused = 0x40;
    static constexpr uint8_t kNoPicture = 0x80;
    // How a macroblock predicts, as far as its edges' bS go.
    enum Use {
        kOther,    // some quadrant names no picture: bS by the rule itself
        kListZero, // every quadrant through list 0 alone
        kBothLists,
    };
    uint8_t tag[2][256];
    // The length of list 0 where each of its indexes names a picture that no lower index names, so that every
    // index is its own tag; 0 otherwise.
    int32_t ownTags = 0;

    explicit PictureTags(const H264PictureStore& store)
    {
        std::memset(tag, kNoPicture, sizeof(tag));
        for (auto& list : tag)
            std::memset(list + 0x80, kUnused, 0x80);
        int32_t length[2];
        for (int list = 0; list < 2; ++list)
            length[list] = std::clamp(store.listLength[list], 0, kH264MaxRefs + 1);
        // Tag 32 l + ref for the first index of either list naming the picture.
        auto first = [&](const H264StoredPicture* picture) {
            for (int list = 0; list < 2; ++list) {
                for (int32_t ref = 0; ref < length[list]; ++ref) {
                    if (store.list[list][ref] == picture)
                        return static_cast<uint8_t>(32 * list + ref);
                }
            }
            return kNoPicture;
        };
        for (int list = 0; list < 2; ++list) {
            for (int32_t ref = 0; ref < length[list]; ++ref) {
                if (store.list[list][ref] != nullptr)
                    tag[list][ref] = first(store.list[list][ref]);
            }
        }
        ownTags = length[0];
        for (int32_t ref = 0; ref < length[0]; ++ref) {
            if (tag[0][ref] != ref)
                ownTags = 0;
        }
    }

    // The tags of a macroblock's quadrants by list.
    Use Of(const H264MbInfo& mb, uint8_t quadrants[2][4]) const
    {
        // List 1 unused throughout, as in every P macroblock, needs no look-ups.
        uint32_t listOne;
        std::memcpy(&listOne, mb.ref[1], sizeof(listOne));
        const bool listOneUnused = (listOne & 0x80808080u) == 0x80808080u;
        if (listOneUnused) {
            // Indexes that are their own tags need no look-ups either: each byte below ownTags (no sign bit,
            // and none once ownTags is taken off) is one.
            uint32_t listZero;
            std::memcpy(&listZero, mb.ref[0], sizeof(listZero));
            const uint32_t beyond = listZero + static_cast<uint32_t>(0x80 - ownTags) * 0x01010101u;
            if (((listZero | beyond) & 0x80808080u) == 0) {
                std::memcpy(quadrants[0], &listZero, sizeof(listZero));
                std::memset(quadrants[1], kUnused, 4);
                return kListZero;
            }
        }
        uint8_t found[2] = { 0, 0 };
        for (int list = 0; list < 2; ++list) {
            if (list == 1 && listOneUnused) {
                std::memset(quadrants[1], kUnused, 4);
                break;
            }
            uint32_t refs;
            std::memcpy(&refs, mb.ref[list], sizeof(refs));
            if (refs == static_cast<uint8_t>(mb.ref[list][0]) * 0x01010101u) {
                // One index throughout, as most macroblocks have: one look-up.
                found[list] = tag[list][static_cast<uint8_t>(mb.ref[list][0])];
                const uint32_t spread = found[list] * 0x01010101u;
                std::memcpy(quadrants[list], &spread, sizeof(spread));
                continue;
            }
            for (int q = 0; q < 4; ++q) {
                quadrants[list][q] = tag[list][static_cast<uint8_t>(mb.ref[list][q])];
                found[list] |= quadrants[list][q];
            }
        }
        if (((found[0] | found[1]) & kNoPicture) != 0)
            return kOther;
        return (found[0] & kUnused) == 0 && listOneUnused ? kListZero : kBothLists;
    }
};

// A macroblock's quadrant tags as PictureTags::Of gave them.
struct TaggedMacroblock {
    const H264MbInfo* mb = nullptr;
    PictureTags::Use use = PictureTags::kOther;
    uint8_t tags[2][4] {};
};

// What every macroblock of a row deblocks with, and the tags of the last inter macroblock, which the
// next one takes as its left neighbour's.
struct RowTables {
    explicit RowTables(const H264DecoderCore& context)
        : pictures(context.store)
    {
    }
    PictureTags pictures;
    TaggedMacroblock previous;
};

#if defined(__SSE2__)
// What the vector pass reads of one macroblock, by block in raster order: coefficient counts and picture
// tags as bytes, and the vectors of each list as rows of four blocks.
template<bool BothLists>
struct BlockValues {
    static constexpr int kLists = BothLists ? 2 : 1;
    __m128i counts;
    __m128i pictures[kLists];
    __m128i rows[kLists][4];

    BlockValues(const H264MbInfo& mb, const uint8_t (*tags)[4])
    {
        counts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mb.counts));
        for (int list = 0; list < kLists; ++list) {
            // The quadrants' tags q0 q1 q2 q3 as rows q0 q0 q1 q1, q0 q0 q1 q1, q2 q2 q3 q3, q2 q2 q3 q3.
            uint32_t quadrants;
            std::memcpy(&quadrants, tags[list], sizeof(quadrants));
            const __m128i bytes = _mm_cvtsi32_si128(static_cast<int32_t>(quadrants));
            pictures[list] = _mm_shuffle_epi32(_mm_unpacklo_epi8(bytes, bytes), _MM_SHUFFLE(1, 1, 0, 0));
            for (int y = 0; y < 4; ++y)
                rows[list][y] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mb.mv[list][4 * y]));
        }
    }
};

// bS of the four edges of one direction of a macroblock (BlockValues `mb`), all at once: byte 4 e + i the
// bS of edge e at block i along it, so that each edge's four are one word. Coefficients on either side give
// 2; otherwise two blocks whose pictures pair up with vectors less than four quarter samples apart give 0,
// any other pair 1. With list 0 alone on both sides (BothLists false) the pairing is list 0 with list 0.
// Without a neighbour (null) the bytes of the first edge are left undefined.
template<int Direction, bool BothLists>
[[gnu::always_inline]] inline __m128i DirectionStrengths(const BlockValues<BothLists>& mb, const BlockValues<BothLists>* neighbour)
{
    const __m128i zero = _mm_setzero_si128();
    // The value of each block's neighbour across its edge: one to the left or one row up, from the
    // neighbour macroblock across the first edge.
    auto before = [&](__m128i blocks, const __m128i* neighbourBlocks) {
        __m128i shifted = Direction == 0 ? _mm_slli_epi32(blocks, 8) : _mm_slli_si128(blocks, 4);
        if (neighbourBlocks != nullptr)
            shifted = _mm_or_si128(shifted, Direction == 0 ? _mm_srli_epi32(*neighbourBlocks, 24) : _mm_srli_si128(*neighbourBlocks, 12));
        return shifted;
    };
    const __m128i coded = _mm_xor_si128(
        _mm_cmpeq_epi8(_mm_or_si128(mb.counts, before(mb.counts, neighbour != nullptr ? &neighbour->counts : nullptr)), zero),
        _mm_set1_epi8(-1));
    constexpr int kLists = BlockValues<BothLists>::kLists;
    __m128i picturesBefore[kLists];
    __m128i rowsBefore[kLists][4];
    for (int list = 0; list < kLists; ++list) {
        picturesBefore[list] = before(mb.pictures[list], neighbour != nullptr ? &neighbour->pictures[list] : nullptr);
        for (int y = 0; y < 4; ++y) {
            if (Direction == 0) {
                rowsBefore[list][y] = _mm_slli_si128(mb.rows[list][y], 4);
                if (neighbour != nullptr)
                    rowsBefore[list][y] = _mm_or_si128(rowsBefore[list][y], _mm_srli_si128(neighbour->rows[list][y], 12));
            } else {
                rowsBefore[list][y] = y > 0 ? mb.rows[list][y - 1] : neighbour != nullptr ? neighbour->rows[list][3] : mb.rows[list][0];
            }
        }
    }
    // -1 in the byte of every block whose vector of list `own` lies less than four quarter samples in both
    // components from that of list `other` of the block before it.
    auto still = [&](int own, int other) {
        auto row = [&](int y) {
            // Saturated, so that no difference wraps to a small one.
            const __m128i difference = _mm_subs_epi16(rowsBefore[other][y], mb.rows[own][y]);
            const __m128i magnitude = _mm_max_epi16(difference, _mm_subs_epi16(zero, difference));
            return _mm_cmpeq_epi32(_mm_cmpgt_epi16(magnitude, _mm_set1_epi16(3)), zero);
        };
        // Written out, so that the rows stay in registers.
        return _mm_packs_epi16(_mm_packs_epi32(row(0), row(1)), _mm_packs_epi32(row(2), row(3)));
    };
    __m128i quiet;
    if constexpr (BothLists) {
        // Lists the block before does not use count as near.
        const __m128i unused = _mm_set1_epi8(static_cast<char>(PictureTags::kUnused));
        const __m128i free0 = _mm_cmpeq_epi8(picturesBefore[0], unused);
        const __m128i free1 = _mm_cmpeq_epi8(picturesBefore[1], unused);
        const __m128i straight =
            _mm_and_si128(_mm_cmpeq_epi8(picturesBefore[0], mb.pictures[0]), _mm_cmpeq_epi8(picturesBefore[1], mb.pictures[1]));
        const __m128i crossed =
            _mm_and_si128(_mm_cmpeq_epi8(picturesBefore[0], mb.pictures[1]), _mm_cmpeq_epi8(picturesBefore[1], mb.pictures[0]));
        // Blocks with coefficients take 2 whatever their vectors, and pictures that pair up neither way give 1:
        // the vectors of a pairing are compared only where some block may take it.
        quiet = zero;
        const __m128i straightOpen = _mm_andnot_si128(coded, straight);
        if (_mm_movemask_epi8(straightOpen) != 0) {
            const __m128i nearStraight = _mm_and_si128(_mm_or_si128(still(0, 0), free0), _mm_or_si128(still(1, 1), free1));
            quiet = _mm_and_si128(straightOpen, nearStraight);
        }
        const __m128i crossedOpen = _mm_andnot_si128(coded, crossed);
        if (_mm_movemask_epi8(crossedOpen) != 0) {
            const __m128i nearCrossed = _mm_and_si128(_mm_or_si128(still(1, 0), free0), _mm_or_si128(still(0, 1), free1));
            quiet = _mm_or_si128(quiet, _mm_and_si128(crossedOpen, nearCrossed));
        }
    } else {
        quiet = _mm_and_si128(_mm_cmpeq_epi8(mb.pictures[0], picturesBefore[0]), still(0, 0));
    }
    const __m128i moved = _mm_andnot_si128(quiet, _mm_set1_epi8(1));
    __m128i result = _mm_or_si128(_mm_and_si128(coded, _mm_set1_epi8(2)), _mm_andnot_si128(coded, moved));
    if (Direction == 0) {
        // Raster order holds the blocks of a vertical edge a column apart: transposed, they are a row.
        const __m128i low = _mm_unpacklo_epi8(result, _mm_srli_si128(result, 4));
        const __m128i high = _mm_srli_si128(result, 8);
        result = _mm_unpacklo_epi16(low, _mm_unpacklo_epi8(high, _mm_srli_si128(high, 4)));
    }
    return result;
}
#endif

// bS of both directions of a macroblock in one pass over its values, strengths[d] as DirectionStrengths gives
// it, where the macroblock and each neighbour given (null for none) predict from pictures the lists hold
// (PictureTags::Of gave their quadrants' tags), for the directions of `directions` (bit d for direction d;
// the others' bS stay as they are). False where the build has no vector form; the edges then take
// H264EdgeStrengths.
template<bool BothLists>
bool VectorStrengths(const H264MbInfo* const neighbours[2], const uint8_t (*const neighbourTags[2])[4], const H264MbInfo& mb,
    const uint8_t (*tags)[4], uint32_t directions, uint8_t strengths[2][16])
{
#if defined(__SSE2__)
    const BlockValues<BothLists> values(mb, tags);
    if ((directions & 1) == 0) {
        // Left as they are: 0.
    } else if (neighbours[0] != nullptr) {
        const BlockValues<BothLists> left(*neighbours[0], neighbourTags[0]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(strengths[0]), DirectionStrengths<0>(values, &left));
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(strengths[0]), DirectionStrengths<0, BothLists>(values, nullptr));
    }
    if ((directions & 2) == 0) {
        // Likewise.
    } else if (neighbours[1] != nullptr) {
        const BlockValues<BothLists> top(*neighbours[1], neighbourTags[1]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(strengths[1]), DirectionStrengths<1>(values, &top));
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(strengths[1]), DirectionStrengths<1, BothLists>(values, nullptr));
    }
    return true;
#else
    (void)neighbours;
    (void)neighbourTags;
    (void)mb;
    (void)tags;
    (void)directions;
    (void)strengths;
    return false;
#endif
}

// The parameters of one direction's edges: of its first edge, and of the inner ones.
struct DirectionParams {
    EdgeParams first;
    EdgeParams inner;

    // The edges among `edges` (bit e for edge e) whose parameters let any line filter.
    uint32_t Filtering(uint32_t edges) const { return edges & ((first.Filters() ? 1u : 0u) | (inner.Filters() ? ~1u : 0u)); }
};

#if defined(__SSE2__)
// The tC0 of the sixteen bytes of one direction's bS (4 e + i), -1 for bS 0, from -1 in the bytes of each bS
// value (bS 4 comes whole edges at a time, which the strong filters take without tC0).
__m128i Tc0Of(const DirectionParams& params, __m128i zero, __m128i one, __m128i two)
{
    auto byStrength = [&](int strength) {
        const auto inner = static_cast<int32_t>(params.inner.a.tc0Words[strength]);
        return _mm_setr_epi32(static_cast<int32_t>(params.first.a.tc0Words[strength]), inner, inner, inner);
    };
    __m128i result = byStrength(3);
    result = _mm_or_si128(_mm_and_si128(two, byStrength(2)), _mm_andnot_si128(two, result));
    result = _mm_or_si128(_mm_and_si128(one, byStrength(1)), _mm_andnot_si128(one, result));
    return _mm_or_si128(result, zero);
}
#endif

// The luma and chroma steps of one direction's edges from their bS (4 e + i; chroma edge e at luma edge 2 e).
// `filtering` has bit e set for every edge with a bS above 0.
struct DirectionSteps {
    H264EdgeStep luma[4];
    H264EdgeStep chroma[2];
    bool anyLuma = false;
    bool anyChroma = false;

    DirectionSteps(const uint8_t strengths[16], uint32_t filtering, const DirectionParams& lumaParams, const DirectionParams& chromaParams)
    {
        int8_t lumaTc0[16];
        int8_t chromaTc0[16];
#if defined(__SSE2__)
        const __m128i bS = _mm_loadu_si128(reinterpret_cast<const __m128i*>(strengths));
        const __m128i zero = _mm_cmpeq_epi8(bS, _mm_setzero_si128());
        const __m128i one = _mm_cmpeq_epi8(bS, _mm_set1_epi8(1));
        const __m128i two = _mm_cmpeq_epi8(bS, _mm_set1_epi8(2));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lumaTc0), Tc0Of(lumaParams, zero, one, two));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(chromaTc0), Tc0Of(chromaParams, zero, one, two));
#else
        for (int i = 0; i < 16; ++i) {
            const int strength = std::min<int>(strengths[i], 3);
            lumaTc0[i] = (i < 4 ? lumaParams.first : lumaParams.inner).a.tc0[strength];
            chromaTc0[i] = (i < 4 ? chromaParams.first : chromaParams.inner).a.tc0[strength];
        }
#endif
        const H264EdgeKind firstKind = strengths[0] == 4 ? kH264EdgeStrong : kH264EdgeNormal;
        const uint32_t lumaEdges = lumaParams.Filtering(filtering);
        // Chroma edge e lies on luma edge 2 e.
        const uint32_t chromaEdges = chromaParams.Filtering((filtering & 1) | (filtering >> 1 & 2));
        Fill(luma, 4, 1, lumaEdges, firstKind, lumaParams, lumaTc0);
        Fill(chroma, 2, 2, chromaEdges, firstKind, chromaParams, chromaTc0);
        anyLuma = lumaEdges != 0;
        anyChroma = chromaEdges != 0;
    }

private:
    static void Fill(H264EdgeStep* steps, int edges, int spacing, uint32_t filtering, H264EdgeKind firstKind, const DirectionParams& params,
        const int8_t* tc0)
    {
        for (int edge = 0; edge < edges; ++edge) {
            const EdgeParams& edgeParams = edge == 0 ? params.first : params.inner;
            H264EdgeStep& step = steps[edge];
            step.alpha = edgeParams.a.alpha;
            step.beta = edgeParams.beta;
            std::memcpy(step.tc0, tc0 + 4 * spacing * edge, sizeof(step.tc0));
            step.kind = (filtering >> edge & 1) == 0 ? kH264EdgeSkipped : edge == 0 ? firstKind : kH264EdgeNormal;
        }
    }
};

} // namespace

void H264FilterLumaEdge(uint8_t* edge, intptr_t across, intptr_t along, int32_t alpha, int32_t beta, const int8_t* tc0)
{
    for (int line = 0; line < 16; ++line) {
        if (tc0[line >> 2] >= 0)
            FilterLumaLine(edge + line * along, across, alpha, beta, tc0[line >> 2]);
    }
}

void H264FilterLumaEdgeStrong(uint8_t* edge, intptr_t across, intptr_t along, int32_t alpha, int32_t beta, const int8_t*)
{
    for (int line = 0; line < 16; ++line)
        FilterLumaLineStrong(edge + line * along, across, alpha, beta);
}

void H264FilterChromaEdge(uint8_t* edge, intptr_t across, intptr_t along, int32_t alpha, int32_t beta, const int8_t* tc0)
{
    for (int line = 0; line < 8; ++line) {
        if (tc0[line >> 1] >= 0)
            FilterChromaLine(edge + line * along, across, alpha, beta, tc0[line >> 1]);
    }
}

void H264FilterChromaEdgeStrong(uint8_t* edge, intptr_t across, intptr_t along, int32_t alpha, int32_t beta, const int8_t*)
{
    for (int line = 0; line < 8; ++line)
        FilterChromaLineStrong(edge + line * along, across, alpha, beta);
}

namespace {

// The luma edges of one direction of a macroblock: edge e starts `4 e * across` past the first.
void FilterLumaEdges(uint8_t* luma, intptr_t across, intptr_t along, const H264EdgeStep* edges)
{
    for (int edge = 0; edge < 4; ++edge) {
        const H264EdgeStep& step = edges[edge];
        if (step.kind != kH264EdgeSkipped)
            (step.kind == kH264EdgeStrong ? H264FilterLumaEdgeStrong : H264FilterLumaEdge)(luma + 4 * edge * across, across, along,
                step.alpha, step.beta, step.tc0);
    }
}

void FilterChromaEdges(uint8_t* u, uint8_t* v, intptr_t across, intptr_t along, const H264EdgeStep* edges)
{
    for (int edge = 0; edge < 2; ++edge) {
        const H264EdgeStep& step = edges[edge];
        if (step.kind == kH264EdgeSkipped)
            continue;
        const H264EdgeFilterRoutine filter = step.kind == kH264EdgeStrong ? H264FilterChromaEdgeStrong : H264FilterChromaEdge;
        filter(u + 4 * edge * across, across, along, step.alpha, step.beta, step.tc0);
        filter(v + 4 * edge * across, across, along, step.alpha, step.beta, step.tc0);
    }
}

} // namespace

void H264FilterLumaVerticalEdges(uint8_t* luma, intptr_t stride, const H264EdgeStep* edges)
{
    FilterLumaEdges(luma, 1, stride, edges);
}

void H264FilterChromaVerticalEdges(uint8_t* u, uint8_t* v, intptr_t stride, const H264EdgeStep* edges)
{
    FilterChromaEdges(u, v, 1, stride, edges);
}

void H264FilterLumaHorizontalEdges(uint8_t* luma, intptr_t stride, const H264EdgeStep* edges)
{
    FilterLumaEdges(luma, stride, 1, edges);
}

void H264FilterChromaHorizontalEdges(uint8_t* u, uint8_t* v, intptr_t stride, const H264EdgeStep* edges)
{
    FilterChromaEdges(u, v, stride, 1, edges);
}

const H264AlphaTc& H264AlphaTcAt(int32_t indexA)
{
    return kAlphaTcTable[std::clamp(indexA, 0, 51)];
}

uint8_t H264BetaAt(int32_t indexB)
{
    return kBetaTable[std::clamp(indexB, 0, 51)];
}

int32_t H264BoundaryStrength(const H264PictureStore& store, const H264MbInfo& p, int32_t pBlock, const H264MbInfo& q,
    int32_t qBlock, bool macroblockEdge)
{
    if (p.kind != kH264MbInter || q.kind != kH264MbInter)
        return macroblockEdge ? 4 : 3;
    if (p.counts[pBlock] != 0 || q.counts[qBlock] != 0)
        return 2;
    const int pQuadrant = (pBlock >> 3) * 2 + ((pBlock & 3) >> 1);
    const int qQuadrant = (qBlock >> 3) * 2 + ((qBlock & 3) >> 1);
    auto far = [&](int pList, int qList) {
        return std::abs(p.mv[pList][pBlock][0] - q.mv[qList][qBlock][0]) >= 4
            || std::abs(p.mv[pList][pBlock][1] - q.mv[qList][qBlock][1]) >= 4;
    };
    // Equal indexes in each list name equal pictures: with one list in use only its vectors count.
    const int8_t pRef0 = p.ref[0][pQuadrant];
    const int8_t pRef1 = p.ref[1][pQuadrant];
    if (pRef0 == q.ref[0][qQuadrant] && pRef1 == q.ref[1][qQuadrant] && (pRef0 < 0 || pRef1 < 0)) {
        if (pRef0 >= 0 && pRef0 < store.listLength[0])
            return far(0, 0) ? 1 : 0;
        if (pRef1 >= 0 && pRef1 < store.listLength[1])
            return far(1, 1) ? 1 : 0;
    }
    // The pictures each block predicts from, whatever list they came through, and the vectors.
    const H264StoredPicture* pPic[2] = { PictureOf(store, 0, p.ref[0][pQuadrant]), PictureOf(store, 1, p.ref[1][pQuadrant]) };
    const H264StoredPicture* qPic[2] = { PictureOf(store, 0, q.ref[0][qQuadrant]), PictureOf(store, 1, q.ref[1][qQuadrant]) };
    const int pCount = (pPic[0] != nullptr) + (pPic[1] != nullptr);
    const int qCount = (qPic[0] != nullptr) + (qPic[1] != nullptr);
    if (pCount != qCount)
        return 1;
    if (pCount == 1) {
        const int pl = pPic[0] ? 0 : 1;
        const int ql = qPic[0] ? 0 : 1;
        return pPic[pl] != qPic[ql] || far(pl, ql) ? 1 : 0;
    }
    if (pCount == 0)
        return 0;
    const bool straight = pPic[0] == qPic[0] && pPic[1] == qPic[1];
    const bool crossed = pPic[0] == qPic[1] && pPic[1] == qPic[0];
    if (!straight && !crossed)
        return 1;
    if (pPic[0] != pPic[1])
        return straight ? (far(0, 0) || far(1, 1) ? 1 : 0) : (far(0, 1) || far(1, 0) ? 1 : 0);
    // Both vectors of each block point into one picture: either pairing may match.
    return (far(0, 0) || far(1, 1)) && (far(0, 1) || far(1, 0)) ? 1 : 0;
}

bool H264EdgeStrengths(const H264PictureStore& store, const H264MbInfo& p, const H264MbInfo& q, int32_t direction,
    int32_t edge, int32_t strengths[4])
{
    // Block i along the edge, on both sides of it.
    auto qBlockAt = [&](int i) { return direction == 0 ? 4 * i + edge : 4 * edge + i; };
    auto pBlockAt = [&](int i, int qBlock) {
        return edge == 0 ? (direction == 0 ? 4 * i + 3 : 12 + i) : (direction == 0 ? qBlock - 1 : qBlock - 4);
    };
    if (OneListZeroPicture(store, p, q)) {
        // The common case of P pictures: coefficients or the vectors alone decide, without branches.
        int32_t any = 0;
        for (int i = 0; i < 4; ++i) {
            const int qBlock = qBlockAt(i);
            const int pBlock = pBlockAt(i, qBlock);
            const uint32_t dx = static_cast<uint32_t>(p.mv[0][pBlock][0] - q.mv[0][qBlock][0] + 3);
            const uint32_t dy = static_cast<uint32_t>(p.mv[0][pBlock][1] - q.mv[0][qBlock][1] + 3);
            const int32_t moved = (dx > 6u) | (dy > 6u);
            const int32_t strength = (p.counts[pBlock] | q.counts[qBlock]) != 0 ? 2 : moved;
            strengths[i] = strength;
            any |= strength;
        }
        return any != 0;
    }
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        const int qBlock = qBlockAt(i);
        const int pBlock = pBlockAt(i, qBlock);
        int32_t strength = 2;
        if ((p.counts[pBlock] | q.counts[qBlock]) == 0) {
            // Two blocks predicting from list 0 alone through one index see one picture: only
            // their vectors decide, without the comparison of pictures across lists.
            const int pQuadrant = (pBlock >> 3) * 2 + ((pBlock & 3) >> 1);
            const int qQuadrant = (qBlock >> 3) * 2 + ((qBlock & 3) >> 1);
            const int8_t ref = q.ref[0][qQuadrant];
            if (p.ref[0][pQuadrant] == ref && ref >= 0 && ref < store.listLength[0] && store.list[0][ref]
                && p.ref[1][pQuadrant] < 0 && q.ref[1][qQuadrant] < 0) {
                const int32_t dx = p.mv[0][pBlock][0] - q.mv[0][qBlock][0];
                const int32_t dy = p.mv[0][pBlock][1] - q.mv[0][qBlock][1];
                strength = dx >= 4 || dx <= -4 || dy >= 4 || dy <= -4 ? 1 : 0;
            } else {
                strength = H264BoundaryStrength(store, p, pBlock, q, qBlock, edge == 0);
            }
        }
        strengths[i] = strength;
        any |= strength != 0;
    }
    return any;
}

namespace {

// bS of every edge of the directions of an inter macroblock that `directions` has (bit d for direction d):
// strengths[d][4 e + i] as DirectionStrengths gives it. The first edge of a direction without a neighbour,
// and the directions left out, are left as they are.
void InterStrengths(const H264PictureStore& store, RowTables& tables, const H264MbInfo* const neighbours[2],
    const H264MbInfo& mb, uint32_t directions, uint8_t strengths[2][16])
{
    const TaggedMacroblock left = tables.previous;
    TaggedMacroblock& current = tables.previous;
    current.mb = &mb;
    current.use = tables.pictures.Of(mb, current.tags);
    const PictureTags::Use use = current.use;
    const uint8_t(*tags)[4] = current.tags;
    // The neighbours whose first edges the vector pass takes; the others' by the rule below.
    const H264MbInfo* paired[2] = { nullptr, nullptr };
    uint8_t neighbourTags[2][2][4];
    const uint8_t(*pairedTags[2])[4] = { neighbourTags[0], neighbourTags[1] };
    PictureTags::Use pairing = use;
    for (int direction = 0; direction < 2; ++direction) {
        const H264MbInfo* neighbour = neighbours[direction];
        if (use == PictureTags::kOther || neighbour == nullptr || neighbour->kind != kH264MbInter)
            continue;
        PictureTags::Use neighbourUse;
        if (direction == 0 && neighbour == left.mb) {
            neighbourUse = left.use;
            pairedTags[0] = left.tags;
        } else {
            neighbourUse = tables.pictures.Of(*neighbour, neighbourTags[direction]);
        }
        if (neighbourUse != PictureTags::kOther) {
            paired[direction] = neighbour;
            pairing = std::max(pairing, neighbourUse);
        }
    }
    const bool vector = use != PictureTags::kOther
        && (pairing == PictureTags::kListZero ? VectorStrengths<false>(paired, pairedTags, mb, tags, directions, strengths)
                                              : VectorStrengths<true>(paired, pairedTags, mb, tags, directions, strengths));
    // The rest by the rule: an intra neighbour sets the whole edge alike.
    auto byRule = [&](const H264MbInfo& p, int direction, int edge) {
        uint8_t* bS = strengths[direction] + 4 * edge;
        if (p.kind != kH264MbInter) {
            std::memset(bS, 4, 4);
            return;
        }
        int32_t wide[4];
        H264EdgeStrengths(store, p, mb, direction, edge, wide);
        for (int i = 0; i < 4; ++i)
            bS[i] = static_cast<uint8_t>(wide[i]);
    };
    for (int direction = 0; direction < 2; ++direction) {
        if ((directions >> direction & 1) == 0)
            continue;
        const H264MbInfo* neighbour = neighbours[direction];
        if (neighbour != nullptr && (!vector || neighbour != paired[direction]))
            byRule(*neighbour, direction, 0);
        for (int edge = 1; edge < 4 && !vector; ++edge)
            byRule(mb, direction, edge);
    }
}

#if defined(__SSE2__)
// The vectors of one list of a macroblock's four rows of blocks, each compared with `vector`: all ones
// where equal.
__m128i SameVector(const H264MbInfo& mb, int list, int y, __m128i vector)
{
    return _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mb.mv[list][4 * y])), vector);
}

__m128i FirstVector(const H264MbInfo& mb, int list)
{
    uint32_t vector;
    std::memcpy(&vector, mb.mv[list][0], sizeof(vector));
    return _mm_set1_epi32(static_cast<int32_t>(vector));
}

// Whether an inter macroblock leaves its inner edges at bS 0 for the plainest reason: no coefficients in
// any block, and one reference index and one vector in each list throughout. Most macroblocks predicted
// from others in still parts of a picture are such, and skip the full comparison.
bool StillInside(const H264MbInfo& mb)
{
    const __m128i zero = _mm_setzero_si128();
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mb.counts)), zero)) != 0xffff)
        return false;
    for (int list = 0; list < 2; ++list) {
        uint32_t refs;
        std::memcpy(&refs, mb.ref[list], sizeof(refs));
        if (refs != static_cast<uint8_t>(mb.ref[list][0]) * 0x01010101u)
            return false;
        const __m128i first = FirstVector(mb, list);
        const __m128i same = _mm_and_si128(_mm_and_si128(SameVector(mb, list, 0, first), SameVector(mb, list, 1, first)),
            _mm_and_si128(SameVector(mb, list, 2, first), SameVector(mb, list, 3, first)));
        if (_mm_movemask_epi8(same) != 0xffff)
            return false;
    }
    return true;
}

// Whether the first edge of direction `direction` (0: towards the left neighbour, 1: the top one) of a
// macroblock StillInside leaves it at bS 0 too: the inter neighbour's blocks at that edge have no
// coefficients and the macroblock's index and vector in each list. Equal indexes in equal lists name equal
// pictures, so every pair of blocks pairs up with no vector apart.
bool StillAcross(const H264MbInfo& mb, const H264MbInfo& neighbour, int direction)
{
    if (direction == 0 ? (neighbour.counts[3] | neighbour.counts[7] | neighbour.counts[11] | neighbour.counts[15]) != 0
                       : (neighbour.counts[12] | neighbour.counts[13] | neighbour.counts[14] | neighbour.counts[15]) != 0)
        return false;
    for (int list = 0; list < 2; ++list) {
        const int8_t ref = mb.ref[list][0];
        // Quadrants 1 and 3 lie along the left edge of the next macroblock, 2 and 3 along the top of the one below.
        if (neighbour.ref[list][direction == 0 ? 1 : 2] != ref || neighbour.ref[list][3] != ref)
            return false;
        const __m128i first = FirstVector(mb, list);
        if (direction == 1) {
            if (_mm_movemask_epi8(SameVector(neighbour, list, 3, first)) != 0xffff)
                return false;
            continue;
        }
        // Of the left neighbour only its last column, the last lane of each row.
        const __m128i rows = _mm_and_si128(_mm_and_si128(SameVector(neighbour, list, 0, first), SameVector(neighbour, list, 1, first)),
            _mm_and_si128(SameVector(neighbour, list, 2, first), SameVector(neighbour, list, 3, first)));
        if ((_mm_movemask_epi8(rows) & 0xf000) != 0xf000)
            return false;
    }
    return true;
}
#endif

// Bit e set for every edge e among a direction's bS (4 e + i) with a bS above 0.
uint32_t FilteringEdges(const uint8_t strengths[16])
{
#if defined(__SSE2__)
    const __m128i bS = _mm_loadu_si128(reinterpret_cast<const __m128i*>(strengths));
    return ~static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(bS, _mm_setzero_si128())))) & 0xfu;
#else
    uint32_t filtering = 0;
    for (int edge = 0; edge < 4; ++edge) {
        uint32_t word;
        std::memcpy(&word, strengths + 4 * edge, sizeof(word));
        filtering |= static_cast<uint32_t>(word != 0) << edge;
    }
    return filtering;
#endif
}

void DeblockMacroblock(H264DecoderCore* context, const H264MbInfo* info, int32_t mbX, int32_t mbY, RowTables& tables)
{
    const H264StoredPicture& picture = *context->store.current;
    const uint8_t* chromaQp = context->slice.chromaQp;
    const int32_t addr = mbY * context->widthMbs + mbX;
    const H264MbInfo& current = info[addr];
    const H264MbInfo* const neighbours[2] = { mbX > 0 ? &info[addr - 1] : nullptr, mbY > 0 ? &info[addr - context->widthMbs] : nullptr };
    uint8_t strengths[2][16] {};
    if (current.kind == kH264MbInter) {
#if defined(__SSE2__)
        // A still macroblock has no bS above 0 in each direction whose neighbour is still across the edge too;
        // with both, nothing filters.
        uint32_t directions = 3;
        if (StillInside(current)) {
            for (int direction = 0; direction < 2; ++direction) {
                const H264MbInfo* neighbour = neighbours[direction];
                if (neighbour == nullptr || (neighbour->kind == kH264MbInter && StillAcross(current, *neighbour, direction)))
                    directions &= ~(1u << direction);
            }
        }
        if (directions == 0)
            return;
#else
        const uint32_t directions = 3;
#endif
        InterStrengths(context->store, tables, neighbours, current, directions, strengths);
    } else {
        // An intra macroblock sets every edge alike.
        std::memset(strengths, 3, sizeof(strengths));
        std::memset(strengths[0], 4, 4);
        std::memset(strengths[1], 4, 4);
    }
    const intptr_t lumaStride = picture.buffer.lumaStride;
    const intptr_t chromaStride = picture.buffer.chromaStride;
    uint8_t* luma = picture.y + 16 * mbY * lumaStride + 16 * mbX;
    uint8_t* u = picture.u + 8 * mbY * chromaStride + 8 * mbX;
    uint8_t* v = picture.v + 8 * mbY * chromaStride + 8 * mbX;
    // Bit e of filtering[d] set for every edge e of direction d (0: vertical edges, filtered across columns;
    // 1: horizontal edges) with a bS above 0. Most macroblocks of a picture predicted from others have none.
    uint32_t filtering[2];
    for (int direction = 0; direction < 2; ++direction)
        filtering[direction] = FilteringEdges(strengths[direction]) & (neighbours[direction] != nullptr ? 0xfu : 0xeu);
    if ((filtering[0] | filtering[1]) == 0)
        return;
    const H264DspTable& dsp = context->dsp;
    const H264SliceState& slice = context->slice;
    const EdgeParams innerLuma = ParamsFor(current.qp, slice);
    const EdgeParams innerChroma = ParamsFor(chromaQp[current.qp], slice);
    for (int direction = 0; direction < 2; ++direction) {
        const H264MbInfo* neighbour = neighbours[direction];
        if (filtering[direction] == 0)
            continue;
        const int32_t pQp = neighbour != nullptr ? neighbour->qp : current.qp;
        const DirectionSteps steps(strengths[direction], filtering[direction], { ParamsFor((pQp + current.qp + 1) >> 1, slice), innerLuma },
            { ParamsFor((chromaQp[pQp] + chromaQp[current.qp] + 1) >> 1, slice), innerChroma });
        if (steps.anyLuma)
            (direction == 0 ? dsp.filterLumaVerticalEdges : dsp.filterLumaHorizontalEdges)(luma, lumaStride, steps.luma);
        if (steps.anyChroma)
            (direction == 0 ? dsp.filterChromaVerticalEdges : dsp.filterChromaHorizontalEdges)(u, v, chromaStride, steps.chroma);
    }
}

} // namespace

void H264DeblockMacroblock(H264DecoderCore* context, const H264MbInfo* info, int32_t mbX, int32_t mbY)
{
    RowTables tables(*context);
    DeblockMacroblock(context, info, mbX, mbY, tables);
}

void H264DeblockRow(H264DecoderCore* context, const H264MbInfo* info, int32_t mbY)
{
    RowTables tables(*context);
    for (int32_t mbX = 0; mbX < context->widthMbs; ++mbX)
        DeblockMacroblock(context, info, mbX, mbY, tables);
}

} // namespace quellar
