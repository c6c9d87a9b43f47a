/*
 * Turns the text files of the kernel's /proc and /sys trees into numbers and names. The readers
 * pass each path through a HostRoot, which may put a prefix before it, and ReadFilePrefix reads
 * the file up to a byte cap. FieldOf then picks a line and LeadingDecimal its number; both answer
 * nullopt when there is none, and the readers turn that into their own defaults, such as 0, -1 or
 * a skipped thread. Nothing is kept between calls, so each call reads the files afresh.
 */
#include "platform/linux/system/HostReadings.h"

#include "platform/linux/fs/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <unistd.h>

namespace quellar::host {

namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
// A longer file is cut here without an error, and a field beyond the cut reads as missing.
constexpr size_t kSmallFileBytes = 16 * 1024;
// "cpu MHz" sits in the first processor's block; a host with many cores has a long file.
constexpr size_t kCpuInfoBytes = 64 * 1024;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view TrimEnd(std::string_view text)
{
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view FirstLine(std::string_view text)
{
    return text.substr(0, text.find('\n'));
}

std::optional<std::string> ReadSmall(const HostRoot& root, const std::string& absolute)
{
    return ReadFilePrefix(root.Path(absolute), kSmallFileBytes);
}

std::optional<int64_t> ReadDecimal(const HostRoot& root, const std::string& absolute)
{
    const std::optional<std::string> text = ReadSmall(root, absolute);
    return text ? LeadingDecimal(*text) : std::nullopt;
}

// The names in a folder but "." and "..", sorted; empty when it cannot be listed, and the names
// read so far when the listing fails part-way. (Read with readdir: std::filesystem would carry the
// C++ library's locale and stream machinery into the program.)
std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    // The unique_ptr closes the listing on each way out, and does not call closedir for a null
    // one.
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(folder.c_str()), &closedir);
    if (!listing)
        return names;
    while (const dirent* entry = readdir(listing.get())) {
        const std::string_view name(entry->d_name);
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

uint64_t KilobytesToBytes(std::optional<int64_t> kilobytes)
{
    if (!kilobytes)
        return 0;
    const auto value = static_cast<uint64_t>(*kilobytes);
    // The product saturates instead of wrapping: from 2^54 kilobytes on, the byte count no longer
    // fits in 64 bits.
    return value > std::numeric_limits<uint64_t>::max() / 1024 ? std::numeric_limits<uint64_t>::max() : value * 1024;
}

std::optional<int64_t> FieldDecimal(std::string_view text, std::string_view name)
{
    const std::optional<std::string_view> value = FieldOf(text, name);
    return value ? LeadingDecimal(*value) : std::nullopt;
}

// Seconds a charge lasts at a rate (µWh over µW, or µAh over µA); nullopt without a rate.
std::optional<int32_t> SecondsAtRate(std::optional<int64_t> charge, std::optional<int64_t> rate)
{
    if (!charge || !rate || *rate <= 0)
        return std::nullopt;
    // The charge is multiplied before the division to keep the fraction of an hour, in 128 bits
    // because charge * 3600 can pass 63 bits. For example, 50,000,000 µWh at 20,000,000 µW gives
    // 9,000 seconds.
    const auto seconds = static_cast<__int128>(*charge) * 3600 / *rate;
    return static_cast<int32_t>(std::min<__int128>(seconds, std::numeric_limits<int32_t>::max()));
}

} // namespace

std::optional<std::string> ReadFilePrefix(const std::string& path, size_t limit)
{
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return std::nullopt;
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < limit) {
        // A read may return less than was asked for, so the loop goes on until the end of the file
        // or the limit; the last request shrinks to what the limit still allows.
        const ssize_t count = read(file.get(), buffer, std::min(sizeof buffer, limit - bytes.size()));
        // A signal interrupted the read before it delivered anything, so it is tried again.
        if (count < 0 && errno == EINTR)
            continue;
        // An error part-way drops the bytes read so far: callers get the whole prefix or nothing.
        if (count < 0)
            return std::nullopt;
        if (count == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(count));
    }
    return bytes;
}

std::optional<int64_t> LeadingDecimal(std::string_view text)
{
    // A sign is not a digit, so "-5" gives nullopt and a result is never negative; the casts to
    // unsigned and the range checks of the callers rely on that.
    size_t at = 0;
    while (at < text.size() && IsBlank(text[at]))
        ++at;
    int64_t value = 0;
    const size_t first = at;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        const int digit = text[at] - '0';
        // Tested before the multiplication, because signed overflow is undefined: the step is
        // taken only if value * 10 + digit still fits.
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (at == first)
        return std::nullopt;
    return value;
}

std::optional<std::string_view> FieldOf(std::string_view text, std::string_view name)
{
    while (!text.empty()) {
        const std::string_view line = FirstLine(text);
        // The 1 is for the line break. The last line may lack one, and removing more than the view
        // holds is undefined, hence the minimum.
        text.remove_prefix(std::min(text.size(), line.size() + 1));
        if (!line.starts_with(name))
            continue;
        std::string_view rest = line.substr(name.size());
        while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
            rest.remove_prefix(1);
        // A longer name that merely begins with `name` has another character here instead of the
        // colon, so the search goes on with the next line.
        if (rest.empty() || rest.front() != ':')
            continue;
        rest.remove_prefix(1);
        while (!rest.empty() && IsBlank(rest.front()))
            rest.remove_prefix(1);
        // The value is a view into the caller's text and must not outlive it. "MemTotal:  2048 kB"
        // gives "2048 kB", of which LeadingDecimal takes 2048.
        return TrimEnd(rest);
    }
    return std::nullopt;
}

int32_t ReadClockMhz(const HostRoot& root)
{
    if (const std::optional<int64_t> kiloHertz = ReadDecimal(root, "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq")) {
        const int64_t mhz = *kiloHertz / 1000;
        // A figure below 1,000 kHz comes to 0 MHz and falls through to /proc/cpuinfo, as does one
        // too large for the result.
        if (mhz > 0 && mhz <= std::numeric_limits<int32_t>::max())
            return static_cast<int32_t>(mhz);
    }
    const std::optional<std::string> info = ReadFilePrefix(root.Path("/proc/cpuinfo"), kCpuInfoBytes);
    const std::optional<std::string_view> field = info ? FieldOf(*info, "cpu MHz") : std::nullopt;
    const std::optional<int64_t> whole = field ? LeadingDecimal(*field) : std::nullopt;
    // The largest 32-bit value is refused as well, so that rounding up by 1 below cannot overflow.
    if (!whole || *whole >= std::numeric_limits<int32_t>::max())
        return 0;
    // Only the first digit after the point decides the rounding: "2899.886" has the whole part
    // 2899 and then an 8, giving 2900, while "2400.499" stays 2400.
    const size_t point = field->find_first_not_of("0123456789 \t");
    const bool roundUp = point != std::string_view::npos && (*field)[point] == '.' && point + 1 < field->size()
        && (*field)[point + 1] >= '5' && (*field)[point + 1] <= '9';
    return static_cast<int32_t>(*whole + (roundUp ? 1 : 0));
}

PowerReading ReadPowerStatus(const HostRoot& root)
{
    const std::string folder = "/sys/class/power_supply/";
    std::optional<std::string> battery;
    bool mainsSeen = false;
    bool mainsOnline = false;
    for (const std::string& name : NamesIn(root.Path(folder))) {
        const std::optional<std::string> type = ReadSmall(root, folder + name + "/type");
        const std::string_view kind = type ? TrimEnd(FirstLine(*type)) : std::string_view();
        // NamesIn sorts the names, so the battery taken does not depend on the folder's listing
        // order. Further batteries are passed over.
        if (kind == "Battery" && !battery) {
            battery = folder + name + "/";
        } else if (kind == "Mains") {
            mainsSeen = true;
            // One mains supply that is online is enough; one whose file cannot be read counts as
            // offline.
            mainsOnline |= ReadDecimal(root, folder + name + "/online").value_or(0) > 0;
        }
    }
    PowerReading reading;
    // Without a battery the defaults stand, even if a mains supply was seen offline.
    if (!battery)
        return reading;
    const std::optional<int64_t> capacity = ReadDecimal(root, *battery + "capacity");
    reading.percent = capacity && *capacity <= 100 ? static_cast<int32_t>(*capacity) : -1;
    // A host without a mains supply cannot tell; the device counted that as external power too.
    reading.externalPower = !mainsSeen || mainsOnline ? 1 : 0;
    const std::optional<std::string> status = ReadSmall(root, *battery + "status");
    if (status && TrimEnd(FirstLine(*status)) == "Discharging") {
        // A battery may report energy and power or charge and current. The second pair is tried
        // when the first lacks a file or has a rate of 0, and -1 remains when neither gives a
        // time.
        std::optional<int32_t> seconds = SecondsAtRate(ReadDecimal(root, *battery + "energy_now"),
            ReadDecimal(root, *battery + "power_now"));
        if (!seconds)
            seconds = SecondsAtRate(ReadDecimal(root, *battery + "charge_now"), ReadDecimal(root, *battery + "current_now"));
        reading.secondsLeft = seconds.value_or(-1);
    }
    return reading;
}

std::string ReadProductName(const HostRoot& root)
{
    const std::optional<std::string> text = ReadFilePrefix(root.Path("/sys/class/dmi/id/product_name"), 1024);
    return text ? std::string(TrimEnd(FirstLine(*text))) : std::string();
}

std::vector<ThreadTime> ReadThreadTimes(const HostRoot& root, int64_t ticksPerSecond)
{
    std::vector<ThreadTime> threads;
    if (ticksPerSecond <= 0)
        return threads;
    const std::string folder = "/proc/self/task/";
    for (const std::string& name : NamesIn(root.Path(folder))) {
        const std::optional<int64_t> id = LeadingDecimal(name);
        // LeadingDecimal stops at the first other character and would accept "12x", so the whole
        // name is checked for digits too.
        if (!id || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // A thread can end between the listing and this read; its file is then gone and the thread
        // is left out.
        const std::optional<std::string> stat = ReadSmall(root, folder + name + "/stat");
        // The command name may hold blanks and brackets: the fields start after its last ')'.
        const size_t close = stat ? stat->rfind(')') : std::string::npos;
        if (close == std::string::npos)
            continue;
        std::string_view fields = std::string_view(*stat).substr(close + 1);
        // After the name: state (field 3) ... utime (field 14) and stime (field 15).
        std::optional<int64_t> values[2];
        // Each turn skips the blanks, takes one word and cuts it off, so `field` stays the number
        // of the word in hand. If the text ends before field 15, a value stays unset and the
        // thread is skipped.
        for (int field = 3; field <= 15 && !fields.empty(); ++field) {
            while (!fields.empty() && IsBlank(fields.front()))
                fields.remove_prefix(1);
            const std::string_view word = fields.substr(0, fields.find_first_of(" \t\n"));
            if (field >= 14)
                values[field - 14] = LeadingDecimal(word);
            fields.remove_prefix(word.size());
        }
        if (!values[0] || !values[1])
            continue;
        const auto ticks = static_cast<__int128>(*values[0]) + *values[1];
        // Multiplied first so that no part of a tick's time is lost: 150 + 50 ticks at 100 a
        // second give 200 * 10,000,000 / 100 = 20,000,000 units, or 2 seconds.
        const __int128 time = ticks * kTicksPerSecond / ticksPerSecond;
        threads.push_back({ *id, static_cast<int64_t>(std::min<__int128>(time, std::numeric_limits<int64_t>::max())) });
    }
    // The names came sorted as text, which puts "10" before "9". Callers that search the result by
    // id need the numeric order.
    std::sort(threads.begin(), threads.end(), [](const ThreadTime& a, const ThreadTime& b) { return a.id < b.id; });
    return threads;
}

MemoryFigures ReadMemoryFigures(const HostRoot& root)
{
    MemoryFigures figures;
    // The four figures come from a single read of the file. If it fails they stay 0, and the
    // virtual size is still read.
    if (const std::optional<std::string> info = ReadSmall(root, "/proc/meminfo")) {
        figures.totalPhysical = KilobytesToBytes(FieldDecimal(*info, "MemTotal"));
        figures.availablePhysical = KilobytesToBytes(FieldDecimal(*info, "MemAvailable"));
        figures.totalSwap = KilobytesToBytes(FieldDecimal(*info, "SwapTotal"));
        figures.freeSwap = KilobytesToBytes(FieldDecimal(*info, "SwapFree"));
    }
    if (const std::optional<std::string> status = ReadSmall(root, "/proc/self/status"))
        figures.virtualSize = KilobytesToBytes(FieldDecimal(*status, "VmSize"));
    return figures;
}

} // namespace quellar::host
