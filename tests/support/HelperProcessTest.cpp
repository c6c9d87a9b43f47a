// The processes a test starts and the guard ctest runs every test under: a helper holds nothing of
// the test's but its own streams and dies with the test, and a test that dies (planted ones below,
// run on purpose in a process of their own) ends its entry at once, says how, and leaves nothing
// running.
#include "tests/support/HelperProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace quellar::testing {
namespace {

// Whether the process has ended: gone, or a zombie waiting for its reaper.
bool ProcessEnded(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(file, stat))
        return true;
    const size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && (stat[close + 2] == 'Z' || stat[close + 2] == 'X');
}

// Whether `pid` ends within the ceiling a busy machine needs to end a killed process.
bool EndsSoon(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ProcessEnded(pid)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::string LinkOf(const std::string& path)
{
    std::error_code ignored;
    return std::filesystem::read_symlink(path, ignored).string();
}

// The descriptors a process holds, by number.
std::set<int> DescriptorsOf(pid_t pid)
{
    std::set<int> numbers;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored))
        numbers.insert(std::stoi(entry.path().filename().string()));
    return numbers;
}

// Waits until `helper` runs `program` (it has left the test's copy of itself behind).
bool Runs(const HelperProcess& helper, const std::string& program)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HelperProcess::kStartCeilingMs);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream comm("/proc/" + std::to_string(helper.pid()) + "/comm");
        std::string name;
        if (std::getline(comm, name) && name == program)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Waits until `helper` (sleep) waits in its sleep, its start behind it.
bool Sleeps(const HelperProcess& helper)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HelperProcess::kStartCeilingMs);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream call("/proc/" + std::to_string(helper.pid()) + "/syscall");
        int number = -1;
        // nanosleep or clock_nanosleep on x86_64.
        if (call >> number && (number == 35 || number == 230))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(HelperProcessTest, AHelperHoldsOnlyItsOwnStreams)
{
    // Descriptors the test holds open across exec, as a library's may be: none reaches the helper.
    const int file = open("/dev/null", O_RDONLY);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    HelperProcess helper;
    ASSERT_TRUE(helper.Start({"sleep", "600"}));
    ASSERT_TRUE(Sleeps(helper)) << "the loader's own descriptors are closed by then";
    const std::string fd = "/proc/" + std::to_string(helper.pid()) + "/fd/";
    EXPECT_EQ(DescriptorsOf(helper.pid()), (std::set<int> {0, 1, 2}));
    EXPECT_EQ(LinkOf(fd + "0"), "/dev/null");
    EXPECT_NE(LinkOf(fd + "1"), LinkOf("/proc/self/fd/1"));
    EXPECT_NE(LinkOf(fd + "2"), LinkOf("/proc/self/fd/2"));
    EXPECT_NE(LinkOf(fd + "2"), LinkOf("/proc/self/fd/1"));
    EXPECT_EQ(getpgid(helper.pid()), helper.pid()) << "a group of its own";
    const pid_t pid = helper.pid();
    helper.Stop();
    EXPECT_TRUE(ProcessEnded(pid));
    close(file);
    close(ends[0]);
    close(ends[1]);
}

// A helper ends with the thread that started it, even when nothing of the test runs any more to
// end it.
TEST(HelperProcessTest, AHelperEndsWithTheThreadThatStartedIt)
{
    HelperProcess helper;
    pid_t pid = -1;
    std::thread starter([&] {
        if (helper.Start({"sleep", "600"}) && Runs(helper, "sleep"))
            pid = helper.pid();
    });
    starter.join();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(EndsSoon(pid));
}

TEST(HelperProcessTest, ACommandGivesItsOutputAndStatusAndLeavesNothingRunning)
{
    struct Case {
        const char* command;
        std::string output;
        int status;
    };
    const Case cases[] = {
        {"echo one; echo two", "one\ntwo\n", 0},
        {"echo partial; exit 3", "partial\n", 3},
        {"printf x; kill -9 $$", "x", -1},
        {"echo to-the-test >&2", "", 0},
    };
    for (const Case& c : cases) {
        const CommandResult result = RunCommand(c.command);
        EXPECT_EQ(result.output, c.output) << c.command;
        EXPECT_EQ(result.status, c.status) << c.command;
    }
    // A process the command left in the background ends with the command.
    const CommandResult background = RunCommand("sleep 600 >/dev/null 2>&1 & echo $!");
    ASSERT_EQ(background.status, 0);
    EXPECT_TRUE(EndsSoon(std::stoi(background.output)));
}

// Planted tests, run only on purpose by the tests below: each prints the processes it started and
// dies or misbehaves the way a broken test does.
void SayStarted(const std::string& what, pid_t pid)
{
    std::printf("planted: %s %d\n", what.c_str(), static_cast<int>(pid));
    std::fflush(stdout);
}

// A helper of its own and, through a shell, a process the helper started that holds the test's
// standard error (as a display server did): the parent-death signal reaches only the first. Then
// the planted test says `last`.
void StartHelpersThenSay(HelperProcess& helper, HelperProcess& shell, const char* last)
{
    ASSERT_TRUE(helper.Start({"sleep", "600"}));
    ASSERT_TRUE(Runs(helper, "sleep"));
    SayStarted("helper", helper.pid());
    ASSERT_TRUE(shell.Start({"/bin/sh", "-c", "sleep 600 & echo $!; wait"}, HelperProcess::Errors::Test));
    ASSERT_TRUE(shell.WaitForText("\n", HelperProcess::kStartCeilingMs));
    SayStarted("grandchild", std::stoi(shell.TakeOutput()));
    std::printf("planted: %s\n", last);
    std::fflush(stdout);
}

TEST(PlantedTest, DISABLED_KillsItselfWithItsHelpersRunning)
{
    HelperProcess helper;
    HelperProcess shell;
    StartHelpersThenSay(helper, shell, "last words");
    raise(SIGKILL);
}

TEST(PlantedTest, DISABLED_WaitsToBeEnded)
{
    HelperProcess helper;
    HelperProcess shell;
    StartHelpersThenSay(helper, shell, "waiting");
    for (;;)
        pause();
}

TEST(PlantedTest, DISABLED_PassesButLeavesAProcessRunning)
{
    // In a session of its own, as a daemon goes, and never waited for.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const char* argv[] = {"sleep", "600", nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawnp(&pid, "sleep", nullptr, &attributes, const_cast<char* const*>(argv), environ), 0);
    posix_spawnattr_destroy(&attributes);
    SayStarted("escaped", pid);
}

// The program of these tests running one planted test, under the guard or not, its standard
// output and error on one pipe.
class PlantedRun {
public:
    PlantedRun(const std::string& test, bool guarded)
    {
        std::vector<std::string> args {std::filesystem::read_symlink("/proc/self/exe").string(),
            "--gtest_also_run_disabled_tests", "--gtest_filter=PlantedTest.DISABLED_" + test};
        if (guarded)
            args.insert(args.begin(), QUELLAR_TEST_GUARD_PROGRAM);
        std::string command;
        for (const std::string& arg : args)
            command += "'" + arg + "' ";
        // exec: the shell's place is the program's, so that the process ended is the program.
        started_ = process_.Start({"/bin/sh", "-c", "exec " + command + "2>&1"});
    }
    ~PlantedRun()
    {
        // A failed test leaves nothing behind either.
        for (const pid_t pid : Started())
            kill(pid, SIGKILL);
    }

    bool started() const { return started_; }
    HelperProcess& process() { return process_; }

    // The output until its end, as ctest reads it; what came when the ceiling passed first.
    std::string ReadToTheEnd()
    {
        output_ += process_.ReadAll(HelperProcess::kStartCeilingMs);
        return output_;
    }
    bool WaitFor(const std::string& text)
    {
        const bool seen = process_.WaitForText(text, HelperProcess::kStartCeilingMs);
        output_ += process_.TakeOutput();
        return seen;
    }
    // Whether both processes the planted test started (its helper and the shell's child) have ended.
    bool EverythingStartedEnded() const
    {
        const std::vector<pid_t> started = Started();
        return started.size() == 2 && std::all_of(started.begin(), started.end(), ProcessEnded);
    }
    // The processes the planted test said it started.
    std::vector<pid_t> Started(const std::string& what = "") const
    {
        std::vector<pid_t> pids;
        std::istringstream lines(output_);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string planted;
            std::string kind;
            int pid = 0;
            if (words >> planted >> kind >> pid && planted == "planted:" && (what.empty() || kind == what))
                pids.push_back(pid);
        }
        return pids;
    }

private:
    HelperProcess process_;
    bool started_ = false;
    std::string output_;
};

TEST(TestGuardTest, ATestThatDiesEndsItsEntryAtOnceWithItsLastOutputAndLeavesNothing)
{
    PlantedRun run("KillsItselfWithItsHelpersRunning", true);
    ASSERT_TRUE(run.started());
    const std::string output = run.ReadToTheEnd();
    EXPECT_EQ(run.process().Wait(), -1) << "the guard ends as the test did\n" << output;
    EXPECT_NE(output.find("planted: last words\n"), std::string::npos) << output;
    EXPECT_NE(output.find("test_guard: the test process was killed by signal 9"), std::string::npos) << output;
    EXPECT_TRUE(run.EverythingStartedEnded()) << output;
}

TEST(TestGuardTest, EndingTheGuardEndsTheTestAndEverythingItStarted)
{
    PlantedRun run("WaitsToBeEnded", true);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.WaitFor("planted: waiting\n"));
    // As ctest ends an entry past its time.
    kill(run.process().pid(), SIGTERM);
    const std::string output = run.ReadToTheEnd();
    EXPECT_NE(run.process().Wait(), 0) << output;
    EXPECT_TRUE(run.EverythingStartedEnded()) << output;
}

TEST(TestGuardTest, ATestThatLeavesAProcessRunningFailsAndTheProcessIsEnded)
{
    PlantedRun run("PassesButLeavesAProcessRunning", true);
    ASSERT_TRUE(run.started());
    const std::string output = run.ReadToTheEnd();
    EXPECT_EQ(run.process().Wait(), 1) << output;
    const std::vector<pid_t> escaped = run.Started("escaped");
    ASSERT_EQ(escaped.size(), 1u) << output;
    EXPECT_NE(output.find("left running by the test, now killed: " + std::to_string(escaped[0]) + " sleep 600"),
        std::string::npos)
        << output;
    EXPECT_TRUE(ProcessEnded(escaped[0])) << output;
}

// Without the guard, as when a test program is run by hand: its own helper still ends with it.
TEST(TestGuardTest, WithoutTheGuardAHelperStillEndsWithItsTest)
{
    PlantedRun run("KillsItselfWithItsHelpersRunning", false);
    ASSERT_TRUE(run.started());
    // Not to the end of the output: the process the shell started holds it, as the display
    // server held ctest's.
    ASSERT_TRUE(run.WaitFor("planted: last words\n"));
    EXPECT_EQ(run.process().Wait(), -1);
    const std::vector<pid_t> helper = run.Started("helper");
    ASSERT_EQ(helper.size(), 1u);
    EXPECT_TRUE(EndsSoon(helper[0]));
}

} // namespace
} // namespace quellar::testing
