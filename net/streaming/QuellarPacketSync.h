#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "net/interfaces/PacketSyncInterface.h"

#include <cstdint>

namespace quellar {

// Keeps a release clock that advances 10 ms per released packet and is pulled half way towards the
// kernel clock when it runs behind, or jumps to it when it is more than the lateness limit off.
// A packet that has been queued longer than the lateness limit is released at once.
class QuellarPacketSync final
    : public LockableObjectBase
    , public PacketSyncInterface
    , public ClassInfoView<"QuellarPacketSync", PacketSyncInterface::kId> {
public:
    static constexpr Ticks kStep = 100'000;
    static constexpr Ticks kDefaultLateness = 2'500'000;

    QuellarPacketSync();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Release() override;
    int32_t IsEmpty() override;
    int32_t WaitMs() override;
    ResultCode Reset() override;
    ResultCode SetLimits(uint32_t latenessLow, uint32_t latenessHigh, uint32_t secondLow, uint32_t secondHigh) override;
    ResultCode Arrived() override;

private:
    static constexpr Ticks kUnset = INT64_MIN;

    int32_t QueuedLocked() const { return arrivals_.size() / int32_t(sizeof(Ticks)); }
    Ticks OldestLocked() const;

    // Arrival times on the kernel clock, oldest first.
    QuellarMemBlock arrivals_;
    Ticks releaseTime_ = kUnset;
    Ticks step_ = kStep;
    Ticks lateness_ = kDefaultLateness;
};

} // namespace quellar
