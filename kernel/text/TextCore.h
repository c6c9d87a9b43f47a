#pragma once

#include <cstdint>

namespace quellar {

// Flags of the number layout, shared by the format engine's '0' '+' ' ' and '-'.
using FormatFlags = uint32_t;
namespace FormatFlag {
constexpr FormatFlags ZeroFill = 1;     // fill with '0' instead of spaces (right-justified only)
constexpr FormatFlags Plus = 2;         // '+' before a non-negative number
constexpr FormatFlags Space = 4;        // ' ' before a non-negative number
constexpr FormatFlags LowerHex = 8;     // digits "abcdef" instead of "ABCDEF"
constexpr FormatFlags LeftJustify = 16; // fill on the right, always with spaces
} // namespace FormatFlag

// The area size every caller of the number layout uses; a wider field acts as this wide.
constexpr int32_t kNumberAreaSize = 128;

// Terminated texts. A null pointer copies nothing.
void StrCopy8(char* destination, const char* source);
void StrCopy16(char16_t* destination, const char16_t* source);
// Units before the first 0 unit; `text` must not be null.
int32_t StrLength8(const char* text);
int32_t StrLength16(const char16_t* text);
// Negative, 0 or positive, 8-bit units as signed bytes. A null text orders before any other,
// two nulls are equal. The NoCase form folds 'a'-'z' onto 'A'-'Z' on both sides.
int32_t StrCompare8(const char* a, const char* b);
int32_t StrCompare16(const char16_t* a, const char16_t* b);
int32_t StrCompareNoCase8(const char* a, const char* b);

// *value / divisor, with the remainder in *remainder when given. A divisor of 0 gives 0 and
// leaves *remainder as it was.
uint64_t DivideU64(const uint64_t* value, uint32_t divisor, uint32_t* remainder);

// Writes the digits of `value` in `base` (2-16) right-aligned at the end of area[0 .. size):
// the number of digits, or -1 when they do not fit.
int32_t FormatDigits(uint64_t value, int32_t base, char16_t* area, int32_t size, FormatFlags flags);
// Moves `digits` digits from the end of the area to its start with sign, fill and justification,
// terminated: the text's length, or -1 when sign, digits and terminator do not fit.
int32_t LayoutNumber(char16_t* area, int32_t size, int32_t width, FormatFlags flags, bool negative,
    int32_t digits);

// The laid-out text of a number at the start of area[0 .. size), terminated: its length, or -1.
int32_t FormatInt32(int32_t value, char16_t* area, int32_t size, int32_t base, int32_t width,
    FormatFlags flags);
int32_t FormatUInt32(uint32_t value, char16_t* area, int32_t size, int32_t base, int32_t width,
    FormatFlags flags);
int32_t FormatInt64(int64_t value, char16_t* area, int32_t size, int32_t base, int32_t width,
    FormatFlags flags);
int32_t FormatUInt64(uint64_t value, char16_t* area, int32_t size, int32_t base, int32_t width,
    FormatFlags flags);

// The one integer reading rule of the system: leading spaces skipped, "0x"/"0X" hexadecimal, a
// "0" followed by 0-7 octal, a number ends only at the end of the text, a tab, a line feed or a
// space. A negative length reads up to the first 0 unit. `error` receives 0 or -1, `consumed` the
// index where reading stopped; both may be null.
uint64_t ScanUnsigned(const char16_t* text, int32_t length, int32_t base, int32_t* error,
    int32_t* consumed);
uint64_t ScanUInt64(const char16_t* text, int32_t length, int32_t* error, int32_t* consumed);
// Out of range: -1, and 0 when `error` is given (the low 32 bits otherwise).
uint32_t ScanUInt32(const char16_t* text, int32_t length, int32_t* error, int32_t* consumed);
// One leading '-' (never '+') after the spaces.
int64_t ScanInt64(const char16_t* text, int32_t length, int32_t* error, int32_t* consumed);
int32_t ScanInt32(const char16_t* text, int32_t length, int32_t* error, int32_t* consumed);

// Reads "a,b,c,d" (terminated) into result[0..3] when result is not null. With `sizes` the last
// two are width and height and become right = a + c and bottom = b + d. A missing ',' leaves the
// remaining text as it is, so "1,2,3" gives 1, 2, 3, 3. The error of the last field read.
int32_t ParseRect(const char16_t* text, int32_t* result, bool sizes);

} // namespace quellar
