#pragma once

#include "codecs/h264/H264Dsp.h"

#include <cstdint>

namespace quellar {

// One prediction unit group of a macroblock; a list ends at the first record without a luma
// source.
struct MotionPartitionRecord {
    uint8_t lumaType;       // bits 0-3 fraction, 4 average, 5 8x8 unit, 6 unit right, 7 unit row below
    uint8_t chromaType;     // bit 0 average, bits 1-2 unit class (2x2, 4x4, 8x8), 6 right, 7 below
    uint8_t chromaFraction; // xFrac + 8 yFrac in eighth samples
    const uint8_t* lumaSource;
    const uint8_t* uSource;
    const uint8_t* vSource;
    uint32_t destinationOffset; // row x 32 + column of the luma work buffer; chroma takes half
};

constexpr uint8_t kH264LumaAverage = 0x10;
constexpr uint8_t kH264LumaFull16x16 = 0xE0;

// The generic interpolation tables.
extern const H264LumaMotionRoutine kH264LumaMotionTable[64];
extern const H264ChromaMotionRoutine kH264ChromaMotionTable[6];
extern const H264LumaMotionRoutine kH264LumaMotion16x16Table[32];
extern const H264ChromaPairRoutine kH264ChromaPairTable[6];

// Both planes through a one-plane routine, V into the block 16 bytes right of U.
template<H264ChromaMotionRoutine Plane>
void ChromaPairOf(uint8_t* destination, const uint8_t* u, const uint8_t* v, int32_t pitch, uint32_t fraction)
{
    Plane(destination, u, pitch, fraction);
    Plane(destination + 16, v, pitch, fraction);
}

void CopyLuma16x16(uint8_t* destination, const uint8_t* source, int32_t pitch);
void AverageLuma16x16(uint8_t* destination, const uint8_t* source, int32_t pitch);
void WeightBlock(uint8_t* destination, intptr_t pitch, const uint8_t* first, const uint8_t* second, intptr_t sourcePitch,
    int32_t width, int32_t height, int32_t w0, int32_t w1);

// `luma` is the work buffer's luma block; `u` its U block, with V 16 bytes to the right.
void PredictLumaPartitions(const H264DspTable& dsp, const MotionPartitionRecord* records, uint8_t* luma, int32_t lumaPitch);
void PredictChromaPartitions(const H264DspTable& dsp, const MotionPartitionRecord* records, uint8_t* u, int32_t chromaPitch);

} // namespace quellar
