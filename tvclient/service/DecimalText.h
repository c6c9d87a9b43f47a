#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace quellar {

inline std::u16string DecimalText(int64_t value)
{
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// A signed decimal integer ("-12", "+7") with optional white space around it; nothing for any
// other text, an empty one or a value beyond 64 bits.
inline std::optional<int64_t> ParseDecimal(std::u16string_view text)
{
    const auto isSpace = [](char16_t unit) {
        return unit == u' ' || unit == u'\t' || unit == u'\r' || unit == u'\n';
    };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == u'-' || text.front() == u'+')) {
        negative = text.front() == u'-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // Accumulated as a negative number, whose range includes the lowest value.
    int64_t value = 0;
    constexpr int64_t kLowest = std::numeric_limits<int64_t>::min();
    for (const char16_t unit : text) {
        if (unit < u'0' || unit > u'9')
            return std::nullopt;
        const int64_t digit = unit - u'0';
        if (value < (kLowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == kLowest)
            return std::nullopt;
        value = -value;
    }
    return value;
}

} // namespace quellar
