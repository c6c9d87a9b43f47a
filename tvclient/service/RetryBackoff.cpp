/*
 * Turns a run of failures into a jittered deadline: Fail advances the count and sets the time that
 * IsWaiting compares against, and Succeed clears both.
 */
#include "tvclient/service/RetryBackoff.h"

#include "kernel/arith/Ticks.h"
#include "kernel/services/QuellarServices.h"

#include <algorithm>

namespace quellar {

namespace {

constexpr int32_t kDrawRange = 32768;

} // namespace

int64_t RetryBackoff::PauseAfter(int32_t failures)
{
    if (failures <= 0)
        return 0;
    int64_t pause = kFirstPauseMs;
    // The cap also ends the loop, so a huge count cannot overflow: the tenth failure doubles
    // 256,000 to 512,000, which is then cut to 300,000.
    for (int32_t i = 1; i < failures && pause < kLongestPauseMs; ++i)
        pause *= 2;
    return std::min(pause, kLongestPauseMs);
}

int64_t RetryBackoff::Fail(int64_t nowMs, int32_t jitterDraw)
{
    if (failures_ < INT32_MAX)
        ++failures_;
    const int64_t longest = PauseAfter(failures_);
    const int64_t band = longest / 4;
    const int64_t draw = std::clamp<int64_t>(jitterDraw, 0, kDrawRange - 1);
    // After three failures `longest` is 4,000 and `band` 1,000, so a draw of 16,384 gives 3,000 +
    // 500 = 3,500 ms.
    const int64_t pause = longest - band + band * draw / kDrawRange;
    readyAtMs_ = nowMs + pause;
    return pause;
}

void RetryBackoff::Succeed()
{
    failures_ = 0;
    readyAtMs_ = 0;
}

int64_t KernelClockMs()
{
    QuellarServices* services = ProcessServices();
    return services ? services->GetTime() / kTicksPerMs : 0;
}

} // namespace quellar
