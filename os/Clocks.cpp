#include "os/Clocks.h"
#include "os/testing/Hooks.h"

#include <algorithm>
#include <atomic>
#include <ctime>

namespace quellar::os {

namespace {

// The manual clock of the tests: while `active` is set, both readings come from it.
struct ManualReadings {
    std::atomic<bool> active{false};
    std::atomic<uint32_t> ticksMs{0};
    std::atomic<int64_t> wallMs{0};
    std::atomic<uint64_t> sourceChanges{0};
};
ManualReadings g_manual;

int64_t ReadClockMs(clockid_t id)
{
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

} // namespace

uint32_t TickCountMs()
{
    if (g_manual.active.load(std::memory_order_relaxed)) [[unlikely]]
        return g_manual.ticksMs.load(std::memory_order_relaxed);
    return static_cast<uint32_t>(ReadClockMs(CLOCK_MONOTONIC));
}

int64_t PreciseTicks()
{
    if (g_manual.active.load(std::memory_order_relaxed)) [[unlikely]]
        return int64_t { g_manual.ticksMs.load(std::memory_order_relaxed) } * 10'000;
    return SystemPreciseTicks();
}

int64_t SystemPreciseTicks()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 10'000'000 + ts.tv_nsec / 100;
}

WallClockMs WallClockNowMs()
{
    if (g_manual.active.load(std::memory_order_relaxed)) [[unlikely]]
        return g_manual.wallMs.load(std::memory_order_relaxed);
    return ReadClockMs(CLOCK_REALTIME);
}

CoarseTicks ReadCoarseTicks()
{
    const uint64_t sourceChanges = g_manual.sourceChanges.load(std::memory_order_acquire);
    if (g_manual.active.load(std::memory_order_relaxed)) [[unlikely]]
        return {-1, sourceChanges};
    return {ReadClockMs(CLOCK_MONOTONIC_COARSE), sourceChanges};
}

int64_t CoarseTickLagMs()
{
    // A lag of two ticks was seen under load; eight ticks, and at least 50 ms, leave a wide margin.
    static const int64_t lag = [] {
        timespec resolution{};
        clock_getres(CLOCK_MONOTONIC_COARSE, &resolution);
        const int64_t tickMs = static_cast<int64_t>(resolution.tv_sec) * 1000 + (resolution.tv_nsec + 999'999) / 1'000'000;
        return std::max<int64_t>(50, 8 * tickMs);
    }();
    return lag;
}

TickClock::TickClock()
{
    const uint32_t t = TickCountMs();
    state_.store(Pack(0, t), std::memory_order_relaxed);
    offset_.store(-int64_t { t } * 10'000, std::memory_order_relaxed);
}

int64_t TickClock::Now()
{
    for (;;) {
        uint64_t state = state_.load(std::memory_order_acquire);
        if (EpochOf(state) & 1u) {
            // A re-base is running: wait for it rather than spin.
            std::lock_guard wait(rebaseLock_);
            continue;
        }
        // The counter is read after the state, so a re-base between the two shows in the check
        // below and a stale reading never meets a newer base.
        uint32_t t = TickCountMs();
        const int64_t offset = offset_.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        const uint32_t last = LastOf(state);
        if (t < last && last < t + 1000u)
            t = last;
        if (t < last)
            return Rebase();
        const bool unchanged = t == last
            ? state_.load(std::memory_order_relaxed) == state
            : state_.compare_exchange_weak(state, Pack(EpochOf(state), t), std::memory_order_acq_rel,
                  std::memory_order_relaxed);
        if (unchanged)
            return offset + int64_t { t } * 10'000;
    }
}

int64_t TickClock::Rebase()
{
    std::lock_guard guard(rebaseLock_);
    // An odd epoch keeps lock-free readers from moving the last reading (their exchange fails)
    // and sends them to wait on the lock until the new base is in place.
    uint64_t state = state_.load(std::memory_order_relaxed);
    while (!state_.compare_exchange_weak(state, Pack(EpochOf(state) + 1, LastOf(state)),
        std::memory_order_relaxed, std::memory_order_relaxed)) {
    }
    std::atomic_thread_fence(std::memory_order_release);

    // Decided again on the counter read now: another thread may have re-based meanwhile.
    uint32_t t = TickCountMs();
    const uint32_t last = LastOf(state);
    int64_t offset = offset_.load(std::memory_order_relaxed);
    if (t < last && last < t + 1000u)
        t = last;
    int64_t now = offset + int64_t { t } * 10'000;
    if (t < last) {
        // The counter wrapped or stepped back by a second or more. Keep the time already reported
        // (up to `last`) and add the step since then only when it is forward, so the clock neither
        // falls back nor loses what it counted since an old base.
        now = offset + int64_t { last } * 10'000;
        const int64_t step = int64_t { static_cast<int32_t>(t - last) } * 10'000;
        if (step > 0)
            now += step;
        offset = now - int64_t { t } * 10'000;
    }
    offset_.store(offset, std::memory_order_relaxed);
    state_.store(Pack(EpochOf(state) + 2, t), std::memory_order_release);
    return now;
}

namespace testing {

void SetManualClock(bool active, uint32_t ticksMs, int64_t wallMs)
{
    g_manual.ticksMs.store(ticksMs, std::memory_order_relaxed);
    g_manual.wallMs.store(wallMs, std::memory_order_relaxed);
    g_manual.active.store(active, std::memory_order_relaxed);
    g_manual.sourceChanges.fetch_add(1, std::memory_order_release);
}

void SetManualTicks(uint32_t ticksMs)
{
    g_manual.ticksMs.store(ticksMs, std::memory_order_relaxed);
}

void SetManualWall(int64_t wallMs)
{
    g_manual.wallMs.store(wallMs, std::memory_order_relaxed);
}

uint32_t ManualTicks()
{
    return g_manual.ticksMs.load(std::memory_order_relaxed);
}

int64_t ManualWall()
{
    return g_manual.wallMs.load(std::memory_order_relaxed);
}

} // namespace testing

} // namespace quellar::os
