#include "net/http/ContentRange.h"

#include <limits>

namespace quellar::http {

namespace {

// A non-empty run of decimal digits that fits a signed 64-bit value.
bool ParseDecimal(std::u16string_view text, int64_t& value)
{
    if (text.empty())
        return false;
    int64_t result = 0;
    for (const char16_t unit : text) {
        if (unit < u'0' || unit > u'9')
            return false;
        const int digit = unit - u'0';
        // Tested before multiplying, so the sum cannot overflow: after 922337203685477580 a 7 is
        // accepted (2^63 - 1) and an 8 is refused.
        if (result > (std::numeric_limits<int64_t>::max() - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

constexpr std::u16string_view kUnit = u"bytes ";

} // namespace

ResultCode ParseContentRange(std::u16string_view value, ContentRange& out)
{
    if (!value.starts_with(kUnit))
        return Result::Failed;
    const std::u16string_view range = value.substr(kUnit.size());
    const size_t dash = range.find(u'-');
    const size_t slash = range.find(u'/');
    // "0-99/200" has its dash at 1 and its slash at 4, so last is the 2 characters from 2. With
    // the slash first, the length slash - dash - 1 would wrap around.
    if (dash == std::u16string_view::npos || slash == std::u16string_view::npos || slash < dash)
        return Result::Failed;
    ContentRange parsed;
    if (!ParseDecimal(range.substr(0, dash), parsed.first)
        || !ParseDecimal(range.substr(dash + 1, slash - dash - 1), parsed.last) || parsed.last < parsed.first
        || parsed.last == std::numeric_limits<int64_t>::max())
        return Result::Failed;
    const std::u16string_view total = range.substr(slash + 1);
    // last is inclusive, so "0-99/100" passes and "0-99/99" fails.
    if (total != u"*" && (!ParseDecimal(total, parsed.total) || parsed.total <= parsed.last))
        return Result::Failed;
    out = parsed;
    return Result::Ok;
}

ResultCode ParseUnsatisfiedRange(std::u16string_view value, int64_t& total)
{
    constexpr std::u16string_view kAny = u"*/";
    if (!value.starts_with(kUnit) || !value.substr(kUnit.size()).starts_with(kAny))
        return Result::Failed;
    return ParseDecimal(value.substr(kUnit.size() + kAny.size()), total) ? Result::Ok : Result::Failed;
}

} // namespace quellar::http
