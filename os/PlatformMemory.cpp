#include "os/PlatformMemory.h"
#include "os/testing/Hooks.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string_view>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quellar::os::PlatformMemory {

namespace {

constexpr int64_t kMaxReported = 0x7FFFFFFF;
constexpr size_t kSharedHeader = 32;
constexpr size_t kHugePageBytes = 2u << 20;

std::atomic<int64_t> g_availableOverride{-1};

// Walks /proc/self/maps and checks that [begin, end) is covered by mappings carrying the
// permission letter at `column` of the perms field ('r' = 0, 'w' = 1). Mappings are listed in
// ascending order, so one pass suffices.
bool RangeHasPermission(uintptr_t begin, uintptr_t end, int column, char letter)
{
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (!maps)
        return false;
    uintptr_t covered = begin;
    char line[512];
    while (covered < end && std::fgets(line, sizeof line, maps)) {
        unsigned long low = 0;
        unsigned long high = 0;
        char perms[5] = {};
        if (std::sscanf(line, "%lx-%lx %4s", &low, &high, perms) != 3)
            continue;
        if (high <= covered)
            continue;
        if (low > covered || perms[column] != letter)
            break;
        covered = high;
    }
    std::fclose(maps);
    return covered >= end;
}

int32_t IsBad(const void* address, int64_t n, int column, char letter)
{
    if (n < 1)
        return 0;
    auto begin = reinterpret_cast<uintptr_t>(address);
    if (!address || begin + static_cast<uint64_t>(n) < begin)
        return 1;
    return RangeHasPermission(begin, begin + static_cast<uint64_t>(n), column, letter) ? 0 : 1;
}

int64_t ReadMemAvailable()
{
    // One read(2) into the stack: the kernel makes the whole text at the first read, and the
    // stdio and scanf code it would otherwise take is a good part of a short run's start.
    const int file = open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (file < 0)
        return 0;
    char text[4096];
    size_t length = 0;
    while (length < sizeof text) {
        const ssize_t count = read(file, text + length, sizeof text - length);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        length += static_cast<size_t>(count);
    }
    close(file);
    return MemAvailableIn(std::string_view(text, length));
}

// A large block is faulted in 2 MiB at a time where the system allows it: each fault costs far
// more than the zeroing of its page, most of all under a hypervisor. Only whole huge pages inside
// the mapping can be used, so a block used whole starts on a huge-page boundary: the mapping is
// made one huge page longer and trimmed at both ends, which leaves exactly `length` bytes mapped
// (rounding the length up instead would make the tail's huge page resident for the few bytes of
// it the block uses).
void* MapHugePageAligned(size_t length)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t mapped = (length + page - 1) / page * page;
    if (mapped < length || mapped + kHugePageBytes < mapped)
        return MAP_FAILED;
    void* raw = mmap(nullptr, mapped + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return MAP_FAILED;
    auto* rawStart = static_cast<unsigned char*>(raw);
    auto* rawEnd = rawStart + mapped + kHugePageBytes;
    auto* start = reinterpret_cast<unsigned char*>(
        (reinterpret_cast<uintptr_t>(rawStart) + kHugePageBytes - 1) & ~uintptr_t { kHugePageBytes - 1 });
    if (start > rawStart)
        munmap(rawStart, static_cast<size_t>(start - rawStart));
    if (rawEnd > start + mapped)
        munmap(start + mapped, static_cast<size_t>(rawEnd - (start + mapped)));
    madvise(start, mapped, MADV_HUGEPAGE);
    return start;
}

void* StartShared(void* mapping, size_t length)
{
    std::memcpy(mapping, &length, sizeof length);
    return static_cast<unsigned char*>(mapping) + kSharedHeader;
}

} // namespace

int64_t MemAvailableIn(std::string_view meminfo)
{
    constexpr std::string_view kField = "MemAvailable:";
    constexpr int64_t kLargestKilobytes = std::numeric_limits<int64_t>::max() / 1024;
    while (!meminfo.empty()) {
        const size_t end = std::min(meminfo.find('\n'), meminfo.size());
        std::string_view line = meminfo.substr(0, end);
        meminfo.remove_prefix(std::min(end + 1, meminfo.size()));
        if (!line.starts_with(kField))
            continue;
        line.remove_prefix(kField.size());
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        int64_t kilobytes = 0;
        size_t digits = 0;
        for (; digits < line.size() && line[digits] >= '0' && line[digits] <= '9'; ++digits)
            kilobytes = std::min(kilobytes * 10 + (line[digits] - '0'), kLargestKilobytes);
        if (digits > 0)
            return kilobytes * 1024;
    }
    return 0;
}

int32_t Move(void* destination, const void* source, int64_t n)
{
    if (n >= 1)
        std::memmove(destination, source, static_cast<size_t>(n));
    return 0;
}

int32_t Fill(void* destination, int64_t n, uint32_t pattern)
{
    if (n < 1)
        return 0;
    auto* p = static_cast<unsigned char*>(destination);
    auto* end = p + n;
    auto byteAt = [pattern](const unsigned char* address) {
        return static_cast<unsigned char>(pattern >> (8 * (reinterpret_cast<uintptr_t>(address) & 3)));
    };
    while (p < end && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
        *p = byteAt(p);
        ++p;
    }
    // On an 8-byte boundary the phase is 0, so every word is the pattern twice.
    const uint64_t word = (static_cast<uint64_t>(pattern) << 32) | pattern;
    for (; end - p >= 8; p += 8)
        std::memcpy(p, &word, 8);
    for (; p < end; ++p)
        *p = byteAt(p);
    return 0;
}

int32_t Compare(const void* a, const void* b, int64_t n)
{
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    for (int64_t i = 0; i < n; ++i) {
        if (x[i] != y[i])
            return static_cast<int32_t>(x[i]) - static_cast<int32_t>(y[i]);
    }
    return 0;
}

int32_t IsBadRead(const void* address, int64_t n)
{
    return IsBad(address, n, 0, 'r');
}

int32_t IsBadWrite(const void* address, int64_t n)
{
    return IsBad(address, n, 1, 'w');
}

int32_t AvailablePhysical()
{
    return static_cast<int32_t>(std::min(ReadMemAvailable(), kMaxReported));
}

int32_t AvailableMemory()
{
    // A forced figure needs no reading of the physical one.
    const bool forced = g_availableOverride.load(std::memory_order_relaxed) >= 0;
    return AvailableMemoryWith(forced ? 0 : AvailablePhysical());
}

int32_t AvailableMemoryWith(int32_t physical)
{
    int64_t forced = g_availableOverride.load(std::memory_order_relaxed);
    if (forced >= 0)
        return static_cast<int32_t>(std::min(forced, kMaxReported));
    int64_t virtualAvailable = kMaxReported;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        virtualAvailable = std::min<int64_t>(static_cast<int64_t>(limit.rlim_cur), kMaxReported);
    return static_cast<int32_t>(std::max<int64_t>(virtualAvailable, physical));
}

void* AllocShared(size_t n)
{
    size_t length = n + kSharedHeader;
    if (length < n)
        return nullptr;
    void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return nullptr;
    if (length >= kHugePageBytes)
        madvise(mapping, length, MADV_HUGEPAGE);
    return StartShared(mapping, length);
}

void* AllocSharedWhole(size_t n)
{
    size_t length = n + kSharedHeader;
    if (length < n)
        return nullptr;
    if (length < kHugePageBytes)
        return AllocShared(n);
    void* mapping = MapHugePageAligned(length);
    return mapping == MAP_FAILED ? nullptr : StartShared(mapping, length);
}

int32_t FreeShared(void* block)
{
    if (!block)
        return -1;
    auto* mapping = static_cast<unsigned char*>(block) - kSharedHeader;
    size_t length = 0;
    std::memcpy(&length, mapping, sizeof length);
    munmap(mapping, length);
    return 0;
}

size_t SharedCapacity(const void* block)
{
    size_t length = 0;
    std::memcpy(&length, static_cast<const unsigned char*>(block) - kSharedHeader, sizeof length);
    return length - kSharedHeader;
}

void* ResizeShared(void* block, size_t n)
{
    size_t length = n + kSharedHeader;
    if (!block || length < n)
        return nullptr;
    auto* mapping = static_cast<unsigned char*>(block) - kSharedHeader;
    size_t oldLength = 0;
    std::memcpy(&oldLength, mapping, sizeof oldLength);
    void* moved = mremap(mapping, oldLength, length, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED)
        return nullptr;
    std::memcpy(moved, &length, sizeof length);
    return static_cast<unsigned char*>(moved) + kSharedHeader;
}

} // namespace quellar::os::PlatformMemory

namespace quellar::os::testing {

void SetAvailableMemory(int64_t bytes)
{
    PlatformMemory::g_availableOverride.store(bytes, std::memory_order_relaxed);
}

} // namespace quellar::os::testing
