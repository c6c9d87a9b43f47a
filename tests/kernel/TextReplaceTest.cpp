/*
 * Runs ReplaceAll over a table of texts, where an empty pattern or an empty text gives the text
 * back unchanged.
 */
#include "kernel/text/TextReplace.h"

#include <gtest/gtest.h>

#include <iterator>

using namespace quellar;

TEST(TextReplace, ReplacesEveryOccurrenceOnce)
{
    // In the backslash case the match starts at the second backslash, so the first one stays in
    // front of the new line.
    const struct {
        std::u16string text;
        std::u16string_view from;
        std::u16string_view to;
        std::u16string expected;
    } cases[] = {
        {u"%day% of %day%", u"%day%", u"7", u"7 of 7"},
        // What was put in is not searched again, so a replacement holding the placeholder ends.
        {u"a%x%b", u"%x%", u"%x%%x%", u"a%x%%x%b"},
        {u"a\\\\nb", u"\\n", u"\n", u"a\\\nb"},
        {u"none here", u"%day%", u"7", u"none here"},
        {u"abc", u"", u"-", u"abc"},
        {u"", u"%day%", u"7", u""},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ReplaceAll(cases[i].text, cases[i].from, cases[i].to), cases[i].expected) << i;
}
