#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quellar::host {

// Where the kernel's /proc and /sys files are read: the real ones for an empty prefix, a tree of
// the same shape under a folder otherwise (tests).
class HostRoot {
public:
    HostRoot() = default;
    explicit HostRoot(std::string prefix)
        : prefix_(std::move(prefix))
    {
    }

    std::string Path(std::string_view absolute) const { return prefix_ + std::string(absolute); }

private:
    std::string prefix_;
};

// At most the first `limit` bytes of a file; nullopt when it cannot be opened or read.
std::optional<std::string> ReadFilePrefix(const std::string& path, size_t limit);

// The unsigned decimal after any blanks at the start of `text`; nullopt without a digit or when
// it does not fit in 63 bits.
std::optional<int64_t> LeadingDecimal(std::string_view text);

// The value of the first line "name: value" or "name\t: value"; nullopt when no line has it.
std::optional<std::string_view> FieldOf(std::string_view text, std::string_view name);

// The processor's top clock in MHz: cpufreq's cpuinfo_max_freq (kHz) / 1000, else the "cpu MHz"
// of /proc/cpuinfo rounded to the nearest whole; 0 when neither names one.
int32_t ReadClockMhz(const HostRoot& root);

struct PowerReading {
    int32_t secondsLeft = -1;
    uint8_t externalPower = 1;
    int32_t percent = -1;
};

// The first battery of /sys/class/power_supply (by name) and the mains supplies' "online"; with no
// battery the reading stays -1, 1, -1. The seconds left are known only while a battery
// discharges.
PowerReading ReadPowerStatus(const HostRoot& root);

// The firmware's product name with its trailing blanks cut; empty when there is none.
std::string ReadProductName(const HostRoot& root);

struct ThreadTime {
    int64_t id = 0;
    // User and system time in 100-ns units.
    int64_t time = 0;
};

// Every readable thread of /proc/self/task, by id, with its utime + stime converted from clock
// ticks (`ticksPerSecond` of them a second).
std::vector<ThreadTime> ReadThreadTimes(const HostRoot& root, int64_t ticksPerSecond);

// Byte figures of /proc/meminfo and the process's virtual size from /proc/self/status; 0 where a
// figure is missing.
struct MemoryFigures {
    uint64_t totalPhysical = 0;
    uint64_t availablePhysical = 0;
    uint64_t totalSwap = 0;
    uint64_t freeSwap = 0;
    uint64_t virtualSize = 0;
};
MemoryFigures ReadMemoryFigures(const HostRoot& root);

} // namespace quellar::host
