// Whole pictures against ffmpeg: each output picture's Adler-32 equals the committed framecrc line.

#include "H264FrameCrc.h"
#include "H264TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace quellar::testing {
namespace {

// The last field of every framecrc line.
std::vector<uint32_t> ReadFrameCrc(const std::filesystem::path& path)
{
    std::vector<uint32_t> sums;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t comma = line.rfind(',');
        if (line.empty() || line[0] == '#' || comma == std::string::npos)
            continue;
        sums.push_back(static_cast<uint32_t>(std::strtoul(line.c_str() + comma + 1, nullptr, 16)));
    }
    return sums;
}

class H264BitExact : public ::testing::TestWithParam<const char*> { };

TEST_P(H264BitExact, EveryPictureMatchesFfmpeg)
{
    const std::string name = GetParam();
    const Bytes stream = ReadFile(FixturePath(name + ".h264"));
    const std::vector<uint32_t> expected = ReadFrameCrc(FixturePath(name + ".framecrc"));
    ASSERT_FALSE(stream.empty());
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(DecodeChecksums(stream, { 0, true }), expected);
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
        "main-32x32-temporal"),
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

} // namespace
} // namespace quellar::testing
