/*
 * Tests the glyph cache by its pixels, its statistics text and the number of renders its device
 * bitmap performs. The fixture registers a fake device bitmap before the services start, so a
 * newly built cache picks it up as its scratch bitmap, and the fake's fixed glyph sizes make every
 * expected count and column computable. Text is drawn onto a small surface filled with opaque
 * black, so an untouched pixel can be told from a drawn one.
 */
#include "kernel/geometry/Color.h"
#include "kernel/services/Create.h"
#include "services/url/UrlText.h"
#include "tests/support/TestModule.h"
#include "tests/ui/CanvasTestDoubles.h"
#include "tests/ui/UiFixture.h"
#include "ui/canvas/QuellarDDBServer.h"

#include <gtest/gtest.h>

#include <string>

namespace quellar::testing {
namespace {

// A fresh cache (not the shared one) over the fake device bitmap with exact metrics.
class GlyphCacheTest : public UiFixture {
protected:
    // The fake's module has to be listed before initialisation, because SetUp builds the cache
    // right afterwards and the cache then asks for its device bitmap.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        UiFixture::BeforeInitialize(registry);
        auto module = QuellarPtr<TestModule>(new TestModule);
        module->Add(DeviceBitmapInterface::kId, &MakeObject<FakeDeviceBitmap>);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }
    void SetUp() override
    {
        UiFixture::SetUp();
        cache.Assign(static_cast<GlyphServerInterface*>(new QuellarDDBServer));
        // Read directly after the cache is constructed, while the last bitmap made is still the
        // cache's own. The test does not own it, so it is valid only as long as the cache keeps
        // it.
        scratch = FakeDeviceBitmap::last;
        ASSERT_NE(scratch, nullptr);
        image = Create<ImageSurfaceInterface>();
        ASSERT_EQ(image->Create(60, 20, -1, nullptr, 0), 0);
        for (int32_t y = 0; y < 20; ++y)
            std::fill_n(image->GetScanline(y), 60, kGround);
    }
    void TearDown() override
    {
        image = nullptr;
        cache = nullptr;
        UiFixture::TearDown();
    }

    static UStringPtr Text(const char16_t* text) { return MakeUString(text); }
    // Narrows each UTF-16 unit to a char, which suits the plain ASCII statistics line. A null text
    // gives an empty string.
    std::string Statistics()
    {
        UStringPtr text;
        cache->GetStatistics(text);
        return text ? std::string(text->text(), text->text() + text->length()) : std::string();
    }
    // Makes a new object on every call, so a cache hit across two calls proves that fonts are
    // compared by their properties and not by address.
    QuellarPtr<FontInterface> Font(int32_t height, int32_t italic = 0)
    {
        return QuellarPtr<FontInterface>(new FakeFont(height, italic));
    }

    static constexpr uint32_t kGround = 0xFF000000;
    static constexpr uint32_t kWhite = 0xFFFFFFFF;
    // 252 is the coverage of a full RGB565 pixel: 0xFFFF shifted right by 3, AND 0xFC. A fully
    // covered pixel is therefore slightly darker than the text colour.
    const uint32_t glyphPixel = BlendColor(kGround, kWhite, 252);
    QuellarPtr<GlyphServerInterface> cache;
    FakeDeviceBitmap* scratch = nullptr;
    QuellarPtr<ImageSurfaceInterface> image;
};

TEST_F(GlyphCacheTest, RendersEachCharacterOnceAndCountsTheRest)
{
    EXPECT_EQ(Statistics(), "Hit: 0, Miss: 0, Pixels: 0");
    auto font = Font(10);
    auto aaa = Text(u"aaa");
    EXPECT_EQ(cache->MeasureText(font.get(), aaa.get()), 24);
    EXPECT_EQ(cache->MeasureText(font.get(), aaa.get()), 24);
    // The first call misses once and hits twice, the second hits three times, which makes 5 and 1.
    // The single glyph is 8 by 10, hence 80 pixels.
    EXPECT_EQ(Statistics(), "Hit: 5, Miss: 1, Pixels: 80");
    EXPECT_EQ(scratch->renders, 1);
    // An equal font object is the same key.
    auto again = Font(10);
    EXPECT_EQ(cache->MeasureText(again.get(), aaa.get()), 24);
    EXPECT_EQ(scratch->renders, 1);
    EXPECT_EQ(cache->MeasureText(Font(11).get(), aaa.get()), 24);
    EXPECT_EQ(scratch->renders, 2) << "another height is another font";
    EXPECT_EQ(cache->MeasureText(nullptr, aaa.get()), 0);
    EXPECT_EQ(cache->MeasureText(font.get(), Text(u"").get()), 0);
}

TEST_F(GlyphCacheTest, TheScratchBitmapGrowsInStepsOf32)
{
    EXPECT_EQ(scratch->GetWidth(), 32);
    EXPECT_EQ(scratch->GetHeight(), 32);
    // This glyph needs more than 32 columns but only 20 rows, so the width goes up one step and
    // the height stays.
    cache->MeasureText(Font(20).get(), Text(u"W").get());
    EXPECT_EQ(scratch->GetWidth(), 64);
    EXPECT_EQ(scratch->GetHeight(), 32);
}

// Italic height 20: the mask is 10 columns wider than the advance and starts 5 left of the pen;
// an opaque background shows the whole glyph box.
TEST_F(GlyphCacheTest, AnItalicGlyphReachesLeftOfThePen)
{
    auto font = Font(20, 1);
    const uint32_t background = 0xFF0000FF;
    EXPECT_EQ(cache->DrawText(image.get(), 10, 0, font.get(), Text(u"a").get(), &kWhite, &background, nullptr), 0);
    // The advance is 8, so the mask is 18 columns by 20 rows, or 360 pixels. With the pen at 10 it
    // covers columns 5 to 22, which is why 4 and 23 keep the ground colour.
    EXPECT_EQ(Statistics(), "Hit: 0, Miss: 1, Pixels: 360");
    const uint32_t* row = image->GetScanline(0);
    EXPECT_EQ(row[4], kGround);
    EXPECT_EQ(row[5], background) << "the slant allowance, not drawn by the platform";
    EXPECT_EQ(row[10], BlendColor(background, kWhite, 252));
    EXPECT_EQ(row[22], background);
    EXPECT_EQ(row[23], kGround);
}

TEST_F(GlyphCacheTest, GlyphsOutsideTheClipOrSurfaceOnlyMoveThePen)
{
    auto font = Font(10);
    const uint32_t transparent = 0;
    const Rect clip {16, 0, 24, 20};
    // The glyphs start at 0, 8, 16 and 24, so the clip from 16 to 24 leaves exactly the third.
    // This draw covers rows 2 to 11 at most, and the rows checked after the next one are still
    // ground.
    EXPECT_EQ(cache->DrawText(image.get(), 0, 2, font.get(), Text(u"abcd").get(), &kWhite, &transparent, &clip), 0);
    const uint32_t* row = image->GetScanline(2);
    EXPECT_EQ(row[15], kGround);
    EXPECT_EQ(row[16], glyphPixel) << "the third glyph";
    EXPECT_EQ(row[23], glyphPixel);
    EXPECT_EQ(row[24], kGround);
    EXPECT_EQ(cache->DrawText(image.get(), -30, 15, font.get(), Text(u"abcdefghij").get(), &kWhite, &transparent,
                  nullptr),
        0);
    // Three glyphs wholly left of the surface, the fourth from -6 to 2, the tenth from 42 to 50;
    // rows below the surface are cut.
    EXPECT_EQ(image->GetScanline(19)[0], glyphPixel);
    EXPECT_EQ(image->GetScanline(15)[1], glyphPixel);
    EXPECT_EQ(image->GetScanline(15)[49], glyphPixel);
    EXPECT_EQ(image->GetScanline(15)[50], kGround);
}

TEST_F(GlyphCacheTest, DrawTextNeedsSurfaceFontAndText)
{
    auto font = Font(10);
    auto text = Text(u"a");
    const uint32_t transparent = 0;
    EXPECT_EQ(cache->DrawText(nullptr, 0, 0, font.get(), text.get(), &kWhite, &transparent, nullptr), -1);
    EXPECT_EQ(cache->DrawText(image.get(), 0, 0, nullptr, text.get(), &kWhite, &transparent, nullptr), -1);
    EXPECT_EQ(cache->DrawText(image.get(), 0, 0, font.get(), nullptr, &kWhite, &transparent, nullptr), -1);
    // The refusals come before any glyph lookup, so neither counter moves.
    EXPECT_EQ(Statistics(), "Hit: 0, Miss: 0, Pixels: 0");
}

// Taller than 255 pixels: kept whole, not cut to the low eight bits of its height.
TEST_F(GlyphCacheTest, AGlyphTallerThan255PixelsIsDrawnWhole)
{
    ASSERT_EQ(image->Create(10, 310, 0, nullptr, 0), 0);
    for (int32_t y = 0; y < 310; ++y)
        std::fill_n(image->GetScanline(y), 10, kGround);
    const uint32_t transparent = 0;
    // 300 cut to eight bits would be 44, so a glyph painted in row 299 shows that the full height
    // survived. The scratch bitmap rounds 300 up to ten steps of 32.
    EXPECT_EQ(cache->DrawText(image.get(), 0, 0, Font(300).get(), Text(u"a").get(), &kWhite, &transparent, nullptr), 0);
    EXPECT_EQ(image->GetScanline(299)[7], glyphPixel);
    EXPECT_EQ(image->GetScanline(300)[7], kGround);
    EXPECT_EQ(scratch->GetHeight(), 320);
}

TEST_F(GlyphCacheTest, FontsComeFromTheScratchBitmap)
{
    QuellarPtr<> font;
    // The font arrives through an untyped pointer and is queried for its interface. Height 14 and
    // the italic flag must come back as they were passed.
    cache->CreateFont(font, 0, 14, 0, 0, 1, 0, 0);
    auto face = QueryAs<FontInterface>(font);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->GetHeight(), 14);
    EXPECT_EQ(face->IsItalic(), 1);
}

TEST_F(GlyphCacheTest, TheSharedCacheIsTheProgramsGlyphServer)
{
    auto shared = Create<GlyphServerInterface>();
    ASSERT_TRUE(shared);
    // Asking twice gives the same object, unlike the private cache that the fixture constructs
    // with new.
    EXPECT_EQ(Create<GlyphServerInterface>().get(), shared.get());
    auto info = QueryAs<ClassInfoInterface>(shared);
    EXPECT_STREQ(info->GetClassName(), "QuellarDDBServer");
    EXPECT_NE(shared->QueryInterface(21), nullptr);
}

} // namespace
} // namespace quellar::testing
