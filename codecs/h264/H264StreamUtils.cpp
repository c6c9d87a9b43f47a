/*
 * Handles H.264 streams at the level of whole units: it finds start codes, strips emulation
 * prevention bytes, parses an SPS into H264SpsInfo and describes a stream as a media type.
 * H264ParamSetList::Parse copies the SPS and PPS units out of a blob, whichever framing it uses,
 * and FirstSpsAndPps hands out the first of each. BuildH264MediaType can take that pair, cleans a
 * copy of the SPS, parses it for size, profile and level, and writes the format block. The units
 * themselves stay in their escaped form throughout; only the copy used for parsing is unescaped.
 */
#include "codecs/h264/H264StreamUtils.h"

#include "codecs/h264/H264BitReader.h"
#include "codecs/h264/H264ParamSets.h"

#include <cstring>

namespace quellar {

namespace {

int32_t UtilReadBit(H264BitReader& reader)
{
    return static_cast<int32_t>(H264ReadBit(reader));
}

int32_t UtilReadBits(H264BitReader& reader, int count)
{
    return static_cast<int32_t>(H264ReadBits(reader, count));
}

bool UtilParseHrd(H264BitReader& reader, H264HrdParameters& hrd)
{
    // The count is widened first so that adding 1 to the largest code cannot wrap to 0. A count of
    // 32 or more returns false before the loop, with only cpbCnt filled in and the reader still in
    // front of the entries.
    const uint64_t cpbCnt = uint64_t { H264ReadUe(reader) } + 1;
    hrd.cpbCnt = cpbCnt > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(cpbCnt);
    if (cpbCnt >= 32)
        return false;
    hrd.bitRateScale = UtilReadBits(reader, 4);
    hrd.cpbSizeScale = UtilReadBits(reader, 4);
    for (uint64_t i = 0; i < cpbCnt; ++i) {
        hrd.bitRateValue[i] = H264ReadUe(reader) + 1;
        hrd.cpbSizeValue[i] = H264ReadUe(reader) + 1;
        hrd.cbrFlag[i] = UtilReadBit(reader);
    }
    hrd.initialCpbRemovalDelayLengthMinus1 = UtilReadBits(reader, 5);
    hrd.cpbRemovalDelayLengthMinus1 = UtilReadBits(reader, 5);
    hrd.dpbOutputDelayLengthMinus1 = UtilReadBits(reader, 5);
    hrd.timeOffsetLength = UtilReadBits(reader, 5);
    return true;
}

void CopyHrdLengths(H264HrdParameters& to, const H264HrdParameters& from)
{
    to.initialCpbRemovalDelayLengthMinus1 = from.initialCpbRemovalDelayLengthMinus1;
    to.cpbRemovalDelayLengthMinus1 = from.cpbRemovalDelayLengthMinus1;
    to.dpbOutputDelayLengthMinus1 = from.dpbOutputDelayLengthMinus1;
    to.timeOffsetLength = from.timeOffsetLength;
}

// The values used when the stream has no HRD at all. Three of the fields store a length minus 1,
// so 23 means 24 bits, while timeOffsetLength stores the 24 directly.
void SetDefaultHrdLengths(H264HrdParameters& hrd)
{
    hrd.initialCpbRemovalDelayLengthMinus1 = 23;
    hrd.cpbRemovalDelayLengthMinus1 = 23;
    hrd.dpbOutputDelayLengthMinus1 = 23;
    hrd.timeOffsetLength = 24;
}

// A failed HRD ends the reading; the SPS still stands.
void UtilParseVui(H264BitReader& reader, H264SpsInfo& info)
{
    info.aspectRatioInfoPresentFlag = UtilReadBit(reader);
    if (info.aspectRatioInfoPresentFlag) {
        info.aspectRatioIdc = UtilReadBits(reader, 8);
        // Only this value is followed by an explicit width and height; for others the two fields
        // stay 0.
        if (info.aspectRatioIdc == 255) {
            info.sarWidth = UtilReadBits(reader, 16);
            info.sarHeight = UtilReadBits(reader, 16);
        }
    }
    info.overscanInfoPresentFlag = UtilReadBit(reader);
    if (info.overscanInfoPresentFlag)
        info.overscanAppropriateFlag = UtilReadBit(reader);
    info.videoSignalTypePresentFlag = UtilReadBit(reader);
    if (info.videoSignalTypePresentFlag) {
        info.videoFormat = UtilReadBits(reader, 3);
        info.videoFullRangeFlag = UtilReadBit(reader);
        info.colourDescriptionPresentFlag = UtilReadBit(reader);
        if (info.colourDescriptionPresentFlag) {
            info.colourPrimaries = UtilReadBits(reader, 8);
            info.transferCharacteristics = UtilReadBits(reader, 8);
            info.matrixCoefficients = UtilReadBits(reader, 8);
        }
    }
    info.chromaLocInfoPresentFlag = UtilReadBit(reader);
    if (info.chromaLocInfoPresentFlag) {
        info.chromaSampleLocTypeTopField = H264ReadUe(reader);
        info.chromaSampleLocTypeBottomField = H264ReadUe(reader);
    }
    info.timingInfoPresentFlag = UtilReadBit(reader);
    if (info.timingInfoPresentFlag) {
        info.numUnitsInTick = H264ReadLongBits(reader, 32);
        info.timeScale = H264ReadLongBits(reader, 32);
        info.fixedFrameRateFlag = UtilReadBit(reader);
    }
    info.nalHrdParametersPresentFlag = UtilReadBit(reader);
    // After a refused HRD the place of the next field is unknown, so nothing more is read. The
    // later fields, the length defaults at the end included, keep the zeros H264UtilParseSps set.
    if (info.nalHrdParametersPresentFlag && !UtilParseHrd(reader, info.nalHrd)) {
        info.nalHrdParametersPresentFlag = 0;
        return;
    }
    info.vclHrdParametersPresentFlag = UtilReadBit(reader);
    if (info.vclHrdParametersPresentFlag && !UtilParseHrd(reader, info.vclHrd)) {
        info.vclHrdParametersPresentFlag = 0;
        return;
    }
    // This flag is in the stream only if at least one HRD was, so reading it unconditionally would
    // misplace everything after it.
    if (info.nalHrdParametersPresentFlag || info.vclHrdParametersPresentFlag)
        info.lowDelayHrdFlag = UtilReadBit(reader);
    info.picStructPresentFlag = UtilReadBit(reader);
    info.bitstreamRestrictionFlag = UtilReadBit(reader);
    if (info.bitstreamRestrictionFlag) {
        info.motionVectorsOverPicBoundariesFlag = UtilReadBit(reader);
        info.maxBytesPerPicDenom = H264ReadUe(reader);
        info.maxBitsPerMbDenom = H264ReadUe(reader);
        info.log2MaxMvLengthHorizontal = H264ReadUe(reader);
        info.log2MaxMvLengthVertical = H264ReadUe(reader);
        info.numReorderFrames = H264ReadUe(reader);
        info.maxDecFrameBuffering = H264ReadUe(reader);
    }
    // Both structures end up with usable lengths whichever HRD was present: one alone is copied to
    // the other, and two keep their own. The flags still tell which was really in the stream.
    if (!info.nalHrdParametersPresentFlag && info.vclHrdParametersPresentFlag)
        CopyHrdLengths(info.nalHrd, info.vclHrd);
    else if (info.nalHrdParametersPresentFlag && !info.vclHrdParametersPresentFlag)
        CopyHrdLengths(info.vclHrd, info.nalHrd);
    else if (!info.nalHrdParametersPresentFlag && !info.vclHrdParametersPresentFlag) {
        SetDefaultHrdLengths(info.nalHrd);
        SetDefaultHrdLengths(info.vclHrd);
    }
}

// Builds the value byte by byte, so data needs no alignment: the two bytes 01 02 give 258. The
// caller must have checked that fieldSize bytes are there.
uint32_t ReadBigEndian(const uint8_t* data, uint32_t fieldSize)
{
    uint32_t value = 0;
    for (uint32_t i = 0; i < fieldSize; ++i)
        value = value << 8 | data[i];
    return value;
}

// Writes the low byte first whatever the host's byte order, as the format block and the GUIDs
// need.
void Put32(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
    at[2] = static_cast<uint8_t>(value >> 16);
    at[3] = static_cast<uint8_t>(value >> 24);
}

void Put16(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value);
    at[1] = static_cast<uint8_t>(value >> 8);
}

// The parameter set lengths inside the sequence header are big-endian, unlike the fields of the
// block around them.
void PutBigEndian16(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

// The GUID tail of every FOURCC media subtype, and "vids" itself.
constexpr uint8_t kFourccGuidTail[12] = { 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71 };
// FORMAT_MPEG2Video, {E06D80E3-DB46-11CF-B4D1-00805F6CBBEA} in memory order.
constexpr uint8_t kFormatMpeg2Video[16] = { 0xE3, 0x80, 0x6D, 0xE0, 0x46, 0xDB, 0xCF, 0x11, 0xB4, 0xD1, 0x00, 0x80,
    0x5F, 0x6C, 0xBB, 0xEA };

void FourccGuid(uint8_t (&guid)[16], uint32_t fourcc)
{
    Put32(guid, fourcc);
    std::memcpy(guid + 4, kFourccGuidTail, sizeof(kFourccGuidTail));
}

} // namespace

// Answers the offset of the first start code, or size if there is none. A zero before 00 00 01 is
// counted as part of it: in 65 88 00 00 00 01 the match is at 3 but the answer is 2, so the unit
// before it ends at the right byte.
uint32_t H264StartCodeScan(const uint8_t* data, uint32_t size)
{
    for (uint32_t i = 0; i + 2 < size; ++i) {
        if (data[i + 2] > 1) {
            i += 2; // neither of the next two positions can hold 00 00 01
            continue;
        }
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            return i > 0 && data[i - 1] == 0 ? i - 1 : i;
    }
    return size;
}

// Copies one unit up to the next start code or the end of the input, dropping each 03 that follows
// two or more zeros: 25 00 00 03 01 becomes 25 00 00 01. The output can be as long as the input,
// so out needs room for size bytes. consumed counts input bytes, dropped ones included.
uint32_t H264RemoveEmulationPrevention(uint8_t* out, const uint8_t* in, uint32_t size, uint32_t* consumed)
{
    uint32_t written = 0;
    uint32_t zeros = 0;
    uint32_t at = 0;
    for (; at < size; ++at) {
        const uint8_t byte = in[at];
        if (zeros >= 2 && byte == 1) {
            // A start code: its zeros were copied already and are taken back.
            written -= zeros;
            // Steps back to the first zero, so that consumed points at the start code: for 67 42
            // 00 00 01 both the output length and consumed are 2.
            at -= zeros;
            break;
        }
        if (zeros >= 2 && byte == 3) {
            // The run starts again after the dropped byte; otherwise the 01 in 00 00 03 01 would
            // be taken for a start code.
            zeros = 0;
            continue;
        }
        out[written++] = byte;
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    if (consumed)
        *consumed = at;
    return written;
}

// Expects the unit with its header byte, already unescaped, and answers 1 or 0. A refusal for an
// unsupported feature leaves the fields read so far in info with valid at 0, so callers must go by
// the answer or by valid.
int32_t H264UtilParseSps(H264SpsInfo& info, const uint8_t* rbsp, uint32_t length)
{
    info = {};
    // Trailing zeros carry no data, as the payload ends with a set stop bit; without them the
    // reader's limit is nearer the true end.
    while (length > 0 && rbsp[length - 1] == 0)
        --length;
    if (length < 5)
        return 0;
    H264BitReader reader;
    H264InitBitReader(reader, rbsp + 1, static_cast<int32_t>((length - 1) * 8), length - 1);
    info.profileIdc = UtilReadBits(reader, 8);
    info.constraintSet0Flag = UtilReadBit(reader);
    info.constraintSet1Flag = UtilReadBit(reader);
    info.constraintSet2Flag = UtilReadBit(reader);
    const int32_t constraintSet3AndReserved = UtilReadBits(reader, 5);
    info.levelIdc = UtilReadBits(reader, 8);
    if (constraintSet3AndReserved != 0)
        return 0;
    info.seqParameterSetId = H264ReadUe(reader);
    // Profiles that do not code the chroma format use 4:2:0, which is 1, so this stands unless the
    // branch below reads another value.
    info.chromaFormatIdc = 1;
    if (info.profileIdc == 100 || info.profileIdc == 110 || info.profileIdc == 122 || info.profileIdc == 144) {
        info.chromaFormatIdc = H264ReadUe(reader);
        info.bitDepthLumaMinus8 = H264ReadUe(reader);
        info.bitDepthChromaMinus8 = H264ReadUe(reader);
        info.qpprimeYZeroTransformBypassFlag = UtilReadBit(reader);
        info.seqScalingMatrixPresentFlag = UtilReadBit(reader);
        // The scaling lists would come next and are not parsed, so the fields behind them could
        // not be located.
        if (info.seqScalingMatrixPresentFlag)
            return 0;
    }
    info.log2MaxFrameNumMinus4 = H264ReadUe(reader);
    info.picOrderCntType = H264ReadUe(reader);
    if (info.picOrderCntType == 0) {
        info.log2MaxPicOrderCntLsbMinus4 = H264ReadUe(reader);
    } else if (info.picOrderCntType == 1) {
        info.deltaPicOrderAlwaysZeroFlag = UtilReadBit(reader);
        info.offsetForNonRefPic = H264ReadSe(reader);
        info.offsetForTopToBottomField = H264ReadSe(reader);
        info.numRefFramesInPicOrderCntCycle = H264ReadUe(reader);
        // offset_for_ref_frame holds 256 entries.
        if (info.numRefFramesInPicOrderCntCycle > 255)
            return 0;
        for (uint32_t i = 0; i < info.numRefFramesInPicOrderCntCycle; ++i)
            info.offsetForRefFrame[i] = H264ReadSe(reader);
    }
    info.numRefFrames = H264ReadUe(reader);
    info.gapsInFrameNumValueAllowedFlag = UtilReadBit(reader);
    info.picWidthInMbsMinus1 = H264ReadUe(reader);
    info.picHeightInMapUnitsMinus1 = H264ReadUe(reader);
    info.frameMbsOnlyFlag = UtilReadBit(reader);
    if (!info.frameMbsOnlyFlag)
        info.mbAdaptiveFrameFieldFlag = UtilReadBit(reader);
    info.direct8x8InferenceFlag = UtilReadBit(reader);
    info.frameCroppingFlag = UtilReadBit(reader);
    if (info.frameCroppingFlag) {
        info.frameCropLeftOffset = H264ReadUe(reader);
        info.frameCropRightOffset = H264ReadUe(reader);
        info.frameCropTopOffset = H264ReadUe(reader);
        info.frameCropBottomOffset = H264ReadUe(reader);
    }
    info.vuiParametersPresentFlag = UtilReadBit(reader);
    if (info.vuiParametersPresentFlag)
        UtilParseVui(reader, info);
    // One test covers the reads above, those of the VUI included. Values read after a failure mean
    // nothing, so the whole structure is emptied.
    if (reader.failed) {
        info = {};
        return 0;
    }
    info.valid = 1;
    return 1;
}

void H264ParamSetList::Clear()
{
    units_.Free();
    pointers_.Free();
    lengths_.Free();
    form_ = kAutomatic;
}

// The low five bits of the first byte are the unit type: 0x67 gives 7, an SPS, and 0x68 gives 8, a
// PPS. Other units are skipped with true; false means only that storing failed. units_ holds the
// bytes back to back and lengths_ one entry per unit, in the same order.
bool H264ParamSetList::AppendIfParameterSet(const uint8_t* unit, uint32_t length)
{
    if (length == 0 || length > 0x7FFFFFFF)
        return true;
    const int32_t type = unit[0] & 31;
    if (type != 7 && type != 8)
        return true;
    return units_.Append(unit, static_cast<int32_t>(length)) && lengths_.Append(&length, sizeof(length));
}

bool H264ParamSetList::ParseStartCodes(const uint8_t* data, uint32_t size)
{
    uint32_t at = 0;
    if (size < 4 || ReadBigEndian(data, 4) != 1)
        at = H264StartCodeScan(data, size);
    // The first start code must be the four-byte form: a blob opening with 00 00 01 67 reads as
    // 0x167 here and is refused.
    if (size - at < 5 || ReadBigEndian(data + at, 4) != 1)
        return false;
    while (size - at > 4) {
        // Later start codes may have three or four bytes. The loop condition guarantees that the
        // byte at + 3 exists.
        at += data[at + 3] == 1 ? 4 : 3;
        const uint32_t length = H264StartCodeScan(data + at, size - at);
        if (!AppendIfParameterSet(data + at, length))
            return false;
        at += length;
    }
    return Count() > 0;
}

bool H264ParamSetList::ParseLengthPrefixed(const uint8_t* data, uint32_t size, uint32_t fieldSize)
{
    uint32_t at = 0;
    while (size - at >= fieldSize) {
        const uint32_t length = ReadBigEndian(data + at, fieldSize);
        at += fieldSize;
        // A zero length or one past the end stops the walk but keeps the units found so far, so
        // padding after the last unit does no harm. This test also keeps at from passing size, on
        // which the unsigned subtraction in the loop depends.
        if (length == 0 || length > size - at)
            break;
        if (!AppendIfParameterSet(data + at, length))
            return false;
        at += length;
    }
    return Count() > 0;
}

// Answers 0 on success, -13 for bad arguments and -1 when no form yields a parameter set or memory
// runs out. Whatever the list held before is gone in each case.
int32_t H264ParamSetList::Parse(const uint8_t* data, uint32_t size, int32_t form)
{
    Clear();
    if (!data || size < 5)
        return -13;
    int32_t found = kAutomatic;
    // Start codes are tried first because 00 00 00 01 would also pass as a four-byte length of 1.
    // The first form that yields a parameter set wins; a caller that names a form gets only that
    // one tried.
    for (int32_t tried = kStartCodes; tried <= kLength2 && found == kAutomatic; ++tried) {
        if (form != kAutomatic && form != tried)
            continue;
        // Drops the units a failed attempt may have collected, which would otherwise be mixed with
        // those of the next form.
        Clear();
        const bool collected = tried == kStartCodes ? ParseStartCodes(data, size)
                                                    : ParseLengthPrefixed(data, size, tried == kLength4 ? 4 : 2);
        if (collected)
            found = tried;
    }
    if (found == kAutomatic) {
        Clear();
        return -1;
    }
    // The units are in place now; the pointer table is made last because appending may move them.
    if (!pointers_.Resize(Count() * static_cast<int32_t>(sizeof(const uint8_t*)))) {
        Clear();
        return -1;
    }
    const uint8_t* unit = units_.data();
    for (int32_t i = 0; i < Count(); ++i) {
        // Unit starts are running sums of the lengths: units of 10 and 4 bytes start at 0 and 10.
        // The table is a plain byte buffer, so pointers are copied in and out with memcpy.
        std::memcpy(pointers_.data() + i * sizeof(unit), &unit, sizeof(unit));
        unit += UnitLength(i);
    }
    form_ = found;
    return 0;
}

uint32_t H264ParamSetList::UnitLength(int32_t index) const
{
    uint32_t length = 0;
    std::memcpy(&length, lengths_.data() + index * sizeof(length), sizeof(length));
    return length;
}

// The index must be below Count(), and Parse must have succeeded, since only then is the pointer
// table filled. The pointer leads into the list's own buffer and is good until the next Parse or
// Clear.
const uint8_t* H264ParamSetList::Unit(int32_t index) const
{
    const uint8_t* unit = nullptr;
    std::memcpy(&unit, pointers_.data() + index * sizeof(unit), sizeof(unit));
    return unit;
}

void H264ParamSetList::FirstSpsAndPps(const uint8_t** sps, uint32_t* spsLength, const uint8_t** pps,
    uint32_t* ppsLength) const
{
    *sps = nullptr;
    *spsLength = 0;
    *pps = nullptr;
    *ppsLength = 0;
    // The first unit of each type wins. With none of a type, its pointer stays null and its length
    // 0; BuildH264MediaType accepts that for the PPS but not for the SPS.
    for (int32_t i = 0; i < Count(); ++i) {
        const uint8_t* unit = Unit(i);
        const int32_t type = unit[0] & 31;
        if (type == 7 && !*sps) {
            *sps = unit;
            *spsLength = UnitLength(i);
        } else if (type == 8 && !*pps) {
            *pps = unit;
            *ppsLength = UnitLength(i);
        }
    }
}

bool BuildH264MediaType(H264MediaTypeParts& out, uint32_t fourcc, const uint8_t* sps, uint32_t spsLength,
    const uint8_t* pps, uint32_t ppsLength)
{
    // Both lengths are later written as 16-bit fields, hence the limit of 0xFFFF.
    if (!sps || spsLength == 0 || spsLength > 0xFFFF || ppsLength > 0xFFFF || (!pps && ppsLength != 0))
        return false;
    QuellarMemBlock clean;
    if (!clean.Init(static_cast<int32_t>(spsLength), 0))
        return false;
    // Only the parser needs the unescaped copy; the sequence header below gets the bytes of sps as
    // they came.
    const uint32_t cleanLength = H264RemoveEmulationPrevention(clean.data(), sps, spsLength, nullptr);
    H264SpsInfo info;
    if (!H264UtilParseSps(info, clean.data(), cleanLength))
        return false;
    const uint64_t widthMbs = uint64_t { info.picWidthInMbsMinus1 } + 1;
    // Without frameMbsOnlyFlag a map unit covers two macroblock rows: 34 units then mean 68 rows,
    // or 1088 lines. Cropping is not applied, so the media type carries the coded size.
    const uint64_t heightMbs = (uint64_t { info.picHeightInMapUnitsMinus1 } + 1) * (info.frameMbsOnlyFlag ? 1 : 2);
    // Beyond the largest frame of any level the sizes would overflow their 32-bit fields.
    if (widthMbs * heightMbs > static_cast<uint64_t>(kH264MaxMacroblocks))
        return false;

    const bool withHeader = fourcc != MakeH264Fourcc("H264");
    // Each parameter set is preceded by a two-byte length, hence the 4: an SPS of 25 bytes and a
    // PPS of 5 make 34. The plain H264 type has no header, so its size is 0.
    const uint32_t headerSize = withHeader ? spsLength + ppsLength + 4 : 0;
    QuellarMemBlock format;
    if (!format.Init(static_cast<int32_t>(kMpeg2VideoInfoSize + headerSize), 0))
        return false;
    uint8_t* block = format.data(); // zero-filled by Init
    const uint32_t width = static_cast<uint32_t>(widthMbs * 16);
    const uint32_t height = static_cast<uint32_t>(heightMbs * 16);
    // The offsets follow the MPEG2VIDEOINFO layout: the 40-byte bitmap header starts at 72, and
    // the sequence header fields come after it, with the data itself at 132. Fields not written
    // here stay 0.
    Put32(block + 72, 40);                  // biSize
    Put32(block + 76, width);               // biWidth
    Put32(block + 80, height);              // biHeight
    Put16(block + 84, 1);                   // biPlanes
    Put16(block + 86, 24);                  // biBitCount
    Put32(block + 88, fourcc);              // biCompression
    Put32(block + 92, width * height);      // biSizeImage
    Put32(block + 116, headerSize);         // cbSequenceHeader
    Put32(block + 120, static_cast<uint32_t>(info.profileIdc));
    Put32(block + 124, static_cast<uint32_t>(info.levelIdc));
    Put32(block + 128, 4);                  // dwFlags: the NAL length field size
    if (withHeader) {
        uint8_t* header = block + 132;
        PutBigEndian16(header, spsLength);
        std::memcpy(header + 2, sps, spsLength);
        // The PPS length is written even when it is 0, so the header has the same shape with or
        // without a PPS.
        PutBigEndian16(header + 2 + spsLength, ppsLength);
        if (ppsLength)
            std::memcpy(header + 4 + spsLength, pps, ppsLength);
    }
    // The last step that can fail. The output's other fields are set only after it, so a false
    // answer leaves them as they were.
    if (!out.format.Assign(format.data(), format.size()))
        return false;
    FourccGuid(out.majorType, MakeH264Fourcc("vids"));
    FourccGuid(out.subtype, fourcc);
    // Compressed frames vary in size, so there is no fixed sample size, and they may depend on
    // earlier ones, which is what temporalCompression tells.
    out.fixedSizeSamples = 0;
    out.temporalCompression = 1;
    out.sampleSize = 0;
    std::memcpy(out.formatType, kFormatMpeg2Video, sizeof(kFormatMpeg2Video));
    return true;
}

} // namespace quellar
