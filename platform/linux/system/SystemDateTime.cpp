/*
 * Turns wall-clock milliseconds since 1970 into calendar fields and back, in UTC by its own day
 * arithmetic and in local time through the C library, and writes and reads dates as text. UTC
 * conversions pass through a day count: PartsToWallClock and WallClockToParts handle the time of
 * day and leave the date to DaysFromCivil and CivilFromDays. The state shared between calls is one
 * atomic offset, which SetClock stores and DeviceNow adds to the host's clock. The time locale is
 * loaded by the constructor, read by TimeText and freed by the destructor.
 */
#include "platform/linux/system/SystemDateTime.h"

#include "kernel/string/StringConverterInterface.h"
#include "kernel/text/StringFunctions.h"
#include "os/Clocks.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <langinfo.h>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace quellar {

namespace {

constexpr int64_t kMsPerDay = 86'400'000;

// Sunday is index 0, as in tm_wday, so dayOfWeek and the index from FindName need no shift.
constexpr std::array<const char16_t*, 7> kDayNames = { u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat" };
// Index 0 is January while DateTimeParts counts months from 1, hence the shift by one wherever
// this table is used.
constexpr std::array<const char16_t*, 12> kMonthNames = { u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun", u"Jul",
    u"Aug", u"Sep", u"Oct", u"Nov", u"Dec" };

// Rounds toward minus infinity where C++ division rounds toward zero: -1 ms over a day's length
// gives day -1, not day 0, which keeps times before 1970 on the right date.
int64_t FloorDiv(int64_t a, int64_t b)
{
    return a / b - (a % b != 0 && (a < 0) != (b < 0));
}

// For a positive b the result lies in 0 to b - 1, also for a negative a: FloorMod(-1, 7) is 6.
int64_t FloorMod(int64_t a, int64_t b)
{
    return a - FloorDiv(a, b) * b;
}

// Days since 1970-01-01 of a proleptic Gregorian date, month 1-12 (H. Hinnant's algorithm).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day)
{
    // Years are counted from March, so a leap day falls at the end of its year and the month
    // formula below need not know about it. January and February belong to the year before.
    year -= month <= 2;
    const int64_t era = FloorDiv(year, 400);
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era is 400 years or 146,097 days; the last constant moves day 0 to 1970-01-01. For that
    // date the year becomes 1969, era 4, yearOfEra 369, dayOfYear 306 and dayOfEra 135,080, and 4
    // * 146,097 + 135,080 - 719,468 is 0.
    return era * 146'097 + dayOfEra - 719'468;
}

// The inverse of DaysFromCivil, with the same March-based years. It fills only year, month and
// day; the caller sets the other fields.
void CivilFromDays(int64_t days, DateTimeParts& parts)
{
    days += 719'468;
    const int64_t era = FloorDiv(days, 146'097);
    const int64_t dayOfEra = days - era * 146'097;
    // Takes out the leap days passed so far before dividing by 365, so the last day of a leap year
    // does not spill into the next year.
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1'460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;
    const int64_t month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    // January and February go back to the calendar year that DaysFromCivil took them from: day 0
    // gives yearOfEra 369 in era 4 and month 1, so 369 + 1600 + 1 = 1970.
    parts.year = static_cast<int32_t>(yearOfEra + era * 400 + (month <= 2));
    parts.month = static_cast<int32_t>(month);
    parts.day = static_cast<int32_t>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
}

// The wall clock of UTC parts whose fields carry over; none when the sum leaves what milliseconds
// hold (about 292 million years either side of 1970).
std::optional<WallClockMs> PartsToWallClock(const DateTimeParts& parts)
{
    // Every field is 32 bits, so the day count and the time of day stay far inside 64 bits; their
    // sum in milliseconds is worked out wider, as the earliest day in milliseconds alone lies below
    // the 64-bit range that its time of day brings it back into.
    const int64_t months = int64_t { parts.year } * 12 + (int64_t { parts.month } - 1);
    // Months carry into years first, then the day is added to the first of that month. Month 13 of
    // 2023 becomes January 2024, month 0 becomes December 2022, and day 0 is the last day of the
    // month before.
    const int64_t days = DaysFromCivil(FloorDiv(months, 12), FloorMod(months, 12) + 1, 1) + parts.day - 1;
    const int64_t timeOfDay = int64_t { parts.hour } * 3'600'000 + int64_t { parts.minute } * 60'000
        + int64_t { parts.second } * 1'000 + parts.millisecond;
    const __int128 ms = __int128 { days } * kMsPerDay + timeOfDay;
    if (ms < std::numeric_limits<WallClockMs>::min() || ms > std::numeric_limits<WallClockMs>::max())
        return std::nullopt;
    return static_cast<WallClockMs>(ms);
}

DateTimeParts WallClockToParts(WallClockMs ms)
{
    DateTimeParts parts;
    const int64_t days = FloorDiv(ms, kMsPerDay);
    // From the remainder: the day count of the earliest times multiplied back would step below
    // the 64-bit range.
    int64_t inDay = ms % kMsPerDay;
    // A time before 1970 leaves a negative remainder: -1 ms becomes 86,399,999, which is
    // 23:59:59.999 of day -1.
    if (inDay < 0)
        inDay += kMsPerDay;
    CivilFromDays(days, parts);
    // Day 0 was a Thursday, index 4. Day -1 gives 3, Wednesday.
    parts.dayOfWeek = static_cast<int32_t>(FloorMod(days + 4, 7));
    parts.hour = static_cast<int32_t>(inDay / 3'600'000);
    parts.minute = static_cast<int32_t>(inDay / 60'000 % 60);
    parts.second = static_cast<int32_t>(inDay / 1'000 % 60);
    parts.millisecond = static_cast<int32_t>(inDay % 1'000);
    return parts;
}

// The device clock is kept to four-digit years, so its offset over the host's clock and every
// reading of it stay far inside 64 bits.
constexpr WallClockMs kEarliestDeviceClock = -62'135'596'800'000; // 0001-01-01 00:00:00.000
constexpr WallClockMs kLatestDeviceClock = 253'402'300'799'999;  // 9999-12-31 23:59:59.999

// The C library's broken-down form of the parts; none when the year or the month does not fit
// its field there.
std::optional<std::tm> PartsToTm(const DateTimeParts& parts)
{
    const int64_t year = int64_t { parts.year } - 1900;
    const int64_t month = int64_t { parts.month } - 1;
    // Only the lower bounds need a check, as both subtractions move a 32-bit value downwards.
    if (year < std::numeric_limits<int>::min() || month < std::numeric_limits<int>::min())
        return std::nullopt;
    std::tm tm {};
    tm.tm_year = static_cast<int>(year);
    tm.tm_mon = static_cast<int>(month);
    tm.tm_mday = parts.day;
    tm.tm_wday = parts.dayOfWeek;
    tm.tm_hour = parts.hour;
    tm.tm_min = parts.minute;
    tm.tm_sec = parts.second;
    // Leaves it to mktime to find out whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    return tm;
}

// Undoes the shifts of PartsToTm; the milliseconds come in separately because std::tm has no field
// for them.
DateTimeParts TmToParts(const std::tm& tm, int32_t millisecond)
{
    DateTimeParts parts;
    parts.year = tm.tm_year + 1900;
    parts.month = tm.tm_mon + 1;
    parts.day = tm.tm_mday;
    parts.dayOfWeek = tm.tm_wday;
    parts.hour = tm.tm_hour;
    parts.minute = tm.tm_min;
    parts.second = tm.tm_sec;
    parts.millisecond = millisecond;
    return parts;
}

// The result belongs to the caller, who frees it with freelocale. It can still be null if both
// attempts fail.
locale_t LoadTimeLocale()
{
    if (locale_t user = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(nullptr)))
        return user;
    return newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
}

// The locale's time format with its seconds taken out, together with the separator before them
// ("%H:%M:%S" -> "%H:%M") or, where no separator precedes them, the unit word after them.
std::string FormatWithoutSeconds(locale_t locale)
{
    std::string format = nl_langinfo_l(T_FMT, locale);
    // %r and %T are shorthands with the seconds hidden inside, so they are spelled out before the
    // search. "%r" becomes "%I:%M:%S %p" when the locale has no form of its own, and ends as
    // "%I:%M %p".
    if (const size_t at = format.find("%r"); at != std::string::npos) {
        const std::string twelveHour = nl_langinfo_l(T_FMT_AMPM, locale);
        format.replace(at, 2, twelveHour.empty() ? "%I:%M:%S %p" : twelveHour);
    }
    if (const size_t at = format.find("%T"); at != std::string::npos)
        format.replace(at, 2, "%H:%M:%S");

    for (size_t i = 0; i + 1 < format.size(); ++i) {
        if (format[i] != '%')
            continue;
        size_t conversion = i + 1;
        // E and O are modifiers between the percent sign and the conversion letter, so "%OS"
        // counts as seconds too.
        if (format[conversion] == 'E' || format[conversion] == 'O')
            ++conversion;
        if (conversion >= format.size() || format[conversion] != 'S') {
            // Skips the whole conversion. In "%%S" the second percent sign is thereby passed over
            // and the S stays plain text.
            i = conversion;
            continue;
        }
        size_t begin = i;
        size_t end = conversion + 1;
        if (begin > 0 && std::string_view(":.,").find(format[begin - 1]) != std::string_view::npos) {
            --begin;
        } else {
            // With no separator in front, the text after the seconds up to the next space or
            // conversion is taken as their unit and goes with them.
            while (end < format.size() && format[end] != '%' && format[end] != ' ')
                ++end;
        }
        format.erase(begin, end - begin);
        break;
    }
    return format.empty() ? "%H:%M" : format;
}

// A null mode is not an error; TimeText then uses the locale's own form.
bool IsTwentyFourHourMode(const char16_t* mode)
{
    if (!mode)
        return false;
    const std::u16string_view name(mode);
    return name == u"24" || name == u"HH:MM:SS";
}

// Reads a number of at most `width` characters at `position` as sscanf's "%0<width>d" does:
// spaces skipped first, then an optional sign and digits inside the width.
bool ScanField(std::u16string_view text, size_t& position, size_t width, int32_t& value)
{
    while (position < text.size() && text[position] == u' ')
        ++position;
    // The width starts after the skipped spaces, so they do not use it up. For " 6 Nov" with width
    // 2 the scan covers "6 " and yields 6.
    const size_t end = std::min(text.size(), position + width);
    bool negative = false;
    if (position < end && (text[position] == u'-' || text[position] == u'+')) {
        negative = text[position] == u'-';
        ++position;
    }
    const size_t digitsStart = position;
    // The widths passed here are 2 and 4, so the number stays at or below 9999. A much larger
    // width could overflow the 32 bits.
    int32_t magnitude = 0;
    while (position < end && text[position] >= u'0' && text[position] <= u'9')
        magnitude = magnitude * 10 + (text[position++] - u'0');
    // A sign alone is no number. On this path value keeps its old content, though position may
    // have moved.
    if (position == digitsStart)
        return false;
    value = negative ? -magnitude : magnitude;
    return true;
}

// Moves position only on a match.
bool ScanLiteral(std::u16string_view text, size_t& position, char16_t unit)
{
    if (position >= text.size() || text[position] != unit)
        return false;
    ++position;
    return true;
}

// The index of the three-letter name at `position`, or -1.
template<size_t N>
int32_t FindName(std::u16string_view text, size_t position, const std::array<const char16_t*, N>& names)
{
    for (size_t i = 0; i < N; ++i) {
        // The comparison is case-sensitive. substr throws when position lies past the end, so the
        // caller has to check the length first.
        if (text.substr(position, 3) == names[i])
            return static_cast<int32_t>(i);
    }
    return -1;
}

constexpr ResultCode kNotAnHttpDate = -9;

} // namespace

SystemDateTime::SystemDateTime()
    : SystemDateTimeInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , timeLocale_(LoadTimeLocale())
{
}

SystemDateTime::~SystemDateTime()
{
    // freelocale must not be given a null locale, which LoadTimeLocale can return.
    if (timeLocale_)
        freelocale(timeLocale_);
}

InterfaceView* SystemDateTime::QueryInterface(InterfaceId id)
{
    if (id == SystemDateTimeInterface::kId || id == kAnyInterfaceId)
        return static_cast<SystemDateTimeInterface*>(this);
    return AnswerClassInfo(id);
}

// The offset is a lone value that guards no other data, so relaxed order is enough. Because an
// offset is kept and not a fixed time, the device clock runs on after it is set.
WallClockMs SystemDateTime::DeviceNow() const
{
    return os::WallClockNowMs() + deviceOffset_.load(std::memory_order_relaxed);
}

std::optional<WallClockMs> SystemDateTime::LocalToWallClock(const DateTimeParts& parts)
{
    std::optional<std::tm> tm = PartsToTm(parts);
    if (!tm)
        return std::nullopt;
    errno = 0;
    const time_t seconds = mktime(&*tm);
    // -1 is also the proper answer for one second before 1970, so errno, cleared before the call,
    // tells a failure from that time.
    if (seconds == static_cast<time_t>(-1) && errno != 0)
        return std::nullopt;
    WallClockMs ms = 0;
    if (__builtin_mul_overflow(int64_t { seconds }, 1'000, &ms) || __builtin_add_overflow(ms, parts.millisecond, &ms))
        return std::nullopt;
    return ms;
}

bool SystemDateTime::WallClockToLocal(WallClockMs ms, DateTimeParts& parts)
{
    // Rounding down keeps the milliseconds in 0 to 999: -1 ms is second -1 with 999 ms. If the C
    // library cannot place the second, parts stays untouched, which Now and ConvertZone rely on.
    const auto seconds = static_cast<time_t>(FloorDiv(ms, 1'000));
    std::tm tm {};
    if (!localtime_r(&seconds, &tm))
        return false;
    parts = TmToParts(tm, static_cast<int32_t>(FloorMod(ms, 1'000)));
    return true;
}

WallClockMs SystemDateTime::ToWallClock(const DateTimeParts* parts)
{
    // Null parts ask for the present time of the device clock.
    if (!parts)
        return DeviceNow();
    return PartsToWallClock(*parts).value_or(-1);
}

ResultCode SystemDateTime::FromWallClock(WallClockMs ms, DateTimeParts* out)
{
    if (out)
        *out = WallClockToParts(ms);
    return Result::Ok;
}

ResultCode SystemDateTime::Now(DateTimeParts* out, int32_t local)
{
    if (!out)
        return Result::Failed;
    const WallClockMs now = DeviceNow();
    // When the local time cannot be worked out, the UTC fields are given instead and the call
    // still succeeds.
    if (!local || !WallClockToLocal(now, *out))
        *out = WallClockToParts(now);
    return Result::Ok;
}

ResultCode SystemDateTime::SetClock(const DateTimeParts* parts, int32_t local)
{
    if (!parts)
        return Result::Failed;
    const std::optional<WallClockMs> target = local ? LocalToWallClock(*parts) : PartsToWallClock(*parts);
    // The range is checked before the store, so a refused time leaves the device clock as it was.
    if (!target || *target < kEarliestDeviceClock || *target > kLatestDeviceClock)
        return Result::Failed;
    deviceOffset_.store(*target - os::WallClockNowMs(), std::memory_order_relaxed);
    return Result::Ok;
}

QuellarPtr<QuellarUString>& SystemDateTime::TimeText(QuellarPtr<QuellarUString>& out, const DateTimeParts* parts,
    const char16_t* mode)
{
    // Null parts, or parts that std::tm cannot hold, are answered with a string made from the
    // InvalidArgument code.
    const std::optional<std::tm> tm = parts ? PartsToTm(*parts) : std::nullopt;
    if (!tm)
        return UString::FromInt(out, Result::InvalidArgument);
    // The 24-hour form is fixed; otherwise the user's locale decides the order, the separators and
    // any AM/PM mark.
    const std::string format = IsTwentyFourHourMode(mode) ? "%H:%M" : FormatWithoutSeconds(timeLocale_);
    char text[100];
    const size_t length = strftime_l(text, sizeof text, format.c_str(), &*tm, timeLocale_);
    return UString::FromMultiByte(out, text, kCodePageDefault, static_cast<int32_t>(length));
}

QuellarPtr<QuellarUString>& SystemDateTime::HttpDateText(QuellarPtr<QuellarUString>& out,
    const DateTimeParts* parts, int32_t noZone)
{
    if (!parts) {
        out = nullptr;
        return out;
    }
    // Names come from the fixed English tables, not the locale. FloorMod keeps the table index in
    // range for fields outside theirs: weekday -1 is written as Sat and month 13 as Jan, while the
    // year is written as given.
    return UString::Format(out, u"%ls, %02d %ls %04d %02d:%02d:%02d%ls", kDayNames[FloorMod(parts->dayOfWeek, 7)],
        parts->day, kMonthNames[FloorMod(parts->month - 1, 12)], parts->year, parts->hour, parts->minute,
        parts->second, noZone ? u"" : u" GMT");
}

ResultCode SystemDateTime::ParseHttpDate(const QuellarUString* text, DateTimeParts* out)
{
    if (!text)
        return kNotAnHttpDate;
    const std::u16string_view date(text->text(), static_cast<size_t>(text->length()));
    // The fields sit at fixed places, as in "Sun, 06 Nov 1994 08:49:37 GMT": weekday at 0, day at
    // 5, month at 8, year at 12, time at 17, zone at 26. The length check makes these offsets
    // valid.
    if (date.size() != 29 || date.substr(26) != u"GMT")
        return kNotAnHttpDate;

    DateTimeParts scratch;
    // Fields are written straight into out, so a refusal further down leaves it partly filled; use
    // it only after Result::Ok. With a null out the text is still checked.
    DateTimeParts& parts = out ? *out : scratch;
    parts.dayOfWeek = FindName(date, 0, kDayNames);
    if (parts.dayOfWeek < 0)
        return kNotAnHttpDate;
    size_t position = 5;
    if (!ScanField(date, position, 2, parts.day))
        return kNotAnHttpDate;
    const int32_t month = FindName(date, 8, kMonthNames);
    if (month < 0)
        return kNotAnHttpDate;
    parts.month = month + 1;
    position = 12;
    if (!ScanField(date, position, 4, parts.year))
        return kNotAnHttpDate;
    position = 17;
    // Within the time, position runs on from field to field, and each colon must follow its number
    // directly.
    if (!ScanField(date, position, 2, parts.hour) || !ScanLiteral(date, position, u':')
        || !ScanField(date, position, 2, parts.minute) || !ScanLiteral(date, position, u':')
        || !ScanField(date, position, 2, parts.second))
        return kNotAnHttpDate;
    parts.millisecond = 0;
    return Result::Ok;
}

ResultCode SystemDateTime::ConvertZone(DateTimeParts* parts, int32_t toLocal)
{
    if (!parts)
        return Result::Failed;
    // Converts in place: toLocal reads the fields as UTC, otherwise they are read as local time.
    // The device clock's offset plays no part, and a failure leaves the fields unchanged.
    const std::optional<WallClockMs> ms = toLocal ? PartsToWallClock(*parts) : LocalToWallClock(*parts);
    if (!ms)
        return Result::Failed;
    if (toLocal)
        return WallClockToLocal(*ms, *parts) ? Result::Ok : Result::Failed;
    *parts = WallClockToParts(*ms);
    return Result::Ok;
}

} // namespace quellar
