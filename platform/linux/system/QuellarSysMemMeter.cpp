/*
 * Takes a snapshot of the machine's memory and this process's address space as eight 32-bit words.
 * GetStatus reads the host figures and the address-space limit, Compose turns them into words, and
 * a small read-only object hands them out. The meter keeps no reading, so each call measures anew
 * and results already given out do not change.
 */
#include "platform/linux/system/QuellarSysMemMeter.h"

#include <algorithm>
#include <new>
#include <sys/resource.h>

namespace quellar {

namespace {

constexpr uint32_t kRecordLength = 32;

// Large values stop at 4294967295 instead of wrapping; a bare cast would turn 8 GiB into 0.
uint32_t Capped(uint64_t bytes)
{
    return static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX));
}

// One status record; it answers 81 only.
class MemoryStatus final
    : public ObjectBase
    , public MemoryStatusInterface {
public:
    explicit MemoryStatus(const QuellarSysMemMeter::StatusWords& words)
        : MemoryStatusInterface(ownRefBlock())
        , words_(words)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == MemoryStatusInterface::kId || id == kAnyInterfaceId ? static_cast<MemoryStatusInterface*>(this)
                                                                           : nullptr;
    }

    // The indexes follow the order in which Compose lists its words; word 0, the record length,
    // has no getter.
    int32_t GetMemoryLoad() override { return static_cast<int32_t>(words_[1]); }
    int64_t GetTotalPhysical() override { return words_[2]; }
    int64_t GetAvailablePhysical() override { return words_[3]; }
    int64_t GetTotalPageFile() override { return words_[4]; }
    int64_t GetAvailablePageFile() override { return words_[5]; }
    int64_t GetTotalVirtual() override { return words_[6]; }
    int64_t GetAvailableVirtual() override { return words_[7]; }

private:
    const QuellarSysMemMeter::StatusWords words_;
};

uint64_t AddressSpaceLimit()
{
    rlimit limit {};
    // A failed query is treated like having no limit, and Compose caps the value later.
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return UINT64_MAX;
    return limit.rlim_cur;
}

} // namespace

QuellarSysMemMeter::QuellarSysMemMeter()
    : QuellarSysMemMeter(host::HostRoot())
{
}

QuellarSysMemMeter::QuellarSysMemMeter(host::HostRoot root)
    : SysMemMeterInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , root_(std::move(root))
{
}

InterfaceView* QuellarSysMemMeter::QueryInterface(InterfaceId id)
{
    if (id == SysMemMeterInterface::kId || id == kAnyInterfaceId)
        return static_cast<SysMemMeterInterface*>(this);
    return AnswerClassInfo(id);
}

QuellarSysMemMeter::StatusWords QuellarSysMemMeter::Compose(const host::MemoryFigures& figures,
    uint64_t addressSpaceLimit)
{
    const uint64_t total = figures.totalPhysical;
    // Keeps the subtraction below from wrapping if the host reports more available than total.
    const uint64_t available = std::min(figures.availablePhysical, total);
    // 16 GiB in total with 4 GiB available gives 75, rounded down. The 128-bit product cannot
    // overflow, and a total of zero gives 0 instead of a division by zero.
    const uint64_t load = total > 0 ? static_cast<uint64_t>(static_cast<unsigned __int128>(total - available) * 100 / total) : 0;
    const uint32_t totalVirtual = Capped(addressSpaceLimit);
    // Counted from the capped limit: 3 GiB with 1 GiB in use leaves 2 GiB, and use at or above the
    // limit gives 0.
    const uint64_t availableVirtual = totalVirtual > figures.virtualSize ? totalVirtual - figures.virtualSize : 0;
    return { kRecordLength, static_cast<uint32_t>(load), Capped(total), Capped(available),
        Capped(figures.totalSwap), Capped(figures.freeSwap), totalVirtual, Capped(availableVirtual) };
}

QuellarPtr<MemoryStatusInterface>& QuellarSysMemMeter::GetStatus(QuellarPtr<MemoryStatusInterface>& out)
{
    // If the allocation fails, `out` becomes null and its former result is let go.
    out = QuellarPtr<MemoryStatusInterface>(
        new (std::nothrow) MemoryStatus(Compose(host::ReadMemoryFigures(root_), AddressSpaceLimit())));
    return out;
}

} // namespace quellar
