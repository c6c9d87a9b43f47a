#pragma once

#include "codecs/h264/H264Dsp.h"

#include <cassert>
#include <cstdint>

namespace quellar {

// Availability flags of the current macroblock.
constexpr uint32_t kH264LeftAvailable = 0x40;
constexpr uint32_t kH264TopAvailable = 0x80;
constexpr uint32_t kH264TopRightAvailable = 0x100;

// Byte r: the availability bits of block row r (bit k top-right, bit 4+k left of block k),
// indexed by (flags >> 6) & 7.
extern const uint32_t kIntra4x4AvailabilityTable[8];

// A 4x4 predictor: `top` holds p[0..7,-1], `left` p[-1,0..3] at pitch 32 with the corner one
// pitch above; `availability` is the working word shifted to the block (bit 0 top-right, bit 4
// left, bit 8 top).
using H264Intra4x4Predictor = void (*)(uint8_t* dst, const uint8_t* top, const uint8_t* left, uint32_t availability);
extern const H264Intra4x4Predictor kIntra4x4PredictorTable[9];

void PredIntra4x4Vertical(uint8_t* dst, const uint8_t* top, const uint8_t* left, uint32_t availability);
void PredIntra4x4Horizontal(uint8_t* dst, const uint8_t* top, const uint8_t* left, uint32_t availability);
void PredIntra4x4DC(uint8_t* dst, const uint8_t* top, const uint8_t* left, uint32_t availability);
void PredIntra4x4DiagonalDownLeft(uint8_t* dst, const uint8_t* top, const uint8_t* left, uint32_t availability);
void PredIntra4x4DiagonalDownRight(uint8_t* dst, const uint8_t* top, const uint8_t* left, uint32_t availability);
void PredIntra4x4VerticalRight(uint8_t* dst, const uint8_t* top, const uint8_t* left, uint32_t availability);
void PredIntra4x4HorizontalDown(uint8_t* dst, const uint8_t* top, const uint8_t* left, uint32_t availability);
void PredIntra4x4VerticalLeft(uint8_t* dst, const uint8_t* top, const uint8_t* left, uint32_t availability);
void PredIntra4x4HorizontalUp(uint8_t* dst, const uint8_t* top, const uint8_t* left, uint32_t availability);

// Predicts and reconstructs the sixteen blocks in raster order. `modes`: four bytes per block
// row, rows eight bytes apart; `topLine`: 16 samples and the 4 top-right ones, the corner before
// them; `leftColumn`: 16 samples at pitch 32, the corner one pitch above.
void ReconstructIntra4x4Macroblock(uint8_t* luma, const int16_t* coefficients, uint32_t availability,
    const uint8_t* modes, uint32_t residualCodes, const uint8_t* topLine, const uint8_t* leftColumn);

// The loop of every routine set's ReconstructIntra4x4Macroblock; each set adds a block's residual (the whole
// transform, or its DC alone) with its own routines, which the loop calls directly so they can be inlined.
template<H264AddIdctRoutine AddIdct, H264AddDCRoutine AddDC>
void ReconstructIntra4x4With(uint8_t* luma, const int16_t* coefficients, uint32_t availability, const uint8_t* modes,
    uint32_t residualCodes, const uint8_t* topLine, const uint8_t* leftColumn)
{
    constexpr int32_t kPitch = kH264WorkPitch;
    const uint32_t table = kIntra4x4AvailabilityTable[(availability >> 6) & 7];
    // For the blocks of row 0 right of the first, the left column lies in the work buffer but
    // the corner comes from the caller's top line; this column joins the two.
    uint8_t joined[5 * kPitch];
    for (int r = 0; r < 4; ++r) {
        uint32_t working = (table >> (8 * r)) & 0xFF;
        if (r > 0 || (availability & kH264TopAvailable))
            working |= 0xF00;
        for (int k = 0; k < 4; ++k) {
            uint8_t* dst = luma + 4 * kPitch * r + 4 * k;
            const uint8_t* top = r == 0 ? topLine + 4 * k : dst - kPitch;
            const uint8_t* left = k == 0 ? leftColumn + 4 * kPitch * r : dst - 1;
            if (r == 0 && k > 0) {
                joined[0] = topLine[4 * k - 1];
                for (int y = 0; y < 4; ++y)
                    joined[(y + 1) * kPitch] = dst[y * kPitch - 1];
                left = joined + kPitch;
            }
            const uint8_t mode = modes[8 * r + k];
            assert(mode < 9);
            kIntra4x4PredictorTable[mode](dst, top, left, working >> k);
            const uint32_t code = (residualCodes >> (2 * (4 * r + k))) & 3;
            const int16_t* block = coefficients + 16 * (4 * r + k);
            if (code == 3)
                AddIdct(block, dst);
            else if (code != 0)
                AddDC(block[0], dst);
        }
    }
}

// `flagsAndMode`: the availability flags with the mode in the low two bits.
void PredIntra16x16(uint8_t* luma, const uint8_t* topLine, const uint8_t* leftColumn, uint32_t flagsAndMode);
void PredIntraChroma(uint8_t* plane, const uint8_t* topLine, const uint8_t* leftColumn, uint32_t flagsAndMode);
void PredChromaDC(const uint8_t* topLine, const uint8_t* leftColumn, uint8_t* result, uint32_t flags);

} // namespace quellar
