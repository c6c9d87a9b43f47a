/*
 * Stateless arithmetic for pacing pictures. From turns a frame period into lateness bands,
 * LatenessWeight places a lateness within them, and NextDropRate blends that weight into the
 * running rate. The remaining functions turn a lead into a wait or an adjusted lead, and a colour
 * into YUV.
 */
#include "mediaproc/video/VideoPacing.h"

#include "kernel/arith/Arithmetic.h"

#include <algorithm>
#include <limits>

namespace quellar {

VideoTimingConstants VideoTimingConstants::From(Ticks period)
{
    // Nine periods must fit: a larger period comes from a broken settings file.
    if (period <= 0 || period > std::numeric_limits<Ticks>::max() / 9)
        period = kDefaultPeriod;
    VideoTimingConstants constants;
    constants.period = period;
    constants.threePeriods = 3 * period;
    constants.fourPeriods = 4 * period;
    constants.eightPeriods = 8 * period;
    constants.maxLateness = std::min<Ticks>(9 * period, kLatenessCap);
    // From a period of 1,666,667 up the cap lies at or below 3T: the middle band is empty and the
    // slope would divide by zero or by a negative span.
    constants.slope = constants.maxLateness > constants.threePeriods
        ? static_cast<int32_t>(
            MulDiv(49152, 1024, static_cast<int32_t>(static_cast<uint32_t>(constants.maxLateness - constants.threePeriods))))
        : 0;
    return constants;
}

int32_t LatenessWeight(Ticks lateness, const VideoTimingConstants& constants)
{
    if (lateness < constants.threePeriods)
        return 0;
    if (lateness > constants.maxLateness)
        return kFullDropRate;
    const auto excess = static_cast<int32_t>(static_cast<uint32_t>(lateness - constants.threePeriods));
    // With a period of 262,144 the slope is 32, so a lateness of 1,572,864 has an excess of
    // 786,432 and weighs 768 * 32 / 256 = 96.
    return excess / 1024 * constants.slope / 256;
}

int32_t NextDropRate(int32_t rate, Ticks lateness, const VideoTimingConstants& constants)
{
    // A steady weight of 96 takes the rate from 0 to 24, 42, then 55.
    return (3 * rate + LatenessWeight(lateness, constants)) / 4;
}

int32_t PresentWaitMs(Ticks lead)
{
    constexpr Ticks kShortLead = 100'000;
    if (lead <= 0 || lead > kShortLead)
        return 10;
    // The factor is just under 2^32 / 10,000, so a lead of 50,000 gives 4, not 5.
    const auto ms = static_cast<int32_t>((static_cast<uint64_t>(lead) * 429'496) >> 32);
    return std::max(ms, 1);
}

Ticks LooseLead(Ticks lead)
{
    constexpr Ticks kFarAhead = 10'000'000;
    constexpr Ticks kEarlyEnough = 625'000;
    if (lead > kFarAhead)
        return 0;
    // A lead of 1,000,000 becomes 375,000.
    return std::max<Ticks>(lead - kEarlyEnough, 0);
}

uint32_t ArgbToYuv(uint32_t argb)
{
    const int32_t b = static_cast<int32_t>(argb & 0xFF);
    const int32_t g = static_cast<int32_t>((argb >> 8) & 0xFF);
    const int32_t r = static_cast<int32_t>((argb >> 16) & 0xFF);
    const auto clamp = [](int32_t value) { return static_cast<uint32_t>(std::clamp(value, 0, 255)); };
    const uint32_t y = clamp((150 * g + 77 * r + 29 * b) >> 8);
    const uint32_t u = clamp((111 * b - 37 * r - 73 * g + 32768) >> 8);
    // Pure red gives 285 here; unclamped, it would spill into the alpha byte.
    const uint32_t v = clamp((158 * r - 132 * g - 26 * b + 32768) >> 8);
    return y | u << 8 | v << 16 | (argb & 0xFF000000u);
}

} // namespace quellar
