/*
 * Tests the calendar service: conversion between date parts and milliseconds since 1970, the
 * device clock, time zones, HTTP dates and short time texts. The fixture creates the calendar
 * after the base fixture is up and releases it before that goes down. Time comes from the
 * fixture's manual clock, which stands at 2001-09-09 01:46:40 UTC until a test moves it, so exact
 * values can be expected. Setting the device clock affects what later calls in the same test read,
 * so the order of steps matters there.
 */
#include "kernel/clock/DateTimeInterface.h"
#include "kernel/text/ToStringConverterInterface.h"
#include "platform/linux/PlatformClasses.h"
#include "tests/support/ScopedTimeZone.h"
#include "tests/support/StringFixture.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <iterator>
#include <limits>
#include <optional>
#include <ostream>
#include <string>

using namespace quellar;
using quellar::testing::ScopedTimeZone;
using quellar::testing::StringFixture;
using quellar::testing::TextOf;
using quellar::testing::VirtualSlot;

namespace quellar {

// The day of week counts as well, so a right date with a wrong weekday is unequal. It sits in the
// quellar namespace so that argument-dependent lookup finds it from inside EXPECT_EQ.
bool operator==(const DateTimeParts& a, const DateTimeParts& b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day && a.dayOfWeek == b.dayOfWeek
        && a.hour == b.hour && a.minute == b.minute && a.second == b.second && a.millisecond == b.millisecond;
}

// Lets GoogleTest print readable parts when a check fails, for example 2001-9-9 (0) 1:46:40.0,
// with the weekday in brackets.
std::ostream& operator<<(std::ostream& out, const DateTimeParts& p)
{
    return out << p.year << '-' << p.month << '-' << p.day << " (" << p.dayOfWeek << ") " << p.hour << ':'
               << p.minute << ':' << p.second << '.' << p.millisecond;
}

} // namespace quellar

namespace {

// Central European time as a POSIX rule, so no time-zone database is needed.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// The weekday comes before the hour, and 0 is Sunday. The time fields default to midnight, so
// Parts(1970, 1, 1, 4) is Thursday 00:00:00.000.
DateTimeParts Parts(int32_t year, int32_t month, int32_t day, int32_t dayOfWeek, int32_t hour = 0,
    int32_t minute = 0, int32_t second = 0, int32_t millisecond = 0)
{
    return DateTimeParts { year, month, day, dayOfWeek, hour, minute, second, millisecond };
}

class DateTime : public StringFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override { RegisterPlatformClasses(registry); }

    void SetUp() override
    {
        StringFixture::SetUp();
        calendar = Create<SystemDateTimeInterface>();
        ASSERT_TRUE(calendar);
    }

    void TearDown() override
    {
        calendar = nullptr;
        StringFixture::TearDown();
    }

    // A nonzero noZone leaves out the trailing GMT. A null result becomes the text <null>, so it
    // shows up in a comparison instead of being dereferenced.
    std::u16string HttpDate(const DateTimeParts& parts, int32_t noZone)
    {
        UStringPtr out;
        calendar->HttpDateText(out, &parts, noZone);
        return out ? std::u16string(TextOf(out)) : u"<null>";
    }

    std::u16string Time(const DateTimeParts* parts, const char16_t* mode)
    {
        UStringPtr out;
        calendar->TimeText(out, parts, mode);
        return out ? std::u16string(TextOf(out)) : u"<null>";
    }

    QuellarPtr<SystemDateTimeInterface> calendar;
};

} // namespace

TEST_F(DateTime, SlotsAndViews)
{
    EXPECT_EQ(VirtualSlot(&SystemDateTimeInterface::ToWallClock), 2u);
    EXPECT_EQ(VirtualSlot(&SystemDateTimeInterface::FromWallClock), 3u);
    EXPECT_EQ(VirtualSlot(&SystemDateTimeInterface::Now), 4u);
    EXPECT_EQ(VirtualSlot(&SystemDateTimeInterface::SetClock), 5u);
    EXPECT_EQ(VirtualSlot(&SystemDateTimeInterface::TimeText), 6u);
    EXPECT_EQ(VirtualSlot(&SystemDateTimeInterface::HttpDateText), 7u);
    EXPECT_EQ(VirtualSlot(&SystemDateTimeInterface::ParseHttpDate), 8u);
    EXPECT_EQ(VirtualSlot(&SystemDateTimeInterface::ConvertZone), 9u);

    EXPECT_EQ(calendar->QueryInterface(kAnyInterfaceId), calendar.get());
    auto* info = static_cast<ClassInfoInterface*>(calendar->QueryInterface(ClassInfoInterface::kId));
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->GetClassName(), "SystemDateTime");
    EXPECT_EQ(info->GetSharingKind(), 1);
    // Two different ids lead to the same class-info pointer, and asking that pointer for the
    // calendar interface leads back to where the query started.
    EXPECT_EQ(calendar->QueryInterface(kSharedInstanceId), info);
    EXPECT_EQ(info->QueryInterface(SystemDateTimeInterface::kId), calendar.get());
    EXPECT_EQ(calendar->QueryInterface(36), nullptr);
}

TEST_F(DateTime, CalendarArithmetic)
{
    struct Case {
        DateTimeParts parts;
        WallClockMs ms;
    };
    // The cases sit on the edges of the calendar rules: 2000 has a 29 February because it divides
    // by 400, while 1900 and 2100 have none. Times before 1970 are negative, so the last
    // millisecond of 1969 is a real -1, the same number ToWallClock returns for a date it refuses.
    const Case cases[] = {
        {Parts(1970, 1, 1, 4), 0},
        {Parts(2001, 9, 9, 0, 1, 46, 40), 1'000'000'000'000},
        {Parts(1969, 12, 31, 3, 23, 59, 59, 999), -1},
        {Parts(2000, 2, 29, 2), 951'782'400'000},
        {Parts(2100, 3, 1, 1), 4'107'542'400'000},
        {Parts(1900, 2, 28, 3, 12), -2'203'934'400'000},
        {Parts(1600, 1, 1, 6), -11'676'096'000'000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(calendar->ToWallClock(&c.parts), c.ms) << c.parts;
        DateTimeParts back;
        EXPECT_EQ(calendar->FromWallClock(c.ms, &back), 0);
        EXPECT_EQ(back, c.parts);
    }
    // Fields beyond their ranges carry over; the day of week is not read.
    DateTimeParts carried = Parts(2000, 13, 1, 5, 24);
    // Month 13 of 2000 is January 2001, which starts at 978,307,200,000, and hour 24 adds one more
    // day, giving 2 January 2001.
    EXPECT_EQ(calendar->ToWallClock(&carried), 978'307'200'000 + 86'400'000);
    // A null output is accepted, and the call still reports success.
    EXPECT_EQ(calendar->FromWallClock(0, nullptr), 0);
}

TEST_F(DateTime, DatesBeyondWhatMillisecondsHoldAreRefused)
{
    // The two ends of the range convert both ways; one millisecond beyond either is refused.
    for (const WallClockMs end : {std::numeric_limits<WallClockMs>::max(), std::numeric_limits<WallClockMs>::min()}) {
        DateTimeParts parts;
        ASSERT_EQ(calendar->FromWallClock(end, &parts), 0);
        EXPECT_EQ(calendar->ToWallClock(&parts), end) << parts;
        // The largest value ends in 807 milliseconds and the smallest falls on 192, so the step
        // gives 808 or 191. The field itself stays in its normal range and only the total
        // overflows.
        parts.millisecond += end > 0 ? 1 : -1;
        EXPECT_EQ(calendar->ToWallClock(&parts), -1) << parts;
    }

    const DateTimeParts newYear = Parts(2020, 1, 1, 3);
    ASSERT_EQ(calendar->SetClock(&newYear, 0), 0);
    // Null parts make ToWallClock read the device clock. The reading is kept here and compared
    // after the refused calls; the manual clock does not move in between.
    const WallClockMs deviceClock = calendar->ToWallClock(nullptr);
    constexpr int32_t kLargest = std::numeric_limits<int32_t>::max();
    constexpr int32_t kSmallest = std::numeric_limits<int32_t>::min();
    // The last millisecond falls in the year 292,278,994 and the first in -292,275,055, so the
    // second and third entries lie just one year outside. The entries with extreme field values
    // check that the arithmetic on the way to the total does not wrap round to a valid time.
    const DateTimeParts refused[] = {
        Parts(300'000'000, 1, 71, 0),
        Parts(292'278'995, 1, 1, 0),
        Parts(-292'275'056, 1, 1, 0),
        Parts(kLargest, 1, 1, 0),
        Parts(kSmallest, 1, 1, 0),
        Parts(kSmallest, kSmallest, kSmallest, 0, kSmallest, kSmallest, kSmallest, kSmallest),
    };
    for (const DateTimeParts& parts : refused) {
        EXPECT_EQ(calendar->ToWallClock(&parts), -1) << parts;
        for (const int32_t local : {0, 1}) {
            EXPECT_EQ(calendar->SetClock(&parts, local), -1) << parts << " local " << local;
            // ConvertZone rewrites the parts in place, so it gets a copy and the table entry stays
            // as it was for the next pass.
            DateTimeParts converted = parts;
            EXPECT_EQ(calendar->ConvertZone(&converted, local), -1) << parts << " local " << local;
        }
    }
    // Local parts whose month does not fit the C library's own field.
    DateTimeParts month = Parts(2000, kSmallest, 1, 0);
    // The C library's struct tm counts months from zero, so this month would need a value one
    // below the smallest int. Both calls read the parts as local time, ConvertZone because its
    // flag is 0 and SetClock because its flag is 1.
    EXPECT_EQ(calendar->ConvertZone(&month, 0), -1);
    EXPECT_EQ(calendar->SetClock(&month, 1), -1);
    EXPECT_EQ(Time(&month, u"24"), u"-13");
    EXPECT_EQ(calendar->ToWallClock(nullptr), deviceClock) << "a refused time leaves the clock as it was";

    // The device clock takes four-digit years only.
    const DateTimeParts clockRange[] = {
        Parts(1, 1, 1, 1), Parts(9999, 12, 31, 5, 23, 59, 59, 999), Parts(0, 12, 31, 0, 23, 59, 59, 999),
        Parts(10000, 1, 1, 6),
    };
    // Years 1 and 9999 are taken; years 0 and 10000 are refused, although ToWallClock could
    // express them.
    for (size_t i = 0; i < std::size(clockRange); ++i)
        EXPECT_EQ(calendar->SetClock(&clockRange[i], 0), i < 2 ? 0 : -1) << clockRange[i];
    // This is 9999-12-31 23:59:59.999. The two refused calls came after it and must not have
    // replaced it.
    EXPECT_EQ(calendar->ToWallClock(nullptr), 253'402'300'799'999) << "the last time taken";
}

TEST_F(DateTime, NowFollowsTheWallClockAndTheDeviceClock)
{
    // Until SetClock is called, the device clock and the wall clock agree.
    EXPECT_EQ(calendar->ToWallClock(nullptr), clock.Wall());
    DateTimeParts now;
    EXPECT_EQ(calendar->Now(nullptr, 0), -1);
    clock.SetWall(1'000'000'000'123);
    EXPECT_EQ(calendar->Now(&now, 0), 0);
    EXPECT_EQ(now, Parts(2001, 9, 9, 0, 1, 46, 40, 123));

    // Setting the clock moves this process's device clock, which keeps running with the wall clock.
    const DateTimeParts newYear = Parts(2020, 1, 1, 3);
    EXPECT_EQ(calendar->SetClock(&newYear, 0), 0);
    EXPECT_EQ(calendar->ToWallClock(nullptr), 1'577'836'800'000);
    clock.Advance(1'500);
    EXPECT_EQ(calendar->Now(&now, 0), 0);
    EXPECT_EQ(now, Parts(2020, 1, 1, 3, 0, 0, 1, 500));
    // Null parts mean the current time to ToWallClock, but SetClock refuses them.
    EXPECT_EQ(calendar->SetClock(nullptr, 0), -1);
}

TEST_F(DateTime, LocalTimeComesFromTheTimeZone)
{
    // POSIX rules count offsets westward, so CET-1 is one hour ahead of UTC. Summer time adds
    // another hour, which turns 01:46:40 into 03:46:40.
    const ScopedTimeZone zone(kCentralEurope);
    DateTimeParts now;
    EXPECT_EQ(calendar->Now(&now, 1), 0);
    EXPECT_EQ(now, Parts(2001, 9, 9, 0, 3, 46, 40)) << "summer time, two hours ahead";

    DateTimeParts winter = Parts(2021, 1, 15, 5, 23, 30, 0, 250);
    // A flag of 1 converts UTC to local time and 0 converts back. The hour added in winter moves
    // 23:30 on Friday to 00:30 on Saturday, so the day and weekday must change too, while the
    // milliseconds stay.
    EXPECT_EQ(calendar->ConvertZone(&winter, 1), 0);
    EXPECT_EQ(winter, Parts(2021, 1, 16, 6, 0, 30, 0, 250));
    EXPECT_EQ(calendar->ConvertZone(&winter, 0), 0);
    EXPECT_EQ(winter, Parts(2021, 1, 15, 5, 23, 30, 0, 250));
    EXPECT_EQ(calendar->ConvertZone(nullptr, 1), -1);

    const DateTimeParts localNoon = Parts(2021, 7, 1, 4, 12);
    // With the local flag set, noon in July is read as summer time, two hours ahead of UTC, so the
    // clock must stand at 10:00 UTC.
    EXPECT_EQ(calendar->SetClock(&localNoon, 1), 0);
    const DateTimeParts utcTen = Parts(2021, 7, 1, 4, 10);
    EXPECT_EQ(calendar->ToWallClock(nullptr), calendar->ToWallClock(&utcTen));
}

TEST_F(DateTime, HttpDates)
{
    const DateTimeParts date = Parts(1994, 11, 6, 0, 8, 49, 37);
    EXPECT_EQ(HttpDate(date, 0), u"Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(HttpDate(date, 1), u"Sun, 06 Nov 1994 08:49:37");

    DateTimeParts parsed;
    EXPECT_EQ(calendar->ParseHttpDate(Make16(u"Sun, 06 Nov 1994 08:49:37 GMT").get(), &parsed), 0);
    EXPECT_EQ(parsed, date);

    // Only the fixed form with a four-digit year and GMT is read, and upper and lower case matter
    // in the names. The older dashed form with a two-digit year and the C library's asctime form
    // are refused with -9 as well.
    const char16_t* rejected[] = {
        u"Sun, 06 Nov 1994 08:49:37 UTC",
        u"Sun, 06 nov 1994 08:49:37 GMT",
        u"sun, 06 Nov 1994 08:49:37 GMT",
        u"Sunday, 06-Nov-94 08:49:37 GMT",
        u"Sun Nov  6 08:49:37 1994",
        u"Sun, 06 Nov 1994 08-49-37 GMT",
        u"Sun, xx Nov 1994 08:49:37 GMT",
    };
    for (size_t i = 0; i < std::size(rejected); ++i)
        EXPECT_EQ(calendar->ParseHttpDate(Make16(rejected[i]).get(), &parsed), -9) << "case " << i;
    EXPECT_EQ(calendar->ParseHttpDate(nullptr, &parsed), -9);
    // The output may be null, in which case the result only tells whether the text is a valid
    // date.
    EXPECT_EQ(calendar->ParseHttpDate(Make16(u"Thu, 01 Jan 1970 00:00:00 GMT").get(), nullptr), 0);
}

TEST_F(DateTime, TimeText)
{
    // Hour, minute and second are different numbers, so finding 37 in the locale's form below can
    // only mean that the seconds were shown.
    const DateTimeParts parts = Parts(2020, 5, 4, 1, 13, 5, 37);
    EXPECT_EQ(Time(&parts, u"24"), u"13:05");
    EXPECT_EQ(Time(&parts, u"HH:MM:SS"), u"13:05");
    // Missing parts give the error number as text, not a null string.
    EXPECT_EQ(Time(nullptr, u"24"), u"-13");

    // The locale's own form: whatever it is, it shows the minutes and leaves the seconds out.
    const std::u16string local = Time(&parts, nullptr);
    EXPECT_NE(local.find(u"05"), std::u16string::npos);
    EXPECT_EQ(local.find(u"37"), std::u16string::npos);
}

TEST_F(DateTime, DisplayTextsOverTheCalendar)
{
    const auto texts = Create<ToStringConverterInterface>();
    ASSERT_TRUE(texts);
    struct Case {
        int32_t hour;
        int32_t minute;
        Ticks offset;
        const char16_t* expected;
    };
    // The offset is added to the base time before formatting: 12:00 plus 30 * 60 seconds gives
    // 12:30 PM. The hour has two digits on a 12-hour dial, so 13 becomes 01 and midnight becomes
    // 12 AM.
    const Case cases[] = {
        {12, 0, 30 * 60 * kTicksPerSecond, u"12:30 PM"},
        {13, 30, 0, u"01:30 PM"},
        {0, 30, 0, u"12:30 AM"},
    };
    UStringPtr out;
    for (const Case& c : cases) {
        DateTimeParts base;
        base.hour = c.hour;
        base.minute = c.minute;
        texts->TimeOfDayText(out, &base, c.offset, 1);
        ASSERT_TRUE(out);
        EXPECT_EQ(TextOf(out), c.expected) << c.hour;
    }
    texts->DateText(out, 951'782'400'000);
    EXPECT_EQ(TextOf(out), u"2000.02.29");
    // Zero is not taken as 1 January 1970 here but stands for the current day.
    texts->DateText(out, 0);
    EXPECT_EQ(TextOf(out), u"2001.09.09") << "today by the manual wall clock";
}
