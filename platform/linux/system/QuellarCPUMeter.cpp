/*
 * Measures how much processor time the process's threads used between two samples, as a share of
 * what all processors could have given. GetLoad takes a new sample once the last one is old enough
 * and otherwise hands out the same result object again. Sample compares the current thread times
 * with the table left by the sample before and then replaces that table. The table, the last
 * result and its time belong together and change under the object's lock.
 */
#include "platform/linux/system/QuellarCPUMeter.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string>
#include <unistd.h>

namespace quellar {

namespace {

// Loads are counted in hundredths of a percent, so this is 100.00 percent.
constexpr int64_t kMaxHundredths = 10'000;

// a / b, or 0 for a division by 0 or a quotient outside 31 bits.
int64_t Quotient(__int128 a, int64_t b)
{
    if (b == 0)
        return 0;
    const __int128 q = a / b;
    return q > std::numeric_limits<int32_t>::max() || q < std::numeric_limits<int32_t>::min() ? 0 : static_cast<int64_t>(q);
}

int64_t Saturated(__int128 value)
{
    return static_cast<int64_t>(std::clamp<__int128>(value, std::numeric_limits<int64_t>::min(),
        std::numeric_limits<int64_t>::max()));
}

// One sample's figures; it answers 79 only.
class CpuLoad final
    : public ObjectBase
    , public CpuLoadInterface {
public:
    CpuLoad(int64_t hundredths, int64_t usedClock)
        : CpuLoadInterface(ownRefBlock())
        , hundredths_(static_cast<int32_t>(std::clamp<int64_t>(hundredths, 0, kMaxHundredths)))
        , usedClock_(static_cast<int32_t>(std::max<int64_t>(usedClock, 0)))
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == CpuLoadInterface::kId || id == kAnyInterfaceId ? static_cast<CpuLoadInterface*>(this) : nullptr;
    }

    // The fraction is cut, not rounded: 9,999 hundredths give 99.
    int32_t GetPercent() override { return hundredths_ / 100; }
    QuellarPtr<QuellarUString>& GetText(QuellarPtr<QuellarUString>& out) override
    {
        const int32_t fraction = hundredths_ % 100;
        // A fraction below 10 needs its leading zero: 1,205 hundredths read "12.05", not "12.5".
        const std::string text = std::to_string(hundredths_ / 100) + (fraction < 10 ? ".0" : ".") + std::to_string(fraction);
        const std::u16string units(text.begin(), text.end());
        return UString::Create(out, units.data(), static_cast<int32_t>(units.size()));
    }
    int32_t GetUsedClock() override { return usedClock_; }

private:
    const int32_t hundredths_;
    const int32_t usedClock_;
};

} // namespace

QuellarCPUMeter::QuellarCPUMeter()
    : QuellarCPUMeter(host::HostRoot(), sysconf(_SC_CLK_TCK))
{
}

QuellarCPUMeter::QuellarCPUMeter(host::HostRoot root, int64_t clockTicksPerSecond)
    : CpuMeterInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , root_(std::move(root))
    , clockTicksPerSecond_(clockTicksPerSecond)
    , clock_(Create<ReferenceClockInterface>())
{
    if (const auto info = Create<SystemInfoInterface>()) {
        // At least one processor, because the count is a factor of the divisors in Sample.
        processors_ = std::max(info->GetProcessorCount(), 1);
        mhz_ = std::max(info->GetCpuSpeed(), 0);
    }
    // The first sample's elapsed time counts from here.
    if (clock_)
        lastSampleTime_ = clock_->GetTime();
}

InterfaceView* QuellarCPUMeter::QueryInterface(InterfaceId id)
{
    if (id == CpuMeterInterface::kId || id == kAnyInterfaceId)
        return static_cast<CpuMeterInterface*>(this);
    return AnswerClassInfo(id);
}

QuellarPtr<CpuLoadInterface>& QuellarCPUMeter::GetLoad(QuellarPtr<CpuLoadInterface>& out)
{
    out = nullptr;
    QuellarPtr<CpuLoadInterface> replaced;
    ObjectLock guard(lock());
    const int64_t now = clock_->GetTime();
    // The age is measured from the last sample, not the last call, so frequent callers cannot put
    // off the next sample. `sampled_` keeps the first call from handing out a result that does not
    // exist yet.
    if (sampled_ && now - lastSampleTime_ < kReuseTicks) {
        out = last_;
        return out;
    }
    const int64_t elapsed = now - lastSampleTime_;
    lastSampleTime_ = now;
    sampled_ = true;
    replaced = std::move(last_);
    last_ = Sample(elapsed);
    out = last_;
    // `replaced` is declared before the guard, so the previous result goes after the unlock.
    return out;
}

QuellarPtr<CpuLoadInterface>& QuellarCPUMeter::GetAverageLoad(QuellarPtr<CpuLoadInterface>& out)
{
    out = nullptr;
    return out;
}

// Runs under the lock taken by GetLoad, since it reads and replaces `threads_`.
QuellarPtr<CpuLoadInterface> QuellarCPUMeter::Sample(int64_t elapsed)
{
    const std::vector<host::ThreadTime> threads = host::ReadThreadTimes(root_, clockTicksPerSecond_);
    std::vector<host::ThreadTime> remembered;
    remembered.reserve(std::min(threads.size(), kRememberedThreads));
    __int128 total = 0;
    for (const host::ThreadTime& thread : threads) {
        if (remembered.size() < kRememberedThreads)
            remembered.push_back(thread);
        // Both tables are sorted by id.
        const auto previous = std::lower_bound(threads_.begin(), threads_.end(), thread.id,
            [](const host::ThreadTime& entry, int64_t id) { return entry.id < id; });
        const bool known = previous != threads_.end() && previous->id == thread.id;
        // A known thread adds what it used since the last sample, one not in the table its whole
        // time. A thread that has ended is no longer listed and adds nothing.
        total += known ? static_cast<__int128>(thread.time) - previous->time : thread.time;
    }
    // Replaced only after the loop, whose lookups need the old table.
    threads_ = std::move(remembered);

    const int64_t span = Saturated(static_cast<__int128>(elapsed) * processors_);
    // Dividing the span by 10,000 first makes the quotient hundredths of a percent: with
    // 10,000,000 units elapsed on 4 processors the span is 40,000,000, and 5,000,000 units used
    // give 5,000,000 / 4,000 = 1,250, or 12.50 percent. A span under 10,000 makes the divisor 0
    // and the load 0.
    const int64_t load = Quotient(total, span / 10'000);
    const __int128 clockUnits = static_cast<__int128>(processors_) * mhz_ * 1024;
    // An unknown clock speed makes `clockUnits` 0, which must not be divided by; the used clock is
    // then 0.
    const int64_t usedClock = clockUnits > 0 ? Quotient(total, static_cast<int64_t>(span / clockUnits)) : 0;
    return QuellarPtr<CpuLoadInterface>(new (std::nothrow) CpuLoad(load, usedClock));
}

} // namespace quellar
