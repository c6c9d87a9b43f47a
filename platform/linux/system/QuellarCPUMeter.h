#pragma once

#include "kernel/clock/ReferenceClock.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "platform/linux/system/HostReadings.h"
#include "services/platform/SystemInfoInterfaces.h"

#include <vector>

namespace quellar {

// The processor time this program's threads used since the last sample, against the time that
// passed on the meter's own clock. Samples closer than 0.95 s to the last one give the last
// result again, so several readers of one status page see one figure.
class QuellarCPUMeter final
    : public LockableObjectBase
    , public CpuMeterInterface
    , public ClassInfoView<"QuellarCPUMeter", CpuMeterInterface::kId> {
public:
    static constexpr size_t kRememberedThreads = 50;
    static constexpr int64_t kReuseTicks = 9'500'001;

    QuellarCPUMeter();
    // Reads the thread times under `root`, at `clockTicksPerSecond` ticks a second.
    QuellarCPUMeter(host::HostRoot root, int64_t clockTicksPerSecond);

    bool IsComplete() const { return clock_ != nullptr; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // Null only when a result object could not be made, until the next sample.
    QuellarPtr<CpuLoadInterface>& GetLoad(QuellarPtr<CpuLoadInterface>& out) override;
    QuellarPtr<CpuLoadInterface>& GetAverageLoad(QuellarPtr<CpuLoadInterface>& out) override;

private:
    // A new result from the threads' times now; updates the remembered table. Under the lock.
    QuellarPtr<CpuLoadInterface> Sample(int64_t elapsed);

    const host::HostRoot root_;
    const int64_t clockTicksPerSecond_;
    const QuellarPtr<ReferenceClockInterface> clock_;
    int32_t processors_ = 1;
    int32_t mhz_ = 0;
    bool sampled_ = false;
    int64_t lastSampleTime_ = 0;
    std::vector<host::ThreadTime> threads_;
    QuellarPtr<CpuLoadInterface> last_;
};

} // namespace quellar
