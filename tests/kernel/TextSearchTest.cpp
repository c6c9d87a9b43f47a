/*
 * Tests comparing and searching in counted text of both widths. A length of -1 means that the text
 * runs to its terminator, and any other length bounds the work even when more text follows.
 * Searches return an index counted from the beginning of the text, wherever they started, or -1
 * when nothing matches.
 */
#include "kernel/text/TextSearch.h"

#include <gtest/gtest.h>

#include <string>

using namespace quellar;

TEST(TextSearch, CompareTextOrdersCountedTexts)
{
    EXPECT_LT(CompareText16(u"abc", -1, u"abd", -1), 0);
    // When one text is the beginning of the other, the result is -1 or 1-like by length, not a
    // difference of units as in StrCompare8. Null counts as empty here.
    EXPECT_EQ(CompareText16(u"ab", -1, u"abc", -1), -1);
    EXPECT_EQ(CompareText16(u"abc", 2, u"ab", -1), 0);
    EXPECT_EQ(CompareText16(nullptr, -1, u"", -1), 0);
    EXPECT_EQ(CompareText16(u"\u00E9", -1, u"z", -1), 0xE9 - 'z');
    // A counted text keeps inner 0 units.
    EXPECT_GT(CompareText16(u"a\0b", 3, u"a", 1), 0);
    EXPECT_LT(CompareText8("\xE9", -1, "a", -1), 0);
    EXPECT_EQ(CompareText8("abc", -1, "abc", 3), 0);
}

TEST(TextSearch, CharacterSearches)
{
    // The same start serves both directions: the forward search goes up from it, the backward
    // search goes down from it to 0. For the backward search -1 means the end and a start past the
    // end is cut to it, but -2 finds nothing.
    struct Case {
        int32_t start;
        int32_t first;
        int32_t last;
    };
    // 'l' in "hello": indices 2 and 3.
    const Case cases[] = {
        { -1, 2, 3 },
        { 0, 2, -1 },
        { 1, 2, -1 },
        { 2, 2, 2 },
        { 3, 3, 3 },
        { 4, -1, 3 },
        { 5, -1, 3 },
        { -2, 2, -1 },
        { 99, -1, 3 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindChar16(u"hello", -1, u'l', c.start), c.first) << "start " << c.start;
        EXPECT_EQ(FindLastChar16(u"hello", -1, u'l', c.start), c.last) << "start " << c.start;
        EXPECT_EQ(FindChar8("hello", -1, 'l', c.start), c.first) << "start " << c.start;
        EXPECT_EQ(FindLastChar8("hello", -1, 'l', c.start), c.last) << "start " << c.start;
    }
    // Start -1 of the forward search counts as 0.
    EXPECT_EQ(FindChar16(u"hello", -1, u'h', -1), 0);
    // The length bounds the search, not the terminator.
    EXPECT_EQ(FindChar16(u"hello", 2, u'l', 0), -1);
    EXPECT_EQ(FindLastChar16(u"hello", 3, u'l', -1), 2);
    // Bytes compare as signed values.
    EXPECT_EQ(FindChar8("a\xE9", -1, static_cast<signed char>(0xE9), 0), 1);
    // As an int, 0xE9 is 233 while the signed byte is -23, so a caller has to pass the signed
    // value.
    EXPECT_EQ(FindChar8("a\xE9", -1, 0xE9, 0), -1);
    EXPECT_EQ(FindLastChar8("\xE9\xE9", -1, -23, -1), 1);
}

TEST(TextSearch, SetSearches)
{
    EXPECT_EQ(FindOneOf16(u"a;b,c", -1, u",;", 0, -1), 1);
    // Starting at 2 passes over the ';' at 1 and finds the ',' at 3.
    EXPECT_EQ(FindOneOf16(u"a;b,c", -1, u",;", 2, -1), 3);
    EXPECT_EQ(FindLastOneOf16(u"a;b,c", -1, u",;", -1, -1), 3);
    EXPECT_EQ(FindLastOneOf16(u"a;b,c", -1, u",;", 2, -1), 1);
    EXPECT_EQ(FindLastOneOf16(u"a;b,c", -1, u",;", 40, -1), 3);
    // An empty or null set matches nothing.
    EXPECT_EQ(FindOneOf16(u"a;b,c", -1, u"", 0, -1), -1);
    EXPECT_EQ(FindLastOneOf16(u"a;b,c", -1, nullptr, -1, -1), -1);
    // The set's length counts: only ',' is in the set here.
    EXPECT_EQ(FindOneOf16(u"a;b,c", -1, u",;", 0, 1), 3);
    EXPECT_EQ(FindOneOf8("a;b,c", -1, ",;", 0, -1), 1);
    EXPECT_EQ(FindLastOneOf8("a;b,c", -1, ",;", -1, -1), 3);
}

TEST(TextSearch, FindTextWithThePrefixTable)
{
    struct Case {
        const char16_t* text;
        int32_t length;
        const char16_t* pattern;
        int32_t start;
        int32_t expected;
    };
    // In the last row five units match before the 'b' at index 5 fails. Their end "aa" is also the
    // pattern's beginning, so the search goes on with two units matched and finds the text at 3
    // without stepping back. An empty pattern is not found, and a negative start counts as 0.
    const Case cases[] = {
        { u"aaab", -1, u"aab", 0, 1 },
        { u"abacababa", -1, u"abab", 0, 4 },
        { u"abacababa", -1, u"aba", 1, 4 },
        { u"abacababa", -1, u"aba", 5, 6 },
        { u"abcdef", -1, u"", 0, -1 },
        { u"abcdef", 3, u"cd", 0, -1 },
        { u"abcdef", 4, u"cd", 0, 2 },
        { u"abcdef", -1, u"ef", -3, 4 },
        { u"abcdef", -1, u"abcdefg", 0, -1 },
        { u"abcdef", -1, u"a", 6, -1 },
        { u"aabaabaaa", -1, u"aabaaa", 0, 3 },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindText16(c.text, c.length, c.pattern, c.start, -1), c.expected)
            << std::string(c.pattern, c.pattern + std::char_traits<char16_t>::length(c.pattern));
    }
}

TEST(TextSearch, LongPatternsUseAnAllocatedTable)
{
    // 150 units with many borders, so a wrong table entry beyond the first 100 shows.
    std::string pattern;
    for (int i = 0; i < 150; ++i)
        pattern.push_back(i % 7 == 6 ? 'b' : 'a');
    // The first 149 units of the pattern followed by 'c' make a near match that fails at the last
    // unit, which calls on the far end of the table. The full pattern then starts at 40 + 150 =
    // 190.
    const std::string text = std::string(40, 'a') + pattern.substr(0, 149) + "c" + pattern + "x";
    EXPECT_EQ(FindText8(text.data(), static_cast<int32_t>(text.size()), pattern.data(), 0, 150),
        static_cast<int32_t>(40 + 150));
    const std::u16string wide(text.begin(), text.end());
    const std::u16string widePattern(pattern.begin(), pattern.end());
    EXPECT_EQ(FindText16(wide.data(), -1, widePattern.data(), 0, -1), 190);
    // The match ends at 190 + 150 = 340, one unit beyond this length.
    EXPECT_EQ(FindText16(wide.data(), 339, widePattern.data(), 0, -1), -1);
}

TEST(TextSearch, CompareAt)
{
    const char16_t* text = u"key=value";
    // Only as many units as the pattern has are compared, so the text after "key" doesn't matter.
    // Text that runs out first gives 1, as does a position past the end, while an empty pattern
    // still matches at the end itself, index 9. A negative position counts as 0.
    EXPECT_EQ(CompareAt16(text, -1, u"key", -1, 0), 0);
    EXPECT_EQ(CompareAt16(text, -1, u"value", -1, 4), 0);
    EXPECT_EQ(CompareAt16(text, -1, u"values", -1, 4), 1);
    EXPECT_LT(CompareAt16(text, -1, u"kez", -1, 0), 0);
    EXPECT_GT(CompareAt16(text, -1, u"kea", -1, 0), 0);
    EXPECT_EQ(CompareAt16(text, -1, u"", -1, 9), 0);
    EXPECT_EQ(CompareAt16(text, -1, u"x", -1, 20), 1);
    EXPECT_EQ(CompareAt16(text, -1, u"key", -1, -5), 0);
}
