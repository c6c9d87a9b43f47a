// The header fields the core keeps, against ffmpeg's reading of the same streams
// (tools/make-codec-fixtures.sh keeps those lines of its trace_headers dump).

#include "codecs/h264/H264DecoderCore.h"
#include "tests/codecs/h264/H264TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quellar::testing {
namespace {

// Parses a text dump of header fields into ordered sections, steps the decoder through the
// matching stream, and after each parameter set or slice compares the core's state with the next
// section. Dump and stream run in the same order and are paired only by a running index, so a unit
// missing on either side shifts every later comparison. The checks run inside Walk's callback
// because they read the core's live state, which later units replace. Two further tests walk
// streams the core refuses and check what stays unset.
struct Section {
    std::string kind; // SPS, PPS or SLICE
    // Kept in dump order with repeated names, since ExpectSlice replays the memory management
    // operations from it; a map would lose both.
    std::vector<std::pair<std::string, int64_t>> fields;

    // Tells an absent element from one coded as 0, which Get with its default fallback cannot.
    bool Has(const std::string& name) const
    {
        for (const auto& field : fields) {
            if (field.first == name)
                return true;
        }
        return false;
    }
    // The first match wins. An absent element reads as 0 unless the caller knows a better inferred
    // value, as ExpectSlice does for the reference counts.
    int64_t Get(const std::string& name, int64_t fallback = 0) const
    {
        for (const auto& field : fields) {
            if (field.first == name)
                return field.second;
        }
        return fallback;
    }
};

// A file that cannot be opened gives an empty result, so the tests assert that it is not empty
// before relying on it.
std::vector<Section> ReadSections(const std::string& name)
{
    std::ifstream in(FixturePath(name + ".headers"));
    std::vector<Section> sections;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        int64_t value = 0;
        words >> key;
        // A word followed by a number is a field of the latest section; a word alone fails this
        // read and opens a new section. Fields before the first heading are dropped.
        if (words >> value) {
            if (!sections.empty())
                sections.back().fields.emplace_back(key, value);
        } else {
            sections.push_back({ key, {} });
        }
    }
    return sections;
}

// Steps through a whole start-code stream, refused units included (the core passes over them).
// Calls `check` after every unit handled.
template<typename Check>
void Walk(H264DecoderCore* core, const Bytes& stream, Check check)
{
    H264SetInput(core, stream.data(), static_cast<uint32_t>(stream.size()));
    for (;;) {
        int32_t result = H264DecodeNal(core, true, false);
        // Running out of data does not mean the last unit was handled: H264FinishInput gets to
        // complete it, and its result then takes the place of this one.
        const bool last = result == kH264StepNeedData;
        if (last)
            result = H264FinishInput(core);
        // Still no data after finishing means nothing was pending, so `check` is not called for a
        // unit that does not exist.
        if (result == kH264StepNeedData)
            return;
        check(result);
        if (last)
            return;
    }
}

// The dump holds the coded values, so the offsets in the element names are undone here: a
// log2_max_frame_num_minus4 of 0 must be kept as 4.
void ExpectSps(const Section& s, const H264DecoderCore* core)
{
    const H264SeqParamSet& sps = *core->sps;
    EXPECT_EQ(sps.profileIdc, s.Get("profile_idc"));
    EXPECT_EQ(sps.seqParameterSetId, s.Get("seq_parameter_set_id"));
    EXPECT_EQ(sps.log2MaxFrameNum, s.Get("log2_max_frame_num_minus4") + 4);
    EXPECT_EQ(sps.picOrderCntType, s.Get("pic_order_cnt_type"));
    // Coded only for picture order count type 0. Without the guard the other types would be held
    // to 0 + 4 = 4.
    if (s.Has("log2_max_pic_order_cnt_lsb_minus4")) {
        EXPECT_EQ(sps.log2MaxPicOrderCntLsb, s.Get("log2_max_pic_order_cnt_lsb_minus4") + 4);
    }
    EXPECT_EQ(sps.numRefFrames, s.Get("max_num_ref_frames"));
    EXPECT_EQ(core->widthMbs, s.Get("pic_width_in_mbs_minus1") + 1);
    // Map units equal macroblock rows only when frame_mbs_only_flag is 1; a field-capable stream
    // would need twice the value.
    EXPECT_EQ(core->heightMbs, s.Get("pic_height_in_map_units_minus1") + 1);
    EXPECT_EQ(sps.frameMbsOnlyFlag, s.Get("frame_mbs_only_flag"));
    EXPECT_EQ(sps.direct8x8InferenceFlag, s.Get("direct_8x8_inference_flag"));
    EXPECT_EQ(sps.timingInfoPresentFlag, s.Get("timing_info_present_flag"));
    EXPECT_EQ(sps.nalHrdParametersPresentFlag, s.Get("nal_hrd_parameters_present_flag"));
    EXPECT_EQ(sps.vclHrdParametersPresentFlag, s.Get("vcl_hrd_parameters_present_flag"));
    EXPECT_EQ(sps.picStructPresentFlag, s.Get("pic_struct_present_flag"));
    // The reference count limited to 1..16: 0 gives 1, 3 stays 3 and 20 would give 16.
    EXPECT_EQ(core->store.highestIndex, std::min<int64_t>(std::max<int64_t>(s.Get("max_num_ref_frames"), 1), 16));
}

void ExpectPps(const Section& s, const H264PicParamSet& pps)
{
    EXPECT_EQ(pps.valid, 1);
    EXPECT_EQ(pps.picParameterSetId, s.Get("pic_parameter_set_id"));
    EXPECT_EQ(pps.seqParameterSetId, s.Get("seq_parameter_set_id"));
    EXPECT_EQ(pps.entropyCodingModeFlag, s.Get("entropy_coding_mode_flag"));
    EXPECT_EQ(pps.picOrderPresentFlag, s.Get("bottom_field_pic_order_in_frame_present_flag"));
    // The core keeps counts, not the coded minus1 values; ExpectSlice subtracts the 1 again when
    // it uses them as fallbacks.
    EXPECT_EQ(pps.numRefIdxActive[0], s.Get("num_ref_idx_l0_default_active_minus1") + 1);
    EXPECT_EQ(pps.numRefIdxActive[1], s.Get("num_ref_idx_l1_default_active_minus1") + 1);
    EXPECT_EQ(pps.weightedPredFlag, s.Get("weighted_pred_flag"));
    EXPECT_EQ(pps.weightedBipredIdc, s.Get("weighted_bipred_idc"));
    EXPECT_EQ(pps.picInitQp, s.Get("pic_init_qp_minus26") + 26);
    EXPECT_EQ(pps.chromaQpIndexOffset, s.Get("chroma_qp_index_offset"));
    EXPECT_EQ(pps.deblockingFilterControlPresentFlag, s.Get("deblocking_filter_control_present_flag"));
    EXPECT_EQ(pps.redundantPicCntPresentFlag, s.Get("redundant_pic_cnt_present_flag"));
}

void ExpectSlice(const Section& s, const H264DecoderCore* core)
{
    const H264SliceState& slice = core->slice;
    const H264PicParamSet& pps = *core->pps;
    EXPECT_EQ(core->nalUnitType, s.Get("nal_unit_type"));
    EXPECT_EQ(core->nalRefIdc, s.Get("nal_ref_idc"));
    EXPECT_EQ(pps.picParameterSetId, s.Get("pic_parameter_set_id"));
    EXPECT_EQ(slice.firstMbInSlice, s.Get("first_mb_in_slice"));
    const int64_t type = s.Get("slice_type") % 5;
    EXPECT_EQ(slice.sliceType, type);
    EXPECT_EQ(slice.frameNum, s.Get("frame_num"));
    EXPECT_EQ(slice.picOrderCntLsb, s.Get("pic_order_cnt_lsb"));
    if (type == kH264SliceB) {
        EXPECT_EQ(slice.directSpatialMvPred, s.Get("direct_spatial_mv_pred_flag"));
    }
    if (type != kH264SliceI) {
        // Without an override in the slice header the PPS default holds. The fallback is in coded
        // form: 3 active gives 2, and the added 1 restores 3.
        EXPECT_EQ(slice.numRefIdxActive[0], s.Get("num_ref_idx_l0_active_minus1", pps.numRefIdxActive[0] - 1) + 1);
        EXPECT_EQ(core->store.listLength[0], slice.numRefIdxActive[0]);
    }
    if (type == kH264SliceB) {
        EXPECT_EQ(slice.numRefIdxActive[1], s.Get("num_ref_idx_l1_active_minus1", pps.numRefIdxActive[1] - 1) + 1);
    }
    // IDR slices carry these two flags in place of the adaptive marking flag, and non-reference
    // slices carry neither form.
    if (core->nalUnitType == 5) {
        EXPECT_EQ(slice.noOutputOfPriorPics, s.Get("no_output_of_prior_pics_flag"));
        EXPECT_EQ(slice.longTermReference, s.Get("long_term_reference_flag"));
    } else if (core->nalRefIdc) {
        EXPECT_EQ(slice.adaptiveRefPicMarking, s.Get("adaptive_ref_pic_marking_mode_flag"));
    }
    // The operations in order, each with the values that follow it.
    std::vector<H264MmcoCommand> expected;
    // Operation 3 followed by difference 1 and index 0 becomes one command with value 1 and
    // long-term index 0. The closing 0 is not stored. The empty checks skip a long_term_pic_num
    // from list reordering, which precedes the first operation.
    for (const auto& [name, value] : s.fields) {
        if (name == "memory_management_control_operation" && value != 0)
            expected.push_back({ static_cast<int32_t>(value), 0, 0 });
        else if (name == "long_term_frame_idx" && !expected.empty())
            expected.back().longTermFrameIdx = static_cast<int32_t>(value);
        else if ((name == "difference_of_pic_nums_minus1" || name == "long_term_pic_num"
                     || name == "max_long_term_frame_idx_plus1") && !expected.empty())
            expected.back().value = static_cast<int32_t>(value);
    }
    // Runs one past the last command on purpose: that entry must be all zero, which shows the list
    // is terminated and no command of an earlier slice remains.
    for (size_t i = 0; i <= expected.size(); ++i) {
        const H264MmcoCommand& command = core->store.mmco[i];
        const H264MmcoCommand wanted = i < expected.size() ? expected[i] : H264MmcoCommand {};
        EXPECT_EQ(command.operation, wanted.operation) << "operation " << i;
        EXPECT_EQ(command.longTermFrameIdx, wanted.longTermFrameIdx) << "operation " << i;
        EXPECT_EQ(command.value, wanted.value) << "operation " << i;
    }
    // The macroblocks may already be decoded at this point, so this also requires slice.qp to keep
    // the header's value.
    EXPECT_EQ(core->slice.qp, pps.picInitQp + s.Get("slice_qp_delta"));
    EXPECT_EQ(slice.chromaQp, H264ChromaQpMapping(pps.chromaQpIndexOffset));
    EXPECT_EQ(slice.disableDeblockingFilterIdc, s.Get("disable_deblocking_filter_idc"));
    EXPECT_EQ(slice.filterOffsetA, 2 * s.Get("slice_alpha_c0_offset_div2"));
    EXPECT_EQ(slice.filterOffsetB, 2 * s.Get("slice_beta_offset_div2"));
    // Filtering is expected only when the stream does not disable it and the picture is a
    // reference; an idc of 0 with nal_ref_idc 0 still gives false.
    EXPECT_EQ(slice.deblock, s.Get("disable_deblocking_filter_idc") != 1 && core->nalRefIdc != 0);
}

// The parameter is the fixture's base name, shared by its .headers and .h264 files.
class H264Headers : public ::testing::TestWithParam<const char*> { };

TEST_P(H264Headers, EqualFfmpegsReading)
{
    const std::string name = GetParam();
    const std::vector<Section> sections = ReadSections(name);
    const Bytes stream = ReadFile(FixturePath(name + ".h264"));
    ASSERT_FALSE(sections.empty());
    CorePtr core(H264CreateDecoder(0));
    PictureRecorder recorder;
    recorder.Attach(core.get());
    size_t next = 0;
    int slices = 0;
    int incomplete = 0;
    Walk(core.get(), stream, [&](int32_t result) {
        const int type = core->nalUnitType;
        // Other unit types have no section in the dump, so they must not advance `next`.
        if (type != 1 && type != 5 && type != 7 && type != 8)
            return;
        // A failed ASSERT leaves only this lambda; Walk still goes on to the following units.
        ASSERT_LT(next, sections.size());
        const Section& section = sections[next++];
        SCOPED_TRACE(::testing::Message() << name << " unit " << next << " " << section.kind);
        if (type == 7) {
            ASSERT_EQ(section.kind, "SPS");
            ASSERT_EQ(result, kH264StepSequence);
            ExpectSps(section, core.get());
        } else if (type == 8) {
            ASSERT_EQ(section.kind, "PPS");
            ASSERT_EQ(result, kH264StepHandled);
            ExpectPps(section, *core->ppsTable[section.Get("pic_parameter_set_id")]);
        } else {
            ASSERT_EQ(section.kind, "SLICE");
            // A whole picture, or a slice the macroblock layer does not decode (B) left incomplete.
            ASSERT_TRUE(result == kH264StepPicture || result == kH264StepHandled) << result;
            // Counts the slices that ended without a picture; the release check after the walk
            // uses it as a lower bound.
            incomplete += result == kH264StepHandled;
            EXPECT_EQ(core->resync, 0);
            ExpectSlice(section, core.get());
            ++slices;
        }
    });
    // Catches a stream that yields fewer units than the dump lists, which the bound check inside
    // the walk cannot see.
    EXPECT_EQ(next, sections.size());
    EXPECT_GT(slices, 0);
    EXPECT_GE(recorder.released, incomplete);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, H264Headers,
    ::testing::Values("baseline", "baseline-ref_1", "baseline-qp_10", "baseline-qp_26", "baseline-qp_40",
        "baseline-qp_51", "baseline-deblock_-6_-6", "baseline-deblock_6_6", "baseline-no-deblock_1",
        "baseline-partitions_all", "baseline-constrained-intra_1", "baseline-keyint_1", "baseline-qp_1",
        "baseline-16x16", "baseline-1280x720", "baseline-busy", "main-weightb_0", "main-weightb_1",
        "main-temporal", "main-32x32-spatial", "main-32x32-temporal", "baseline-large-units"),
    [](const ::testing::TestParamInfo<const char*>& info) {
        // GoogleTest accepts only letters, digits and underscores here, and names must stay
        // unique: "baseline-deblock_-6_-6" becomes "baseline_deblock__6__6", still distinct from
        // "baseline_deblock_6_6".
        std::string name = info.param;
        for (char& c : name) {
            if (!isalnum(static_cast<unsigned char>(c)))
                c = '_';
        }
        return name;
    });

TEST(H264HeadersRefused, HighProfileSpsOfQp0)
{
    const std::vector<Section> sections = ReadSections("refused-qp_0");
    ASSERT_FALSE(sections.empty());
    // Makes sure the fixture really has the profile this test is about, High 4:4:4 Predictive.
    ASSERT_EQ(sections[0].Get("profile_idc"), 244);
    CorePtr core(H264CreateDecoder(0));
    PictureRecorder recorder;
    recorder.Attach(core.get());
    std::vector<int32_t> results;
    Walk(core.get(), ReadFile(FixturePath("refused-qp_0.h264")), [&](int32_t result) {
        if (core->nalUnitType == 7)
            EXPECT_EQ(result, kH264StepError);
        else
            EXPECT_EQ(result, kH264StepHandled);
        results.push_back(result);
    });
    // Shows that the walk went on past the refused SPS rather than stopping at it.
    EXPECT_GT(results.size(), 10u);
    // With no SPS accepted there is no picture size, so no buffer may have been requested either.
    EXPECT_EQ(core->sizeSet, 0);
    EXPECT_TRUE(recorder.buffers.empty());
}

TEST(H264HeadersRefused, CabacPpsLeavesSlicesWithoutParameterSets)
{
    CorePtr core(H264CreateDecoder(0));
    PictureRecorder recorder;
    recorder.Attach(core.get());
    int slices = 0;
    Walk(core.get(), ReadFile(FixturePath("refused-cabac.h264")), [&](int32_t result) {
        switch (core->nalUnitType) {
        case 7:
            EXPECT_EQ(result, kH264StepSequence);
            break;
        case 8:
            EXPECT_EQ(result, kH264StepError);
            break;
        case 1:
        case 5:
            // No active PPS: the slice is refused and the core looks for the next start code.
            EXPECT_EQ(result, kH264StepHandled);
            // Unlike the slices of the accepted fixtures, which leave resync at 0.
            EXPECT_EQ(core->resync, 1);
            ++slices;
            break;
        default:
            break;
        }
    });
    EXPECT_GT(slices, 0);
    EXPECT_EQ(core->pps, nullptr);
    // The table entry exists even though its PPS was refused; `valid` is what marks it unusable.
    EXPECT_EQ(core->ppsTable[0]->valid, 0);
    // Exactly one picture is released per refused slice, so none stays held.
    EXPECT_EQ(recorder.released, slices);
}

} // namespace
} // namespace quellar::testing
