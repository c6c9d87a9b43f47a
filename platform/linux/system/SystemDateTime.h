#pragma once

#include "kernel/clock/DateTimeInterface.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"

#include <atomic>
#include <locale.h>
#include <optional>

namespace quellar {

// The calendar over the wall clock, a shared instance. Dates follow the proleptic Gregorian
// calendar in UTC; local time and the locale's time form come from the C library.
//
// Setting the clock never touches the host's clock, which every other program shares: it moves
// this process's own "device clock", an offset over the wall clock that Now and ToWallClock read.
class SystemDateTime final
    : public ObjectBase
    , public SystemDateTimeInterface
    , public ClassInfoView<"SystemDateTime", SystemDateTimeInterface::kId, 1> {
public:
    SystemDateTime();
    ~SystemDateTime() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // Fields outside their ranges carry over: month 13 is January of the next year. -1 when the
    // date lies beyond what milliseconds hold (about 292 million years either side of 1970).
    WallClockMs ToWallClock(const DateTimeParts* parts) override;
    ResultCode FromWallClock(WallClockMs ms, DateTimeParts* out) override;
    ResultCode Now(DateTimeParts* out, int32_t local) override;
    // -1 also for a time outside the years 1 to 9999.
    ResultCode SetClock(const DateTimeParts* parts, int32_t local) override;
    QuellarPtr<QuellarUString>& TimeText(QuellarPtr<QuellarUString>& out, const DateTimeParts* parts,
        const char16_t* mode) override;
    QuellarPtr<QuellarUString>& HttpDateText(QuellarPtr<QuellarUString>& out, const DateTimeParts* parts,
        int32_t noZone) override;
    ResultCode ParseHttpDate(const QuellarUString* text, DateTimeParts* out) override;
    ResultCode ConvertZone(DateTimeParts* parts, int32_t toLocal) override;

private:
    WallClockMs DeviceNow() const;
    // The UTC wall clock of local parts; none when the C library cannot place them or the
    // milliseconds would not hold them.
    static std::optional<WallClockMs> LocalToWallClock(const DateTimeParts& parts);
    static bool WallClockToLocal(WallClockMs ms, DateTimeParts& parts);

    std::atomic<int64_t> deviceOffset_{0};
    // The user's time locale (LC_TIME from the environment), C when that cannot be loaded.
    const locale_t timeLocale_;
};

} // namespace quellar
