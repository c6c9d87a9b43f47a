/*
 * Derives each reading from an origin and a rate instead of advancing a counter. Setting the time
 * solves the reading formula for the origin, and a rate change is a read, a store of the new rate
 * and a set.
 */
#include "kernel/clock/ReferenceClock.h"

#include "kernel/arith/Arithmetic.h"

namespace quellar {

namespace {

// (d x rate) shifted right by 8, arithmetically, as a 64-bit result.
int64_t ScaleByRate(int64_t d, int32_t rate)
{
    return static_cast<int64_t>((static_cast<__int128>(d) * rate) >> 8);
}

} // namespace

ReferenceClock::ReferenceClock()
    : ReferenceClockInterface(ownRefBlock())
    , origin_(clock_.Now())
{
}

int64_t ReferenceClock::GetTime()
{
    const int32_t rate = rate_.load(std::memory_order_relaxed);
    const int64_t origin = origin_.load(std::memory_order_relaxed);
    if (rate == 0)
        return origin;
    const int64_t d = clock_.Now() - origin;
    return rate == kRealTime ? d : ScaleByRate(d, rate);
}

void ReferenceClock::SetTime(int64_t time)
{
    const int32_t rate = rate_.load(std::memory_order_relaxed);
    if (rate == 0) {
        origin_.store(time, std::memory_order_relaxed);
    } else {
        // Undoes the rate scaling: at rate 512 a time of 1,000 needs 500 elapsed ticks.
        const int64_t elapsed = rate == kRealTime ? time : MulDiv64(time, kRealTime, static_cast<uint32_t>(rate));
        origin_.store(clock_.Now() - elapsed, std::memory_order_relaxed);
    }
    // The release pairs with the acquire in changes(): a reader that sees the new count also sees
    // the new origin.
    changes_.fetch_add(1, std::memory_order_release);
}

ResultCode ReferenceClock::SetRate(const int32_t& rate)
{
    const int32_t requested = rate;
    if (requested < 0 || requested > kMaxRate)
        return Result::InvalidArgument;
    if (requested == rate_.load(std::memory_order_relaxed))
        return Result::Ok;
    // Read under the old rate, since the origin means something else once the rate changes to or
    // from 0.
    const int64_t now = GetTime();
    rate_.store(requested, std::memory_order_relaxed);
    SetTime(now);
    return Result::Ok;
}

} // namespace quellar
