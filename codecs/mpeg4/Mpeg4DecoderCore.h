#pragma once

#include "codecs/mpeg4/Mpeg4BitReader.h"
#include "codecs/mpeg4/Mpeg4Frames.h"

#include <cstdint>

namespace quellar {

// The stream kinds one core decodes, chosen once from the media type's FOURCC.
enum Mpeg4StreamKind : int32_t {
    StreamKindH263 = 1,
    StreamKindMpeg4 = 2,
    StreamKindDiv3 = 3,
    StreamKindFlv1 = 5,
};

// Picture types as the headers and the probe report them.
enum Mpeg4PictureType : int32_t { PictureTypeI = 0, PictureTypeP = 1, PictureTypeB = 2 };

// The largest picture a header may announce, in macroblocks (the largest frame of the H.264 levels
// up to 5.2); it bounds every allocation sized from the stream.
constexpr int32_t kMpeg4MaxMacroblocks = 36864;

// A picture side of 0, or more macroblocks than any allocation may be sized for.
constexpr bool IsMpeg4PictureSizeRefused(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return true;
    return int64_t((width + 15) / 16) * ((height + 15) / 16) > kMpeg4MaxMacroblocks;
}

struct Mpeg4DecoderCore;
struct TcoefTable;

// One of the three block decoders (quant_type 1, quant_type 0, short header). Returns the number of
// scan positions up to and including the last coefficient written.
using Mpeg4BlockDecoder = int32_t (*)(Mpeg4DecoderCore& core, const TcoefTable& table, const uint8_t* scan,
    int32_t firstIndex, int16_t* block, int32_t quantiser);

// Everything the headers fill. Plain data: the probe works on a copy.
struct Mpeg4StreamState {
    uint8_t tag[4] {};
    int32_t kind = 0;
    int32_t profileAndLevel = 0;
    int32_t visualObjectVerid = 0;
    int32_t volVerid = 0;
    int32_t aspectRatioInfo = 0;
    int32_t parWidth = 0;
    int32_t parHeight = 0;
    int32_t vopTimeIncrementResolution = 0;
    int32_t vopTimeIncrementBits = 0;
    int32_t fixedVopRate = 0;
    int32_t fixedVopTimeIncrement = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t interlaced = 0;
    int32_t quantType = 0;
    int32_t loadIntraQuantMat = 0;
    uint8_t intraMatrix[64] {};
    int32_t loadNonIntraQuantMat = 0;
    uint8_t nonIntraMatrix[64] {};
    int32_t complexityEstimationDisable = 0;
    int32_t estimationMethod = 0;
    int32_t resyncMarkerDisable = 0;
    int64_t govTime = 0;
    int32_t closedGov = 0;
    int32_t brokenLink = 0;
    int32_t vopCodingType = 0;
    int32_t moduloTimeBase = 0;
    int32_t vopTimeIncrement = 0;
    int32_t vopCoded = 0;
    int32_t vopRoundingType = 0;
    int32_t intraDcVlcThr = 0;
    int32_t alternateScan = 0;
    int32_t vopQuant = 0;
    int32_t vopFcodeForward = 0;
    int32_t vopFcodeBackward = 0;
    int32_t quantScale = 0;
    int32_t macroblockNumber = 0;
    int32_t cpm = 0;
    int32_t flv1Version = 0;
    // DIV3: P pictures carry a skip bit per macroblock; P rounding toggles from picture to picture
    // (else it is 0); the tables the last picture header chose.
    int32_t useSkipMbCode = 0;
    int32_t flipFlopRounding = 0;
    int32_t div3DcTable = 0;
    int32_t div3LumaCoefficientSet = 0;
    int32_t div3ChromaCoefficientSet = 0;
    int32_t div3MotionVectorTable = 0;
    Mpeg4BlockDecoder blockDecoder = nullptr;
};

// Per macroblock, in raster order: four luma block vectors (x, y in half samples; top-left,
// top-right, bottom-left, bottom-right), then the bytes the macroblock loops keep.
struct Mpeg4MacroblockRecord {
    int16_t vectors[4][2];
    uint8_t available;
    uint8_t type;
    uint8_t notCoded;
    uint8_t spare;
};
static_assert(sizeof(Mpeg4MacroblockRecord) == 20);

// What a later intra block predicts from: the reconstructed DC (below 0: unavailable), the first row
// (coefficients 1-7) and first column (8, 16, ... 56) as they were predicted, and the quantiser
// they are in units of (MPEG-4: levels, rescaled to the predicted block's quantiser; DIV3: 2Q x level).
struct Mpeg4BlockPrediction {
    int16_t dc;
    int16_t row[7];
    int16_t column[7];
    int16_t quantiser;
};

constexpr int32_t kMpeg4BlocksPerMacroblock = 6;

// The macroblock tables, allocated once per open from the picture size.
struct Mpeg4MacroblockTables {
    Mpeg4MacroblockRecord* records = nullptr;
    // mbw + 1 entries of six blocks; entry 0 stands for the outside left of the picture and entry
    // mbx + 1 holds macroblock mbx of the row being decoded (or, ahead of it, of the row above).
    Mpeg4BlockPrediction* predictionRow = nullptr;
    // The row-above entry of the macroblock left of the current one, kept when it was overwritten:
    // the current macroblock's top-left neighbours.
    Mpeg4BlockPrediction topLeft[kMpeg4BlocksPerMacroblock] {};
    // DIV3 coded-block flags of the luma blocks: three rows of 2 x mbWidth + 1 bytes (the block row
    // above, then the two of the current macroblock row), each led by an outside column that stays 0.
    uint8_t* codedFlags = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t mbWidth = 0;
    int32_t mbHeight = 0;
    int32_t mbCount = 0;
    int32_t mbNumberBits = 0;
};

struct Mpeg4DecoderCore {
    Mpeg4BitReader reader;
    Mpeg4StreamState stream;
    // The raw level decoded at scan position 0 by the last block decoder call (0 when none): the DC
    // difference of an intra block read without the intra DC codes.
    int32_t dcLevel = 0;
    Mpeg4MacroblockTables tables;
    // Frame sets, motion routines and picture times (from one open to the next).
    Mpeg4PictureState picture;
    int32_t mediaWidth = 0;
    int32_t mediaHeight = 0;
    int32_t probedWidth = 0;
    int32_t probedHeight = 0;
    bool wmmx = false;
    bool tablesAllocated = false;
    bool open = false;

    // Clears the stream part and both flags and keeps the media type's size; the processor flags
    // word decides whether the iWMMXt motion routines would be chosen.
    static void Init(Mpeg4DecoderCore& core, int32_t width, int32_t height, uint32_t cpuFeatures);
    // -8 when no tables were allocated, else frees them; clears the open flag either way.
    static int32_t Close(Mpeg4DecoderCore& core);
    static void Release(Mpeg4DecoderCore& core);
};

// 1, 2, 3 or 5 for the exact upper-case FOURCCs the core knows; -1 for any other.
int32_t StreamKindFromFourcc(uint32_t fourcc);

// Starts a stream on its first frame, which carries the configuration headers.
int32_t OpenMpeg4Core(Mpeg4DecoderCore& core, const uint8_t* data, int32_t length, uint32_t fourcc);
int32_t InitMpeg4Sequence(Mpeg4DecoderCore& core);
// Whether a frame of `length` bytes is a picture at all: encoders that hold B pictures back send
// a not-coded placeholder of a few bytes in the slot each one leaves, which shows nothing new.
inline bool CarriesMpeg4Picture(int32_t length)
{
    return length > 8;
}
// The picture type (0 I, 1 P, 2 B) of a frame and the size it announces (probedWidth/Height),
// without touching the decoding state.
int32_t ProbeMpeg4Frame(Mpeg4DecoderCore& core, uint32_t fourcc, const uint8_t* data, int32_t length);
// Reads one frame's headers and, with decode, its picture. For MPEG-4 the length receives the byte
// position reached, so that a second VOP packed behind the first can be found.
int32_t DecodeMpeg4Frame(Mpeg4DecoderCore& core, const uint8_t* data, int32_t* length, int32_t decode);

// Sizes the macroblock tables from a picture size; -1 for an empty or too large picture or a failed
// allocation.
int32_t AllocMacroblockTables(Mpeg4DecoderCore& core, int32_t width, int32_t height);
void FreeMacroblockTables(Mpeg4DecoderCore& core);

// Builds a FOURCC from its four characters, first in the low byte.
constexpr uint32_t Mpeg4Fourcc(const char (&text)[5])
{
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16
        | uint32_t(uint8_t(text[3])) << 24;
}

} // namespace quellar
