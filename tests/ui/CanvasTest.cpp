/*
 * Drives a canvas through its interfaces and reads the pixels back, so that clipping, arithmetic,
 * locking and text forwarding are checked by their effects. A test gives the canvas pixels with
 * Create, which makes an image of its own, or with AttachSurface, which points it at a
 * LockedSurface. It then paints known colours, runs an operation and compares rows. The helpers go
 * to whatever surface the canvas holds at that moment, so the order of Create, AttachSurface and
 * SetClip matters. CanvasTextTest adds the text view and inspects the calls that reach the
 * recording glyph server.
 */
#include "kernel/geometry/Color.h"
#include "kernel/services/Create.h"
#include "services/url/UrlText.h"
#include "tests/support/TestControls.h"
#include "tests/support/VirtualSlot.h"
#include "tests/ui/CanvasTestDoubles.h"
#include "ui/canvas/QuellarCanvas.h"

#include <gtest/gtest.h>

#include <vector>

namespace quellar::testing {
namespace {

using Pixels = std::vector<uint32_t>;

class CanvasTest : public RecordingGlyphsFixture {
protected:
    void SetUp() override
    {
        RecordingGlyphsFixture::SetUp();
        canvas = Create<CanvasInterface>();
        ASSERT_TRUE(canvas);
    }
    void TearDown() override
    {
        canvas = nullptr;
        RecordingGlyphsFixture::TearDown();
    }

    Rect Clip()
    {
        Rect clip;
        canvas->GetClip(&clip);
        return clip;
    }
    // Indexes without a check: GetScanline gives null while the canvas has no image, so a test
    // needs a surface first and must keep x and y inside it.
    uint32_t Pixel(int32_t x, int32_t y) { return canvas->GetScanline(y)[x]; }
    // Fills the whole surface, whatever the clip.
    void Paint(uint32_t colour)
    {
        for (int32_t y = 0; y < canvas->GetHeight(); ++y)
            std::fill_n(canvas->GetScanline(y), canvas->GetWidth(), colour);
    }
    Pixels Row(int32_t y)
    {
        const uint32_t* row = canvas->GetScanline(y);
        return Pixels(row, row + canvas->GetWidth());
    }

    QuellarPtr<CanvasInterface> canvas;
};

TEST_F(CanvasTest, AnswersItsViewsAndClassInformation)
{
    InterfaceView* main = canvas.get();
    for (InterfaceId id : {238, 243, 961, 1})
        EXPECT_EQ(canvas->QueryInterface(id), main) << id;
    EXPECT_NE(canvas->QueryInterface(245), nullptr);
    EXPECT_NE(canvas->QueryInterface(240), nullptr);
    EXPECT_NE(canvas->QueryInterface(245), canvas->QueryInterface(240));
    auto info = QueryAs<ClassInfoInterface>(canvas);
    ASSERT_TRUE(info);
    EXPECT_STREQ(info->GetClassName(), "QuellarCanvas");
    EXPECT_EQ(info->GetPrimaryInterfaceId(), 238);
    EXPECT_NE(Create<CanvasInterface>().get(), canvas.get()) << "a new canvas per request";
}

TEST_F(CanvasTest, AFreshCanvasHasNothingToDrawOn)
{
    const uint32_t white = 0xFFFFFFFF;
    EXPECT_EQ(Clip(), (Rect {0, 0, 0, 0}));
    // Without a surface FillRect reports -1, whereas ScaleAlpha, Grayscale and SetPixel below
    // report 0.
    EXPECT_EQ(canvas->FillRect({0, 0, 10, 10}, &white), -1);
    EXPECT_EQ(canvas->SetClip({1, 1, 5, 5}), 0);
    EXPECT_FALSE(HasArea(Clip()));
    EXPECT_EQ(canvas->GetWidth(), 0);
    EXPECT_EQ(canvas->GetScanline(0), nullptr);
    EXPECT_EQ(canvas->ScaleAlpha({0, 0, 1, 1}, 3), 0);
    EXPECT_EQ(canvas->Grayscale({0, 0, 1, 1}), 0);
    EXPECT_EQ(canvas->SetPixel(0, 0, &white), 0);
    uint32_t out = 7;
    EXPECT_EQ(canvas->GetPixel(&out, 0, 0), &out);
    EXPECT_EQ(out, 0u);
}

TEST_F(CanvasTest, CreateMakesAnOwnImageAndTheClipFollowsIt)
{
    ASSERT_EQ(canvas->Create(100, 50, 0, nullptr, 0), 0);
    EXPECT_EQ(canvas->GetWidth(), 100);
    EXPECT_EQ(canvas->GetHeight(), 50);
    EXPECT_EQ(canvas->IsTopDown(), 1);
    EXPECT_EQ(Clip(), (Rect {0, 0, 100, 50}));
    // The clip is cut down to the image: {-10, -10, 500, 500} on 100 x 50 becomes {0, 0, 100, 50}.
    // A rectangle without overlap is still accepted with 0, but its right and bottom collapse onto
    // left and top.
    EXPECT_EQ(canvas->SetClip({-10, -10, 500, 500}), 0);
    EXPECT_EQ(Clip(), (Rect {0, 0, 100, 50}));
    EXPECT_EQ(canvas->SetClip({200, 70, 300, 90}), 0);
    EXPECT_EQ(Clip(), (Rect {200, 70, 200, 70})) << "empty, at the rectangle's top-left";
    // Narrowing the clip first shows that the second Create resets it to the whole new image.
    canvas->SetClip({10, 10, 20, 20});
    ASSERT_EQ(canvas->Create(30, 40, -1, nullptr, 0), 0) << "the own image is resized";
    EXPECT_EQ(Clip(), (Rect {0, 0, 30, 40}));
    // A third argument of -1 instead of 0 gives an image that is not top-down; the stride stays
    // positive, 30 pixels * 4 bytes = 120.
    EXPECT_EQ(canvas->IsTopDown(), 0);
    EXPECT_EQ(canvas->GetStride(), 120);
}

TEST_F(CanvasTest, AFailedCreateOnAnAttachedSurfaceReplacesItWithAnOwnImage)
{
    std::vector<std::string> journal;
    QuellarPtr<ImageSurfaceInterface> surface(new LockedSurface("surface", journal));
    surface->Create(4, 4, 0, nullptr, 0);
    ASSERT_EQ(canvas->AttachSurface(surface.get()), 0);
    // The negative width is refused with -5, yet the attached surface has been let go by then: the
    // canvas reports width 0 while the surface still has its 4 columns.
    EXPECT_EQ(canvas->Create(-1, 2, 0, nullptr, 0), -5);
    EXPECT_EQ(canvas->GetWidth(), 0) << "an own, empty image";
    ASSERT_EQ(canvas->Create(6, 2, 0, nullptr, 0), 0);
    EXPECT_EQ(surface->GetWidth(), 4) << "the old surface is left alone";
    EXPECT_EQ(canvas->GetWidth(), 6);
}

TEST_F(CanvasTest, RectangleOperations)
{
    ASSERT_EQ(canvas->Create(4, 3, 0, nullptr, 0), 0);
    const uint32_t red = 0xFFFF0000;
    const uint32_t grey = 0xFF808080;
    Paint(grey);
    EXPECT_EQ(canvas->FillRect({1, 1, 9, 9}, &red), 0);
    EXPECT_EQ(Row(0), Pixels(4, grey));
    EXPECT_EQ(Row(1), (Pixels {grey, red, red, red}));

    Paint(grey);
    EXPECT_EQ(canvas->BlendRect({0, 0, 4, 3}, &red), 0);
    EXPECT_EQ(Row(2), Pixels(4, red)) << "alpha 255 fills";
    const uint32_t clear = 0x00FFFFFF;
    EXPECT_EQ(canvas->BlendRect({0, 0, 4, 3}, &clear), 0);
    EXPECT_EQ(Row(2), Pixels(4, red)) << "alpha 0 changes nothing";
    const uint32_t halfBlue = 0x800000FF;
    canvas->BlendRect({0, 0, 1, 1}, &halfBlue);
    EXPECT_EQ(Pixel(0, 0), BlendColor(red, halfBlue, 0x80) | 0xFF000000) << "an opaque pixel stays opaque";

    Paint(grey);
    EXPECT_EQ(canvas->ReplaceColor({0, 0, 4, 3}, &grey, &grey), 0);
    EXPECT_EQ(canvas->ReplaceColor({0, 0, 2, 1}, &grey, &red), 0);
    EXPECT_EQ(Row(0), (Pixels {red, red, grey, grey}));

    // An alpha of 300 is held to 255, so column 3 stays at 0xFF; keeping just the low byte would
    // give 0x2C. ScaleAlpha counts in 256ths: 255 * 128 / 256 = 127, hence 0x7F in column 2.
    EXPECT_EQ(canvas->SetAlpha({3, 0, 4, 3}, 300), 0);
    EXPECT_EQ(canvas->ScaleAlpha({2, 0, 3, 3}, 128), 0);
    EXPECT_EQ(Row(1), (Pixels {grey, grey, 0x7F808080, grey}));
    // With alpha 0x40 everywhere, the key 0xFF808080 can match only if alpha is ignored. Grey
    // pixels then get alpha 0 and the red ones 255.
    EXPECT_EQ(canvas->SetAlpha({0, 0, 4, 3}, 0x40), 0);
    const uint32_t key = 0xFF808080;
    EXPECT_EQ(canvas->AlphaFromColorKey({0, 0, 4, 3}, &key), 0);
    EXPECT_EQ(key, 0xFF808080u) << "the caller's key is left alone";
    EXPECT_EQ(Row(0), (Pixels {0xFFFF0000, 0xFFFF0000, 0x00808080, 0x00808080}));
}

// Colorize from 128 to 255: step 65536 / 127 = 516 is the gain, -(516 * 128) / 256 = -258 the
// bias; AlphaFromLuma passes a0 as the bias and a1 - a0 as the gain. Both checked through the
// row operation they must equal.
TEST_F(CanvasTest, ColorizeAndAlphaFromLumaPassTheirGainAndBias)
{
    ASSERT_EQ(canvas->Create(3, 1, 0, nullptr, 0), 0);
    const Pixels start {0xFF202020, 0xFFA0A0A0, 0x80F0F0F0};
    auto lines = Create<LineUtilsInterface>();
    const SkinColor a {10, 20, 30, 255};
    const SkinColor b {200, 150, 100, 255};
    Pixels expected = start;
    lines->Colorize(expected.data(), &a, &b, 3, -258, 516);
    std::copy(start.begin(), start.end(), canvas->GetScanline(0));
    EXPECT_EQ(canvas->Colorize({0, 0, 3, 1}, &a, &b, 128, 255), 0);
    EXPECT_EQ(Row(0), expected);

    expected = start;
    // Here a0 is 200 and a1 is 50, so the bias is 200 and the gain 50 - 200 = -150. The canvas row
    // has to be refilled below because it still holds the colorized pixels.
    lines->AlphaFromLuma(expected.data(), 200, -150, 3);
    std::copy(start.begin(), start.end(), canvas->GetScanline(0));
    EXPECT_EQ(canvas->AlphaFromLuma({0, 0, 3, 1}, 200, 50), 0);
    EXPECT_EQ(Row(0), expected);
}

TEST_F(CanvasTest, IsAlphaUniform)
{
    ASSERT_EQ(canvas->Create(2, 2, 0, nullptr, 0), 0);
    struct Case {
        Pixels pixels;
        int32_t uniform;
    };
    // The two cases that pass have alpha all 255 or all 0, with differing colours. The first mixes
    // 255 and 0, and in the fourth a single 0x80 in the last pixel is enough to fail.
    for (const Case& c : {Case {{0xFF000000, 0x00000000, 0xFF000000, 0xFF000000}, 0},
             Case {{0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFF123456}, 1},
             Case {{0x00000000, 0x00000000, 0x00000000, 0x00FFFFFF}, 1},
             Case {{0xFF000000, 0xFF000000, 0xFF000000, 0x80000000}, 0}}) {
        std::copy_n(c.pixels.begin(), 2, canvas->GetScanline(0));
        std::copy_n(c.pixels.begin() + 2, 2, canvas->GetScanline(1));
        EXPECT_EQ(canvas->IsAlphaUniform(nullptr), c.uniform) << std::hex << c.pixels[0] << " " << c.pixels[3];
    }
    // The fourth case is still on the canvas. Its first row has alpha 255 throughout, so limiting
    // the question to that row turns the answer to 1; an empty rectangle counts as uniform too.
    const Rect firstRow {0, 0, 2, 1};
    EXPECT_EQ(canvas->IsAlphaUniform(&firstRow), 1) << "the 128 lies outside";
    const Rect empty {1, 1, 1, 1};
    EXPECT_EQ(canvas->IsAlphaUniform(&empty), 1);
}

TEST_F(CanvasTest, PixelsOutsideTheClipAreNeitherReadNorWritten)
{
    ASSERT_EQ(canvas->Create(3, 3, 0, nullptr, 0), 0);
    Paint(0xFF111111);
    canvas->SetClip({1, 1, 3, 3});
    uint32_t out = 5;
    canvas->GetPixel(&out, 0, 0);
    EXPECT_EQ(out, 0u) << "on the surface but outside the clip";
    canvas->GetPixelColor(&out, 2, 2);
    EXPECT_EQ(out, 0xFF111111u);
    const uint32_t blue = 0xFF0000FF;
    canvas->SetPixel(0, 1, &blue);
    canvas->SetPixelColor(1, 1, &blue);
    EXPECT_EQ(Row(1), (Pixels {0xFF111111, blue, 0xFF111111}));
    // Right edges are exclusive: x 3 is the first column outside both the clip and the 3-pixel
    // row.
    canvas->SetPixel(3, 1, &blue);
    canvas->GetPixel(&out, -1, 1);
    EXPECT_EQ(out, 0u);
}

TEST_F(CanvasTest, GrayscaleAndLevelsIgnoreTheClipButKeepToTheSurface)
{
    ASSERT_EQ(canvas->Create(2, 2, 0, nullptr, 0), 0);
    Paint(0x80FF4020);
    canvas->SetClip({0, 0, 1, 1});
    // With the clip at one pixel, row 1 can turn grey only if Grayscale ignores the clip.
    EXPECT_EQ(canvas->Grayscale({-5, -5, 50, 50}), 0);
    // (2 * 0x40 + 0xFF + 0x20) >> 2 = 0x67.
    EXPECT_EQ(Row(1), Pixels(2, 0x80676767));
    // Each channel becomes value * gain / 256 + bias: 0x67 is 103, and 103 * 512 / 256 + 10 = 216
    // = 0xD8. Alpha stays at 0x80.
    EXPECT_EQ(canvas->AdjustLevels({1, 0, 9, 9}, 10, 512), 0);
    EXPECT_EQ(Row(0), (Pixels {0x80676767, 0x80D8D8D8}));
    // A bias above 255 is used as given: 103 * -256 / 256 + 300 = 197 = 0xC5. Holding the bias to
    // 255 first would give 152.
    EXPECT_EQ(canvas->AdjustLevels({0, 0, 1, 1}, 300, -256), 0);
    EXPECT_EQ(Pixel(0, 0), 0x80C5C5C5u);
}

TEST_F(CanvasTest, ApplyAlphaMaskTurnsUncoveredPixelsTransparentBlack)
{
    ASSERT_EQ(canvas->Create(6, 1, 0, nullptr, 0), 0);
    Paint(0xFF123456);
    // Mask bytes are read four per mask pixel: a 2 x 1 mask covers eight canvas columns.
    auto mask = Create<ImageSurfaceInterface>();
    ASSERT_EQ(mask->Create(2, 1, 0, nullptr, 0), 0);
    mask->GetScanline(0)[0] = 0x00FF80FF; // bytes FF 80 FF 00
    mask->GetScanline(0)[1] = 0xFFFFFF00; // bytes 00 FF FF FF
    // Mask bytes are looked up by canvas column, not from the rectangle's left edge: column 1
    // takes byte 1, the 0x80, and becomes black with that alpha. 0xFF keeps the pixel and 0x00
    // clears it.
    EXPECT_EQ(canvas->ApplyAlphaMask(mask.get(), {1, 0, 100, 1}), 0);
    EXPECT_EQ(Row(0), (Pixels {0xFF123456, 0x80000000, 0xFF123456, 0x00000000, 0x00000000, 0xFF123456}));
    EXPECT_EQ(canvas->ApplyAlphaMask(nullptr, {0, 0, 6, 1}), 0);
}

TEST_F(CanvasTest, ItsOwnLockViewPassesToTheSurfaces)
{
    // The view is fetched before there is any image and goes on working when the canvas changes
    // from its own image to the attached surface, whose answer is 0 instead of 1.
    auto view = static_cast<SurfaceLockInterface*>(canvas->QueryInterface(245));
    ASSERT_EQ(canvas->Create(2, 2, 0, nullptr, 0), 0);
    EXPECT_EQ(view->Lock(0, 0), 1) << "a DIB has no lock";
    EXPECT_EQ(view->Unlock(0, 0), 1);

    std::vector<std::string> journal;
    QuellarPtr<ImageSurfaceInterface> surface(new LockedSurface("surface", journal));
    surface->Create(2, 2, 0, nullptr, 0);
    canvas->AttachSurface(surface.get());
    EXPECT_EQ(view->Lock(3, 4), 0);
    EXPECT_EQ(journal, (std::vector<std::string> {"surface lock"}));
}

// Every pixel operation brackets its work with the surface's lock; operations that find
// nothing to draw still pair them.
TEST_F(CanvasTest, DrawingLocksTheSurfaceAroundThePixelWork)
{
    std::vector<std::string> journal;
    QuellarPtr<ImageSurfaceInterface> surface(new LockedSurface("surface", journal));
    surface->Create(3, 3, 0, nullptr, 0);
    ASSERT_EQ(canvas->AttachSurface(surface.get()), 0);
    EXPECT_EQ(Clip(), (Rect {0, 0, 3, 3}));
    const uint32_t colour = 0xFF00FF00;
    // Three operations must leave three complete pairs; a missing Unlock or a nested Lock would
    // change the journal.
    canvas->FillRect({0, 0, 3, 3}, &colour);
    canvas->Grayscale({0, 0, 3, 3});
    canvas->SetPixel(1, 1, &colour);
    EXPECT_EQ(journal, (std::vector<std::string> {"surface lock", "surface unlock", "surface lock", "surface unlock",
                           "surface lock", "surface unlock"}));
    canvas->AttachSurface(nullptr);
    EXPECT_FALSE(HasArea(Clip()));
    EXPECT_EQ(canvas->FillRect({0, 0, 3, 3}, &colour), -1);
}

// A surface resized behind the canvas's back: the old clip must not let drawing past the new,
// smaller pixels (the surface allocates exactly, so the address sanitizer would see it).
TEST_F(CanvasTest, ASurfaceShrunkBehindTheCanvasIsNotOverrun)
{
    std::vector<std::string> journal;
    QuellarPtr<ImageSurfaceInterface> surface(new LockedSurface("surface", journal));
    surface->Create(100, 50, 0, nullptr, 0);
    ASSERT_EQ(canvas->AttachSurface(surface.get()), 0);
    // The surface is resized directly, so the canvas's clip still says 100 x 50, and the
    // operations below have to take the 10 x 10 limit from the surface itself.
    ASSERT_EQ(surface->Create(10, 10, 0, nullptr, 0), 0);
    EXPECT_EQ(Clip(), (Rect {0, 0, 100, 50})) << "the clip is the old one";
    const uint32_t colour = 0xFF00FF00;
    EXPECT_EQ(canvas->FillRect({0, 0, 100, 50}, &colour), 0);
    for (int32_t y = 0; y < 10; ++y)
        EXPECT_EQ(Row(y), Pixels(10, colour));
    // Clears the alpha of columns and rows 5 to 9 only. That mixture of 0 and 255 is why
    // IsAlphaUniform answers 0 further down; gain 256 with bias 0 leaves the levels as they are.
    EXPECT_EQ(canvas->SetAlpha({5, 5, 100, 50}, 0), 0);
    EXPECT_EQ(canvas->Grayscale({0, 0, 100, 50}), 0);
    EXPECT_EQ(canvas->AdjustLevels({0, 0, 100, 50}, 0, 256), 0);
    uint32_t out = 1;
    canvas->GetPixel(&out, 50, 20);
    EXPECT_EQ(out, 0u);
    canvas->SetPixel(50, 20, &colour);
    EXPECT_EQ(canvas->IsAlphaUniform(nullptr), 0);
    auto mask = Create<ImageSurfaceInterface>();
    // At four columns per mask pixel, 30 x 50 covers 120 x 50 canvas pixels, more than the old
    // clip, so the mask is not what limits the work. Pixel (9, 9) is 0x007F7F7F before the mask
    // clears it.
    ASSERT_EQ(mask->Create(30, 50, 0, nullptr, 0), 0);
    for (int32_t y = 0; y < 50; ++y)
        std::fill_n(mask->GetScanline(y), 30, 0u);
    EXPECT_EQ(canvas->ApplyAlphaMask(mask.get(), {0, 0, 100, 50}), 0);
    EXPECT_EQ(Pixel(9, 9), 0u);
}

TEST_F(CanvasTest, OperationsKeepTheirSlotNumbers)
{
    using C = CanvasInterface;
    using T = CanvasTextInterface;
    // Each number is an operation's place in its interface's virtual table. Adding, removing or
    // reordering virtual functions shifts the places that follow, so this test fails unless the
    // change comes behind the listed ones.
    ExpectSlots({Slot("GetScanline", &C::GetScanline, 4), Slot("GetBits", &C::GetBits, 5),
        Slot("Create", &C::Create, 8), Slot("AttachSurface", &C::AttachSurface, 9),
        Slot("DrawImage", &C::DrawImage, 10), Slot("CopyImagePartAlpha", &C::CopyImagePartAlpha, 20),
        Slot("Grayscale", &C::Grayscale, 21), Slot("FillRect", &C::FillRect, 26),
        Slot("DropShadow", &C::DropShadow, 29), Slot("SetAlpha", &C::SetAlpha, 33),
        Slot("SetClip", &C::SetClip, 52), Slot("GetClip", &C::GetClip, 53), Slot("CreateFont", &T::CreateFont, 2),
        Slot("MeasureText", &T::MeasureText, 3), Slot("DrawText", &T::DrawText, 4),
        Slot("DrawTextEx", &T::DrawTextEx, 5), Slot("Lock", &SurfaceLockInterface::Lock, 2),
        Slot("Unlock", &SurfaceLockInterface::Unlock, 3)});
    ExpectSlots({Slot("ReadMask", &LineUtilsInterface::ReadMask, 3), Slot("Fill", &LineUtilsInterface::Fill, 7),
        Slot("Blend", &LineUtilsInterface::Blend, 14), Slot("GradientSpan", &LineUtilsInterface::GradientSpan, 23),
        Slot("SetAlpha", &LineUtilsInterface::SetAlpha, 28),
        Slot("BlurAlphaColumn", &LineUtilsInterface::BlurAlphaColumn, 29),
        Slot("TextureSpan", &LineUtilsInterface::TextureSpan, 37),
        Slot("GetFormat", &DeviceBitmapInterface::GetFormat, 6),
        Slot("GetPixelAddress", &DeviceBitmapInterface::GetPixelAddress, 7),
        Slot("UnlockBits", &DeviceBitmapInterface::UnlockBits, 8),
        Slot("GlyphDrawText", &GlyphServerInterface::DrawText, 2),
        Slot("GetStatistics", &GlyphServerInterface::GetStatistics, 5)});
}

class CanvasTextTest : public CanvasTest {
protected:
    void SetUp() override
    {
        CanvasTest::SetUp();
        text = QueryAs<CanvasTextInterface>(canvas);
        // The server's constructor sets last, so it is non-null only once something has requested
        // the glyph server; the assertion below stops the test otherwise.
        glyphs = RecordingGlyphServer::last;
        ASSERT_TRUE(text && glyphs);
    }
    void TearDown() override
    {
        text = nullptr;
        CanvasTest::TearDown();
    }

    QuellarPtr<CanvasTextInterface> text;
    // Not owned: valid only while the server lives, and not cleared with last when the server
    // goes.
    RecordingGlyphServer* glyphs = nullptr;
};

TEST_F(CanvasTextTest, FontsAndMeasuresGoToTheGlyphServer)
{
    QuellarPtr<> font;
    EXPECT_EQ(&text->CreateFont(font, 11, 12, 13, 14, 15, 16, 17), &font);
    // The server must see the caller's own out reference, checked by its address, then the seven
    // values unchanged and in order.
    EXPECT_EQ(glyphs->fontWords, (std::vector<intptr_t> {reinterpret_cast<intptr_t>(&font), 11, 12, 13, 14, 15, 16, 17}));
    // The text view answers a null text with 0 by itself: the server's count stays 0.
    EXPECT_EQ(text->MeasureText(nullptr, nullptr), 0);
    EXPECT_EQ(glyphs->measures, 0);
    const UStringPtr hello = MakeUString(u"hello");
    EXPECT_EQ(text->MeasureText(nullptr, hello.get()), 42);
}

TEST_F(CanvasTextTest, TextIsDrawnOnTheSurfaceWithinBothClips)
{
    const uint32_t white = 0xFFFFFFFF;
    EXPECT_EQ(text->DrawText(0, 0, nullptr, nullptr, &white, nullptr), -1) << "no surface";
    ASSERT_EQ(canvas->Create(100, 40, 0, nullptr, 0), 0);
    canvas->SetClip({10, 5, 90, 35});
    EXPECT_EQ(text->DrawText(3, 4, nullptr, nullptr, &white, nullptr), 0);
    const Rect narrow {0, 20, 50, 60};
    const uint32_t grey = 0x80808080;
    // The clip handed on is the overlap of {10, 5, 90, 35} and {0, 20, 50, 60}, which is {10, 20,
    // 50, 35}. DrawText above has no rectangle of its own and passes the canvas clip as it is.
    EXPECT_EQ(text->DrawTextEx(7, 8, nullptr, nullptr, &white, &grey, &narrow), 0);
    ASSERT_EQ(glyphs->draws.size(), 2u);
    const auto& plain = glyphs->draws[0];
    EXPECT_EQ(plain.surface->GetWidth(), 100);
    EXPECT_EQ(plain.x, 3);
    EXPECT_EQ(plain.y, 4);
    EXPECT_EQ(plain.foreground, white);
    EXPECT_EQ(plain.background, 0u) << "transparent: the glyphs go over what is there";
    EXPECT_EQ(plain.clip, (Rect {10, 5, 90, 35}));
    EXPECT_EQ(glyphs->draws[1].background, grey);
    EXPECT_EQ(glyphs->draws[1].clip, (Rect {10, 20, 50, 35}));
}

} // namespace
} // namespace quellar::testing
