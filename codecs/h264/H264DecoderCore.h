#pragma once

#include "codecs/h264/H264BitReader.h"
#include "codecs/h264/H264Dsp.h"
#include "codecs/h264/H264ParamSets.h"
#include "codecs/h264/H264PictureStore.h"
#include "codecs/h264/H264Residual.h"

#include <cstdint>

namespace quellar {

// Results of one decoding step.
enum H264StepResult : int32_t {
    kH264StepHandled = 0,
    kH264StepPicture = 1,
    kH264StepSkipped = 2,
    kH264StepNeedData = 3,
    kH264StepSequence = 4,
    kH264StepError = -1,
};

// The RBSP buffer's size at creation. It grows for a longer unit up to H264UnitBound.
constexpr uint32_t kH264RbspCapacity = 262144;
// More than the CAVLC syntax lets one macroblock take: 384 coefficients of at most 28 level bits
// and 11 run bits each, 27 blocks' coeff_token and total_zeros, 64 motion vector differences of
// 31 bits and the macroblock's other fields come to about 2,240 bytes. The 400 bytes that levels
// promise are not enough: encoders at very low QP write more.
constexpr uint32_t kH264MacroblockBytesBound = 2560;
// The slice header and the zero bytes that may trail a unit before the next start code.
constexpr uint32_t kH264UnitOverheadBound = 65536;
// Zero bytes kept after every RBSP: more than the longest macroblock (I_PCM, 384 bytes), so a
// corrupt slice reads zeros.
constexpr uint32_t kH264RbspSlack = 1024 + 16;

enum H264SliceType : int32_t {
    kH264SliceP = 0,
    kH264SliceB = 1,
    kH264SliceI = 2,
};

// The state picture order count carries from one picture to the next.
struct H264PocState {
    int32_t prevFrameNum;
    int32_t prevFrameNumOffset;
    int32_t prevPicOrderCntMsb;
    int32_t prevPicOrderCntLsb;
    int32_t frameNumOffset;    // of the current picture
    int32_t picOrderCntMsb;    // of the current picture
};

// What one slice header sets.
struct H264SliceState {
    int32_t keepColocated;
    int32_t deblock;
    int32_t directSpatialMvPred;
    int32_t numRefIdxActive[2];
    int32_t adaptiveRefPicMarking;
    int32_t firstMbInSlice;
    int32_t sliceType;
    int32_t frameNum;
    int32_t picOrderCntLsb;
    int32_t deltaPicOrderCnt0;
    int32_t noOutputOfPriorPics;
    int32_t longTermReference;
    int32_t disableDeblockingFilterIdc;
    int32_t filterOffsetA; // FilterOffsetA and FilterOffsetB: 2 x the coded offsets
    int32_t filterOffsetB;
    int32_t poc;
    int32_t qp; // SliceQPY, before any mb_qp_delta
    // Chroma QP by luma QP for the PPS in use: a window into the 76-entry mapping.
    const uint8_t* chromaQp;
};

// QP, QP / 6, QP % 6, chroma QP / 6, chroma QP % 6: set together.
struct H264QpBlock {
    int32_t qp;
    int32_t qpDiv6;
    int32_t qpMod6;
    int32_t chromaQpDiv6;
    int32_t chromaQpMod6;
};

// The decoder core: plain data, owned by the decoder filter and only touched under its lock.
struct H264MacroblockState;

struct H264DecoderCore {
    H264BitReader reader;

    int32_t sizeSet;
    int32_t width;
    int32_t height;
    int32_t widthMbs;
    int32_t heightMbs;
    int32_t mbCount;
    int32_t chromaStride;
    int32_t mvClampX; // macroblock columns and rows, the clamp limits in units of 64 quarter samples
    int32_t mvClampY;

    H264PocState poc;

    H264SeqParamSet* sps;
    H264PicParamSet* pps;

    const uint8_t* input;
    uint32_t inputSize;
    uint32_t inputPos;
    uint8_t* rbsp; // rbspCapacity + kH264RbspSlack bytes
    uint32_t rbspCapacity;
    uint32_t shift;
    uint32_t rbspLength;
    uint32_t unitBytes; // input bytes of the current block the last unit used
    int32_t partial;
    int32_t overflow; // the unit being copied is longer than H264UnitBound
    int32_t resync;
    int32_t nalRefIdc;
    int32_t nalUnitType;
    int32_t waitForIdr;
    uint32_t loggedRefusals; // bit n: a refused unit of type n was logged
    int32_t loggedTooLong;

    H264QpBlock qp;
    uint32_t cpuFeatures;

    H264SliceState slice;
    int32_t deblockingMode;
    int32_t forceNoDirect;

    H264SeqParamSet* spsTable[32];
    H264PicParamSet* ppsTable[128];
    H264SeqParamSet spsEmbedded;
    H264PicParamSet ppsEmbedded;

    H264PicTimingRecord picTiming;

    H264PictureStore store;

    H264DspTable dsp;
    H264ResidualState residual;
    H264MacroblockState* macroblocks; // per-picture macroblock records, made at the first slice
};

// Null when memory runs out. `flags` is the CpuFeatures word.
H264DecoderCore* H264CreateDecoder(uint32_t flags);
void H264DestroyDecoder(H264DecoderCore* context);

// The block must stay valid until the decoding calls for it return.
void H264SetInput(H264DecoderCore* context, const uint8_t* data, uint32_t size);
// Takes and handles one unit. Every result but 3 (no complete unit, or one with its forbidden bit
// set) moves the input past the unit, -1 (refused) included, so a loop until 3 always ends.
int32_t H264DecodeNal(H264DecoderCore* context, bool annexB, bool skipNonReference);
// Handles the unit still waiting for its closing start code, as at the end of a stream:
// the result of that step, or 3 when nothing is pending.
int32_t H264FinishInput(H264DecoderCore* context);
// The same for a block that holds whole units (a demuxed access unit): its last unit is handled
// now instead of when the next block's start code arrives, and the next block is read from its
// first start code on.
int32_t H264FinishBlock(H264DecoderCore* context, bool skipNonReference);
void H264Flush(H264DecoderCore* context, bool keepReferences);
void H264SetOptions(H264DecoderCore* context, int32_t deblockingMode, int32_t forceNoDirect);
void H264SetPictureCallback(H264DecoderCore* context, void* owner, H264PictureCallback callback);

// How a unit came out of the input.
enum class H264UnitStatus {
    None,      // no complete unit in this block
    Unit,      // one unit in the RBSP buffer
    Forbidden, // forbidden_zero_bit set: the core now waits for an IDR slice or SPS
    TooLong,   // longer than H264UnitBound: dropped, the core waits for an IDR slice or SPS
};

// The longest RBSP a unit may have: what a picture of the active size can need, and never less
// than the buffer's size at creation (no size is known before the first SPS).
uint32_t H264UnitBound(const H264DecoderCore* context);

// Take one unit from the input into the RBSP buffer; the caller moves the input cursor on by
// unitBytes once the unit is handled.
H264UnitStatus H264ExtractNalAnnexB(H264DecoderCore* context);
H264UnitStatus H264ExtractNalLengthPrefixed(H264DecoderCore* context);

// Reads the unit in the RBSP buffer from the byte after its header to its last non-zero byte.
void H264InitUnitReader(H264DecoderCore* context);

// Slice header: 0, -1 (refused) or -3 (refused as unsupported).
int32_t H264ParseSliceHeader(H264DecoderCore* context);
int32_t H264ParseRefPicMarking(H264DecoderCore* context, H264BitReader& reader);
void H264ComputePoc(H264DecoderCore* context);
void H264UpdatePocState(H264DecoderCore* context);
void H264SetQp(H264QpBlock& block, const uint8_t* chromaQp, int32_t qp);
// The chroma QP mapping window for a chroma_qp_index_offset between -12 and 12.
const uint8_t* H264ChromaQpMapping(int32_t chromaQpIndexOffset);
// Decodes the slice whose header was read: 1 when the picture is complete, 0 when not.
int32_t H264DecodeSlice(H264DecoderCore* context);

} // namespace quellar
