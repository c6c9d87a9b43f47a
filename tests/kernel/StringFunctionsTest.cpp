/*
 * Checks the string helper functions: translation of keys, and the UString and CString groups for
 * joining, creating, converting, comparing and parsing. Much of it concerns null, which may give
 * null, an empty string, the other operand or an error, depending on the helper. The fixture
 * brings a fake translator and a fake logger whose state is static, so the tests set and clear it
 * directly.
 */
#include "kernel/text/StringFunctions.h"
#include "tests/kernel/TextServicesFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quellar;
using quellar::testing::FakeInternationalizer;
using quellar::testing::FakeLogger;
using quellar::testing::TextOf;
using quellar::testing::TextServicesFixture;

namespace {

std::u16string Text(const UStringPtr& string)
{
    // Turns null into visible text, so a null result can neither crash the comparison nor pass for
    // an empty string.
    return string ? std::u16string(TextOf(string)) : u"<null>";
}

class StringFunctions : public TextServicesFixture { };

class WithoutTranslator : public TextServicesFixture {
protected:
    // GoogleTest constructs the fixture before it calls SetUp, so the flag is already in place
    // when SetUp begins.
    WithoutTranslator() { withTranslator = false; }
};

} // namespace

TEST_F(StringFunctions, TranslateAsksTheTranslator)
{
    FakeInternationalizer::table["hours"] = u"Stunden";
    UStringPtr out;
    EXPECT_EQ(Text(Translate(out, "hours")), u"Stunden");
    // A key the table lacks comes back as its own text, without a log line. A null key, further
    // down, is logged and gives null unless a fallback is passed.
    EXPECT_EQ(Text(Translate(out, "missing key")), u"missing key");
    EXPECT_EQ(Text(TranslateOrNull(out, "min")), u"min");
    EXPECT_TRUE(FakeLogger::lines.empty());

    EXPECT_FALSE(TranslateOrNull(out, nullptr));
    EXPECT_EQ(FakeLogger::lines, std::vector<std::u16string> {u"Internationalizer: Can't translate NULL"});
    EXPECT_EQ(Text(TranslateOr(out, nullptr, u"fallback")), u"fallback");
    EXPECT_FALSE(TranslateOr(out, nullptr, nullptr));
    EXPECT_FALSE(Translate(out, nullptr));

    FakeLogger::enabled = false;
    // Removes the lines left by the null keys above, so that whatever is found afterwards comes
    // from the next call.
    FakeLogger::lines.clear();
    TranslateOrNull(out, nullptr);
    EXPECT_TRUE(FakeLogger::lines.empty()) << "nothing is built for a disabled log";
}

TEST_F(WithoutTranslator, KeysAreReadInCodePageZero)
{
    UStringPtr out;
    // With no translator the key itself is the result, decoded as UTF-8: C3 BC gives U+00FC and C3
    // 9F gives U+00DF. A byte that is not valid there, such as FF, becomes 0xDC00 + 0xFF.
    EXPECT_EQ(Text(TranslateOrNull(out, "gr\xC3\xBC\xC3\x9F")), u"gr\u00FC\u00DF");
    EXPECT_EQ(Text(Translate(out, "\xFF")), u"\xDCFF");
    EXPECT_FALSE(TranslateOrNull(out, nullptr));
    EXPECT_EQ(FakeLogger::lines, std::vector<std::u16string> {u"Internationalizer: Can't translate NULL"});
}

TEST_F(StringFunctions, JoinsFollowTheirNullRules)
{
    UStringPtr out;
    const UStringPtr none;
    const UStringPtr left = Make16(u"n=");

    // The helpers differ when the right side is null: Append, AppendView and ConcatText return the
    // left object itself, while AppendText builds a new string with equal text. A null left side
    // counts as empty, but Append of two nulls gives null.
    EXPECT_EQ(Text(UString::AppendText(out, none, u"x")), u"x");
    EXPECT_EQ(UString::Append(out, left, none).get(), left.get()) << "the very same object";
    EXPECT_FALSE(UString::Append(out, none, none));
    EXPECT_EQ(UString::AppendView(out, left, nullptr).get(), left.get());
    EXPECT_EQ(UString::ConcatText(out, left, nullptr).get(), left.get());
    EXPECT_EQ(Text(UString::AppendText(out, left, nullptr)), u"n=");
    EXPECT_NE(out.get(), left.get());

    EXPECT_EQ(Text(UString::AppendInt(out, left, -5)), u"n=-5");
    EXPECT_EQ(Text(UString::AppendUInt(out, left, 4294967295u)), u"n=4294967295");
    EXPECT_EQ(Text(UString::AppendInt64(out, none, INT64_MIN)), u"-9223372036854775808");
    EXPECT_EQ(Text(UString::AppendChar(out, left, u'!')), u"n=!");
    EXPECT_EQ(Text(UString::Append(out, left, Make16(u"1"))), u"n=1");
    EXPECT_EQ(Text(UString::ConcatInt(out, left, 7)), u"n=7");

    UStringPtr empty;
    UString::Empty(empty);
    EXPECT_EQ(UString::AppendText(out, none, u"").get(), empty.get()) << "two empty texts give the shared empty string";

    // The result may replace the left string it was made from.
    UStringPtr grown = Make16(u"a");
    // Here the out pointer and the left string are one variable, so the left text must be read
    // before the result replaces it.
    for (int i = 0; i < 3; ++i)
        UString::AppendText(grown, grown, u"b");
    EXPECT_EQ(Text(grown), u"abbb");
}

TEST_F(StringFunctions, EightBitStrings)
{
    StringPtr out;
    CString::FromInt(out, 12);
    ASSERT_TRUE(out);
    EXPECT_EQ(TextOf(out), "12");
    // FromText answers null with null, whereas FromLiteral turns it into an empty string.
    EXPECT_FALSE(CString::FromText(out, nullptr));
    ASSERT_TRUE(CString::FromLiteral(out, nullptr));
    EXPECT_EQ(out->length(), 0);

    const StringPtr none;
    const StringPtr left = Make8("ab");
    EXPECT_EQ(CString::Append(out, left, none).get(), left.get());
    EXPECT_EQ(TextOf(CString::AppendText(out, none, "xy")), "xy");
    EXPECT_EQ(TextOf(CString::AppendChar(out, left, 'c')), "abc");
    EXPECT_EQ(TextOf(CString::Append(out, left, Make8("!"))), "ab!");
    EXPECT_LT(CString::CompareText("\xE9", -1, "a", -1), 0) << "signed bytes";
    EXPECT_EQ(CString::FindChar("abc", -1, 'c', 0), 2);
}

TEST_F(StringFunctions, CreationAndConversion)
{
    UStringPtr out;
    EXPECT_FALSE(UString::FromText(out, nullptr, 3));
    EXPECT_EQ(Text(UString::FromText(out, u"abcdef", 3)), u"abc");
    ASSERT_TRUE(UString::FromLiteral(out, nullptr));
    EXPECT_EQ(out->length(), 0);
    EXPECT_EQ(Text(UString::FromChar(out, u'\u0416')), u"\u0416");
    EXPECT_EQ(Text(UString::FromInt(out, -42)), u"-42");
    EXPECT_EQ(Text(UString::FromInt64(out, 1ll << 40)), u"1099511627776");
    // The count of 2 is in bytes and covers just C3 A9, leaving the x out.
    EXPECT_EQ(Text(UString::FromMultiByte(out, "\xC3\xA9x", kCodePageUtf8, 2)), u"\u00E9");
    EXPECT_EQ(Text(UString::FromCString(out, kCodePageUtf8, Make8("\xC3\xA9").get())), u"\u00E9");
    EXPECT_FALSE(UString::FromCString(out, kCodePageUtf8, nullptr));
    // U+0410 has a lower case form, U+0430, but is expected back unchanged; the Latin letters are
    // the ones converted.
    EXPECT_EQ(Text(UString::ToLower(out, u"AbC\u0410", -1)), u"abc\u0410");
    EXPECT_EQ(Text(UString::ToUpper(out, u"abc", 2)), u"AB");
    EXPECT_EQ(Text(UString::Format(out, u"%d-%ls", 5, u"x")), u"5-x");

    StringPtr bytes;
    UString::ToMultiByte(bytes, u"\u00E9", kCodePageUtf8, -1);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(TextOf(bytes), "\xC3\xA9");
}

TEST_F(StringFunctions, ForwardsAndComparisons)
{
    UStringPtr out;
    EXPECT_EQ(Text(UString::Mid(out, u"hello", -1, 1, 3)), u"ell");
    EXPECT_EQ(Text(UString::Remove(out, u"abcdef", -1, 2, 2)), u"abef");
    EXPECT_EQ(Text(UString::Trim(out, u" \ta b\t", -1)), u"a b");
    EXPECT_EQ(Text(UString::Replace(out, u"a.b.c", -1, u".", 1, u"::", 2, 1)), u"a::b::c");
    EXPECT_EQ(Text(UString::Concat(out, u"ab", -1, u"cd", 1)), u"abc");
    EXPECT_EQ(UString::FindChar(u"hello", -1, u'l', 0), 2);
    EXPECT_EQ(UString::FindLastChar(u"hello", -1, u'l', -1), 3);
    EXPECT_EQ(UString::FindOneOf(u"a;b,c", -1, u",;", 0, -1), 1);
    EXPECT_EQ(UString::FindLastOneOf(u"a;b,c", -1, u",;", -1, -1), 3);
    EXPECT_EQ(UString::FindText(u"abacababa", -1, u"abab", 0, -1), 4);
    EXPECT_EQ(UString::CompareAt(u"key=value", -1, u"value", -1, 4), 0);

    EXPECT_LT(UString::CompareText(u"ab", -1, u"abc", -1), 0);
    const UStringPtr abc = Make16(u"abc");
    const UStringPtr abd = Make16(u"abd");
    EXPECT_LT(UString::Compare(abc.get(), abd.get()), 0);
    EXPECT_EQ(UString::Compare(abc.get(), Make16(u"abc").get()), 0);
    // Null sorts behind a string and equals another null: the answer is 1 with null on the left
    // and -1 with it on the right.
    EXPECT_EQ(UString::Compare(nullptr, abc.get()), 1);
    EXPECT_EQ(UString::Compare(nullptr, nullptr), 0);
    EXPECT_EQ(UString::Compare(abc.get(), nullptr), -1);
}

TEST_F(StringFunctions, Parsing)
{
    struct Case {
        const char16_t* text;
        int32_t value;
    };
    // ToInt wants the whole text to be a number, so 4x gives 0 and not 4, and a 0x prefix selects
    // base 16. A result of 0 therefore does not tell a bad text from a real zero.
    const Case cases[] = {{u"42", 42}, {u"4x", 0}, {u"0x10", 16}, {u"-7", -7}};
    for (const Case& c : cases)
        EXPECT_EQ(UString::ToInt(Make16(c.text).get()), c.value) << c.value;
    EXPECT_EQ(UString::ToInt(nullptr), 0);

    // Starts at neither of the two codes expected below, so the first check sees a value that was
    // written.
    int32_t error = 5;
    UStringPtr rest;
    // ParseInt skips the leading space and stops behind the digits. A blank there is accepted and
    // stays in rest, whereas in the ParseUInt call a letter straight after the digits still
    // returns 12 but sets the error to -1.
    EXPECT_EQ(UString::ParseInt(u" 12 apples", &error, &rest), 12);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(Text(rest), u" apples");
    EXPECT_EQ(UString::ParseUInt(u"12apples", &error, nullptr), 12u);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(UString::ParseInt64(u"-9000000000", &error, nullptr), -9'000'000'000);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(UString::ParseInt(nullptr, &error, nullptr), 0);
    EXPECT_EQ(error, -1);
}
