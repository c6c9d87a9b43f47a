#pragma once

#include "codecs/h264/H264BitReader.h"

#include <cstdint>

namespace quellar {

// The macroblock work buffer's row pitch: luma 16x16, then U and V 8x8 side by side.
constexpr int32_t kH264WorkPitch = 32;

using H264AddDCRoutine = void (*)(int32_t dc, uint8_t* block);
using H264AddIdctRoutine = void (*)(const int16_t* coefficients, uint8_t* block);
// The residual of a macroblock's luma (16 blocks in raster order) or of one chroma plane (4 blocks, two
// per row) added onto its prediction, rows `pitch` apart: the work buffer or the picture itself.
// `codes` holds two bits per block (3 the whole transform, 1 or 2 the DC alone, 0 nothing); block i
// has its coefficients at 16 i.
using H264ResidualRoutine = void (*)(uint8_t* destination, intptr_t pitch, const int16_t* coefficients, uint32_t codes);
using H264Intra4x4Routine = void (*)(uint8_t* luma, const int16_t* coefficients, uint32_t availability,
    const uint8_t* modes, uint32_t residualCodes, const uint8_t* topLine, const uint8_t* leftColumn);
using H264BlockCopyRoutine = void (*)(uint8_t* destination, const uint8_t* source, int32_t pitch);
using H264LumaMotionRoutine = void (*)(uint8_t* destination, const uint8_t* source, int32_t pitch);
using H264ChromaMotionRoutine = void (*)(uint8_t* destination, const uint8_t* source, int32_t pitch, uint32_t fraction);
// One chroma unit of both planes at once: U from `u` into `destination`, V from `v` into the work
// buffer's V block, 16 bytes to the right.
using H264ChromaPairRoutine = void (*)(uint8_t* destination, const uint8_t* u, const uint8_t* v, int32_t pitch,
    uint32_t fraction);
// Decodes one CAVLC 4x4 block: the scan positions up to and including the last coefficient.
using H264BlockDecoder = int32_t (*)(H264BitReader& reader, uint32_t blockCode, uint8_t* cacheEntry,
    int16_t* block, const int32_t* scaleRow);
// Decodes the up to four chroma DC levels of one plane, each multiplied by `factor`.
using H264ChromaDCDecoder = void (*)(H264BitReader& reader, int32_t factor, int16_t* levels);

// Filters the 16 (luma) or 8 (chroma) lines of one deblocking edge: `edge` is q0 of the first
// line, `across` the distance between samples across the edge, `along` between lines. The
// normal forms take tC0 per group of four (luma) or two (chroma) lines, -1 leaving a group
// alone; the strong forms (bS 4) filter every line and ignore it.
using H264EdgeFilterRoutine = void (*)(uint8_t* edge, intptr_t across, intptr_t along, int32_t alpha, int32_t beta,
    const int8_t* tc0);
// How one edge of a macroblock's set of edges is filtered.
enum H264EdgeKind : uint8_t {
    kH264EdgeSkipped,
    kH264EdgeNormal,
    kH264EdgeStrong,
};

struct H264EdgeStep {
    int32_t alpha;
    int32_t beta;
    int8_t tc0[4]; // as the edge filters take it; unused by the strong form
    H264EdgeKind kind;
};

// The four luma edges of one direction of a macroblock (`luma` its top-left sample), filtered in order with
// the step of each: the vertical edge at column 4 e, or the horizontal one at row 4 e, takes edges[e].
using H264LumaEdgesRoutine = void (*)(uint8_t* luma, intptr_t stride, const H264EdgeStep* edges);
// The two chroma edges of one direction of a macroblock in U and V (columns or rows 0 and 4), edges[0] and edges[1].
using H264ChromaEdgesRoutine = void (*)(uint8_t* u, uint8_t* v, intptr_t stride, const H264EdgeStep* edges);

// Weighted bi-prediction of one block from two predictions (rows `sourcePitch` apart: the work buffer's, or
// whole samples of two pictures): destination (rows `pitch` apart, the work buffer or the picture, and may be
// `second` itself) = clip((first w0 + second w1 + 32) >> 6), `width` 2, 4, 8 or 16.
using H264WeightRoutine = void (*)(uint8_t* destination, intptr_t pitch, const uint8_t* first, const uint8_t* second,
    intptr_t sourcePitch, int32_t width, int32_t height, int32_t w0, int32_t w1);

struct H264DspTable {
    H264AddDCRoutine addDC4x4;
    H264AddIdctRoutine addIdct4x4;
    H264AddDCRoutine addDC4x4TopRow;
    H264AddIdctRoutine addIdct4x4TopRow;
    H264Intra4x4Routine reconstructIntra4x4;
    H264BlockCopyRoutine copyLuma16x16;
    H264BlockCopyRoutine averageLuma16x16;
    const H264LumaMotionRoutine* lumaMotion;     // 64 routines
    const H264ChromaMotionRoutine* chromaMotion; // 6 routines
    H264BlockDecoder decodeBlock;
    H264ChromaDCDecoder decodeChromaDC;
    // The weighted bi-prediction and the wider motion routines sit outside the numbered entries of the
    // selection rule: a 16x16 luma partition in one call (index xFrac + 4 yFrac + 16 when averaging), and both chroma planes of a unit in one call
    // (indexed as the chroma table).
    H264WeightRoutine weightBlock;
    const H264LumaMotionRoutine* lumaMotion16x16; // 32 routines
    const H264ChromaPairRoutine* chromaMotionPair; // 6 routines
    // So do the deblocking filters: the vertical edges of a whole macroblock in one call, so that its
    // samples turn across once.
    H264LumaEdgesRoutine filterLumaVerticalEdges;
    H264ChromaEdgesRoutine filterChromaVerticalEdges;
    // And the residual of a whole macroblock, through entries 1 and 2's arithmetic.
    H264ResidualRoutine addLumaResidual;
    H264ResidualRoutine addChromaResidual;
    // The horizontal edges of a whole macroblock in one call, so that each row loads and stores once.
    H264LumaEdgesRoutine filterLumaHorizontalEdges;
    H264ChromaEdgesRoutine filterChromaHorizontalEdges;
};

constexpr int kH264DspEntries = 11;

// Which routine set filled an entry. Only the generic and x86 sets exist in this build; the
// processor sets of the ARM devices keep their slots so the selection rule stays observable.
enum class H264DspSet : uint8_t {
    Generic,
    ArmV6,
    Wmmx,
    X86,
};

struct H264DspSelection {
    H264DspSet entry[kH264DspEntries]; // entry 1 at index 0
};

// Fills the table from the CpuFeatures word. The x86 step runs after the three feature steps
// unless `withX86` is false (tests compare both sets).
void InitH264DspTable(H264DspTable& table, uint32_t flags);
H264DspSelection InitH264DspTable(H264DspTable& table, uint32_t flags, bool withX86);

// The generic routines, reachable directly for comparison.
const H264DspTable& H264GenericDsp();
// Whether this build carries the x86 set.
bool H264HasX86Dsp();

} // namespace quellar
