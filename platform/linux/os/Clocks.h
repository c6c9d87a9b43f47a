#pragma once

#include <cstdint>
#include <mutex>

namespace quellar::os {

// Milliseconds since 1970-01-01 00:00 UTC.
using WallClockMs = int64_t;

// The system tick counter: CLOCK_MONOTONIC in milliseconds, wrapping at 2^32 like the device's.
uint32_t TickCountMs();
// The wall clock: CLOCK_REALTIME in milliseconds.
WallClockMs WallClockNowMs();

// A monotonic clock in 100-ns units over the 32-bit tick counter. It survives the counter's wrap
// and never runs backwards: a step back of less than a second is held, a longer one re-bases.
class TickClock {
public:
    TickClock();
    int64_t Now();

private:
    std::mutex lock_;
    int64_t total_ = 0;
    uint32_t base_;
    uint32_t last_;
};

} // namespace quellar::os
