/*
 * Makes the tag that marks a hand-over and joins its units into text, keeping to the first tag
 * seen until a 0 unit.
 */
#include "platform/linux/host/HandOver.h"

#include <utility>

namespace quellar::host {

uint32_t HandOverTag(int64_t wallClockMs)
{
    // 1000 ms gives 123000 % 256 = 120; 256 ms gives 0, so 1.
    const uint32_t tag = (static_cast<uint32_t>(wallClockMs) * 123u) % 256u;
    return tag == 0 ? 1 : tag;
}

std::optional<std::u16string> HandOverReceiver::Take(uint32_t tag, char16_t unit)
{
    if (unit == 0) {
        tag_ = 0;
        return std::exchange(text_, {});
    }
    if (tag_ == 0)
        tag_ = tag;
    if (tag == tag_ && text_.size() < kLongestText)
        text_ += unit;
    return std::nullopt;
}

} // namespace quellar::host
