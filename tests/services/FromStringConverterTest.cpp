/*
 * Tests the converter that turns text into byte counts, rates, fixed-point numbers, durations,
 * percentages, dates, rectangles and trees of tags. Most tests run a table of inputs through one
 * shared converter, which the fixture gets before each test and releases after it. The tables also
 * fix what happens on malformed, null and oversized input: depending on the operation the answer
 * is zero, -1, a clamped value or a partial tree. Small helpers build the input strings and read
 * tags without failing on null.
 */
#include "kernel/clock/DateTimeInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "services/text/FromStringConverterInterface.h"
#include "tests/services/ServicesLibraryFixture.h"
#include "tests/support/VirtualSlot.h"

#include <iterator>
#include <limits>
#include <string>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The length is passed along, so the text does not depend on a terminator.
UStringPtr Text(const std::u16string& text)
{
    UStringPtr out;
    UString::FromText(out, text.data(), static_cast<int32_t>(text.size()));
    return out;
}

// A null string reads as "<null>", which keeps it apart from an empty one in comparisons.
std::u16string TextOf(const QuellarUString* text)
{
    return text ? std::u16string(text->text(), text->length()) : u"<null>";
}

constexpr Ticks kSecond = kTicksPerSecond;

class FromStringConverterTest : public ServicesLibraryFixture {
protected:
    void SetUp() override
    {
        ServicesLibraryFixture::SetUp();
        converter_ = Create<FromStringConverterInterface>();
        ASSERT_TRUE(converter_);
    }
    void TearDown() override
    {
        // The reference is dropped before the base fixture tears the services down, so the test
        // holds no object of theirs at that point.
        converter_ = nullptr;
        ServicesLibraryFixture::TearDown();
    }

    QuellarPtr<FromStringConverterInterface> converter_;
};

// Needs only member pointers and no converter, hence a plain test without the fixture.
TEST(FromStringConverterSlots, OperationsKeepTheirNumbers)
{
    using F = FromStringConverterInterface;
    ExpectSlots({
        Slot("ParseBytes", &F::ParseBytes, 2),
        Slot("ParseRate", &F::ParseRate, 3),
        Slot("ParseRectText", &F::ParseRectText, 4),
        Slot("ParseFixed8", &F::ParseFixed8, 5),
        Slot("ParseDuration", &F::ParseDuration, 6),
        Slot("ParseDurationTicks", &F::ParseDurationTicks, 7),
        Slot("ParsePercent", &F::ParsePercent, 8),
        Slot("ParseDate", &F::ParseDate, 9),
        Slot("ParseTree", &F::ParseTree, 10),
    });
}

TEST_F(FromStringConverterTest, IsOneSharedInstance)
{
    EXPECT_NE(converter_->QueryInterface(kSharedInstanceId), nullptr);
    // Compares addresses: a second request must hand out the same object, not an equal one.
    EXPECT_EQ(Create<FromStringConverterInterface>().get(), converter_.get());
}

TEST_F(FromStringConverterTest, NumbersWithUnitWords)
{
    // Units count in steps of 1024 and must be upper case: "1.5 GB" is 1.5 * 1073741824 bytes,
    // while "3 gb" is just 3. Each parser ignores the other's units, so "2 MBPS" is 2 bytes but a
    // rate of 2097152. Fractions are cut toward zero, and reading stops at the first bad
    // character, so "1.x5 KB" counts as 1 KB. The upper clamp is 2^63 - 1024, the largest double
    // below 2^63.
    const struct {
        std::u16string text;
        int64_t bytes;
        int64_t rate;
    } cases[] = {
        { u"1.5 GB", 1'610'612'736, 1 },
        { u"2 TB", 2'199'023'255'552, 2 },
        { u"10", 10, 10 },
        { u"3 gb", 3, 3 },
        { u"0.25 KB", 256, 0 },
        { u"2 MBPS", 2, 2'097'152 },
        { u"1.5 KBPS", 1, 1536 },
        { u"-1.5 KB", -1536, -1 },
        { u"1.x5 KB", 1024, 1 },
        { u"", 0, 0 },
        { u"abc MB", 0, 0 },
        // Far beyond the 64-bit range: clamped, never an undefined conversion.
        { u"2000000000.5 TB", 9'223'372'036'854'774'784, 2'000'000'000 },
        { u"-2000000000 TB", INT64_MIN, -2'000'000'000 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        EXPECT_EQ(converter_->ParseBytes(Text(c.text).get()), c.bytes);
        EXPECT_EQ(converter_->ParseRate(Text(c.text).get()), c.rate);
    }
    EXPECT_EQ(converter_->ParseBytes(nullptr), 0);
    EXPECT_EQ(converter_->ParseRate(nullptr), 0);
}

TEST_F(FromStringConverterTest, FixedPointNumbers)
{
    // Values are in 256ths: 1.5 * 256 = 384. "-0.5" checks that the sign survives a whole part of
    // zero, and 99999999 * 256 exceeds 32 bits and is clamped.
    const struct {
        std::u16string text;
        int32_t value;
    } cases[] = { { u"1.5", 384 }, { u"-1.5", -384 }, { u"0", 0 }, { u"-0.5", -128 }, { u"99999999", INT32_MAX } };
    for (const auto& c : cases) {
        // No case expects 7, so a value left unwritten would show.
        int32_t value = 7;
        EXPECT_EQ(converter_->ParseFixed8(&value, Text(c.text).get()), &value);
        EXPECT_EQ(value, c.value) << std::string(c.text.begin(), c.text.end());
    }
    EXPECT_EQ(converter_->ParseFixed8(nullptr, Text(u"1").get()), nullptr);
}

TEST_F(FromStringConverterTest, Durations)
{
    // Two fields mean minutes and seconds unless the word "hours" follows: "05:30 min" is 5 * 60 +
    // 30 = 330, "1:05 hours" is 3600 + 5 * 60 = 3900.
    const struct {
        std::u16string text;
        int64_t seconds;
    } cases[] = {
        { u"1:02:03", 3723 },
        { u"02:03", 123 },
        { u"05:30 min", 330 },
        { u"1:05 hours", 3900 },
        { u"01:08:09", 4089 }, // leading zeros are decimal, as the converter writes them
        { u"", 0 },
        { u"x:y:z", 0 },
        { u"596524:00:00", 596524LL * 3600 }, // beyond 32 bits in ticks
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
        EXPECT_EQ(converter_->ParseDuration(Text(c.text).get()), c.seconds * kSecond);
        EXPECT_EQ(converter_->ParseDurationTicks(Text(c.text).get()), c.seconds * kSecond);
    }
    EXPECT_EQ(converter_->ParseDuration(nullptr), 0);
    // Hours beyond what 64-bit ticks hold saturate instead of overflowing.
    EXPECT_EQ(converter_->ParseDuration(Text(u"2147483647:00:00").get()), std::numeric_limits<int64_t>::max());
}

TEST_F(FromStringConverterTest, Percentages)
{
    int32_t value = 9;
    EXPECT_EQ(converter_->ParsePercent(Text(u"75%").get(), &value), 0);
    EXPECT_EQ(value, 75);
    value = 9;
    // The percent sign is required, and so is a number in front of it.
    for (const char16_t* text : { u"75", u"", u"%x" }) {
        const ResultCode code = converter_->ParsePercent(Text(text).get(), &value);
        EXPECT_EQ(code, -1) << TextOf(Text(text).get()).size();
    }
    EXPECT_EQ(converter_->ParsePercent(nullptr, &value), -1);
    EXPECT_EQ(converter_->ParsePercent(Text(u"5%").get(), nullptr), -1);
}

TEST_F(FromStringConverterTest, Dates)
{
    const auto calendar = Create<SystemDateTimeInterface>();
    ASSERT_TRUE(calendar);
    DateTimeParts parts;
    parts.year = 2012;
    parts.month = 7;
    parts.day = 10;
    const WallClockMs expected = calendar->ToWallClock(&parts);
    // The year may come first or last, and a time of day after the date is ignored.
    EXPECT_EQ(converter_->ParseDate(Text(u"2012.07.10").get()), expected);
    EXPECT_EQ(converter_->ParseDate(Text(u"10.07.2012").get()), expected);
    EXPECT_EQ(converter_->ParseDate(Text(u"10.07.2012 12:00").get()), expected);
    parts.month = 8;
    parts.day = 9;
    EXPECT_EQ(converter_->ParseDate(Text(u"09.08.2012").get()), calendar->ToWallClock(&parts));
    // All three fields must be present and filled.
    for (const char16_t* text : { u"10.07", u"1..2012", u"", u".07.2012", u"10.07." })
        EXPECT_EQ(converter_->ParseDate(Text(text).get()), -1) << TextOf(Text(text).get()).size();
    EXPECT_EQ(converter_->ParseDate(nullptr), -1);
}

// Typed dates are taken only as real calendar days of four-digit years: the calendar would carry
// an impossible day into the next month, and a huge year past what milliseconds hold.
TEST_F(FromStringConverterTest, DatesOutsideTheCalendarAreRefused)
{
    // Dates before 1970 are negative too, so only exactly -1 means refusal. 29 February passes in
    // 2012 but not in 2100, a century year not divisible by 400. The month 4294967306 is 2^32 + 10
    // and would pass for October if it were cut to 32 bits.
    const struct {
        const char16_t* text;
        WallClockMs ms;
    } cases[] = {
        { u"29.02.2012", 1'330'473'600'000 },
        { u"31.12.9999", 253'402'214'400'000 },
        { u"01.01.0001", -62'135'596'800'000 },
        { u"2499.12.31", 16'725'139'200'000 },
        { u"71.1.300000000", -1 },
        { u"1.1.2147483647", -1 },
        { u"2147483647.1.1", -1 },
        { u"1.1.10000", -1 },
        { u"1.1.0", -1 },
        { u"30.02.2012", -1 },
        { u"29.02.2100", -1 },
        { u"31.04.2012", -1 },
        { u"0.1.2012", -1 },
        { u"2012.00.10", -1 },
        { u"10.13.2012", -1 },
        { u"10.4294967306.2012", -1 },
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(converter_->ParseDate(Text(cases[i].text).get()), cases[i].ms) << "case " << i;
}

TEST_F(FromStringConverterTest, Rectangles)
{
    // Without an opening brace nothing is read. A field that is no number becomes 0 and keeps its
    // place, so the fields after it do not shift.
    const struct {
        std::u16string text;
        int32_t r[4];
    } cases[] = {
        { u"{1, 2, 30, 40}", { 1, 2, 30, 40 } },
        { u"{ 5 }", { 5, 0, 0, 0 } },
        { u"{a, 2, b, 4}", { 0, 2, 0, 4 } },
        { u"1, 2, 3, 4", { 0, 0, 0, 0 } },
        { u"{", { 0, 0, 0, 0 } },
    };
    for (const auto& c : cases) {
        // The nines show that all four fields are written, even when the text supplies fewer.
        int32_t r[4] = { 9, 9, 9, 9 };
        EXPECT_EQ(converter_->ParseRectText(r, Text(c.text).get()), r);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(r[i], c.r[i]) << std::string(c.text.begin(), c.text.end()) << " field " << i;
    }
    int32_t r[4] = { 9, 9, 9, 9 };
    converter_->ParseRectText(r, nullptr);
    EXPECT_EQ(r[0] | r[1] | r[2] | r[3], 0);
}

// Accepts a null tag and then returns null, so lookups can be nested and a failed step shows up in
// the final check.
QuellarPtr<XMLTagInterface> Child(XMLTagInterface* tag, const char16_t* name)
{
    QuellarPtr<XMLTagInterface> out;
    return tag ? tag->FindChild(out, Text(name).get()) : out;
}

// Tells a tag that was not found, "<no tag>", from an attribute that was not found, "<null>".
std::u16string Attribute(XMLTagInterface* tag, const char16_t* name)
{
    return tag ? TextOf(tag->GetAttribute(Text(name).get())) : u"<no tag>";
}

std::u16string TagText(XMLTagInterface* tag)
{
    UStringPtr text;
    return tag ? TextOf(tag->GetText(text).get()) : u"<no tag>";
}

TEST_F(FromStringConverterTest, TreesOfObjectsAndArrays)
{
    QuellarPtr<XMLTagInterface> root;
    // A plain value in an object becomes an attribute of its tag. An array becomes a child tag
    // whose elements are children named "0", "1" and so on. The equals sign works like the colon.
    converter_->ParseTree(root, Text(u"{a: 1, b: [x, {c = 2}]}").get());
    ASSERT_TRUE(root);
    UStringPtr name;
    EXPECT_EQ(TextOf(root->GetName(name).get()), u"root");
    EXPECT_EQ(Attribute(root.get(), u"a"), u"1");
    const auto b = Child(root.get(), u"b");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->Count(), 2);
    EXPECT_EQ(TagText(Child(b.get(), u"0").get()), u"x");
    EXPECT_EQ(Attribute(Child(b.get(), u"1").get(), u"c"), u"2");

    converter_->ParseTree(root, Text(u"[1,2]").get());
    ASSERT_TRUE(root);
    EXPECT_EQ(TagText(Child(root.get(), u"0").get()), u"1");
    EXPECT_EQ(TagText(Child(root.get(), u"1").get()), u"2");

    // Quotes keep spaces and commas inside a key or value, and a semicolon separates entries like
    // a comma.
    converter_->ParseTree(root, Text(u"{\"key one\": \"v, w\"; k2 = v2}").get());
    ASSERT_TRUE(root);
    EXPECT_EQ(Attribute(root.get(), u"key one"), u"v, w");
    EXPECT_EQ(Attribute(root.get(), u"k2"), u"v2");

    EXPECT_EQ(converter_->ParseTree(root, nullptr), nullptr);
}

TEST_F(FromStringConverterTest, TreesStopAtWhatCannotBePlaced)
{
    QuellarPtr<XMLTagInterface> root;
    // Malformed text still yields a root tag; only null text gives no tree.
    for (const char16_t* text : { u"", u"plain", u"[:]", u"[a, :, b]", u"{a b}", u"{a: [1, 2", u"\"", u"{:::}" }) {
        converter_->ParseTree(root, Text(text).get());
        EXPECT_TRUE(root) << TextOf(Text(text).get()).size();
    }
    converter_->ParseTree(root, Text(u"[a, :, b]").get());
    ASSERT_TRUE(root);
    // Parsing ends at the stray colon: "a" is kept, and "b" after it is not.
    EXPECT_EQ(root->Count(), 1);
}

TEST_F(FromStringConverterTest, NestingStopsAtTheDocumentLimit)
{
    std::u16string deep;
    // Nesting this deep would exhaust the stack if each bracket cost an unlimited level of
    // recursion.
    for (int i = 0; i < 100'000; ++i)
        deep += u"[";
    QuellarPtr<XMLTagInterface> root;
    converter_->ParseTree(root, Text(deep).get());
    ASSERT_TRUE(root);

    // With the root, exactly the limit's number of levels are made.
    std::u16string nested;
    // Ten brackets more than the limit, so the cut must come from the limit and not from the end
    // of the text.
    for (int i = 0; i < kXmlMaxDepth + 10; ++i)
        nested += u"[";
    nested += u"x";
    converter_->ParseTree(root, Text(nested).get());
    ASSERT_TRUE(root);
    int32_t levels = 0;
    // Walks down the first child of each level. The root is not counted, which is why the expected
    // number is one less than the limit.
    for (auto tag = Child(root.get(), u"0"); tag; tag = Child(tag.get(), u"0"))
        ++levels;
    EXPECT_EQ(levels, kXmlMaxDepth - 1);
}

} // namespace
