#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quellar {

using H264DequantRows = std::array<std::array<int32_t, 16>, 6>;

// normAdjust4x4: positions with x and y both even take A, both odd B, the others C.
constexpr H264DequantRows MakeH264DequantTable()
{
    constexpr int32_t normAdjust[6][3] = {
        { 10, 16, 13 }, { 11, 18, 14 }, { 13, 20, 16 }, { 14, 23, 18 }, { 16, 25, 20 }, { 18, 29, 23 },
    };
    H264DequantRows table {};
    for (int row = 0; row < 6; ++row) {
        for (int index = 0; index < 16; ++index) {
            const bool xOdd = (index >> 2) & 1;
            const bool yOdd = index & 1;
            table[row][index] = normAdjust[row][!xOdd && !yOdd ? 0 : xOdd && yOdd ? 1 : 2];
        }
    }
    return table;
}

// Dequantisation factors by QP % 6 and coefficient index (transposed layout: 4x + y).
inline constexpr H264DequantRows kH264DequantTable = MakeH264DequantTable();

// Transposed zigzag: scan position -> index 4x + y of a 4x4 block.
extern const uint8_t kH264ZigzagTransposed[16];
// Raster zigzag: scan position -> index 4 * row + column, used for the Intra_16x16 DC block.
extern const uint8_t kH264ZigzagRaster[16];

void AddDC4x4(int32_t dc, uint8_t* block);
void AddIdct4x4(const int16_t* coefficients, uint8_t* block);
// The same on rows `pitch` apart.
void AddDC4x4(int32_t dc, uint8_t* block, intptr_t pitch);
void AddIdct4x4(const int16_t* coefficients, uint8_t* block, intptr_t pitch);
// The generic residual routines of the table (H264ResidualRoutine).
void AddLumaResidual(uint8_t* luma, intptr_t pitch, const int16_t* coefficients, uint32_t codes);
void AddChromaResidual(uint8_t* plane, intptr_t pitch, const int16_t* coefficients, uint32_t codes);
void AddDC4x4TopRow(int32_t dc, uint8_t* block);
void AddIdct4x4TopRow(const int16_t* coefficients, uint8_t* block);
void AddDC4x4Intra4x4(int32_t dc, uint8_t* block);
void AddIdct4x4Intra4x4(const int16_t* coefficients, uint8_t* block);

// `dcLevels` are the sixteen dequantised DC levels in raster order of the blocks; coefficient 0
// of each of the sixteen luma blocks (16 values apart) receives its DC.
void InverseLumaDCTransform(const int16_t* dcLevels, int16_t* lumaCoefficients);
// The four dequantised DC levels of one plane (top-left, top-right, bottom-left, bottom-right)
// become coefficient 0 of its four blocks (16 values apart).
void InverseChromaDCTransform(const int16_t* dcLevels, int16_t* planeCoefficients);

inline uint8_t H264Clip255(int32_t value)
{
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

} // namespace quellar
