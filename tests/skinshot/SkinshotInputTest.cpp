/*
 * Runs the skinshot tool as a separate process with scripted input and compares the pictures it
 * writes. Shot builds the command line, runs it and reads the PNG back; the test then checks the
 * results against goldens and against each other. Files live in a temporary folder that goes away
 * with the fixture.
 */
#include "tests/support/CheckoutPath.h"
#include "tests/support/ExternalTool.h"
#include "tests/support/PngIO.h"
#include "tests/support/ServicesFixture.h"
#include "ui/UiClasses.h"

#include <string>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The stage B skin (button looks cut from an ImageMagick sprite sheet) driven with --input.
class SkinshotInputTest : public ServicesFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override { RegisterUiClasses(registry); }

    QuellarPtr<ImageSurfaceInterface> Shot(const std::string& options, const std::string& name)
    {
        const std::string out = (folder.path() / name).string();
        // The command goes through a shell, so options holding spaces or semicolons need their own
        // quotes. A failing tool marks the test as failed but does not stop it, so ReadPng is
        // still reached.
        RunTool(std::string(QUELLAR_SKINSHOT) + " --skin " + CheckoutPath("tests/skinshot/fixtures/stage-b").string()
            + " --size 200x200 " + options + " --out " + out);
        return ReadPng(out);
    }
    static bool SamePixels(ImageSurfaceInterface& a, ImageSurfaceInterface& b)
    {
        // Sizes must agree before rows are compared, or the shorter picture would be read past its
        // end.
        if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight())
            return false;
        for (int32_t y = 0; y < a.GetHeight(); ++y) {
            if (!std::equal(a.GetScanline(y), a.GetScanline(y) + a.GetWidth(), b.GetScanline(y)))
                return false;
        }
        return true;
    }

    TempFolder folder;
};

TEST_F(SkinshotInputTest, ButtonsAndTheLinkedSwitchMatchTheirGoldens)
{
    const auto normal = Shot("", "normal.png");
    // With no release, the picture is taken while the button is still held down.
    const auto pressed = Shot("--input 'press 20,20'", "pressed.png");
    const auto sealed = Shot("--input 'press 20,60; release 20,60'", "sealed.png");
    const auto listed = Shot("--set screen.state=list --set tab.seal=int:1", "listed.png");
    ASSERT_TRUE(normal && pressed && sealed && listed);
    ExpectMatchesGolden(*normal, "skinshot-buttons-normal");
    ExpectMatchesGolden(*pressed, "skinshot-buttons-pressed");
    ExpectMatchesGolden(*sealed, "skinshot-buttons-sealed");
    ExpectMatchesGolden(*listed, "skinshot-buttons-listed");
    // A full click must lead to exactly the picture that setting both properties directly gives.
    EXPECT_TRUE(SamePixels(*sealed, *listed));
    EXPECT_FALSE(SamePixels(*normal, *pressed));
}

} // namespace
