#pragma once

#include "codecs/h264/H264BitReader.h"

#include <cstdint>

namespace quellar {

struct H264DecoderCore;

// Parts of H264MacroblockTypeWord the residual reader looks at.
constexpr uint32_t kH264MbKindShift = 25;
constexpr uint32_t kH264MbKindIntra4x4 = 1;
constexpr uint32_t kH264MbKindIntra16x16 = 2;
constexpr uint32_t kH264MbKindPcm = 3;

// Block code bits for the CAVLC block decoder.
constexpr uint32_t kH264BlockStrideMask = 0x0F;     // row length of the total-coefficient cache
constexpr uint32_t kH264BlockLeftInside = 0x10;     // the left block lies inside the macroblock
constexpr uint32_t kH264BlockAboveInside = 0x20;    // the above block lies inside the macroblock
constexpr uint32_t kH264BlockLeftMacroblock = 0x40; // the left macroblock is available
constexpr uint32_t kH264BlockAboveMacroblock = 0x80;
constexpr uint32_t kH264BlockDCScale = 0x8000;      // one DC scale for all, raster zigzag
constexpr uint32_t kH264BlockQpShift = 16;
constexpr uint32_t kH264BlockAC = 0x0F000000;       // at most 15 coefficients, index 0 kept
constexpr uint32_t kH264BlockFull = 0x10000000;
// Row lengths of the luma and chroma total-coefficient caches.
constexpr uint32_t kH264LumaCacheStride = 5;
constexpr uint32_t kH264ChromaCacheStride = 3;

// The residual of the current macroblock, as the reconstruction reads it.
struct H264ResidualState {
    // 16 luma blocks, then U 0-3 and V 0-3; each block transposed (index 4x + y). I_PCM keeps
    // its 384 samples here as bytes.
    int16_t coefficients[384];
    uint32_t lumaCodes;   // two bits per luma block in raster order
    uint32_t chromaCodes; // U blocks at bits 0-7, V at 8-15
    uint32_t mbType;      // H264MacroblockTypeWord of the macroblock being read
    uint32_t flags;       // availability: 0x40 left, 0x80 above
    uint32_t codedBlockPattern;
    // TotalCoeff per 4x4 block: row 0 the blocks above, column 0 the blocks to the left.
    uint8_t lumaCount[5 * 5];
    uint8_t chromaCount[2][3 * 3];
};

// Index of block (x, y) of the macroblock in a cache of `stride` columns.
constexpr uint32_t H264CacheIndex(uint32_t x, uint32_t y, uint32_t stride)
{
    return (y + 1) * stride + x + 1;
}

// The generic CAVLC decoders (entries 10 and 11 of the routine table).
int32_t H264DecodeCavlcBlock(H264BitReader& reader, uint32_t blockCode, uint8_t* cacheEntry, int16_t* block, const int32_t* scaleRow);
void H264DecodeCavlcChromaDC(H264BitReader& reader, int32_t factor, int16_t* levels);

// The DC levels of `planes` chroma planes one after the other, four to a plane, the reader held in
// registers across them: the residual reader's form of entry 11.
void H264DecodeCavlcChromaDCPlanes(H264BitReader& reader, int32_t planes, int32_t factor, int16_t* levels);
// The residual reader's form of entry 10: the `count` blocks listed in `blocks` (raster indexes in
// a grid of `stride - 1` columns, `stride` being the luma or the chroma cache's) in one call, the
// reader held in registers across them. Each takes `blockCode` with its own inside-neighbour bits,
// its coefficients at `coefficients + 16 * index` and its count in `counts` at H264CacheIndex;
// chroma indexes 4-7 are the V blocks, with the V cache right after the U one. Answers two bits a
// block at bits 2 * index: 0 for no coefficients, 1 for the first scan position's alone, 3 for more
// (H264DecodeCavlcBlock's answer 0, 1 or more); a block not listed has 0.
uint32_t H264DecodeCavlcBlocks(H264BitReader& reader, const uint8_t* blocks, int32_t count, uint32_t blockCode,
    uint8_t* counts, int16_t* coefficients, const int32_t* scaleRow);

// Reads everything after the prediction syntax of a non-PCM macroblock: 0, or -3 when the
// macroblock is broken (coded_block_pattern out of range, a block the slice cannot continue
// after, or a read past the stream's end).
int32_t H264DecodeResidual(H264DecoderCore* context);

// I_PCM: aligns the reader, takes the 384 samples, restarts the reader after them and marks
// every block of the macroblock as holding 16 coefficients.
void H264ReadPcm(H264DecoderCore* context);
// Copies the I_PCM samples into the work buffer (`u` with V 16 bytes to the right).
void H264ReconstructPcm(const H264DecoderCore* context, uint8_t* luma, uint8_t* u);

} // namespace quellar
