/*
 * Checks which H.264 parameter sets and slice headers the decoder core takes, and the picture
 * order counts (POC) it computes, with many cases on either side of a limit. Most table rows hold
 * a small change to default fields; helpers build NAL units from them, and Steps feeds these to a
 * decoder and returns one result per unit. In these results 4 is an accepted SPS, 0 an accepted
 * PPS or a slice that raised no error, and -1 a refusal. The POC tests send just an SPS, then
 * write the slice state into the core themselves and call the POC functions in decoding order.
 */
#include "codecs/h264/H264DecoderCore.h"
#include "tests/codecs/h264/H264TestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace quellar::testing {
namespace {

// One row: change edits a default SPS that is accepted as it stands, so a refusal comes from the
// edited fields alone.
struct SpsCase {
    const char* name;
    std::function<void(SpsFields&)> change;
    int32_t result;
};

TEST(H264ParamSets, SequenceParameterSetRefusals)
{
    // Limits come in pairs where both sides matter. The macroblock limit applies to the product of
    // the dimensions: 36865 x 1 is refused, while 256 x 144 = 36,864 is accepted.
    const std::vector<SpsCase> cases {
        { "accepted", [](SpsFields&) { }, 4 },
        { "reserved_zero_4bits", [](SpsFields& f) { f.constraints = 0xC1; }, -1 },
        { "High profile", [](SpsFields& f) { f.profileIdc = 100; }, -1 },
        { "seq_parameter_set_id 32", [](SpsFields& f) { f.id = 32; }, -1 },
        { "seq_parameter_set_id 31", [](SpsFields& f) { f.id = 31; }, 4 },
        { "log2_max_frame_num_minus4 13", [](SpsFields& f) { f.log2MaxFrameNumMinus4 = 13; }, -1 },
        { "log2_max_frame_num_minus4 12", [](SpsFields& f) { f.log2MaxFrameNumMinus4 = 12; }, 4 },
        { "log2_max_pic_order_cnt_lsb_minus4 13", [](SpsFields& f) { f.pocType = 0; f.log2MaxPocLsbMinus4 = 13; }, -1 },
        { "POC cycle of 256", [](SpsFields& f) { f.pocType = 1; f.pocCycle = 256; }, -1 },
        { "POC cycle of 255", [](SpsFields& f) { f.pocType = 1; f.pocCycle = 255; }, 4 },
        { "pic_order_cnt_type 3", [](SpsFields& f) { f.pocType = 3; }, -1 },
        { "17 reference frames", [](SpsFields& f) { f.numRefFrames = 17; }, -1 },
        { "36,865 macroblocks", [](SpsFields& f) { f.widthMbsMinus1 = 36864; f.heightMapUnitsMinus1 = 0; }, -1 },
        { "36,864 macroblocks", [](SpsFields& f) { f.widthMbsMinus1 = 255; f.heightMapUnitsMinus1 = 143; }, 4 },
        { "interlaced", [](SpsFields& f) { f.frameMbsOnly = 0; }, -1 },
    };
    for (const SpsCase& c : cases) {
        SCOPED_TRACE(c.name);
        SpsFields fields;
        c.change(fields);
        // A fresh decoder per row keeps sizeSet from carrying over from an SPS accepted earlier.
        CorePtr core(H264CreateDecoder(0));
        EXPECT_EQ(Steps(core.get(), { MakeSps(fields) }), std::vector<int32_t> { c.result });
        // A refused SPS must leave the picture size unset, not just return -1.
        EXPECT_EQ(core->sizeSet, c.result == 4);
    }
    // An Exp-Golomb code of 32 leading zeros where seq_parameter_set_id stands.
    CorePtr core(H264CreateDecoder(0));
    EXPECT_EQ(Steps(core.get(), { MakeNal(3, 7, { 66, 0xC0, 30, 0, 0, 0, 0, 0x80 }) }), std::vector<int32_t> { -1 });
}

struct PpsCase {
    const char* name;
    std::function<void(PpsFields&)> change;
    int32_t result;
};

TEST(H264ParamSets, PictureParameterSetRefusals)
{
    // The extraBits rows mark the boundary for trailing data: two bits more are tolerated, three
    // count as High-profile fields and are refused. pic_init_qp is coded minus 26, so a field
    // value of 26 means 52, one above the maximum of 51.
    const std::vector<PpsCase> cases {
        { "accepted", [](PpsFields&) { }, 0 },
        { "slice groups", [](PpsFields& f) { f.sliceGroupsMinus1 = 1; }, -1 },
        { "CABAC", [](PpsFields& f) { f.entropy = 1; }, -1 },
        { "weighted prediction", [](PpsFields& f) { f.weightedPred = 1; }, -1 },
        { "implicit bi-prediction", [](PpsFields& f) { f.weightedBipred = 2; }, 0 },
        { "two bits more", [](PpsFields& f) { f.extraBits = 2; }, 0 },
        { "High-profile fields", [](PpsFields& f) { f.extraBits = 3; }, -1 },
        { "pic_parameter_set_id 128", [](PpsFields& f) { f.id = 128; }, -1 },
        { "pic_parameter_set_id 127", [](PpsFields& f) { f.id = 127; }, 0 },
        { "seq_parameter_set_id 32", [](PpsFields& f) { f.spsId = 32; }, -1 },
        { "17 active references", [](PpsFields& f) { f.l0ActiveMinus1 = 16; }, -1 },
        { "17 active references in list 1", [](PpsFields& f) { f.l1ActiveMinus1 = 16; }, -1 },
        { "16 active references", [](PpsFields& f) { f.l0ActiveMinus1 = 15; }, 0 },
        { "chroma_qp_index_offset 13", [](PpsFields& f) { f.chromaQpIndexOffset = 13; }, -1 },
        { "chroma_qp_index_offset -12", [](PpsFields& f) { f.chromaQpIndexOffset = -12; }, 0 },
        { "pic_init_qp 52", [](PpsFields& f) { f.picInitQpMinus26 = 26; }, -1 },
    };
    for (const PpsCase& c : cases) {
        SCOPED_TRACE(c.name);
        PpsFields fields;
        c.change(fields);
        CorePtr core(H264CreateDecoder(0));
        // The default SPS goes first and must return 4, so the second result depends on the PPS
        // row alone.
        EXPECT_EQ(Steps(core.get(), { MakeSps({}), MakePps(fields) }), (std::vector<int32_t> { 4, c.result }));
        if (c.result == 0) {
            // Entries are stored under their own id, so the row with id 127 also checks that the
            // table reaches that far.
            EXPECT_EQ(core->ppsTable[fields.id]->valid, 1);
        }
    }
}

// Starts each test with one SPS and two PPSs: id 0 with default fields and id 1 with a chroma QP
// offset of 3. Tests switch between them through ppsId.
class H264SliceHeaders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Attached before any slice is sent, since the recorder supplies the picture buffers and
        // counts those released.
        recorder.Attach(core.get());
        PpsFields second;
        second.id = 1;
        second.chromaQpIndexOffset = 3;
        ASSERT_EQ(Steps(core.get(), { MakeSps(sps), MakePps({}), MakePps(second) }), (std::vector<int32_t> { 4, 0, 0 }));
    }

    // Sends a single slice NAL unit, so its result is the first and only element. The type is the
    // NAL unit type: 5 for an IDR slice, 1 for a non-IDR one.
    int32_t Slice(int refIdc, int type, const SliceFields& fields)
    {
        return Steps(core.get(), { MakeSlice(refIdc, type, fields) })[0];
    }

    SpsFields sps;
    CorePtr core { H264CreateDecoder(0) };
    PictureRecorder recorder;
};

TEST_F(H264SliceHeaders, RefusalsAndResync)
{
    // A valid IDR slice first shows that resync stays 0 on good input, so the 1 expected below
    // comes from the refused headers.
    SliceFields fields;
    EXPECT_EQ(Slice(3, 5, fields), 0);
    EXPECT_EQ(core->resync, 0);
    // The QP rows start from the PPS value of 26: 26 + 30 = 56 and 26 - 27 = -1, both outside
    // 0..51.
    const std::vector<std::pair<const char*, std::function<void(SliceFields&)>>> refused {
        { "first_mb_in_slice 1", [](SliceFields& f) { f.firstMb = 1; } },
        { "SP slice", [](SliceFields& f) { f.sliceType = 3; } },
        { "SI slice", [](SliceFields& f) { f.sliceType = 9; } },
        { "slice_type 10", [](SliceFields& f) { f.sliceType = 10; } },
        { "QP 56", [](SliceFields& f) { f.qpDelta = 30; } },
        { "QP -1", [](SliceFields& f) { f.qpDelta = -27; } },
        { "alpha offset 7", [](SliceFields& f) { f.alphaDiv2 = 7; } },
        { "beta offset -7", [](SliceFields& f) { f.betaDiv2 = -7; } },
    };
    for (const auto& [name, change] : refused) {
        SCOPED_TRACE(name);
        SliceFields bad;
        change(bad);
        // Cleared for each row; otherwise the flag set by the previous refusal would make this
        // check pass by itself.
        core->resync = 0;
        const size_t released = recorder.released;
        // A bad header is no error to the caller: the result stays 0, and the refusal shows in
        // resync and in the released picture.
        EXPECT_EQ(Slice(3, 5, bad), 0);
        EXPECT_EQ(core->resync, 1);
        EXPECT_EQ(static_cast<size_t>(recorder.released), released + 1); // the picture taken is given back
    }
}

// Unlike a malformed header, an unsupported feature returns -1 and leaves resync at 0. The PPS
// itself is accepted; the refusal waits until a B slice uses it.
TEST_F(H264SliceHeaders, ExplicitBiPredictionIsUnsupported)
{
    SpsFields main;
    main.profileIdc = 77;
    PpsFields explicitWeights;
    explicitWeights.weightedBipred = 1;
    // The default ids are used again, so these replace the fixture's SPS and PPS 0. Profile 77 is
    // Main, which allows B slices; Baseline does not.
    ASSERT_EQ(Steps(core.get(), { MakeSps(main), MakePps(explicitWeights) }), (std::vector<int32_t> { 4, 0 }));
    SliceFields b;
    b.sliceType = 6;
    EXPECT_EQ(Slice(0, 1, b), -1);
    EXPECT_EQ(core->resync, 0);
    b.sliceType = 5; // P slices do not use weighted_bipred_idc
    EXPECT_EQ(Slice(2, 1, b), 0);
}

TEST_F(H264SliceHeaders, EmptyPpsEntryKeepsTheActivePair)
{
    SliceFields fields;
    fields.ppsId = 1;
    // 26 + 10 gives the QP of 36 expected below; the delta stays in place for the later slices.
    fields.qpDelta = 10;
    ASSERT_EQ(Slice(3, 5, fields), 0);
    EXPECT_EQ(core->pps, core->ppsTable[1]);
    EXPECT_EQ(core->qp.qp, 36);
    // QP 36 with offset 3 is qPI 39, chroma QP 35.
    EXPECT_EQ(core->slice.chromaQp[36], 35);
    // Chroma QP 35 = 5 * 6 + 5, so quotient and remainder are both 5.
    EXPECT_EQ(core->qp.chromaQpDiv6, 5);
    EXPECT_EQ(core->qp.chromaQpMod6, 5);
    // No PPS with id 5 was sent. The slice still returns 0, and the pair activated before must
    // stay active.
    fields.ppsId = 5;
    ASSERT_EQ(Slice(3, 5, fields), 0);
    EXPECT_EQ(core->pps, core->ppsTable[1]);
    fields.ppsId = 0;
    ASSERT_EQ(Slice(3, 5, fields), 0);
    EXPECT_EQ(core->pps, core->ppsTable[0]);
    // With offset 0 the same QP 36 maps to 34, which shows that the mapping follows the switch of
    // PPS.
    EXPECT_EQ(core->slice.chromaQp[36], 34);
    EXPECT_EQ(core->slice.chromaQp[29], 29);
    EXPECT_EQ(core->slice.chromaQp[51], 39);
    // The index is clipped to 0..51 after the offset is added: 0 - 12 becomes 0, and 51 + 12 = 63
    // becomes 51, which maps to 39.
    EXPECT_EQ(H264ChromaQpMapping(-12)[0], 0);
    EXPECT_EQ(H264ChromaQpMapping(12)[51], 39);
    EXPECT_EQ(core->qp.qpDiv6, 6);
    EXPECT_EQ(core->qp.qpMod6, 0);
}

TEST_F(H264SliceHeaders, DeblockingSwitches)
{
    struct Case {
        int mode;
        int idc;
        int refIdc;
        int deblock;
    };
    // Mode 0 follows the slice header, where idc 1 turns the filter off. Mode 1 also requires a
    // nonzero nal_ref_idc, and modes 2 and 3 turn the filter off even when the header asks for it.
    const Case cases[] {
        { 0, 0, 0, 1 }, { 0, 2, 0, 1 }, { 0, 1, 3, 0 },
        { 1, 0, 3, 1 }, { 1, 0, 0, 0 }, { 1, 1, 3, 0 },
        { 2, 0, 3, 0 }, { 3, 0, 3, 0 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " idc " << c.idc << " nal_ref_idc " << c.refIdc);
        H264SetOptions(core.get(), c.mode, 0);
        SliceFields fields;
        fields.sliceType = 5;
        fields.frameNum = 1;
        fields.disableDeblocking = c.idc;
        fields.alphaDiv2 = -3;
        fields.betaDiv2 = 6;
        ASSERT_EQ(Slice(c.refIdc, 1, fields), 0);
        EXPECT_EQ(core->slice.deblock, c.deblock);
        // The header carries the offsets halved, so -3 becomes -6 and 6 becomes 12. With idc 1 it
        // carries none and they must be 0; a filter switched off by the mode alone still keeps
        // them.
        EXPECT_EQ(core->slice.filterOffsetA, c.idc == 1 ? 0 : -6);
        EXPECT_EQ(core->slice.filterOffsetB, c.idc == 1 ? 0 : 12);
    }
}

// One picture in decoding order. The poc field is the value expected from H264ComputePoc, before
// operation 5 takes effect on the pictures that follow.
struct PocPicture {
    int nalType;
    int refIdc;
    int frameNum;
    int lsb;
    bool mmco5;
    int poc;
};

struct PocCase {
    const char* name;
    SpsFields sps;
    std::vector<PocPicture> pictures;
};

// A log2MaxFrameNumMinus4 of 0 makes frame_num wrap at 16.
SpsFields PocSps(int type, int log2MaxFrameNumMinus4)
{
    SpsFields fields;
    fields.pocType = type;
    fields.log2MaxFrameNumMinus4 = log2MaxFrameNumMinus4;
    fields.numRefFrames = 4;
    return fields;
}

TEST(H264Poc, PictureOrderCounts)
{
    // In type 0, a jump of half the lsb range or more counts as a wrap: 14 to 0 gives 16, and 2 to
    // 12 gives 12 - 16 = -4. Type 2 gives twice the unwrapped frame number, less one for a
    // non-reference picture: 2 * 3 - 1 = 5. Operation 5 resets the history: without it, the last
    // type 0 row would take lsb 10 to 2 as a wrap and give 18, not 2.
    const std::vector<PocCase> cases {
        { "type 0, lsb wraps at 16", PocSps(0, 0),
            { { 5, 3, 0, 8, false, 8 }, { 1, 2, 1, 14, false, 14 }, { 1, 2, 2, 0, false, 16 }, { 1, 2, 3, 2, false, 18 } } },
        { "type 0, lsb steps back", PocSps(0, 0),
            { { 5, 3, 0, 2, false, 2 }, { 1, 2, 1, 12, false, -4 } } },
        { "type 2", PocSps(2, 0),
            { { 5, 3, 0, 0, false, 0 }, { 1, 2, 1, 0, false, 2 }, { 1, 2, 2, 0, false, 4 }, { 1, 0, 3, 0, false, 5 } } },
        { "type 2, frame_num wraps", PocSps(2, 0),
            { { 5, 3, 0, 0, false, 0 }, { 1, 2, 15, 0, false, 30 }, { 1, 2, 0, 0, false, 32 } } },
        { "type 2 after operation 5", PocSps(2, 0),
            { { 5, 3, 0, 0, false, 0 }, { 1, 2, 5, 0, true, 10 }, { 1, 2, 1, 0, false, 2 } } },
        { "type 0 after operation 5", PocSps(0, 0),
            { { 5, 3, 0, 6, false, 6 }, { 1, 2, 1, 10, true, 10 }, { 1, 2, 2, 2, false, 2 } } },
    };
    for (const PocCase& c : cases) {
        SCOPED_TRACE(c.name);
        CorePtr core(H264CreateDecoder(0));
        ASSERT_EQ(Steps(core.get(), { MakeSps(c.sps) }), std::vector<int32_t> { 4 });
        for (const PocPicture& p : c.pictures) {
            core->nalUnitType = p.nalType;
            core->nalRefIdc = p.refIdc;
            core->slice.frameNum = p.frameNum;
            core->slice.picOrderCntLsb = p.lsb;
            core->slice.adaptiveRefPicMarking = p.mmco5;
            core->store.mmco[0] = { p.mmco5 ? 5 : 0, 0, 0 };
            // An operation of 0 ends the command list, so nothing after the first entry is read.
            core->store.mmco[1] = {};
            H264ComputePoc(core.get());
            EXPECT_EQ(core->slice.poc, p.poc) << "frame_num " << p.frameNum;
            // Must follow the computation: it stores this picture's values as the history against
            // which the next picture is computed.
            H264UpdatePocState(core.get());
        }
    }
}

TEST(H264Poc, TypeOneCycle)
{
    SpsFields fields;
    fields.pocType = 1;
    fields.pocCycle = 2; // offsets 2 and 2, offset_for_non_ref_pic 0
    CorePtr core(H264CreateDecoder(0));
    ASSERT_EQ(Steps(core.get(), { MakeSps(fields) }), std::vector<int32_t> { 4 });
    // Frame 3 is the first of the second cycle: one full cycle of 2 + 2 plus the first offset 2
    // gives 6.
    const std::vector<std::pair<int, int>> pictures { { 0, 0 }, { 1, 2 }, { 2, 4 }, { 3, 6 } };
    core->nalRefIdc = 3;
    for (const auto& [frameNum, poc] : pictures) {
        core->nalUnitType = frameNum == 0 ? 5 : 1;
        core->slice.frameNum = frameNum;
        H264ComputePoc(core.get());
        EXPECT_EQ(core->slice.poc, poc);
        H264UpdatePocState(core.get());
    }
}

} // namespace
} // namespace quellar::testing
