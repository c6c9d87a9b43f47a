#pragma once

#include <cstdint>
#include <limits>

namespace quellar {

// Media and kernel time: a signed count of 100-ns units.
using Ticks = int64_t;

// A time that is not set (a stopwatch never started, a sample without a timestamp).
inline constexpr Ticks NoMediaTime = std::numeric_limits<int64_t>::min();

inline constexpr Ticks kTicksPerMs = 10'000;
inline constexpr Ticks kTicksPerSecond = 10'000'000;

} // namespace quellar
