#include "Mpeg4PictureHarness.h"

#include <gtest/gtest.h>

namespace quellar {
namespace {

using test::LoadMpeg4Fixture;
using test::Mpeg4TestDecoder;

struct StreamCase {
    const char* name;
    const char* fourcc;
    int32_t width;
    int32_t height;
};

void PrintTo(const StreamCase& c, std::ostream* out)
{
    *out << c.name;
}

// The IDCT here is none of ffmpeg's, and intra blocks are not saturated, so the pictures may differ by
// rounding; a wrong table or prediction rule drops far below 40 dB, and references padded otherwise
// than the encoder's drift further with every picture.
// Measured: 57.4 dB and 2 at -q:v 10, 61.9 dB and 3 for m4v_base and m4v_mpegquant, 62.6 dB and 3 for
// h263_base, 59.6 dB and 2 for libxvid.
constexpr double kMinimumPsnr = 50.0;
constexpr int32_t kMaximumDifference = 6;

class Mpeg4Pictures : public ::testing::TestWithParam<StreamCase> { };

TEST_P(Mpeg4Pictures, MatchFfmpegPicturesAndMacroblockMap)
{
    const StreamCase& c = GetParam();
    const auto fixture = LoadMpeg4Fixture(c.name);
    const size_t pictureSize = size_t(c.width) * size_t(c.height) * 3 / 2;
    const auto reference = test::LoadReferencePictures(c.name, pictureSize);
    const auto map = test::LoadMacroblockMap(c.name);
    ASSERT_FALSE(fixture.packets.empty());
    ASSERT_EQ(reference.size() % pictureSize, 0u);

    std::vector<std::vector<uint8_t>> simdPictures;
    for (const bool simd : { true, false }) {
        SCOPED_TRACE(simd ? "SSE2 motion routines" : "plain motion routines");
        Mpeg4TestDecoder decoder(test::FourccOf(c.fourcc), simd, c.width, c.height);
        for (const auto& packet : fixture.packets)
            EXPECT_EQ(decoder.Decode(packet.data(), int32_t(packet.size())), 0);
        decoder.Finish();
        const auto& pictures = decoder.Output();
        ASSERT_EQ(pictures.size(), reference.size() / pictureSize);
        // The SIMD routines give the plain routines' pictures bit for bit.
        for (size_t k = 0; k < pictures.size(); ++k) {
            if (simd)
                simdPictures.push_back(pictures[k]->yuv);
            else
                EXPECT_EQ(pictures[k]->yuv, simdPictures[k]) << "display position " << k;
        }
        double lowest = 99;
        int32_t largest = 0;
        for (size_t k = 0; k < pictures.size(); ++k) {
            SCOPED_TRACE("display position " + std::to_string(k));
            ASSERT_EQ(pictures[k]->yuv.size(), pictureSize);
            const auto difference = test::Compare(pictures[k]->yuv.data(), reference.data() + k * pictureSize, pictureSize);
            EXPECT_GE(difference.psnr, kMinimumPsnr);
            EXPECT_LE(difference.peak, kMaximumDifference);
            lowest = std::min(lowest, difference.psnr);
            largest = std::max(largest, difference.peak);
            if (k < map.size()) {
                EXPECT_EQ(map[k].type, "IPB"[pictures[k]->type]);
                EXPECT_EQ(pictures[k]->macroblocks, map[k].macroblocks);
            }
        }
        RecordProperty(std::string("lowest_psnr_") + (simd ? "sse2" : "plain"), std::to_string(lowest));
        RecordProperty(std::string("largest_difference_") + (simd ? "sse2" : "plain"), std::to_string(largest));
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Mpeg4Pictures,
    ::testing::Values(StreamCase { "m4v_base", "MP4V", 176, 144 }, StreamCase { "m4v_q2", "MP4V", 128, 96 },
        StreamCase { "m4v_q10", "MP4V", 128, 96 }, StreamCase { "m4v_g1", "MP4V", 128, 96 },
        StreamCase { "m4v_bf2", "MP4V", 128, 96 }, StreamCase { "m4v_mv4", "MP4V", 128, 96 },
        StreamCase { "m4v_ps300", "MP4V", 128, 96 }, StreamCase { "m4v_mpegquant", "MP4V", 128, 96 },
        StreamCase { "m4v_static", "MP4V", 128, 96 },
        StreamCase { "xvid_base", "XVID", 176, 144 }, StreamCase { "dx50_base", "DX50", 176, 144 },
        StreamCase { "xvid_bf2", "XVID", 128, 96 }, StreamCase { "dx50_bf2", "DX50", 128, 96 },
        StreamCase { "libxvid", "XVID", 128, 96 }, StreamCase { "h263_base", "H263", 176, 144 },
        StreamCase { "h263_ps300", "H263", 128, 96 }, StreamCase { "flv_base", "FLV1", 176, 144 },
        // Other encoders: 24 pictures of one GOP at a size that is no multiple of 16, and libxvid's
        // own pictures.
        StreamCase { "drift_m4v_328x248", "MP4V", 328, 248 },
        StreamCase { "drift_libxvid_328x248", "XVID", 328, 248 },
        StreamCase { "drift_div3_328x248", "DIV3", 328, 248 },
        StreamCase { "drift_flv_328x248", "FLV1", 328, 248 }, StreamCase { "libxvid_176x144", "XVID", 176, 144 },
        StreamCase { "libxvid_640x480", "XVID", 640, 480 }),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quellar
