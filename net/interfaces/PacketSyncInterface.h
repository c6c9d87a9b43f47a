#pragma once

#include "kernel/object/InterfaceView.h"

#include <cstdint>

namespace quellar {

// Interface 178: paces the release of packets that arrive in bursts. The receiver notes each
// arrival, waits WaitMs before releasing the next packet and reports each release.
class PacketSyncInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 178;

    // Takes the oldest arrival off the queue and advances the release time; 0.
    virtual ResultCode Release() = 0;
    virtual int32_t IsEmpty() = 0;
    // Milliseconds to wait before the next release.
    virtual int32_t WaitMs() = 0;
    // Empties the queue and forgets the release time; 0.
    virtual ResultCode Reset() = 0;
    // The lateness limit and a second value, each as low word then high word (ticks).
    virtual ResultCode SetLimits(uint32_t latenessLow, uint32_t latenessHigh, uint32_t secondLow, uint32_t secondHigh) = 0;
    // Notes an arrival now; 0.
    virtual ResultCode Arrived() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~PacketSyncInterface() = default;
};

} // namespace quellar
