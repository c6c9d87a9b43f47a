#pragma once

#include <algorithm>
#include <cstdint>

namespace quellar {

// The least number of tick-counter milliseconds that must pass before a clock reading `now` and
// running at `rate` (1/256 of real time, 100-ns units over a millisecond counter) can be more than
// `period` past either stamp. Nothing may be due at `now`. The clock only runs forward between
// settings, so a stamp ahead of it cannot become due by going further ahead.
inline int64_t HousekeepingQuietMs(int64_t now, int64_t lastHousekeeping, int64_t lastCollection, int32_t rate,
    int64_t period)
{
    // Long enough to make a precise reading rare, short enough to keep the arithmetic small.
    constexpr int64_t kLongestMs = 60'000;
    constexpr int64_t kUnitsPerMs = 10'000;
    constexpr int64_t kRealTime = 256;
    const int64_t slack = std::min(period - (now - lastHousekeeping), period - (now - lastCollection));
    if (rate == 0)
        return kLongestMs;
    // A millisecond moves the reading by kUnitsPerMs x rate / 256, and the scaling's rounding by
    // one unit more.
    if (slack <= 1)
        return 0;
    return std::min(kLongestMs, (slack - 1) * kRealTime / (kUnitsPerMs * rate));
}

} // namespace quellar
