#pragma once

// Running the standard tools a test checks against (assemblers, disassemblers, emulators) to
// completion, and a temporary folder for their files. QUELLAR_REQUIRE_TOOL comes with
// HelperProcess.h.

#include "tests/support/HelperProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace quellar::testing {

// Runs a shell command and returns what it printed (stdout and stderr); the test fails when the
// command does.
inline std::string RunTool(const std::string& command)
{
    const CommandResult result = RunCommand(command + " 2>&1");
    EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
    return result.output;
}

class TempFolder {
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quellar-test-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace quellar::testing
