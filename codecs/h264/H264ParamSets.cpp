#include "codecs/h264/H264ParamSets.h"

#include "codecs/h264/H264DecoderCore.h"
#include "kernel/memory/ProcessHeap.h"

#include <new>

namespace quellar {

namespace {

constexpr int32_t kRefused = -1;

bool ReadHrdLengths(H264BitReader& reader, H264HrdLengths& lengths)
{
    const uint32_t cpbCountMinus1 = H264ReadUe(reader);
    // 32 CPBs already fail the reading; larger counts fail too.
    if (cpbCountMinus1 >= 31)
        return false;
    H264ReadBits(reader, 4); // bit_rate_scale
    H264ReadBits(reader, 4); // cpb_size_scale
    for (uint32_t i = 0; i <= cpbCountMinus1; ++i) {
        if (H264BitsLeft(reader) < 1)
            return false;
        H264ReadUe(reader); // bit_rate_value_minus1
        H264ReadUe(reader); // cpb_size_value_minus1
        H264ReadBit(reader); // cbr_flag
    }
    lengths.initialCpbRemovalDelayLengthMinus1 = static_cast<int32_t>(H264ReadBits(reader, 5));
    lengths.cpbRemovalDelayLengthMinus1 = static_cast<int32_t>(H264ReadBits(reader, 5));
    lengths.dpbOutputDelayLengthMinus1 = static_cast<int32_t>(H264ReadBits(reader, 5));
    lengths.timeOffsetLength = static_cast<int32_t>(H264ReadBits(reader, 5));
    return !reader.failed;
}

// The VUI: a short one keeps what was read and stops there.
void ReadVui(H264BitReader& reader, H264SeqParamSet& sps)
{
    if (H264ReadBit(reader)) { // aspect_ratio_info_present_flag
        if (H264ReadBits(reader, 8) == 255) {
            H264ReadBits(reader, 16); // sar_width
            H264ReadBits(reader, 16); // sar_height
        }
    }
    if (H264ReadBit(reader)) // overscan_info_present_flag
        H264ReadBit(reader);
    if (H264ReadBit(reader)) { // video_signal_type_present_flag
        H264ReadBits(reader, 4); // video_format, video_full_range_flag
        if (H264ReadBit(reader)) // colour_description_present_flag
            H264ReadLongBits(reader, 24);
    }
    if (H264ReadBit(reader)) { // chroma_loc_info_present_flag
        H264ReadUe(reader);
        H264ReadUe(reader);
    }
    if (H264BitsLeft(reader) < 1)
        return;
    sps.timingInfoPresentFlag = static_cast<int32_t>(H264ReadBit(reader));
    if (sps.timingInfoPresentFlag) {
        H264ReadLongBits(reader, 32); // num_units_in_tick
        H264ReadLongBits(reader, 32); // time_scale
        H264ReadBit(reader); // fixed_frame_rate_flag
    }
    if (H264BitsLeft(reader) < 1)
        return;
    sps.nalHrdParametersPresentFlag = static_cast<int32_t>(H264ReadBit(reader));
    if (sps.nalHrdParametersPresentFlag && !ReadHrdLengths(reader, sps.nalHrd)) {
        sps.nalHrdParametersPresentFlag = 0;
        return;
    }
    if (H264BitsLeft(reader) < 1)
        return;
    sps.vclHrdParametersPresentFlag = static_cast<int32_t>(H264ReadBit(reader));
    if (sps.vclHrdParametersPresentFlag && !ReadHrdLengths(reader, sps.vclHrd)) {
        sps.vclHrdParametersPresentFlag = 0;
        return;
    }
    if (sps.nalHrdParametersPresentFlag || sps.vclHrdParametersPresentFlag)
        H264ReadBit(reader); // low_delay_hrd_flag
    if (H264BitsLeft(reader) < 1)
        return;
    sps.picStructPresentFlag = static_cast<int32_t>(H264ReadBit(reader));
    if (H264ReadBit(reader)) { // bitstream_restriction_flag
        H264ReadBit(reader); // motion_vectors_over_pic_boundaries_flag
        for (int i = 0; i < 4; ++i)
            H264ReadUe(reader); // max_bytes_per_pic_denom .. log2_max_mv_length_vertical
        const uint32_t reorder = H264ReadUe(reader);
        H264ReadUe(reader); // max_dec_frame_buffering
        if (!reader.failed && reorder <= kH264MaxRefs)
            sps.maxNumReorderFrames = static_cast<int32_t>(reorder);
    }
    constexpr H264HrdLengths kDefaultLengths { 23, 23, 23, 24 };
    const H264HrdLengths nal = sps.nalHrd;
    if (!sps.nalHrdParametersPresentFlag)
        sps.nalHrd = sps.vclHrdParametersPresentFlag ? sps.vclHrd : kDefaultLengths;
    if (!sps.vclHrdParametersPresentFlag)
        sps.vclHrd = sps.nalHrdParametersPresentFlag ? nal : kDefaultLengths;
}

bool ReadSps(H264BitReader& reader, H264SeqParamSet& sps)
{
    sps.profileIdc = static_cast<int32_t>(H264ReadBits(reader, 8));
    const uint32_t constraints = H264ReadBits(reader, 8);
    H264ReadBits(reader, 8); // level_idc
    const uint32_t id = H264ReadUe(reader);
    if ((constraints & 0x0F) != 0 || id > 31 || sps.profileIdc >= 100)
        return false;
    sps.seqParameterSetId = static_cast<int32_t>(id);
    const uint32_t log2MaxFrameNumMinus4 = H264ReadUe(reader);
    if (log2MaxFrameNumMinus4 > 12)
        return false;
    sps.log2MaxFrameNum = static_cast<int32_t>(log2MaxFrameNumMinus4) + 4;
    const uint32_t pocType = H264ReadUe(reader);
    if (pocType > 2)
        return false;
    sps.picOrderCntType = static_cast<int32_t>(pocType);
    if (pocType == 0) {
        const uint32_t log2MaxLsbMinus4 = H264ReadUe(reader);
        if (log2MaxLsbMinus4 > 12)
            return false;
        sps.log2MaxPicOrderCntLsb = static_cast<int32_t>(log2MaxLsbMinus4) + 4;
    } else if (pocType == 1) {
        sps.deltaPicOrderAlwaysZeroFlag = static_cast<int32_t>(H264ReadBit(reader));
        sps.offsetForNonRefPic = H264ReadSe(reader);
        H264ReadSe(reader); // offset_for_top_to_bottom_field
        const uint32_t cycle = H264ReadUe(reader);
        if (cycle > 255)
            return false;
        sps.numRefFramesInPicOrderCntCycle = static_cast<int32_t>(cycle);
        for (uint32_t i = 0; i < cycle; ++i)
            sps.offsetForRefFrame[i] = H264ReadSe(reader);
    }
    const uint32_t numRefFrames = H264ReadUe(reader);
    // The store holds one picture more than the reference frames, at most 16 of them.
    if (numRefFrames > kH264MaxRefs)
        return false;
    sps.numRefFrames = static_cast<int32_t>(numRefFrames);
    H264ReadBit(reader); // gaps_in_frame_num_value_allowed_flag
    const uint32_t widthMinus1 = H264ReadUe(reader);
    const uint32_t heightMinus1 = H264ReadUe(reader);
    if ((int64_t { widthMinus1 } + 1) * (int64_t { heightMinus1 } + 1) > kH264MaxMacroblocks)
        return false;
    sps.picWidthInMbsMinus1 = static_cast<int32_t>(widthMinus1);
    sps.picHeightInMapUnitsMinus1 = static_cast<int32_t>(heightMinus1);
    sps.frameMbsOnlyFlag = static_cast<int32_t>(H264ReadBit(reader));
    // No field syntax is read, so an interlaced stream would only decode wrongly.
    if (!sps.frameMbsOnlyFlag)
        return false;
    sps.direct8x8InferenceFlag = static_cast<int32_t>(H264ReadBit(reader));
    if (H264ReadBit(reader)) { // frame_cropping_flag
        for (int i = 0; i < 4; ++i)
            H264ReadUe(reader);
    }
    if (H264ReadBit(reader) && H264BitsLeft(reader) >= 1)
        ReadVui(reader, sps);
    return !reader.failed;
}

bool ReadPps(H264BitReader& reader, H264PicParamSet& pps)
{
    const uint32_t id = H264ReadUe(reader);
    const uint32_t spsId = H264ReadUe(reader);
    if (id > 127 || spsId > 31)
        return false;
    pps.picParameterSetId = static_cast<int32_t>(id);
    pps.seqParameterSetId = static_cast<int32_t>(spsId);
    pps.entropyCodingModeFlag = static_cast<int32_t>(H264ReadBit(reader));
    pps.picOrderPresentFlag = static_cast<int32_t>(H264ReadBit(reader));
    if (H264ReadUe(reader) != 0) // num_slice_groups_minus1
        return false;
    for (int list = 0; list < 2; ++list) {
        const uint32_t activeMinus1 = H264ReadUe(reader);
        if (activeMinus1 >= kH264MaxRefs)
            return false;
        pps.numRefIdxActive[list] = static_cast<int32_t>(activeMinus1) + 1;
    }
    pps.weightedPredFlag = static_cast<int32_t>(H264ReadBit(reader));
    pps.weightedBipredIdc = static_cast<int32_t>(H264ReadBits(reader, 2));
    const int32_t picInitQpMinus26 = H264ReadSe(reader);
    H264ReadSe(reader); // pic_init_qs_minus26
    pps.chromaQpIndexOffset = H264ReadSe(reader);
    // Both index fixed tables: QP 0-51 and the chroma mapping's window.
    if (picInitQpMinus26 < -26 || picInitQpMinus26 > 25 || pps.chromaQpIndexOffset < -12
        || pps.chromaQpIndexOffset > 12)
        return false;
    pps.picInitQp = 26 + picInitQpMinus26;
    pps.deblockingFilterControlPresentFlag = static_cast<int32_t>(H264ReadBit(reader));
    pps.constrainedIntraPredFlag = static_cast<int32_t>(H264ReadBit(reader));
    pps.redundantPicCntPresentFlag = static_cast<int32_t>(H264ReadBit(reader));
    if (pps.entropyCodingModeFlag || pps.weightedPredFlag || H264BitsLeft(reader) > 2)
        return false;
    return !reader.failed;
}

template<typename Record>
Record* TableEntry(Record** table, int32_t id, Record& embedded)
{
    if (id == 0)
        return &embedded;
    if (!table[id]) {
        void* memory = MemAlloc(sizeof(Record));
        if (!memory)
            return nullptr;
        table[id] = new (memory) Record {};
    }
    return table[id];
}

constexpr int32_t kNumClockTs[9] = { 1, 1, 1, 2, 2, 3, 3, 2, 3 };

void ReadClockTimestamp(H264BitReader& reader, int32_t timeOffsetLength, H264ClockTimestamp& clock)
{
    clock.clockTimestampFlag = static_cast<int32_t>(H264ReadBit(reader));
    if (!clock.clockTimestampFlag)
        return;
    clock.ctType = static_cast<int32_t>(H264ReadBits(reader, 2));
    clock.nuitFieldBasedFlag = static_cast<int32_t>(H264ReadBit(reader));
    clock.countingType = static_cast<int32_t>(H264ReadBits(reader, 5));
    clock.fullTimestampFlag = static_cast<int32_t>(H264ReadBit(reader));
    clock.discontinuityFlag = static_cast<int32_t>(H264ReadBit(reader));
    clock.cntDroppedFlag = static_cast<int32_t>(H264ReadBit(reader));
    clock.nFrames = static_cast<int32_t>(H264ReadBits(reader, 8));
    if (clock.fullTimestampFlag) {
        clock.secondsValue = static_cast<int32_t>(H264ReadBits(reader, 6));
        clock.minutesValue = static_cast<int32_t>(H264ReadBits(reader, 6));
        clock.hoursValue = static_cast<int32_t>(H264ReadBits(reader, 5));
    } else {
        clock.secondsFlag = static_cast<int32_t>(H264ReadBit(reader));
        if (clock.secondsFlag) {
            clock.secondsValue = static_cast<int32_t>(H264ReadBits(reader, 6));
            clock.minutesFlag = static_cast<int32_t>(H264ReadBit(reader));
            if (clock.minutesFlag) {
                clock.minutesValue = static_cast<int32_t>(H264ReadBits(reader, 6));
                clock.hoursFlag = static_cast<int32_t>(H264ReadBit(reader));
                if (clock.hoursFlag)
                    clock.hoursValue = static_cast<int32_t>(H264ReadBits(reader, 5));
            }
        }
    }
    if (timeOffsetLength > 0) {
        const int64_t raw = H264ReadLongBits(reader, timeOffsetLength);
        const int64_t signBit = int64_t { 1 } << (timeOffsetLength - 1);
        clock.timeOffset = static_cast<int32_t>((raw & signBit) ? raw - 2 * signBit : raw);
    }
}

void ParsePicTiming(H264DecoderCore* context, const uint8_t* payload, uint32_t size)
{
    const H264SeqParamSet* sps = context->sps;
    H264PicTimingRecord& record = context->picTiming;
    record = {};
    if (!sps || !sps->timingInfoPresentFlag)
        return;
    H264BitReader reader;
    H264InitBitReader(reader, payload, static_cast<int32_t>(size * 8), size);
    if (sps->nalHrdParametersPresentFlag || sps->vclHrdParametersPresentFlag) {
        const H264HrdLengths& lengths = sps->nalHrdParametersPresentFlag ? sps->nalHrd : sps->vclHrd;
        record.cpbRemovalDelay = H264ReadLongBits(reader, lengths.cpbRemovalDelayLengthMinus1 + 1);
        record.dpbOutputDelay = H264ReadLongBits(reader, lengths.dpbOutputDelayLengthMinus1 + 1);
    }
    if (sps->picStructPresentFlag) {
        record.picStruct = static_cast<int32_t>(H264ReadBits(reader, 4));
        if (record.picStruct > 8)
            return;
        const int32_t timeOffsetLength = sps->nalHrdParametersPresentFlag ? sps->nalHrd.timeOffsetLength
                                                                          : sps->vclHrd.timeOffsetLength;
        for (int32_t i = 0; i < kNumClockTs[record.picStruct]; ++i)
            ReadClockTimestamp(reader, timeOffsetLength, record.clock[i]);
    }
    record.valid = 1;
}

} // namespace

int32_t H264ParseSps(H264DecoderCore* context)
{
    H264InitUnitReader(context);
    H264SeqParamSet parsed {};
    if (!ReadSps(context->reader, parsed))
        return kRefused;
    H264SeqParamSet* entry = TableEntry(context->spsTable, parsed.seqParameterSetId, context->spsEmbedded);
    if (!entry)
        return kRefused;
    parsed.valid = 1;
    *entry = parsed;
    context->sps = entry;
    context->store.maxFrameNum = 1 << entry->log2MaxFrameNum;
    context->slice.keepColocated = entry->profileIdc != 66 && !context->forceNoDirect;
    return 0;
}

int32_t H264ParsePps(H264DecoderCore* context)
{
    H264InitUnitReader(context);
    H264PicParamSet parsed {};
    if (!ReadPps(context->reader, parsed))
        return kRefused;
    H264PicParamSet* entry = TableEntry(context->ppsTable, parsed.picParameterSetId, context->ppsEmbedded);
    if (!entry)
        return kRefused;
    parsed.valid = 1;
    *entry = parsed;
    return 0;
}

void H264ParseSei(H264DecoderCore* context)
{
    const uint8_t* rbsp = context->rbsp;
    const uint32_t end = H264LastNonZeroByte(rbsp, context->rbspLength);
    uint32_t at = 1;
    while (at < end) {
        uint32_t type = 0;
        while (at < end && rbsp[at] == 0xFF)
            type += rbsp[at++];
        if (at >= end)
            return;
        type += rbsp[at++];
        uint32_t size = 0;
        while (at < end && rbsp[at] == 0xFF)
            size += rbsp[at++];
        if (at >= end)
            return;
        size += rbsp[at++];
        if (size > end - at)
            return;
        if (type == 1)
            ParsePicTiming(context, rbsp + at, size);
        at += size;
    }
}

} // namespace quellar
