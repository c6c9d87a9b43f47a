#pragma once

#include <cstdint>

namespace quellar {

// One line of a diagnostic report, built on the stack: the out-of-memory report must not need the
// allocator that just failed. Text beyond the capacity is cut off.
class ReportLine {
public:
    static constexpr int32_t kCapacity = 255;

    ReportLine& operator<<(const char* ascii);
    // Signed decimal, without leading zeros or spaces.
    ReportLine& operator<<(int64_t value);
    ReportLine& operator<<(int32_t value) { return *this << static_cast<int64_t>(value); }
    ReportLine& Repeat(char16_t unit, int32_t count);

    // NUL-terminated.
    const char16_t* text() const { return units_; }
    int32_t length() const { return length_; }

private:
    void Put(char16_t unit);

    char16_t units_[kCapacity + 1] = {};
    int32_t length_ = 0;
};

} // namespace quellar
