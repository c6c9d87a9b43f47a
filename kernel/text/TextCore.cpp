/*
 * Works on terminated strings and converts numbers to and from UTF-16 in buffers the caller owns.
 * To write, the Format functions split a value into sign and magnitude, FormatDigits puts the
 * digits at the end of the area, and LayoutNumber moves them into place, adds sign and fill and
 * terminates the text. To read, ScanUnsigned does the digit work, ScanInt64 adds the sign, the
 * 32-bit forms narrow the result, and ParseRect reads four such fields. There is no shared mutable
 * state, and formatting and scanning report failure as -1.
 */
#include "kernel/text/TextCore.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <string>

namespace quellar {

namespace {

// Both tables cover digits 0 to 15; WriteDigits writes '?' for larger ones.
constexpr char16_t kUpperDigits[] = u"0123456789ABCDEF";
constexpr char16_t kLowerDigits[] = u"0123456789abcdef";

// 8-bit text orders as signed bytes throughout the kernel.
int32_t SignedUnit(char c)
{
    // Plain char may be unsigned on some platforms, so the cast fixes the order: 0xE9 counts as
    // -23 and sorts before 'A'.
    return static_cast<signed char>(c);
}

char FoldToUpper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
}

// Null sorts before any text and equals another null. Testing only a[i] for the end is enough,
// since equal units mean that b ends there too. The result is the difference of the first unequal
// units, not just -1, 0 or 1.
template<class Unit, class Fold>
int32_t CompareTerminated(const Unit* a, const Unit* b, Fold fold)
{
    if (!a)
        return b ? -1 : 0;
    if (!b)
        return 1;
    size_t i = 0;
    while (fold(a[i]) == fold(b[i]) && a[i] != 0)
        ++i;
    return fold(a[i]) - fold(b[i]);
}

// A null text counts as empty whatever length comes with it, so the scanners then read nothing.
int32_t ResolveLength(const char16_t* text, int32_t length)
{
    if (!text)
        return 0;
    return length < 0 ? StrLength16(text) : length;
}

// A carriage return is not in the set, so "12\r" is an invalid number.
bool EndsNumber(char16_t unit)
{
    return unit == u'\t' || unit == u'\n' || unit == u' ';
}

// 0-15 for a hexadecimal digit of either case, -1 for anything else.
int32_t DigitValue(char16_t unit)
{
    if (unit >= u'0' && unit <= u'9')
        return unit - u'0';
    if (unit >= u'a' && unit <= u'f')
        return unit - u'a' + 10;
    if (unit >= u'A' && unit <= u'F')
        return unit - u'A' + 10;
    return -1;
}

void Store(int32_t* out, int32_t value)
{
    if (out)
        *out = value;
}

// Unsigned addition wraps where signed overflow would be undefined: 2,147,483,647 plus 1 gives
// -2,147,483,648.
int32_t WrappingAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// FormatDigits must run first, because LayoutNumber expects the digits flush with the end of the
// area. Returns the length without the terminator.
int32_t FormatNumber(uint64_t magnitude, bool negative, char16_t* area, int32_t size, int32_t base,
    int32_t width, FormatFlags flags)
{
    const int32_t digits = FormatDigits(magnitude, base, area, size, flags);
    if (digits < 0)
        return -1;
    return LayoutNumber(area, size, width, flags, negative, digits);
}

// One digit off the end of a number, in the three forms FormatDigits needs. Decimal divides by a
// constant, which the compiler turns into a multiplication; powers of two shift.
struct DecimalStep {
    uint64_t operator()(uint64_t value, uint32_t& digit) const
    {
        digit = static_cast<uint32_t>(value % 10);
        return value / 10;
    }
};

struct BinaryStep {
    int32_t shift;
    uint32_t mask;
    uint64_t operator()(uint64_t value, uint32_t& digit) const
    {
        digit = static_cast<uint32_t>(value) & mask;
        return value >> shift;
    }
};

// FormatDigits admits no base below 2, so the zero-divisor case of DivideU64 cannot occur here.
struct AnyStep {
    uint32_t base;
    uint64_t operator()(uint64_t value, uint32_t& digit) const { return DivideU64(&value, base, &digit); }
};

// Fills the area backwards from its end and returns the digit count, without a terminator. 255 in
// base 16 with size 8 writes 'F' at 7 and 6 and returns 2. The body runs before the test so that 0
// still yields one digit.
template<class Step>
int32_t WriteDigits(uint64_t value, Step step, const char16_t* table, char16_t* area, int32_t size)
{
    int32_t position = size;
    do {
        if (position == 0)
            return -1;
        uint32_t digit = 0;
        value = step(value, digit);
        area[--position] = digit < 16 ? table[digit] : u'?';
    } while (value != 0);
    return size - position;
}

} // namespace

// The destination needs room for the text and its terminator and must not overlap the source. If
// either pointer is null, nothing is written, not even a terminator.
void StrCopy8(char* destination, const char* source)
{
    if (destination && source)
        std::memcpy(destination, source, std::strlen(source) + 1);
}

void StrCopy16(char16_t* destination, const char16_t* source)
{
    if (destination && source)
        std::memcpy(destination, source, (StrLength16(source) + 1) * sizeof(char16_t));
}

int32_t StrLength8(const char* text)
{
    return static_cast<int32_t>(std::strlen(text));
}

// Counts units, so a surrogate pair counts as two. The text must not be null.
int32_t StrLength16(const char16_t* text)
{
    return static_cast<int32_t>(std::char_traits<char16_t>::length(text));
}

int32_t StrCompare8(const char* a, const char* b)
{
    return CompareTerminated(a, b, SignedUnit);
}

int32_t StrCompare16(const char16_t* a, const char16_t* b)
{
    return CompareTerminated(a, b, [](char16_t unit) { return static_cast<int32_t>(unit); });
}

// Folding to upper case decides where the characters between 'Z' and 'a' sort: '_' (95) comes
// after every letter, as 'a' is compared as 65.
int32_t StrCompareNoCase8(const char* a, const char* b)
{
    return CompareTerminated(a, b, [](char c) { return SignedUnit(FoldToUpper(c)); });
}

uint64_t DivideU64(const uint64_t* value, uint32_t divisor, uint32_t* remainder)
{
    // The remainder is left untouched in this case.
    if (divisor == 0)
        return 0;
    uint64_t quotient;
    uint64_t rest;
    // For a power of two the low bits are the remainder: 100 by 8 shifts by 3 to give 12, and 100
    // & 7 gives 4.
    if (std::has_single_bit(divisor)) {
        quotient = *value >> std::countr_zero(divisor);
        rest = *value & (divisor - 1);
    } else {
        quotient = *value / divisor;
        rest = *value % divisor;
    }
    if (remainder)
        *remainder = static_cast<uint32_t>(rest);
    return quotient;
}

int32_t FormatDigits(uint64_t value, int32_t base, char16_t* area, int32_t size, FormatFlags flags)
{
    if (size < 1 || base < 2)
        return -1;
    const char16_t* table = (flags & FormatFlag::LowerHex) ? kLowerDigits : kUpperDigits;
    if (base == 10)
        return WriteDigits(value, DecimalStep {}, table, area, size);
    if (std::has_single_bit(static_cast<uint32_t>(base)))
        return WriteDigits(value, BinaryStep { std::countr_zero(static_cast<uint32_t>(base)), static_cast<uint32_t>(base) - 1 },
            table, area, size);
    return WriteDigits(value, AnyStep { static_cast<uint32_t>(base) }, table, area, size);
}

// In an area of 8, a negative 42 with width 6 and ZeroFill has a fill of 3: the digits move from 6
// to 4, the sign goes to 0, zeros fill 1 to 3, and "-00042" has length 6.
int32_t LayoutNumber(char16_t* area, int32_t size, int32_t width, FormatFlags flags, bool negative,
    int32_t digits)
{
    if (digits < 0)
        return -1;
    char16_t sign = 0;
    if (negative)
        sign = u'-';
    else if (flags & FormatFlag::Plus)
        sign = u'+';
    else if (flags & FormatFlag::Space)
        sign = u' ';
    const int32_t signUnits = sign ? 1 : 0;
    // The extra unit is for the terminator: a sign and two digits need an area of at least 4.
    if (size < signUnits + digits + 1)
        return -1;

    // The field is capped one unit short of the area, so the terminator always stays inside it.
    const int32_t field = std::min(width, size - 1);
    // Zero or negative when the number is as wide as the field or wider; it is then written in
    // full, never cut.
    const int32_t fill = field - signUnits - digits;
    const bool fillLeft = !(flags & FormatFlag::LeftJustify) && fill > 0;
    const int32_t digitsAt = signUnits + (fillLeft ? fill : 0);
    // The digits sit at the end of the area and only ever move towards its start.
    std::memmove(area + digitsAt, area + size - digits, digits * sizeof(char16_t));
    if (sign)
        area[0] = sign;
    int32_t length = digitsAt + digits;
    if (fillLeft) {
        std::fill(area + signUnits, area + digitsAt, (flags & FormatFlag::ZeroFill) ? u'0' : u' ');
    } else if (fill > 0) {
        // The right side gets spaces even with ZeroFill, since zeros there would change the
        // number. This can overwrite the place the digits came from, so the move has to come
        // first.
        std::fill(area + length, area + length + fill, u' ');
        length += fill;
    }
    area[length] = 0;
    return length;
}

int32_t FormatInt32(int32_t value, char16_t* area, int32_t size, int32_t base, int32_t width,
    FormatFlags flags)
{
    // The sign and magnitude are written in any base, so -255 in base 16 gives "-FF", not a two's
    // complement pattern.
    const uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
    return FormatNumber(magnitude, value < 0, area, size, base, width, flags);
}

int32_t FormatUInt32(uint32_t value, char16_t* area, int32_t size, int32_t base, int32_t width,
    FormatFlags flags)
{
    return FormatNumber(value, false, area, size, base, width, flags);
}

int32_t FormatInt64(int64_t value, char16_t* area, int32_t size, int32_t base, int32_t width,
    FormatFlags flags)
{
    const uint64_t magnitude = value < 0 ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    return FormatNumber(magnitude, value < 0, area, size, base, width, flags);
}

int32_t FormatUInt64(uint64_t value, char16_t* area, int32_t size, int32_t base, int32_t width,
    FormatFlags flags)
{
    return FormatNumber(value, false, area, size, base, width, flags);
}

uint64_t ScanUnsigned(const char16_t* text, int32_t length, int32_t base, int32_t* error,
    int32_t* consumed)
{
    length = ResolveLength(text, length);
    int32_t i = 0;
    while (i < length && text[i] == u' ')
        ++i;
    // The automatic base needs a second unit to decide: "0x1F" is 31, "017" is 15, and "08" stays
    // decimal because 8 is no octal digit. "0x" alone has no digit left and fails.
    if (base == 0) {
        base = 10;
        if (length - i >= 2 && text[i] == u'0') {
            if (text[i + 1] == u'x' || text[i + 1] == u'X') {
                base = 16;
                i += 2;
            } else if (text[i + 1] >= u'0' && text[i + 1] <= u'7') {
                base = 8;
                i += 1;
            }
        }
    }

    uint64_t value = 0;
    bool anyDigit = false;
    bool ok = true;
    for (; i < length; ++i) {
        const int32_t digit = DigitValue(text[i]);
        if (digit < 0)
            break;
        if (digit >= base) {
            ok = false;
            break;
        }
        // Tests for overflow before multiplying. For the largest value, 18446744073709551615, the
        // last digit 5 gives the limit 1844674407370955161, which the value so far just meets; a
        // last digit of 6 lowers the limit by one and fails.
        const uint64_t limit = (std::numeric_limits<uint64_t>::max() - digit) / static_cast<uint64_t>(base);
        if (value > limit) {
            ok = false;
            break;
        }
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        anyDigit = true;
    }
    // At least one digit is needed, and an end or separator behind it. Value and position are
    // reported on failure too: "12x" gives 12 with 2 units consumed and the error -1.
    ok = ok && anyDigit && (i == length || EndsNumber(text[i]));
    Store(error, ok ? 0 : -1);
    Store(consumed, i);
    return value;
}

uint64_t ScanUInt64(const char16_t* text, int32_t length, int32_t* error, int32_t* consumed)
{
    return ScanUnsigned(text, length, 0, error, consumed);
}

uint32_t ScanUInt32(const char16_t* text, int32_t length, int32_t* error, int32_t* consumed)
{
    int32_t scanError = 0;
    const uint64_t value = ScanUInt64(text, length, &scanError, consumed);
    if (value > std::numeric_limits<uint32_t>::max()) {
        Store(error, -1);
        // Without an error pointer the caller gets the low 32 bits: 4,294,967,297 gives 1.
        return error ? 0 : static_cast<uint32_t>(value);
    }
    Store(error, scanError);
    return static_cast<uint32_t>(value);
}

int64_t ScanInt64(const char16_t* text, int32_t length, int32_t* error, int32_t* consumed)
{
    // A negative length must be resolved before the sign is skipped, because the rest is passed on
    // as length - i.
    length = ResolveLength(text, length);
    int32_t i = 0;
    while (i < length && text[i] == u' ')
        ++i;
    const bool negative = i < length && text[i] == u'-';
    if (negative)
        ++i;

    int32_t scanError = 0;
    int32_t scanned = 0;
    // ScanUnsigned skips spaces again, so "- 5" reads as -5. The automatic base applies behind the
    // sign: "-0x10" is -16.
    const uint64_t magnitude = ScanUnsigned(text + i, length - i, 0, &scanError, &scanned);
    Store(consumed, i + scanned);
    // The negative range reaches one further: 9223372036854775808 is valid only behind a '-'.
    // Unlike ScanUnsigned, a failure here returns 0, not the digits read so far.
    const uint64_t limit = negative ? uint64_t { 1 } << 63 : (uint64_t { 1 } << 63) - 1;
    if (scanError != 0 || magnitude > limit) {
        Store(error, -1);
        return 0;
    }
    Store(error, 0);
    return negative ? static_cast<int64_t>(0u - magnitude) : static_cast<int64_t>(magnitude);
}

int32_t ScanInt32(const char16_t* text, int32_t length, int32_t* error, int32_t* consumed)
{
    int32_t scanError = 0;
    const int64_t value = ScanInt64(text, length, &scanError, consumed);
    // A number too large even for 64 bits arrives as 0 with its error set, passes this test and is
    // reported below. 2147483648 is caught here.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
        Store(error, -1);
        return error ? 0 : static_cast<int32_t>(static_cast<uint32_t>(value));
    }
    Store(error, scanError);
    return static_cast<int32_t>(value);
}

int32_t ParseRect(const char16_t* text, int32_t* result, bool sizes)
{
    std::array<int32_t, 4> values {};
    const char16_t* rest = text ? text : u"";
    // StrLength16 below must not be handed a null pointer.
    int32_t error = 0;
    for (int32_t field = 0; field < 4; ++field) {
        const int32_t restLength = StrLength16(rest);
        // The fourth field does not look for a comma, so in "1,2,3,4,5" it reads "4,5" and fails.
        const char16_t* comma = field < 3 ? std::char_traits<char16_t>::find(rest, restLength, u',') : nullptr;
        const int32_t fieldLength = comma ? static_cast<int32_t>(comma - rest) : restLength;
        values[field] = ScanInt32(rest, fieldLength, &error, nullptr);
        if (error != 0)
            break;
        // Without a comma the next field reads the same text again: "5" gives 5, 5, 5, 5 and "1,2"
        // gives 1, 2, 2, 2.
        if (comma)
            rest = comma + 1;
    }
    // Turns width and height into right and bottom edges: 10,20,30,40 becomes 10,20,40,60. This
    // also runs after a failure, when the fields not reached are still 0.
    if (sizes) {
        values[2] = WrappingAdd(values[0], values[2]);
        values[3] = WrappingAdd(values[1], values[3]);
    }
    // Stored on failure too, so the return value must be checked before the rectangle is used.
    if (result)
        std::copy(values.begin(), values.end(), result);
    return error;
}

} // namespace quellar
