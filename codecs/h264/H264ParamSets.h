#pragma once

#include <cstdint>

namespace quellar {

struct H264DecoderCore;

// The four delay-field lengths of one HRD, as coded (the first three are "minus1").
struct H264HrdLengths {
    int32_t initialCpbRemovalDelayLengthMinus1 = 0;
    int32_t cpbRemovalDelayLengthMinus1 = 0;
    int32_t dpbOutputDelayLengthMinus1 = 0;
    int32_t timeOffsetLength = 0;
};

// What the core keeps of a sequence parameter set.
struct H264SeqParamSet {
    int32_t valid = 0;
    int32_t seqParameterSetId = 0;
    int32_t log2MaxFrameNum = 0;
    int32_t picOrderCntType = 0;
    int32_t log2MaxPicOrderCntLsb = 0;
    int32_t deltaPicOrderAlwaysZeroFlag = 0;
    int32_t offsetForNonRefPic = 0;
    int32_t numRefFramesInPicOrderCntCycle = 0;
    int32_t offsetForRefFrame[256] = {};
    int32_t numRefFrames = 0;
    int32_t picWidthInMbsMinus1 = 0;
    int32_t picHeightInMapUnitsMinus1 = 0;
    int32_t frameMbsOnlyFlag = 0;
    int32_t mbAdaptiveFrameFieldFlag = 0;
    int32_t direct8x8InferenceFlag = 0;
    int32_t timingInfoPresentFlag = 0;
    int32_t nalHrdParametersPresentFlag = 0;
    H264HrdLengths nalHrd;
    int32_t vclHrdParametersPresentFlag = 0;
    H264HrdLengths vclHrd;
    int32_t picStructPresentFlag = 0;
    // max_num_reorder_frames of the VUI's bitstream restriction; -1 when the stream does not say.
    int32_t maxNumReorderFrames = -1;
    // Decides whether co-located motion is kept (not for Baseline).
    int32_t profileIdc = 0;
};

// What the core keeps of a picture parameter set.
struct H264PicParamSet {
    int32_t valid = 0;
    int32_t picParameterSetId = 0;
    int32_t seqParameterSetId = 0;
    int32_t entropyCodingModeFlag = 0;
    int32_t picOrderPresentFlag = 0;
    int32_t numRefIdxActive[2] = {};
    int32_t weightedPredFlag = 0;
    int32_t weightedBipredIdc = 0;
    int32_t picInitQp = 0;
    int32_t deblockingFilterControlPresentFlag = 0;
    int32_t redundantPicCntPresentFlag = 0;
    int32_t chromaQpIndexOffset = 0;
    int32_t constrainedIntraPredFlag = 0;
};

struct H264ClockTimestamp {
    int32_t clockTimestampFlag;
    int32_t ctType;
    int32_t nuitFieldBasedFlag;
    int32_t countingType;
    int32_t fullTimestampFlag;
    int32_t discontinuityFlag;
    int32_t cntDroppedFlag;
    int32_t nFrames;
    int32_t secondsFlag;
    int32_t secondsValue;
    int32_t minutesFlag;
    int32_t minutesValue;
    int32_t hoursFlag;
    int32_t hoursValue;
    int32_t timeOffset;
};

// The last picture timing SEI; informational, decoding does not use it.
struct H264PicTimingRecord {
    int32_t valid;
    uint32_t cpbRemovalDelay;
    uint32_t dpbOutputDelay;
    int32_t picStruct;
    H264ClockTimestamp clock[3];
};

// The largest frame of any level up to 5.2; it bounds every allocation sized from an SPS.
constexpr int64_t kH264MaxMacroblocks = 36864;

// Each answers 0, or -1 when the unit is refused (the tables are then unchanged). The SPS is
// compared with the picture size already set before it replaces anything.
int32_t H264ParseSps(H264DecoderCore* context);
int32_t H264ParsePps(H264DecoderCore* context);
// SEI messages of the unit in the RBSP buffer; only picture timing is read.
void H264ParseSei(H264DecoderCore* context);

} // namespace quellar
