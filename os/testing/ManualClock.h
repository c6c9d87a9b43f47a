#pragma once

// While a ManualClock lives, the kernel tick counter and the wall clock read from it instead of
// the system, so every time rule above them (housekeeping, cache stamps, delayed events ...) can be
// stepped deterministically. Only readings change: real waits still take real time, so tests pump
// the work entries (DispatchPending, RunHousekeeping, Wake) instead of sleeping.

#include "os/testing/Hooks.h"

#include <cstdint>

namespace quellar::os::testing {

class ManualClock {
public:
    explicit ManualClock(uint32_t ticksMs = 1'000'000, int64_t wallMs = 1'000'000'000'000)
    {
        SetManualClock(true, ticksMs, wallMs);
    }
    ~ManualClock() { SetManualClock(false, 0, 0); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    void Advance(int64_t ms)
    {
        SetManualTicks(static_cast<uint32_t>(ManualTicks() + static_cast<uint32_t>(ms)));
        SetManualWall(ManualWall() + ms);
    }
    void SetTicks(uint32_t ticksMs) { SetManualTicks(ticksMs); }
    void SetWall(int64_t wallMs) { SetManualWall(wallMs); }
    void StepTicksBack(uint32_t ms) { SetManualTicks(ManualTicks() - ms); }
    uint32_t Ticks() const { return ManualTicks(); }
    int64_t Wall() const { return ManualWall(); }
};

} // namespace quellar::os::testing
