/*
 * Makes a ToStringConverterInterface through the registry and compares the display texts it
 * produces with literal ones. The fixture's helpers each wrap one operation in a lambda and pass
 * it to Text, which supplies the output pointer and turns the result into a plain string. The
 * words, dates and decoded bytes come from the fakes of TextServicesFixture, so the results do not
 * depend on the machine's language or clock. The converter is created after the base fixture is
 * set up and released before it is torn down.
 */
#include "kernel/text/StringBuilder.h"
#include "kernel/text/ToStringConverterInterface.h"
#include "tests/kernel/TextServicesFixture.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace quellar;
using quellar::testing::FakeCalendar;
using quellar::testing::FakeDataBuffer;
using quellar::testing::FakeInternationalizer;
using quellar::testing::TextOf;
using quellar::testing::TextServicesFixture;
using quellar::testing::VirtualSlot;

namespace {

// Steps of 1,024 kept in 64 bits, since GiB x 2 and TiB go beyond the range of a 32-bit integer.
constexpr int64_t KiB = 1'024;
constexpr int64_t MiB = KiB * KiB;
constexpr int64_t GiB = MiB * KiB;
constexpr int64_t TiB = GiB * KiB;

class DisplayTexts : public TextServicesFixture {
protected:
    void SetUp() override
    {
        TextServicesFixture::SetUp();
        // Has to follow the base SetUp, which registers the services. The converter reads its unit
        // words at this point, so translations must be in the table by then.
        converter = Create<ToStringConverterInterface>();
        ASSERT_TRUE(converter);
    }

    void TearDown() override
    {
        // Released first, so that the object does not outlive the kernel services the base fixture
        // takes down.
        converter = nullptr;
        TextServicesFixture::TearDown();
    }

    // The lambdas passed in spell out their reference return type. With a deduced type they would
    // return a copy, and the reference given back by std::function would refer to a temporary.
    std::u16string Text(const std::function<UStringPtr&(ToStringConverterInterface&, UStringPtr&)>& make)
    {
        UStringPtr out;
        make(*converter, out);
        // Marks a null result with a text of its own, so that a test can tell it from an empty
        // string.
        return out ? std::u16string(TextOf(out)) : u"<null>";
    }

    std::u16string Bytes(int64_t v)
    {
        return Text([v](ToStringConverterInterface& c, UStringPtr& o) -> UStringPtr& { return c.BytesToText(o, v); });
    }

    std::u16string Rate(int64_t v)
    {
        return Text([v](ToStringConverterInterface& c, UStringPtr& o) -> UStringPtr& { return c.RateText(o, v); });
    }

    std::u16string Ratio(int64_t whole, int64_t part)
    {
        return Text([=](ToStringConverterInterface& c, UStringPtr& o) -> UStringPtr& {
            return c.RatioText(o, whole, part);
        });
    }

    std::u16string Fixed8(int32_t v)
    {
        // The operation takes a pointer to the number, so `v` is captured by reference. It lives
        // until the call is over.
        return Text([&v](ToStringConverterInterface& c, UStringPtr& o) -> UStringPtr& { return c.Fixed8Text(o, &v); });
    }

    std::u16string Duration(Ticks t, const char16_t* suffix)
    {
        return Text([&](ToStringConverterInterface& c, UStringPtr& o) -> UStringPtr& {
            // A null suffix is passed on as a null pointer and not as an empty string, so that
            // this case can be tested too.
            return c.DurationText(o, t, suffix ? Make16(suffix) : UStringPtr());
        });
    }

    std::u16string TimeOfDay(const DateTimeParts* base, Ticks offset, int32_t ampm)
    {
        return Text([&](ToStringConverterInterface& c, UStringPtr& o) -> UStringPtr& {
            return c.TimeOfDayText(o, base, offset, ampm);
        });
    }

    std::u16string AppendedTime(Ticks t, int32_t unit, int32_t seconds)
    {
        QuellarUStringBuilder builder;
        // Put in first to show that AppendTimeText adds to what the builder holds and does not
        // replace it.
        builder.AppendChar(u'>');
        converter->AppendTimeText(&builder, t, unit, seconds);
        return std::u16string(builder.GetText(), builder.length());
    }

    std::u16string Preview(const std::string& bytes, int32_t maximum)
    {
        QuellarPtr<DataBufferInterface> buffer(new FakeDataBuffer(bytes));
        return Text([&](ToStringConverterInterface& c, UStringPtr& o) -> UStringPtr& {
            return c.TextPreview(o, buffer.get(), maximum);
        });
    }

    std::u16string LookAlike(const char16_t* text)
    {
        return Text([&](ToStringConverterInterface& c, UStringPtr& o) -> UStringPtr& {
            // The temporary string lives until the end of the full expression, so the raw pointer
            // stays valid throughout the call.
            return c.LookAlikeText(o, Make16(text).get());
        });
    }

    QuellarPtr<ToStringConverterInterface> converter;
};

} // namespace

// Callers reach a virtual function by its position in the table, so moving a declaration in the
// interface breaks them even though the code still compiles. The checked positions are spread out
// to catch an insertion in between.
TEST_F(DisplayTexts, SlotsAndSharing)
{
    EXPECT_EQ(VirtualSlot(&ToStringConverterInterface::BytesToText), 2u);
    EXPECT_EQ(VirtualSlot(&ToStringConverterInterface::Fixed8Text), 5u);
    EXPECT_EQ(VirtualSlot(&ToStringConverterInterface::TimeOfDayText), 9u);
    EXPECT_EQ(VirtualSlot(&ToStringConverterInterface::DurationText), 11u);
    EXPECT_EQ(VirtualSlot(&ToStringConverterInterface::LookAlikeText), 14u);
    EXPECT_NE(converter->QueryInterface(kSharedInstanceId), nullptr) << "a shared instance";
}

TEST_F(DisplayTexts, ByteCountsAndRates)
{
    EXPECT_EQ(Bytes(0), u"0 Bytes");
    EXPECT_EQ(Bytes(1'023), u"1023 Bytes");
    EXPECT_EQ(Bytes(1'536), u"1.5 KB");
    // The larger unit does not start at its own size: 2 MiB and 2.5 MiB are still given in KB,
    // while 3 MiB is given in MB. Likewise 1.5 GiB is given in MB and 2 GiB in GB.
    EXPECT_EQ(Bytes(2 * MiB), u"2048.0 KB");
    EXPECT_EQ(Bytes(5 * MiB / 2), u"2560.0 KB");
    EXPECT_EQ(Bytes(3 * MiB), u"3.0 MB");
    EXPECT_EQ(Bytes(3 * GiB / 2), u"1536.0 MB");
    EXPECT_EQ(Bytes(2 * GiB), u"2.0 GB");
    EXPECT_EQ(Bytes(3 * TiB / 2), u"1.5 TB");
    // 2,047 / 1,024 is 1.999, which would read 2.0 if it were rounded.
    EXPECT_EQ(Bytes(KiB + 1'023), u"1.9 KB") << "the tenths are truncated";

    // Rates change units at points of their own: 1 GiB per second is already given in GBPS.
    EXPECT_EQ(Rate(MiB), u"1024.0 KBPS");
    EXPECT_EQ(Rate(5 * MiB), u"5.0 MBPS");
    EXPECT_EQ(Rate(GiB), u"1.0 GBPS");
    EXPECT_EQ(Rate(100), u"100 BPS");

    // Zero becomes a dash here, where BytesToText writes "0 Bytes". Other counts read the same in
    // both.
    EXPECT_EQ(Text([](ToStringConverterInterface& c, UStringPtr& o) -> UStringPtr& { return c.BytesOrDash(o, 0); }),
        u"-");
    EXPECT_EQ(Text([](ToStringConverterInterface& c, UStringPtr& o) -> UStringPtr& {
        return c.BytesOrDash(o, 1'536);
    }), u"1.5 KB");
}

class TranslatedDisplayTexts : public DisplayTexts {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        // Comes first because it clears the table that the next lines fill.
        DisplayTexts::BeforeInitialize(registry);
        FakeInternationalizer::table["KB"] = u"KiB";
        FakeInternationalizer::table["hours"] = u"h";
    }
};

TEST_F(TranslatedDisplayTexts, UnitWordsComeFromTheTableAsItWasWhenMade)
{
    EXPECT_EQ(Bytes(1'536), u"1.5 KiB");
    // The converter already exists, so this change must not show in the text below.
    FakeInternationalizer::table["KB"] = u"later";
    EXPECT_EQ(Bytes(1'536), u"1.5 KiB");
    EXPECT_EQ(AppendedTime(3'720 * kTicksPerSecond, 1, 0), u">1:02 h");
}

TEST_F(DisplayTexts, SmallNumberTexts)
{
    EXPECT_EQ(Text([](ToStringConverterInterface& c, UStringPtr& o) -> UStringPtr& {
        return c.RectText(o, 1, 2, 3, -4);
    }), u"{1, 2, 3, -4}");

    // The value is in 1/256 units: 384 / 256 = 1.5. The tenths are rounded, so 255 / 256 = 0.996
    // gives 1.0.
    EXPECT_EQ(Fixed8(384), u"1.5");
    EXPECT_EQ(Fixed8(255), u"1.0");
    EXPECT_EQ(Fixed8(0), u"0.0");
    EXPECT_EQ(Fixed8(-384), u"-1.5") << "the sign, then the magnitude";
    EXPECT_EQ(Fixed8(-26), u"-0.1");

    // The second number is divided by the first: 2 / 3 = 0.67 gives 0.7. A quotient of 100 is
    // still shown, while 101, a first number of zero or a negative second one gives a dash.
    EXPECT_EQ(Ratio(3, 2), u"0.7");
    EXPECT_EQ(Ratio(1, 2), u"2.0");
    EXPECT_EQ(Ratio(10, 1'000), u"100.0");
    EXPECT_EQ(Ratio(1, 101), u"-");
    EXPECT_EQ(Ratio(0, 1), u"-");
    EXPECT_EQ(Ratio(4, -1), u"-");

    EXPECT_EQ(Text([](ToStringConverterInterface& c, UStringPtr& o) -> UStringPtr& {
        // 3,725 s is 1 h, 2 min and 5 s. The hour is not padded, but minutes and seconds are.
        return c.ClockText(o, 3'725 * kTicksPerSecond);
    }), u"1:02:05");
    EXPECT_EQ(Text([](ToStringConverterInterface& c, UStringPtr& o) -> UStringPtr& { return c.ClockText(o, -1); }),
        u"-");
}

TEST_F(DisplayTexts, Durations)
{
    // These two small negative values stand for no duration, while minus 61 s further down is
    // shown as a real time with its sign.
    EXPECT_EQ(Duration(-1, u"d "), u"-");
    EXPECT_EQ(Duration(-10'000, u"d "), u"-");
    EXPECT_EQ(Duration(3'723 * kTicksPerSecond, u"d "), u"01:02:03");
    // 93,784 s is one day of 86,400 s plus 7,384 s, which is 2 h, 3 min and 4 s.
    EXPECT_EQ(Duration(93'784 * kTicksPerSecond, u"d "), u"1d 02:03:04");
    EXPECT_EQ(Duration(-61 * kTicksPerSecond, u"d "), u"-00:01:01");
    // Without a suffix nothing separates the day count from the hours, so 2 days and 00:00:00 run
    // together as 200:00:00.
    EXPECT_EQ(Duration(2 * 86'400 * kTicksPerSecond, nullptr), u"200:00:00");

    // The operation releases the suffix it was handed.
    UStringPtr suffix = Make16(u" days, ");
    // Read before the call, so the check does not depend on how many references the string starts
    // with.
    const int32_t before = suffix->refBlock()->count.load();
    UStringPtr out;
    converter->DurationText(out, 86'400 * kTicksPerSecond, suffix);
    EXPECT_EQ(suffix->refBlock()->count.load(), before);
    EXPECT_EQ(TextOf(out), u"1 days, 00:00:00");

    // The last two arguments choose the unit word and the seconds. Minutes are padded when they
    // lead, as in 05:07, hours are not, and a unit argument of 0 leaves the word out.
    EXPECT_EQ(AppendedTime((5 * 60 + 7) * kTicksPerSecond, 1, 1), u">05:07 min");
    EXPECT_EQ(AppendedTime((62 * 60) * kTicksPerSecond, 1, 0), u">1:02 hours");
    EXPECT_EQ(AppendedTime((62 * 60 + 9) * kTicksPerSecond, 0, 1), u">1:02:09");
}

TEST_F(DisplayTexts, TimeOfDayUsesTheTwelveHourClock)
{
    struct Case {
        int32_t hour;
        int32_t minute;
        Ticks offset;
        int32_t ampm;
        const char16_t* expected;
    };
    // Added to 23:45 it gives 24:15, which must come out as 00:15, or 12:15 AM on the twelve-hour
    // clock. Hour 0 and hour 12 are both written as 12.
    const Ticks halfHour = 30 * 60 * kTicksPerSecond;
    const Case cases[] = {
        {12, 0, halfHour, 1, u"12:30 PM"},
        {13, 30, 0, 1, u"01:30 PM"},
        {0, 30, 0, 1, u"12:30 AM"},
        {11, 59, 0, 1, u"11:59 AM"},
        {23, 45, halfHour, 1, u"12:15 AM"},  // wraps past midnight
        {13, 30, 0, 0, u"13:30"},
        {23, 45, halfHour, 0, u"00:15"},
    };
    for (const Case& c : cases) {
        DateTimeParts base;
        base.hour = c.hour;
        base.minute = c.minute;
        EXPECT_EQ(TimeOfDay(&base, c.offset, c.ampm), c.expected) << c.hour << ":" << c.minute;
    }
    DateTimeParts base;
    // Without a base time, or with a negative offset, there is no time to show, and both give a
    // dash.
    EXPECT_EQ(TimeOfDay(nullptr, 0, 1), u"-");
    EXPECT_EQ(TimeOfDay(&base, -1, 1), u"-");
}

TEST_F(DisplayTexts, DateTextReadsTheGivenTimeOrNow)
{
    EXPECT_EQ(Text([](ToStringConverterInterface& c, UStringPtr& o) -> UStringPtr& {
        return c.DateText(o, 1'000'000'000'000);
    }), u"2001.09.09");
    // The converter must hand the time to the calendar unchanged and just once. A time of 0, tried
    // next, means the present, so the date comes from the calendar's `now`.
    EXPECT_EQ(FakeCalendar::converted, std::vector<WallClockMs> {1'000'000'000'000});
    EXPECT_EQ(Text([](ToStringConverterInterface& c, UStringPtr& o) -> UStringPtr& { return c.DateText(o, 0); }),
        u"1999.01.02");
}

TEST_F(DisplayTexts, TextPreview)
{
    // The first three bytes are kept, with the tab turned into a space, and the marker is added on
    // top of the maximum. With a maximum of exactly five nothing is cut and no marker appears.
    EXPECT_EQ(Preview("ab\tcd", 3), u"ab [...]");
    EXPECT_EQ(Preview("ab\tcd", 5), u"ab cd");
    // The first two bytes form a valid UTF-8 sequence and become one character. The stray 0xFF
    // becomes 0xDC00 + 0xFF = 0xDCFF, so its value is not lost.
    EXPECT_EQ(Preview("\xC3\xA9\xFF", 10), u"\u00E9\xDCFF") << "code page 0, bytes above 0x7F kept";
    EXPECT_EQ(Preview("", 10), u"");
    // A negative maximum keeps no characters, and only the marker remains.
    EXPECT_EQ(Preview("abc", -1), u"[...]");
    EXPECT_EQ(Text([](ToStringConverterInterface& c, UStringPtr& o) -> UStringPtr& {
        return c.TextPreview(o, nullptr, 10);
    }), u"<null>");
}

TEST_F(DisplayTexts, LookAlikeText)
{
    // The first four letters are Cyrillic and come out as the Latin letters they resemble, so the
    // third becomes c and not s. Spaces and the full stop are dropped.
    EXPECT_EQ(LookAlike(u"\u0422 \u0435 \u0441 \u0442. 01"), u"tect01");
    EXPECT_EQ(LookAlike(u"IO-l"), u"10-1");
    EXPECT_EQ(LookAlike(u"\u0412\u0410\u0417\u0410 \"Lo\"\r\n"), u"ba3a10");
    // The Cyrillic letter has no look-alike here and keeps its case, since the fake converter
    // lowers only A to Z.
    EXPECT_EQ(LookAlike(u"Z\u0416"), u"z\u0416");

    UStringPtr empty;
    UString::Empty(empty);
    UStringPtr out;
    // Compares pointers, not text: null input, and input of which nothing is left, must both give
    // the one shared empty string.
    EXPECT_EQ(converter->LookAlikeText(out, nullptr).get(), empty.get());
    EXPECT_EQ(converter->LookAlikeText(out, Make16(u" . ").get()).get(), empty.get());
}
