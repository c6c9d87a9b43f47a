/*
 * Decodes the macroblocks of an H.264 slice in raster order and reconstructs their samples in the
 * current picture. H264DecodeSliceData walks from the first macroblock, handles skip runs and
 * passes coded macroblocks to DecodeMacroblock, which picks the intra, P or B path. A path loads
 * the records of the left and upper neighbours into small caches, parses and predicts against
 * them, then stores its own record for later neighbours. Prediction and residual meet in a work
 * area or directly in the picture. Deblocking trails decoding by a row, and a reference picture
 * finally keeps its motion and gets borders.
 */
#include "codecs/h264/H264Macroblock.h"

#include "codecs/PlaneBorders.h"

#include "codecs/h264/H264DecoderCore.h"
#include "codecs/h264/H264IntraPred.h"
#include "codecs/h264/H264MacroblockInternal.h"
#include "codecs/h264/H264MotionComp.h"
#include "codecs/h264/H264Transform.h"
#include "kernel/memory/ProcessHeap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quellar {

namespace {

using namespace h264mb;

// The blocks of each 8x8 quadrant in decoding order, as raster block indexes.
constexpr uint8_t kDecodingOrder[16] = { 0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15 };

// The state is kept from slice to slice while the macroblock count stays the same; a different
// count frees it and allocates a zeroed one. When memory runs out the result is null and
// context->macroblocks is null as well, because it is set after both allocations have succeeded.
H264MacroblockState* EnsureState(H264DecoderCore* context)
{
    H264MacroblockState* state = context->macroblocks;
    if (state && state->count == context->mbCount)
        return state;
    H264FreeMacroblockState(context);
    state = static_cast<H264MacroblockState*>(MemAllocZeroed(1, sizeof(H264MacroblockState)));
    if (!state)
        return nullptr;
    state->info = static_cast<H264MbInfo*>(MemAllocZeroed(static_cast<size_t>(context->mbCount), sizeof(H264MbInfo)));
    if (!state->info) {
        MemFree(state);
        return nullptr;
    }
    state->count = context->mbCount;
    context->macroblocks = state;
    return state;
}

// Every kind but kH264MbInter counts as intra, PCM included.
bool IsIntra(const H264MbInfo& info)
{
    return info.kind != kH264MbInter;
}

// Zeroes an array of vectors in two halves: the compiler clears a larger constant size with
// `rep stos`, whose start-up costs more than the few wide stores it expands each half into.
template<size_t N>
void ClearVectors(int16_t (&vectors)[N][2])
{
    constexpr size_t kHalf = sizeof(vectors) / 2;
    std::memset(vectors, 0, kHalf);
    std::memset(reinterpret_cast<uint8_t*>(vectors) + kHalf, 0, kHalf);
}

// The neighbours' motion of the first `lists` lists in one pass over their records. Only what vector
// prediction reads before the macroblock's own partitions fill it is set: every reference (unavailable
// where no neighbour gives one, so that a partition not decoded yet reads as unavailable) and the
// vectors of the row above and of the column to the left (zero where the neighbour is missing). The
// vectors inside the macroblock are read only after its partitions filled them.
void LoadMotionCache(H264MacroblockState& state, const H264DecoderCore* context, const MbPosition& at, int lists)
{
    const H264MbInfo* info = state.info;
    const int32_t w = context->widthMbs;
    // An address is row times width plus column, so subtracting the width gives the macroblock
    // above. Pointers of neighbours outside the picture stay null.
    const H264MbInfo* above = at.top ? &info[at.addr - w] : nullptr;
    const H264MbInfo* aboveRight = at.topRight ? &info[at.addr - w + 1] : nullptr;
    const H264MbInfo* aboveLeft = at.topLeft ? &info[at.addr - w - 1] : nullptr;
    const H264MbInfo* left = at.left ? &info[at.addr - 1] : nullptr;
    // The multiplication repeats the one byte in all eight, so that a cache row is set with a
    // single store.
    constexpr uint64_t kUnavailableRow = 0x0101010101010101ULL * static_cast<uint8_t>(kH264RefUnavailable);
    for (int list = 0; list < lists; ++list) {
        int8_t* ref = state.ref[list];
        int16_t(*mv)[2] = state.mv[list];
        // Five rows of eight entries hold the row above and the macroblock's four rows. Column 4
        // beside the macroblock's own rows is not filled afterwards, so a lower partition at the
        // right edge finds its upper-right block unavailable and falls back to the upper-left one.
        for (int row = 0; row < 5; ++row)
            std::memcpy(ref + 8 * row, &kUnavailableRow, 8);
        uint32_t corner = 0;
        // The macroblock touches the one above left at that one's last block, 15, which belongs to
        // quadrant 3.
        if (aboveLeft) {
            ref[CacheAt(-1, -1)] = aboveLeft->ref[list][3];
            std::memcpy(&corner, aboveLeft->mv[list][15], 4);
        }
        std::memcpy(mv[CacheAt(-1, -1)], &corner, 4);
        uint8_t row[16] = {};
        // Blocks 12 to 15 are the bottom row of the macroblock above. A reference index covers a
        // whole quadrant, so those of quadrants 2 and 3 each fill two entries. An intra neighbour
        // gives the -1 and zero vectors that ClearMotion stored.
        if (above) {
            std::memcpy(row, above->mv[list][12], 16);
            std::memset(ref + CacheAt(0, -1), above->ref[list][2], 2);
            std::memset(ref + CacheAt(2, -1), above->ref[list][3], 2);
        }
        std::memcpy(mv[CacheAt(0, -1)], row, 16);
        uint32_t right = 0;
        // Just one block of this neighbour is needed: its lower left one, 12, in quadrant 2.
        if (aboveRight) {
            ref[CacheAt(4, -1)] = aboveRight->ref[list][2];
            std::memcpy(&right, aboveRight->mv[list][12], 4);
        }
        std::memcpy(mv[CacheAt(4, -1)], &right, 4);
        uint32_t column[4] = {};
        // Blocks 3, 7, 11 and 15 form the right column of the left macroblock. Its quadrant 1
        // covers the upper two rows and its quadrant 3 the lower two.
        if (left) {
            const int8_t upper = left->ref[list][1];
            const int8_t lower = left->ref[list][3];
            ref[CacheAt(-1, 0)] = upper;
            ref[CacheAt(-1, 1)] = upper;
            ref[CacheAt(-1, 2)] = lower;
            ref[CacheAt(-1, 3)] = lower;
            std::memcpy(&column[0], left->mv[list][3], 4);
            std::memcpy(&column[1], left->mv[list][7], 4);
            std::memcpy(&column[2], left->mv[list][11], 4);
            std::memcpy(&column[3], left->mv[list][15], 4);
        }
        for (int y = 0; y < 4; ++y)
            std::memcpy(mv[CacheAt(-1, y)], &column[y], 4);
    }
}

// A motion vector in quarter samples. Its four bytes match one entry of the cache and of the
// records, which lets FillMotion copy it as a single word.
struct Vector {
    int16_t x;
    int16_t y;
};

// The middle of three values without sorting: for 3, 9 and 5 the smaller of the first two is 3,
// the larger capped by the third is 5, and the greater of those is 5.
int16_t Median(int16_t a, int16_t b, int16_t c)
{
    return static_cast<int16_t>(std::max(std::min(a, b), std::min(std::max(a, b), c)));
}

// Tells PredictMv which half of a macroblock split in two it predicts, since each half favours a
// different neighbour. Any stands for all other partitions, which have no favourite.
enum class Shape { Any, Upper16x8, Lower16x8, Left8x16, Right8x16 };

// The vector prediction for a partition of `w` blocks at (x, y).
// `laterC` names a cache position that belongs to a partition decoded later, although a direct
// prediction may already have filled it.
Vector PredictMv(const H264MacroblockState& state, int list, int x, int y, int w, Shape shape, int ref, int laterC = -1)
{
    const int8_t* refs = state.ref[list];
    const int16_t(*mvs)[2] = state.mv[list];
    // A is the block to the left of the partition's top row, B the one above its left column and C
    // the one just past its upper right corner.
    const int a = CacheAt(x - 1, y);
    const int b = CacheAt(x, y - 1);
    int c = CacheAt(x + w, y - 1);
    // A C that lies outside the picture or comes later in decoding order is replaced by the
    // upper-left block. All tests below use whichever of the two was chosen.
    if (refs[c] == kH264RefUnavailable || c == laterC)
        c = CacheAt(x - 1, y - 1);
    auto pick = [&](int index) { return Vector { mvs[index][0], mvs[index][1] }; };
    // A half takes its favoured neighbour's vector unchanged when that neighbour uses the same
    // reference. Otherwise it goes on to the general rule below.
    switch (shape) {
    case Shape::Upper16x8:
        if (refs[b] == ref)
            return pick(b);
        break;
    case Shape::Lower16x8:
        if (refs[a] == ref)
            return pick(a);
        break;
    case Shape::Left8x16:
        if (refs[a] == ref)
            return pick(a);
        break;
    case Shape::Right8x16:
        if (refs[c] == ref)
            return pick(c);
        break;
    case Shape::Any:
        break;
    }
    // With nothing available above, the left vector is taken whatever its reference. A median
    // would mix it with the zero vectors that stand in for missing neighbours.
    if (refs[b] == kH264RefUnavailable && refs[c] == kH264RefUnavailable && refs[a] != kH264RefUnavailable)
        return pick(a);
    // A single neighbour with the same reference decides alone: with references 0, 1 and 1 and a
    // wanted 0, A's vector is returned. With none, two or three matches the median is taken for
    // each component, so x and y can come from different neighbours.
    const int matches = (refs[a] == ref) + (refs[b] == ref) + (refs[c] == ref);
    if (matches == 1) {
        if (refs[a] == ref)
            return pick(a);
        if (refs[b] == ref)
            return pick(b);
        return pick(c);
    }
    return Vector { Median(mvs[a][0], mvs[b][0], mvs[c][0]), Median(mvs[a][1], mvs[b][1], mvs[c][1]) };
}

// Rows of `W` cache entries, each row one fixed-size store per array.
template<int W>
void FillRows(int8_t* refs, int16_t (*mvs)[2], int rows, int8_t ref, uint32_t vector)
{
    // Cache rows are eight entries apart whatever the width of the partition, hence the steps of
    // 8.
    for (int row = 0; row < rows; ++row, refs += 8, mvs += 8) {
        std::memset(refs, ref, W);
        for (int x = 0; x < W; ++x)
            std::memcpy(mvs[x], &vector, sizeof vector);
    }
}

// Writes a partition's reference and vector to all its blocks in the cache, where PredictMv finds
// them for the partitions that follow. It therefore has to run before the next vector is
// predicted. Sizes count 4x4 blocks, and a width that is neither 4 nor 2 is filled as 1.
void FillMotion(H264MacroblockState& state, int list, const Partition& p, int ref, Vector mv)
{
    const int index = CacheAt(p.x, p.y);
    int8_t* refs = state.ref[list] + index;
    int16_t(*mvs)[2] = state.mv[list] + index;
    const int8_t value = static_cast<int8_t>(ref);
    uint32_t vector;
    static_assert(sizeof vector == sizeof mv);
    std::memcpy(&vector, &mv, sizeof vector);
    if (p.w == 4)
        FillRows<4>(refs, mvs, p.h, value, vector);
    else if (p.w == 2)
        FillRows<2>(refs, mvs, p.h, value, vector);
    else
        FillRows<1>(refs, mvs, p.h, value, vector);
}

// Copies the finished cache into the macroblock's record. Lists from `lists` on, such as list 1 in
// a P slice, get index -1 and zero vectors, so that nothing remains from what the record held
// before.
void StoreMotion(H264MacroblockState& state, H264MbInfo& info, int lists)
{
    for (int list = 0; list < 2; ++list) {
        if (list >= lists) {
            ClearVectors(info.mv[list]);
            std::memset(info.ref[list], -1, sizeof(info.ref[list]));
            continue;
        }
        // A row of four blocks lies side by side in the cache as in the record.
        for (int y = 0; y < 4; ++y)
            std::memcpy(info.mv[list][4 * y], state.mv[list][CacheAt(0, y)], sizeof(info.mv[list][0]) * 4);
        // Each quadrant's index is that of its first block: bytes 0 and 2 of the cache's first and third rows,
        // read as little-endian words as x86 reads them.
        uint32_t upper;
        uint32_t lower;
        std::memcpy(&upper, &state.ref[list][CacheAt(0, 0)], sizeof(upper));
        std::memcpy(&lower, &state.ref[list][CacheAt(0, 2)], sizeof(lower));
        // Gathers four bytes into one word. With indexes 0 0 1 1 in the first row and 2 2 3 3 in
        // the third, upper is 0x01010000 and lower 0x03030202; the four terms are 0, 0x0100,
        // 0x020000 and 0x03000000, which store as the bytes 0, 1, 2, 3.
        const uint32_t quadrants = (upper & 0xFFu) | (upper >> 8 & 0xFF00u) | (lower & 0xFFu) << 16 | (lower << 8 & 0xFF000000u);
        std::memcpy(info.ref[list], &quadrants, sizeof(quadrants));
    }
}

// Marks a macroblock as having no motion. Intra macroblocks need this because their inter
// neighbours, and later the co-located motion, read the record without first asking for its kind.
void ClearMotion(H264MbInfo& info)
{
    std::memset(info.ref, -1, sizeof(info.ref));
    ClearVectors(info.mv[0]);
    ClearVectors(info.mv[1]);
}

// Loads the neighbours' TotalCoeff into the residual reader's caches.
void LoadCounts(H264DecoderCore* context, const MbPosition& at)
{
    H264ResidualState& residual = context->residual;
    const H264MbInfo* info = context->macroblocks->info;
    // The flags tell which neighbours exist. The cache entries of a missing neighbour are not
    // cleared and keep old values, so they mean something only together with these flags.
    residual.flags = (at.left ? kH264BlockLeftMacroblock : 0) | (at.top ? kH264BlockAboveMacroblock : 0);
    if (at.top) {
        const H264MbInfo& above = info[at.addr - context->widthMbs];
        // A record holds 16 luma counts in raster order, then four for each chroma plane. The row
        // above is thus counts 12 to 15 for luma and the last two of each chroma group. In the
        // cache, entry 0 of the first row is the corner, so the row starts at 1.
        std::memcpy(&residual.lumaCount[1], &above.counts[12], 4);
        for (uint32_t plane = 0; plane < 2; ++plane) {
            for (uint32_t x = 0; x < 2; ++x)
                residual.chromaCount[plane][x + 1] = above.counts[16 + 4 * plane + 2 + x];
        }
    }
    if (at.left) {
        const H264MbInfo& left = info[at.addr - 1];
        // The right column of the left macroblock is counts 3, 7, 11 and 15, and it goes to the
        // first entry of each cache row below the top one.
        for (uint32_t y = 0; y < 4; ++y)
            residual.lumaCount[(y + 1) * kH264LumaCacheStride] = left.counts[4 * y + 3];
        for (uint32_t plane = 0; plane < 2; ++plane) {
            for (uint32_t y = 0; y < 2; ++y)
                residual.chromaCount[plane][(y + 1) * kH264ChromaCacheStride] = left.counts[16 + 4 * plane + 2 * y + 1];
        }
    }
}

// The reverse of LoadCounts: takes the macroblock's own counts out of the bordered caches and
// packs them in the record. It has to run after the residual or PCM data was read and before the
// next macroblock overwrites the caches.
void StoreCounts(const H264ResidualState& residual, H264MbInfo& info)
{
    for (uint32_t y = 0; y < 4; ++y)
        std::memcpy(&info.counts[4 * y], &residual.lumaCount[H264CacheIndex(0, y, kH264LumaCacheStride)], 4);
    for (uint32_t plane = 0; plane < 2; ++plane) {
        for (uint32_t block = 0; block < 4; ++block)
            info.counts[16 + 4 * plane + block] = residual.chromaCount[plane][H264CacheIndex(block & 1, block >> 1, kH264ChromaCacheStride)];
    }
}

// Intra prediction's view of the neighbours: with constrained_intra_pred_flag an inter
// macroblock does not count as available.
uint32_t IntraFlags(const H264DecoderCore* context, const MbPosition& at)
{
    const H264MbInfo* info = context->macroblocks->info;
    const bool constrained = context->pps->constrainedIntraPredFlag;
    // The presence test comes first, so a record outside the picture is not looked up. The address
    // alone would not tell: for the first macroblock of a row, addr - 1 is the last one of the row
    // above.
    auto usable = [&](bool present, int32_t addr) { return present && (!constrained || IsIntra(info[addr])); };
    const int32_t w = context->widthMbs;
    return (usable(at.left, at.addr - 1) ? kH264LeftAvailable : 0) | (usable(at.top, at.addr - w) ? kH264TopAvailable : 0)
        | (usable(at.topRight, at.addr - w + 1) ? kH264TopRightAvailable : 0);
}

// Copies the samples around the macroblock from the picture into the work area.
void LoadIntraEdges(H264DecoderCore* context, const MbPosition& at, uint32_t flags)
{
    // The edges come from the picture itself, so the rows above must not have been deblocked yet;
    // RowDeblocker holds its work back for that. What the flags leave out is not loaded, and the
    // work area keeps older samples there.
    const H264StoredPicture& picture = *context->store.current;
    uint8_t* work = context->macroblocks->work;
    const int32_t lumaStride = picture.buffer.lumaStride;
    const int32_t chromaStride = picture.buffer.chromaStride;
    const uint8_t* luma = picture.y + (16 * at.y) * lumaStride + 16 * at.x;
    const uint8_t* u = picture.u + (8 * at.y) * chromaStride + 8 * at.x;
    const uint8_t* v = picture.v + (8 * at.y) * chromaStride + 8 * at.x;
    // The row above the luma block starts at offset 4 of the work area, which leaves offset 3 for
    // the corner sample and offsets 20 to 23 for the four samples above right.
    if (flags & kH264TopAvailable) {
        std::memcpy(work + 4, luma - lumaStride, 16);
        std::memcpy(work + kChromaTopAt, u - chromaStride, 8);
        std::memcpy(work + kChromaTopAt + kVOffset, v - chromaStride, 8);
        if (at.topLeft) {
            work[3] = luma[-lumaStride - 1];
            work[kChromaTopAt - 1] = u[-chromaStride - 1];
            work[kChromaTopAt + kVOffset - 1] = v[-chromaStride - 1];
        }
    }
    if (flags & kH264TopRightAvailable)
        std::memcpy(work + 20, luma - lumaStride + 16, 4);
    // The left column is scattered over the rows of the work area, one sample just before each row
    // of the block, because the predictors take it with the pitch of the work area.
    if (flags & kH264LeftAvailable) {
        for (int y = 0; y < 16; ++y)
            work[kLumaAt - 1 + y * kPitch] = luma[y * lumaStride - 1];
        for (int y = 0; y < 8; ++y) {
            work[kUAt - 1 + y * kPitch] = u[y * chromaStride - 1];
            work[kUAt + kVOffset - 1 + y * kPitch] = v[y * chromaStride - 1];
        }
    }
}

// The luma coefficients are the first 256 of the residual buffer, and lumaCodes goes along to
// describe the blocks. The target may be the work area or the picture, whichever holds the
// prediction.
void AddLumaResidual(const H264DecoderCore* context, const MbSamples& to)
{
    const H264ResidualState& residual = context->residual;
    context->dsp.addLumaResidual(to.luma, to.lumaPitch, residual.coefficients, residual.lumaCodes);
}

// Chroma follows the 256 luma coefficients with 64 for each plane, U at 256 and V at 320. The low
// byte of chromaCodes belongs to U and the next one to V.
void AddChromaResidual(const H264DecoderCore* context, const MbSamples& to)
{
    const H264ResidualState& residual = context->residual;
    const H264DspTable& dsp = context->dsp;
    dsp.addChromaResidual(to.u, to.chromaPitch, residual.coefficients + 256, residual.chromaCodes & 0xFF);
    dsp.addChromaResidual(to.v, to.chromaPitch, residual.coefficients + 320, (residual.chromaCodes >> 8) & 0xFF);
}

// Adds luma and both chroma planes to a prediction that is already complete. Intra macroblocks
// call the two halves separately, because their luma and chroma are predicted at different
// moments.
void AddResidual(const H264DecoderCore* context, const MbSamples& to)
{
    AddLumaResidual(context, to);
    AddChromaResidual(context, to);
}

// Copies the finished macroblock from the work area to the picture, 16 rows of luma and 8 of each
// chroma plane. This has to happen before the next macroblock is decoded, which takes its edges
// from the picture and reuses the work area.
void StoreWork(H264DecoderCore* context, const MbPosition& at)
{
    const uint8_t* work = context->macroblocks->work;
    const MbSamples to = PictureSamples(context, at);
    for (int y = 0; y < 16; ++y)
        std::memcpy(to.luma + y * to.lumaPitch, work + kLumaAt + y * kPitch, 16);
    for (int y = 0; y < 8; ++y) {
        std::memcpy(to.u + y * to.chromaPitch, work + kUAt + y * kPitch, 8);
        std::memcpy(to.v + y * to.chromaPitch, work + kUAt + kVOffset + y * kPitch, 8);
    }
}

// The macroblocks of a picture in raster order, one step at a time without a division.
class MbWalk {
public:
    explicit MbWalk(int32_t widthMbs)
        : widthMbs_(widthMbs)
    {
        // The zeroed position is the first macroblock, which has no neighbours. Settle derives the
        // flags from it as after any other step.
        Settle();
    }

    // The returned reference is to the walk's own position, so its contents change with Next.
    const MbPosition& At() const { return at_; }

    // May step past the last macroblock: the position is then column 0 of the row below the
    // picture, which H264DecodeSliceData uses as the count of finished rows.
    void Next()
    {
        ++at_.addr;
        if (++at_.x == widthMbs_) {
            at_.x = 0;
            ++at_.y;
        }
        Settle();
    }

private:
    // Derives which neighbours lie inside the picture. In a picture three macroblocks wide,
    // address 3 is column 0 of row 1: top and topRight hold, left and topLeft do not. The last
    // column has no topRight.
    void Settle()
    {
        at_.left = at_.x > 0;
        at_.top = at_.y > 0;
        at_.topRight = at_.top && at_.x + 1 < widthMbs_;
        at_.topLeft = at_.top && at_.left;
    }

    int32_t widthMbs_;
    MbPosition at_ {};
};

// P_Skip: one 16x16 partition from reference 0 with a derived vector and no residual. Nothing is
// read from the stream; the record still gets the running QP, zero counts and the motion, since
// neighbours read all of it.
void DecodeSkip(H264DecoderCore* context, const MbPosition& at)
{
    H264MacroblockState& state = *context->macroblocks;
    H264MbInfo& info = state.info[at.addr];
    info.kind = kH264MbInter;
    info.qp = static_cast<uint8_t>(context->qp.qp);
    std::memset(info.counts, 0, sizeof(info.counts));
    LoadMotionCache(state, context, at, 1);
    const int a = CacheAt(-1, 0);
    const int b = CacheAt(0, -1);
    Vector mv { 0, 0 };
    // Whether a neighbour uses reference 0 without any motion.
    const auto zeroAt = [&](int index) {
        return state.ref[0][index] == 0 && state.mv[0][index][0] == 0 && state.mv[0][index][1] == 0;
    };
    // The vector stays zero at the left or top edge of the picture and beside a neighbour that is
    // itself still on reference 0. In other cases it is the ordinary median prediction for a 16x16
    // partition.
    if (state.ref[0][a] != kH264RefUnavailable && state.ref[0][b] != kH264RefUnavailable && !zeroAt(a) && !zeroAt(b))
        mv = PredictMv(state, 0, 0, 0, 4, Shape::Any, 0);
    const Partition whole { 0, 0, 4, 4 };
    FillMotion(state, 0, whole, 0, mv);
    StoreMotion(state, info, 1);
    // A true result means that the samples are already in the picture. Otherwise the prediction is
    // made in the work area and copied from there.
    if (PredictPlainMacroblock(context, at, &whole, 1))
        return;
    PredictInter(context, at, &whole, 1);
    StoreWork(context, at);
}

// mvd_l0 added to the prediction; vectors wrap at 16 bits.
Vector ReadVector(H264BitReader& reader, Vector predicted)
{
    // The two reads are separate statements because their order matters: x comes first in the
    // stream, and the order in which function arguments are evaluated is not fixed.
    const int32_t dx = H264ReadSe(reader);
    const int32_t dy = H264ReadSe(reader);
    // The sum is formed in 32 bits and then cut: a prediction of 32767 and a difference of 1 give
    // -32768.
    return Vector { static_cast<int16_t>(predicted.x + dx), static_cast<int16_t>(predicted.y + dy) };
}

// Reads a reference index below `active`. With a single active reference nothing is in the stream
// and the index is 0; with two the code is a single bit. An index out of range becomes -1, which
// callers turn into an error before it can select a picture.
int32_t ReadRefIndex(H264BitReader& reader, int32_t active)
{
    if (active <= 1)
        return 0;
    const uint32_t value = H264ReadTe(reader, active == 2);
    return value < static_cast<uint32_t>(active) ? static_cast<int32_t>(value) : -1;
}

// Stores the motion, reads the residual (none for a skipped macroblock) and reconstructs.
int32_t FinishInter(H264DecoderCore* context, const MbPosition& at, const Partition* partitions, int count, bool residualCoded)
{
    H264MacroblockState& state = *context->macroblocks;
    H264MbInfo& info = state.info[at.addr];
    // The callers do not test the reader after each vector. This one test catches a failure in any
    // of those reads before the motion reaches the record.
    if (context->reader.failed)
        return kH264MbBadInterType;
    info.kind = kH264MbInter;
    StoreMotion(state, info, context->slice.sliceType == kH264SliceB ? 2 : 1);
    H264ResidualState& residual = context->residual;
    if (residualCoded) {
        // The order is fixed: the neighbours' counts must be in the caches before the residual is
        // parsed, and the macroblock's own counts are there only afterwards.
        residual.mbType = 0;
        LoadCounts(context, at);
        if (H264DecodeResidual(context) != 0)
            return kH264MbBadInterType;
        StoreCounts(residual, info);
    } else {
        std::memset(info.counts, 0, sizeof(info.counts));
        residual.lumaCodes = 0;
        residual.chromaCodes = 0;
    }
    // Taken after the residual was read, so that a QP changed while reading it is the one
    // recorded.
    info.qp = static_cast<uint8_t>(context->qp.qp);
    // A prediction made in the picture takes its residual there.
    if (PredictPlainMacroblock(context, at, partitions, count)) {
        if (residualCoded)
            AddResidual(context, PictureSamples(context, at));
        return kH264MbOk;
    }
    // The general path predicts into the work area, adds the residual there and then copies the
    // result to the picture.
    PredictInter(context, at, partitions, count);
    if (residualCoded)
        AddResidual(context, WorkSamples(state));
    StoreWork(context, at);
    return kH264MbOk;
}

// Handles P types 0 to 4: 16x16, 16x8, 8x16, four quadrants, and four quadrants that all use
// reference 0. All references are read before the first vector, as the stream has them, so a bad
// index is found before any motion is filled in.
int32_t DecodeInterP(H264DecoderCore* context, const MbPosition& at, uint32_t mbType)
{
    H264MacroblockState& state = *context->macroblocks;
    H264BitReader& reader = context->reader;
    const int32_t active = context->slice.numRefIdxActive[0];
    LoadMotionCache(state, context, at, 1);
    Partition partitions[16];
    int count = 0;
    if (mbType < 3) {
        static constexpr Partition kShapes[3][2] = {
            { { 0, 0, 4, 4 }, { 0, 0, 0, 0 } },
            { { 0, 0, 4, 2 }, { 0, 2, 4, 2 } },
            { { 0, 0, 2, 4 }, { 2, 0, 2, 4 } },
        };
        static constexpr Shape kPredictShapes[3][2] = {
            { Shape::Any, Shape::Any },
            { Shape::Upper16x8, Shape::Lower16x8 },
            { Shape::Left8x16, Shape::Right8x16 },
        };
        count = mbType == 0 ? 1 : 2;
        int32_t refs[2] = { 0, 0 };
        for (int i = 0; i < count; ++i) {
            refs[i] = ReadRefIndex(reader, active);
            if (refs[i] < 0)
                return kH264MbBadReference;
        }
        // One partition at a time: the second one's prediction reads the vector that FillMotion
        // has just stored for the first.
        for (int i = 0; i < count; ++i) {
            const Partition& p = kShapes[mbType][i];
            const Vector predicted = PredictMv(state, 0, p.x, p.y, p.w, kPredictShapes[mbType][i], refs[i]);
            FillMotion(state, 0, p, refs[i], ReadVector(reader, predicted));
            partitions[i] = p;
        }
    } else {
        uint32_t subTypes[4];
        // The sub-types of all four quadrants precede the references. The check keeps them inside
        // the four-entry tables below.
        for (uint32_t& subType : subTypes) {
            subType = H264ReadUe(reader);
            if (subType > 3)
                return kH264MbBadSubType;
        }
        int32_t refs[4] = { 0, 0, 0, 0 };
        // Type 4 carries no reference indexes, and its quadrants keep the zeros set above.
        if (mbType == 3) {
            for (int32_t& ref : refs) {
                ref = ReadRefIndex(reader, active);
                if (ref < 0)
                    return kH264MbBadReference;
            }
        }
        // The shapes are relative to their quadrant. In quadrant 3, whose corner is (2, 2), the
        // second 4x4 block at (1, 0) becomes block (3, 2) of the macroblock. With at most four
        // blocks in each quadrant, the 16 partitions suffice.
        static constexpr Partition kSubShapes[4][4] = {
            { { 0, 0, 2, 2 } },
            { { 0, 0, 2, 1 }, { 0, 1, 2, 1 } },
            { { 0, 0, 1, 2 }, { 1, 0, 1, 2 } },
            { { 0, 0, 1, 1 }, { 1, 0, 1, 1 }, { 0, 1, 1, 1 }, { 1, 1, 1, 1 } },
        };
        static constexpr int kSubCounts[4] = { 1, 2, 2, 4 };
        for (int quadrant = 0; quadrant < 4; ++quadrant) {
            const int8_t qx = static_cast<int8_t>(2 * (quadrant & 1));
            const int8_t qy = static_cast<int8_t>(2 * (quadrant >> 1));
            for (int i = 0; i < kSubCounts[subTypes[quadrant]]; ++i) {
                const Partition& s = kSubShapes[subTypes[quadrant]][i];
                const Partition p { static_cast<int8_t>(qx + s.x), static_cast<int8_t>(qy + s.y), s.w, s.h };
                const Vector predicted = PredictMv(state, 0, p.x, p.y, p.w, Shape::Any, refs[quadrant]);
                FillMotion(state, 0, p, refs[quadrant], ReadVector(reader, predicted));
                partitions[count++] = p;
            }
        }
    }
    return FinishInter(context, at, partitions, count, true);
}

// The predicted Intra4x4PredMode source of a neighbouring block: -1 when it is not available
// to intra prediction, 2 when it is not Intra_4x4.
int8_t NeighbourMode(const H264DecoderCore* context, bool present, int32_t addr, int block)
{
    if (!present)
        return -1;
    const H264MbInfo& info = context->macroblocks->info[addr];
    if (info.kind == kH264MbIntra4x4)
        return info.intraModes[block];
    // Under constrained intra prediction an inter neighbour gives -1, which forces mode 2 on the
    // block. Otherwise it gives 2, which still competes with the other neighbour: 2 and 0 predict
    // 0, while -1 and 0 predict 2.
    if (info.kind == kH264MbInter && context->pps->constrainedIntraPredFlag)
        return -1;
    return 2;
}

// Parses and reconstructs an intra macroblock: type 0 is Intra_4x4, 1 to 24 are Intra_16x16 and 25
// is PCM. The motion is cleared and the neighbours' counts are loaded first because all three
// kinds need both.
int32_t DecodeIntra(H264DecoderCore* context, const MbPosition& at, uint32_t mbType)
{
    H264MacroblockState& state = *context->macroblocks;
    H264BitReader& reader = context->reader;
    H264MbInfo& info = state.info[at.addr];
    H264ResidualState& residual = context->residual;
    ClearMotion(info);
    LoadCounts(context, at);

    // PCM carries its samples directly, so neither edges nor prediction are needed. Its record
    // gets QP 0, while the running QP in the context is left as it is for the macroblocks that
    // follow.
    if (mbType == 25) {
        H264ReadPcm(context);
        info.kind = kH264MbPcm;
        info.qp = 0;
        StoreCounts(residual, info);
        H264ReconstructPcm(context, state.work + kLumaAt, state.work + kUAt);
        StoreWork(context, at);
        return kH264MbOk;
    }

    const int32_t w = context->widthMbs;
    uint8_t modes[32] = {};
    if (mbType == 0) {
        // Decoding order matters here, because a block's mode is predicted from the blocks to its
        // left and above, which must have been stored already.
        for (const uint8_t block : kDecodingOrder) {
            const int x = block & 3;
            const int y = block >> 2;
            // Inside the macroblock the neighbour is the previous block or the one four back.
            // Across its edge it is the last block of the same row in the left macroblock, block +
            // 3, or the bottom block of the same column above, block + 12.
            const int8_t a = x > 0 ? info.intraModes[block - 1] : NeighbourMode(context, at.left, at.addr - 1, block + 3);
            const int8_t b = y > 0 ? info.intraModes[block - 4] : NeighbourMode(context, at.top, at.addr - w, block + 12);
            const int8_t predicted = a < 0 || b < 0 ? 2 : std::min(a, b);
            int8_t mode = predicted;
            if (!H264ReadBit(reader)) {
                const int8_t remaining = static_cast<int8_t>(H264ReadBits(reader, 3));
                // Three bits name the eight modes other than the predicted one, so values from the
                // predicted mode upwards move up by one. With 2 predicted, a remaining value of 1
                // means mode 1, 2 means mode 3 and 7 means mode 8.
                mode = remaining < predicted ? remaining : static_cast<int8_t>(remaining + 1);
            }
            info.intraModes[block] = mode;
            // The reconstruction takes the modes in rows of eight, unlike the record, which packs
            // them in rows of four.
            modes[8 * y + x] = static_cast<uint8_t>(mode);
        }
        info.kind = kH264MbIntra4x4;
    } else {
        info.kind = kH264MbIntra16x16;
    }
    const uint32_t chromaMode = H264ReadUe(reader);
    // The limit also keeps the mode within the two low bits, since it is later combined with the
    // availability flags in one argument.
    if (chromaMode > 3)
        return kH264MbBadChromaMode;

    uint32_t pattern = 0;
    if (mbType == 0) {
        residual.mbType = kH264MbKindIntra4x4 << kH264MbKindShift;
    } else {
        const uint32_t index = mbType - 1;
        // An Intra_16x16 type encodes its prediction mode, chroma pattern and luma pattern
        // together. Type 18 has index 17: from 12 on all luma is coded, giving 15; 17 / 4 is 4 and
        // 4 % 3 is 1, giving 16; the pattern is 31 and the mode 17 & 3, which is 1.
        pattern = (index >= 12 ? 15u : 0u) | ((index / 4) % 3) << 4;
        residual.mbType = kH264MbKindIntra16x16 << kH264MbKindShift | pattern << 15;
    }
    if (H264DecodeResidual(context) != 0)
        return kH264MbBadIntraType;
    StoreCounts(residual, info);
    info.qp = static_cast<uint8_t>(context->qp.qp);

    const uint32_t flags = IntraFlags(context, at);
    LoadIntraEdges(context, at, flags);
    uint8_t* work = state.work;
    if (mbType == 0) {
        // In Intra_4x4 a block is predicted from the finished samples of the blocks before it, so
        // prediction and residual must alternate block by block. That is why this one call gets
        // the modes and the coefficients together.
        context->dsp.reconstructIntra4x4(work + kLumaAt, residual.coefficients, flags, modes, residual.lumaCodes, work + 4,
            work + kLumaAt - 1);
    } else {
        // A 16x16 block depends on the macroblock's edges alone, so it is predicted whole and the
        // residual is added afterwards. The availability flags share the argument with the mode
        // and have to stay clear of its two low bits.
        PredIntra16x16(work + kLumaAt, work + 4, work + kLumaAt - 1, flags | ((mbType - 1) & 3));
        AddLumaResidual(context, WorkSamples(state));
    }
    // Both chroma planes use the same mode and flags; V lies at a fixed distance from U in the
    // work area, edges included.
    PredIntraChroma(work + kUAt, work + kChromaTopAt, work + kUAt - 1, flags | chromaMode);
    PredIntraChroma(work + kUAt + kVOffset, work + kChromaTopAt + kVOffset, work + kUAt + kVOffset - 1, flags | chromaMode);
    AddChromaResidual(context, WorkSamples(state));
    StoreWork(context, at);
    return kH264MbOk;
}


// The co-located block of the first list-1 picture: its reference index (-1 when intra or when
// no co-located data is kept), the list it came through and its vector.
struct Colocated {
    // A negative index also covers a missing picture. Temporal prediction then uses index 0
    // without motion, and StillBlock answers false.
    int32_t ref;
    int32_t list;
    Vector mv;
};

// Unpacks one word as KeepColocated packed it. The list is not part of the word, so the caller
// passes the one it took the word from.
[[gnu::always_inline]] inline Colocated ColocatedFrom(uint32_t word, int32_t list)
{
    const H264ColocatedMotion motion = H264ReadColocatedWord(word);
    return Colocated { motion.ref, list, Vector { static_cast<int16_t>(motion.x), static_cast<int16_t>(motion.y) } };
}

// The co-located words of macroblock `addr`, null where it is intra or none are kept.
const uint32_t* ColocatedWords(const H264DecoderCore* context, int32_t addr)
{
    const H264StoredPicture* picture = context->store.listLength[1] > 0 ? context->store.list[1][0] : nullptr;
    if (!picture || !picture->colocated || !context->slice.keepColocated)
        return nullptr;
    // The block of words at the same address in the other picture starts with the macroblock's
    // kind; the motion words that follow are used just for an inter macroblock.
    const uint32_t* words = picture->colocated + static_cast<size_t>(addr) * kH264ColocatedWords;
    return words[0] == kH264MbInter ? words : nullptr;
}

// List 0 has precedence, and list 1 is looked at if list 0 was not used. After the kind in word 0,
// the list-0 words of the 16 blocks start at 1 and those of list 1 at 17.
[[gnu::always_inline]] inline Colocated ColocatedIn(const uint32_t* words, int block)
{
    if (!words)
        return Colocated { -1, 0, { 0, 0 } };
    const Colocated l0 = ColocatedFrom(words[1 + block], 0);
    return l0.ref >= 0 ? l0 : ColocatedFrom(words[17 + block], 1);
}

// The co-located words of the macroblocks to come lie far from everything else they read: asked for a few
// macroblocks ahead, they are in the cache when direct prediction reads them. Inlined: GCC takes a function
// that only prefetches for one without effects and drops the calls.
[[gnu::always_inline]] inline void PrefetchColocated(const H264DecoderCore* context, int32_t addr)
{
    const H264StoredPicture* picture = context->store.listLength[1] > 0 ? context->store.list[1][0] : nullptr;
    if (!picture || !picture->colocated)
        return;
    // Near the end of the picture the address is held at the last macroblock, so the pointer stays
    // within the kept words. The two prefetches are 64 bytes apart, one towards each list's words.
    const uint32_t* words = picture->colocated + static_cast<size_t>(std::min(addr + 8, context->mbCount - 1)) * kH264ColocatedWords;
    __builtin_prefetch(words);
    __builtin_prefetch(words + 16);
}

// The smaller of two indexes where a negative one means no reference: 0 and 2 give 0, -1 and 2
// give 2. If both are negative the result is negative too.
int MinPositive(int a, int b)
{
    return a >= 0 && b >= 0 ? std::min(a, b) : std::max(a, b);
}

// The spatial prediction of the whole macroblock, taken once from its neighbours.
struct SpatialDirect {
    int ref[2];
    Vector mv[2];
};

// Filled in place field by field: a copy of the whole would read it back in wider pieces than it was written
// in, which waits for the writes to reach the cache.
void PredictSpatial(const H264MacroblockState& state, SpatialDirect& result)
{
    // Each list takes the smallest reference used to the left, above and above right, with the
    // upper-left block standing in for a missing upper-right one. These entries all lie outside
    // the macroblock, so the result does not depend on its own partitions.
    for (int list = 0; list < 2; ++list) {
        const int8_t* refs = state.ref[list];
        int c = CacheAt(4, -1);
        if (refs[c] == kH264RefUnavailable)
            c = CacheAt(-1, -1);
        result.ref[list] = MinPositive(refs[CacheAt(-1, 0)], MinPositive(refs[CacheAt(0, -1)], refs[c]));
    }
    // With no reference around in either list, both lists use index 0 without motion. The vectors
    // are not written here, so the caller has to pass a zeroed result.
    if (result.ref[0] < 0 && result.ref[1] < 0) {
        result.ref[0] = 0;
        result.ref[1] = 0;
        return;
    }
    for (int list = 0; list < 2; ++list) {
        // The vector is the one a 16x16 partition with this reference would get. An unused list is
        // set to exactly -1, the form the records keep, whichever negative value came out of the
        // neighbours.
        if (result.ref[list] >= 0)
            result.mv[list] = PredictMv(state, list, 0, 0, 4, Shape::Any, result.ref[list]);
        else
            result.ref[list] = -1;
    }
}

// Whether the co-located block counts as still for spatial direct prediction: its picture a short-term
// one, its own index 0 and its vector within one quarter sample.
// A co-located block of index 0 whose vector lies within one quarter sample.
bool StillBlock(const Colocated& col)
{
    return col.ref == 0 && col.mv.x >= -1 && col.mv.x <= 1 && col.mv.y >= -1 && col.mv.y <= 1;
}

bool ColocatedStill(const H264DecoderCore* context, const Colocated& col)
{
    // The list may be empty, in which case no block counts as still.
    const H264StoredPicture* first1 = context->store.listLength[1] > 0 ? context->store.list[1][0] : nullptr;
    return first1 && (first1->flags & kH264ShortTermRef) && StillBlock(col);
}

// The spatial direct prediction of the blocks of `p`: a list's index 0 beside a still co-located block
// predicts without motion.
void FillSpatial(H264MacroblockState& state, const SpatialDirect& spatial, const Partition& p, bool colocatedStill)
{
    for (int list = 0; list < 2; ++list) {
        const int ref = spatial.ref[list];
        // The still test is applied to each list by itself: with references 0 and 1 beside a still
        // block, list 0 gets a zero vector and list 1 keeps its predicted one.
        const Vector mv = ref < 0 || (ref == 0 && colocatedStill) ? Vector { 0, 0 } : spatial.mv[list];
        FillMotion(state, list, p, ref, mv);
    }
}

// Fills the direct prediction of the blocks of `p` (an 8x8 quadrant, or a 4x4 block without the
// 8x8 inference), from the co-located block `colBlock`.
void FillDirect(H264DecoderCore* context, const MbPosition& at, const SpatialDirect& spatial, const Partition& p, int colBlock)
{
    H264MacroblockState& state = *context->macroblocks;
    const Colocated col = ColocatedIn(ColocatedWords(context, at.addr), colBlock);
    if (context->slice.directSpatialMvPred) {
        FillSpatial(state, spatial, p, ColocatedStill(context, col));
        return;
    }
    // An intra co-located macroblock has no motion to scale, so both lists use index 0 and a zero
    // vector.
    if (col.ref < 0) {
        FillMotion(state, 0, p, 0, Vector { 0, 0 });
        FillMotion(state, 1, p, 0, Vector { 0, 0 });
        return;
    }
    // Temporal prediction: the co-located reference is mapped to an index of this slice's list 0,
    // and its vector is divided between the two lists by picture distance.
    const int ref0 = context->store.colocatedMap[col.list][col.ref];
    const int32_t scale = context->store.distScaleFactor[ref0];
    // The scale has 8 fractional bits and 128 rounds to the nearest. For a scale of 128 and a
    // co-located x of 5, (640 + 128) >> 8 is 3 for list 0, and list 1 gets the rest, 3 - 5 = -2.
    const Vector mv0 { static_cast<int16_t>((scale * col.mv.x + 128) >> 8), static_cast<int16_t>((scale * col.mv.y + 128) >> 8) };
    const Vector mv1 { static_cast<int16_t>(mv0.x - col.mv.x), static_cast<int16_t>(mv0.y - col.mv.y) };
    FillMotion(state, 0, p, ref0, mv0);
    FillMotion(state, 1, p, 0, mv1);
}

// The co-located block of each quadrant with the 8x8 inference: its corner block.
constexpr int kCorners[4] = { 0, 3, 12, 15 };

// Direct prediction of quadrant q, appended to the partitions to predict.
void DirectQuadrant(H264DecoderCore* context, const MbPosition& at, const SpatialDirect& spatial, int quadrant,
    Partition* partitions, int& count)
{
    const int8_t qx = static_cast<int8_t>(2 * (quadrant & 1));
    const int8_t qy = static_cast<int8_t>(2 * (quadrant >> 1));
    // With the inference the quadrant moves as one and takes the co-located vector of its outer
    // corner. Without it each 4x4 block follows the co-located block at its own place, which
    // yields four partitions.
    if (context->sps->direct8x8InferenceFlag) {
        const Partition p { qx, qy, 2, 2 };
        FillDirect(context, at, spatial, p, kCorners[quadrant]);
        partitions[count++] = p;
        return;
    }
    for (int8_t y = 0; y < 2; ++y) {
        for (int8_t x = 0; x < 2; ++x) {
            const Partition p { static_cast<int8_t>(qx + x), static_cast<int8_t>(qy + y), 1, 1 };
            FillDirect(context, at, spatial, p, 4 * p.y + p.x);
            partitions[count++] = p;
        }
    }
}

// Direct prediction of a whole macroblock (B_Skip, B_Direct_16x16), appended to the partitions to predict. The
// spatial prediction with the 8x8 inference mostly moves every quadrant alike: the macroblock then fills and
// predicts as one partition, as it would predict four alike quadrants.
void DirectMacroblock(H264DecoderCore* context, const MbPosition& at, const SpatialDirect& spatial, Partition* partitions, int& count)
{
    // Temporal prediction can give each quadrant its own vectors, and without the inference each
    // 4x4 block, so the shortcut below is not tried for them.
    if (!context->slice.directSpatialMvPred || !context->sps->direct8x8InferenceFlag) {
        for (int quadrant = 0; quadrant < 4; ++quadrant)
            DirectQuadrant(context, at, spatial, quadrant, partitions, count);
        return;
    }
    // Only a list's index 0 looks at the co-located blocks.
    bool still[4] = { false, false, false, false };
    const uint32_t* words = spatial.ref[0] == 0 || spatial.ref[1] == 0 ? ColocatedWords(context, at.addr) : nullptr;
    // Non-null words imply that list 1 has a first picture, so its flags can be read without
    // another test. Beside a long-term picture no quadrant counts as still.
    if (words && (context->store.list[1][0]->flags & kH264ShortTermRef)) {
        for (int quadrant = 0; quadrant < 4; ++quadrant)
            still[quadrant] = StillBlock(ColocatedIn(words, kCorners[quadrant]));
    }
    H264MacroblockState& state = *context->macroblocks;
    // The still flag is the one thing that can differ between quadrants. If all four agree, one
    // 16x16 partition is enough; if a single quadrant differs, four 8x8 partitions are made.
    if (still[0] == still[1] && still[0] == still[2] && still[0] == still[3]) {
        const Partition whole { 0, 0, 4, 4 };
        FillSpatial(state, spatial, whole, still[0]);
        partitions[count++] = whole;
        return;
    }
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        const Partition p { static_cast<int8_t>(2 * (quadrant & 1)), static_cast<int8_t>(2 * (quadrant >> 1)), 2, 2 };
        FillSpatial(state, spatial, p, still[quadrant]);
        partitions[count++] = p;
    }
}

// B_Skip: direct prediction, no residual.
void DecodeSkipB(H264DecoderCore* context, const MbPosition& at)
{
    H264MacroblockState& state = *context->macroblocks;
    PrefetchColocated(context, at.addr);
    LoadMotionCache(state, context, at, 2);
    SpatialDirect spatial {};
    if (context->slice.directSpatialMvPred)
        PredictSpatial(state, spatial);
    Partition partitions[16];
    int count = 0;
    DirectMacroblock(context, at, spatial, partitions, count);
    // The result can be ignored: skipping reads nothing from the stream, the caller has already
    // checked the reader, and no residual is parsed that could fail.
    FinishInter(context, at, partitions, count, false);
}

// Prediction lists of B mb_type 1-21: bit 0 list 0, bit 1 list 1, for each partition.
constexpr uint8_t kBPartitionLists[21][2] = {
    { 1, 0 }, { 2, 0 }, { 3, 0 },
    { 1, 1 }, { 1, 1 }, { 2, 2 }, { 2, 2 }, { 1, 2 }, { 1, 2 }, { 2, 1 }, { 2, 1 }, { 1, 3 }, { 1, 3 },
    { 2, 3 }, { 2, 3 }, { 3, 1 }, { 3, 1 }, { 3, 2 }, { 3, 2 }, { 3, 3 }, { 3, 3 },
};

// sub_mb_type of B: lists (bit 0 list 0, bit 1 list 1; 0 direct) and shape (0 8x8, 1 8x4, 2 4x8, 3 4x4).
constexpr uint8_t kBSubLists[13] = { 0, 1, 2, 3, 1, 1, 2, 2, 3, 3, 1, 2, 3 };
// Sub-type 9, for example, has lists 3 and shape 2: two 4x8 blocks predicted from both lists. The
// zero shape of the direct type 0 is a placeholder, since direct quadrants do not use this table.
constexpr uint8_t kBSubShapes[13] = { 0, 0, 0, 0, 1, 2, 1, 2, 1, 2, 3, 3, 3 };

// Handles B types 0 to 22: direct, one or two partitions, and four quadrants. The spatial
// prediction is computed up front, while the cache still holds nothing but the neighbours.
int32_t DecodeInterB(H264DecoderCore* context, const MbPosition& at, uint32_t mbType)
{
    H264MacroblockState& state = *context->macroblocks;
    H264BitReader& reader = context->reader;
    PrefetchColocated(context, at.addr);
    LoadMotionCache(state, context, at, 2);
    Partition partitions[16];
    int count = 0;
    SpatialDirect spatial {};
    if (context->slice.directSpatialMvPred)
        PredictSpatial(state, spatial);
    if (mbType == 0) {
        DirectMacroblock(context, at, spatial, partitions, count);
        return FinishInter(context, at, partitions, count, true);
    }
    if (mbType < 22) {
        static constexpr Partition kShapes[3][2] = {
            { { 0, 0, 4, 4 }, { 0, 0, 0, 0 } },
            { { 0, 0, 4, 2 }, { 0, 2, 4, 2 } },
            { { 0, 0, 2, 4 }, { 2, 0, 2, 4 } },
        };
        static constexpr Shape kPredictShapes[3][2] = {
            { Shape::Any, Shape::Any },
            { Shape::Upper16x8, Shape::Lower16x8 },
            { Shape::Left8x16, Shape::Right8x16 },
        };
        // Types 1 to 3 are 16x16; from 4 on, even types are 16x8 and odd ones 8x16. Type 9 is thus
        // 8x16, and its lists { 1, 2 } predict the left half from list 0 and the right half from
        // list 1.
        const int shape = mbType < 4 ? 0 : (mbType & 1) ? 2 : 1;
        count = shape == 0 ? 1 : 2;
        const uint8_t* lists = kBPartitionLists[mbType - 1];
        int32_t refs[2][2] = { { -1, -1 }, { -1, -1 } };
        // The stream has the list-0 references of all partitions, then those of list 1, and after
        // them the vectors in the same order. Parsing partition by partition would misread it.
        for (int list = 0; list < 2; ++list) {
            for (int i = 0; i < count; ++i) {
                if (!(lists[i] & (1 << list)))
                    continue;
                refs[list][i] = ReadRefIndex(reader, context->slice.numRefIdxActive[list]);
                if (refs[list][i] < 0)
                    return kH264MbBadReference;
            }
        }
        for (int list = 0; list < 2; ++list) {
            for (int i = 0; i < count; ++i) {
                const Partition& p = kShapes[shape][i];
                Vector mv { 0, 0 };
                if (lists[i] & (1 << list))
                    mv = ReadVector(reader, PredictMv(state, list, p.x, p.y, p.w, kPredictShapes[shape][i], refs[list][i]));
                // A partition that does not use this list is filled as well, with index -1 and a
                // zero vector. The next partition then sees it as decoded without this list
                // instead of as not decoded yet.
                FillMotion(state, list, p, refs[list][i], mv);
                partitions[i] = p;
            }
        }
        return FinishInter(context, at, partitions, count, true);
    }
    uint32_t subTypes[4];
    for (uint32_t& subType : subTypes) {
        subType = H264ReadUe(reader);
        if (subType > 12)
            return kH264MbBadSubType;
    }
    Partition direct[16];
    int directCount = 0;
    // Direct quadrants take nothing more from the stream, but their motion must be in the cache
    // before the other quadrants are predicted, because those read it as neighbours.
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        if (subTypes[quadrant] == 0)
            DirectQuadrant(context, at, spatial, quadrant, direct, directCount);
    }
    int32_t refs[2][4] = { { -1, -1, -1, -1 }, { -1, -1, -1, -1 } };
    for (int list = 0; list < 2; ++list) {
        for (int quadrant = 0; quadrant < 4; ++quadrant) {
            // Direct quadrants have no list bits and so no reference in the stream.
            if (!(kBSubLists[subTypes[quadrant]] & (1 << list)))
                continue;
            refs[list][quadrant] = ReadRefIndex(reader, context->slice.numRefIdxActive[list]);
            if (refs[list][quadrant] < 0)
                return kH264MbBadReference;
        }
    }
    static constexpr Partition kSubShapes[4][4] = {
        { { 0, 0, 2, 2 } },
        { { 0, 0, 2, 1 }, { 0, 1, 2, 1 } },
        { { 0, 0, 1, 2 }, { 1, 0, 1, 2 } },
        { { 0, 0, 1, 1 }, { 1, 0, 1, 1 }, { 0, 1, 1, 1 }, { 1, 1, 1, 1 } },
    };
    static constexpr int kSubCounts[4] = { 1, 2, 2, 4 };
    for (int list = 0; list < 2; ++list) {
        for (int quadrant = 0; quadrant < 4; ++quadrant) {
            const uint32_t subType = subTypes[quadrant];
            if (subType == 0)
                continue;
            const int8_t qx = static_cast<int8_t>(2 * (quadrant & 1));
            const int8_t qy = static_cast<int8_t>(2 * (quadrant >> 1));
            // The lower blocks of quadrants 0 and 2 have their upper-right neighbour in quadrants
            // 1 and 3, at (2, 0) and (2, 2). If that quadrant is direct its motion is already in
            // the cache, yet it comes later in decoding order and must count as unavailable.
            const int laterC = quadrant == 0 ? CacheAt(2, 0) : quadrant == 2 ? CacheAt(2, 2) : -1;
            for (int i = 0; i < kSubCounts[kBSubShapes[subType]]; ++i) {
                const Partition& s = kSubShapes[kBSubShapes[subType]][i];
                const Partition p { static_cast<int8_t>(qx + s.x), static_cast<int8_t>(qy + s.y), s.w, s.h };
                Vector mv { 0, 0 };
                if (kBSubLists[subType] & (1 << list))
                    mv = ReadVector(reader, PredictMv(state, list, p.x, p.y, p.w, Shape::Any, refs[list][quadrant], laterC));
                FillMotion(state, list, p, refs[list][quadrant], mv);
                // The blocks are visited once for each list but are to be predicted once, and by
                // the second pass the motion of both lists is complete.
                if (list == 1)
                    partitions[count++] = p;
            }
        }
    }
    // The direct partitions go last. A quadrant adds at most four partitions whether direct or
    // not, so the total stays within 16.
    for (int i = 0; i < directCount; ++i)
        partitions[count++] = direct[i];
    return FinishInter(context, at, partitions, count, true);
}

int32_t DecodeMacroblock(H264DecoderCore* context, const MbPosition& at)
{
    uint32_t mbType = H264ReadUe(context->reader);
    if (context->reader.failed)
        return kH264MbBadIntraType;
    if (context->slice.sliceType == kH264SliceP) {
        if (mbType < 5)
            return DecodeInterP(context, at, mbType);
        if (mbType > 30)
            return kH264MbBadInterType;
        mbType -= 5;
    } else if (context->slice.sliceType == kH264SliceB) {
        if (mbType < 23)
            return DecodeInterB(context, at, mbType);
        if (mbType > 48)
            return kH264MbBadInterType;
        mbType -= 23;
    }
    if (mbType > 25) {
        return kH264MbBadIntraType;
    }
    return DecodeIntra(context, at, mbType);
}

// The picture's motion as later B pictures read it: per macroblock its kind, then the list-0 and
// list-1 words of its sixteen blocks.
void KeepColocated(H264DecoderCore* context)
{
    // A picture without room for co-located motion is skipped here, and ColocatedWords gives null
    // for it later.
    uint32_t* words = context->store.current->colocated;
    if (!words)
        return;
    const H264MbInfo* info = context->macroblocks->info;
    for (int32_t addr = 0; addr < context->mbCount; ++addr, words += kH264ColocatedWords) {
        const H264MbInfo& mb = info[addr];
        words[0] = mb.kind;
        for (int list = 0; list < 2; ++list) {
#if defined(__SSE2__)
            // A row of four blocks at a time: each vector is x in the low 16 bits of a lane, y in the high
            // ones, which two masks move to the word's fields.
            for (int y = 0; y < 4; ++y) {
                // Rows 0 and 1 belong to the upper quadrants 0 and 1, rows 2 and 3 to the lower
                // quadrants 2 and 3. Each index serves two neighbouring lanes.
                const int8_t left = mb.ref[list][(y >> 1) * 2];
                const int8_t right = mb.ref[list][(y >> 1) * 2 + 1];
                const __m128i refs = _mm_setr_epi32(static_cast<int32_t>(H264ColocatedWord(left, 0, 0)),
                    static_cast<int32_t>(H264ColocatedWord(left, 0, 0)), static_cast<int32_t>(H264ColocatedWord(right, 0, 0)),
                    static_cast<int32_t>(H264ColocatedWord(right, 0, 0)));
                const __m128i vectors = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mb.mv[list][4 * y]));
                const __m128i x = _mm_and_si128(vectors, _mm_set1_epi32(0x3FFF));
                // The y component starts at bit 16; moved down by 2 it starts at bit 14, and the
                // mask keeps 12 bits of it. The word thus has x in bits 0 to 13, y in bits 14 to
                // 25 and the reference above them.
                const __m128i vertical = _mm_and_si128(_mm_srli_epi32(vectors, 2), _mm_set1_epi32(0xFFF << 14));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(words + 1 + 16 * list + 4 * y),
                    _mm_or_si128(_mm_or_si128(x, vertical), refs));
            }
#else
            for (int block = 0; block < 16; ++block) {
                // The quadrant of a raster block: block 6 is in the upper half and the right half,
                // giving 1, and block 13 in the lower half and the left half, giving 2.
                const int8_t ref = mb.ref[list][(block >> 3) * 2 + ((block & 3) >> 1)];
                words[1 + 16 * list + block] = H264ColocatedWord(ref, mb.mv[list][block][0], mb.mv[list][block][1]);
            }
#endif
        }
    }
}

// Filters each macroblock row once the row below it is decoded: the intra prediction of that row has
// read the samples above it unfiltered by then, and the filter of a row changes only that row and the
// bottom of the one above. The rows are still in the cache when they are filtered.
class RowDeblocker {
public:
    RowDeblocker(H264DecoderCore* context, const H264MbInfo* info)
        : context_(context)
        , info_(info)
        , on_(context->slice.deblock != 0)
    {
    }

    // The macroblock rows before `completeRows` are decoded.
    void DecodedRows(int32_t completeRows)
    {
        if (!on_)
            return;
        // With three rows complete, rows 0 and 1 are filtered and row 2 waits for the one below
        // it. Calling again with the same count does nothing, so the caller may report after every
        // macroblock.
        for (; next_ + 1 < completeRows; ++next_)
            H264DeblockRow(context_, info_, next_);
    }

    // Filters what is left once the whole picture is decoded, above all the last row, which has no
    // row below to wait for.
    void Finish()
    {
        if (!on_)
            return;
        for (; next_ < context_->heightMbs; ++next_)
            H264DeblockRow(context_, info_, next_);
    }

private:
    H264DecoderCore* context_;
    const H264MbInfo* info_;
    bool on_;
    // The first row not filtered yet. It moves only forward, so no row is filtered twice.
    int32_t next_ = 0;
};

} // namespace

// Frees the records before the state that points to them. Clearing the pointer makes a repeated
// call harmless and lets EnsureState start afresh.
void H264FreeMacroblockState(H264DecoderCore* context)
{
    H264MacroblockState* state = context->macroblocks;
    if (!state)
        return;
    MemFree(state->info);
    MemFree(state);
    context->macroblocks = nullptr;
}

// The records stay owned by the context. The pointer is null before the first slice and becomes
// invalid when the state is freed or rebuilt for another macroblock count.
const H264MbInfo* H264MacroblockRecords(const H264DecoderCore* context)
{
    return context->macroblocks ? context->macroblocks->info : nullptr;
}

// The outcome of the last macroblock that DecodeMacroblock was given. If a slice failed and this
// is still kH264MbOk, the cause lay elsewhere, for example in a stream that ended before the
// picture was full.
int32_t H264LastMacroblockResult(const H264DecoderCore* context)
{
    return context->macroblocks ? context->macroblocks->lastResult : 0;
}

// Decodes a slice that has to cover the whole picture: the walk starts at address 0, and data that
// ends before the last macroblock gives 0. The result is 1 when the picture is complete.
int32_t H264DecodeSliceData(H264DecoderCore* context)
{
    H264MacroblockState* state = EnsureState(context);
    if (!state || !context->store.current)
        return 0;
    state->lastResult = kH264MbOk;
    H264BitReader& reader = context->reader;
    const bool intraSlice = context->slice.sliceType == kH264SliceI;
    RowDeblocker deblocker(context, state->info);
    MbWalk walk(context->widthMbs);
    while (walk.At().addr < context->mbCount) {
        if (!intraSlice) {
            // In P and B slices a count of skipped macroblocks stands before each coded one, and
            // it may be 0.
            uint32_t run = H264ReadUe(reader);
            if (reader.failed)
                return 0;
            const bool skipped = run > 0;
            // A run longer than the rest of the picture stops at its end, so no record beyond the
            // last is touched.
            for (; run > 0 && walk.At().addr < context->mbCount; --run, walk.Next()) {
                if (context->slice.sliceType == kH264SliceB)
                    DecodeSkipB(context, walk.At());
                else
                    DecodeSkip(context, walk.At());
            }
            // The row the walk stands in is still incomplete, and its number equals that of the
            // finished rows above it.
            deblocker.DecodedRows(walk.At().y);
            if (walk.At().addr >= context->mbCount)
                break;
            // A slice may end with a run of skipped macroblocks. After a run of 0 a coded
            // macroblock must follow, so the question is not asked.
            if (skipped && !H264MoreRbspData(reader))
                break;
        }
        const int32_t result = DecodeMacroblock(context, walk.At());
        if (result != kH264MbOk) {
            state->lastResult = result;
            return 0;
        }
        walk.Next();
        deblocker.DecodedRows(walk.At().y);
        // Reading past the end of the data does not stop a macroblock by itself, so the position
        // is checked after each one.
        if (H264BitsLeft(reader) < 0)
            return 0;
        if (!H264MoreRbspData(reader))
            break;
    }
    if (walk.At().addr < context->mbCount)
        return 0;
    // The last row must be filtered before the borders are made, since they repeat the outermost
    // samples of the finished picture.
    deblocker.Finish();
    // Only a reference picture can be a later B picture's first list-1 picture.
    if (context->nalRefIdc != 0) {
        KeepColocated(context);
        H264FillBorders(*context->store.current, context->width, context->height);
    }
    return 1;
}

// Repeats the outermost samples around each plane, so that motion vectors pointing outside the
// picture find samples there. The chroma planes are half as wide and high as luma, and so is their
// border.
void H264FillBorders(const H264StoredPicture& picture, int32_t width, int32_t height)
{
    ReplicatePlaneBorders<kH264BorderSize>(picture.y, picture.buffer.lumaStride, width, height);
    ReplicatePlaneBorders<kH264BorderSize / 2>(picture.u, picture.buffer.chromaStride, width / 2, height / 2);
    ReplicatePlaneBorders<kH264BorderSize / 2>(picture.v, picture.buffer.chromaStride, width / 2, height / 2);
}

} // namespace quellar
