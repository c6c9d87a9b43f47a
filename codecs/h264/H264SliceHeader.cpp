/*
 * Parses a slice header into context->slice, derives the picture order count and the QP values,
 * and starts the decoding of the slice data. H264ParseSliceHeader picks the parameter sets and
 * calls H264ComputePoc, H264BuildRefLists, H264ParseRefPicMarking and H264SetQp at the points
 * where their inputs are ready. H264DecodeSlice relies on what a successful parse leaves in the
 * context. H264UpdatePocState saves this picture's numbers as the previous ones, so it has to run
 * after this picture's H264ComputePoc and before the next picture's.
 */
#include "codecs/h264/H264DecoderCore.h"
#include "codecs/h264/H264Macroblock.h"

#include <array>

namespace quellar {

namespace {

constexpr int32_t kRefused = -1;
// Kept for a B slice with explicit weighting; the other refusals answer -1.
constexpr int32_t kUnsupported = -3;

// 12 entries below QP 0, the 52 chroma QPs of the standard's table for qPI 0-51, and 12 above 51,
// so that a chroma_qp_index_offset between -12 and 12 needs no clipping.
constexpr std::array<uint8_t, 76> MakeChromaQpTable()
{
    constexpr uint8_t kAbove29[22] = { 29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
        36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39 };
    // The first 12 entries keep the 0 set here, which is the clip at the low end, and the last 12
    // repeat 39 for the high end. QP 40 with offset 0 reads entry 52, which is kAbove29[10] = 36.
    std::array<uint8_t, 76> table {};
    for (int qpi = 0; qpi < 52; ++qpi)
        table[12 + qpi] = static_cast<uint8_t>(qpi < 30 ? qpi : kAbove29[qpi - 30]);
    for (int i = 64; i < 76; ++i)
        table[i] = 39;
    return table;
}

constexpr std::array<uint8_t, 76> kChromaQpTable = MakeChromaQpTable();

int32_t ClampToInt32(uint32_t value)
{
    return value > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int32_t>(value);
}

bool HasMmco5(const H264DecoderCore* context)
{
    if (context->nalRefIdc == 0 || !context->slice.adaptiveRefPicMarking)
        return false;
    for (const H264MmcoCommand& command : context->store.mmco) {
        if (command.operation == 0)
            return false;
        if (command.operation == 5)
            return true;
    }
    return false;
}

// The frame number offset shared by POC types 1 and 2.
int64_t FrameNumOffset(const H264DecoderCore* context, bool idr)
{
    if (idr)
        return 0;
    const H264PocState& poc = context->poc;
    int64_t offset = poc.prevFrameNumOffset;
    // A lower frame_num than before means it has wrapped. With maxFrameNum 16, going from 15 to 0
    // adds 16, so offset plus frame_num runs on from 15 to 16.
    if (poc.prevFrameNum > context->slice.frameNum)
        offset += context->store.maxFrameNum;
    return offset;
}

} // namespace

// The result is indexed by the luma QP itself: for offsets from -12 to 12 and QPs from 0 to 51 the
// reads stay within entries 0 to 75.
const uint8_t* H264ChromaQpMapping(int32_t chromaQpIndexOffset)
{
    return kChromaQpTable.data() + 12 + chromaQpIndexOffset;
}

void H264SetQp(H264QpBlock& block, const uint8_t* chromaQp, int32_t qp)
{
    block.qp = qp;
    // Times 171 and shifted by 10 equals a division by 6 for QPs 0 to 51: 47 gives 8037 >> 10 = 7,
    // with remainder 5. Callers must keep qp in that range, as it also indexes chromaQp.
    block.qpDiv6 = qp * 171 >> 10;
    block.qpMod6 = qp - 6 * block.qpDiv6;
    const int32_t chroma = chromaQp[qp];
    block.chromaQpDiv6 = chroma * 171 >> 10;
    block.chromaQpMod6 = chroma - 6 * block.chromaQpDiv6;
}

void H264ComputePoc(H264DecoderCore* context)
{
    const H264SeqParamSet& sps = *context->sps;
    H264SliceState& slice = context->slice;
    H264PocState& poc = context->poc;
    const bool idr = context->nalUnitType == 5;
    const bool reference = context->nalRefIdc != 0;
    int64_t value = 0;
    if (sps.picOrderCntType == 0) {
        const int64_t maxLsb = int64_t { 1 } << sps.log2MaxPicOrderCntLsb;
        const int64_t prevMsb = idr ? 0 : poc.prevPicOrderCntMsb;
        const int64_t prevLsb = idr ? 0 : poc.prevPicOrderCntLsb;
        const int64_t lsb = slice.picOrderCntLsb;
        int64_t msb = prevMsb;
        // The lsb wraps, so a drop of half its range or more moves the msb up. With maxLsb 16 and
        // msb 0, lsb 14 followed by 2 gives msb 16 and a POC of 18. A rise of more than half the
        // range is a step back across the wrap and lowers the msb.
        if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2)
            msb = prevMsb + maxLsb;
        else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2)
            msb = prevMsb - maxLsb;
        poc.picOrderCntMsb = static_cast<int32_t>(msb);
        value = msb + lsb;
    } else if (sps.picOrderCntType == 1) {
        const int64_t frameNumOffset = FrameNumOffset(context, idr);
        poc.frameNumOffset = static_cast<int32_t>(frameNumOffset);
        const int64_t cycle = sps.numRefFramesInPicOrderCntCycle;
        // A cycle of 0 forces absFrameNum to 0, which also keeps the divisions below from being
        // reached with a zero divisor.
        int64_t absFrameNum = cycle != 0 ? frameNumOffset + slice.frameNum : 0;
        if (!reference && absFrameNum > 0)
            --absFrameNum;
        // Stream values can make these sums overflow; they wrap, as 32-bit arithmetic would.
        uint64_t expected = 0;
        if (absFrameNum > 0) {
            uint64_t cycleSum = 0;
            for (int64_t i = 0; i < cycle; ++i)
                cycleSum += static_cast<uint64_t>(int64_t { sps.offsetForRefFrame[i] });
            // Whole cycles come first, then the started one. With offsets 2 and 4 and absFrameNum
            // 5, count is 2 and position 0, so the result is 2 * 6 + 2 = 14.
            const int64_t count = (absFrameNum - 1) / cycle;
            const int64_t position = (absFrameNum - 1) % cycle;
            expected = static_cast<uint64_t>(count) * cycleSum;
            for (int64_t i = 0; i <= position; ++i)
                expected += static_cast<uint64_t>(int64_t { sps.offsetForRefFrame[i] });
        }
        if (!reference)
            expected += static_cast<uint64_t>(int64_t { sps.offsetForNonRefPic });
        value = static_cast<int64_t>(expected + static_cast<uint64_t>(int64_t { idr ? 0 : slice.deltaPicOrderCnt0 }));
    } else {
        const int64_t frameNumOffset = FrameNumOffset(context, idr);
        poc.frameNumOffset = static_cast<int32_t>(frameNumOffset);
        // Output order follows decoding order here: at offset 0, frame_num 3 gives 6 for a
        // reference picture and 5 for any other.
        if (!idr)
            value = 2 * (frameNumOffset + slice.frameNum) - (reference ? 0 : 1);
    }
    slice.poc = static_cast<int32_t>(value);
    if (context->store.current)
        context->store.current->poc = slice.poc;
}

void H264UpdatePocState(H264DecoderCore* context)
{
    H264PocState& poc = context->poc;
    const bool reference = context->nalRefIdc != 0;
    switch (context->sps->picOrderCntType) {
    case 0:
        // The lsb is compared with that of the last reference picture, so a non-reference picture
        // must leave this pair as it was.
        if (reference) {
            poc.prevPicOrderCntMsb = poc.picOrderCntMsb;
            poc.prevPicOrderCntLsb = context->slice.picOrderCntLsb;
        }
        break;
    case 1:
        poc.prevFrameNum = context->slice.frameNum;
        poc.prevFrameNumOffset = poc.frameNumOffset;
        break;
    default:
        poc.prevFrameNumOffset = poc.frameNumOffset;
        if (reference)
            poc.prevFrameNum = context->slice.frameNum;
        break;
    }
    // Memory management operation 5 starts the count again for the next picture.
    if (HasMmco5(context)) {
        // This has to follow the switch, as the zeros replace values it has just stored.
        poc.prevFrameNum = 0;
        poc.prevFrameNumOffset = 0;
        poc.prevPicOrderCntMsb = 0;
        poc.prevPicOrderCntLsb = 0;
    }
}

int32_t H264ParseRefPicMarking(H264DecoderCore* context, H264BitReader& reader)
{
    H264SliceState& slice = context->slice;
    H264MmcoCommand* commands = context->store.mmco;
    // The end mark goes in first, so that a return before the loop leaves an empty list and not an
    // earlier picture's commands.
    commands[0] = {};
    slice.adaptiveRefPicMarking = 0;
    if (context->nalUnitType == 5) {
        slice.noOutputOfPriorPics = static_cast<int32_t>(H264ReadBit(reader));
        slice.longTermReference = static_cast<int32_t>(H264ReadBit(reader));
        return 0;
    }
    slice.adaptiveRefPicMarking = static_cast<int32_t>(H264ReadBit(reader));
    if (!slice.adaptiveRefPicMarking)
        return 0;
    int count = 0;
    for (int read = 0; read < kH264MaxMmco; ++read) {
        const uint32_t operation = H264ReadUe(reader);
        if (operation == 0 || reader.failed)
            break;
        if (operation > 6)
            return kRefused;
        H264MmcoCommand command { static_cast<int32_t>(operation), 0, 0 };
        // Operation 3 carries both operands, in this order, and operation 5 carries none. Commands
        // that no longer fit the list are still read in full to keep the reader in step.
        if (operation == 1 || operation == 2 || operation == 3 || operation == 4)
            command.value = ClampToInt32(H264ReadUe(reader));
        if (operation == 3 || operation == 6)
            command.longTermFrameIdx = ClampToInt32(H264ReadUe(reader));
        // The last entry stays the end mark.
        if (count < kH264MaxMmco - 1)
            commands[count++] = command;
    }
    commands[count] = {};
    return reader.failed ? kRefused : 0;
}

int32_t H264ParseSliceHeader(H264DecoderCore* context)
{
    H264InitUnitReader(context);
    H264BitReader& reader = context->reader;
    H264SliceState& slice = context->slice;
    // A picture is always one slice starting at macroblock 0.
    slice.firstMbInSlice = ClampToInt32(H264ReadUe(reader));
    if (slice.firstMbInSlice != 0)
        return kRefused;
    uint32_t sliceType = H264ReadUe(reader);
    if (sliceType > 9)
        return kRefused;
    if (sliceType >= 5)
        sliceType -= 5;
    if (sliceType > 2) // SP and SI
        return kRefused;
    slice.sliceType = static_cast<int32_t>(sliceType);

    const uint32_t ppsId = H264ReadUe(reader);
    // An id with no valid sets behind it leaves the pair already in the context in force; the
    // slice is refused only if there is none.
    if (ppsId < 128) {
        H264PicParamSet* pps = context->ppsTable[ppsId];
        H264SeqParamSet* sps = pps && pps->valid ? context->spsTable[pps->seqParameterSetId] : nullptr;
        if (sps && sps->valid) {
            // The store holds pictures of the size of the last SPS read; a slice of another size
            // does not fit them.
            if (sps->picWidthInMbsMinus1 + 1 != context->widthMbs
                || sps->picHeightInMapUnitsMinus1 + 1 != context->heightMbs)
                return kRefused;
            context->pps = pps;
            context->sps = sps;
            context->store.maxFrameNum = 1 << sps->log2MaxFrameNum;
            slice.keepColocated = sps->profileIdc != 66 && !context->forceNoDirect;
        }
    }
    if (!context->pps || !context->sps)
        return kRefused;
    const H264SeqParamSet& sps = *context->sps;
    const H264PicParamSet& pps = *context->pps;

    slice.frameNum = static_cast<int32_t>(H264ReadBits(reader, sps.log2MaxFrameNum));
    if (context->store.current)
        context->store.current->frameNum = slice.frameNum;
    if (context->nalUnitType == 5)
        H264ReadUe(reader); // idr_pic_id
    slice.picOrderCntLsb = 0;
    slice.deltaPicOrderCnt0 = 0;
    if (sps.picOrderCntType == 0) {
        slice.picOrderCntLsb = static_cast<int32_t>(H264ReadBits(reader, sps.log2MaxPicOrderCntLsb));
        if (pps.picOrderPresentFlag)
            H264ReadSe(reader); // delta_pic_order_cnt_bottom
    } else if (sps.picOrderCntType == 1 && !sps.deltaPicOrderAlwaysZeroFlag) {
        slice.deltaPicOrderCnt0 = H264ReadSe(reader);
        if (pps.picOrderPresentFlag)
            H264ReadSe(reader); // delta_pic_order_cnt[1]
    }
    // The call sits here because frameNum, maxFrameNum and the POC fields are now set, and the
    // picture gets its POC before the reference lists are built.
    H264ComputePoc(context);
    if (pps.redundantPicCntPresentFlag)
        H264ReadUe(reader);

    slice.numRefIdxActive[0] = pps.numRefIdxActive[0];
    slice.numRefIdxActive[1] = pps.numRefIdxActive[1];
    if (slice.sliceType == kH264SliceB)
        slice.directSpatialMvPred = static_cast<int32_t>(H264ReadBit(reader));
    else
        slice.directSpatialMvPred = !slice.keepColocated;
    if (slice.sliceType != kH264SliceI && H264ReadBit(reader)) { // num_ref_idx_active_override_flag
        const int lists = slice.sliceType == kH264SliceB ? 2 : 1;
        for (int list = 0; list < lists; ++list) {
            const uint32_t activeMinus1 = H264ReadUe(reader);
            if (activeMinus1 >= kH264MaxRefs)
                return kRefused;
            slice.numRefIdxActive[list] = static_cast<int32_t>(activeMinus1) + 1;
        }
    }
    if (H264BuildRefLists(context) != 0)
        return kRefused;
    // Explicit weights would come next in the stream and are not parsed here, so the fields after
    // them could not be found.
    if (slice.sliceType == kH264SliceB && pps.weightedBipredIdc == 1)
        return kUnsupported;
    if (context->nalRefIdc != 0) {
        if (H264ParseRefPicMarking(context, reader) != 0)
            return kRefused;
    } else {
        context->store.mmco[0] = {};
        slice.adaptiveRefPicMarking = 0;
    }

    // Summed in 64 bits so that an extreme delta cannot overflow. The range test has to come
    // before H264SetQp, which uses the QP as a table index.
    const int64_t qp = int64_t { pps.picInitQp } + H264ReadSe(reader);
    if (qp < 0 || qp > 51)
        return kRefused;
    slice.chromaQp = H264ChromaQpMapping(pps.chromaQpIndexOffset);
    slice.qp = static_cast<int32_t>(qp);
    H264SetQp(context->qp, slice.chromaQp, slice.qp);

    slice.filterOffsetA = 0;
    slice.filterOffsetB = 0;
    slice.disableDeblockingFilterIdc = 0;
    if (pps.deblockingFilterControlPresentFlag) {
        slice.disableDeblockingFilterIdc = ClampToInt32(H264ReadUe(reader));
        if (slice.disableDeblockingFilterIdc != 1) {
            const int32_t alpha = H264ReadSe(reader);
            const int32_t beta = H264ReadSe(reader);
            // Beyond -6 .. 6 the filter's table positions would leave their tables.
            if (alpha < -6 || alpha > 6 || beta < -6 || beta > 6)
                return kRefused;
            // The stream codes half the offset: -3 becomes -6.
            slice.filterOffsetA = 2 * alpha;
            slice.filterOffsetB = 2 * beta;
        }
    }
    // The stream's own switch-off wins. Otherwise mode 0 filters every picture, mode 1 only
    // reference pictures, and other modes none.
    if (slice.disableDeblockingFilterIdc == 1)
        slice.deblock = 0;
    else if (context->deblockingMode == 0)
        slice.deblock = 1;
    else if (context->deblockingMode == 1)
        slice.deblock = context->nalRefIdc != 0;
    else
        slice.deblock = 0;
    return reader.failed ? kRefused : 0;
}

// Settles the co-located mapping and, for B slices, the direct scale factors and implicit weights
// before the first macroblock is decoded. It must follow a successful H264ParseSliceHeader, since
// it reads the slice fields and the chosen PPS.
int32_t H264DecodeSlice(H264DecoderCore* context)
{
    if (!context->slice.directSpatialMvPred)
        H264MapColocatedRefs(context);
    if (context->slice.sliceType == kH264SliceB) {
        H264DirectScaleFactors(context);
        if (context->pps->weightedBipredIdc == 2)
            H264ImplicitWeights(context);
    }
    return H264DecodeSliceData(context);
}

} // namespace quellar
