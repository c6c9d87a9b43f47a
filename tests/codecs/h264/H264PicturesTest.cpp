// Whole pictures against ffmpeg: each output picture's Adler-32 equals the committed framecrc line.

#include "H264FrameCrc.h"
#include "H264TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quellar::testing {
namespace {

class H264BitExact : public ::testing::TestWithParam<const char*> { };

TEST_P(H264BitExact, EveryPictureMatchesFfmpeg)
{
    const std::string name = GetParam();
    const Bytes stream = ReadFile(FixturePath(name + ".h264"));
    const std::vector<uint32_t> expected = ReadFrameCrc(FixturePath(name + ".framecrc"));
    ASSERT_FALSE(stream.empty());
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(DecodeChecksums(stream, { 0, true }), expected);
    EXPECT_EQ(DecodeChecksums(stream, { 0, true, false }), expected) << "with the SSE2 routines alone";
    EXPECT_EQ(DecodeChecksums(stream, { 0, false }), expected) << "without the x86 routines";
    if (name.rfind("baseline", 0) == 0) {
        // Every baseline slice is a reference slice, so skipping the filter of non-reference
        // pictures changes nothing.
        EXPECT_EQ(DecodeChecksums(stream, { 1, true }), expected) << "deblocking mode 1";
    } else if (name.find("32x32") == std::string::npos) {
        // The B fixtures against ffmpeg's -skip_loop_filter noref and all.
        EXPECT_EQ(DecodeChecksums(stream, { 1, true }), ReadFrameCrc(FixturePath(name + ".noref.framecrc"))) << "mode 1";
        EXPECT_EQ(DecodeChecksums(stream, { 2, true }), ReadFrameCrc(FixturePath(name + ".nofilter.framecrc"))) << "mode 2";
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, H264BitExact,
    ::testing::Values("baseline", "baseline-ref_1", "baseline-qp_1", "baseline-qp_10", "baseline-qp_26", "baseline-qp_40",
        "baseline-qp_51", "baseline-deblock_-6_-6", "baseline-deblock_6_6", "baseline-no-deblock_1",
        "baseline-partitions_all", "baseline-constrained-intra_1", "baseline-keyint_1", "baseline-16x16",
        "baseline-1280x720", "baseline-busy", "main-weightb_0", "main-weightb_1", "main-temporal", "main-32x32-spatial",
        "main-32x32-temporal", "baseline-large-units"),
    [](const ::testing::TestParamInfo<const char*>& info) {
        std::string name = info.param;
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        }
        return name;
    });

} // namespace
} // namespace quellar::testing

namespace quellar::testing {
namespace {

// Several slices per picture (x264's sliced threads): a picture is one slice, so none is output.
TEST(H264Pictures, SeveralSlicesPerPictureGiveNoPicture)
{
    const Bytes stream = ReadFile(FixturePath("refused-zerolatency.h264"));
    ASSERT_FALSE(stream.empty());
    EXPECT_TRUE(DecodeChecksums(stream).empty());
}

// Where the first unit from `from` on whose header byte is `header` starts (at the 00 00 01 of its
// start code); the stream's size when there is none.
size_t FindUnit(const Bytes& stream, uint8_t header, size_t from)
{
    const uint8_t code[] = { 0, 0, 1, header };
    return static_cast<size_t>(std::search(stream.begin() + static_cast<ptrdiff_t>(from), stream.end(), std::begin(code),
                                   std::end(code))
        - stream.begin());
}

// Two streams joined, 176x144 then 320x240: at the second SPS the pictures of the first size
// are output and the second stream is decoded at its own size.
TEST(H264Pictures, SizeChangeOutputsAndDecodesOn)
{
    const Bytes joined = ReadFile(FixturePath("joined-176x144-320x240.h264"));
    const std::vector<uint32_t> expected = ReadFrameCrc(FixturePath("joined-176x144-320x240.framecrc"));
    ASSERT_EQ(expected.size(), 50u);
    EXPECT_EQ(DecodeChecksums(joined, { 0, true }), expected);
    EXPECT_EQ(DecodeChecksums(joined, { 0, false }), expected) << "without the x86 routines";

    // An SPS of the second size ahead of the first stream: replaced before any picture.
    const size_t secondSps = FindUnit(joined, 0x67, FindUnit(joined, 0x67, 0) + 1);
    ASSERT_LT(secondSps, joined.size());
    Bytes ahead(joined.begin() + static_cast<ptrdiff_t>(secondSps),
        joined.begin() + static_cast<ptrdiff_t>(FindUnit(joined, 0x68, secondSps)));
    ahead.insert(ahead.end(), joined.begin(), joined.begin() + static_cast<ptrdiff_t>(secondSps));
    EXPECT_EQ(DecodeChecksums(ahead), std::vector<uint32_t>(expected.begin(), expected.begin() + 25));
}

// Two streams of one size joined, the second asking for four references where the first asked
// for one: the store grows at the second SPS, so no picture waits for an entry that never frees.
TEST(H264Pictures, AnSpsAskingForMoreReferencesGrowsTheStore)
{
    const Bytes joined = ReadFile(FixturePath("joined-refs-1-4.h264"));
    const std::vector<uint32_t> expected = ReadFrameCrc(FixturePath("joined-refs-1-4.framecrc"));
    ASSERT_EQ(expected.size(), 24u);
    EXPECT_EQ(DecodeChecksums(joined, { 0, true }), expected);
}

// Units the core refuses, among good ones, cost no picture: an interlaced SPS and a CABAC PPS of
// other ids after the stream's own parameter sets.
TEST(H264Pictures, RefusedUnitsAmongGoodOnesCostNoPicture)
{
    Bytes stream = ReadFile(FixturePath("main-32x32-spatial.h264"));
    const std::vector<uint32_t> expected = ReadFrameCrc(FixturePath("main-32x32-spatial.framecrc"));
    ASSERT_FALSE(expected.empty());
    const Bytes refused = AnnexB({ MakeSps({ .profileIdc = 77, .constraints = 0x40, .id = 5, .frameMbsOnly = 0 }),
        MakePps({ .id = 9, .spsId = 5, .entropy = 1 }) });
    const size_t slice = FindUnit(stream, 0x65, 0);
    ASSERT_LT(slice, stream.size());
    stream.insert(stream.begin() + static_cast<ptrdiff_t>(slice), refused.begin(), refused.end());
    EXPECT_EQ(DecodeChecksums(stream), expected);
}

} // namespace
} // namespace quellar::testing
