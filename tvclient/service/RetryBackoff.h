#pragma once

#include <cstdint>

namespace quellar {

// The pause before the next attempt after failures: 1 s after the first, doubling with each
// further failure up to 5 min, each pause drawn from its upper quarter so that clients that failed
// together do not come back together. A success starts the schedule again.
class RetryBackoff {
public:
    static constexpr int64_t kFirstPauseMs = 1000;
    static constexpr int64_t kLongestPauseMs = 5 * 60 * 1000;

    // Notes a failure at `nowMs`; `jitterDraw` (0 to 32,767, the framework's random range) picks
    // the pause inside its band. Answers the pause.
    int64_t Fail(int64_t nowMs, int32_t jitterDraw);
    void Succeed();

    // Whether an attempt at `nowMs` has to wait.
    bool IsWaiting(int64_t nowMs) const { return failures_ > 0 && nowMs < readyAtMs_; }
    int64_t readyAtMs() const { return readyAtMs_; }
    int32_t failures() const { return failures_; }

    // The longest pause after `failures` failures in a row, before its jitter.
    static int64_t PauseAfter(int32_t failures);

private:
    int32_t failures_ = 0;
    int64_t readyAtMs_ = 0;
};

// The kernel clock in milliseconds (the tests' manual clock when one is set); 0 without services.
int64_t KernelClockMs();

} // namespace quellar
