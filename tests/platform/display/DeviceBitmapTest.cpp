// The device bitmap on FreeType, checked against FreeType's own rendering of the same glyphs.

#include "kernel/services/Create.h"
#include "platform/linux/PlatformClasses.h"
#include "platform/linux/display/QuellarGDIFont.h"
#include "services/ServicesClasses.h"
#include "services/url/UrlText.h"
#include "tests/support/PngIO.h"
#include "tests/support/ServicesFixture.h"
#include "tests/support/VirtualSlot.h"
#include "ui/UiClasses.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "ui/interfaces/LineUtilsInterface.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quellar::testing {
namespace {

// Holds one device bitmap through two of its interfaces. The bitmap starts without pixels, and a
// test that needs some calls Create with a size first.
class DeviceBitmapTest : public ServicesFixture {
protected:
    // The device bitmap, the canvas and the line utilities are all made by interface through the
    // registry, so their classes have to be registered before the services start.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        RegisterServicesClasses(registry);
        RegisterPlatformClasses(registry);
        RegisterUiClasses(registry);
    }
    void SetUp() override
    {
        ServicesFixture::SetUp();
        bitmap = Create<DeviceBitmapInterface>();
        ASSERT_TRUE(bitmap);
        text = QueryAs<CanvasTextInterface>(bitmap);
        ASSERT_TRUE(text);
    }
    void TearDown() override
    {
        // Both references go before the base class takes the services down.
        text = nullptr;
        bitmap = nullptr;
        ServicesFixture::TearDown();
    }

    static UStringPtr Text(const char16_t* text) { return MakeUString(text); }
    // The face name travels as an integer that holds the string's address, so name has to live
    // until CreateFont returns. A null face is passed as zero and asks for the default font.
    QuellarPtr<FontInterface> Font(const char16_t* face, int32_t size, int32_t quality = 1)
    {
        UStringPtr name = face ? Text(face) : UStringPtr();
        QuellarPtr<> out;
        text->CreateFont(out, reinterpret_cast<intptr_t>(name.get()), size, 1, 0, 0, 0, quality);
        return QueryAs<FontInterface>(out);
    }
    // The RGB565 pixel at (x, y), row 0 at the top.
    uint16_t Pixel(int32_t x, int32_t y)
    {
        uint8_t* top = nullptr;
        int32_t pitch = 0;
        // Asking for the whole bitmap gives the address of the top row. The pitch is negative, so
        // going down the picture goes down in memory: in a bitmap 60 wide, Pixel(4, 3) reads at
        // top - 360 + 8.
        const Rect all {0, 0, bitmap->GetWidth(), bitmap->GetHeight()};
        EXPECT_EQ(bitmap->GetPixelAddress(&all, &top, &pitch), 0);
        uint16_t value = 0;
        std::memcpy(&value, top + static_cast<ptrdiff_t>(y) * pitch + 2 * x, 2);
        return value;
    }
    // Gives the family and style of the FreeType face behind a font, to show which font file was
    // really chosen. The text is empty when the font has no native face.
    static std::string Family(FontInterface& font)
    {
        auto* native = static_cast<NativeFontInterface*>(font.QueryInterface(NativeFontInterface::kId));
        FT_Face face = native ? static_cast<FT_Face>(native->GetHandle()) : nullptr;
        return face ? std::string(face->family_name) + " " + face->style_name : std::string();
    }

    QuellarPtr<DeviceBitmapInterface> bitmap;
    QuellarPtr<CanvasTextInterface> text;
};

TEST_F(DeviceBitmapTest, PixelsAreRgb565RowsStoredBottomUp)
{
    EXPECT_EQ(bitmap->GetFormat(), 1);
    EXPECT_EQ(bitmap->UnlockBits(), 0);
    const Rect none {0, 0, 1, 1};
    EXPECT_EQ(bitmap->GetPixelAddress(&none, nullptr, nullptr), -1) << "no pixels yet";
    ASSERT_EQ(bitmap->Create(3, 4), 0);
    uint8_t* top = nullptr;
    uint8_t* bottom = nullptr;
    int32_t pitch = 0;
    const Rect all {0, 0, 3, 4};
    ASSERT_EQ(bitmap->GetPixelAddress(&all, &top, &pitch), 0);
    EXPECT_EQ(pitch, -8) << "width 3: 6 bytes padded to 8";
    // This rectangle starts at column 1 of the last row. Three rows of 8 bytes lie between the two
    // rows and the column adds 2 bytes, so the top address is 24 - 2 = 22 bytes higher.
    const Rect lastRow {1, 3, 2, 4};
    ASSERT_EQ(bitmap->GetPixelAddress(&lastRow, &bottom, nullptr), 0);
    EXPECT_EQ(top - bottom, 3 * 8 - 2) << "the top row lies last in memory";
    // A rectangle that reaches outside the bitmap is refused as a whole, not cut to fit.
    const Rect wider {0, 0, 4, 4};
    EXPECT_EQ(bitmap->GetPixelAddress(&wider, &top, &pitch), -1);
    const Rect negative {-1, 0, 2, 2};
    EXPECT_EQ(bitmap->GetPixelAddress(&negative, &top, &pitch), -1);
    EXPECT_EQ(bitmap->Create(-1, 4), -1);
    EXPECT_EQ(bitmap->GetWidth(), 0) << "the old pixels are released first";
}

TEST_F(DeviceBitmapTest, FontsComeFromTheFontFolder)
{
    auto sans = Font(u"DejaVu Sans", 16);
    ASSERT_TRUE(sans);
    EXPECT_EQ(sans->GetHeight(), 19) << "ascender 15, descender -4";
    // GetSize answers the height of the cell, not the 16 that was asked for.
    EXPECT_EQ(sans->GetSize(), 19);
    EXPECT_EQ(Family(*sans), "DejaVu Sans Book");
    auto arial = Font(u"arial", 16);
    EXPECT_EQ(Family(*arial), "DejaVu Sans Book") << "an unknown face";
    EXPECT_EQ(Family(*Font(nullptr, 16)), "DejaVu Sans Book");
    QuellarPtr<> bold;
    auto name = Text(u"dejavu sans");
    // The two flags set to 1 here are zero in the Font helper; with them the same family gives its
    // bold oblique face.
    text->CreateFont(bold, reinterpret_cast<intptr_t>(name.get()), 16, 1, 1, 1, 0, 1);
    EXPECT_EQ(Family(*QueryAs<FontInterface>(bold)), "DejaVu Sans Bold Oblique");
    // Size zero still yields a font object, one without height.
    EXPECT_EQ(Font(u"DejaVu Sans", 0)->GetHeight(), 0);
}

TEST_F(DeviceBitmapTest, TextExtentIsTheSumOfHintedAdvances)
{
    ASSERT_EQ(bitmap->Create(64, 32), 0);
    auto font = Font(u"DejaVu Sans", 16);
    auto one = Text(u"i");
    auto three = Text(u"iii");
    const int32_t advance = text->MeasureText(font.get(), one.get());
    EXPECT_GT(advance, 0);
    // Hinted advances are whole pixels, so three letters measure exactly three times one letter,
    // with no rounding in between.
    EXPECT_EQ(text->MeasureText(font.get(), three.get()), 3 * advance);
    EXPECT_EQ(text->MeasureText(nullptr, three.get()), 0);
    EXPECT_EQ(text->MeasureText(font.get(), nullptr), 0);
    // This bitmap never had Create called, so it measures nothing even with a valid font and text.
    auto empty = Create<DeviceBitmapInterface>();
    EXPECT_EQ(QueryAs<CanvasTextInterface>(empty)->MeasureText(font.get(), three.get()), 0) << "no bitmap";
}

TEST_F(DeviceBitmapTest, DrawTextKeepsInsideTheClipAndTheCell)
{
    ASSERT_EQ(bitmap->Create(60, 30), 0);
    auto font = Font(u"DejaVu Sans", 16);
    const uint32_t white = 0xFFFFFFFF;
    const uint32_t blue = 0xFF0000FF;
    // The text starts at x = 2, left of the clip, and its cell is 19 rows high from y = 3. What
    // may change is therefore columns 4 to 19, bounded by the clip, and rows 3 to 21, bounded by
    // the cell.
    const Rect clip {4, 2, 20, 30};
    ASSERT_EQ(text->DrawTextEx(2, 3, font.get(), Text(u"WWW").get(), &white, &blue, &clip), 0);
    for (int32_t y = 0; y < 30; ++y) {
        for (int32_t x = 0; x < 60; ++x) {
            const bool inside = x >= 4 && x < 20 && y >= 3 && y < 3 + 19;
            if (!inside) {
                ASSERT_EQ(Pixel(x, y), 0) << x << ", " << y;
            }
        }
    }
    // This pixel is in the cell's top row, above the letters, so it shows pure background: opaque
    // blue becomes the five low bits of RGB565.
    EXPECT_EQ(Pixel(4, 3), 0x001F) << "the background fills the cell";
    // DrawText is refused with -2 on this bitmap even when its arguments are good; drawing goes
    // through DrawTextEx, which answers -1 without a font.
    EXPECT_EQ(text->DrawText(0, 0, font.get(), Text(u"W").get(), &white, nullptr), -2);
    EXPECT_EQ(text->DrawTextEx(0, 0, nullptr, Text(u"W").get(), &white, &blue, nullptr), -1);
}

// White on black, what the glyph cache reads back is FreeType's own grey bitmap, placed at the
// baseline, in the top six bits.
TEST_F(DeviceBitmapTest, ReadMaskGivesFreeTypesOwnCoverage)
{
    ASSERT_EQ(bitmap->Create(32, 32), 0);
    auto font = Font(u"DejaVu Sans", 16);
    const uint32_t white = 0xFFFFFFFF;
    const uint32_t black = 0;
    ASSERT_EQ(text->DrawTextEx(0, 0, font.get(), Text(u"g").get(), &white, &black, nullptr), 0);
    // The filler differs from the expected zeros, so a pixel that ReadMask leaves out fails the
    // comparison.
    std::vector<uint8_t> mask(32 * 32, 0xEE);
    auto lines = Create<LineUtilsInterface>();
    ASSERT_EQ(lines->ReadMask(mask.data(), 32, 32, 32, bitmap.get()), 0);

    // A separate FreeType instance loads the same font at the same 16 pixels, so the expected
    // picture owes nothing to the code under test.
    FT_Library library = nullptr;
    ASSERT_EQ(FT_Init_FreeType(&library), 0);
    FT_Face face = nullptr;
    ASSERT_EQ(FT_New_Face(library, "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0, &face), 0);
    ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, 16), 0);
    ASSERT_EQ(FT_Load_Char(face, 'g', FT_LOAD_RENDER), 0);
    std::vector<uint8_t> expected(32 * 32, 0);
    // The ascender is in 64ths of a pixel. The shift gives whole pixels, which is the distance of
    // the baseline from the top of the cell.
    const int32_t baseline = static_cast<int32_t>(face->size->metrics.ascender >> 6);
    const FT_Bitmap& glyph = face->glyph->bitmap;
    int32_t covered = 0;
    for (uint32_t r = 0; r < glyph.rows; ++r) {
        for (uint32_t c = 0; c < glyph.width; ++c) {
            const int32_t x = face->glyph->bitmap_left + static_cast<int32_t>(c);
            // FreeType counts bitmap_top upwards from the baseline while rows here count
            // downwards, hence the subtraction.
            const int32_t y = baseline - face->glyph->bitmap_top + static_cast<int32_t>(r);
            // Green is the widest channel of an RGB565 pixel and has six bits, so the low two bits
            // of the coverage cannot survive: 0x7F comes back as 0x7C.
            expected[static_cast<size_t>(y) * 32 + x] = glyph.buffer[r * glyph.pitch + c] & 0xFC;
            covered += glyph.buffer[r * glyph.pitch + c] != 0;
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    // Without this check two empty masks would match and the test would prove nothing.
    EXPECT_GT(covered, 20);
    EXPECT_EQ(mask, expected);
}

// Through the canvas, the shared glyph cache and this bitmap: a text with digits and umlauts.
// FreeType and DejaVu versions move glyph edges, hence the tolerance.
TEST_F(DeviceBitmapTest, TextOnACanvasMatchesItsGolden)
{
    auto canvas = Create<CanvasInterface>();
    ASSERT_EQ(canvas->Create(150, 24, 0, nullptr, 0), 0);
    const uint32_t paper = 0xFFFFF8E0;
    const uint32_t ink = 0xFF202060;
    ASSERT_EQ(canvas->FillRect({0, 0, 150, 24}, &paper), 0);
    auto canvasText = QueryAs<CanvasTextInterface>(canvas);
    auto name = Text(u"DejaVu Sans");
    QuellarPtr<> font;
    canvasText->CreateFont(font, reinterpret_cast<intptr_t>(name.get()), 16, 1, 0, 0, 0, 1);
    ASSERT_TRUE(font);
    auto words = Text(u"Quellar 123 \u00E4\u00F6\u00FC");
    EXPECT_EQ(canvasText->DrawText(3, 2, font.get(), words.get(), &ink, nullptr), 0);
    // A loose lower bound, since the exact advances depend on the font's version.
    EXPECT_GT(canvasText->MeasureText(font.get(), words.get()), 100);
    ExpectMatchesGolden(*canvas, "text-dejavu-16", {1.0, 64});
}

TEST_F(DeviceBitmapTest, TheTextViewKeepsItsSlots)
{
    using T = CanvasTextInterface;
    // Pins each method to its place in the virtual table. The names in quotes differ from the C++
    // ones: slot 5 is called DrawText and is reached here as DrawTextEx.
    ExpectSlots({Slot("CreateFont", &T::CreateFont, 2), Slot("GetTextExtent", &T::MeasureText, 3),
        Slot("unused", &T::DrawText, 4), Slot("DrawText", &T::DrawTextEx, 5)});
    EXPECT_EQ(bitmap->QueryInterface(961), bitmap.get());
    auto info = QueryAs<ClassInfoInterface>(bitmap);
    EXPECT_STREQ(info->GetClassName(), "QuellarDDB");
}

} // namespace
} // namespace quellar::testing
