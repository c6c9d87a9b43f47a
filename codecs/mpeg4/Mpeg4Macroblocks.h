#pragma once

#include "codecs/mpeg4/Mpeg4DecoderCore.h"

#include <cstdint>
#include <cstring>

// The macroblock layer of MPEG-4 part 2 and of the short-header pictures: macroblock codes, motion
// vectors and their prediction, direct mode, video packets, concealment and the picture loops.

namespace quellar {

// Macroblock types of the mcbpc codes.
enum Mpeg4MacroblockType : int32_t {
    MacroblockInter = 0,
    MacroblockInterQuant = 1,
    MacroblockInter4v = 2,
    MacroblockIntra = 3,
    MacroblockIntraQuant = 4,
    MacroblockStuffing = 255,
};

// A motion vector in half samples.
struct Mpeg4Vector {
    int32_t x;
    int32_t y;
};

// I-VOP mcbpc: the type (3, 4 or 255 for stuffing) or -5 for no code.
int32_t ReadIntraMcbpc(Mpeg4DecoderCore& core, int32_t& type, int32_t& cbpc);
// P-VOP mcbpc: the type (0-4 or 255 for stuffing) or -5 for no code.
int32_t ReadInterMcbpc(Mpeg4DecoderCore& core, int32_t& type, int32_t& cbpc);
// The luma pattern as coded (not inverted), or -5.
int32_t ReadCbpy(Mpeg4DecoderCore& core);

// One vector difference, x then y; -5 on an invalid motion code.
int32_t ReadMotionVectorDelta(Mpeg4DecoderCore& core, int32_t& x, int32_t& y, int32_t fcode);
// vector holds the prediction and receives prediction + difference, kept in -r..r-1 (r = 16 << fcode).
int32_t DecodeMotionVector(Mpeg4DecoderCore& core, Mpeg4Vector& vector, int32_t fcode);
// Adds the difference to the prediction and wraps it into -r..r-1.
Mpeg4Vector WrapMotionVector(Mpeg4Vector prediction, int32_t dx, int32_t dy, int32_t fcode);

// The one-vector prediction of the macroblock at (mbx, mby), written into the record's first vector.
// withPackets picks the availability rules of pictures with video packets.
void PredictMotionVector(Mpeg4DecoderCore& core, Mpeg4MacroblockRecord& record, int32_t mbx, int32_t mby,
    bool withPackets);
// The four block vectors of an inter4v macroblock, each predicted and decoded in block order.
int32_t DecodeFourMotionVectors(Mpeg4DecoderCore& core, Mpeg4MacroblockRecord& record, int32_t mbx, int32_t mby,
    bool withPackets, int32_t fcode);
// A short-header row that began with a GOB header predicts from the left macroblock only.
void PredictH263MotionVector(Mpeg4DecoderCore& core, Mpeg4MacroblockRecord& record, int32_t mbx, int32_t mby);

// Direct-mode vectors of the four luma blocks from the co-located record (modb code 2: no delta).
void ComputeDirectVectors(const Mpeg4MacroblockRecord& colocated, Mpeg4Vector forward[4], Mpeg4Vector backward[4],
    int32_t trb, int32_t trd, Mpeg4Vector delta);

// Chroma vector of a one-vector macroblock from its (clipped) luma vector.
int32_t ChromaFromLuma(int32_t v);
// Chroma vector component of a four-vector macroblock from the sum of its four block vectors.
int32_t ChromaFromSum(int32_t sum);

// Copies count macroblocks from (mbx, mby) on, in raster order and never past the last one, from the
// reference set into the current set.
void ConcealMacroblocks(const Mpeg4FrameSet& reference, const Mpeg4FrameSet& current, int32_t mbw, int32_t mby,
    int32_t mbx, int32_t count);

inline void CopyBlock8x8(const uint8_t* source, uint8_t* destination, int32_t sourcePitch, int32_t destinationPitch)
{
    for (int r = 0; r < 8; ++r) {
        uint64_t row;
        std::memcpy(&row, source + intptr_t(r) * sourcePitch, 8);
        std::memcpy(destination + intptr_t(r) * destinationPitch, &row, 8);
    }
}

// The picture loops: decode into frame set A; 0, or -5 when the picture was cut short (the rest
// concealed).
int32_t DecodeMpeg4IVop(Mpeg4DecoderCore& core);
int32_t DecodeMpeg4PVop(Mpeg4DecoderCore& core);
int32_t DecodeMpeg4BVop(Mpeg4DecoderCore& core);
int32_t DecodeH263IPicture(Mpeg4DecoderCore& core);
int32_t DecodeH263PPicture(Mpeg4DecoderCore& core);

} // namespace quellar
