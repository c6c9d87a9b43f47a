#pragma once

// A helper program for a test (a test server, a client such as curl) in a process group of its
// own, with its standard output on a pipe. The group is ended by its id when the object goes, so
// no helper, nor anything it started, outlives its test.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <utility>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quellar::testing {

// Whether `tool` is an executable on PATH.
inline bool HasTool(const char* tool)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::string folders(path);
    size_t start = 0;
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + tool;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Fails the test, naming the Debian package, when a tool is missing: such a test never skips.
#define QUELLAR_REQUIRE_TOOL(tool, package)                                                              \
    do {                                                                                               \
        if (!::quellar::testing::HasTool(tool))                                                        \
            FAIL() << tool << " is missing: install the Debian package " << package << " (./test.sh does)"; \
    } while (0)

class HelperProcess {
public:
    HelperProcess() = default;
    ~HelperProcess() { Stop(); }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Starts args[0], looked up on PATH. False when it could not be started.
    bool Start(const std::vector<std::string>& args)
    {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0)
            return false;
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        pid_t pid = -1;
        const int spawned = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        close(pipeFds[1]);
        if (spawned != 0) {
            close(pipeFds[0]);
            return false;
        }
        pid_ = pid;
        out_ = pipeFds[0];
        return true;
    }

    // How long a helper may take to come up: interpreters start in tens of milliseconds on a quiet
    // machine but in tens of seconds beside a full load, and the ceiling only costs time on failure.
    static constexpr int kStartCeilingMs = 120'000;

    // Reads output lines until one names a port ("port 41234", or a line that is only a number);
    // 0 when the output ends or `timeoutMs` passes first.
    int WaitForPort(int timeoutMs = kStartCeilingMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            size_t newline;
            while ((newline = buffered_.find('\n')) != std::string::npos) {
                const std::string line = buffered_.substr(0, newline);
                buffered_.erase(0, newline + 1);
                if (const int port = PortIn(line))
                    return port;
            }
            if (!ReadSome(deadline))
                return 0;
        }
    }

    // Reads until what the helper wrote since the last TakeOutput holds `text`; false at the end
    // of the output or after `timeoutMs`.
    bool WaitForText(std::string_view text, int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (buffered_.find(text) == std::string::npos) {
            if (!ReadSome(deadline))
                return false;
        }
        return true;
    }
    // What the helper wrote and was read since the last call.
    std::string TakeOutput() { return std::exchange(buffered_, std::string()); }

    // Everything the helper writes until it closes its output, or until the time-out.
    std::string ReadAll(int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (ReadSome(deadline)) { }
        return std::exchange(buffered_, std::string());
    }

    // Whether the helper itself has ended (and is reaped); what it started may live on in its
    // group until Stop.
    bool Ended()
    {
        int status = 0;
        if (pid_ > 0 && !ended_)
            ended_ = waitpid(pid_, &status, WNOHANG) == pid_;
        return ended_;
    }

    // Ends the whole group and reaps the helper.
    void Stop()
    {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            int status = 0;
            while (!ended_ && waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
            pid_ = -1;
            ended_ = false;
        }
        if (out_ >= 0) {
            close(out_);
            out_ = -1;
        }
    }

private:
    static int PortIn(const std::string& line)
    {
        const size_t at = line.find("port ");
        const std::string digits = at != std::string::npos ? line.substr(at + 5) : line;
        int port = 0;
        size_t i = 0;
        for (; i < digits.size() && digits[i] >= '0' && digits[i] <= '9' && port < 65536; ++i)
            port = port * 10 + (digits[i] - '0');
        const bool whole = at != std::string::npos || i == digits.size();
        return i > 0 && whole && port > 0 && port < 65536 ? port : 0;
    }

    // False at the end of the output or the deadline.
    bool ReadSome(std::chrono::steady_clock::time_point deadline)
    {
        if (out_ < 0)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd fd {out_, POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            return true;
        if (ready <= 0)
            return false;
        char chunk[4096];
        const ssize_t count = read(out_, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            return true;
        if (count <= 0)
            return false;
        buffered_.append(chunk, static_cast<size_t>(count));
        return true;
    }

    pid_t pid_ = -1;
    bool ended_ = false;
    int out_ = -1;
    std::string buffered_;
};

} // namespace quellar::testing
