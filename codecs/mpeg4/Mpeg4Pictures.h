#pragma once

#include "codecs/mpeg4/Mpeg4DecoderCore.h"

#include <cstdint>

// The picture layer: frame sets over the caller's buffers, picture times, not-coded pictures, the
// choice of picture routine, and reference borders.

namespace quellar {

// At open: times cleared, motion routines chosen (SSE2 where the processor has it; the observer stays).
void StartMpeg4Pictures(Mpeg4DecoderCore& core);
// Chooses the plain or the SIMD motion routines and transform; both compute the same samples.
void SelectMpeg4MotionTable(Mpeg4DecoderCore& core, bool simd);

// Lays the three frame sets over the buffers, each of Mpeg4FrameBufferSize bytes: for an I picture
// the new buffer three times; for P the new buffer, the last reference and null; for B a fresh buffer,
// the last reference (the future picture) and the one before it (the past picture).
void SetFrameBuffers(Mpeg4DecoderCore& core, uint8_t* bufferA, uint8_t* bufferB, uint8_t* bufferC);

// Decodes the picture whose header was just read into set A; 0, or -5 when it had to be concealed or
// the frame sets it needs are missing.
int32_t DecodeMpeg4Picture(Mpeg4DecoderCore& core);

// The B-VOP distances: TRB below 1 becomes 1, TRD below 1 becomes 2, and TRD <= TRB gives 1 and 2.
struct Mpeg4BDistances {
    int32_t trb;
    int32_t trd;
};
Mpeg4BDistances ComputeBDistances(int64_t time, int64_t previousReference, int64_t lastReference);

// Borders of set A: 16 luma and 8 chroma samples around the picture (the macroblock-aligned picture
// for the "dx50" tag).
void PadReferenceFrame(Mpeg4DecoderCore& core);

} // namespace quellar
