#pragma once

// A temporary folder of a fuzzing process's own, removed when the process ends. It lies on the
// memory file system where there is one: the registry flushes every rewrite to disk, and on a
// disk that flush, not the code under test, would set the pace.

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quellar::fuzzing {

inline const std::string& FuzzDataFolder()
{
    static const struct Folder {
        Folder()
        {
            std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
            pattern += "/quellar-fuzz-XXXXXX";
            if (mkdtemp(pattern.data()))
                path = pattern + "/";
        }
        ~Folder()
        {
            if (!path.empty())
                std::filesystem::remove_all(path);
        }
        std::string path;
    } folder;
    if (folder.path.empty())
        __builtin_trap();
    return folder.path;
}

} // namespace quellar::fuzzing
