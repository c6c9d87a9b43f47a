/*
 * Turns integers, 16.16 fixed-point values and tick counts into new strings and reads such texts
 * back. The writers lay characters out in an area on the stack, through the number core or a
 * builder over that area, and FromArea has the string factory make the result. The readers pass a
 * string's units and length to a scan function; TryParse holds the steps the integer readers
 * share, and ParseOrZero wraps it for the forms that return the value. The factory is fetched
 * once, on construction; without it texts come out null, while values are still read.
 */
#include "kernel/text/StringNumber.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringBuilder.h"
#include "kernel/text/TextCore.h"
#include "kernel/text/TextSearch.h"

#include <array>

namespace quellar {

namespace {

// Enough fraction digits to fill the working area behind a sign, five integer digits and the point.
constexpr int32_t kMaximumFractionDigits = kNumberAreaSize - 8;

// Negating in unsigned arithmetic also covers the minimum: -2,147,483,648 gives 2,147,483,648,
// where -v would overflow.
uint32_t Magnitude(int32_t v)
{
    return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

uint64_t Magnitude(int64_t v)
{
    return v < 0 ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

// f / 10^digits as a 16.16 fraction, truncated. Beyond 24 digits the fraction of any 64-bit f is
// below 2^-16.
int64_t DecimalFraction(uint64_t f, int32_t digits)
{
    if (digits > 24)
        return 0;
    // Both operands need more than 64 bits: f << 16 and 10^24 take up to 80 each. With f = 5 and
    // one digit the result is 327,680 / 10 = 32,768, one half.
    unsigned __int128 divisor = 1;
    for (int32_t i = 0; i < digits; ++i)
        divisor *= 10;
    return static_cast<int64_t>((static_cast<unsigned __int128>(f) << 16) / divisor);
}

// Skips the same leading spaces as ScanInt64. TextToFixed needs the sign from the text because
// "-0" scans as 0 and would lose it, turning "-0.5" into 0.5.
bool StartsNegative(const char16_t* text, int32_t length)
{
    int32_t i = 0;
    while (i < length && text[i] == u' ')
        ++i;
    return i < length && text[i] == u'-';
}

} // namespace

StringNumber::StringNumber()
    : StringNumberInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , factory_(Create<StringConstructorInterface>())
{
}

// Each cast selects the base subobject for that id, so the two views can have different addresses
// and one pointer must not be reinterpreted as the other.
InterfaceView* StringNumber::QueryInterface(InterfaceId id)
{
    if (id == StringNumberInterface::kId)
        return static_cast<StringNumberInterface*>(this);
    if (id == ClassInfoInterface::kId || id == kAnyInterfaceId)
        return static_cast<ClassInfoInterface*>(this);
    return nullptr;
}

UStringPtr& StringNumber::FromArea(UStringPtr& out, const char16_t* area, int32_t length)
{
    // A failed layout must stop here: the factory takes a negative length as "up to the first 0
    // unit", and a failed area need not hold one.
    if (length < 0 || !factory_) {
        out = nullptr;
        return out;
    }
    return factory_->FromText16(out, area, length);
}

UStringPtr& StringNumber::FixedToText(UStringPtr& out, const int32_t* value, int32_t digits)
{
    if (!value) {
        out = nullptr;
        return out;
    }
    // Splitting the magnitude makes negative values truncate toward zero: -98,304 (-1.5) gives
    // whole 1 and fraction 32,768, where shifting the signed value would give -2.
    uint32_t magnitude = Magnitude(*value);
    uint32_t whole = magnitude >> 16;
    uint32_t fraction = magnitude & 0xFFFF;

    std::array<char16_t, kMaximumFractionDigits> fractionDigits;
    int32_t count = 0;
    if (digits > 0) {
        count = std::min(digits, kMaximumFractionDigits);
        for (int32_t i = 0; i < count; ++i) {
            // Times ten lifts the next decimal digit above bit 16 and the mask keeps the
            // remainder: 32,768 becomes 327,680, digit 5, remainder 0. A fraction below 65,536
            // cannot overflow here.
            fraction *= 10;
            fractionDigits[i] = static_cast<char16_t>(u'0' + (fraction >> 16));
            fraction &= 0xFFFF;
        }
        // Rounds the magnitude, so -0.25 with one digit becomes "-0.3". The carry runs left
        // through nines and may reach the integer part: 1.96875 with one digit goes from "1.9" to
        // "2.0".
        if (fraction >= 0x8000) {
            int32_t i = count - 1;
            for (; i >= 0 && fractionDigits[i] == u'9'; --i)
                fractionDigits[i] = u'0';
            if (i >= 0)
                ++fractionDigits[i];
            else
                ++whole;
        }
    } else if (digits < 0) {
        // The exact expansion: a 16-bit binary fraction ends after at most 16 decimal digits.
        while (fraction != 0) {
            // 0.25 is 16,384 and yields 2, then 5, then stops. Up to 16 digits are stored without
            // a bounds test, so kNumberAreaSize must stay at 24 or more.
            fraction *= 10;
            fractionDigits[count++] = static_cast<char16_t>(u'0' + (fraction >> 16));
            fraction &= 0xFFFF;
        }
    }

    char16_t area[kNumberAreaSize];
    QuellarUStringBuilder text(area);
    // With no digits the integer part alone is written, truncated toward zero: no "-0".
    if (*value < 0 && (count > 0 || whole > 0))
        text.AppendChar(u'-');
    text.AppendUInt(whole);
    if (count > 0) {
        text.AppendChar(u'.');
        text.Insert(text.length(), fractionDigits.data(), count);
    }
    return FromArea(out, text.GetText(), text.length());
}

UStringPtr& StringNumber::IntToText(UStringPtr& out, int32_t value)
{
    char16_t area[kNumberAreaSize];
    // The formatter fills the area while the arguments are evaluated, before FromArea runs. Its
    // result is the length or, on failure, the -1 that makes FromArea give null.
    return FromArea(out, area, FormatInt32(value, area, kNumberAreaSize, 10, 0, 0));
}

UStringPtr& StringNumber::UIntToText(UStringPtr& out, uint32_t value)
{
    return UIntToTextBase(out, value, 10);
}

UStringPtr& StringNumber::Int64ToText(UStringPtr& out, int64_t value)
{
    char16_t area[kNumberAreaSize];
    return FromArea(out, area, FormatInt64(value, area, kNumberAreaSize, 10, 0, 0));
}

UStringPtr& StringNumber::UInt64ToText(UStringPtr& out, uint64_t value)
{
    return UInt64ToTextBase(out, value, 10);
}

UStringPtr& StringNumber::UIntToTextBase(UStringPtr& out, uint32_t value, int32_t base)
{
    char16_t area[kNumberAreaSize];
    return FromArea(out, area, FormatUInt32(value, area, kNumberAreaSize, base, 0, 0));
}

UStringPtr& StringNumber::UInt64ToTextBase(UStringPtr& out, uint64_t value, int32_t base)
{
    char16_t area[kNumberAreaSize];
    // The area must hold all digits and a terminator, or the result is null. Base 2 is the longest
    // case, with up to 64 digits. In a base above 16, digits of 16 and more appear as '?'.
    return FromArea(out, area, FormatUInt64(value, area, kNumberAreaSize, base, 0, 0));
}

UStringPtr& StringNumber::TicksToText(UStringPtr& out, Ticks value)
{
    // Anything below a whole millisecond, and later below a whole second, is dropped. 3,725,000 ms
    // splits into 1 hour, 2 minutes and 5 seconds, written "1:02:05".
    const uint64_t ms = Magnitude(value) / kTicksPerMs;
    const uint64_t hours = ms / 3'600'000;
    const auto minutes = static_cast<int32_t>(ms % 3'600'000 / 60'000);
    const auto seconds = static_cast<int32_t>(ms % 60'000 / 1'000);

    char16_t area[kNumberAreaSize];
    QuellarUStringBuilder text(area);
    if (value < 0)
        text.AppendChar(u'-');
    if (hours > 0) {
        text.AppendUInt64(hours);
        text.AppendChar(u':');
    }
    text.AppendInt(minutes, 2, FormatFlag::ZeroFill);
    text.AppendChar(u':');
    text.AppendInt(seconds, 2, FormatFlag::ZeroFill);
    return FromArea(out, text.GetText(), text.length());
}

template<class T, class Scan>
T StringNumber::ParseOrZero(const QuellarUString* text, int32_t* error, Scan scan)
{
    // The start value is what a null text returns, since TryParse then leaves the value alone.
    T value = 0;
    const ResultCode result = TryParse(text, &value, nullptr, scan);
    if (error)
        *error = result;
    return value;
}

template<class T, class Scan>
ResultCode StringNumber::TryParse(const QuellarUString* text, T* value, UStringPtr* rest, Scan scan)
{
    // A null text returns before either output is touched, so `value` and `rest` keep what they
    // held.
    if (!text)
        return Result::Failed;
    int32_t error = Result::Failed;
    int32_t consumed = 0;
    // The scan must get a real error pointer: ScanInt32 and ScanUInt32 turn an out-of-range value
    // into 0 only when they can report it, and otherwise return its low 32 bits.
    const T parsed = scan(text->text(), text->length(), &error, &consumed);
    if (value)
        *value = parsed;
    // Filled after a failed scan too, from the unit where reading stopped: "12 abc" leaves " abc",
    // and "12x" leaves "x" with the error -1.
    if (rest) {
        if (factory_)
            factory_->Mid16(*rest, text->text(), text->length(), consumed, -1);
        else
            *rest = nullptr;
    }
    return error;
}

int32_t StringNumber::ParseInt(const QuellarUString* text, int32_t* error)
{
    return ParseOrZero<int32_t>(text, error, ScanInt32);
}

ResultCode StringNumber::TryParseInt(const QuellarUString* text, int32_t* value, UStringPtr* rest)
{
    return TryParse(text, value, rest, ScanInt32);
}

uint32_t StringNumber::ParseUInt(const QuellarUString* text, int32_t* error)
{
    // The unsigned scans know no sign, so "-1" gives 0 with the error -1.
    return ParseOrZero<uint32_t>(text, error, ScanUInt32);
}

ResultCode StringNumber::TryParseUInt(const QuellarUString* text, uint32_t* value, UStringPtr* rest)
{
    return TryParse(text, value, rest, ScanUInt32);
}

int64_t StringNumber::ParseInt64(const QuellarUString* text, int32_t* error)
{
    return ParseOrZero<int64_t>(text, error, ScanInt64);
}

ResultCode StringNumber::TryParseInt64(const QuellarUString* text, int64_t* value, UStringPtr* rest)
{
    return TryParse(text, value, rest, ScanInt64);
}

uint64_t StringNumber::ParseUInt64(const QuellarUString* text, int32_t* error)
{
    return ParseOrZero<uint64_t>(text, error, ScanUInt64);
}

ResultCode StringNumber::TryParseUInt64(const QuellarUString* text, uint64_t* value, UStringPtr* rest)
{
    // On overflow the value is what was read before the digit that no longer fitted:
    // 18446744073709551616 stores 1844674407370955161 and leaves "6" as the rest.
    return TryParse(text, value, rest, ScanUInt64);
}

int32_t StringNumber::ReservedParse(const QuellarUString*, int32_t* error)
{
    if (error)
        *error = NotImplementedStub();
    return 0;
}

int32_t StringNumber::TextToFixed(int32_t* value, const QuellarUString* text, int32_t* error)
{
    int32_t result = 0;
    int32_t status = Result::Failed;
    if (text) {
        const char16_t* units = text->text();
        const int32_t length = text->length();
        const int32_t point = FindChar16(units, length, u'.', 0);
        // Takes texts without a point and those that start with one. ".5" then fails in ScanInt32,
        // as no digit comes before the point.
        if (point <= 0) {
            const int32_t whole = ScanInt32(units, length, &status, nullptr);
            if (status == 0)
                result = static_cast<int32_t>(static_cast<uint32_t>(whole) << 16);
        } else {
            const int32_t whole = ScanInt32(units, point, &status, nullptr);
            if (status == 0) {
                // Only the digits read count as fraction digits: "1.5 " is 1.5, not 1.05.
                int32_t digits = 0;
                // Base 10 is fixed because the automatic base would read the fraction of "1.010"
                // as octal. A text ending at the point, such as "1.", has no digit here and fails.
                const uint64_t f = ScanUnsigned(units + point + 1, length - point - 1, 10, &status, &digits);
                if (status == 0) {
                    const int64_t fraction = DecimalFraction(f, digits);
                    // The fraction takes the sign of the text, and 64 bits hold the sum before it
                    // is narrowed. "-1.25" gives -65,536 - 16,384 = -81,920.
                    const int64_t total = int64_t { whole } * 65'536
                        + (StartsNegative(units, point) ? -fraction : fraction);
                    result = static_cast<int32_t>(total);
                }
            }
        }
    }
    if (value)
        *value = result;
    if (error)
        *error = status;
    return result;
}

// A given base does not skip a prefix: in base 16 "FF" is 255, but "0x10" stops at the 'x' with 0
// and the error -1. Base 0 accepts the prefix.
uint64_t StringNumber::ParseUInt64Base(const QuellarUString* text, int32_t base, int32_t* error)
{
    if (!text) {
        if (error)
            *error = Result::Failed;
        return 0;
    }
    return ScanUnsigned(text->text(), text->length(), base, error, nullptr);
}

} // namespace quellar
