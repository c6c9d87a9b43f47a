#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "platform/linux/system/HostReadings.h"
#include "services/platform/SystemInfoInterfaces.h"

#include <array>

namespace quellar {

// The host's memory status as the device's 32-bit status record holds it: physical memory and
// swap from /proc/meminfo; as virtual memory the address-space limit and what this process has
// left of it.
class QuellarSysMemMeter final
    : public ObjectBase
    , public SysMemMeterInterface
    , public ClassInfoView<"QuellarSysMemMeter", SysMemMeterInterface::kId> {
public:
    // The record's words: length, load, then total and available physical, page file, virtual.
    using StatusWords = std::array<uint32_t, 8>;

    QuellarSysMemMeter();
    // Reads /proc under `root`.
    explicit QuellarSysMemMeter(host::HostRoot root);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<MemoryStatusInterface>& GetStatus(QuellarPtr<MemoryStatusInterface>& out) override;

    // The record of the figures and the address-space limit (UINT64_MAX for none), each byte
    // figure capped to 32 bits.
    static StatusWords Compose(const host::MemoryFigures& figures, uint64_t addressSpaceLimit);

private:
    const host::HostRoot root_;
};

} // namespace quellar
