// Pictures in and out: PNG files made by ImageMagick go through our reading, drawing and writing
// unchanged as ImageMagick sees them, and drawn rows match their reviewed golden pictures.

#include "kernel/services/Create.h"
#include "tests/support/CheckoutPath.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/PngIO.h"
#include "tests/ui/LineUtilsFixture.h"
#include "kernel/geometry/CanvasInterfaces.h"

#include <gtest/gtest.h>

#include <string>

namespace quellar::testing {
namespace {

std::filesystem::path Fixture(const char* name)
{
    return std::filesystem::path(QUELLAR_UI_FIXTURES) / name;
}

class CanvasPictureTest : public LineUtilsFixture {
protected:
    // A new canvas of the picture's size in the given row order, with the picture copied in.
    QuellarPtr<CanvasInterface> CopyOnto(ImageSurfaceInterface& picture, int32_t orientation)
    {
        auto canvas = Create<CanvasInterface>();
        EXPECT_EQ(canvas->Create(picture.GetWidth(), picture.GetHeight(), orientation, nullptr, 0), 0);
        for (int32_t y = 0; y < picture.GetHeight(); ++y)
            lines->Copy(canvas->GetScanline(y), picture.GetScanline(y), picture.GetWidth());
        return canvas;
    }

    TempFolder folder;
};

TEST_F(CanvasPictureTest, ImageMagickPicturesSurviveTheRoundTrip)
{
    QUELLAR_REQUIRE_TOOL("compare", "imagemagick");
    struct Case {
        const char* fixture;
        PngAlpha alpha;
        const char* size;
    };
    for (const Case& c : {Case {"alpha-gradient-64x32.png", PngAlpha::Straight, "64 32"},
             Case {"opaque-61x17.png", PngAlpha::FlattenedOnBlack, "61 17"}}) {
        auto picture = ReadPng(Fixture(c.fixture), -1);
        ASSERT_TRUE(picture) << c.fixture;
        EXPECT_EQ(picture->IsTopDown(), 0);
        for (int32_t orientation : {1, -1}) {
            SCOPED_TRACE(::testing::Message() << c.fixture << ", orientation " << orientation);
            auto canvas = CopyOnto(*picture, orientation);
            const auto out = folder.path() / "out.png";
            ASSERT_TRUE(WritePng(*canvas, out, c.alpha));
            EXPECT_EQ(RunTool("compare -metric AE " + out.string() + " " + Fixture(c.fixture).string() + " null:"), "0");
            EXPECT_EQ(RunTool("identify -format '%w %h' " + out.string()), c.size);
        }
    }
}

// Red to blue ramps with falling alpha, crossed by a filled band, a band of one alpha and a
// band of halved alpha.
TEST_F(CanvasPictureTest, GradientRowsAndAlphaBandsMatchTheirGolden)
{
    auto canvas = Create<CanvasInterface>();
    ASSERT_EQ(canvas->Create(64, 48, -1, nullptr, 0), 0);
    const uint32_t red = 0xFFFF0000;
    const uint32_t blue = 0x400000FF;
    for (int32_t y = 0; y < 48; ++y)
        lines->GradientSpan(canvas->GetScanline(y), 0, 0, 64, 64, &red, &blue, 65536 / 64);
    const uint32_t green = 0xC000A000;
    ASSERT_EQ(canvas->FillRect({8, 16, 56, 24}, &green), 0);
    ASSERT_EQ(canvas->SetAlpha({0, 30, 64, 36}, 0xFF), 0);
    ASSERT_EQ(canvas->ScaleAlpha({16, 0, 24, 48}, 128), 0);
    ExpectMatchesGolden(*canvas, "gradient-bands");
}

TEST_F(CanvasPictureTest, AMismatchLeavesTheActualAndTheDifferenceBehind)
{
    auto picture = ReadPng(CheckoutPath("tests/golden/ui/gradient-bands.png"));
    ASSERT_TRUE(picture);
    EXPECT_TRUE(MatchesGolden(*picture, "gradient-bands"));
    picture->GetScanline(3)[5] ^= 0x00000040;
    const ::testing::AssertionResult result = MatchesGolden(*picture, "gradient-bands");
    EXPECT_FALSE(result);
    const std::string message = result.message();
    EXPECT_NE(message.find("1 pixels"), std::string::npos) << message;
    EXPECT_NE(message.find("by up to 64"), std::string::npos) << message;
    EXPECT_NE(message.find("gradient-bands-actual.png"), std::string::npos) << message;
    EXPECT_NE(message.find("gradient-bands-difference.png"), std::string::npos) << message;
    EXPECT_TRUE(MatchesGolden(*picture, "gradient-bands", {0.1, 64}));
    EXPECT_FALSE(MatchesGolden(*picture, "gradient-bands", {0.1, 63}));
    EXPECT_FALSE(MatchesGolden(*picture, "gradient-bands", {0.01, 64}));
}

} // namespace
} // namespace quellar::testing
