/*
 * Tables of cases for the three decisions behind list selection: which index to select, where to
 * scroll for it, and what a key means. PickListIndex, ComputeListScrollTarget and ClassifyListKey
 * are called with plain values, so no list control is needed.
 */
#include "controls/ListSelection.h"

#include <gtest/gtest.h>

#include <set>

using namespace quellar;

namespace {

struct PickCase {
    const char* what;
    int32_t old;
    // The index selected before the request; -1 stands for none. Compared with old it tells a
    // single step from a jump.
    int32_t previous;
    bool cycled;
    // Indexes that the accept callback turns down.
    std::set<int32_t> refused;
    int32_t expected;
};

TEST(ListSelectionTest, PickIndex)
{
    // Five items; SelectNext arrives as old = current + 1, SelectPrevious as current - 1.
    const PickCase cases[] = {
        {"next past the end stays on the last", 5, 4, false, {}, 4},
        {"next past the end keeps the last accepted", 5, 3, false, {4}, 3},
        {"next past the end of a cycled list wraps to the first accepted", 5, 4, true, {0}, 1},
        {"previous before the start of a cycled list wraps to the last accepted", -1, 0, true, {4}, 3},
        {"previous before the start stays on the first", -1, 0, false, {}, 0},
        {"an index beyond the end picks the last accepted", 9, -1, false, {4}, 3},
        {"a negative index picks the first accepted", -7, -1, false, {0}, 1},
        {"next skips a refused item", 2, 1, false, {2}, 3},
        {"previous skips a refused item", 1, 2, false, {1}, 0},
        {"previous with nothing before turns upward", 1, 2, false, {0, 1}, 2},
        {"next with nothing after turns downward", 3, 2, false, {3, 4}, 2},
        {"nothing accepted", 2, 1, true, {0, 1, 2, 3, 4}, -1},
    };
    for (const PickCase& c : cases) {
        auto accept = [&](int32_t i) { return c.refused.count(i) == 0; };
        EXPECT_EQ(PickListIndex(c.old, c.previous, 5, c.cycled, accept), c.expected) << c.what;
    }
    // Without items the answer is -1, even though the callback would accept anything.
    EXPECT_EQ(PickListIndex(0, -1, 0, false, [](int32_t) { return true; }), -1);
}

struct TargetCase {
    const char* what;
    int32_t pos, itemPos, size;
    bool kinetic;
    // The target is where the scrolling ends; start is the nearest offset at which the item is
    // wholly in view.
    int32_t target, start;
};

TEST(ListSelectionTest, ScrollTarget)
{
    // A view of 100 pixels over items 30 pixels high.
    const TargetCase cases[] = {
        {"a visible item does not scroll", 60, 90, 30, false, 60, 60},
        {"an item below the view comes to its start", 60, 150, 30, false, 150, 80},
        {"an item above the view comes to its end", 60, 30, 30, false, 0, 30},
        {"an item above the view further down comes to its end", 200, 150, 30, false, 80, 150},
        {"a kinetic list centres the item", 60, 150, 30, true, 115, 80},
        {"a kinetic list centres the first item before the start", 60, 0, 30, true, -35, 0},
    };
    for (const TargetCase& c : cases) {
        ListScrollTarget t = ComputeListScrollTarget(c.pos, 100, c.itemPos, c.size, 0, c.kinetic);
        EXPECT_EQ(t.target, c.target) << c.what;
        EXPECT_EQ(t.start, c.start) << c.what;
    }
}

TEST(ListSelectionTest, KeyFlagsInOrder)
{
    struct Case {
        int32_t flags;
        bool verticalFocus;
        ListKeyAction expected;
    };
    // Down and Up step through the items when the key orientation is vertical, Right and Left when
    // it is not; arrows across it go to the row. With Left and Down together the crossing arrow
    // decides, so the order of the checks matters.
    const Case cases[] = {
        {kKeyRight, true, ListKeyAction::ToRow},
        {kKeyRight, false, ListKeyAction::Next},
        {kKeyDown, true, ListKeyAction::Next},
        {kKeyUp, true, ListKeyAction::Previous},
        {kKeyUp, false, ListKeyAction::ToRow},
        {kKeyLeft, false, ListKeyAction::Previous},
        {kKeyLeft | kKeyDown, true, ListKeyAction::ToRow},
        {kKeyAction, true, ListKeyAction::ToRow},
        {0x01, true, ListKeyAction::Consume},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyListKey(c.flags, c.verticalFocus), c.expected) << c.flags << " " << c.verticalFocus;
}

} // namespace
