#pragma once

#include "os/testing/ManualClock.h"
#include "platform/linux/testing/ScriptedWaveDevice.h"

#include <cstdint>

namespace quellar::testing {

// A scripted device played by the manual clock: a buffer is heard from when it came, or from the
// end of the one before when that still played, for the 125 ms of a full buffer.
class ManualPlayback {
public:
    static constexpr int64_t kBufferMs = 125;

    ManualPlayback(ScriptedWaveDevice& device, uint32_t rate)
        : device_(device)
        , rate_(rate)
    {
    }

    // The device plays for `ms` of the manual clock.
    void Play(int64_t ms)
    {
        for (int64_t i = 0; i < ms; ++i) {
            clock_.Advance(1);
            ++now_;
            if (device_.Queued() == 0) {
                frontSince_ = now_;
                continue;
            }
            if (now_ - frontSince_ >= kBufferMs) {
                device_.Complete(1);
                frontSince_ = device_.Queued() == 0 ? now_ : frontSince_ + kBufferMs;
            }
            device_.Hear(static_cast<uint64_t>(now_ - frontSince_) * rate_ / 1000);
        }
    }

    // Milliseconds played since the start.
    int64_t now() const { return now_; }

private:
    ScriptedWaveDevice& device_;
    const uint32_t rate_;
    os::testing::ManualClock clock_;
    int64_t now_ = 0;
    int64_t frontSince_ = 0;
};

} // namespace quellar::testing
