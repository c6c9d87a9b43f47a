#pragma once

#include <cstdint>

namespace quellar {

// Searches and comparisons on counted texts: a negative length runs up to the first 0 unit, a
// null text is empty. 8-bit units are signed bytes, UTF-16 units unsigned. Every search that
// finds nothing gives -1. Starts outside the text never read outside it: a negative start of the
// forward searches counts as 0, a start beyond the end of the backward searches as the last unit.

// The first differing pair gives a's unit minus b's; without one, alength minus blength.
int32_t CompareText8(const char* a, int32_t alength, const char* b, int32_t blength);
int32_t CompareText16(const char16_t* a, int32_t alength, const char16_t* b, int32_t blength);

// `byte` is compared as a signed value: bytes 0x80-0xFF are found only as -128 .. -1.
int32_t FindChar8(const char* text, int32_t length, int32_t byte, int32_t start);
int32_t FindChar16(const char16_t* text, int32_t length, char16_t unit, int32_t start);
// start -1 searches from the last unit; any other negative start finds nothing.
int32_t FindLastChar8(const char* text, int32_t length, int32_t byte, int32_t start);
int32_t FindLastChar16(const char16_t* text, int32_t length, char16_t unit, int32_t start);

// The start stands before the set's length. An empty set never matches.
int32_t FindOneOf8(const char* text, int32_t length, const char* set, int32_t start, int32_t setLength);
int32_t FindOneOf16(const char16_t* text, int32_t length, const char16_t* set, int32_t start,
    int32_t setLength);
int32_t FindLastOneOf8(const char* text, int32_t length, const char* set, int32_t start,
    int32_t setLength);
int32_t FindLastOneOf16(const char16_t* text, int32_t length, const char16_t* set, int32_t start,
    int32_t setLength);

// The first occurrence lying wholly inside text[start .. length), in time linear in both
// lengths. An empty pattern is never found.
int32_t FindText8(const char* text, int32_t length, const char* pattern, int32_t start,
    int32_t patternLength);
int32_t FindText16(const char16_t* text, int32_t length, const char16_t* pattern, int32_t start,
    int32_t patternLength);

// 0 when the text continues with `other` at `position`; the order of the first differing unit
// otherwise, or 1 when the text ends first.
int32_t CompareAt16(const char16_t* text, int32_t length, const char16_t* other, int32_t otherLength,
    int32_t position);

} // namespace quellar
