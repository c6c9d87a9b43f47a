// Pictures in and out: PNG files made by ImageMagick go through our reading, drawing and writing
// unchanged as ImageMagick sees them, and drawn rows match their reviewed golden pictures.

#include "kernel/services/Create.h"
#include "tests/support/CheckoutPath.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/PngIO.h"
#include "tests/ui/LineUtilsFixture.h"
#include "kernel/geometry/CanvasInterfaces.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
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

// A translucent picture drawn onto destinations of every kind of alpha composes as ImageMagick's
// "over" does with straight colours: over a transparent destination it keeps its own colour
// (not its colour weighted by its alpha once more), and an opaque destination stays opaque.
TEST_F(CanvasPictureTest, TranslucentPicturesComposeOverAnyDestinationAsImageMagickDoes)
{
    QUELLAR_REQUIRE_TOOL("convert", "imagemagick");
    const uint32_t destinationAlphas[] = {0, 1, 90, 128, 254, 255};
    const uint32_t sourceAlphas[] = {0, 1, 64, 128, 200, 254, 255};
    const int32_t width = static_cast<int32_t>(std::size(destinationAlphas) * std::size(sourceAlphas));
    auto destination = Create<CanvasInterface>();
    auto source = Create<CanvasInterface>();
    ASSERT_EQ(destination->Create(width, 1, 1, nullptr, 0), 0);
    ASSERT_EQ(source->Create(width, 1, 1, nullptr, 0), 0);
    int32_t x = 0;
    for (const uint32_t d : destinationAlphas) {
        for (const uint32_t s : sourceAlphas) {
            destination->GetScanline(0)[x] = d << 24 | 0x1EA0FA;
            source->GetScanline(0)[x] = s << 24 | 0xF0500A;
            ++x;
        }
    }
    const auto destinationFile = folder.path() / "destination.png";
    const auto sourceFile = folder.path() / "source.png";
    const auto composedFile = folder.path() / "composed.png";
    ASSERT_TRUE(WritePng(*destination, destinationFile));
    ASSERT_TRUE(WritePng(*source, sourceFile));
    RunTool("convert " + destinationFile.string() + " " + sourceFile.string() + " -compose over -composite PNG32:"
        + composedFile.string());
    const auto composed = ReadPng(composedFile);
    ASSERT_TRUE(composed);
    ASSERT_EQ(composed->GetWidth(), width);

    ASSERT_EQ(destination->DrawImageAlpha(0, 0, source.get()), 0);
    for (x = 0; x < width; ++x) {
        const uint32_t ours = destination->GetScanline(0)[x];
        const uint32_t theirs = composed->GetScanline(0)[x];
        SCOPED_TRACE(::testing::Message() << std::hex << "destination alpha 0x"
                                          << destinationAlphas[static_cast<size_t>(x) / std::size(sourceAlphas)]
                                          << ", source alpha 0x" << sourceAlphas[static_cast<size_t>(x) % std::size(sourceAlphas)]
                                          << ": ours 0x" << ours << ", ImageMagick's 0x" << theirs);
        const auto byte = [](uint32_t pixel, int shift) { return static_cast<int32_t>(pixel >> shift & 0xFF); };
        EXPECT_LE(std::abs(byte(ours, 24) - byte(theirs, 24)), 1);
        // The colour of a transparent result is nobody's; an opaque destination keeps the
        // colour rounding of the mixing weight out of 256.
        if (byte(theirs, 24) == 0)
            continue;
        for (int shift = 0; shift < 24; shift += 8)
            EXPECT_LE(std::abs(byte(ours, shift) - byte(theirs, shift)), 2) << "byte " << shift / 8;
    }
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
