#pragma once

#include "kernel/arith/Ticks.h"

#include <cstdint>

namespace quellar {

// How the video manager times its pictures (VideoTimingMode).
namespace VideoTimingMode {
constexpr int32_t Clocked = 1;
constexpr int32_t ClockedToo = 2;
// Every picture is shown as it arrives: no clock, no dropping.
constexpr int32_t OnArrival = 3;
// Shown at once when secondary or when the clock follows this stream, else when nearly due.
constexpr int32_t Loose = 4;
} // namespace VideoTimingMode

// The drop state counts in 1/256 of a frame.
constexpr int32_t kWholeFrame = 256;
constexpr int32_t kFullDropRate = 192;

// The constants the pacing derives once from the frame period T.
struct VideoTimingConstants {
    static constexpr Ticks kDefaultPeriod = 400'000;
    static constexpr Ticks kLatenessCap = 5'000'000;

    Ticks period = kDefaultPeriod;
    Ticks threePeriods = 3 * kDefaultPeriod;
    Ticks fourPeriods = 4 * kDefaultPeriod;
    Ticks eightPeriods = 8 * kDefaultPeriod;
    // Lateness from which a frame weighs as fully late.
    Ticks maxLateness = 9 * kDefaultPeriod;
    // How steeply lateness between 3T and the maximum raises the drop rate.
    int32_t slope = 0;

    // A period of 0 or below (or one too large to multiply) counts as the default.
    static VideoTimingConstants From(Ticks period);
};

// What one frame of this lateness adds to the drop rate before averaging: 0 below 3T, the full
// rate above the maximum lateness, in between a share rising with the lateness.
int32_t LatenessWeight(Ticks lateness, const VideoTimingConstants& constants);

// The drop rate after one more frame of this lateness (weight 1/4, truncating).
int32_t NextDropRate(int32_t rate, Ticks lateness, const VideoTimingConstants& constants);

// Milliseconds to wait for a frame `lead` early, or for a held manager: about lead / 10,000 for a
// lead of up to 10 ms (at least 1), else 10.
int32_t PresentWaitMs(Ticks lead);

// The lead left in the loose timing mode of a primary stream whose clock follows another stream:
// a frame more than 1 s early or at most 62.5 ms early is due at once (0).
Ticks LooseLead(Ticks lead);

// An ARGB word (blue in the lowest byte) as a word holding Y, U, V and alpha from the lowest byte up.
uint32_t ArgbToYuv(uint32_t argb);

} // namespace quellar
