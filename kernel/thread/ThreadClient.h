#pragma once

#include <cstdint>

namespace quellar {

class SimpleThreadOnThread;

// What a worker thread runs: one word, handed to SimpleThreadOnThread::Start by its owner and never
// referenced by the thread. The result chooses the pause before the next call.
class ThreadClient {
public:
    static constexpr int32_t kPhaseFirst = 1;
    static constexpr int32_t kPhaseRunning = 2;
    static constexpr int32_t kPhaseFinal = 3;

    // Sleep 10 ms (a wake-up does not shorten it), then call again.
    static constexpr int32_t kSleep = 1;
    // Call again at once (any code without a meaning of its own does the same).
    static constexpr int32_t kAgain = 2;
    // Leave the loop; the final phase-3 call follows.
    static constexpr int32_t kStop = 3;
    // Wait until woken, without a time limit.
    static constexpr int32_t kWaitForWake = 4;

    // `phase` is kPhaseFirst on the first call, kPhaseRunning after, kPhaseFinal once at the end
    // (its result is ignored). Called without any lock of the thread object.
    virtual int32_t OnThread(SimpleThreadOnThread* thread, int32_t phase) = 0;

protected:
    ~ThreadClient() = default;
};

} // namespace quellar
