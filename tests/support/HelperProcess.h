#pragma once

// A helper program for a test (a test server, a client such as curl, an X server, a command) in
// a process group of its own, with its standard output on a pipe of the test's, its standard
// error in a file of its own and no other descriptor of the test's. The group is ended by its id
// when the object goes, so no helper, nor anything it started, outlives its test; and as a helper
// dies with the thread that started it (a parent-death signal), not even a test killed outright
// leaves one behind holding the test runner's output open.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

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
    // Where the helper's standard error goes.
    enum class Errors {
        // A file of the helper's own, shown with the test's output when the test has failed.
        KeptForFailures,
        // The test's own standard error, as for a shell command whose errors the test redirects.
        Test,
    };

    HelperProcess() = default;
    ~HelperProcess() { Stop(); }
    HelperProcess(const HelperProcess&) = delete;
    HelperProcess& operator=(const HelperProcess&) = delete;

    // Starts args[0], looked up on PATH. False when it could not be started. The helper is bound
    // to the calling thread: it is killed when that thread ends.
    bool Start(const std::vector<std::string>& args, Errors errors = Errors::KeptForFailures)
    {
        Stop();
        int pipeFds[2];
        if (args.empty() || pipe2(pipeFds, O_CLOEXEC) != 0)
            return false;
        const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
        int errorFile = -1;
        if (errors == Errors::KeptForFailures)
            errorFile = open(std::filesystem::temp_directory_path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);

        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid == 0) {
            // Only what is safe between fork and exec in a threaded process.
            if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
                _exit(127);
            setpgid(0, 0);
            if (input >= 0)
                dup2(input, STDIN_FILENO);
            dup2(pipeFds[1], STDOUT_FILENO);
            if (errorFile >= 0)
                dup2(errorFile, STDERR_FILENO);
            close_range(3, ~0u, 0);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(pipeFds[1]);
        if (input >= 0)
            close(input);
        if (pid < 0) {
            close(pipeFds[0]);
            if (errorFile >= 0)
                close(errorFile);
            return false;
        }
        // The group is the child's from its first instruction on, so Stop never misses it.
        setpgid(pid, pid);
        pid_ = pid;
        out_ = pipeFds[0];
        errors_ = errorFile;
        program_ = args[0];
        return true;
    }
    // The helper's process id, which is its group's too; -1 when none runs.
    pid_t pid() const { return pid_; }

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

    // Everything the helper writes until it closes its output, or until the time-out (none when
    // negative).
    std::string ReadAll(int timeoutMs)
    {
        const auto deadline = timeoutMs < 0 ? std::chrono::steady_clock::time_point::max()
                                            : std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (ReadSome(deadline)) { }
        return std::exchange(buffered_, std::string());
    }

    // Whether the helper itself has ended; it stays unreaped, so that its group's id stays its
    // own until Stop.
    bool Ended()
    {
        if (pid_ > 0 && !ended_) {
            siginfo_t info {};
            ended_ = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
        }
        return ended_;
    }

    // Waits for the helper's end and gives its exit status (-1 when it was killed), then ends what
    // it left in its group.
    int Wait()
    {
        if (pid_ <= 0)
            return -1;
        siginfo_t info {};
        while (!ended_ && waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) { }
        ended_ = true;
        int status = 0;
        kill(-pid_, SIGKILL);
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
        pid_ = -1;
        ended_ = false;
        Close();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Ends the whole group and reaps the helper.
    void Stop()
    {
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            int status = 0;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
            pid_ = -1;
            ended_ = false;
        }
        Close();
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
        const int ready = poll(&fd, 1, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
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

    // Closes the output and, in a test that has failed, shows what the helper wrote to its
    // standard error.
    void Close()
    {
        if (out_ >= 0) {
            close(out_);
            out_ = -1;
        }
        if (errors_ < 0)
            return;
        constexpr off_t kShown = 8192;
        const off_t size = lseek(errors_, 0, SEEK_END);
        if (size > 0 && ::testing::Test::HasFailure()) {
            std::string tail(static_cast<size_t>(std::min(size, kShown)), '\0');
            const ssize_t got = pread(errors_, tail.data(), tail.size(), size - static_cast<off_t>(tail.size()));
            tail.resize(got > 0 ? static_cast<size_t>(got) : 0);
            std::fprintf(stderr, "[ helper ] the standard error of %s%s:\n%s\n", program_.c_str(),
                size > kShown ? " (its end)" : "", tail.c_str());
        }
        close(errors_);
        errors_ = -1;
    }

    pid_t pid_ = -1;
    bool ended_ = false;
    int out_ = -1;
    int errors_ = -1;
    std::string program_;
    std::string buffered_;
};

// Runs a shell command to its end and gives what it printed on its standard output, and its exit
// status (-1 when it was killed). Its standard error is the test's, unless the command redirects it.
struct CommandResult {
    std::string output;
    int status = -1;
};
inline CommandResult RunCommand(const std::string& command)
{
    HelperProcess shell;
    if (!shell.Start({"/bin/sh", "-c", command}, HelperProcess::Errors::Test))
        return {};
    std::string output = shell.ReadAll(-1);
    return {std::move(output), shell.Wait()};
}

// A command's standard output; whatever it printed also when it failed, as tests poll with it.
inline std::string CommandOutput(const std::string& command)
{
    return RunCommand(command).output;
}

} // namespace quellar::testing
