/*
 * Appends text and numbers to a fixed buffer inside the object, every unit passing through Put,
 * which alone enforces the capacity.
 */
#include "kernel/log/ReportLine.h"

namespace quellar {

ReportLine& ReportLine::operator<<(const char* ascii)
{
    for (; *ascii; ++ascii)
        Put(static_cast<unsigned char>(*ascii));
    return *this;
}

ReportLine& ReportLine::operator<<(int64_t value)
{
    // Digits of the magnitude, taken as unsigned so that the smallest value has one too.
    uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char16_t digits[20];
    int32_t count = 0;
    // Runs at least once, so 0 prints a digit; 42 is stored as 2, 4 and written out backwards.
    do {
        digits[count++] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        Put(u'-');
    while (count > 0)
        Put(digits[--count]);
    return *this;
}

ReportLine& ReportLine::Repeat(char16_t unit, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        Put(unit);
    return *this;
}

void ReportLine::Put(char16_t unit)
{
    // The last element is never written and stays the terminating zero.
    if (length_ < kCapacity)
        units_[length_++] = unit;
}

} // namespace quellar
