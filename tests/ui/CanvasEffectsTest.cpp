/*
 * Tests the drawing effects of the canvas by painting a small surface, running one effect and
 * comparing the pixels after it. The fixture gives each test a blank canvas of 16 by 16, which is
 * 256 pixels, so many checks just count how many kept their colour. Paint and At write to the
 * scanlines directly, past the clip and the blending. A test that needs another size calls Create
 * again and has to paint before it relies on the content.
 */
#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/geometry/Color.h"
#include "kernel/services/Create.h"
#include "tests/ui/LineUtilsFixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace quellar::testing {
namespace {

// Colours hold alpha in the top byte, then red, green and blue. The blank colour is fully
// transparent, so it differs from black in its alpha alone.
constexpr uint32_t kBlack = 0xFF000000;
constexpr uint32_t kWhite = 0xFFFFFFFF;
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlank = 0x00000000;

class CanvasEffectsTest : public LineUtilsFixture {
protected:
    void SetUp() override
    {
        LineUtilsFixture::SetUp();
        // Made after the base fixture is set up, because Create needs its services, and released
        // in TearDown before they go.
        canvas = Create<CanvasInterface>();
        ASSERT_EQ(canvas->Create(16, 16, 0, nullptr, 0), 0);
        Paint(kBlank);
    }
    void TearDown() override
    {
        canvas = nullptr;
        LineUtilsFixture::TearDown();
    }
    // Fills row by row through the scanlines and reads the size from the canvas, so it also fits a
    // canvas that a test has made anew.
    void Paint(uint32_t colour)
    {
        for (int32_t y = 0; y < canvas->GetHeight(); ++y)
            std::fill_n(canvas->GetScanline(y), canvas->GetWidth(), colour);
    }
    // Returns a reference into the surface, so tests can write through it. The coordinates are not
    // checked and must lie on the canvas.
    uint32_t& At(int32_t x, int32_t y) { return canvas->GetScanline(y)[x]; }
    // The places holding `colour`.
    std::set<std::pair<int32_t, int32_t>> Where(uint32_t colour)
    {
        std::set<std::pair<int32_t, int32_t>> places;
        for (int32_t y = 0; y < canvas->GetHeight(); ++y) {
            for (int32_t x = 0; x < canvas->GetWidth(); ++x) {
                if (At(x, y) == colour)
                    places.insert({x, y});
            }
        }
        return places;
    }

    QuellarPtr<CanvasInterface> canvas;
};

using Places = std::set<std::pair<int32_t, int32_t>>;

TEST_F(CanvasEffectsTest, LinesDrawTheirEndPointsAndStayInTheClip)
{
    struct Case {
        const char* what;
        int32_t x0, y0, x1, y1;
        Places expected;
    };
    // The sloped lines show the rounding. From (0,0) to (4,1) the exact heights are 0, 0.25, 0.5,
    // 0.75 and 1, and a half rounds up, so the step comes at x = 2. That line is given from its
    // right end, which must not move the step. The steep line does the same with x and y
    // exchanged.
    const Case cases[] = {
        {"one point", 5, 5, 5, 5, {{5, 5}}},
        {"two diagonal points", 0, 0, 1, 1, {{0, 0}, {1, 1}}},
        {"shallow, from the upper end", 4, 1, 0, 0, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 1}}},
        {"steep", 0, 0, 1, 4, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {1, 4}}},
        {"wholly outside the clip", 20, 0, 30, 10, {}},
        {"across the left edge", -4, 2, 3, 2, {{0, 2}, {1, 2}, {2, 2}, {3, 2}}},
        {"through a corner", -2, -2, 1, 1, {{0, 0}, {1, 1}}},
    };
    for (const Case& c : cases) {
        Paint(kBlank);
        EXPECT_EQ(canvas->DrawLine(c.x0, c.y0, c.x1, c.y1, &kRed), 0);
        EXPECT_EQ(Where(kRed), c.expected) << c.what;
    }
    Paint(kBlank);
    canvas->SetClip({2, 2, 6, 6});
    canvas->DrawLineColor(0, 0, 15, 15, &kRed);
    // The right and bottom edges of the clip are not part of it, so the diagonal ends at 5 and not
    // at 6.
    EXPECT_EQ(Where(kRed), (Places {{2, 2}, {3, 3}, {4, 4}, {5, 5}}));
    EXPECT_EQ(Create<CanvasInterface>()->DrawLine(0, 0, 1, 1, &kRed), 0) << "no surface";
}

TEST_F(CanvasEffectsTest, AHorizonLineDrawnTwiceShowsOnlyHiddenDashesTheSecondTime)
{
    const uint32_t hidden = 0xFF00FF00;
    // One entry for each column. The value 16 lies below the last row, so nothing is hidden at
    // first, and the first line then raises all columns to row 10.
    std::vector<int32_t> horizon(16, 16);
    canvas->DrawHorizonLine(0, 10, 15, 10, &kRed, horizon.data(), &hidden);
    EXPECT_EQ(Where(kRed).size(), 16u);
    EXPECT_EQ(horizon, std::vector<int32_t>(16, 10));

    // Over the same row the points are hidden: dashes of four where the pixel is not the visible
    // colour, and the visible line is never painted over.
    Paint(kBlank);
    canvas->DrawHorizonLine(0, 10, 15, 10, &kRed, horizon.data(), &hidden);
    Places dashes;
    // Here k is the number of points still to draw, 16 at x = 0. Where k / 4 is even the pixel is
    // drawn: k = 16 gives x 0, k = 11 to 8 gives x 5 to 8, and k = 3 to 1 gives x 13 to 15. The
    // dashes are therefore counted from the end of the line.
    for (int32_t k = 16; k >= 1; --k) {
        if ((k / 4) % 2 == 0)
            dashes.insert({16 - k, 10});
    }
    EXPECT_EQ(Where(hidden), dashes);
    EXPECT_TRUE(Where(kRed).empty());

    Paint(kBlank);
    const uint32_t invisible = 0x0000FF00;
    canvas->DrawHorizonLine(0, 10, 15, 10, &kRed, horizon.data(), &invisible);
    EXPECT_EQ(Where(kBlank).size(), 256u) << "a hidden colour of alpha 0 draws nothing";

    // A line below the horizon next to a column whose horizon lies lower is on the visible edge.
    horizon[6] = 15;
    // In its own column the horizon is 10, so row 12 would count as hidden. Column 6 with its 15
    // makes the point visible.
    canvas->DrawHorizonLine(5, 12, 5, 12, &kRed, horizon.data(), &hidden);
    EXPECT_EQ(At(5, 12), kRed);
}

TEST_F(CanvasEffectsTest, AGradientOfFourEqualColoursIsAFill)
{
    const uint32_t half = 0x80FF0000;
    Paint(kWhite);
    canvas->BlendRect({0, 8, 4, 12}, &half);
    // Both rectangles lie on the same white ground and use the same half-transparent red, so any
    // difference would come from the gradient's own arithmetic.
    canvas->FillGradient({8, 8, 12, 12}, &half, &half, &half, &half, nullptr, 0, 1, 0);
    EXPECT_EQ(At(9, 9), At(1, 9));
    EXPECT_NE(At(9, 9), kWhite);
    EXPECT_EQ(At(7, 9), kWhite);
    // Cuts the rectangle from columns 2 to 5 down to columns 4 and 5.
    const Rect extra {4, 0, 16, 16};
    canvas->FillGradient({2, 2, 6, 6}, &kRed, &kRed, &kRed, &kRed, &extra, 0, 0, 0);
    EXPECT_EQ(At(4, 2), kRed);
    EXPECT_EQ(At(3, 2), kWhite) << "the extra clip holds";
}

TEST_F(CanvasEffectsTest, AVerticalGradientStepsItsGreyRowByRow)
{
    ASSERT_EQ(canvas->Create(4, 260, 0, nullptr, 0), 0);
    Paint(kBlank);
    canvas->FillGradient({0, 0, 4, 257}, &kBlack, &kBlack, &kWhite, &kWhite, nullptr, 0, 0, 0);
    // Over 257 rows the grey grows by 255/256 a row and is cut to a whole number: row 1 gives 0,
    // row 100 gives 25500 >> 8 = 99 and row 254 gives 253. Row 255 does not follow this formula,
    // which would give 254, but is already white like the last row.
    for (int32_t y : {0, 1, 100, 254}) {
        const uint32_t grey = (255u * y) >> 8;
        EXPECT_EQ(At(2, y), 0xFF000000 | grey << 16 | grey << 8 | grey) << y;
    }
    EXPECT_EQ(At(0, 255), kWhite);
    EXPECT_EQ(At(3, 256), kWhite);
    EXPECT_EQ(At(0, 257), kBlank) << "below the rectangle";

    // k0 = k1 = k3 with another k2 is a gradient all the same.
    canvas->FillGradient({0, 0, 4, 257}, &kBlack, &kBlack, &kWhite, &kBlack, nullptr, 0, 0, 0);
    EXPECT_NE(At(0, 200), At(3, 200));
}

TEST_F(CanvasEffectsTest, RoundedCornersInsetTheOuterRows)
{
    Paint(kBlank);
    canvas->FillGradient({0, 0, 16, 16}, &kRed, &kRed, &kRed, &kRed, nullptr, 4, 0, 0);
    // The radius 4 takes four pixels from each end of the top row, leaving x 4 to 11.
    for (int32_t x = 0; x < 16; ++x)
        EXPECT_EQ(At(x, 0), x >= 4 && x < 12 ? kRed : kBlank) << x;
    EXPECT_EQ(At(0, 8), kRed) << "the middle rows are not inset";

    // With antialiasing the whole top row is the half-transparent edge colour.
    Paint(kBlank);
    canvas->FillGradient({0, 0, 16, 16}, &kRed, &kRed, &kRed, &kRed, nullptr, 4, 0, 1);
    // The expected pixel is worked out with the same blending helper instead of being written as a
    // number, so it carries the same rounding.
    uint32_t edge = kBlank;
    const uint32_t edgeColour = 0x80FF0000;
    lines->BlendFill(&edge, &edgeColour, 1);
    for (int32_t x = 4; x < 12; ++x)
        EXPECT_EQ(At(x, 0), edge) << x;
    EXPECT_EQ(At(3, 0), kBlank);
}

TEST_F(CanvasEffectsTest, BlurSpreadsAlphaWithoutLoweringIt)
{
    At(8, 8) = kWhite;
    canvas->BlurAlpha({0, 0, 16, 16}, 0);
    EXPECT_EQ(Where(kBlank).size(), 255u) << "shift 0 changes nothing";
    // A shift of 1 averages over four values, first in one direction and then in the other. That
    // is why the diagonal neighbour (7,7) gains alpha too. The white pixel itself keeps 255, since
    // an average below the old alpha is not written.
    canvas->BlurAlpha({0, 0, 16, 16}, 1);
    EXPECT_EQ(At(8, 8) >> 24, 255u);
    EXPECT_GT(At(7, 8) >> 24, 0u);
    EXPECT_GT(At(8, 9) >> 24, 0u);
    EXPECT_GT(At(7, 7) >> 24, 0u);
    EXPECT_EQ(At(2, 2) >> 24, 0u);
    // A rectangle smaller than the window is left alone.
    Paint(kBlank);
    At(1, 1) = kWhite;
    // The window for shift 1 is four values wide and does not fit into three columns.
    canvas->BlurAlpha({0, 0, 3, 3}, 1);
    EXPECT_EQ(Where(kBlank).size(), 255u);
    // Without a surface the answer is -1, while DrawLine answers 0 in the same situation.
    EXPECT_EQ(Create<CanvasInterface>()->BlurAlpha({0, 0, 4, 4}, 1), -1);
}

TEST_F(CanvasEffectsTest, WideBlurWindowsWorkAndTooWideOnesChangeNothing)
{
    // A window of 512 values, far beyond the usual buffer.
    ASSERT_EQ(canvas->Create(600, 600, 0, nullptr, 0), 0);
    Paint(kBlank);
    At(300, 300) = kWhite;
    EXPECT_EQ(canvas->BlurAlpha({0, 0, 600, 600}, 8), 0);
    EXPECT_EQ(At(300, 300) >> 24, 255u);
    EXPECT_EQ(Where(kBlank).size(), 600u * 600u - 1) << "255 / 512 / 512 rounds to 0 everywhere";
    At(0, 0) = kWhite;
    At(1, 0) = kWhite;
    // Shift 9 means a window of 1024 values, more than the 600 available. With 31 and 40 the
    // window size would not even fit into 32 bits, so the shift has to be checked before it is
    // used.
    for (int32_t shift : {9, 31, 40}) {
        EXPECT_EQ(canvas->BlurAlpha({0, 0, 600, 600}, shift), 0);
        // Three pixels are white by now, one from the start and two painted above.
        EXPECT_EQ(Where(kBlank).size(), 600u * 600u - 3) << shift;
    }
}

TEST_F(CanvasEffectsTest, DilationMakesASquareOfOpaqueAlpha)
{
    // The lowest alpha above 0 is enough: the square around it becomes fully opaque, and its
    // strength does not depend on the source.
    At(8, 8) = 0x01000000;
    canvas->DilateAlpha({0, 0, 16, 16}, 2);
    for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
            const bool near = std::abs(x - 8) <= 2 && std::abs(y - 8) <= 2;
            EXPECT_EQ(At(x, y) >> 24, near ? 255u : 0u) << x << ", " << y;
        }
    }
    // A radius above 60 counts as 60: on a canvas wider than 120 it still dilates.
    ASSERT_EQ(canvas->Create(130, 130, 0, nullptr, 0), 0);
    Paint(kBlank);
    At(0, 0) = kWhite;
    // The radius 100 counts as 60, so the pixel at the corner reaches 60 and not 61.
    canvas->DilateAlpha({0, 0, 130, 130}, 100);
    EXPECT_EQ(At(60, 60) >> 24, 255u);
    EXPECT_EQ(At(61, 0) >> 24, 0u);
}

TEST_F(CanvasEffectsTest, ADropShadowShowsOnlyWhereTheDestinationIsNotOpaque)
{
    At(2, 2) = kWhite;
    const uint32_t colour = 0xFF0000FF;
    canvas->DropShadow({0, 0, 16, 16}, 0, 0, &colour, 255);
    EXPECT_EQ(Where(kBlank).size(), 255u) << "no move, no shadow";
    canvas->DropShadow({0, 0, 16, 16}, 1, 1, &colour, 255);
    // A source alpha of 255 with a strength of 255 blends with 254.
    EXPECT_EQ(At(3, 3), BlendColor(kBlank, colour, 254));
    EXPECT_EQ(At(2, 2), kWhite);
    EXPECT_EQ(colour, 0xFF0000FFu) << "the caller's colour is left alone";

    Paint(kWhite);
    // Uses a negative move as well, so that the shadow is taken both down and up the canvas.
    canvas->DropShadow({0, 0, 16, 16}, 2, -1, &colour, 255);
    EXPECT_EQ(Where(kWhite).size(), 256u) << "over opaque pixels nothing changes";
    Paint(kBlank);
    At(2, 2) = kWhite;
    // The extreme moves would overflow if they were simply added to a coordinate. The call still
    // succeeds and draws nothing.
    EXPECT_EQ(canvas->DropShadow({0, 0, 16, 16}, INT32_MIN, INT32_MAX, &colour, 255), 0);
    EXPECT_EQ(Where(kBlank).size(), 255u) << "a move beyond the canvas lays nothing";
    EXPECT_EQ(Create<CanvasInterface>()->DropShadow({0, 0, 4, 4}, 1, 1, &colour, 1), -1);
}

TEST_F(CanvasEffectsTest, AnOutlineTurnsDarkPixelsNearLightOnesIntoTheColour)
{
    Paint(kBlack);
    At(8, 8) = kWhite;
    canvas->DrawOutline({0, 0, 16, 16}, 1, &kRed);
    Places ring;
    // With width 1 the eight neighbours of the light pixel turn red. The light pixel itself is
    // left out of the expected ring because it keeps its colour.
    for (int32_t y = 7; y <= 9; ++y) {
        for (int32_t x = 7; x <= 9; ++x) {
            if (x != 8 || y != 8)
                ring.insert({x, y});
        }
    }
    EXPECT_EQ(Where(kRed), ring);
    EXPECT_EQ(At(8, 8), kWhite);
    // A width of 0 is no error and also answers 0.
    EXPECT_EQ(canvas->DrawOutline({0, 0, 16, 16}, 0, &kRed), 0);
}

TEST_F(CanvasEffectsTest, AGlowIsWhiteWithFourTimesTheMeanAlpha)
{
    auto image = Create<ImageSurfaceInterface>();
    ASSERT_EQ(image->Create(16, 16, 0, nullptr, 0), 0);
    // The alpha is 16 and the colour is black, so the white in the result comes from the glow and
    // not from the image.
    for (int32_t y = 0; y < 16; ++y)
        std::fill_n(image->GetScanline(y), 16, 0x10000000u);
    ASSERT_EQ(canvas->MakeGlow(1, 0, image.get()), 0);
    // In the middle each pass sums four alphas of 16 and halves: 32, then 64.
    EXPECT_EQ(At(8, 8), 0x40FFFFFFu);
    // One row down, the canvas's top row has no image row and its glow comes from below only.
    ASSERT_EQ(canvas->MakeGlow(1, 1, image.get()), 0);
    EXPECT_EQ(At(8, 0), 0x20FFFFFFu);
    // Without an image there is nothing to read the alpha from, and the call answers -1.
    EXPECT_EQ(canvas->MakeGlow(1, 0, nullptr), -1);
}

TEST_F(CanvasEffectsTest, AShadowMaskBlursTheLayerAndMovesIt)
{
    QuellarPtr<> mask;
    // A shift of 0 means no blur, and no mask is made.
    EXPECT_FALSE(canvas->MakeShadowMask(mask, 0, 0, 0, {0, 0, 4, 4}));
    ASSERT_TRUE(canvas->MakeShadowMask(mask, 1, 0, 0, {4, 4, 12, 12}));
    auto image = QueryAs<ImageSurfaceInterface>(mask);
    ASSERT_TRUE(image);
    // The mask holds one byte for each canvas pixel, packed four to a 32-bit pixel of the image.
    // Sixteen columns therefore take a width of 4, and the scanlines are read as bytes below.
    EXPECT_EQ(image->GetWidth(), 4);
    EXPECT_EQ(image->GetHeight(), 16);
    const auto byte = [&](int32_t x, int32_t y) { return reinterpret_cast<uint8_t*>(image->GetScanline(y))[x]; };
    EXPECT_EQ(byte(8, 8), 255) << "inside the rectangle";
    EXPECT_EQ(byte(0, 0), 0);
    // Just outside the rectangle's left edge the window [x - 1, x + 2] covers two opaque columns:
    // 255 * 2 / 4 along the row, then the mean of four such rows; right of it one column.
    EXPECT_EQ(byte(3, 8), 127);
    // At x = 12 the window covers columns 11 to 14, of which 11 alone is opaque: 255 / 4 is 63.
    EXPECT_EQ(byte(12, 8), 63);

    QuellarPtr<> moved;
    ASSERT_TRUE(canvas->MakeShadowMask(moved, 1, 3, 2, {4, 4, 12, 12}));
    auto movedImage = QueryAs<ImageSurfaceInterface>(moved);
    const auto movedByte = [&](int32_t x, int32_t y) {
        return reinterpret_cast<uint8_t*>(movedImage->GetScanline(y))[x];
    };
    // The move of 3 and 2 takes the blurred value from (12,8) to (15,10). The opaque rectangle
    // still begins at (4,4), as the next check shows.
    EXPECT_EQ(movedByte(12 + 3, 8 + 2), byte(12, 8)) << "the blur moves, the rectangle stays";
    EXPECT_EQ(movedByte(4, 4), 255);
    EXPECT_FALSE(Create<CanvasInterface>()->MakeShadowMask(moved, 1, 0, 0, {0, 0, 4, 4}));
}

TEST_F(CanvasEffectsTest, AShadowMaskOfAnOddSizedCanvasReadsTransparentBeyondItsPixels)
{
    ASSERT_EQ(canvas->Create(10, 6, 0, nullptr, 0), 0);
    Paint(kWhite);
    QuellarPtr<> mask;
    // The rectangle is empty, so the opacity in the mask comes from the white canvas alone.
    ASSERT_TRUE(canvas->MakeShadowMask(mask, 1, 0, 0, {0, 0, 0, 0}));
    auto image = QueryAs<ImageSurfaceInterface>(mask);
    // The mask is larger than the canvas: 10 columns are rounded up to 16 bytes, which is a width
    // of 4, and 6 rows to 8.
    ASSERT_EQ(image->GetWidth(), 4);
    ASSERT_EQ(image->GetHeight(), 8);
    const auto byte = [&](int32_t x, int32_t y) { return reinterpret_cast<uint8_t*>(image->GetScanline(y))[x]; };
    // Around (2,2) the whole window lies on white pixels. Around (15,7) it lies beyond the canvas,
    // where the layer must read as transparent.
    EXPECT_EQ(byte(2, 2), 255);
    EXPECT_EQ(byte(15, 7), 0);
}

} // namespace
} // namespace quellar::testing
