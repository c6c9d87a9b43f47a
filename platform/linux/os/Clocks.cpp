#include "platform/linux/os/Clocks.h"
#include "platform/linux/os/testing/Hooks.h"

#include <atomic>
#include <ctime>

namespace quellar::os {

namespace {

// The manual clock of the tests: while `active` is set, both readings come from it.
struct ManualReadings {
    std::atomic<bool> active{false};
    std::atomic<uint32_t> ticksMs{0};
    std::atomic<int64_t> wallMs{0};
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

WallClockMs WallClockNowMs()
{
    if (g_manual.active.load(std::memory_order_relaxed)) [[unlikely]]
        return g_manual.wallMs.load(std::memory_order_relaxed);
    return ReadClockMs(CLOCK_REALTIME);
}

TickClock::TickClock()
    : base_(TickCountMs())
    , last_(base_)
{
}

int64_t TickClock::Now()
{
    std::lock_guard guard(lock_);
    uint32_t t = TickCountMs();
    if (t < last_ && last_ < t + 1000u)
        t = last_;
    if (base_ <= t && last_ <= t) {
        last_ = t;
        return total_ + static_cast<int64_t>(t - base_) * 10'000;
    }
    // The counter wrapped or stepped back by a second or more. Keep the time already reported
    // (up to `last`) and add the step since then only when it is forward, so the clock neither
    // falls back nor loses what it counted since an old base.
    total_ += static_cast<int64_t>(last_ - base_) * 10'000;
    int64_t step = static_cast<int64_t>(static_cast<int32_t>(t - last_)) * 10'000;
    if (step > 0)
        total_ += step;
    base_ = last_ = t;
    return total_;
}

namespace testing {

void SetManualClock(bool active, uint32_t ticksMs, int64_t wallMs)
{
    g_manual.ticksMs.store(ticksMs, std::memory_order_relaxed);
    g_manual.wallMs.store(wallMs, std::memory_order_relaxed);
    g_manual.active.store(active, std::memory_order_relaxed);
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
