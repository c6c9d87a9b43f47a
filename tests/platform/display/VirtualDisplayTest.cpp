/*
 * Checks how a display of 16-bit pixels stacks user interface, video and overlay into one picture,
 * and how it reports changes and writes PNG files. Tests write to a plane, then read the result
 * through Snapshot, TakeDirtyRects or a screenshot. Video takes two steps, filling the back plane
 * and publishing it, and shows inside the video area. Rectangles are left, top, right, bottom with
 * the last two exclusive.
 */
#include "platform/linux/display/VirtualDisplay.h"
#include "tests/platform/PngFile.h"
#include "tests/support/ExternalTool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

using Pixel = VirtualDisplay::Pixel;

// Fills `area` of a plane through a writer of the display.
template<class Write>
void Paint(Write write, const Rect& area, Pixel colour)
{
    // The buffer has exactly the area's size, with its width as row length. The area must not be
    // inverted, since a negative side would become a huge size_t.
    std::vector<Pixel> pixels(size_t(area.right - area.left) * size_t(area.bottom - area.top), colour);
    write(area, pixels.data(), area.right - area.left);
}

std::vector<Pixel> Shown(const VirtualDisplay& display)
{
    std::vector<Pixel> out;
    display.Snapshot(out);
    return out;
}

class VirtualDisplayTest : public ::testing::Test {
protected:
    void PaintUserInterface(const Rect& area, Pixel colour)
    {
        Paint([&](const Rect& a, const Pixel* p, int32_t row) { display_.WriteUserInterface(a, p, row); }, area, colour);
    }
    void PaintOverlay(const Rect& area, Pixel colour)
    {
        Paint([&](const Rect& a, const Pixel* p, int32_t row) { display_.WriteOverlay(a, p, row); }, area, colour);
    }
    void PaintVideo(Pixel colour)
    {
        // Filling the back plane alone changes nothing on screen; the publication that follows
        // does.
        std::fill_n(display_.videoBackPlane(), size_t(display_.width()) * size_t(display_.height()), colour);
        display_.PublishVideo(display_.bounds());
    }

    // Four columns by two rows, so the eight-value lists below read as two rows of four.
    VirtualDisplay display_ { { 4, 2 } };
};

TEST_F(VirtualDisplayTest, ComposesVideoInsideItsAreaWithTheOverlayOverBoth)
{
    PaintUserInterface(display_.bounds(), 0x001F);
    PaintVideo(0xF800);
    // Columns 1 and 2 of both rows show video; columns 0 and 3 keep the user interface.
    display_.SetVideoArea({ 1, 0, 3, 2 });
    EXPECT_EQ(Shown(display_), (std::vector<Pixel> { 0x001F, 0xF800, 0xF800, 0x001F, 0x001F, 0xF800, 0xF800, 0x001F }));

    // The key colour is transparent wherever it stands.
    display_.ResetOverlay(0x1234);
    const Pixel overlay[] = { 0x07E0, 0x1234, 0x1234, 0x07E0 };
    display_.WriteOverlay({ 0, 1, 4, 2 }, overlay, 4);
    EXPECT_EQ(Shown(display_), (std::vector<Pixel> { 0x001F, 0xF800, 0xF800, 0x001F, 0x07E0, 0xF800, 0xF800, 0x07E0 }));

    // Resetting also discards the drawn overlay. Had the old pixels stayed, 0x1234 in columns 1
    // and 2 would no longer match the key and would cover the video.
    display_.ResetOverlay(0x07E0);
    EXPECT_EQ(Shown(display_), (std::vector<Pixel> { 0x001F, 0xF800, 0xF800, 0x001F, 0x001F, 0xF800, 0xF800, 0x001F }));
}

TEST_F(VirtualDisplayTest, WritesAreClippedToTheScreen)
{
    const Pixel source[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9 };
    // Clipping must also shift the source. Of this 3 by 3 block, columns 0 and 1 of row 0 are
    // visible, which take 8 and 9 from its last row. The second block leaves its first pixel, 1,
    // in the bottom right corner, and the third lies wholly outside.
    display_.WriteUserInterface({ -1, -2, 2, 1 }, source, 3);
    display_.WriteUserInterface({ 3, 1, 6, 4 }, source, 3);
    display_.WriteUserInterface({ 5, 0, 8, 3 }, source, 3);
    EXPECT_EQ(Shown(display_), (std::vector<Pixel> { 8, 9, 0, 0, 0, 0, 0, 1 }));
    display_.SetVideoArea({ -5, -5, 2, 9 });
    EXPECT_EQ(display_.GetVideoArea().left, 0);
    EXPECT_EQ(display_.GetVideoArea().bottom, 2);
}

// Only publication moves the back plane to the screen.
TEST_F(VirtualDisplayTest, TheScreenKeepsThePublishedFrameUntilTheNext)
{
    display_.SetVideoArea(display_.bounds());
    PaintVideo(0x07E0);
    std::fill_n(display_.videoBackPlane(), 8, Pixel(0xF800));
    EXPECT_EQ(Shown(display_), std::vector<Pixel>(8, 0x07E0));
    // One pixel is published, so the other seven keep the earlier frame although the back plane
    // already holds the new colour.
    display_.PublishVideo({ 0, 0, 1, 1 });
    EXPECT_EQ(Shown(display_), (std::vector<Pixel> { 0xF800, 0x07E0, 0x07E0, 0x07E0, 0x07E0, 0x07E0, 0x07E0, 0x07E0 }));
}

TEST_F(VirtualDisplayTest, NotesWhatChanged)
{
    VirtualDisplay display({ 100, 100 });
    const Pixel pixel = 1;
    // Turns the rectangles into plain vectors that can be compared and printed. Taking them
    // empties the list, so a repeated call returns nothing.
    const auto dirty = [&] {
        std::vector<Rect> rects = display.TakeDirtyRects();
        std::vector<std::vector<int32_t>> out;
        for (const Rect& r : rects)
            out.push_back({ r.left, r.top, r.right, r.bottom });
        return out;
    };
    using Rects = std::vector<std::vector<int32_t>>;
    EXPECT_EQ(dirty(), Rects {});
    display.WriteUserInterface({ 10, 10, 11, 11 }, &pixel, 1);
    // Clipping leaves one pixel at (99, 99), which is why a single source value is enough for a 2
    // by 2 rectangle.
    display.WriteOverlay({ 99, 99, 101, 101 }, &pixel, 2);
    EXPECT_EQ(dirty(), (Rects { { 10, 10, 11, 11 }, { 99, 99, 100, 100 } }));
    EXPECT_EQ(dirty(), Rects {});

    // Video shows only inside its area; moving the area changes both places.
    display.PublishVideo({ 0, 0, 50, 50 });
    EXPECT_EQ(dirty(), Rects {});
    display.SetVideoArea({ 40, 40, 60, 60 });
    EXPECT_EQ(dirty(), (Rects { { 40, 40, 60, 60 } }));
    display.PublishVideo({ 0, 0, 50, 50 });
    // The published rectangle is cut to the video area: 0 to 50 and 40 to 60 overlap in 40 to 50
    // on both axes.
    EXPECT_EQ(dirty(), (Rects { { 40, 40, 50, 50 } }));
    display.SetVideoArea({ 0, 0, 10, 10 });
    EXPECT_EQ(dirty(), (Rects { { 40, 40, 60, 60 }, { 0, 0, 10, 10 } }));

    // A rectangle inside another is no news, and many become their bounding box.
    display.WriteUserInterface({ 0, 0, 10, 10 }, std::vector<Pixel>(100).data(), 10);
    display.WriteUserInterface({ 2, 2, 3, 3 }, &pixel, 1);
    EXPECT_EQ(dirty(), (Rects { { 0, 0, 10, 10 } }));
    // These rectangles do not contain one another. The last is { 80, 32, 81, 33 }, so the box
    // around the 17 ends at 81 and 33.
    for (int32_t i = 0; i < 17; ++i)
        display.WriteUserInterface({ 5 * i, 2 * i, 5 * i + 1, 2 * i + 1 }, &pixel, 1);
    EXPECT_EQ(dirty(), (Rects { { 0, 0, 81, 33 } }));

    display.ResetOverlay(7);
    // Reset reports the overlay pixel written near the start, not the full screen, so taking the
    // dirty list does not forget where the overlay was drawn.
    EXPECT_EQ(dirty(), (Rects { { 99, 99, 100, 100 } }));
}

TEST_F(VirtualDisplayTest, PngExpandsEachChannelByBitReplication)
{
    // Five bits expand as v << 3 | v >> 2 and six as v << 2 | v >> 4. In 0x8410 red and blue are
    // 16, giving 128 + 4 = 132, and green is 32, giving 128 + 2 = 130.
    const Pixel pixels[] = { 0x0000, 0xFFFF, 0x8410, 0x0841, 0xF800, 0x07E0, 0x001F, 0x7BEF };
    display_.WriteUserInterface(display_.bounds(), pixels, 4);
    TempFolder folder;
    const RgbPicture picture = Screenshot(display_, folder.path() / "shot.png");
    EXPECT_EQ(picture.width, 4u);
    EXPECT_EQ(picture.height, 2u);
    EXPECT_EQ(picture.rgb, (std::vector<uint8_t> { 0, 0, 0, 255, 255, 255, 132, 130, 132, 8, 8, 8, 255, 0, 0, 0,
                               255, 0, 0, 0, 255, 123, 125, 123 }));
}

TEST_F(VirtualDisplayTest, AnEmptyDisplayHasNothingToShow)
{
    // One side of zero or less makes both dimensions zero, and later writes must be harmless with
    // no planes behind them.
    for (const Size size : { Size { 0, 0 }, Size { -4, 2 }, Size { 4, 0 } }) {
        VirtualDisplay display(size);
        EXPECT_EQ(display.width(), 0);
        EXPECT_EQ(display.height(), 0);
        EXPECT_EQ(display.videoBackPlane(), nullptr);
        EXPECT_TRUE(Shown(display).empty());
        const Pixel pixel = 1;
        display.WriteUserInterface({ 0, 0, 1, 1 }, &pixel, 1);
        display.PublishVideo({ 0, 0, 1, 1 });
        display.ResetOverlay(3);
        EXPECT_TRUE(display.TakeDirtyRects().empty());
        TempFolder folder;
        EXPECT_EQ(display.WritePng((folder.path() / "shot.png").string()), -1);
        EXPECT_FALSE(std::filesystem::exists(folder.path() / "shot.png"));
    }
}

TEST_F(VirtualDisplayTest, APngThatCannotBeWrittenFails)
{
    TempFolder folder;
    EXPECT_EQ(display_.WritePng((folder.path() / "missing" / "shot.png").string()), -1);
    EXPECT_EQ(display_.WritePng(folder.path().string()), -1);
    EXPECT_TRUE(std::filesystem::is_directory(folder.path()));
    // Neither failed attempt may leave a partial or temporary file in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 0);
}

} // namespace
