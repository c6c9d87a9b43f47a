#pragma once

// A virtual X server (Xvfb) of a test's own, named in $DISPLAY while it runs with a private
// $XDG_RUNTIME_DIR beside it, and reading what the X tools (xdotool, xwininfo, ImageMagick) print
// about it.

#include "tests/support/HelperProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace quellar::testing {

// Writes the window's picture to `path` with ImageMagick's import. For a window that is gone
// import waits for one to be picked with the mouse, so it is cut off after five seconds.
inline void CaptureWindow(const std::string& window, const std::string& path)
{
    CommandOutput("timeout 5 import -window " + window + " " + path + " 2>/dev/null");
}

// The id of a top-level window named `name`, as xwininfo lists the root's children; empty while
// there is none. (xdotool's search misses windows whose name is only in UTF-8, as SDL's message
// boxes name theirs.)
inline std::string TopLevelWindow(const std::string& name)
{
    std::istringstream lines(CommandOutput("xwininfo -root -children 2>/dev/null"));
    const std::string quoted = "\"" + name + "\":";
    for (std::string line; std::getline(lines, line);) {
        if (line.find(quoted) != std::string::npos) {
            std::istringstream words(line);
            std::string id;
            words >> id;
            return id;
        }
    }
    return {};
}

class XvfbDisplay {
public:
    XvfbDisplay() = default;
    ~XvfbDisplay() { Stop(); }
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    // Starts the server on a display number no other test or helper uses (Xvfb ends at once on a
    // taken one) and names it in $DISPLAY; false when no server came up. The session's runtime
    // folder is a fresh one of the test's, as a desktop session has one: SDL looks for a Wayland
    // server there first and libwayland complains of a missing one, and nothing of a test may land
    // in the user's. The server never resets: by default it does whenever its last client leaves,
    // and refuses a client connecting meanwhile, which happens when a test's X tools come and go
    // while a process of its own starts (SDL then runs on a driver that shows nothing).
    bool Start()
    {
        if (!runtime_.empty())
            Stop();
        char pattern[] = "/tmp/quellar-runtime-XXXXXX";
        if (!mkdtemp(pattern))
            return false;
        runtime_ = pattern;
        if (const char* previous = std::getenv("XDG_RUNTIME_DIR"))
            previousRuntime_ = previous;
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
        for (int attempt = 0; attempt < 10; ++attempt) {
            const int candidate = 200 + static_cast<int>((getpid() * 7 + attempt * 97) % 700);
            if (!server_.Start({"Xvfb", ":" + std::to_string(candidate), "-displayfd", "1", "-screen", "0",
                    "800x800x24", "-nolisten", "tcp", "-noreset"}))
                break;
            if (server_.WaitForPort() == candidate) {
                setenv("DISPLAY", (":" + std::to_string(candidate)).c_str(), 1);
                unsetenv("WAYLAND_DISPLAY");
                return true;
            }
            server_.Stop();
        }
        Stop();
        return false;
    }
    void Stop()
    {
        server_.Stop();
        unsetenv("DISPLAY");
        if (runtime_.empty())
            return;
        std::error_code ignored;
        std::filesystem::remove_all(runtime_, ignored);
        runtime_.clear();
        if (previousRuntime_)
            setenv("XDG_RUNTIME_DIR", previousRuntime_->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
        previousRuntime_.reset();
    }

private:
    HelperProcess server_;
    std::string runtime_;
    std::optional<std::string> previousRuntime_;
};

} // namespace quellar::testing
