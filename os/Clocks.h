#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

namespace quellar::os {

// Milliseconds since 1970-01-01 00:00 UTC.
using WallClockMs = int64_t;

// The system tick counter: CLOCK_MONOTONIC in milliseconds, wrapping at 2^32 like the device's.
uint32_t TickCountMs();
// The wall clock: CLOCK_REALTIME in milliseconds.
WallClockMs WallClockNowMs();

// CLOCK_MONOTONIC in 100-ns units, for intervals shorter than the tick counter's millisecond (a
// round trip on loopback); while the tests' manual clock runs, its tick counter in those units.
int64_t PreciseTicks();
// CLOCK_MONOTONIC in 100-ns units, never the tests' manual clock: for the few waits that must keep
// their real length while a test holds that clock still (how long a thread has waited for a lock).
int64_t SystemPreciseTicks();

// A cheap reading of the clock behind TickCountMs.
struct CoarseTicks {
    // Milliseconds, not wrapped: never ahead of what TickCountMs reads after it, and at most
    // CoarseTickLagMs behind. -1 while the tick counter reads from elsewhere (the tests' manual
    // clock), which has no coarse form.
    int64_t ms;
    // Counts the switches of the tick counter's source, read before `ms`: what was worked out
    // from coarse readings holds only while this count stays the same.
    uint64_t sourceChanges;
};
CoarseTicks ReadCoarseTicks();
// A generous bound of how far a coarse reading lags (the coarse clock moves in scheduler ticks,
// and a tick can come late on a loaded machine).
int64_t CoarseTickLagMs();

// A monotonic clock in 100-ns units over the 32-bit tick counter. It survives the counter's wrap
// and never runs backwards: a step back of less than a second is held, a longer one re-bases.
// Readers that find the counter at or past the last reading take no lock (every object creation
// reads this clock); only a re-base is serialised.
class TickClock {
public:
    TickClock();
    int64_t Now();

private:
    // The epoch (odd while a re-base runs) in the high half, the last counter reading in the low.
    static uint64_t Pack(uint32_t epoch, uint32_t last) { return (uint64_t { epoch } << 32) | last; }
    static uint32_t EpochOf(uint64_t state) { return static_cast<uint32_t>(state >> 32); }
    static uint32_t LastOf(uint64_t state) { return static_cast<uint32_t>(state); }

    int64_t Rebase();

    std::mutex rebaseLock_;
    std::atomic<uint64_t> state_;
    // The reading at counter value c is offset_ + c x 10,000 until the next re-base.
    std::atomic<int64_t> offset_;
};

} // namespace quellar::os
