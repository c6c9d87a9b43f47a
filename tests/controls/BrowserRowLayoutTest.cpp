/*
 * Checks two layout calculations against tables of worked cases: the outline flags a row gets from
 * its own and its neighbours' groups, and the number of lines a text wraps to.
 */
#include "controls/BrowserRowLayout.h"

#include <gtest/gtest.h>

#include <string>

using namespace quellar;

namespace {

TEST(GroupOutlineFlags, RowsOfOneGroupShareOneOutlineAlongTheListsAxis)
{
    // A neighbour of the same group removes flags from 31. In a vertical list the first row loses
    // 2 (29), the last loses 1 (30) and a middle row both (28); in a horizontal one they lose 8, 4
    // or both (23, 27, 19). Group 0 is a real group, while -1 gets no outline even between equal
    // neighbours.
    struct Case {
        int32_t previous, group, next;
        bool vertical;
        int32_t flags;
    } const cases[] = {
        {-1, 5, 5, true, 29}, {5, 5, 5, true, 28}, {5, 5, -1, true, 30},
        {-1, 5, 5, false, 23}, {5, 5, 5, false, 19}, {5, 5, -1, false, 27},
        {-1, 0, -1, true, 31}, {-1, 0, -1, false, 31},
        {3, 4, 5, true, 31}, {4, 4, 7, true, 30},
        {5, -1, 5, true, 0}, {-1, -1, -1, false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GroupOutlineFlags(c.previous, c.group, c.next, c.vertical), c.flags)
            << c.previous << " " << c.group << " " << c.next << " vertical " << c.vertical;
}

TEST(CountWrappedLines, WordsFillLinesGreedilyAndAWideWordStandsAlone)
{
    // Ten pixels a character, five a space.
    const auto measure = [](std::u16string_view word) { return static_cast<int32_t>(word.size()) * 10; };
    struct Case {
        const char16_t* text;
        int32_t available;
        int32_t lines;
    } const cases[] = {
        {u"ab cd", 100, 1},
        {u"aaaa bbbb", 85, 1},   // 40 + 5 + 40 just fits
        {u"aaaa bbbb", 84, 2},
        {u"a wwwwwwwwwwww b", 50, 3},
        {u"wwwwwwwwwwww", 50, 1},
        {u"aaaa bbbb cccc dddd", 90, 2},
        {u"a  b", 20, 2},        // the empty word between two spaces still takes a space
        {u"", 10, 1},
    };
    // An overwide word adds no empty line before it, and an empty text still counts as one line.
    for (const Case& c : cases)
        EXPECT_EQ(CountWrappedLines(c.text, c.available, 5, measure), c.lines)
            << std::string(c.text, c.text + std::u16string_view(c.text).size()) << " in " << c.available;
}

} // namespace
