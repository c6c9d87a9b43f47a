/*
 * Turns dequantised 4x4 coefficients into residual samples and adds them, clamped to 0..255, to
 * the pixels already in the block. A two-pass integer transform serves the full-block routines,
 * while the DC-only ones replace it by one rounded addition. Coefficients lie transposed, at 4x +
 * y, but pixels lie in rows, so the transform reorders its input first. The luma and chroma DC
 * transforms fill coefficient 0 of each block and so have to run before the residual routines that
 * read it.
 */
#include "codecs/h264/H264Transform.h"

#include "codecs/h264/H264Dsp.h"

namespace quellar {

namespace {

// One 1-D stage of the inverse transform over four values `stride` apart.
inline void InverseStage(int32_t* values, int stride)
{
    const int32_t d0 = values[0];
    const int32_t d1 = values[stride];
    const int32_t d2 = values[2 * stride];
    const int32_t d3 = values[3 * stride];
    const int32_t e0 = d0 + d2;
    const int32_t e1 = d0 - d2;
    // The halvings are arithmetic shifts that round down, so -3 becomes -2. Rounding toward zero
    // would make the result drift from the encoder's own reconstruction.
    const int32_t e2 = (d1 >> 1) - d3;
    const int32_t e3 = d1 + (d3 >> 1);
    values[0] = e0 + e3;
    values[stride] = e1 + e2;
    values[2 * stride] = e1 - e2;
    values[3 * stride] = e0 - e3;
}

// The residual of a block as 32-bit samples r[x + 4y], each still to be shifted by 6 (the
// rounding 32 included).
void InverseTransform(const int16_t* coefficients, int32_t* residual)
{
    // Coefficient (x, y) sits at 4x + y; stage one runs along x for each y.
    int32_t work[16];
    // The low two bits of index are y and the next two are x: index 6 is x = 1, y = 2 and moves to
    // work[9].
    for (int index = 0; index < 16; ++index)
        work[(index & 3) * 4 + (index >> 2)] = coefficients[index]; // now at x + 4y
    for (int y = 0; y < 4; ++y)
        InverseStage(work + 4 * y, 1);
    // Row 0 enters every output of the column stage with weight 1, so four additions here give all
    // sixteen results their rounding 32.
    for (int x = 0; x < 4; ++x)
        work[x] += 32;
    for (int x = 0; x < 4; ++x)
        InverseStage(work + x, 4);
    for (int i = 0; i < 16; ++i)
        residual[i] = work[i];
}

} // namespace

// Both tables walk the same path: scan position 1 is x = 1, y = 0, which is index 4 transposed and
// index 1 in raster order.
const uint8_t kH264ZigzagTransposed[16] = { 0, 4, 1, 2, 5, 8, 12, 9, 6, 3, 7, 10, 13, 14, 11, 15 };
const uint8_t kH264ZigzagRaster[16] = { 0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15 };

void AddDC4x4(int32_t dc, uint8_t* block, intptr_t pitch)
{
    // With only coefficient 0 set, the transform would spread it unchanged over all sixteen
    // samples, so one value serves the block: dc 100 adds 2, dc -100 adds -2.
    const int32_t add = (dc + 32) >> 6;
    for (int y = 0; y < 4; ++y, block += pitch) {
        for (int x = 0; x < 4; ++x)
            block[x] = H264Clip255(block[x] + add);
    }
}

void AddIdct4x4(const int16_t* coefficients, uint8_t* block, intptr_t pitch)
{
    int32_t residual[16];
    InverseTransform(coefficients, residual);
    for (int y = 0; y < 4; ++y, block += pitch) {
        for (int x = 0; x < 4; ++x)
            block[x] = H264Clip255(block[x] + (residual[x + 4 * y] >> 6));
    }
}

void AddDC4x4(int32_t dc, uint8_t* block)
{
    AddDC4x4(dc, block, kH264WorkPitch);
}

void AddIdct4x4(const int16_t* coefficients, uint8_t* block)
{
    AddIdct4x4(coefficients, block, kH264WorkPitch);
}

template<int Columns>
void AddResidualBlocks(uint8_t* destination, intptr_t pitch, const int16_t* coefficients, uint32_t codes)
{
    // Each block has two bits, the lowest pair first: 3 runs the full transform, 1 or 2 adds the
    // DC alone, 0 leaves the prediction. Codes 0x1C skip block 0, transform block 1 and add DC to
    // block 2.
    for (int block = 0; codes != 0; ++block, codes >>= 2) {
        uint8_t* at = destination + 4 * pitch * (block / Columns) + 4 * (block % Columns);
        if ((codes & 3) == 3)
            AddIdct4x4(coefficients + 16 * block, at, pitch);
        else if (codes & 3)
            AddDC4x4(coefficients[16 * block], at, pitch);
    }
}

void AddLumaResidual(uint8_t* luma, intptr_t pitch, const int16_t* coefficients, uint32_t codes)
{
    AddResidualBlocks<4>(luma, pitch, coefficients, codes);
}

void AddChromaResidual(uint8_t* plane, intptr_t pitch, const int16_t* coefficients, uint32_t codes)
{
    AddResidualBlocks<2>(plane, pitch, coefficients, codes);
}

// Only the first row is read as prediction and it serves all four rows, so the clamped result is
// worked out once and copied down.
void AddDC4x4TopRow(int32_t dc, uint8_t* block)
{
    const int32_t add = (dc + 32) >> 6;
    uint8_t row[4];
    for (int x = 0; x < 4; ++x)
        row[x] = H264Clip255(block[x] + add);
    for (int y = 0; y < 4; ++y, block += kH264WorkPitch) {
        for (int x = 0; x < 4; ++x)
            block[x] = row[x];
    }
}

void AddIdct4x4TopRow(const int16_t* coefficients, uint8_t* block)
{
    int32_t residual[16];
    InverseTransform(coefficients, residual);
    // Row 0 is overwritten in the first pass, so the prediction is saved beforehand. Scaled by 64,
    // it joins the residual ahead of the shift without changing the rounding.
    int32_t prediction[4];
    for (int x = 0; x < 4; ++x)
        prediction[x] = block[x] * 64;
    for (int y = 0; y < 4; ++y, block += kH264WorkPitch) {
        for (int x = 0; x < 4; ++x)
            block[x] = H264Clip255((prediction[x] + residual[x + 4 * y]) >> 6);
    }
}

void AddDC4x4Intra4x4(int32_t dc, uint8_t* block)
{
    AddDC4x4(dc, block);
}

void AddIdct4x4Intra4x4(const int16_t* coefficients, uint8_t* block)
{
    AddIdct4x4(coefficients, block);
}

void InverseLumaDCTransform(const int16_t* dcLevels, int16_t* lumaCoefficients)
{
    // Rows then columns of the Hadamard matrix; 16 values of at most 16 bits never overflow.
    int32_t work[16];
    for (int row = 0; row < 4; ++row) {
        const int16_t* in = dcLevels + 4 * row;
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
        const int32_t s0 = work[column] + work[4 + column];
        const int32_t s1 = work[column] - work[4 + column];
        const int32_t s2 = work[8 + column] + work[12 + column];
        const int32_t s3 = work[8 + column] - work[12 + column];
        const int32_t out[4] = { s0 + s2, s0 - s2, s1 - s3, s1 + s3 };
        // Row and column number the block, 16 coefficients apart. A lone first level of 10 reaches
        // every output as 10 and is stored as (10 + 2) >> 2 = 3 in all sixteen blocks.
        for (int row = 0; row < 4; ++row)
            lumaCoefficients[16 * (4 * row + column)] = static_cast<int16_t>((out[row] + 2) >> 2);
    }
}

void InverseChromaDCTransform(const int16_t* dcLevels, int16_t* planeCoefficients)
{
    // All four levels are read before any is written. Levels 10, 4, 2, 0 give 8, 4, 6, 2, halved
    // without a rounding term.
    const int32_t c0 = dcLevels[0];
    const int32_t c1 = dcLevels[1];
    const int32_t c2 = dcLevels[2];
    const int32_t c3 = dcLevels[3];
    planeCoefficients[0] = static_cast<int16_t>((c0 + c1 + c2 + c3) >> 1);
    planeCoefficients[16] = static_cast<int16_t>((c0 - c1 + c2 - c3) >> 1);
    planeCoefficients[32] = static_cast<int16_t>((c0 + c1 - c2 - c3) >> 1);
    planeCoefficients[48] = static_cast<int16_t>((c0 - c1 - c2 + c3) >> 1);
}

} // namespace quellar
