#include "Mpeg4IntraPictures.h"
#include "Mpeg4TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quellar {
namespace {

using test::LoadMpeg4Fixture;
using test::ScopedMpeg4Core;

struct PictureCase {
    const char* name;
    const char* fourcc;
};

void PrintTo(const PictureCase& c, std::ostream* out)
{
    *out << c.name;
}

class Mpeg4IntraPicture : public ::testing::TestWithParam<PictureCase> { };

// The first picture of each stream, through the core's intra texture routines, against ffmpeg's
// decoding. The transforms differ in rounding and this core applies neither saturation nor mismatch
// control, so a small difference is allowed.
TEST_P(Mpeg4IntraPicture, MatchesFfmpegWithinRounding)
{
    const PictureCase& c = GetParam();
    const auto fixture = LoadMpeg4Fixture(c.name);
    const std::string referenceText =
        test::ReadText(test::Mpeg4FixturePath(std::string(c.name) + ".frame0.yuv"));
    ScopedMpeg4Core scoped(0, 0);
    const auto& first = fixture.packets[0];
    ASSERT_EQ(OpenMpeg4Core(scoped.core, first.data(), int32_t(first.size()), test::FourccOf(c.fourcc)), 0);
    int32_t length = int32_t(first.size());
    ASSERT_EQ(DecodeMpeg4Frame(scoped.core, first.data(), &length, 0), 0);
    ASSERT_EQ(scoped.core.stream.vopCodingType, 0);

    test::YuvPicture picture;
    ASSERT_TRUE(test::DecodeIntraPicture(scoped.core, picture));
    ASSERT_EQ(referenceText.size(), picture.planes.size());
    int32_t peak = 0;
    int64_t total = 0;
    for (size_t i = 0; i < picture.planes.size(); ++i) {
        const int32_t difference = std::abs(int32_t(picture.planes[i]) - int32_t(uint8_t(referenceText[i])));
        peak = std::max(peak, difference);
        total += difference;
    }
    EXPECT_LE(peak, 2);
    EXPECT_LE(double(total) / double(picture.planes.size()), 0.05);
    // The walk ends at the end of the picture's data, not beyond.
    EXPECT_LE(scoped.core.reader.BitPosition(), int64_t(first.size()) * 8);
    EXPECT_GE(scoped.core.reader.BitPosition(), int64_t(first.size()) * 8 - 64);
}

INSTANTIATE_TEST_SUITE_P(Streams, Mpeg4IntraPicture,
    ::testing::Values(PictureCase { "m4v_g1", "MP4V" }, PictureCase { "m4v_mpegquant", "MP4V" },
        PictureCase { "h263_ps300", "H263" }, PictureCase { "flv_base", "FLV1" }),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

// A picture cut short reads zero bits past its end: the walk fails cleanly or ends, never overruns.
TEST(Mpeg4IntraPicture, TruncatedPictureEndsCleanly)
{
    const auto fixture = LoadMpeg4Fixture("m4v_g1");
    for (const size_t keep : { size_t(80), size_t(300), fixture.packets[0].size() / 2 }) {
        std::vector<uint8_t> cut(fixture.packets[0].begin(), fixture.packets[0].begin() + long(keep));
        ScopedMpeg4Core scoped(128, 96);
        ASSERT_EQ(OpenMpeg4Core(scoped.core, cut.data(), int32_t(cut.size()), test::FourccOf("MP4V")), 0);
        int32_t length = int32_t(cut.size());
        ASSERT_EQ(DecodeMpeg4Frame(scoped.core, cut.data(), &length, 0), 0);
        test::YuvPicture picture;
        test::DecodeIntraPicture(scoped.core, picture);
        EXPECT_GE(scoped.core.reader.BitPosition(), int64_t(keep) * 8 - 64);
    }
}

} // namespace
} // namespace quellar
