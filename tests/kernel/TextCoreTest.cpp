/*
 * Tests the free functions that format, divide, compare, copy and scan at the lowest level. The
 * formatters write into an area owned by the caller and return a length, or a negative number when
 * the text doesn't fit. The scanners return the value and hand back the error and the number of
 * units read through pointers that may be null. Tables of cases carry the rules, and the edges of
 * the 32-bit and 64-bit ranges get rows or checks of their own.
 */
#include "kernel/text/TextCore.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string>

using namespace quellar;

namespace {

// A negative length is the formatters' sign of failure and shows as "<fail>". Otherwise the length
// alone decides how much is read, so a wrong length is not hidden by the terminator.
std::u16string Laid(const char16_t* area, int32_t length)
{
    return length < 0 ? u"<fail>" : std::u16string(area, static_cast<size_t>(length));
}

std::u16string Int32Text(int32_t value, int32_t base, int32_t width, FormatFlags flags, int32_t size = kNumberAreaSize)
{
    char16_t area[kNumberAreaSize + 1];
    // The formatter runs first, as an argument, so Laid reads an area that is already filled. size
    // must stay within the array above.
    return Laid(area, FormatInt32(value, area, size, base, width, flags));
}

} // namespace

TEST(TextCore, FormatInt32LaysOutSignFillAndWidth)
{
    using namespace FormatFlag;
    struct Case {
        int32_t value;
        int32_t base;
        int32_t width;
        FormatFlags flags;
        const char16_t* expected;
    };
    // The sign comes first and counts toward the width: -42 at width 6 is the sign, three fill
    // units and two digits. Blanks also go between sign and digits, where printf would put them in
    // front. LeftJustify overrides ZeroFill, Plus overrides Space, and a width that is too small
    // or negative changes nothing.
    const Case cases[] = {
        { std::numeric_limits<int32_t>::min(), 10, 0, 0, u"-2147483648" },
        { 0, 10, 0, 0, u"0" },
        { 255, 16, 0, LowerHex, u"ff" },
        { 255, 16, 0, 0, u"FF" },
        { 5, 2, 0, 0, u"101" },
        { -42, 10, 6, ZeroFill, u"-00042" },
        { -42, 10, 6, 0, u"-   42" },
        { -42, 10, 6, LeftJustify, u"-42   " },
        { -42, 10, 6, LeftJustify | ZeroFill, u"-42   " },
        { 12345, 10, 2, 0, u"12345" },
        { 5, 10, 0, Plus, u"+5" },
        { 5, 10, 0, Space, u" 5" },
        { -5, 10, 0, Plus, u"-5" },
        { -5, 10, 0, Space, u"-5" },
        { 5, 10, 0, Plus | Space, u"+5" },
        { 7, 10, 4, Plus | ZeroFill, u"+007" },
        { 42, 10, -1, 0, u"42" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(Int32Text(c.value, c.base, c.width, c.flags), c.expected) << c.value << " width " << c.width;
}

TEST(TextCore, SixtyFourBitAndUnsignedForms)
{
    char16_t area[kNumberAreaSize];
    EXPECT_EQ(Laid(area, FormatInt64(std::numeric_limits<int64_t>::min(), area, kNumberAreaSize, 10, 0, 0)),
        u"-9223372036854775808");
    EXPECT_EQ(Laid(area, FormatUInt64(~uint64_t { 0 }, area, kNumberAreaSize, 16, 0, 0)), u"FFFFFFFFFFFFFFFF");
    // 64 binary digits are the longest a 64-bit value can need, and the area must have room for
    // the terminator as well.
    EXPECT_EQ(Laid(area, FormatUInt64(~uint64_t { 0 }, area, kNumberAreaSize, 2, 0, 0)), std::u16string(64, u'1'));
    EXPECT_EQ(Laid(area, FormatUInt32(4294967295u, area, kNumberAreaSize, 10, 0, 0)), u"4294967295");
    // The unsigned forms never get a '-', but '+' and ' ' still apply.
    EXPECT_EQ(Laid(area, FormatUInt32(7, area, kNumberAreaSize, 10, 0, FormatFlag::Plus)), u"+7");
}

// Every base's digits, checked against a plain long division; digits of 16 and above print as '?'.
TEST(TextCore, DigitsInEveryBase)
{
    // 4294967295 and 4294967296 lie on either side of the 32-bit limit, where a carry into the
    // upper half first matters.
    const uint64_t values[] = { 0, 1, 9, 10, 4294967295u, 4294967296u, 1'000'000'000'000'000'000u, ~uint64_t { 0 } };
    for (int32_t base = 2; base <= 36; ++base) {
        for (uint64_t value : values) {
            std::u16string expected;
            uint64_t rest = value;
            // The body runs once even for 0, which must print as one digit.
            do {
                const uint64_t digit = rest % static_cast<uint64_t>(base);
                expected.insert(expected.begin(), digit < 16 ? u"0123456789abcdef"[digit] : u'?');
                rest /= static_cast<uint64_t>(base);
            } while (rest != 0);
            char16_t area[kNumberAreaSize];
            const int32_t digits = FormatDigits(value, base, area, kNumberAreaSize, FormatFlag::LowerHex);
            // A negative count would make the pointer and the size in the next check meaningless,
            // so the test stops here.
            ASSERT_GE(digits, 0) << base;
            // FormatDigits places the digits against the end of the area, so they start at the
            // size minus their count.
            EXPECT_EQ(std::u16string(area + kNumberAreaSize - digits, static_cast<size_t>(digits)), expected)
                << "base " << base << ", value " << value;
        }
    }
}

TEST(TextCore, AreaBoundsAreNeverCrossed)
{
    // Digits, sign and terminator must all fit.
    EXPECT_EQ(Int32Text(12345, 10, 0, 0, 4), u"<fail>");
    // Five digits and the terminator fill 6 units exactly; the minus sign in the next check would
    // need a seventh.
    EXPECT_EQ(Int32Text(12345, 10, 0, 0, 6), u"12345");
    EXPECT_EQ(Int32Text(-12345, 10, 0, 0, 6), u"<fail>");
    EXPECT_EQ(FormatDigits(1, 10, nullptr, 0, 0), -1);

    // A width at or above the size is held one unit short, so the terminator stays inside.
    std::array<char16_t, 9> area;
    // The array has one unit more than the size of 8 passed below, and its '#' must survive. The
    // width of 100 becomes 7: six blanks, the digit, then the terminator at index 7.
    area.fill(u'#');
    const int32_t length = FormatInt32(1, area.data(), 8, 10, 100, 0);
    EXPECT_EQ(length, 7);
    EXPECT_EQ(std::u16string(area.data(), 7), u"      1");
    EXPECT_EQ(area[7], 0);
    EXPECT_EQ(area[8], u'#');
}

TEST(TextCore, DivideU64)
{
    const uint64_t largest = ~uint64_t { 0 };
    uint32_t remainder = 99;
    // The largest value ends in 5 in decimal and in F in hex, hence the remainders 5 and 15.
    EXPECT_EQ(DivideU64(&largest, 10, &remainder), largest / 10);
    EXPECT_EQ(remainder, 5u);
    EXPECT_EQ(DivideU64(&largest, 16, &remainder), largest >> 4);
    EXPECT_EQ(remainder, 15u);
    const uint64_t value = 100;
    EXPECT_EQ(DivideU64(&value, 7, &remainder), 14u);
    EXPECT_EQ(remainder, 2u);
    // Set again so that the last check can show that a divisor of 0 leaves the remainder
    // untouched.
    remainder = 99;
    EXPECT_EQ(DivideU64(&value, 0, &remainder), 0u);
    EXPECT_EQ(remainder, 99u);
}

TEST(TextCore, TerminatedTextCompareCopyAndLength)
{
    // Null equals null and sorts before every text, even the empty one.
    EXPECT_EQ(StrCompare8(nullptr, nullptr), 0);
    EXPECT_EQ(StrCompare8(nullptr, ""), -1);
    EXPECT_EQ(StrCompare8("", nullptr), 1);
    EXPECT_EQ(StrCompare8("abc", "abc"), 0);
    // The result is the difference at the first mismatch, here the terminator minus 'c'.
    EXPECT_EQ(StrCompare8("ab", "abc"), -'c');
    // Signed bytes: 0xE9 orders before 'a'.
    EXPECT_LT(StrCompare8("\xE9", "a"), 0);
    EXPECT_EQ(StrCompareNoCase8("Hello", "hELLO"), 0);
    EXPECT_LT(StrCompareNoCase8("abc", "ABD"), 0);
    // Only 'a'-'z' fold: '[' (0x5B) stays above 'Z' but below 'a'.
    EXPECT_GT(StrCompareNoCase8("[", "z"), 0);
    // 16-bit units compare unsigned, so U+00E9 comes after 'z', while the byte 0xE9 comes before
    // 'a'.
    EXPECT_GT(StrCompare16(u"\u00E9", u"z"), 0);
    EXPECT_EQ(StrCompare16(nullptr, u"a"), -1);

    char16_t copy[8] = { u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#' };
    StrCopy16(copy, u"abc");
    EXPECT_EQ(std::u16string(copy, 5), std::u16string(u"abc\0#", 5));
    // A null source writes nothing, not even a terminator, so the earlier copy stays.
    StrCopy16(copy, nullptr);
    EXPECT_EQ(copy[0], u'a');
    EXPECT_EQ(StrLength16(u"hello"), 5);
    EXPECT_EQ(StrLength8(""), 0);
}

TEST(TextCore, ScanInt32FollowsTheOneReadingRule)
{
    struct Case {
        const char16_t* text;
        int32_t value;
        int32_t error;
        int32_t consumed; // -1: not checked
    };
    // Leading blanks are skipped, '-' is allowed but '+' is not, and 0x or 0 selects the base. The
    // number must end at the end of the text, a space, a tab or a newline. The count includes
    // blanks, sign and prefix but not the ending, so "-0x10" gives 5. 08 reads as 8 without an
    // error, and a value out of range gives 0, not the nearest limit.
    const Case cases[] = {
        { u"  42", 42, 0, 4 },
        { u"42 ", 42, 0, 2 },
        { u"42\t", 42, 0, 2 },
        { u"42\n", 42, 0, 2 },
        { u"42\r", 0, -1, -1 },
        { u"42,7", 0, -1, -1 },
        { u"010", 8, 0, 3 },
        { u"08", 8, 0, 2 },
        { u"0x1F", 31, 0, 4 },
        { u"0X1f", 31, 0, 4 },
        { u"0x", 0, -1, -1 },
        { u"-0", 0, 0, 2 },
        { u"-0x10", -16, 0, 5 },
        { u"-010", -8, 0, 4 },
        { u"+5", 0, -1, -1 },
        { u"", 0, -1, 0 },
        { u"   ", 0, -1, 3 },
        { u"12a", 0, -1, -1 },
        { u"2147483647", 2147483647, 0, 10 },
        { u"2147483648", 0, -1, -1 },
        { u"-2147483648", std::numeric_limits<int32_t>::min(), 0, 11 },
        { u"-2147483649", 0, -1, -1 },
        { u"99999999999999999999", 0, -1, -1 },
    };
    for (const Case& c : cases) {
        // No row expects 7, so an error that was left unwritten would show.
        int32_t error = 7;
        int32_t consumed = -7;
        EXPECT_EQ(ScanInt32(c.text, -1, &error, &consumed), c.value) << std::string(c.text, c.text + StrLength16(c.text));
        EXPECT_EQ(error, c.error) << std::string(c.text, c.text + StrLength16(c.text));
        if (c.consumed >= 0) {
            EXPECT_EQ(consumed, c.consumed) << std::string(c.text, c.text + StrLength16(c.text));
        }
    }
    // A counted text ends where its length says; null outs are allowed.
    EXPECT_EQ(ScanInt32(u"123456", 3, nullptr, nullptr), 123);
    EXPECT_EQ(ScanInt32(nullptr, -1, nullptr, nullptr), 0);
}

TEST(TextCore, UnsignedScansKeepOrDropTheValueByTheirOwnRules)
{
    int32_t error = 0;
    EXPECT_EQ(ScanUInt64(u"18446744073709551615", -1, &error, nullptr), ~uint64_t { 0 });
    EXPECT_EQ(error, 0);
    ScanUInt64(u"18446744073709551616", -1, &error, nullptr);
    EXPECT_EQ(error, -1);
    // Cut to 64 bits, this becomes 11553255926290448384, which is larger than the value before the
    // last digit, so a test for a shrinking value alone would miss the overflow.
    ScanUInt64(u"30000000000000000000", -1, &error, nullptr);
    EXPECT_EQ(error, -1);

    // A bad ending keeps the value read so far; only a value beyond 32 bits is replaced by 0.
    EXPECT_EQ(ScanUInt32(u"12a", -1, &error, nullptr), 12u);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(ScanUInt32(u"4294967297", -1, &error, nullptr), 0u);
    EXPECT_EQ(error, -1);
    // Without an error pointer the value isn't replaced: 4294967297 is 2^32 + 1, and its low 32
    // bits are 1.
    EXPECT_EQ(ScanUInt32(u"4294967297", -1, nullptr, nullptr), 1u);
    EXPECT_EQ(ScanUInt32(u"4294967295", -1, &error, nullptr), 4294967295u);
    EXPECT_EQ(error, 0);

    // An explicit base skips no prefix and fails on a digit outside it.
    EXPECT_EQ(ScanUnsigned(u"ff", -1, 16, &error, nullptr), 255u);
    EXPECT_EQ(error, 0);
    ScanUnsigned(u"0x10", -1, 16, &error, nullptr);
    EXPECT_EQ(error, -1);
    int32_t consumed = 0;
    // Reading stops at the '2', which base 2 doesn't have: "10" has given 2, and the count of 2 is
    // the index of the refused digit.
    EXPECT_EQ(ScanUnsigned(u"102", -1, 2, &error, &consumed), 2u);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(consumed, 2);

    // The same digits are in range with a minus sign and out of range without it.
    EXPECT_EQ(ScanInt64(u"-9223372036854775808", -1, &error, nullptr), std::numeric_limits<int64_t>::min());
    EXPECT_EQ(error, 0);
    EXPECT_EQ(ScanInt64(u"9223372036854775808", -1, &error, nullptr), 0);
    EXPECT_EQ(error, -1);
}

TEST(TextCore, ParseRect)
{
    struct Case {
        const char16_t* text;
        bool sizes;
        std::array<int32_t, 4> values;
        int32_t error;
    };
    // With sizes set, the last two numbers are added to the first two: 10 + 300 = 310 and 20 + 400
    // = 420. When the text has only three numbers, the third also fills the fourth place. After an
    // error the values already read stay and the others are 0; a fifth number spoils the fourth,
    // because the text goes on after it.
    const Case cases[] = {
        { u"10,20,300,400", false, { 10, 20, 300, 400 }, 0 },
        { u"10,20,300,400", true, { 10, 20, 310, 420 }, 0 },
        { u"1,2,3", false, { 1, 2, 3, 3 }, 0 },
        { u"1 ,2,3,4", false, { 1, 2, 3, 4 }, 0 },
        { u"1,x,3,4", false, { 1, 0, 0, 0 }, -1 },
        { u"1,2,3,4,5", false, { 1, 2, 3, 0 }, -1 },
        { u"", false, { 0, 0, 0, 0 }, -1 },
    };
    for (const Case& c : cases) {
        // The 9s show that all four places are written, on failure too.
        std::array<int32_t, 4> values = { 9, 9, 9, 9 };
        EXPECT_EQ(ParseRect(c.text, values.data(), c.sizes), c.error);
        EXPECT_EQ(values, c.values);
    }
    EXPECT_EQ(ParseRect(u"1,2,3,4", nullptr, false), 0);
}
