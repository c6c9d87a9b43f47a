/*
 * Checks how ListLayout turns item measurements into rectangles and lines, without any control or
 * canvas. ScriptedItems answers the measuring calls from a vector that a test fills and may change
 * between two calls of Compute. The results are read back as plain boxes, as total and per-item
 * extents, and as the span of items at a position. The second argument of Compute selects a
 * vertical list, and the third is the size across the main axis.
 */
#include "controls/ListLayout.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quellar;

namespace {

struct Item {
    int32_t extent;
    bool shares; // clears alone
    ListCell cell;
};

// Scripted items; a default cell of size 100 with flags 3 is what "multiRow" 100 gives.
class ScriptedItems final : public ListItemMeasure {
public:
    int32_t GetItemCount() override { return static_cast<int32_t>(items.size()); }
    int32_t GetRowExtent(int32_t index, int32_t* alone) override
    {
        // The flag is only ever cleared here; for an item that does not share, whatever value the
        // caller put in it stands.
        if (items[static_cast<size_t>(index)].shares)
            *alone = 0;
        return items[static_cast<size_t>(index)].extent;
    }
    void GetItemCell(int32_t index, ListCell* cell) override { *cell = items[static_cast<size_t>(index)].cell; }

    std::vector<Item> items;
};

// Three cells of 100 fit in a width of 320 and a fourth would not, which is where the lines of
// three below come from.
constexpr ListCell kGrid{100, ListCell::kKeepEdges | ListCell::kStretch};

// Mirrors the four edges of a record so that whole layouts can be compared with one defaulted ==.
struct Box {
    int32_t left, top, right, bottom;
    bool operator==(const Box&) const = default;
};

std::vector<Box> Boxes(const ListLayout& layout)
{
    std::vector<Box> boxes;
    for (int32_t i = 0; i < layout.size(); ++i) {
        const ListRecord& r = layout.record(i);
        boxes.push_back({r.left, r.top, r.right, r.bottom});
    }
    return boxes;
}

TEST(ListLayoutTest, SharedLinesStretchToTheWidthAndLaterLinesKeepTheColumns)
{
    ScriptedItems items;
    // The first line is as high as its tallest item, max(40, 60, 50) = 60. The last two items form
    // a line of 30 that is not stretched afresh: it keeps the edges 106 and 213 and leaves the
    // third column empty.
    items.items = {{40, true, kGrid}, {60, true, kGrid}, {50, true, kGrid}, {30, true, kGrid}, {30, true, kGrid}};
    ListLayout layout;
    layout.Compute(items, true, 320);
    // Running totals 100, 200, 300 scaled by 320 / 300; every item takes its line's tallest size.
    std::vector<Box> expected{{0, 0, 106, 60}, {106, 0, 213, 60}, {213, 0, 320, 60}, {0, 60, 106, 90}, {106, 60, 213, 90}};
    EXPECT_EQ(Boxes(layout), expected);
    EXPECT_EQ(layout.GetTotalExtent(), 90);
    EXPECT_EQ(layout.GetItemPosition(4), 60);
    EXPECT_EQ(layout.GetItemExtent(1), 60);
    // An index outside the items, on either side, answers 0.
    EXPECT_EQ(layout.GetItemExtent(5), 0);
    EXPECT_EQ(layout.GetItemPosition(-1), 0);
}

TEST(ListLayoutTest, AnAloneCellTakesALineOfItsOwn)
{
    ScriptedItems items;
    ListCell alone{100, kGrid.flags | ListCell::kAlone};
    // The middle item also ends the line before it, so item 2 cannot join item 0 although both
    // would fit side by side.
    items.items = {{20, true, kGrid}, {30, true, alone}, {20, true, kGrid}};
    ListLayout layout;
    layout.Compute(items, true, 320);
    // A line of one item has the whole width as its only edge.
    std::vector<Box> expected{{0, 0, 320, 20}, {0, 20, 320, 50}, {0, 50, 320, 70}};
    EXPECT_EQ(Boxes(layout), expected);
}

TEST(ListLayoutTest, ItemsThatDoNotShareTakeOneLineEach)
{
    ScriptedItems items;
    // In a horizontal list the extents 20 and 30 run along x, and each item fills the whole cross
    // size of 200. The cell size, 100 or 0, makes no difference to items that do not share.
    items.items = {{20, false, kGrid}, {30, false, {0, 3}}};
    ListLayout layout;
    layout.Compute(items, false, 200);
    std::vector<Box> expected{{0, 0, 20, 200}, {20, 0, 50, 200}};
    EXPECT_EQ(Boxes(layout), expected);
    EXPECT_EQ(layout.GetTotalExtent(), 50);
    EXPECT_EQ(layout.GetItemPosition(1), 20);
}

TEST(ListLayoutTest, NoItemsGiveNoRecords)
{
    ScriptedItems items;
    ListLayout layout;
    layout.Compute(items, true, 320);
    EXPECT_EQ(layout.size(), 0);
    EXPECT_EQ(layout.GetTotalExtent(), 0);
    // Asking for a line in an empty layout is allowed and gives an empty span.
    EXPECT_EQ(layout.GetLineAt(5).begin, 0);
    EXPECT_EQ(layout.GetLineAt(5).end, 0);
}

TEST(ListLayoutTest, LineAtPosition)
{
    ScriptedItems items;
    // Two lines of three items (0..59, 60..89), then one item alone (90..109).
    items.items = {{60, true, kGrid}, {60, true, kGrid}, {60, true, kGrid}, {30, true, kGrid}, {30, true, kGrid},
        {30, true, kGrid}, {20, false, kGrid}};
    ListLayout layout;
    layout.Compute(items, true, 320);
    struct Case {
        int32_t position, first, end;
    };
    // The edges count as part of the line that starts there: 59 is still in the first line, 60
    // already in the second. In the last line, and for positions outside the content (110 is just
    // past the end, -1 before the start), begin and end are both 6, the index of the last item.
    for (Case c : {Case{0, 0, 3}, Case{59, 0, 3}, Case{60, 3, 6}, Case{95, 6, 6}, Case{110, 6, 6}, Case{-1, 6, 6}}) {
        Span line = layout.GetLineAt(c.position);
        EXPECT_EQ(line.begin, c.first) << c.position;
        EXPECT_EQ(line.end, c.end) << c.position;
    }
}

TEST(ListLayoutTest, GrowingKeepsRowFlagsAndOnlyAGrownCountRecomputes)
{
    ScriptedItems items;
    items.items = {{20, false, kGrid}, {20, false, kGrid}};
    ListLayout layout;
    layout.Compute(items, true, 100);
    // Marks item 1 as having a row, to see whether the mark survives the next computations.
    layout.record(1).hasRow = 1;

    // With the count unchanged the new extent goes unnoticed: item 0 still answers 20 after
    // Compute.
    items.items[0].extent = 50;
    layout.Compute(items, true, 100);
    EXPECT_EQ(layout.GetItemExtent(0), 20);

    // A third item makes Compute measure everything again, so the earlier change shows too: 50 +
    // 20 + 10 = 80. The row mark of item 1 is carried over and the new record starts without one.
    items.items.push_back({10, false, kGrid});
    layout.Compute(items, true, 100);
    ASSERT_EQ(layout.size(), 3);
    EXPECT_EQ(layout.GetItemExtent(0), 50);
    EXPECT_EQ(layout.record(1).hasRow, 1);
    EXPECT_EQ(layout.record(2).hasRow, 0);
    EXPECT_EQ(layout.GetTotalExtent(), 80);

    // Clear discards the records together with their row marks, so the shorter list is computed
    // from nothing.
    layout.Clear();
    items.items.pop_back();
    layout.Compute(items, true, 100);
    EXPECT_EQ(layout.size(), 2);
    EXPECT_EQ(layout.record(1).hasRow, 0);
}

TEST(ListLayoutTest, ALineWhoseWidthsSumToZeroStaysUnstretched)
{
    // Closing a line measures left to right whatever the orientation, so a horizontal line of
    // items without main-axis size has nothing to scale.
    ScriptedItems items;
    // The cells still advance by 100 across the list, giving the tops 0, 100 and 200, but the
    // boxes stay empty because there is no width to divide by.
    items.items = {{0, true, kGrid}, {0, true, kGrid}, {0, true, kGrid}};
    ListLayout layout;
    layout.Compute(items, false, 320);
    std::vector<Box> expected{{0, 0, 0, 0}, {0, 100, 0, 100}, {0, 200, 0, 200}};
    EXPECT_EQ(Boxes(layout), expected);
}

} // namespace
