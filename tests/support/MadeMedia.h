#pragma once

#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace quellar::testing {

// The folder into which the checkout's scripts (paths below its root) made their media, run once
// per build folder instead of once per test process: ffmpeg takes seconds where a test takes
// milliseconds. The folder is named by a hash of the scripts, so an edited script makes its media
// anew, and it appears only when complete (made aside, then renamed), so test processes running
// side by side never read a half-made one. A failed script fails the test and gives an empty path.
std::filesystem::path MadeMedia(std::initializer_list<std::string_view> scripts);

} // namespace quellar::testing
