// Runs one test program for ctest: test_guard <program> [arguments...]
//
// ctest waits for the end of a test's output, not for the test's process: a helper a dead test
// left behind (a display server, a client, a service) that holds the output keeps the whole run
// waiting, and a test killed by a signal ends with no word of how. The guard stands between the
// two. The test writes into a pipe of the guard's, which passes it on; the guard is the reaper of
// every process the test starts, so none escapes it by losing its parent. When the test's own
// process ends, the guard says how when it was not a plain exit, gives what the test left running
// a moment to end, then lists and kills the rest, and ends with the test's status: a signal
// comes back as the same signal, a left process as a failure.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <set>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How long what a test started may take to end by itself once the test has ended: a helper killed
// at the end of the test is still going away, an X client ends when its server has.
constexpr auto kGrace = std::chrono::seconds(3);

void Say(const std::string& line)
{
    const std::string text = "test_guard: " + line + "\n";
    [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
}

void WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t written = write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        size -= static_cast<size_t>(written);
    }
}

// Passes on what is in the pipe now; false at its end.
bool PassOn(int from)
{
    char chunk[65536];
    const ssize_t count = read(from, chunk, sizeof chunk);
    if (count < 0)
        return errno == EINTR || errno == EAGAIN;
    if (count == 0)
        return false;
    WriteAll(STDOUT_FILENO, chunk, static_cast<size_t>(count));
    return true;
}

// Passes on what the pipe holds now, for at most a second: a helper still writing does not hold
// the guard.
void Drain(int from)
{
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    pollfd fd {from, POLLIN, 0};
    while (Clock::now() < deadline && poll(&fd, 1, 0) > 0 && PassOn(from)) { }
}

struct Process {
    pid_t pid;
    pid_t parent;
    char state;
};

// Every process of the system with its parent, from /proc/<pid>/stat.
std::vector<Process> AllProcesses()
{
    std::vector<Process> all;
    DIR* proc = opendir("/proc");
    if (!proc)
        return all;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0)
            continue;
        std::ifstream file("/proc/" + std::string(entry->d_name) + "/stat");
        std::string stat;
        std::getline(file, stat);
        // The command's name may hold spaces and parentheses: the fields follow the last ')'.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size())
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 2, "%c %d", &state, &parent) == 2)
            all.push_back({pid, parent, state});
    }
    closedir(proc);
    return all;
}

// The guard's descendants that have not yet ended (zombies are only waiting to be reaped).
std::vector<pid_t> LiveDescendants()
{
    const std::vector<Process> all = AllProcesses();
    std::set<pid_t> family {getpid()};
    std::vector<pid_t> live;
    for (bool grew = true; grew;) {
        grew = false;
        for (const Process& process : all) {
            if (family.count(process.parent) && family.insert(process.pid).second) {
                grew = true;
                if (process.state != 'Z' && process.state != 'X')
                    live.push_back(process.pid);
            }
        }
    }
    return live;
}

std::string CommandLine(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::replace(line.begin(), line.end(), '\0', ' ');
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line.empty() ? "(gone)" : line;
}

void ReapEnded()
{
    int status = 0;
    while (waitpid(-1, &status, WNOHANG) > 0) { }
}

// Kills every descendant until none is left, reaping them; false when some would not go.
bool KillDescendants()
{
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (;;) {
        ReapEnded();
        const std::vector<pid_t> live = LiveDescendants();
        if (live.empty())
            return true;
        if (Clock::now() >= deadline)
            return false;
        for (const pid_t pid : live)
            kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// What the test left running once the grace has passed, each with its command line.
std::vector<std::string> LeftBehind()
{
    const auto deadline = Clock::now() + kGrace;
    for (;;) {
        ReapEnded();
        const std::vector<pid_t> live = LiveDescendants();
        if (live.empty())
            return {};
        if (Clock::now() >= deadline) {
            std::vector<std::string> named;
            for (const pid_t pid : live)
                named.push_back(std::to_string(pid) + " " + CommandLine(pid));
            return named;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

[[noreturn]] void EndLike(int status)
{
    if (WIFSIGNALED(status)) {
        const int number = WTERMSIG(status);
        // The same death, for ctest to name, without a core file of the guard's.
        const rlimit none {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        std::signal(number, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, number);
        sigprocmask(SIG_UNBLOCK, &only, nullptr);
        kill(getpid(), number);
        _exit(128 + number);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: test_guard <program> [arguments...]\n");
        return 2;
    }
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("test_guard: PR_SET_CHILD_SUBREAPER");
        return 2;
    }
    // ctest ending the guard (a time-out, Ctrl+C) ends the test and everything it started.
    sigset_t watched;
    sigemptyset(&watched);
    for (const int number : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&watched, number);
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &watched, &previous);
    const int signals = signalfd(-1, &watched, SFD_CLOEXEC);
    int output[2];
    if (signals < 0 || pipe2(output, O_CLOEXEC) != 0) {
        std::perror("test_guard");
        return 2;
    }

    const pid_t guard = getpid();
    const pid_t test = fork();
    if (test < 0) {
        std::perror("test_guard: fork");
        return 2;
    }
    if (test == 0) {
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != guard)
            _exit(127);
        dup2(output[1], STDOUT_FILENO);
        dup2(output[1], STDERR_FILENO);
        execvp(argv[1], argv + 1);
        const std::string failure = "test_guard: cannot run " + std::string(argv[1]) + ": " + std::strerror(errno) + "\n";
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, failure.data(), failure.size());
        _exit(127);
    }
    close(output[1]);
    const int testEnded = static_cast<int>(syscall(SYS_pidfd_open, test, 0));
    if (testEnded < 0) {
        std::perror("test_guard: pidfd_open");
        kill(test, SIGKILL);
        return 2;
    }

    bool outputOpen = true;
    int status = 0;
    for (;;) {
        pollfd fds[] = {{testEnded, POLLIN, 0}, {signals, POLLIN, 0}, {outputOpen ? output[0] : -1, POLLIN, 0}};
        if (poll(fds, std::size(fds), -1) < 0) {
            if (errno == EINTR)
                continue;
            std::perror("test_guard: poll");
            break;
        }
        if (fds[2].revents != 0)
            outputOpen = PassOn(output[0]);
        if (fds[1].revents != 0) {
            signalfd_siginfo info {};
            [[maybe_unused]] const ssize_t got = read(signals, &info, sizeof info);
            Say("ended by signal " + std::to_string(info.ssi_signo) + ": killing the test and what it started");
            KillDescendants();
            _exit(128 + static_cast<int>(info.ssi_signo));
        }
        if (fds[0].revents != 0 && waitpid(test, &status, WNOHANG) == test)
            break;
    }

    // What the test wrote before its end.
    fcntl(output[0], F_SETFL, O_NONBLOCK);
    Drain(output[0]);
    if (WIFSIGNALED(status)) {
        const int number = WTERMSIG(status);
        Say("the test process was killed by signal " + std::to_string(number) + " (" + strsignal(number)
            + "); its last output is above");
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        Say("the test process exited with status " + std::to_string(WEXITSTATUS(status)));
    }
    const std::vector<std::string> left = LeftBehind();
    for (const std::string& process : left)
        Say("left running by the test, now killed: " + process);
    if (!KillDescendants())
        Say("some processes the test started would not end");
    Drain(output[0]);
    if (!left.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        _exit(1);
    EndLike(status);
}
