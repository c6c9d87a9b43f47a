#pragma once

#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"
#include "os/Clocks.h"

#include <cstdint>

namespace quellar {

// Milliseconds since 1970-01-01 00:00 UTC; negative before.
using os::WallClockMs;

// A broken-down date and time as the calendar service reads and fills it.
struct DateTimeParts {
    int32_t year = 0;
    int32_t month = 0;     // 1-12
    int32_t day = 0;       // 1-31
    int32_t dayOfWeek = 0; // 0 Sunday .. 6 Saturday
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t millisecond = 0;
};

// Interface 35: the calendar. The kernel clock (Ticks) is separate and monotonic; this is the wall
// clock, its conversions, and its texts. The platform layer supplies the class.
class SystemDateTimeInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 35;

    // The parts taken as UTC; null parts give the current time. -1 for parts beyond what the
    // milliseconds hold.
    virtual WallClockMs ToWallClock(const DateTimeParts* parts) = 0;
    // The UTC parts of `ms` into `out` when it is not null; 0.
    virtual ResultCode FromWallClock(WallClockMs ms, DateTimeParts* out) = 0;
    // The current time, local when `local` is not 0; -1 for a null out.
    virtual ResultCode Now(DateTimeParts* out, int32_t local) = 0;
    // Sets the clock that Now and ToWallClock read; -1 for null parts or a time the clock does not
    // take.
    virtual ResultCode SetClock(const DateTimeParts* parts, int32_t local) = 0;
    // The time of the parts without seconds in the user's locale form; with the mode "24" or
    // "HH:MM:SS", in 24-hour form without an AM/PM sign. Null parts give "-13".
    virtual QuellarPtr<QuellarUString>& TimeText(QuellarPtr<QuellarUString>& out, const DateTimeParts* parts,
        const char16_t* mode) = 0;
    // "Sun, 06 Nov 1994 08:49:37 GMT"; without " GMT" when `noZone` is not 0.
    virtual QuellarPtr<QuellarUString>& HttpDateText(QuellarPtr<QuellarUString>& out, const DateTimeParts* parts,
        int32_t noZone) = 0;
    // Reads the fixed-width form HttpDateText writes with " GMT"; -9 for any other text.
    virtual ResultCode ParseHttpDate(const QuellarUString* text, DateTimeParts* out) = 0;
    // Converts the parts in place, from UTC to local time or back; -1 when that fails.
    virtual ResultCode ConvertZone(DateTimeParts* parts, int32_t toLocal) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~SystemDateTimeInterface() = default;
};

} // namespace quellar
