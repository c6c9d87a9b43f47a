#include "platform/linux/system/LoaderSearch.h"
#include "platform/linux/testing/LoaderHooks.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <unistd.h>

namespace quellar::host {

namespace {

constexpr std::string_view kCacheMagic = "glibc-ld.so.cache1.1";
// The format before it, which a cache written for old loaders as well puts first.
constexpr std::string_view kOldCacheMagic { "ld.so-1.7.0\0", 12 };
constexpr size_t kOldHeaderSize = 16;
constexpr size_t kOldEntrySize = 12;
constexpr size_t kCacheHeaderSize = 48;
constexpr size_t kCacheEntrySize = 24;
// An ELF library for glibc, of the x86-64 kind.
constexpr uint32_t kX8664Libc6 = 0x0303;
constexpr uint32_t kKindMask = 0xFFFF;

uint32_t Le32(const uint8_t* bytes)
{
    return uint32_t { bytes[0] } | uint32_t { bytes[1] } << 8 | uint32_t { bytes[2] } << 16 | uint32_t { bytes[3] } << 24;
}

// The 0-terminated text at `offset` of the cache; nothing when it runs past the end.
std::optional<std::string_view> CacheText(std::span<const uint8_t> cache, uint32_t offset)
{
    if (offset >= cache.size())
        return std::nullopt;
    const std::string_view rest(reinterpret_cast<const char*>(cache.data()) + offset, cache.size() - offset);
    const size_t end = rest.find('\0');
    if (end == std::string_view::npos)
        return std::nullopt;
    return rest.substr(0, end);
}

bool FileExists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

bool InFolder(std::string_view folder, std::string_view soname)
{
    if (folder.empty())
        return false;
    std::string path(folder);
    path += '/';
    path += soname;
    return FileExists(path);
}

// The part of a cache in the current format, whose texts lie at offsets from its start: the whole
// cache, or what follows the old format's table, aligned to 8 bytes.
std::span<const uint8_t> CurrentFormatPart(std::span<const uint8_t> cache)
{
    if (cache.size() < kOldHeaderSize
        || std::string_view(reinterpret_cast<const char*>(cache.data()), kOldCacheMagic.size()) != kOldCacheMagic)
        return cache;
    const uint64_t oldEntries = Le32(cache.data() + 12);
    if (oldEntries > (cache.size() - kOldHeaderSize) / kOldEntrySize)
        return {};
    const uint64_t start = (kOldHeaderSize + oldEntries * kOldEntrySize + 7) & ~uint64_t { 7 };
    return start <= cache.size() ? cache.subspan(start) : std::span<const uint8_t> {};
}

std::mutex gOverrideLock;
std::optional<LoaderSearch> gOverride;

} // namespace

LoaderSearch LoaderSearch::OfThisProcess()
{
    {
        std::lock_guard guard(gOverrideLock);
        if (gOverride)
            return *gOverride;
    }
    LoaderSearch search;
    if (const char* path = std::getenv("LD_LIBRARY_PATH"))
        search.libraryPath = path;
    search.cacheFile = "/etc/ld.so.cache";
    search.defaultFolders = { "/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib", "/usr/lib" };
    return search;
}

bool LoaderSearch::Finds(std::string_view soname) const
{
    // The loader's order matters only for which file it takes: the folders cost a lookup each,
    // the cache a read of the whole file.
    for (size_t start = 0; start <= libraryPath.size();) {
        const size_t end = std::min(libraryPath.find_first_of(":;", start), libraryPath.size());
        if (InFolder(std::string_view(libraryPath).substr(start, end - start), soname))
            return true;
        start = end + 1;
    }
    for (const std::string& folder : defaultFolders) {
        if (InFolder(folder, soname))
            return true;
    }
    if (cacheFile.empty())
        return false;
    std::ifstream file(cacheFile, std::ios::binary);
    const std::vector<uint8_t> cache { std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>() };
    for (const std::string& path : CachedLibraryPaths(cache, soname)) {
        if (FileExists(path))
            return true;
    }
    return false;
}

std::vector<std::string> CachedLibraryPaths(std::span<const uint8_t> whole, std::string_view soname)
{
    std::vector<std::string> paths;
    const std::span<const uint8_t> cache = CurrentFormatPart(whole);
    if (cache.size() < kCacheHeaderSize
        || std::string_view(reinterpret_cast<const char*>(cache.data()), kCacheMagic.size()) != kCacheMagic)
        return paths;
    const uint64_t count = Le32(cache.data() + 20);
    if (count > (cache.size() - kCacheHeaderSize) / kCacheEntrySize)
        return paths;
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* entry = cache.data() + kCacheHeaderSize + i * kCacheEntrySize;
        if ((Le32(entry) & kKindMask) != kX8664Libc6)
            continue;
        const std::optional<std::string_view> key = CacheText(cache, Le32(entry + 4));
        if (!key || *key != soname)
            continue;
        if (const std::optional<std::string_view> value = CacheText(cache, Le32(entry + 8)); value && !value->empty())
            paths.emplace_back(*value);
    }
    return paths;
}

} // namespace quellar::host

namespace quellar::testing {

void SetLoaderSearch(const host::LoaderSearch* search)
{
    std::lock_guard guard(host::gOverrideLock);
    if (search)
        host::gOverride = *search;
    else
        host::gOverride.reset();
}

} // namespace quellar::testing
