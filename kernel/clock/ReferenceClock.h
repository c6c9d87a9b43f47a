#pragma once

#include "kernel/object/ObjectBase.h"
#include "os/Clocks.h"

#include <atomic>
#include <cstdint>

namespace quellar {

// Interface 23: a settable 64-bit clock in 100-ns units running at an adjustable rate.
// Rates are in 1/256 of real time: 256 real time, 0 stopped, 512 twice as fast; 0 to 25,600.
class ReferenceClockInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 23;
    static constexpr int32_t kRealTime = 256;
    static constexpr int32_t kMaxRate = 25'600;

    // Operation 2: the reading continues from `time`.
    virtual void SetTime(int64_t time) = 0;
    // Operation 3: -13 outside 0 to 25,600 (nothing changes), else 0; the reading never jumps.
    virtual ResultCode SetRate(const int32_t& rate) = 0;
    // Operation 4.
    virtual int64_t GetTime() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ReferenceClockInterface() = default;
};

// The clock over the platform's monotonic TickClock. While the rate is 0 the origin holds the
// reading itself; otherwise the reading is (TickClock::Now - origin) scaled by the rate. It answers
// 23 and 1 and has no class-information view. No lock of its own: one owner sets it, other threads
// may read a value from just before a change (the two words are relaxed atomics, so that is no
// data race).
class ReferenceClock final
    : public ObjectBase
    , public ReferenceClockInterface {
public:
    // Rate 256 and origin = TickClock::Now, so the clock starts at 0.
    ReferenceClock();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == ReferenceClockInterface::kId || id == 1)
            return static_cast<ReferenceClockInterface*>(this);
        return nullptr;
    }

    void SetTime(int64_t time) override;
    ResultCode SetRate(const int32_t& rate) override;
    int64_t GetTime() override;

    int32_t rate() const { return rate_.load(std::memory_order_relaxed); }
    // Counts the times the clock was set (a rate change sets it too). Read before the clock, an
    // unchanged count says the reading has run on since without a jump or a new rate.
    uint64_t changes() const { return changes_.load(std::memory_order_acquire); }

private:
    os::TickClock clock_;
    std::atomic<int64_t> origin_;
    std::atomic<int32_t> rate_{kRealTime};
    std::atomic<uint64_t> changes_{0};
};

} // namespace quellar
