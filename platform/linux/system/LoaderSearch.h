#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quellar::host {

// Where the system loader looks for a library a program names by its soname: the folders of
// LD_LIBRARY_PATH, then the loader's cache, then its default folders.
struct LoaderSearch {
    // LD_LIBRARY_PATH's text: folders split by ':' or ';'.
    std::string libraryPath;
    // The loader's cache; empty for none.
    std::string cacheFile;
    std::vector<std::string> defaultFolders;

    // The search of this process: its environment, /etc/ld.so.cache and the loader's default
    // folders; or the one a test put in its place (platform/linux/testing/LoaderHooks.h).
    static LoaderSearch OfThisProcess();

    // Whether the loader would find `soname`: a file of that name in one of the folders, or an
    // entry of the cache for this machine's kind of library whose file is there. Nothing is
    // mapped: the answer costs a few file lookups where loading a library that pulls in a
    // hundred others costs as long as a start of the program.
    bool Finds(std::string_view soname) const;
};

// The paths a loader's cache ("glibc-ld.so.cache1.1", alone as glibc has written it since 2.32 or
// after the older format's table) gives `soname` for this machine's kind of library, in the
// cache's order; none for anything else or a damaged cache.
std::vector<std::string> CachedLibraryPaths(std::span<const uint8_t> cache, std::string_view soname);

} // namespace quellar::host
