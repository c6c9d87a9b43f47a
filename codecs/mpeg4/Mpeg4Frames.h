#pragma once

#include <cstddef>
#include <cstdint>

// The frame sets the core decodes into and predicts from, and the table of 8x8 motion routines.

namespace quellar {

// One picture buffer seen through the core's layout: planes Y, Cb, Cr one after the other, each with
// a border (16 luma samples, 8 chroma samples) on every side.
struct Mpeg4FrameSet {
    uint8_t* planes[3] {};  // buffer start, Cb start, Cr start
    int32_t pitches[3] {};  // Y pitch, then the two (equal) chroma pitches
    uint8_t* origins[3] {}; // the first picture sample of each plane, inside the border
    // Set A only: the type and time of the last picture handled. They outlive SetFrameBuffers.
    int32_t pictureType = 0;
    int64_t time = 0;
    int32_t mbWidth = 0;
    int32_t mbHeight = 0;
};

enum Mpeg4FrameSetIndex : int32_t { FrameSetA = 0, FrameSetB = 1, FrameSetC = 2 };

constexpr int32_t kMpeg4LumaBorder = 16;
constexpr int32_t kMpeg4ChromaBorder = 8;

// Bytes of one buffer in the frame-set layout: (mbw + 2)(mbh + 2) x 384.
constexpr size_t Mpeg4FrameBytes(int32_t width, int32_t height)
{
    return size_t((width + 15) / 16 + 2) * size_t((height + 15) / 16 + 2) * 384;
}

// What a buffer holds beyond its frame: half-sample prediction may read one sample row past a block
// that was clipped to the very edge of the border, which at the bottom right lies past the Cr plane.
constexpr size_t Mpeg4FrameSlack(int32_t width)
{
    return size_t((width + 15) / 16 + 2) * 8 + 16;
}

// The size every buffer handed to SetFrameBuffers must have.
constexpr size_t Mpeg4FrameBufferSize(int32_t width, int32_t height)
{
    return Mpeg4FrameBytes(width, height) + Mpeg4FrameSlack(width);
}

// Predicts a square block (8x8, or 16x16 in the macroblock group) from source (the integer part of the
// vector already applied) into destination.
using Mpeg4PredictBlock = void (*)(const uint8_t* source, uint8_t* destination, int32_t sourcePitch,
    int32_t destinationPitch);
// Averages the rounding-0 prediction from source into destination, (d + p + 1) >> 1: the second
// prediction of a B macroblock added to the first where it lies.
using Mpeg4AverageBlock = void (*)(const uint8_t* source, uint8_t* destination, int32_t sourcePitch,
    int32_t destinationPitch);

// Two rounding groups and an averaging group, each indexed by the vector's half sample bits,
// (x & 1) + 2 (y & 1): full sample, horizontal half, vertical half, both halves; for 8x8 blocks, and
// again for the 16x16 luma of a macroblock whose four blocks share one vector.
struct Mpeg4MotionTable {
    Mpeg4PredictBlock rounding[2][4];
    Mpeg4AverageBlock averaging[4];
    Mpeg4PredictBlock macroblockRounding[2][4];
    Mpeg4AverageBlock macroblockAveraging[4];
};

// The full inverse transform of coded blocks, intra and inter (see InverseDct8x8).
using Mpeg4Transform = void (*)(int16_t* block, uint8_t* destination, int32_t pitch, const uint8_t* prediction);
// InverseDct8x8 itself, or its SSE2 form (AVX2 where the processor has it and allowBeyondSse2 is
// set), which give the same samples for every block.
Mpeg4Transform SelectMpeg4Transform(bool simd, bool allowBeyondSse2 = true);
// InverseDct8x8Left4 or its SSE2 form, for blocks whose coefficients lie in columns 0-3.
Mpeg4Transform SelectMpeg4Left4Transform(bool simd);

extern const Mpeg4MotionTable kMpeg4PlainMotionTable;
// The same formulas in SSE2; equal to the plain routines bit for bit.
extern const Mpeg4MotionTable kMpeg4Sse2MotionTable;

// The class of a decoded macroblock as the test hook reports it.
enum class Mpeg4MacroblockClass : uint8_t {
    Intra,
    IntraAcPredicted,
    Skipped,
    Forward,
    Backward,
    Interpolated,
    Direct,
    DirectWithoutDelta, // modb 1: no vector difference, no coefficients
};

// Called once per decoded (not concealed) macroblock, in decoding order.
struct Mpeg4MacroblockObserver {
    void (*report)(void* context, int32_t index, Mpeg4MacroblockClass kind, bool fourVectors,
        int32_t quantiser) = nullptr;
    void* context = nullptr;
};

// What the picture layer keeps in the core between frames.
struct Mpeg4PictureState {
    Mpeg4FrameSet sets[3];
    const Mpeg4MotionTable* motion = nullptr;
    Mpeg4Transform transform = nullptr;
    Mpeg4Transform transformLeft4 = nullptr;
    // Where the references' padding starts and vectors are clipped: the macroblock-aligned size of the
    // picture the frame sets were laid out for. Encoders (libavcodec's, libxvid, DivX, msmpeg4, flv)
    // predict from references that keep the decoded samples up to the macroblock edge and pad from
    // there; padding from the true picture edge instead would make every P picture of theirs at a size
    // that is no multiple of 16 drift further from what they meant.
    int32_t edgeWidth = 0;
    int32_t edgeHeight = 0;
    // Times in time-increment units.
    int64_t ipTimeBase = 0;
    int64_t bTimeBase = 0;
    int64_t previousReferenceTime = 0;
    int64_t lastReferenceTime = 0;
    int32_t trb = 0;
    int32_t trd = 0;
    Mpeg4MacroblockObserver observer;
};

} // namespace quellar
