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
}

INSTANTIATE_TEST_SUITE_P(Fixtures, H264BitExact,
    ::testing::Values("baseline-no-deblock_1", "baseline-qp_1"),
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
