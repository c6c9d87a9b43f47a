#include "tests/support/CheckoutPath.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/PngIO.h"
#include "tests/support/ServicesFixture.h"
#include "ui/UiClasses.h"

#include <string>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The tool as a user runs it, on the stage A skin; its pictures are read back by libpng and
// measured by ImageMagick.
class SkinshotToolTest : public ServicesFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override { RegisterUiClasses(registry); }

    std::string Shot(const std::string& options, const std::string& name)
    {
        const std::string out = (folder.path() / name).string();
        RunTool(std::string(QUELLAR_SKINSHOT) + " --skin " + CheckoutPath("tests/skinshot/fixtures/stage-a").string()
            + " --size 320x240 " + options + " --out " + out);
        return out;
    }
    static uint32_t Pixel(ImageSurfaceInterface& picture, int32_t x, int32_t y) { return picture.GetScanline(y)[x]; }

    TempFolder folder;
};

TEST_F(SkinshotToolTest, RendersTheStageASkin)
{
    QUELLAR_REQUIRE_TOOL("identify", "imagemagick");
    const std::string out = Shot("--scale 256", "stage-a.png");
    EXPECT_EQ(RunTool("identify -format '%w %h' " + out), "320 240");
    const auto picture = ReadPng(out);
    ASSERT_TRUE(picture);
    // The picture's top-left pixel (alpha 0.3 over black) at (10, 10), nothing before it.
    EXPECT_NE(Pixel(*picture, 10, 10) & 0xFFFFFF, 0u);
    EXPECT_EQ(Pixel(*picture, 9, 10) & 0xFFFFFF, 0u);
    EXPECT_EQ(Pixel(*picture, 10, 9) & 0xFFFFFF, 0u);
    // The text block holds ink.
    int32_t inked = 0;
    for (int32_t y = 60; y < 100; ++y)
        for (int32_t x = 10; x < 150; ++x)
            inked += (Pixel(*picture, x, y) & 0xFFFFFF) != 0;
    EXPECT_GT(inked, 50);
    // Without the define the "else" band is red.
    EXPECT_EQ(Pixel(*picture, 300, 235) & 0xFFFFFF, 0xFF0000u);
    ExpectMatchesGolden(*picture, "skinshot-stage-a", {1.0, 64});
}

TEST_F(SkinshotToolTest, TheDefineShowsTheOtherBranch)
{
    const auto picture = ReadPng(Shot("--define BASE_MOBILE_SCREEN", "mobile.png"));
    ASSERT_TRUE(picture);
    EXPECT_EQ(Pixel(*picture, 300, 235) & 0xFFFFFF, 0x0000FFu);
}

TEST_F(SkinshotToolTest, TheScaleMovesThePicture)
{
    const auto picture = ReadPng(Shot("--scale 384", "scaled.png"));
    ASSERT_TRUE(picture);
    EXPECT_NE(Pixel(*picture, 15, 15) & 0xFFFFFF, 0u);
    EXPECT_EQ(Pixel(*picture, 14, 15) & 0xFFFFFF, 0u);
    EXPECT_EQ(Pixel(*picture, 15, 14) & 0xFFFFFF, 0u);
}

// A panel with forced alpha over a semi-transparent picture, beside the same picture without one.
TEST_F(SkinshotToolTest, RendersThePanelWithForcedAlpha)
{
    const std::string out = (folder.path() / "panel.png").string();
    RunTool(std::string(QUELLAR_SKINSHOT) + " --skin " + CheckoutPath("tests/skinshot/fixtures/panel").string()
        + " --size 64x48 --out " + out);
    const auto picture = ReadPng(out);
    ASSERT_TRUE(picture);
    EXPECT_NE(Pixel(*picture, 20, 20) & 0xFFFFFF, 0u);
    EXPECT_EQ(Pixel(*picture, 29, 20) & 0xFFFFFF, 0u) << "the panel ends with its picture";
    ExpectMatchesGolden(*picture, "skinshot-panel");
}

// A horizontal slider of fixture pictures at its first, middle and last position: the thumb's
// centre is at 26 + 2 x position, over the track that runs from 26 to 226.
TEST_F(SkinshotToolTest, RendersTheSliderAtItsPositions)
{
    for (const int32_t position : {0, 50, 99}) {
        const std::string name = "slider-" + std::to_string(position);
        const std::string out = (folder.path() / (name + ".png")).string();
        RunTool(std::string(QUELLAR_SKINSHOT) + " --skin " + CheckoutPath("tests/skinshot/fixtures/slider").string()
            + " --size 260x36 --set volume.position=int:" + std::to_string(position) + " --out " + out);
        const auto picture = ReadPng(out);
        ASSERT_TRUE(picture);
        const int32_t centre = 26 + 2 * position;
        EXPECT_EQ(Pixel(*picture, centre - 6, 12) & 0xFFFFFF, 0xE6C828u) << position;
        ExpectMatchesGolden(*picture, "skinshot-" + name);
    }
}

// The framed picture in each of the texture's six placements, a stretched opaque thumbnail and a
// rounded, antialiased gradient blended over a background gradient.
TEST_F(SkinshotToolTest, RendersTheTextureModesAndARoundedGradient)
{
    const std::string out = (folder.path() / "textures.png").string();
    RunTool(std::string(QUELLAR_SKINSHOT) + " --skin " + CheckoutPath("tests/skinshot/fixtures/textures").string()
        + " --size 480x360 --out " + out);
    const auto picture = ReadPng(out);
    ASSERT_TRUE(picture);
    // The fitted picture: 140x70 centred in {330, 10, 470, 120}; its orange frame starts at row 30,
    // the grey background shows above it.
    const auto grey = [](uint32_t p) { return (p & 0xFF) == ((p >> 8) & 0xFF) && (p & 0xFF) == ((p >> 16) & 0xFF); };
    EXPECT_TRUE(grey(Pixel(*picture, 400, 29)));
    const uint32_t frame = Pixel(*picture, 400, 30);
    EXPECT_GT((frame >> 16) & 0xFF, (frame & 0xFF) + 64);
    ExpectMatchesGolden(*picture, "skinshot-textures");
}

TEST_F(SkinshotToolTest, DumpedPropertiesHoldSetAndPostedValuesWithSecretsMasked)
{
    const std::string out = (folder.path() / "props.png").string();
    const std::string printed = RunTool(std::string(QUELLAR_SKINSHOT) + " --skin "
        + CheckoutPath("tests/skinshot/fixtures/stage-a").string() + " --size 320x240 --set pswd=hunter2"
        + " --post volume.position=int:30 --ticks 3 --dump-props --out " + out);
    EXPECT_NE(printed.find("pswd = ********"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("hunter2"), std::string::npos);
    EXPECT_NE(printed.find("volume.position = 30"), std::string::npos) << printed;
}

} // namespace
