// Date headers of server replies through the calendar's HTTP date parser. Each input byte is one
// character. A date that parses must read back the same from its own text, and its wall-clock time
// must give parts in their ranges that convert back to the same time.

#include "fuzz/FuzzServices.h"
#include "kernel/clock/DateTimeInterface.h"
#include "kernel/services/Create.h"
#include "services/url/UrlText.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

using namespace quellar;

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool SameParts(const DateTimeParts& a, const DateTimeParts& b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day && a.dayOfWeek == b.dayOfWeek
        && a.hour == b.hour && a.minute == b.minute && a.second == b.second && a.millisecond == b.millisecond;
}

bool InRange(int32_t value, int32_t low, int32_t high)
{
    return value >= low && value <= high;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    quellar::fuzzing::EnsureServices();
    static const QuellarPtr<SystemDateTimeInterface> calendar = Create<SystemDateTimeInterface>();
    Check(static_cast<bool>(calendar));
    const UStringPtr text = MakeUString(std::u16string(data, data + size));
    DateTimeParts parts;
    const ResultCode result = calendar->ParseHttpDate(text.get(), &parts);
    Check(result == 0 || result == -9);
    Check(calendar->ParseHttpDate(text.get(), nullptr) == result);
    if (result != 0)
        return 0;

    UStringPtr again;
    calendar->HttpDateText(again, &parts, 0);
    DateTimeParts reread;
    Check(again && calendar->ParseHttpDate(again.get(), &reread) == 0 && SameParts(parts, reread));

    const WallClockMs ms = calendar->ToWallClock(&parts);
    DateTimeParts normal;
    Check(calendar->FromWallClock(ms, &normal) == 0);
    Check(InRange(normal.month, 1, 12) && InRange(normal.day, 1, 31) && InRange(normal.dayOfWeek, 0, 6)
        && InRange(normal.hour, 0, 23) && InRange(normal.minute, 0, 59) && InRange(normal.second, 0, 59));
    Check(calendar->ToWallClock(&normal) == ms);
    return 0;
}
