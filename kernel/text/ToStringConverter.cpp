/*
 * Turns sizes, rates, times, dates, ratios and raw bytes into short display texts. Most methods
 * handle their special inputs first, then build the text in a local string builder and hand it
 * over through `out`. Byte and rate texts share ScaledText, which walks a unit table and appends a
 * word from words_, the array the constructor fills. Clock and calendar texts are delegated to
 * services created for each call. Depending on the method, an input without a displayable value
 * gives "-", an empty text or a null `out`, so callers must cope with all three.
 */
#include "kernel/text/ToStringConverter.h"

#include "kernel/services/Create.h"
#include "kernel/string/StringConverterInterface.h"
#include "kernel/text/StringBuilder.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/text/StringNumberInterface.h"

#include <algorithm>
#include <string>
#include <utility>

namespace quellar {

namespace {

// Must keep the order and the count of the Word enumeration, since the constructor pairs key i
// with words_[i].
constexpr const char* kWordKeys[] = {
    "hours", "min", "TB", "GB", "MB", "KB", "Bytes", "GBPS", "MBPS", "KBPS", "BPS",
};

constexpr int64_t kMsPerHour = 3'600'000;
constexpr int64_t kMsPerMinute = 60'000;

// The units LookAlikeText drops. Others, such as '-' and ',', are kept.
bool IsSeparator(char16_t unit)
{
    switch (unit) {
    case u' ':
    case u'.':
    case u'\'':
    case u'"':
    case u'\r':
    case u'\n':
    case u'\t':
        return true;
    default:
        return false;
    }
}

// Letters that look alike, in lookup order.
constexpr std::pair<char16_t, char16_t> kLookAlikes[] = {
    { u'\u0443', u'y' }, { u'\u0423', u'y' }, { u'\u043A', u'k' }, { u'\u041A', u'k' },
    { u'\u0435', u'e' }, { u'\u0415', u'e' }, { u'\u0437', u'3' }, { u'\u0417', u'3' },
    { u'\u0445', u'x' }, { u'\u0425', u'x' }, { u'\u0432', u'b' }, { u'\u0412', u'b' },
    { u'\u0430', u'a' }, { u'\u0410', u'a' }, { u'\u0440', u'p' }, { u'\u0420', u'p' },
    { u'\u043E', u'0' }, { u'\u041E', u'0' }, { u'\u0441', u'c' }, { u'\u0421', u'c' },
    { u'\u043C', u'm' }, { u'\u041C', u'm' }, { u'\u0442', u't' }, { u'\u0422', u't' },
    { u'o', u'0' }, { u'O', u'0' }, { u'l', u'1' }, { u'L', u'1' }, { u'I', u'1' },
};

// One lookup per unit: the replacement is not looked up again, and a unit outside the table comes
// back unchanged.
char16_t LookAlike(char16_t unit)
{
    for (const auto& [from, to] : kLookAlikes) {
        if (unit == from)
            return to;
    }
    return unit;
}

UStringPtr& Dash(UStringPtr& out)
{
    return UString::FromLiteral(out, u"-");
}

// The subtraction is done on unsigned values because negating the smallest int64_t would overflow;
// here it yields 2^63.
uint64_t Magnitude(int64_t v)
{
    return v < 0 ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

} // namespace

QuellarToStringConverter::QuellarToStringConverter()
    : ToStringConverterInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
    for (size_t i = 0; i < words_.size(); ++i)
        Translate(words_[i], kWordKeys[i]);
}

// The cast settles which base of the object the returned pointer refers to. The wildcard id gets
// the converter interface too; other ids are left to the class information.
InterfaceView* QuellarToStringConverter::QueryInterface(InterfaceId id)
{
    if (id == ToStringConverterInterface::kId || id == kAnyInterfaceId)
        return static_cast<ToStringConverterInterface*>(this);
    return AnswerClassInfo(id);
}

// The first unit whose threshold is met wins, so the table must run from the largest unit to the
// smallest. With the byte table 1,536 gives "1.5 " and the KB word, while 2,621,440 is only 2
// whole MB, below the threshold of 3, and becomes "2560.0 " with the KB word. Values that reach no
// threshold, negative ones included, are printed whole with the `plain` word.
template<size_t N>
UStringPtr& QuellarToStringConverter::ScaledText(UStringPtr& out, int64_t value, const std::array<Unit, N>& units,
    Word plain)
{
    QuellarUStringBuilder text;
    for (const Unit& unit : units) {
        const int64_t size = int64_t { 1 } << unit.shift;
        if (value / size < unit.threshold)
            continue;
        // One digit after the point, truncated: the remainder in 1,024ths of the unit, times 10.
        const int64_t tenths = value % size / (size >> 10) * 10 / 1'024;
        text.AppendFormat(u"%lld.%lld ", value / size, tenths);
        text.AppendUString(words_[unit.word].get());
        return text.ToUString(out);
    }
    text.AppendFormat(u"%lld ", value);
    text.AppendUString(words_[plain].get());
    return text.ToUString(out);
}

UStringPtr& QuellarToStringConverter::BytesToText(UStringPtr& out, int64_t bytes)
{
    // A unit is chosen once the value reaches 1 TB, 2 GB, 3 MB or 1 KB, so that at least two
    // significant digits stand before the point.
    static constexpr std::array<Unit, 4> kUnits = { {
        { 40, 1, TeraBytes }, { 30, 2, GigaBytes }, { 20, 3, MegaBytes }, { 10, 1, KiloBytes } } };
    return ScaledText(out, bytes, kUnits, Bytes);
}

UStringPtr& QuellarToStringConverter::RateText(UStringPtr& out, int64_t rate)
{
    // The threshold of 5 keeps smaller megabit rates in the next unit: 4,194,304 is shown as
    // 4096.0 with the KBPS word.
    static constexpr std::array<Unit, 3> kUnits = { {
        { 30, 1, GigaBitRate }, { 20, 5, MegaBitRate }, { 10, 1, KiloBitRate } } };
    return ScaledText(out, rate, kUnits, BitRate);
}

UStringPtr& QuellarToStringConverter::RectText(UStringPtr& out, int32_t a, int32_t b, int32_t c, int32_t d)
{
    QuellarUStringBuilder text;
    text.AppendFormat(u"{%d, %d, %d, %d}", a, b, c, d);
    return text.ToUString(out);
}

// The value counts 256ths. 384 becomes w = 396, whole part 1 and 3,960 / 256 - 10 = 5, so "1.5".
// Rounding carries into the whole part: 250 becomes 262 and prints "1.0".
UStringPtr& QuellarToStringConverter::Fixed8Text(UStringPtr& out, const int32_t* value)
{
    if (!value) {
        out = nullptr;
        return out;
    }
    // The added 12 takes the value to the nearest tenth. A negative value is its magnitude's text
    // behind the sign: truncating divisions would otherwise sign the two parts apart.
    const int64_t w = static_cast<int64_t>(Magnitude(*value)) + 12;
    QuellarUStringBuilder text;
    if (*value < 0)
        text.AppendChar(u'-');
    text.AppendFormat(u"%lld.%lld", w / 256, w * 10 / 256 - w / 256 * 10);
    return text.ToUString(out);
}

UStringPtr& QuellarToStringConverter::ClockText(UStringPtr& out, Ticks time)
{
    if (time < 0)
        return Dash(out);
    // A missing service gives an empty text here, whereas TimeOfDayText and DateText set `out` to
    // null.
    const auto numbers = Create<StringNumberInterface>();
    if (!numbers)
        return UString::Empty(out);
    return numbers->TicksToText(out, time);
}

UStringPtr& QuellarToStringConverter::BytesOrDash(UStringPtr& out, int64_t bytes)
{
    // Only exactly 0 becomes the dash; a negative count still goes through BytesToText.
    return bytes == 0 ? Dash(out) : BytesToText(out, bytes);
}

UStringPtr& QuellarToStringConverter::RatioText(UStringPtr& out, int64_t whole, int64_t part)
{
    if (whole == 0)
        return Dash(out);
    // Tenths of part / whole, halves going up; negative results wrap far above 1,000.
    const int64_t q = (part * 10 + whole / 2) / whole;
    if (static_cast<uint32_t>(q) > 1'000)
        return Dash(out);
    QuellarUStringBuilder text;
    text.AppendFormat(u"%lld.%lld", q / 10, q % 10);
    return text.ToUString(out);
}

UStringPtr& QuellarToStringConverter::TimeOfDayText(UStringPtr& out, const DateTimeParts* base, Ticks offset,
    int32_t ampm)
{
    if (!base || offset < 0)
        return Dash(out);
    const auto calendar = Create<SystemDateTimeInterface>();
    if (!calendar) {
        out = nullptr;
        return out;
    }
    // 600,000,000 ticks make a minute. Seconds of the base and fractions of a minute in the offset
    // are dropped.
    const int64_t total = offset / 600'000'000 + int64_t { base->hour } * 60 + base->minute;
    // Wraps around midnight: 23:50 plus 20 minutes is 1,450, which becomes 10, or 00:10. The
    // second modulo brings a negative total back into 0 to 1,439.
    const auto minutes = static_cast<int32_t>((total % 1'440 + 1'440) % 1'440);
    DateTimeParts parts;
    parts.hour = minutes / 60;
    parts.minute = minutes % 60;
    if (!ampm)
        return calendar->TimeText(out, &parts, u"24");

    // The 12-hour clock: 12:00 to 23:59 are PM, and the hour after midnight is 12 AM.
    const bool afternoon = parts.hour >= 12;
    if (parts.hour == 0)
        parts.hour = 12;
    else if (parts.hour > 12)
        parts.hour -= 12;
    UStringPtr clock;
    calendar->TimeText(clock, &parts, u"24");
    if (!clock) {
        out = nullptr;
        return out;
    }
    return UString::AppendText(out, clock, afternoon ? u" PM" : u" AM");
}

// Adds to what the builder already holds. Hours appear only when there are any, and the unit word
// follows them: 3,723,000 ms with both switches set gives "01:02:03" without its leading zero, so
// "1:02:03 " and the hours word. Without hours and seconds, 90,000 ms gives "01 " and the minutes
// word.
void QuellarToStringConverter::AppendTimeText(QuellarUStringBuilder* builder, Ticks time, int32_t unit,
    int32_t seconds)
{
    if (!builder)
        return;
    const int64_t ms = time / kTicksPerMs;
    const int64_t hours = ms / kMsPerHour;
    const int64_t rest = ms - hours * kMsPerHour;
    const int64_t minutes = rest / kMsPerMinute;
    if (hours > 0)
        builder->AppendFormat(u"%lld:", hours);
    builder->AppendInt64(minutes, 2, FormatFlag::ZeroFill);
    if (seconds) {
        builder->AppendChar(u':');
        builder->AppendInt64((rest - minutes * kMsPerMinute) / 1'000, 2, FormatFlag::ZeroFill);
    }
    if (unit) {
        builder->AppendChar(u' ');
        builder->AppendUString(words_[hours > 0 ? Hours : Minutes].get());
    }
}

UStringPtr& QuellarToStringConverter::DurationText(UStringPtr& out, Ticks time, UStringPtr daySuffix)
{
    // These two values, -1 tick and -1 millisecond, give the dash; other negative times are
    // printed with a sign.
    if (time == -1 || time == -kTicksPerMs)
        return Dash(out);
    // Splitting the magnitude keeps the parts non-negative, so the sign is written once in front.
    // 90,061 seconds give 1 day and a rest of 3,661, printed as "1", the suffix and "01:01:01".
    // Any blank between them must come with the suffix.
    const uint64_t seconds = Magnitude(time) / kTicksPerSecond;
    const uint64_t days = seconds / 86'400;
    const auto rest = static_cast<int32_t>(seconds % 86'400);

    QuellarUStringBuilder text;
    if (time < 0)
        text.AppendChar(u'-');
    if (days > 0) {
        text.AppendUInt64(days);
        text.AppendUString(daySuffix.get());
    }
    text.AppendFormat(u"%02d:%02d:%02d", rest / 3'600, rest / 60 % 60, rest % 60);
    return text.ToUString(out);
}

UStringPtr& QuellarToStringConverter::DateText(UStringPtr& out, WallClockMs ms)
{
    const auto calendar = Create<SystemDateTimeInterface>();
    if (!calendar) {
        out = nullptr;
        return out;
    }
    DateTimeParts parts;
    // A time of 0 or below selects the current date instead of a converted one.
    if (ms > 0)
        calendar->FromWallClock(ms, &parts);
    else
        calendar->Now(&parts, 0);
    QuellarUStringBuilder text;
    text.AppendFormat(u"%d.%02d.%02d", parts.year, parts.month, parts.day);
    return text.ToUString(out);
}

UStringPtr& QuellarToStringConverter::TextPreview(UStringPtr& out, DataBufferInterface* buffer, int32_t maximum)
{
    if (!buffer) {
        out = nullptr;
        return out;
    }
    const int32_t size = buffer->GetDataSize();
    // A negative maximum counts as 0, so the size passed to the string below cannot turn into a
    // huge unsigned number.
    const int32_t count = std::max(0, std::min(size, maximum));
    const uint8_t* data = buffer->GetData();
    std::string bytes(data ? reinterpret_cast<const char*>(data) : "", data ? static_cast<size_t>(count) : 0);
    for (char& byte : bytes) {
        // The cast keeps bytes from 0x80 up out of this test; as signed values they would be below
        // 0x20 and be blanked. Replacing 0 bytes also keeps the preview in one piece.
        if (static_cast<uint8_t>(byte) < 0x20)
            byte = ' ';
    }
    // Compares the full buffer size, so the marker shows that data was left out; it comes on top
    // of `maximum`.
    if (size > maximum)
        bytes += "[...]";
    return UString::FromMultiByte(out, bytes.data(), kCodePageDefault, static_cast<int32_t>(bytes.size()));
}

UStringPtr& QuellarToStringConverter::LookAlikeText(UStringPtr& out, const QuellarUString* text)
{
    if (!text || text->length() == 0)
        return UString::Empty(out);
    QuellarUStringBuilder normalised;
    for (int32_t i = 0; i < text->length(); ++i) {
        const char16_t unit = text->text()[i];
        if (!IsSeparator(unit))
            normalised.AppendChar(LookAlike(unit));
    }
    if (normalised.length() == 0)
        return UString::Empty(out);
    // Lower case comes last because the table tells 'I' from 'i': 'I' becomes '1' while 'i' stays.
    // "I0 O.l" ends up as "1001".
    return UString::ToLower(out, normalised.GetText(), normalised.length());
}

} // namespace quellar
