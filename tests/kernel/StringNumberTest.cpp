/*
 * Drives StringNumberInterface through its public calls, checking the place of its methods in the
 * virtual table, integers, tick counts and fixed-point values turned into text, and text read back
 * into numbers. The Numbers fixture holds the object under test, and its helpers turn an out
 * string into a std::u16string, so that a result compares in one line. Reading comes in two
 * shapes: the Try calls return the error and write the value through a pointer, while the others
 * return the value and write the error.
 */
#include "kernel/text/CodePage.h"
#include "kernel/text/StringNumberInterface.h"
#include "kernel/text/TextCore.h"
#include "tests/support/StringFixture.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

using namespace quellar;
using quellar::testing::StringFixture;
using quellar::testing::TextOf;
using quellar::testing::VirtualSlot;

namespace {

class Numbers : public StringFixture {
protected:
    void SetUp() override
    {
        StringFixture::SetUp();
        numbers = Create<StringNumberInterface>();
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests can use
        // numbers without a null check.
        ASSERT_TRUE(numbers);
    }

    void TearDown() override
    {
        // Dropped before the base fixture is taken down, the reverse of the order in SetUp,
        // because the object was created on top of what StringFixture set up.
        numbers = nullptr;
        StringFixture::TearDown();
    }

    // Starts with a null pointer and reads the result from out, not from the reference that make
    // returns. A conversion that leaves out null shows as "<null>", which keeps "no string" apart
    // from an empty one.
    std::u16string Text(const std::function<UStringPtr&(UStringPtr&)>& make)
    {
        UStringPtr out;
        make(out);
        return out ? std::u16string(TextOf(out)) : u"<null>";
    }

    // FixedToText takes its input by pointer, so the helper lends it the address of its own copy
    // and checks afterwards that the copy still holds the same value.
    std::u16string Fixed(int32_t value, int32_t digits)
    {
        const int32_t original = value;
        const std::u16string text = Text([&](UStringPtr& out) -> UStringPtr& {
            return numbers->FixedToText(out, &value, digits);
        });
        EXPECT_EQ(value, original) << "the input is never written";
        return text;
    }

    std::u16string Clock(Ticks ticks)
    {
        return Text([&](UStringPtr& out) -> UStringPtr& { return numbers->TicksToText(out, ticks); });
    }

    QuellarPtr<StringNumberInterface> numbers;
};

} // namespace

TEST_F(Numbers, SlotsAndViews)
{
    // Compiled callers reach a virtual method by its position, so a virtual method added or moved
    // in front of one of these shifts it and fails here.
    EXPECT_EQ(VirtualSlot(&StringNumberInterface::FixedToText), 2u);
    EXPECT_EQ(VirtualSlot(&StringNumberInterface::TicksToText), 9u);
    EXPECT_EQ(VirtualSlot(&StringNumberInterface::ParseInt), 10u);
    EXPECT_EQ(VirtualSlot(&StringNumberInterface::TryParseUInt64), 17u);
    EXPECT_EQ(VirtualSlot(&StringNumberInterface::TextToFixed), 20u);
    EXPECT_EQ(VirtualSlot(&StringNumberInterface::ParseUInt64Base), 21u);

    InterfaceView* info = numbers->QueryInterface(ClassInfoInterface::kId);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(static_cast<ClassInfoInterface*>(info)->GetClassName(), "StringNumber");
    // The any-interface query gives the same address as the class info query, and a query back
    // from that view returns the original pointer.
    EXPECT_EQ(numbers->QueryInterface(kAnyInterfaceId), info);
    EXPECT_EQ(info->QueryInterface(StringNumberInterface::kId), numbers.get());
    EXPECT_EQ(numbers->QueryInterface(kSharedInstanceId), nullptr);

    int32_t error = 0;
    // "5" is readable text, yet the value is 0: the reserved slots report -2, which sets them
    // apart from the -1 of a failed parse.
    EXPECT_EQ(numbers->ReservedParse(Make16(u"5").get(), &error), 0);
    EXPECT_EQ(error, -2);
    EXPECT_EQ(numbers->Reserved(), -2);
}

TEST_F(Numbers, IntegersToText)
{
    EXPECT_EQ(Text([&](UStringPtr& o) -> UStringPtr& { return numbers->IntToText(o, -7); }), u"-7");
    // INT32_MIN has no positive counterpart in its own type, so the digits can't come from a plain
    // negation; INT64_MIN below has the same problem.
    EXPECT_EQ(Text([&](UStringPtr& o) -> UStringPtr& { return numbers->IntToText(o, INT32_MIN); }), u"-2147483648");
    EXPECT_EQ(Text([&](UStringPtr& o) -> UStringPtr& { return numbers->UIntToText(o, 4294967295u); }), u"4294967295");
    EXPECT_EQ(Text([&](UStringPtr& o) -> UStringPtr& { return numbers->Int64ToText(o, INT64_MIN); }),
        u"-9223372036854775808");
    EXPECT_EQ(Text([&](UStringPtr& o) -> UStringPtr& { return numbers->UInt64ToText(o, UINT64_MAX); }),
        u"18446744073709551615");
    EXPECT_EQ(Text([&](UStringPtr& o) -> UStringPtr& { return numbers->UIntToTextBase(o, 255, 16); }), u"FF");
    EXPECT_EQ(Text([&](UStringPtr& o) -> UStringPtr& { return numbers->UIntToTextBase(o, 255, 2); }), u"11111111");
    // 2^40 is 16^10, a 1 followed by ten zeros, so the value has to stay 64 bits wide all the way.
    EXPECT_EQ(Text([&](UStringPtr& o) -> UStringPtr& { return numbers->UInt64ToTextBase(o, 1ull << 40, 16); }),
        u"10000000000");
    // Base 1 has no digits to write a number with, and the call leaves no string at all instead of
    // an empty one.
    EXPECT_EQ(Text([&](UStringPtr& o) -> UStringPtr& { return numbers->UIntToTextBase(o, 5, 1); }), u"<null>");
}

TEST_F(Numbers, TicksToText)
{
    // Minutes and seconds take two digits each; hours appear only when they are not 0 and are not
    // padded. 3,725 seconds are 3,600 + 2 * 60 + 5, hence 1:02:05. Ticks short of a whole second
    // are dropped.
    EXPECT_EQ(Clock(0), u"00:00");
    EXPECT_EQ(Clock(650'000'000), u"01:05");
    EXPECT_EQ(Clock(3'725 * kTicksPerSecond), u"1:02:05");
    EXPECT_EQ(Clock(-65 * kTicksPerSecond), u"-01:05");
    EXPECT_EQ(Clock(36'000 * kTicksPerSecond), u"10:00:00");
    EXPECT_EQ(Clock(9'999), u"00:00");
    // The lowest count is 922,337,203,685 whole seconds: 256,204,778 hours, 48 minutes and 5
    // seconds. Its magnitude doesn't fit in Ticks, so it can't simply be negated.
    EXPECT_EQ(Clock(std::numeric_limits<Ticks>::min()), u"-256204778:48:05");
}

TEST_F(Numbers, FixedToTextWritesExactlyTheDigitsAsked)
{
    struct Case {
        int32_t value;
        int32_t digits;
        const char16_t* expected;
    };
    // The low 16 bits are the fraction: 98,304 / 65,536 is 1.5, and 68,813 / 65,536 is about
    // 1.050003. One digit or more rounds and pads to that many places, while 0 digits cuts toward
    // zero, so -0.5 prints as a plain 0 without its sign.
    const Case cases[] = {
        {131'072, 0, u"2"},
        {98'304, 1, u"1.5"},
        {98'304, 0, u"1"},               // no digits: the integer part alone
        {-98'304, 0, u"-1"},
        {69'632, 0, u"1"},
        {-32'768, 0, u"0"},
        {98'304, -1, u"1.5"},            // negative digits: the exact expansion
        {98'304, 3, u"1.500"},
        {-98'304, 1, u"-1.5"},
        {-32'768, 1, u"-0.5"},           // the sign survives an integer part of 0
        {68'813, 2, u"1.05"},            // a 0 digit does not end the fraction
        {65'535, 2, u"1.00"},            // 0.99998 rounds up into the integer part
        {65'535, 5, u"0.99998"},
        {1, -1, u"0.0000152587890625"},  // the exact expansion of 2^-16
        {1, 0, u"0"},
        {1, 3, u"0.000"},
        {INT32_MIN, 1, u"-32768.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Fixed(c.value, c.digits), c.expected) << c.value << " " << c.digits;
    const std::u16string many = Fixed(98'304, 1'000);
    // Strictly less than the area size, because the terminator needs a unit too.
    EXPECT_LT(many.size(), static_cast<size_t>(kNumberAreaSize)) << "cut to the working area";
    EXPECT_EQ(many.substr(0, 5), u"1.500");
    UStringPtr out;
    EXPECT_FALSE(numbers->FixedToText(out, nullptr, 1));
}

TEST_F(Numbers, TryParseStopsAtAnAcceptedEnding)
{
    int32_t value = -1;
    UStringPtr rest;
    // A blank may end a number, and it is not consumed: rest begins with the blank itself.
    EXPECT_EQ(numbers->TryParseInt(Make16(u"  12 apples").get(), &value, &rest), 0);
    EXPECT_EQ(value, 12);
    ASSERT_TRUE(rest);
    EXPECT_EQ(TextOf(rest), u" apples");

    // After a bad ending the signed call writes 0, while the unsigned call below keeps the 12 read
    // so far. Both return -1, and rest is filled on failure too.
    EXPECT_EQ(numbers->TryParseInt(Make16(u"12apples").get(), &value, nullptr), -1);
    EXPECT_EQ(value, 0);
    uint32_t unsignedValue = 0;
    EXPECT_EQ(numbers->TryParseUInt(Make16(u"12apples").get(), &unsignedValue, &rest), -1);
    EXPECT_EQ(unsignedValue, 12u);
    EXPECT_EQ(TextOf(rest), u"apples");

    // The marks 77 and "kept" show that a null text leaves both outputs as they were.
    value = 77;
    rest = Make16(u"kept");
    EXPECT_EQ(numbers->TryParseInt(nullptr, &value, &rest), -1);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(TextOf(rest), u"kept");

    int64_t wide = 0;
    EXPECT_EQ(numbers->TryParseInt64(Make16(u"-9223372036854775808").get(), &wide, nullptr), 0);
    EXPECT_EQ(wide, INT64_MIN);
    uint64_t unsignedWide = 0;
    EXPECT_EQ(numbers->TryParseUInt64(Make16(u"0xFFFFFFFFFFFFFFFF").get(), &unsignedWide, nullptr), 0);
    EXPECT_EQ(unsignedWide, UINT64_MAX);
}

TEST_F(Numbers, ParseFormsReportTheError)
{
    int32_t error = 5;
    EXPECT_EQ(numbers->ParseInt(Make16(u"0x20").get(), &error), 32);
    EXPECT_EQ(error, 0);
    // A leading 0 selects octal, so 020 is 2 * 8, just as 0x20 above is 2 * 16.
    EXPECT_EQ(numbers->ParseInt(Make16(u"020").get(), &error), 16);
    EXPECT_EQ(numbers->ParseInt(nullptr, &error), 0);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(numbers->ParseUInt(Make16(u"4294967296").get(), &error), 0u);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(numbers->ParseInt64(Make16(u"-5").get(), &error), -5);
    // The unsigned form refuses a minus sign; it does not wrap -5 to a huge value.
    EXPECT_EQ(numbers->ParseUInt64(Make16(u"-5").get(), &error), 0u);
    EXPECT_EQ(error, -1);

    EXPECT_EQ(numbers->ParseUInt64Base(Make16(u"777").get(), 8, &error), 511u);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(numbers->ParseUInt64Base(Make16(u"ff").get(), 0, &error), 0u);
    EXPECT_EQ(error, -1);
    EXPECT_EQ(numbers->ParseUInt64Base(nullptr, 10, &error), 0u);
    EXPECT_EQ(error, -1);
}

TEST_F(Numbers, TextToFixed)
{
    struct Case {
        const char16_t* text;
        int32_t value;
        int32_t error;
    };
    // Each value is the number times 65,536, so 1.0625 gives 69,632. A point needs a digit on both
    // sides, and a failed text gives 0 even when its integer part was readable. The long fraction
    // lies far below the smallest step, 1 / 65,536, and reads as 0 without an error.
    const Case cases[] = {
        {u"1.5", 98'304, 0},
        {u"2", 131'072, 0},
        {u"0.25", 16'384, 0},
        {u"1.0625", 69'632, 0},
        {u"-1.5", -98'304, 0},
        {u" -0.5", -32'768, 0},        // the sign of "-0" still counts
        {u"1.5 ", 98'304, 0},           // the accepted ending is no fraction digit
        {u"0.000000000000000000000000001", 0, 0},
        {u".5", 0, -1},
        {u"1.", 0, -1},
        {u"1.x", 0, -1},
        {u"abc", 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(EncodeUtf8(c.text));
        // No case expects 7, so an output that the call left unwritten would show.
        int32_t value = 7;
        int32_t error = 7;
        EXPECT_EQ(numbers->TextToFixed(&value, Make16(c.text).get(), &error), c.value);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(error, c.error);
    }
    int32_t error = 0;
    // With nowhere to put the value and no text, the call still reports its error.
    EXPECT_EQ(numbers->TextToFixed(nullptr, nullptr, &error), 0);
    EXPECT_EQ(error, -1);
}
