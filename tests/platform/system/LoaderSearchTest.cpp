/*
 * Holds the library search against what the dynamic loader would find. One test feeds raw cache
 * files to the cache parser and compares the result with ldconfig's listing of the same files. The
 * other runs a table of search settings (library-path string, cache file, default folders) over
 * two temporary folders and the machine's own cache. The outcome depends on the host, which needs
 * a loader cache and libz.so.1.
 */
#include "platform/linux/system/LoaderSearch.h"
#include "tests/support/ExternalTool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

std::vector<uint8_t> FileOfBytes(const std::filesystem::path& path)
{
    // A file that cannot be opened gives an empty vector, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

const std::filesystem::path kLoaderCacheSeeds = std::filesystem::path(QUELLAR_SOURCE_DIR) / "fuzz/platform/corpus/LoaderCache";

} // namespace

// The system's cache and ldconfig's caches in both layouts: every library of this machine's kind
// that ldconfig itself lists is found at the paths it lists, and only there.
TEST(LoaderSearch, TheCacheGivesThePathsLdconfigLists)
{
    for (const std::filesystem::path& cache :
        {std::filesystem::path("/etc/ld.so.cache"), kLoaderCacheSeeds / "two-libraries", kLoaderCacheSeeds / "two-libraries-compat"}) {
        SCOPED_TRACE(cache.string());
        // "\tlibz.so.1 (libc6,x86-64) => /lib/libz.so.1", hwcaps subfolders' entries naming theirs
        // after the kind.
        std::map<std::string, std::vector<std::string>> listed;
        std::istringstream lines(RunTool("/sbin/ldconfig -p -C '" + cache.string() + "'"));
        for (std::string line; std::getline(lines, line);) {
            // The searched text has no closing parenthesis, so entries with more after the kind
            // match too.
            const size_t kind = line.find(" (libc6,x86-64");
            const size_t arrow = line.find(") => ");
            if (line.empty() || line[0] != '\t' || kind == std::string::npos || arrow == std::string::npos)
                continue;
            // In the sample line the kind starts at index 10, so substr(1, 9) drops the tab and
            // gives libz.so.1, and arrow + 5 steps over ") => " to the path. A name listed several
            // times collects all its paths.
            listed[line.substr(1, kind - 1)].push_back(line.substr(arrow + 5));
        }
        // An empty listing would let the loop below pass without comparing anything.
        ASSERT_FALSE(listed.empty());
        const std::vector<uint8_t> bytes = FileOfBytes(cache);
        for (auto& [soname, paths] : listed) {
            std::vector<std::string> found = host::CachedLibraryPaths(bytes, soname);
            // Both sides are sorted, so the order of the paths is not part of the check.
            std::sort(found.begin(), found.end());
            std::sort(paths.begin(), paths.end());
            EXPECT_EQ(found, paths) << soname;
        }
        EXPECT_TRUE(host::CachedLibraryPaths(bytes, "libnothing-here.so.1").empty());
    }
}

TEST(LoaderSearch, FindsALibraryWhereTheLoaderWouldAndNowhereElse)
{
    TempFolder with;
    TempFolder without;
    const std::string soname = "libquellar-probe.so.1";
    // One byte is enough, as the search is expected to go by the file's presence and not its
    // contents. The temporary stream closes at the end of this statement, before a case looks for
    // the file.
    std::ofstream(with.path() / soname).put('\x7f');
    const std::string in = with.path().string();
    const std::string out = without.path().string();
    struct Case {
        const char* what;
        host::LoaderSearch search;
        std::string soname;
        bool found;
    };
    const Case cases[] = {
        {"in a library-path folder", {out + ":" + in, "", {}}, soname, true},
        {"library-path folders split by ';'", {out + ";" + in, "", {}}, soname, true},
        {"in a default folder", {"", "", {out, in}}, soname, true},
        {"in none of the folders", {out + ":", "", {out}}, soname, false},
        {"an empty library-path entry is no folder", {":" + out, "", {}}, soname, false},
        {"an entry of the system's cache", {"", "/etc/ld.so.cache", {}}, "libz.so.1", true},
        {"a name the cache lacks", {"", "/etc/ld.so.cache", {}}, soname, false},
        // The seed's entries name /lib/libz.so.1, which this system keeps elsewhere.
        {"a cache entry whose file is not there", {"", (kLoaderCacheSeeds / "two-libraries").string(), {}}, "libz.so.1", false},
        {"no cache file", {"", out + "/ld.so.cache", {}}, "libz.so.1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.search.Finds(c.soname), c.found) << c.what;
}
