#pragma once

// The inputs of tests/media/make-sample-media.sh (raw 176x144 frames with ffmpeg's per-frame md5s,
// and sine sound), made once per test suite into a temporary folder.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace quellar::testing {

class SampleMedia {
public:
    // Makes the inputs in a new folder named from `prefix`; made() tells whether the script ran.
    void Make(const std::string& prefix)
    {
        folder_ = std::filesystem::temp_directory_path() / (prefix + std::to_string(std::random_device {}()));
        std::filesystem::create_directories(folder_);
        const std::string command = "sh '" + std::string(QUELLAR_MEDIA_TEST_DIR) + "/make-sample-media.sh' '"
            + folder_.string() + "'";
        made_ = std::system(command.c_str()) == 0;
    }
    void Remove() { std::filesystem::remove_all(folder_); }

    bool made() const { return made_; }
    const std::filesystem::path& folder() const { return folder_; }

    // The md5 column of a framemd5 file, at most `count` rows.
    static std::vector<std::string> Md5s(const std::filesystem::path& path, size_t count = SIZE_MAX)
    {
        std::vector<std::string> sums;
        std::ifstream in(path);
        for (std::string line; sums.size() < count && std::getline(in, line);) {
            if (line.empty() || line[0] == '#')
                continue;
            sums.push_back(line.substr(line.rfind(',') + 1));
            sums.back().erase(0, sums.back().find_first_not_of(' '));
        }
        return sums;
    }

private:
    std::filesystem::path folder_;
    bool made_ = false;
};

} // namespace quellar::testing
