/*
 * Checks the processor and memory meters first against made-up /proc and /sys files, where figures
 * can be worked out by hand, and then against the running host, where bounds and the C library's
 * answers take their place. The processor tests write thread stat files, move the fixture's clock
 * and then ask for a load, so what a step expects depends on the files and the time left by the
 * step before it. The memory tests cover the arithmetic alone and then the way from file to
 * status. The last test reads back the system reports that draw on the meters.
 */
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "platform/linux/system/HostReadings.h"
#include "platform/linux/system/QuellarCPUMeter.h"
#include "platform/linux/system/QuellarSysMemMeter.h"
#include "platform/linux/system/SystemInfo.h"
#include "services/log/SystemReportsInterface.h"
#include "tests/platform/HostTree.h"
#include "tests/services/ServicesLibraryFixture.h"
#include "tests/support/ExternalTool.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <unistd.h>

using namespace quellar;
using namespace quellar::testing;

namespace {

// A thread's stat line with its command name and clock ticks in user and system mode.
std::string Stat(int64_t id, const std::string& name, int64_t user, int64_t system)
{
    // User and system ticks are the 14th and 15th fields of a stat line. The constants before them
    // hold them in that place, so none can be dropped or added.
    return std::to_string(id) + " (" + name + ") S 0 1 1 0 -1 4194560 100 0 0 0 " + std::to_string(user) + " "
        + std::to_string(system) + " 0 0 20 0 1 0 5 1000 10\n";
}

std::string TaskStat(int64_t id)
{
    return "/proc/self/task/" + std::to_string(id) + "/stat";
}

// The host tree the registered SystemInfo of a CpuMeterTest reads.
std::string g_treeFolder;

// The registry is given a plain function, which can carry no state of its own, so the folder
// reaches it through the global. The result is null if the allocation fails.
ClassInfoInterface* MakeTreeSystemInfo()
{
    return new (std::nothrow) SystemInfo(host::HostRoot(g_treeFolder));
}

// Gathers what one load answers, so that a single EXPECT_EQ compares all three figures and
// operator<< prints them together when they differ.
struct LoadFigures {
    int32_t percent;
    std::string text;
    int32_t usedClock;
    bool operator==(const LoadFigures&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LoadFigures& figures)
{
    return out << figures.percent << " / " << figures.text << " / " << figures.usedClock;
}

class CpuMeterTest : public ServicesLibraryFixture {
protected:
    CpuMeterTest()
    {
        // A 400 MHz processor for the used-clock figures.
        tree_.Put("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "400000\n");
        // Each test builds its own tree, so the global is overwritten for each one and must be set
        // before the factory runs.
        g_treeFolder = tree_.Folder();
    }
    void BeforeInitialize(ClassRegistry& registry) override
    {
        ServicesLibraryFixture::BeforeInitialize(registry);
        registry.Register(SystemInfoInterface::kId, 0, &MakeTreeSystemInfo, "SystemInfo");
    }

    LoadFigures Figures(const QuellarPtr<CpuLoadInterface>& load)
    {
        UStringPtr text;
        return { load->GetPercent(), Narrow(load->GetText(text)), load->GetUsedClock() };
    }

    // Asks for the load at the clock's present time. A null result is recorded as a failure but
    // does not end the test, and the caller gets the null pointer.
    QuellarPtr<CpuLoadInterface> Load(CpuMeterInterface& meter)
    {
        QuellarPtr<CpuLoadInterface> load;
        meter.GetLoad(load);
        EXPECT_TRUE(load);
        return load;
    }

    HostTree tree_;
};

// Pointers are compared, not figures: the same object means the earlier result was handed out
// again. With a load made at 0 ms, the calls at 900 and 950 ms return it and the call at 951 ms
// returns another.
TEST_F(CpuMeterTest, ResultIsReusedForJustUnderASecond)
{
    tree_.Put(TaskStat(1), Stat(1, "quellar tv", 100, 50));
    // 100 is the number of clock ticks in a second, so one tick in the stat files stands for 10
    // ms.
    QuellarPtr<CpuMeterInterface> meter(new QuellarCPUMeter(tree_.Root(), 100));
    const auto first = Load(*meter);
    EXPECT_EQ(Figures(first), (LoadFigures { 0, "0.00", 0 })) << "no time passed: a division by 0 gives 0";
    clock.Advance(900);
    EXPECT_EQ(Load(*meter).get(), first.get());
    clock.Advance(50);
    EXPECT_EQ(Load(*meter).get(), first.get()) << "0.95 s is still within the reuse time";
    clock.Advance(1);
    EXPECT_NE(Load(*meter).get(), first.get());
    QuellarPtr<CpuLoadInterface> average;
    // The average stays null even though two loads have been made by now.
    EXPECT_EQ(meter->GetAverageLoad(average), nullptr);
}

TEST_F(CpuMeterTest, LoadFollowsTheThreadTimes)
{
    tree_.Put(TaskStat(1), Stat(1, "quellar tv", 100, 50));
    // A command name may itself hold spaces and parentheses, so the fields can only be counted
    // from the last closing parenthesis.
    tree_.Put(TaskStat(22), Stat(22, "a) (b", 10, 0));
    // A folder among the threads whose name is not a number.
    tree_.Put("/proc/self/task/x/stat", Stat(99, "not a thread", 1'000, 0));
    QuellarPtr<CpuMeterInterface> meter(new QuellarCPUMeter(tree_.Root(), 100));
    // This load sets the starting ticks and time; without it the first step would have nothing to
    // be measured against.
    Load(*meter);

    // The steps run in order on one meter and each is measured against the one before. Thread 1
    // goes from 150 to 391 ticks, which is 241. Thread 23 then appears with 5 ticks, so 50 ms in 1
    // s make 5 %. Next both threads gain 100 ticks, 2 s in one. In the last step thread 1 loses 50
    // ticks.
    const struct {
        const char* step;
        // Holds only the files that change. A thread not named here keeps its old line and so adds
        // 0 ticks.
        std::vector<std::pair<int64_t, std::string>> stats;
        int64_t advanceMs;
        // The percentage stops at 100 but the used clock does not: 2 s of work in one second give
        // 833'333, twice the clock of a full load. The clocks also lie a little above the plain
        // product, as 5 % of 409'600 would be 20'480 and not 20'833.
        LoadFigures figures;
    } steps[] = {
        // 241 ticks of 10 ms over 20 s: 12.05 %; the used clock is 400 x 1024 scaled by the load.
        { "one thread used 2.41 s", { { 1, Stat(1, "quellar tv", 300, 91) } }, 20'000, { 12, "12.05", 49'385 } },
        { "nothing ran", {}, 1'000, { 0, "0.00", 0 } },
        { "a new thread counts whole", { { 23, Stat(23, "worker", 3, 2) } }, 1'000, { 5, "5.00", 20'833 } },
        { "two seconds in one are capped", { { 1, Stat(1, "quellar tv", 400, 91) }, { 23, Stat(23, "w", 103, 2) } },
            1'000, { 100, "100.00", 833'333 } },
        { "a quotient beyond 31 bits is 0", { { 1, Stat(1, "quellar tv", 100'000'000'000, 91) } }, 1'000,
            { 0, "0.00", 0 } },
        { "a thread whose time fell gives a negative load, shown as 0",
            { { 1, Stat(1, "quellar tv", 99'999'999'950, 91) } }, 1'000,
            { 0, "0.00", 0 } },
    };
    for (const auto& step : steps) {
        for (const auto& [id, stat] : step.stats)
            tree_.Put(TaskStat(id), stat);
        // Each step moves the clock by at least 1'000 ms. Below the reuse time the meter would
        // hand out the previous step's load again.
        clock.Advance(step.advanceMs);
        EXPECT_EQ(Figures(Load(*meter)), step.figures) << step.step;
    }
}

TEST_F(CpuMeterTest, ThreadsThatEndedLeaveTheTable)
{
    tree_.Put(TaskStat(7), Stat(7, "t", 500, 0));
    QuellarPtr<CpuMeterInterface> meter(new QuellarCPUMeter(tree_.Root(), 100));
    Load(*meter);
    // Thread 7 goes away with its 500 ticks. If the meter still remembered them, its return with
    // 10 ticks would count as -490 and show 0 instead of 10 %.
    tree_.Remove("/proc/self/task/7");
    clock.Advance(1'000);
    EXPECT_EQ(Figures(Load(*meter)).percent, 0);
    // The same id again is a new thread: its whole time counts.
    tree_.Put(TaskStat(7), Stat(7, "t", 10, 0));
    clock.Advance(1'000);
    EXPECT_EQ(Figures(Load(*meter)), (LoadFigures { 10, "10.00", 41'666 }));
}

// Three readers make 600 calls on one meter while the clock runs through 50 s in steps of 500 ms.
// Two steps exceed the reuse time, so results can be replaced while other threads are fetching
// them.
TEST_F(CpuMeterTest, ReadersOnSeveralThreadsAlwaysGetAResult)
{
    tree_.Put(TaskStat(1), Stat(1, "t", 1, 0));
    QuellarPtr<CpuMeterInterface> meter(new QuellarCPUMeter(tree_.Root(), 100));
    std::atomic<int32_t> missing { 0 };
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            for (int call = 0; call < 200; ++call) {
                // Each call has its own pointer, so the threads share only the meter and the
                // atomic counter.
                QuellarPtr<CpuLoadInterface> load;
                if (!meter->GetLoad(load))
                    ++missing;
            }
        });
    }
    for (int step = 0; step < 100; ++step)
        clock.Advance(500);
    // The readers use the meter and the counter by reference, so they must end before the count is
    // read and those locals go away.
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(missing.load(), 0);
}

// A default HostRoot reads the real /proc. The calling thread is certain to be alive, so its id
// has to be in the list, which is sorted by id.
TEST(HostThreadTimes, ReadsThisProcessesThreads)
{
    const std::vector<host::ThreadTime> threads = host::ReadThreadTimes(host::HostRoot(), sysconf(_SC_CLK_TCK));
    const int64_t self = gettid();
    EXPECT_TRUE(std::any_of(threads.begin(), threads.end(), [&](const host::ThreadTime& t) { return t.id == self; }));
    EXPECT_TRUE(std::is_sorted(threads.begin(), threads.end(),
        [](const host::ThreadTime& a, const host::ThreadTime& b) { return a.id < b.id; }));
}

class RealCpuMeterTest : public ServicesLibraryFixture { };

TEST_F(RealCpuMeterTest, ProcessorTimeUsedShowsInTheLoad)
{
    const auto meter = Create<CpuMeterInterface>();
    ASSERT_TRUE(meter);
    QuellarPtr<CpuLoadInterface> load;
    // The starting point: processor time used before this call must not count in the load checked
    // below.
    meter->GetLoad(load);
    // 150 ms of this thread's processor time, measured by the kernel, in one second of the clock.
    timespec start {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    // Spins rather than sleeps, because the thread's processor clock stands still while it waits.
    // Being scheduled out only makes the loop last longer.
    for (;;) {
        timespec now {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        if ((now.tv_sec - start.tv_sec) * 1'000'000'000LL + (now.tv_nsec - start.tv_nsec) >= 150'000'000)
            break;
    }
    clock.Advance(1'000);
    meter->GetLoad(load);
    ASSERT_TRUE(load);
    // 150 ms in 1'000 ms is about 15 %. The lower bound leaves room for the kernel's coarse ticks,
    // and there is no upper bound because other threads of the process may add time.
    EXPECT_GE(load->GetPercent(), 10);
    UStringPtr text;
    // The decimals can't be foretold, so only the whole part and the point are compared: for 15 %
    // the first three characters must be "15.".
    EXPECT_EQ(Narrow(load->GetText(text)).substr(0, std::to_string(load->GetPercent()).size() + 1),
        std::to_string(load->GetPercent()) + ".");
}

// The load comes from the figures before they are capped: 24 GiB with 22 available is 2 / 24, or 8
// %, while two capped values would give 0. A total of 0 gives load 0, and more available than
// there is counts as all of it. Available address space is the capped limit less the process size,
// and 0 once the process is larger.
TEST(SysMemMeterRecord, FiguresAreCappedTo32Bits)
{
    constexpr uint64_t kMiB = 1 << 20;
    constexpr uint64_t kGiB = 1 << 30;
    using Words = QuellarSysMemMeter::StatusWords;
    const struct {
        const char* name;
        host::MemoryFigures figures;
        // UINT64_MAX stands for no limit and comes out as 0xFFFFFFFF.
        uint64_t limit;
        Words words;
    } cases[] = {
        { "half used", { 2 * kGiB, kGiB, 512 * kMiB, 256 * kMiB, 300 * kMiB }, UINT64_MAX,
            { 32, 50, 2 * kGiB, kGiB, 512 * kMiB, 256 * kMiB, 0xFFFFFFFF, 0xFFFFFFFF - 300 * kMiB } },
        { "large host", { 24 * kGiB, 22 * kGiB, 0, 0, 8 * kGiB }, UINT64_MAX,
            { 32, 8, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, 0xFFFFFFFF, 0 } },
        { "address space limited", { kGiB, kGiB, 0, 0, 100 * kMiB }, 2 * kGiB,
            { 32, 0, kGiB, kGiB, 0, 0, 2 * kGiB, 2 * kGiB - 100 * kMiB } },
        { "nothing known", {}, UINT64_MAX, { 32, 0, 0, 0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF } },
        { "more available than there is", { kGiB, 2 * kGiB, 0, 0, 0 }, UINT64_MAX,
            { 32, 0, kGiB, kGiB, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(QuellarSysMemMeter::Compose(c.figures, c.limit), c.words) << c.name;
}

class SysMemMeterTest : public ServicesLibraryFixture { };

TEST_F(SysMemMeterTest, StatusComesFromMeminfoAndTheProcessSize)
{
    HostTree tree;
    // MemFree and VmPeak are decoys: the available memory must come from MemAvailable and the
    // process size from VmSize. The kB figures count 1024 bytes each.
    tree.Put("/proc/meminfo", "MemTotal:        4096 kB\nMemFree:          100 kB\nMemAvailable:    1024 kB\n"
                              "Buffers:            0 kB\nSwapTotal:        2048 kB\nSwapFree:         2000 kB\n");
    tree.Put("/proc/self/status", "Name:\tquellartv\nVmPeak:\t  999 kB\nVmSize:\t     300 kB\n");
    const host::MemoryFigures figures = host::ReadMemoryFigures(tree.Root());
    EXPECT_EQ(figures.totalPhysical, 4096u * 1024);
    EXPECT_EQ(figures.availablePhysical, 1024u * 1024);
    EXPECT_EQ(figures.totalSwap, 2048u * 1024);
    EXPECT_EQ(figures.freeSwap, 2000u * 1024);
    EXPECT_EQ(figures.virtualSize, 300u * 1024);

    QuellarPtr<SysMemMeterInterface> meter(new QuellarSysMemMeter(tree.Root()));
    QuellarPtr<MemoryStatusInterface> status;
    ASSERT_TRUE(meter->GetStatus(status));
    // (4096 - 1024) / 4096 is 75 %.
    EXPECT_EQ(status->GetMemoryLoad(), 75);
    EXPECT_EQ(status->GetTotalPhysical(), 4096 * 1024);
    EXPECT_EQ(status->GetAvailablePhysical(), 1024 * 1024);
    EXPECT_EQ(status->GetTotalPageFile(), 2048 * 1024);
    EXPECT_EQ(status->GetAvailablePageFile(), 2000 * 1024);
    // The total depends on the address space limit this test process runs under, so only its upper
    // bound and its distance to the available figure are fixed.
    EXPECT_LE(status->GetTotalVirtual(), 0xFFFFFFFF);
    EXPECT_EQ(status->GetAvailableVirtual(), status->GetTotalVirtual() - 300 * 1024);

    // With neither file present the meter still answers, with zeros.
    HostTree bare;
    QuellarPtr<SysMemMeterInterface> blind(new QuellarSysMemMeter(bare.Root()));
    ASSERT_TRUE(blind->GetStatus(status));
    EXPECT_EQ(status->GetMemoryLoad(), 0);
    EXPECT_EQ(status->GetTotalPhysical(), 0);
}

TEST_F(SysMemMeterTest, TheHostsTotalAgreesWithTheCLibrary)
{
    const auto meter = Create<SysMemMeterInterface>();
    ASSERT_TRUE(meter);
    QuellarPtr<MemoryStatusInterface> status;
    ASSERT_TRUE(meter->GetStatus(status));
    const uint64_t physical = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGE_SIZE));
    EXPECT_EQ(status->GetTotalPhysical(), static_cast<int64_t>(std::min<uint64_t>(physical, 0xFFFFFFFF)));
    EXPECT_GT(status->GetMemoryLoad(), 0);
    EXPECT_LE(status->GetMemoryLoad(), 100);
    rlimit limit {};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &limit), 0);
    EXPECT_EQ(status->GetTotalVirtual(),
        limit.rlim_cur == RLIM_INFINITY ? 0xFFFFFFFF : static_cast<int64_t>(std::min<uint64_t>(limit.rlim_cur, 0xFFFFFFFF)));
}

// A request that offers a path and records the content type it is given. It keeps only the
// pointer, so the path must outlive it, as a literal does.
class PathRequest final : public StatusRequest {
public:
    explicit PathRequest(const char16_t* path)
        : path_(path)
    {
    }
    UStringPtr& GetPath(UStringPtr& out) override { return UString::FromLiteral(out, path_); }
    void SetContentType(QuellarUString* type) override { contentType = Narrow(UStringPtr(type)); }

    std::string contentType;

private:
    const char16_t* path_;
};

class HostReportsTest : public ServicesLibraryFixture {
protected:
    // The length comes from the buffer's size, not from a terminator. A missing answer turns into
    // "<null>", so that a failed comparison shows it.
    std::string Answer(const char16_t* path)
    {
        PathRequest request(path);
        QuellarPtr<DataBufferInterface> data;
        Create<SystemReportsInterface>()->HandleRequest(data, &request);
        return data ? std::string(reinterpret_cast<const char*>(data->GetData()), data->GetDataSize()) : "<null>";
    }
};

// The reports over this host's own facts and meters, read back by xmllint.
TEST_F(HostReportsTest, ReportsOfThisHost)
{
    QUELLAR_REQUIRE_TOOL("xmllint", "libxml2-utils");
    QuellarPtr<QuellarSmartArray> paths;
    Create<SystemReportsInterface>()->GetRequestPaths(paths);
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->Count(), 6) << "both meters are there";

    TempFolder folder;
    const std::string file = (folder.path() / "system.xml").string();
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // xmllint opens it.
    std::ofstream(file, std::ios::binary) << Answer(u"/system");
    RunTool("xmllint --noout '" + file + "'");
    // Both the path and the file name stand in single quotes for the shell, so an expression can't
    // contain one itself. xmllint ends its answer with a newline, which the expected strings
    // include.
    const auto xpath = [&](const std::string& path) { return RunTool("xmllint --xpath '" + path + "' '" + file + "'"); };
    const uint64_t physical = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGE_SIZE));
    EXPECT_EQ(xpath("string(/system/memory/@totalPhys)"), std::to_string(std::min<uint64_t>(physical, 0xFFFFFFFF)) + "\n");
    EXPECT_EQ(xpath("string(/system/os/@platform)"), "Linux\n");
    EXPECT_EQ(xpath("count(/system/os/@version)"), "0\n") << "no OS name on this host";

    const std::string application = Answer(u"/PrintAppInfoDynamic");
    // The literal is split after the byte order mark because C is a hexadecimal digit and would
    // otherwise be read as part of the \xBF escape.
    EXPECT_TRUE(std::regex_search(application, std::regex("^\xEF\xBB\xBF" "CPU App: \t[0-9]+\\.[0-9][0-9]% \\([0-9]+(\\.[0-9])?MHz\\)\r\n")))
        << application;
    const std::string system = Answer(u"/PrintSystemInfo");
    EXPECT_NE(system.find("System:\t\tLinux\r\n"), std::string::npos) << system;
    const std::string cpu = "CPUInfo:\t1x " + std::to_string(Create<SystemInfoInterface>()->GetCpuSpeed()) + " MHz (";
    EXPECT_NE(system.find(cpu), std::string::npos) << system;
    EXPECT_NE(Answer(u"/PrintSystemInfoDynamic").find("Memory:\r\n - physical: \t"), std::string::npos);
}

} // namespace
