#pragma once

// What the macroblock decoder's files share: the work area and motion cache of the macroblock being decoded, where
// it lies, its partitions and its samples, and the inter prediction that fills the work area or the picture from
// the motion cache.

#include "codecs/h264/H264DecoderCore.h"
#include "codecs/h264/H264Dsp.h"
#include "codecs/h264/H264Macroblock.h"

#include <cstdint>

namespace quellar {

// Per-picture macroblock records and the work area of the macroblock being decoded.
struct H264MacroblockState {
    H264MbInfo* info;
    int32_t count;
    int32_t lastResult;
    // Pitch 32: row 0 holds the luma corner (column 3), the 16 samples above and the 4 above
    // right; rows 1-16 the left sample and the macroblock; row 17 the chroma corners and top
    // lines; rows 18-25 the chroma left samples and the U and V blocks, V 16 columns right of U.
    alignas(16) uint8_t work[26 * kH264WorkPitch];
    // Reference indexes and vectors of the macroblock and its neighbours, 8 columns per row:
    // row 0 the blocks above, column 0 those to the left, column 5 of row 0 the block above right.
    int8_t ref[2][40];
    int16_t mv[2][40][2];
};

namespace h264mb {

constexpr int32_t kPitch = kH264WorkPitch;
constexpr int32_t kLumaAt = kPitch + 4;
constexpr int32_t kChromaTopAt = 17 * kPitch + 4;
constexpr int32_t kUAt = 18 * kPitch + 4;
constexpr int32_t kVOffset = 16;

constexpr int CacheAt(int x, int y)
{
    return (y + 1) * 8 + x + 1;
}

struct Partition {
    int8_t x, y, w, h; // in 4x4 blocks
};

struct MbPosition {
    int32_t x;
    int32_t y;
    int32_t addr;
    bool left;
    bool top;
    bool topRight;
    bool topLeft;
};

// The samples of one macroblock: in the work area or in the picture.
struct MbSamples {
    uint8_t* luma;
    uint8_t* u;
    uint8_t* v;
    intptr_t lumaPitch;
    intptr_t chromaPitch;
};

inline MbSamples PictureSamples(const H264DecoderCore* context, const MbPosition& at)
{
    const H264StoredPicture& picture = *context->store.current;
    const intptr_t lumaStride = picture.buffer.lumaStride;
    const intptr_t chromaStride = picture.buffer.chromaStride;
    const intptr_t chromaAt = (8 * at.y) * chromaStride + 8 * at.x;
    return MbSamples { picture.y + (16 * at.y) * lumaStride + 16 * at.x, picture.u + chromaAt, picture.v + chromaAt, lumaStride,
        chromaStride };
}

// The macroblock's samples in the work buffer, where predictions are put together.
inline MbSamples WorkSamples(H264MacroblockState& state)
{
    return MbSamples { state.work + kLumaAt, state.work + kUAt, state.work + kUAt + kVOffset, kPitch, kPitch };
}

// A macroblock that predicts as one block, where that takes one pass over its samples, is predicted
// straight into the picture, without the work buffer: a copy of one picture's whole luma and chroma
// samples, or the weighting of a prediction from each list with unequal implicit weights. Whether it was.
bool PredictPlainMacroblock(H264DecoderCore* context, const MbPosition& at, const Partition* partitions, int count);

// Predicts every partition from the motion cache; a partition whose reference is missing gets
// no prediction.
void PredictInter(H264DecoderCore* context, const MbPosition& at, const Partition* partitions, int count);

} // namespace h264mb

} // namespace quellar
