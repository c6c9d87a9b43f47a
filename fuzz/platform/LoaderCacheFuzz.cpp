// The system loader's cache through the reader that finds a library in it without loading it. Every
// path it gives must be a text the cache holds, never empty and never reaching past it.

#include "platform/linux/system/LoaderSearch.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace {

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> cache(data, size);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const std::string_view soname : {"libz.so.1", "libavutil.so.57", "libavcodec.so.59"}) {
        for (const std::string& path : quellar::host::CachedLibraryPaths(cache, soname)) {
            Check(!path.empty() && path.size() < size);
            Check(bytes.find(std::string_view(path.c_str(), path.size() + 1)) != std::string_view::npos);
        }
    }
    return 0;
}
