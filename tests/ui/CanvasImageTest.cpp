/*
 * Checks how a canvas draws images: placed, clipped, halved, stretched, tiled, turned, faded,
 * composed and mapped onto quads, triangles and perspective strips. Source pixels carry their own
 * coordinates and the canvas starts in one blank colour, so a result shows which source pixel
 * landed where and what was left untouched. The fixture makes a fresh 16 x 12 canvas for each
 * test; a test draws, then compares single pixels, the whole canvas against a placement function,
 * or two whole-canvas snapshots. Tests that draw more than once call Clear in between where
 * earlier output would disturb the next check.
 */
#include "kernel/geometry/Color.h"
#include "kernel/services/Create.h"
#include "tests/support/TestControls.h"
#include "tests/ui/CanvasTestDoubles.h"
#include "tests/ui/LineUtilsFixture.h"
#include "kernel/geometry/CanvasInterfaces.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quellar::testing {
namespace {

using Pixels = std::vector<uint32_t>;

// Opaque pixels that name their own place: 0xFF00yyxx.
uint32_t Named(int32_t x, int32_t y)
{
    // Both coordinates must stay within 0 to 255, or they spill into the neighbouring byte.
    // Named(3, 2) is 0xFF000203.
    return 0xFF000000u | static_cast<uint32_t>(y) << 8 | static_cast<uint32_t>(x);
}

// The alpha byte is 0x11 while Named always gives 0xFF, so a blank pixel can never equal a named
// one. It also differs from 0, which a cleared pixel holds.
constexpr uint32_t kBlank = 0x11111111;

// Holds the canvas under test and the helpers that fill and read it. The helpers go through
// GetScanline rather than the drawing calls, so expectations do not depend on the code being
// tested.
class CanvasImageTest : public LineUtilsFixture {
protected:
    void SetUp() override
    {
        LineUtilsFixture::SetUp();
        canvas = Create<CanvasInterface>();
        // A fatal failure here makes GoogleTest skip the test body, so no test runs on a canvas
        // without its surface.
        ASSERT_EQ(canvas->Create(16, 12, 0, nullptr, 0), 0);
        Clear();
    }
    void TearDown() override
    {
        // The canvas is let go before the base fixture is torn down, the reverse of the order in
        // SetUp.
        canvas = nullptr;
        LineUtilsFixture::TearDown();
    }

    // An image whose pixels name their places, in either row order.
    QuellarPtr<ImageSurfaceInterface> Image(int32_t width, int32_t height, int32_t orientation = 0)
    {
        auto image = Create<ImageSurfaceInterface>();
        image->Create(width, height, orientation, nullptr, 0);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x)
                image->GetScanline(y)[x] = Named(x, y);
        }
        return image;
    }
    // Writes straight to the scanlines, so it blanks pixels outside the current clip too. It
    // leaves the clip as it is; a test that narrowed it has to widen it again itself.
    void Clear()
    {
        for (int32_t y = 0; y < canvas->GetHeight(); ++y)
            std::fill_n(canvas->GetScanline(y), canvas->GetWidth(), kBlank);
    }
    uint32_t At(int32_t x, int32_t y) { return canvas->GetScanline(y)[x]; }
    // Every canvas pixel, row by row.
    Pixels All()
    {
        // A copy rather than a view, so a snapshot survives the following Clear and can be
        // compared with a second drawing.
        Pixels all;
        for (int32_t y = 0; y < canvas->GetHeight(); ++y)
            all.insert(all.end(), canvas->GetScanline(y), canvas->GetScanline(y) + canvas->GetWidth());
        return all;
    }
    // The pixels a placement function expects: image pixel (ix, iy) or blank.
    template<class Expect>
    void ExpectPixels(Expect&& expect, const char* what)
    {
        // Visits the whole canvas, so stray pixels outside the expected area fail as well. The
        // expect function receives canvas coordinates and maps them back to the source. ASSERT_EQ
        // stops at the first mismatch but only leaves this helper; the calling test carries on.
        for (int32_t y = 0; y < canvas->GetHeight(); ++y) {
            for (int32_t x = 0; x < canvas->GetWidth(); ++x)
                ASSERT_EQ(At(x, y), expect(x, y)) << what << " at " << x << ", " << y;
        }
    }

    QuellarPtr<CanvasInterface> canvas;
};

TEST_F(CanvasImageTest, DrawImagePlacesAndClipsTheImage)
{
    auto image = Image(5, 4, -1);
    // Right and bottom edges are exclusive. The image would cover columns 3 to 7, so the clip
    // leaves columns 3, 4 and 5, showing image columns 0 to 2.
    canvas->SetClip({0, 0, 6, 12});
    EXPECT_EQ(canvas->DrawImage(3, 2, image.get()), 0);
    ExpectPixels([](int32_t x, int32_t y) { return x >= 3 && x < 6 && y >= 2 && y < 6 ? Named(x - 3, y - 2) : kBlank; },
        "clipped at column 6");
    EXPECT_EQ(canvas->DrawImage(0, 0, nullptr), -1);
    // This canvas never gets a Create call or an attached surface, so a valid image is still
    // refused with -1.
    auto bare = Create<CanvasInterface>();
    EXPECT_EQ(bare->DrawImage(0, 0, image.get()), -1) << "no surface";
}

TEST_F(CanvasImageTest, DrawImagePartTakesTheIntersectedSource)
{
    // Cutting the part to the image leaves {0, 0, 3, 2}, and the destination moves by the amount
    // cut off: 4 + 2 = 6 and 4 + 1 = 5. Without that shift the pixels would land at (4, 4).
    auto image = Image(5, 4);
    // The part hangs over the image's left and top edge by 2 and 1.
    EXPECT_EQ(canvas->DrawImagePart(4, 4, {-2, -1, 3, 2}, image.get(), 0), 0);
    ExpectPixels([](int32_t x, int32_t y) { return x >= 6 && x < 9 && y >= 5 && y < 7 ? Named(x - 6, y - 5) : kBlank; },
        "part");
    const uint32_t halfRed = 0x80FF0000;
    auto translucent = Create<ImageSurfaceInterface>();
    translucent->Create(1, 1, 0, nullptr, 0);
    translucent->GetScanline(0)[0] = halfRed;
    // Pixel (0, 0) lies outside the part drawn above, so it is still blank and the blend has a
    // known destination.
    EXPECT_EQ(canvas->DrawImageAlpha(0, 0, translucent.get()), 0);
    EXPECT_EQ(At(0, 0), BlendWithSourceAlpha(kBlank, halfRed));
}

// Moving a picture on its own surface: down, up, right and left by one pixel.
TEST_F(CanvasImageTest, APictureMovesOntoItsOwnSurfaceInEveryDirection)
{
    struct Case {
        int32_t dx;
        int32_t dy;
    };
    for (const Case& c : {Case {0, 1}, Case {0, -1}, Case {1, 0}, Case {-1, 0}}) {
        // The reversed row order is tried as well, because a copy order that is right for one
        // layout in memory can overwrite unread rows in the other.
        for (int32_t orientation : {0, -1}) {
            ASSERT_EQ(canvas->Create(6, 5, orientation, nullptr, 0), 0);
            for (int32_t y = 0; y < 5; ++y) {
                for (int32_t x = 0; x < 6; ++x)
                    canvas->GetScanline(y)[x] = Named(x, y);
            }
            // The canvas is source and destination at once. Moving down by one, a plain top-down
            // copy would overwrite row 1 before it was read for row 2, and row 0 would spread over
            // the whole picture.
            EXPECT_EQ(canvas->DrawImagePart(c.dx, c.dy, {0, 0, 6, 5}, canvas.get(), 0), 0);
            ExpectPixels(
                [&](int32_t x, int32_t y) {
                    const int32_t sx = x - c.dx;
                    const int32_t sy = y - c.dy;
                    // Where the shifted source falls outside the picture nothing is drawn and the
                    // old pixel stays. With dy = 1, row 0 keeps its pixels and row 4 receives row
                    // 3.
                    return sx >= 0 && sx < 6 && sy >= 0 && sy < 5 ? Named(sx, sy) : Named(x, y);
                },
                (std::to_string(c.dx) + "," + std::to_string(c.dy) + " orientation " + std::to_string(orientation)).c_str());
        }
    }
}

TEST_F(CanvasImageTest, DrawImageHalfAveragesTwoByTwoBlocks)
{
    auto image = Create<ImageSurfaceInterface>();
    image->Create(4, 2, 0, nullptr, 0);
    const Pixels top {0xFF000000, 0xFF040404, 0xFF080808, 0xFF0C0C0C};
    const Pixels bottom {0xFF101010, 0xFF141414, 0xFF181818, 0xFF1C1C1C};
    std::copy(top.begin(), top.end(), image->GetScanline(0));
    std::copy(bottom.begin(), bottom.end(), image->GetScanline(1));
    // The halved image is 2 x 1 and covers columns 2 and 3 of row 1; this clip cuts off the first
    // of them. The averaging must still start at the image's own blocks, so column 3 shows the
    // second block.
    canvas->SetClip({3, 0, 16, 12});
    EXPECT_EQ(canvas->DrawImageHalf(2, 1, image.get()), 0);
    EXPECT_EQ(At(2, 1), kBlank) << "clipped";
    // The second block holds 0x08, 0x0C, 0x18 and 0x1C in each colour byte: 8 + 12 + 24 + 28 = 72,
    // and 72 / 4 = 18 = 0x12.
    EXPECT_EQ(At(3, 1), 0xFF121212u);
    EXPECT_EQ(At(4, 1), kBlank);
    EXPECT_EQ(canvas->DrawImageHalf(2, 1, nullptr), 0) << "always 0";
}

TEST_F(CanvasImageTest, StretchImage)
{
    auto image = Image(6, 4);
    // The size of the source: the same pixels and the result of DrawImage.
    const Rect part {1, 1, 4, 3};
    EXPECT_EQ(canvas->StretchImage({5, 5, 8, 7}, image.get(), 0, &part), 0);
    const Pixels stretched = All();
    Clear();
    // Drawing the whole image at (4, 4) puts its pixel (1, 1) on (5, 5), and the clip cuts away
    // what lies outside the part. The same 3 x 2 pixels must result as from the stretch.
    canvas->SetClip({5, 5, 8, 7});
    EXPECT_EQ(canvas->DrawImage(4, 4, image.get()), 0);
    EXPECT_EQ(All(), stretched);
    // Widened again because the stretches below reach outside the small clip, which Clear does not
    // reset.
    canvas->SetClip({0, 0, 16, 12});
    Rect clip;
    EXPECT_EQ(*canvas->GetClip(&clip), (Rect {0, 0, 16, 12}));

    // One pixel wide: step 0, source column A.left.
    Clear();
    EXPECT_EQ(canvas->StretchImage({0, 0, 1, 4}, image.get(), 0, &part), 0);
    EXPECT_EQ(At(0, 0), Named(1, 1));
    EXPECT_EQ(At(0, 3), Named(1, 2));

    // Enlarged: the corners land on the corners of the source area.
    Clear();
    // An 11 x 7 destination for a 6 x 4 source. The last drawn pixel is (12, 8), as the edges at
    // 13 and 9 are exclusive.
    EXPECT_EQ(canvas->StretchImage({2, 2, 13, 9}, image.get(), 0, nullptr), 0);
    EXPECT_EQ(At(2, 2), Named(0, 0));
    EXPECT_EQ(At(12, 8), Named(5, 3));
    EXPECT_EQ(At(1, 2), kBlank);
    EXPECT_EQ(At(13, 8), kBlank);
    EXPECT_EQ(canvas->StretchImage({0, 0, 4, 4}, nullptr, 0, nullptr), -1);

    Clear();
    // Twice the size each way. Columns truncate, so x = 0 and 1 both show column 0. Rows round: y
    // = 0 to 7 show rows 0, 1, 1, 2, 2, 3, 3, 3, where the last would be 4 without the limit.
    EXPECT_EQ(canvas->StretchImageFast({0, 0, 12, 8}, image.get(), 0), 0);
    // Rows through MapPoint, which rounds halves up (the last row kept inside the image); columns
    // by the 16.16 step.
    ExpectPixels(
        [](int32_t x, int32_t y) { return x < 12 && y < 8 ? Named(x / 2, std::min((y + 1) / 2, 3)) : kBlank; }, "nearest");
}

TEST_F(CanvasImageTest, TileImageAlignsThePartialTileAndRestoresTheClip)
{
    ASSERT_EQ(canvas->Create(40, 12, 0, nullptr, 0), 0);
    Clear();
    auto image = Image(10, 10);
    // One column narrower than the canvas, so the check at the end can tell a restored clip from
    // one reset to the full 40 columns.
    canvas->SetClip({0, 0, 39, 12});
    // The area is 25 columns wide: two full tiles and half a tile. The half comes first, so column
    // 10 shows image column 5 and the last tile ends exactly at the right edge, 35.
    EXPECT_EQ(canvas->TileImage({10, 1, 35, 11}, image.get(), 0, 0, 1), 0);
    ExpectPixels(
        [](int32_t x, int32_t y) { return x >= 10 && x < 35 && y >= 1 && y < 11 ? Named((x - 5) % 10, y - 1) : kBlank; },
        "tiles at 5, 15 and 25");
    Rect clip;
    EXPECT_EQ(*canvas->GetClip(&clip), (Rect {0, 0, 39, 12}));
}

// Orientation 1 puts source (c, r) at (x + part height - 1 - r, y + c); the other turns match
// DrawImageRotated; alpha 0 clears, 128 halves the alphas.
TEST_F(CanvasImageTest, CopyImagePartAlphaTurnsAndScales)
{
    auto image = Image(6, 4);
    const Rect part {1, 0, 4, 2};
    EXPECT_EQ(canvas->CopyImagePartAlpha(2, 3, part, image.get(), 1, 255), 0);
    ExpectPixels(
        [](int32_t x, int32_t y) {
            // The rule above solved for the source: the part is 2 rows high, so r = 3 - x. Canvas
            // pixel (2, 3) gives r = 1 and c = 0, which is image pixel (1, 1).
            const int32_t r = 2 + 2 - 1 - x;
            const int32_t c = y - 3;
            return x >= 2 && x < 4 && y >= 3 && y < 6 ? Named(1 + c, r) : kBlank;
        },
        "quarter turn");
    for (Orientation o : {2u, 3u}) {
        Clear();
        canvas->DrawImageRotated(1, 1, image.get(), nullptr, o);
        const Pixels rotated = All();
        Clear();
        EXPECT_EQ(canvas->CopyImagePartAlpha(1, 1, {0, 0, 6, 4}, image.get(), o, 255), 0);
        EXPECT_EQ(All(), rotated) << "orientation " << o;
    }
    Clear();
    // The part's columns -1, 0 and 1 belong to canvas columns 0, 1 and 2. The missing column is
    // skipped without moving the others, and alpha 0 writes zeros instead of leaving the canvas
    // alone.
    EXPECT_EQ(canvas->CopyImagePartAlpha(0, 0, {-1, 0, 2, 1}, image.get(), 0, 0), 0);
    EXPECT_EQ(At(0, 0), kBlank) << "the part's column -1 is not in the image";
    EXPECT_EQ(At(1, 0), 0u);
    EXPECT_EQ(At(2, 0), 0u);
    // 255 * 128 / 256 is 127.5, cut to 0x7F. The pixel replaces the canvas pixel; nothing of the
    // blank colour is mixed in.
    EXPECT_EQ(canvas->CopyImagePartAlpha(0, 1, {0, 0, 1, 1}, image.get(), 0, 128), 0);
    EXPECT_EQ(At(0, 1), 0x7F000000u);
    EXPECT_EQ(canvas->CopyImagePartAlpha(0, 2, {0, 0, 1, 1}, image.get(), 0, 256), 0);
    EXPECT_EQ(At(0, 2), Named(0, 0)) << "256 keeps the alpha";
}

TEST_F(CanvasImageTest, DrawImageRotatedTurnsByQuarters)
{
    auto image = Image(3, 2, -1);
    struct Case {
        Orientation o;
        // Image pixel of the destination offset (u, v).
        int32_t (*column)(int32_t u, int32_t v);
        int32_t (*row)(int32_t u, int32_t v);
    };
    // Each entry maps a destination offset back to the source. For orientation 1, offset (0, 2)
    // reads column 2 and row 1, so the image's bottom-left pixel ends up at the top left.
    const Case cases[] = {
        {0, [](int32_t u, int32_t) { return u; }, [](int32_t, int32_t v) { return v; }},
        {1, [](int32_t, int32_t v) { return v; }, [](int32_t u, int32_t) { return 1 - u; }},
        {2, [](int32_t u, int32_t) { return 2 - u; }, [](int32_t, int32_t v) { return 1 - v; }},
        {3, [](int32_t, int32_t v) { return 2 - v; }, [](int32_t u, int32_t) { return u; }},
    };
    for (const Case& c : cases) {
        for (int32_t orientation : {0, -1}) {
            ASSERT_EQ(canvas->Create(16, 12, orientation, nullptr, 0), 0);
            Clear();
            EXPECT_EQ(canvas->DrawImageRotated(4, 5, image.get(), nullptr, c.o), 0);
            // Odd orientations are quarter turns, which swap the 3 x 2 image's width and height.
            const int32_t w = c.o & 1 ? 2 : 3;
            const int32_t h = c.o & 1 ? 3 : 2;
            ExpectPixels(
                [&](int32_t x, int32_t y) {
                    const int32_t u = x - 4;
                    const int32_t v = y - 5;
                    return u >= 0 && u < w && v >= 0 && v < h ? Named(c.column(u, v), c.row(u, v)) : kBlank;
                },
                ("orientation " + std::to_string(c.o)).c_str());
        }
    }
    Clear();
    // The turned image covers rows 5 and 6 and the clip ends before row 6. A half turn puts the
    // image's last pixel, (2, 1), first.
    canvas->SetClip({0, 0, 16, 6});
    EXPECT_EQ(canvas->DrawImageRotated(4, 5, image.get(), nullptr, 2), 0);
    EXPECT_EQ(At(4, 5), Named(2, 1));
    EXPECT_EQ(At(4, 6), kBlank) << "only the upper half lies in the clip";
    canvas->SetClip({0, 0, 16, 12});
    // Here the part only selects pixels and does not move them: image pixel (1, 0) lands at 4 + 1
    // = 5. DrawImagePart instead puts the part's own corner at the given point.
    const Rect part {1, 0, 2, 1};
    Clear();
    EXPECT_EQ(canvas->DrawImageRotated(4, 5, image.get(), &part, 0), 0);
    EXPECT_EQ(At(5, 5), Named(1, 0));
    EXPECT_EQ(At(4, 5), kBlank);
    EXPECT_EQ(At(6, 5), kBlank);
}

TEST_F(CanvasImageTest, CrossFadeEndsOnEitherImage)
{
    auto a = Image(3, 2);
    auto b = Create<ImageSurfaceInterface>();
    b->Create(2, 3, 0, nullptr, 0);
    for (int32_t y = 0; y < 3; ++y)
        std::fill_n(b->GetScanline(y), 2, 0x80FFFFFFu);
    // A is 3 x 2 and B is 2 x 3, so only the shared 2 x 2 area is drawn. Step 0 gives A's pixels
    // unchanged.
    EXPECT_EQ(canvas->CrossFade(1, 1, a.get(), b.get(), 0), 0);
    EXPECT_EQ(At(1, 1), Named(0, 0));
    EXPECT_EQ(At(2, 2), Named(1, 1));
    EXPECT_EQ(At(3, 1), kBlank) << "outside B";
    // A step beyond 255 gives B exactly, its alpha included.
    EXPECT_EQ(canvas->CrossFade(1, 1, a.get(), b.get(), 300), 0);
    EXPECT_EQ(At(2, 2), 0x80FFFFFFu);
    EXPECT_EQ(canvas->CrossFade(1, 1, a.get(), b.get(), 64), 0);
    // The weight is 255 - 64 = 191. The canvas still holds B from the call before, yet the result
    // depends on the two images alone.
    EXPECT_EQ(At(1, 1), BlendColor(0x80FFFFFF, Named(0, 0), 191));
    EXPECT_EQ(canvas->CrossFade(1, 1, a.get(), nullptr, 64), 0);
}

TEST_F(CanvasImageTest, ComposeImagesBlendsAndKeepsTheForeground)
{
    auto fore = Create<ImageSurfaceInterface>();
    fore->Create(4, 4, 0, nullptr, 0);
    for (int32_t y = 0; y < 4; ++y)
        std::fill_n(fore->GetScanline(y), 4, 0x80FF0000u);
    auto back = Image(4, 4);
    auto save = Create<ImageSurfaceInterface>();
    save->Create(4, 4, 0, nullptr, 0);
    for (int32_t y = 0; y < 4; ++y)
        std::fill_n(save->GetScanline(y), 4, 0u);
    // The foreground's usable area starts at column 1: R shrinks by one column and every point
    // moves with it.
    EXPECT_EQ(canvas->ComposeImages({2, 2, 5, 4}, back.get(), {0, 0, 4, 4}, {0, 1}, fore.get(), {1, 0, 4, 4}, {0, 0},
                  save.get(), {0, 0, 4, 4}, {1, 2}),
        0);
    EXPECT_EQ(At(2, 2), kBlank);
    EXPECT_EQ(At(3, 2), BlendWithSourceAlpha(Named(1, 1), 0x80FF0000));
    EXPECT_EQ(At(4, 3), BlendWithSourceAlpha(Named(2, 2), 0x80FF0000));
    // The save image receives the foreground pixel as it was, not the blended one. Column 1 of
    // that row stays 0 because the save point moved along with the others.
    EXPECT_EQ(save->GetScanline(2)[2], 0x80FF0000u);
    EXPECT_EQ(save->GetScanline(2)[1], 0u);
    EXPECT_EQ(canvas->ComposeImages({0, 0, 2, 2}, nullptr, {}, {}, nullptr, {}, {}, nullptr, {}, {}), 0);
}

// A foreground and a save image that are one picture, the save area one row lower: rows run
// from the bottom up so that every row is copied before it is overwritten.
TEST_F(CanvasImageTest, ComposeImagesSavesIntoItsOwnForegroundBottomUp)
{
    auto picture = Image(3, 4);
    // Canvas row y reads picture row y and saves it to row y + 1. Row 2 has to reach row 3 before
    // row 1 is written over it; from the top down, row 0 would fill every row below.
    EXPECT_EQ(canvas->ComposeImages({0, 0, 3, 3}, nullptr, {}, {}, picture.get(), {0, 0, 3, 4}, {0, 0}, picture.get(),
                  {0, 0, 3, 4}, {0, 1}),
        0);
    for (int32_t y = 0; y < 3; ++y) {
        EXPECT_EQ(At(1, y), Named(1, y));
        EXPECT_EQ(picture->GetScanline(y + 1)[1], Named(1, y)) << "row " << y << " moved down intact";
    }
}

TEST_F(CanvasImageTest, DrawImageTransformedAtAngleZeroCentresTheImage)
{
    auto image = Image(4, 2);
    const int32_t zero = 0;
    // Scales are 16.16 fixed point, so 65536 draws the image at its own size. Angles count 65536
    // to a full turn, which makes 16384 a quarter.
    const int32_t one = 65536;
    // The given point is the image's centre: 8 - 4 / 2 = 6 and 6 - 2 / 2 = 5 give the top left
    // pixel.
    EXPECT_EQ(canvas->DrawImageTransformed(8, 6, image.get(), &zero, &one, &one, 0, 0), 0);
    ExpectPixels([](int32_t x, int32_t y) { return x >= 6 && x < 10 && y >= 5 && y < 7 ? Named(x - 6, y - 5) : kBlank; },
        "unrotated");
    Clear();
    EXPECT_EQ(canvas->DrawImageTransformed(8, 6, image.get(), &zero, &one, &one, 0, 1), 0);
    ExpectPixels([](int32_t x, int32_t y) { return x >= 6 && x < 9 && y == 5 ? Named(x - 6, 0) : kBlank; },
        "smooth: no last column and row");

    // A quarter turn stands the 4 x 2 picture upright in a 2 x 4 box. The corners map onto texel
    // edges, so samples that land exactly on the far edge are left out.
    Clear();
    const int32_t quarter = 16384;
    EXPECT_EQ(canvas->DrawImageTransformed(8, 6, image.get(), &quarter, &one, &one, 0, 0), 0);
    int32_t drawn = 0;
    for (int32_t y = 0; y < 12; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
            const bool inBox = x >= 7 && x < 9 && y >= 4 && y < 8;
            drawn += At(x, y) != kBlank;
            EXPECT_TRUE(inBox || At(x, y) == kBlank) << x << ", " << y;
        }
    }
    // The box has 8 pixels. The exact number drawn depends on samples at the far edge, so the test
    // asks for at least 6 and for none outside the box.
    EXPECT_GE(drawn, 6);
    EXPECT_EQ(canvas->DrawImageTransformed(8, 6, nullptr, &zero, &one, &one, 0, 0), 0);
    EXPECT_EQ(canvas->DrawImageTransformed(8, 6, image.get(), nullptr, &one, &one, 0, 0), 0);
}

TEST_F(CanvasImageTest, AQuadOfARectangleMapsTheTextureCornersOntoItsCorners)
{
    auto image = Image(4, 3, -1);
    // Corners come as top left, top right, bottom left, bottom right, followed by the texture's
    // two opposite corners. Both ends are inclusive, unlike a Rect: column 5 and row 4 are drawn
    // and show texel (3, 2).
    EXPECT_EQ(canvas->DrawImageQuad(2, 2, 5, 2, 2, 4, 5, 4, image.get(), 0, 0, 3, 2), 0);
    EXPECT_EQ(At(2, 2), Named(0, 0));
    EXPECT_EQ(At(5, 2), Named(3, 0));
    EXPECT_EQ(At(2, 4), Named(0, 2));
    EXPECT_EQ(At(5, 4), Named(3, 2));
    EXPECT_EQ(At(1, 2), kBlank);
    EXPECT_EQ(At(6, 4), kBlank);
    EXPECT_EQ(At(3, 5), kBlank);
}

TEST_F(CanvasImageTest, ATriangleOnOneRowDrawsThatRowBetweenItsOuterCorners)
{
    auto image = Image(4, 3);
    // All three corners lie on row 3, so the triangle has no height. The first corner, x = 3, lies
    // between the others, and the span must still run from 1 to 6 with both ends drawn.
    EXPECT_EQ(canvas->DrawImageTriangle(3, 3, 6, 3, 1, 3, 0, 0, 3, 0, 1, 0, image.get()), 0);
    for (int32_t x = 0; x < 16; ++x)
        EXPECT_EQ(At(x, 3) != kBlank, x >= 1 && x <= 6) << x;
    EXPECT_EQ(At(3, 2), kBlank);
    EXPECT_EQ(At(3, 4), kBlank);
}

// Texel corners far outside the picture: only texels inside it are drawn (the address sanitizer
// checks every read).
TEST_F(CanvasImageTest, TrianglesReadNoTexelOutsideThePicture)
{
    auto image = Image(4, 3);
    EXPECT_EQ(canvas->DrawImageTriangle(0, 0, 15, 0, 0, 11, -20, -20, 40, -20, -20, 40, image.get()), 0);
    EXPECT_EQ(canvas->DrawImageQuad(0, 0, 15, 0, 0, 11, 15, 11, image.get(), -9, -9, 30, 30), 0);
    int32_t drawn = 0;
    for (uint32_t p : All())
        drawn += p != kBlank;
    EXPECT_GT(drawn, 0);
    // Some canvas pixels map to texels outside the picture and must stay blank, so a full canvas
    // would be as wrong as an empty one.
    EXPECT_LT(drawn, 16 * 12);
}

// Equal edges space the source columns evenly: T[k] = trunc(8 * k / 4).
TEST_F(CanvasImageTest, PerspectiveColumnsRunFromTheFirstEdgeTowardsTheSecond)
{
    auto image = Image(8, 4);
    // Each edge is given as x, top and height. Four columns share eight source columns, so columns
    // 2 to 5 show source columns 0, 2, 4 and 6.
    EXPECT_EQ(canvas->DrawPerspectiveColumns(2, 1, 4, 6, 1, 4, image.get(), {0, 0, 8, 4}), 0);
    ExpectPixels(
        [](int32_t x, int32_t y) { return x >= 2 && x < 6 && y >= 1 && y < 5 ? Named(2 * (x - 2), y - 1) : kBlank; },
        "rightwards, the far edge not drawn");
    Clear();
    EXPECT_EQ(canvas->DrawPerspectiveColumns(6, 1, 4, 2, 1, 4, image.get(), {0, 0, 8, 4}), 0);
    ExpectPixels(
        [](int32_t x, int32_t y) { return x > 2 && x <= 6 && y >= 1 && y < 5 ? Named(2 * (6 - x), y - 1) : kBlank; },
        "leftwards from x0");
    // A taller far edge: every column still spans its stepped edges, from the source's top row.
    Clear();
    // The first edge starts at row 4 and is 2 high, so column 0 covers rows 4 and 5 only; rows 3
    // and 6 stay blank there.
    EXPECT_EQ(canvas->DrawPerspectiveColumns(0, 4, 2, 4, 2, 6, image.get(), {0, 0, 8, 4}), 0);
    EXPECT_EQ(At(0, 4), Named(0, 0));
    EXPECT_EQ(At(0, 3), kBlank);
    EXPECT_EQ(At(0, 6), kBlank);
    EXPECT_EQ(canvas->DrawPerspectiveColumns(0, 4, 0, 4, 2, 6, image.get(), {0, 0, 8, 4}), 0) << "no height";
}

TEST_F(CanvasImageTest, PerspectiveRowsNeedADownwardStrip)
{
    auto image = Image(8, 4);
    // Each edge is given as x, y and width. The first edge lies below the second, so nothing is
    // drawn, though the call still returns 0.
    EXPECT_EQ(canvas->DrawPerspectiveRows(1, 6, 8, 1, 2, 8, image.get(), {0, 0, 8, 4}), 0);
    EXPECT_EQ(All(), Pixels(16 * 12, kBlank)) << "y0 >= y1";
    EXPECT_EQ(canvas->DrawPerspectiveRows(1, 2, 8, 1, 6, 8, image.get(), {0, 0, 8, 4}), 0);
    ExpectPixels(
        [](int32_t x, int32_t y) { return x >= 1 && x < 9 && y >= 2 && y < 6 ? Named(x - 1, y - 2) : kBlank; },
        "rows");
}

// Source rectangles beyond the picture read only the picture (the address sanitizer checks).
TEST_F(CanvasImageTest, StripSourcesAreKeptInsideThePicture)
{
    auto image = Image(8, 4);
    // The source is cut to {0, 0, 8, 4} before it is spread over the canvas, which is why the
    // first pixel is (0, 0).
    EXPECT_EQ(canvas->DrawPerspectiveColumns(0, 0, 12, 16, 0, 12, image.get(), {-4, -4, 40, 40}), 0);
    EXPECT_EQ(At(0, 0), Named(0, 0));
    EXPECT_EQ(canvas->DrawPerspectiveRows(0, 0, 16, 0, 12, 16, image.get(), {-4, -4, 40, 40}), 0);
    // With the source cut to 8 x 4, column 15 gives 15 * 8 / 16 = 7 and row 11 gives 11 * 4 / 12 =
    // 3, both truncated.
    EXPECT_EQ(At(15, 11), Named(7, 3));
}

// The surface's lock is taken before the image's and given back after it.
TEST_F(CanvasImageTest, TheImageIsLockedInsideTheSurface)
{
    std::vector<std::string> journal;
    QuellarPtr<ImageSurfaceInterface> surface(new LockedSurface("surface", journal));
    QuellarPtr<ImageSurfaceInterface> image(new LockedSurface("image", journal));
    surface->Create(4, 4, 0, nullptr, 0);
    image->Create(2, 2, 0, nullptr, 0);
    canvas->AttachSurface(surface.get());
    EXPECT_EQ(canvas->DrawImage(1, 1, image.get()), 0);
    // The journal is compared whole, so Create and AttachSurface must not leave entries in it;
    // only DrawImage takes the locks.
    EXPECT_EQ(journal, (std::vector<std::string> {"surface lock", "image lock", "image unlock", "surface unlock"}));
}

} // namespace
} // namespace quellar::testing
