/*
 * Reads the coefficient part of a macroblock from the bit stream and leaves it, already scaled, in
 * context->residual for the reconstruction. H264DecodeResidual finds the coded block pattern,
 * applies a QP change, then runs one of two luma paths and, where the pattern asks for it, the
 * chroma path. All of them work on the total-coefficient caches, whose entries for the blocks
 * above and to the left must be filled beforehand. I_PCM macroblocks take H264ReadPcm and then
 * H264ReconstructPcm instead, which use the coefficient array as plain bytes.
 */
#include "codecs/h264/H264Residual.h"

#include "codecs/h264/H264CavlcTables.h"
#include "codecs/h264/H264DecoderCore.h"
#include "codecs/h264/H264Transform.h"

#include <array>
#include <cstring>

namespace quellar {

namespace {

// The luma blocks in the standard's order, quadrant by quadrant, as raster block indexes.
constexpr uint8_t kQuadrantBlocks[16] = { 0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15 };
// The AC blocks of U, then of V.
constexpr uint8_t kChromaBlocks[8] = { 0, 1, 2, 3, 4, 5, 6, 7 };

// The luma blocks each coded_block_pattern luma value codes, in kQuadrantBlocks' order: a look-up
// rather than a branch per quadrant, which the pattern decides.
using PatternBlocks = std::array<std::array<uint8_t, 16>, 16>;

// Pattern 5 has bits 0 and 2 set, so its list is quadrants 0 and 2: 0, 1, 4, 5, 8, 9, 12, 13. The
// tail stays 0, which is also a real block index, so the length of a list must come from the
// pattern, as in DecodeLuma4x4.
constexpr PatternBlocks MakePatternBlocks()
{
    PatternBlocks lists {};
    for (uint32_t pattern = 0; pattern < 16; ++pattern) {
        uint32_t count = 0;
        for (uint32_t quadrant = 0; quadrant < 4; ++quadrant) {
            if (!(pattern & (1u << quadrant)))
                continue;
            for (uint32_t i = 0; i < 4; ++i)
                lists[pattern][count++] = kQuadrantBlocks[4 * quadrant + i];
        }
    }
    return lists;
}

constexpr PatternBlocks kPatternBlocks = MakePatternBlocks();

// The bits of a block code every block of the macroblock shares.
uint32_t SharedBlockCode(uint32_t stride, uint32_t flags, int32_t qpDiv6, uint32_t size)
{
    // Other bits of flags are masked off because they would change the meaning of the code. Stride
    // 5, left available, a qpDiv6 of 4 and the AC size give 0x0F040045.
    return stride | (flags & (kH264BlockLeftMacroblock | kH264BlockAboveMacroblock))
        | static_cast<uint32_t>(qpDiv6) << kH264BlockQpShift | size;
}

// Sets the macroblock's own entries only; row 0 and column 0 hold the neighbours' counts, which
// the block decoder still needs.
void ClearCurrentCounts(H264ResidualState& state, uint8_t value)
{
    for (uint32_t y = 0; y < 4; ++y) {
        for (uint32_t x = 0; x < 4; ++x)
            state.lumaCount[H264CacheIndex(x, y, kH264LumaCacheStride)] = value;
    }
    for (auto& plane : state.chromaCount) {
        for (uint32_t y = 0; y < 2; ++y) {
            for (uint32_t x = 0; x < 2; ++x)
                plane[H264CacheIndex(x, y, kH264ChromaCacheStride)] = value;
        }
    }
}

// QP + delta modulo 52 for any delta the stream can code.
int32_t WrapQp(int32_t qp, int32_t delta)
{
    // The sum is taken in 64 bits because it could overflow 32. The remainder keeps the sum's
    // sign, hence the correction: QP 2 with delta -5 gives -3 and then 49.
    const int64_t sum = (static_cast<int64_t>(qp) + delta) % 52;
    return static_cast<int32_t>(sum < 0 ? sum + 52 : sum);
}

// The Intra_16x16 DC levels are transformed before they are scaled: scaled first, a large level
// of a valid stream would leave the 16 bits of its coefficient. The result is the standard's dcY.
void TransformAndScaleLumaDC(const int16_t* levels, int32_t factor, int16_t* lumaCoefficients)
{
    int16_t transformed[16];
    int32_t work[16];
    // Both passes are 4-point Hadamard transforms with the outputs in the standard's order: a + b
    // + c + d, a + b - c - d, a - b - c + d, a - b + c - d.
    for (int row = 0; row < 4; ++row) {
        const int16_t* in = levels + 4 * row;
        const int32_t s0 = in[0] + in[1];
        const int32_t s1 = in[0] - in[1];
        const int32_t s2 = in[2] + in[3];
        const int32_t s3 = in[2] - in[3];
        work[4 * row + 0] = s0 + s2;
        work[4 * row + 1] = s0 - s2;
        work[4 * row + 2] = s1 - s3;
        work[4 * row + 3] = s1 + s3;
    }
    for (int column = 0; column < 4; ++column) {
        const int64_t s0 = int64_t { work[column] } + work[4 + column];
        const int64_t s1 = int64_t { work[column] } - work[4 + column];
        const int64_t s2 = int64_t { work[8 + column] } + work[12 + column];
        const int64_t s3 = int64_t { work[8 + column] } - work[12 + column];
        const int64_t out[4] = { s0 + s2, s0 - s2, s1 - s3, s1 + s3 };
        for (int row = 0; row < 4; ++row) {
            // A lone DC level of 4 reaches all 16 outputs as 4; with a factor of 10 each becomes
            // (40 + 2) >> 2 = 10. The clamp keeps an extreme level from wrapping in 16 bits.
            const int64_t value = (out[row] * factor + 2) >> 2;
            transformed[4 * row + column] = static_cast<int16_t>(value < -32768 ? -32768 : value > 32767 ? 32767 : value);
        }
    }
    for (int block = 0; block < 16; ++block)
        lumaCoefficients[16 * block] = transformed[block];
}

// The chroma DC levels, like the luma ones, are transformed before they are scaled.
void TransformAndScaleChromaDC(const int16_t* levels, int32_t factor, int16_t* planeCoefficients)
{
    const int64_t c0 = levels[0];
    const int64_t c1 = levels[1];
    const int64_t c2 = levels[2];
    const int64_t c3 = levels[3];
    const int64_t sums[4] = { c0 + c1 + c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3, c0 - c1 - c2 + c3 };
    for (int block = 0; block < 4; ++block) {
        // Halved without rounding, unlike luma: with a factor of 11, a sum of 3 gives 33 >> 1 = 16
        // and a sum of -3 gives -17.
        const int64_t value = (sums[block] * factor) >> 1;
        planeCoefficients[16 * block] = static_cast<int16_t>(value < -32768 ? -32768 : value > 32767 ? 32767 : value);
    }
}

void DecodeIntra16x16Luma(H264DecoderCore* context, uint32_t lumaPattern)
{
    H264ResidualState& state = context->residual;
    H264BitReader& reader = context->reader;
    const int32_t* scaleRow = kH264DequantTable[context->qp.qpMod6].data();
    // A unit scale and a QP shift of 0 make the block decoder return raw levels, which the
    // transform has to see before any scaling.
    static constexpr int32_t kUnitScale[16] = { 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1 };
    int16_t dcLevels[16];
    uint8_t* firstEntry = &state.lumaCount[H264CacheIndex(0, 0, kH264LumaCacheStride)];
    const int32_t dcAnswer = context->dsp.decodeBlock(reader,
        SharedBlockCode(kH264LumaCacheStride, state.flags, 0, kH264BlockFull) | kH264BlockDCScale, firstEntry, dcLevels,
        kUnitScale);
    // The DC block's count is not a neighbour's count: only AC blocks leave theirs.
    *firstEntry = 0;
    TransformAndScaleLumaDC(dcLevels, scaleRow[0] << context->qp.qpDiv6, state.coefficients);
    // One DC level spreads over the whole macroblock, so the blocks are marked together:
    // 0x55555555 is a 1 in each of the 16 two-bit fields.
    const uint32_t dcOnlyCode = dcAnswer > 0 ? 1 : 0;
    if (lumaPattern == 0) {
        state.lumaCodes = dcOnlyCode ? 0x55555555u : 0;
        return;
    }
    // An AC block's code is 3 whenever it holds a coefficient, which covers the DC-only code 1.
    state.lumaCodes = H264DecodeCavlcBlocks(reader, kQuadrantBlocks, 16,
                          SharedBlockCode(kH264LumaCacheStride, state.flags, context->qp.qpDiv6, kH264BlockAC),
                          state.lumaCount, state.coefficients, scaleRow)
        | (dcOnlyCode ? 0x55555555u : 0);
}

void DecodeLuma4x4(H264DecoderCore* context, uint32_t lumaPattern)
{
    H264ResidualState& state = context->residual;
    const int32_t* scaleRow = kH264DequantTable[context->qp.qpMod6].data();
    // Four blocks for each set bit: pattern 5 gives 8, pattern 0 gives none.
    const int32_t count = 4 * static_cast<int32_t>((lumaPattern & 1) + (lumaPattern >> 1 & 1) + (lumaPattern >> 2 & 1) + (lumaPattern >> 3));
    state.lumaCodes = H264DecodeCavlcBlocks(context->reader, kPatternBlocks[lumaPattern].data(), count,
        SharedBlockCode(kH264LumaCacheStride, state.flags, context->qp.qpDiv6, kH264BlockFull), state.lumaCount,
        state.coefficients, scaleRow);
}

void DecodeChroma(H264DecoderCore* context, uint32_t chromaPattern)
{
    H264ResidualState& state = context->residual;
    const int32_t* scaleRow = kH264DequantTable[context->qp.chromaQpMod6].data();
    const int32_t dcFactor = scaleRow[0] << context->qp.chromaQpDiv6;
    int16_t dcLevels[8];
    H264DecodeCavlcChromaDCPlanes(context->reader, 2, 1, dcLevels);
    for (int plane = 0; plane < 2; ++plane)
        TransformAndScaleChromaDC(dcLevels + 4 * plane, dcFactor, state.coefficients + 256 + 64 * plane);
    int16_t* coefficients = state.coefficients + 256;
    uint32_t codes = 0;
    if (chromaPattern == 2) {
        // The single call below covers both planes starting from chromaCount[0], so the V cache
        // has to begin right after U's 9 entries.
        static_assert(sizeof(state.chromaCount[0]) == kH264ChromaCacheStride * kH264ChromaCacheStride);
        codes = H264DecodeCavlcBlocks(context->reader, kChromaBlocks, 8,
            SharedBlockCode(kH264ChromaCacheStride, state.flags, context->qp.chromaQpDiv6, kH264BlockAC), state.chromaCount[0],
            coefficients, scaleRow);
    }
    // As for Intra_16x16, an AC block's 3 covers its DC-only 1.
    for (uint32_t block = 0; block < 8; ++block)
        codes |= static_cast<uint32_t>(coefficients[16 * block] != 0) << (2 * block);
    state.chromaCodes = codes;
}

} // namespace

// The steps follow the order of the stream. Failed reads inside the blocks are noticed only at the
// end, so the residual may be partly filled when this returns -3.
int32_t H264DecodeResidual(H264DecoderCore* context)
{
    H264ResidualState& state = context->residual;
    H264BitReader& reader = context->reader;
    // Blocks the pattern leaves out are not visited later, so their counts must become 0 here for
    // the blocks that use them as neighbours.
    ClearCurrentCounts(state, 0);
    state.lumaCodes = 0;
    state.chromaCodes = 0;

    const uint32_t kind = (state.mbType >> kH264MbKindShift) & 3;
    uint32_t pattern;
    if (kind == kH264MbKindIntra16x16) {
        pattern = (state.mbType >> 15) & 0x3F;
    } else {
        const uint32_t codeNum = H264ReadUe(reader);
        if (codeNum > 47 || reader.failed)
            return -3;
        pattern = kind == kH264MbKindIntra4x4 ? kH264CodedBlockPatternIntra[codeNum] : kH264CodedBlockPatternInter[codeNum];
    }
    state.codedBlockPattern = pattern;

    // The delta is in the stream only under this condition; read at other times it would swallow
    // bits of the next element. The new QP stays in context->qp as the base for the next delta.
    if (pattern != 0 || kind == kH264MbKindIntra16x16) {
        const int32_t delta = H264ReadSe(reader);
        if (delta != 0)
            H264SetQp(context->qp, context->slice.chromaQp, WrapQp(context->qp.qp, delta));
    }

    const uint32_t lumaPattern = pattern & 15;
    if (kind == kH264MbKindIntra16x16)
        DecodeIntra16x16Luma(context, lumaPattern);
    else
        DecodeLuma4x4(context, lumaPattern);

    // Pattern 3 has no meaning; it reads like 2, as the Inter and Intra tables never give it.
    const uint32_t chromaPattern = pattern >> 4;
    if (chromaPattern != 0)
        DecodeChroma(context, chromaPattern >= 2 ? 2 : 1);

    if (reader.failed || H264BitsLeft(reader) < 0)
        return -3;
    return 0;
}

void H264ReadPcm(H264DecoderCore* context)
{
    H264BitReader& reader = context->reader;
    // Rounds up to a whole byte: bit 13 gives byte 2, and so does bit 16.
    const uint32_t at = static_cast<uint32_t>((H264BitPosition(reader) + 7) / 8);
    uint8_t* samples = reinterpret_cast<uint8_t*>(context->residual.coefficients);
    for (uint32_t i = 0; i < 384; ++i)
        samples[i] = at + i < reader.limit ? reader.start[at + i] : 0;
    // Restart the reader on the byte after the samples.
    H264SeekToBit(reader, static_cast<int32_t>(8 * (at + 384)));
    // The array now holds sample bytes, so no block may be marked as having coefficients.
    context->residual.lumaCodes = 0;
    context->residual.chromaCodes = 0;
    context->residual.codedBlockPattern = 0;
    ClearCurrentCounts(context->residual, 16);
}

// Needs the bytes H264ReadPcm left: 256 luma, 64 U from offset 256 and 64 V from 320, with rows
// packed there but kH264WorkPitch apart in the output.
void H264ReconstructPcm(const H264DecoderCore* context, uint8_t* luma, uint8_t* u)
{
    const uint8_t* samples = reinterpret_cast<const uint8_t*>(context->residual.coefficients);
    for (int y = 0; y < 16; ++y)
        std::memcpy(luma + y * kH264WorkPitch, samples + 16 * y, 16);
    for (int y = 0; y < 8; ++y) {
        std::memcpy(u + y * kH264WorkPitch, samples + 256 + 8 * y, 8);
        std::memcpy(u + 16 + y * kH264WorkPitch, samples + 320 + 8 * y, 8);
    }
}

} // namespace quellar
