#pragma once

#include "kernel/memory/QuellarMemBlock.h"

#include <cstddef>
#include <cstdint>

namespace quellar {

// Offset of the first byte of the first start code (00 00 01 or 00 00 00 01), or size.
uint32_t H264StartCodeScan(const uint8_t* data, uint32_t size);

// Copies one unit up to the next start code or the end, without its emulation prevention bytes
// and without the start code's zeros. Answers the bytes written (at most size); consumed gets the
// input bytes used, the start code excluded.
uint32_t H264RemoveEmulationPrevention(uint8_t* out, const uint8_t* in, uint32_t size, uint32_t* consumed);

struct H264HrdParameters {
    int32_t cpbCnt;
    int32_t bitRateScale;
    int32_t cpbSizeScale;
    uint32_t bitRateValue[32]; // bit_rate_value_minus1 + 1
    uint32_t cpbSizeValue[32]; // cpb_size_value_minus1 + 1
    int32_t cbrFlag[32];
    int32_t initialCpbRemovalDelayLengthMinus1;
    int32_t cpbRemovalDelayLengthMinus1;
    int32_t dpbOutputDelayLengthMinus1;
    int32_t timeOffsetLength;
};

// A whole sequence parameter set, for describing a stream rather than decoding it.
struct H264SpsInfo {
    int32_t valid;
    int32_t profileIdc;
    int32_t constraintSet0Flag;
    int32_t constraintSet1Flag;
    int32_t constraintSet2Flag;
    int32_t levelIdc;
    uint32_t seqParameterSetId;
    uint32_t log2MaxFrameNumMinus4;
    uint32_t picOrderCntType;
    uint32_t log2MaxPicOrderCntLsbMinus4;
    int32_t deltaPicOrderAlwaysZeroFlag;
    int32_t offsetForNonRefPic;
    int32_t offsetForTopToBottomField;
    uint32_t numRefFramesInPicOrderCntCycle;
    int32_t offsetForRefFrame[256];
    uint32_t numRefFrames;
    int32_t gapsInFrameNumValueAllowedFlag;
    uint32_t picWidthInMbsMinus1;
    uint32_t picHeightInMapUnitsMinus1;
    int32_t frameMbsOnlyFlag;
    int32_t mbAdaptiveFrameFieldFlag;
    int32_t direct8x8InferenceFlag;
    int32_t frameCroppingFlag;
    uint32_t frameCropLeftOffset;
    uint32_t frameCropRightOffset;
    uint32_t frameCropTopOffset;
    uint32_t frameCropBottomOffset;
    int32_t vuiParametersPresentFlag;
    int32_t aspectRatioInfoPresentFlag;
    int32_t aspectRatioIdc;
    int32_t sarWidth;
    int32_t sarHeight;
    int32_t overscanInfoPresentFlag;
    int32_t overscanAppropriateFlag;
    int32_t videoSignalTypePresentFlag;
    int32_t videoFormat;
    int32_t videoFullRangeFlag;
    int32_t colourDescriptionPresentFlag;
    int32_t colourPrimaries;
    int32_t transferCharacteristics;
    int32_t matrixCoefficients;
    int32_t chromaLocInfoPresentFlag;
    uint32_t chromaSampleLocTypeTopField;
    uint32_t chromaSampleLocTypeBottomField;
    int32_t timingInfoPresentFlag;
    uint32_t numUnitsInTick;
    uint32_t timeScale;
    int32_t fixedFrameRateFlag;
    int32_t nalHrdParametersPresentFlag;
    H264HrdParameters nalHrd;
    int32_t vclHrdParametersPresentFlag;
    H264HrdParameters vclHrd;
    int32_t lowDelayHrdFlag;
    int32_t picStructPresentFlag;
    int32_t bitstreamRestrictionFlag;
    int32_t motionVectorsOverPicBoundariesFlag;
    uint32_t maxBytesPerPicDenom;
    uint32_t maxBitsPerMbDenom;
    uint32_t log2MaxMvLengthVertical;
    uint32_t log2MaxMvLengthHorizontal;
    uint32_t numReorderFrames;
    uint32_t maxDecFrameBuffering;
    uint32_t chromaFormatIdc;
    uint32_t bitDepthLumaMinus8;
    uint32_t bitDepthChromaMinus8;
    int32_t qpprimeYZeroTransformBypassFlag;
    int32_t seqScalingMatrixPresentFlag;
};

// Parses an SPS unit without emulation prevention, from its header byte: 1, or 0 when refused.
int32_t H264UtilParseSps(H264SpsInfo& info, const uint8_t* rbsp, uint32_t length);

// The SPS and PPS units of a block of codec data.
class H264ParamSetList {
public:
    enum Form : int32_t {
        kAutomatic = 0, // start codes, then 4-byte lengths, then 2-byte lengths
        kStartCodes = 1,
        kLength4 = 2,
        kLength2 = 3,
    };

    // 0, -1 when no unit was collected, -13 for fewer than 5 bytes.
    int32_t Parse(const uint8_t* data, uint32_t size, int32_t form);
    int32_t Count() const { return lengths_.size() / 4; }
    int32_t form() const { return form_; }
    // The first unit of type 7 and the first of type 8 (null and 0 when absent).
    void FirstSpsAndPps(const uint8_t** sps, uint32_t* spsLength, const uint8_t** pps, uint32_t* ppsLength) const;
    const uint8_t* Unit(int32_t index) const;
    uint32_t UnitLength(int32_t index) const;

private:
    bool ParseStartCodes(const uint8_t* data, uint32_t size);
    bool ParseLengthPrefixed(const uint8_t* data, uint32_t size, uint32_t fieldSize);
    bool AppendIfParameterSet(const uint8_t* unit, uint32_t length);
    void Clear();

    int32_t form_ = kAutomatic;
    QuellarMemBlock units_;
    QuellarMemBlock pointers_;
    QuellarMemBlock lengths_;
};

// The parts of the video media type an H.264 stream is described by; the media type object
// itself is made from them by the DirectShow type constructor.
struct H264MediaTypeParts {
    uint8_t majorType[16];
    uint8_t subtype[16];
    int32_t fixedSizeSamples;
    int32_t temporalCompression;
    uint32_t sampleSize;
    uint8_t formatType[16];
    QuellarMemBlock format; // MPEG2VIDEOINFO, 136 bytes plus the sequence header
};

// MAKEFOURCC order: the first character in the low byte.
constexpr uint32_t MakeH264Fourcc(const char (&text)[5])
{
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16
        | uint32_t(uint8_t(text[3])) << 24;
}

constexpr uint32_t kMpeg2VideoInfoSize = 136;

// False when the SPS is refused; `out` is then untouched.
bool BuildH264MediaType(H264MediaTypeParts& out, uint32_t fourcc, const uint8_t* sps, uint32_t spsLength,
    const uint8_t* pps, uint32_t ppsLength);

} // namespace quellar
