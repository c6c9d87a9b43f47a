/*
 * Tests the operating system layer: the tick and wall clocks, raw memory operations, shared
 * blocks, pointer checks, memory figures, atomics and thread priorities. The clock tests put a
 * ManualClock in place of the real counters for as long as it is in scope, so exact times can be
 * expected. The memory tests use real mappings and the host's own figures, so they depend on
 * Linux. The one test that changes the process for good, by installing a system call filter, does
 * so in a child process.
 */
#include "os/Clocks.h"
#include "os/PlatformMemory.h"
#include "os/Primitives.h"
#include "os/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <vector>
#include <unistd.h>

using namespace quellar::os;
using quellar::os::testing::ManualClock;

// Each row starts a TickClock on a manual counter at `start`, then moves the counter step by step
// and reads the clock (100 ns units) after every step.
TEST(TickClock, FollowsTheMillisecondCounter)
{
    // To sets the counter to an absolute value; Ahead and Back move it by a number of
    // milliseconds.
    enum class Move { To, Ahead, Back };
    struct Step {
        Move move;
        uint32_t ms;
        int64_t expected;
    };
    struct Case {
        const char* name;
        uint32_t start;
        std::vector<Step> steps;
    };
    // 1000 ms before the 32-bit counter returns to 0, so moving from here to 1000 is 2000 ms, or
    // 20,000,000 units.
    constexpr uint32_t kNearWrap = 0xFFFFFFFFu - 999u;
    // One millisecond is 10,000 units. In the first row the counter falls from 1500 to 1400 and
    // the clock holds at 5,000,000; at 1600 it shows 6,000,000, the 600 ms since the start. In the
    // last row the counter falls by 10,000 ms, and the clock does not wait for it to catch up: the
    // next 100 ms add 1,000,000 units at once. The widening to int64_t keeps the products from
    // overflowing 32 bits.
    const Case cases[] = {
        {"small backward steps hold, forward ones count", 1000,
            {{Move::To, 1500, 5'000'000}, {Move::To, 1400, 5'000'000}, {Move::To, 1600, 6'000'000}}},
        {"the time across the counter wrap is taken up", kNearWrap,
            {{Move::To, 1000, 20'000'000}, {Move::To, 1500, 25'000'000}}},
        {"a wrap long after the base keeps the time", 0,
            {{Move::To, kNearWrap, int64_t { kNearWrap } * 10'000},
                {Move::To, 1000, int64_t { kNearWrap } * 10'000 + 20'000'000}}},
        {"a long backward step never goes back", 50'000,
            {{Move::Ahead, 3000, 30'000'000}, {Move::Back, 10'000, 30'000'000}, {Move::Ahead, 100, 31'000'000}}},
    };
    for (const Case& c : cases) {
        // The manual clock has to exist before the TickClock, so that its time starts from the
        // chosen counter value and the first reading is 0.
        ManualClock clock(c.start, 0);
        TickClock tick;
        EXPECT_EQ(tick.Now(), 0) << c.name;
        for (const Step& step : c.steps) {
            if (step.move == Move::To)
                clock.SetTicks(step.ms);
            else if (step.move == Move::Ahead)
                clock.Advance(step.ms);
            else
                clock.StepTicksBack(step.ms);
            EXPECT_EQ(tick.Now(), step.expected) << c.name << ", after " << step.ms;
        }
    }
}

// Readers on other threads race the thread that moves the counter across its wrap and back by
// more than a second: the mover's own readings stay exact and nobody sees the clock go back.
TEST(TickClock, ReadersOnSeveralThreadsAgreeAcrossWrapsAndBackwardSteps)
{
    ManualClock clock(0xFFFFFFFFu - 4000u, 0);
    TickClock tick;
    std::atomic<bool> stop{false};
    std::atomic<int> wentBack{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            // Each reader compares only with its own previous reading, as readings of different
            // threads have no fixed order between them.
            int64_t previous = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                const int64_t now = tick.Now();
                if (now < previous)
                    wentBack.fetch_add(1);
                previous = now;
            }
        });
    }
    int64_t expected = 0;
    for (int step = 1; step <= 1500; ++step) {
        // Every hundredth step moves the counter back 3000 ms and must add nothing; each other
        // step adds 7 ms, or 70,000 units. Over the 1500 steps, 1485 go forward.
        if (step % 100 == 0) {
            clock.StepTicksBack(3000);
        } else {
            clock.Advance(7);
            expected += 70'000;
        }
        const int64_t now = tick.Now();
        EXPECT_EQ(now, expected) << "step " << step;
        // Leaves the loop instead of the test, because destroying threads that were not joined
        // would end the process.
        if (now != expected)
            break;
    }
    // Has to come before the joins, since the readers loop until they see it.
    stop = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(wentBack.load(), 0);
}

TEST(ManualClock, DrivesBothReadingsAndHandsBackToTheRealClock)
{
    int64_t before;
    TickClock tick;
    {
        ManualClock clock(5000, 1'000'000'000'000);
        before = tick.Now();
        clock.Advance(250);
        // The 250 ms show up in both clocks: 2,500,000 units in the tick clock and 250 in the wall
        // clock, which counts milliseconds.
        EXPECT_EQ(tick.Now() - before, 2'500'000);
        EXPECT_EQ(WallClockNowMs(), 1'000'000'000'250);
        before = tick.Now();
    }
    // The real counter has no relation to the manual 5000, yet the same TickClock must not go back
    // when the manual clock goes out of scope.
    EXPECT_GE(tick.Now(), before);
    // The bound lies well above the manual wall time, so it passes only if the real clock is back
    // in use.
    EXPECT_GT(WallClockNowMs(), 1'600'000'000'000);
}

TEST(PlatformMemory, FillFollowsTheAddressPhase)
{
    alignas(8) unsigned char buffer[16];
    std::memset(buffer, 0xEE, sizeof buffer);
    // The byte written depends on the address modulo 4, not on the distance from the start. The
    // buffer is aligned, so offset 2 takes byte 2 of the pattern (3), offset 3 takes byte 3 (4)
    // and offset 4 starts over with byte 0 (1).
    ASSERT_EQ(PlatformMemory::Fill(buffer + 2, 3, 0x04030201u), 0);
    const unsigned char expected[] = {0xEE, 0xEE, 3, 4, 1, 0xEE};
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0);
}

TEST(PlatformMemory, FillOfLongUnalignedRangesMatchesTheByteRule)
{
    alignas(8) unsigned char buffer[300];
    for (int start : {0, 1, 3, 7}) {
        // The lengths run from nothing to long ranges with ragged ends; the largest case ends at 7
        // + 290 = 297, inside the buffer. The whole buffer is checked, so a write outside the
        // range is caught too.
        for (int length : {0, 1, 9, 129, 290}) {
            std::memset(buffer, 0, sizeof buffer);
            PlatformMemory::Fill(buffer + start, length, 0xD4C3B2A1u);
            for (int i = 0; i < static_cast<int>(sizeof buffer); ++i) {
                unsigned char want = 0;
                if (i >= start && i < start + length)
                    want = static_cast<unsigned char>(0xD4C3B2A1u >> (8 * (i & 3)));
                ASSERT_EQ(buffer[i], want) << "start " << start << " length " << length << " at " << i;
            }
        }
    }
}

TEST(PlatformMemory, MoveAndCompare)
{
    EXPECT_EQ(PlatformMemory::Compare("abc", "abd", 3), -1);
    EXPECT_EQ(PlatformMemory::Compare("abc", "abd", 2), 0);
    // Bytes compare as unsigned and the result is their difference: 255 - 97 = 158. With signed
    // characters it would be negative.
    EXPECT_EQ(PlatformMemory::Compare("\xff", "a", 1), 0xFF - 'a');
    char text[] = "abcdef";
    // Source and target overlap. A plain forward byte copy would read bytes it had just
    // overwritten and leave "aaaaaf".
    PlatformMemory::Move(text + 1, text, 4);
    EXPECT_STREQ(text, "aabcdf");
    PlatformMemory::Move(text, "zz", 0);
    EXPECT_STREQ(text, "aabcdf");
}

TEST(PlatformMemory, SharedBlocks)
{
    // A block of size 0 is still a real block that has to be freed, while freeing null reports -1.
    void* empty = PlatformMemory::AllocShared(0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(PlatformMemory::FreeShared(empty), 0);
    EXPECT_EQ(PlatformMemory::FreeShared(nullptr), -1);

    auto* block = static_cast<unsigned char*>(PlatformMemory::AllocShared(100'000));
    ASSERT_NE(block, nullptr);
    block[0] = 1;
    block[99'999] = 2;
    EXPECT_EQ(PlatformMemory::IsBadWrite(block, 100'000), 0);
    EXPECT_EQ(PlatformMemory::FreeShared(block), 0);
}

// A large block used whole starts on a huge-page boundary so whole huge pages fit in it, yet maps
// nothing beyond the block's own pages and is unmapped whole when freed.
TEST(PlatformMemory, LargeWholeBlocksAreHugePageAlignedAndMapOnlyTheirPages)
{
    constexpr uintptr_t kHugePage = 2u << 20;
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // Exactly one huge page, a size that is no multiple of a page, and a large one.
    for (const size_t n : { size_t { 2u << 20 }, size_t { (5u << 20) + 1 }, size_t { 100u << 20 } }) {
        auto* block = static_cast<unsigned char*>(PlatformMemory::AllocSharedWhole(n));
        ASSERT_NE(block, nullptr) << n;
        // The block's distance from the huge-page boundary below it is the space in front of the
        // data. It must be under one page, so the mapping itself starts on the boundary.
        const size_t header = reinterpret_cast<uintptr_t>(block) % kHugePage;
        unsigned char* mapping = block - header;
        // Rounds front space and data up to whole pages: with 4096-byte pages, 2 MiB plus a small
        // non-zero header gives 2 MiB + 4096.
        const size_t mapped = (header + n + page - 1) / page * page;
        EXPECT_LT(header, page) << n;
        EXPECT_EQ(PlatformMemory::SharedCapacity(block), n);
        block[0] = 1;
        block[n - 1] = 2;
        EXPECT_EQ(PlatformMemory::IsBadWrite(mapping, static_cast<int64_t>(mapped)), 0) << n;
        EXPECT_EQ(PlatformMemory::IsBadRead(mapping + mapped, 1), 1) << "tail left mapped for " << n;
        EXPECT_EQ(PlatformMemory::FreeShared(block), 0);
        // The first and last mapped bytes must both be gone, which shows that the front space and
        // the tail were released with the block.
        EXPECT_EQ(PlatformMemory::IsBadRead(mapping, 1), 1) << n;
        EXPECT_EQ(PlatformMemory::IsBadRead(mapping + mapped - 1, 1), 1) << n;
    }
}

TEST(PlatformMemory, BadPointerChecksReadTheMappingTable)
{
    long page = sysconf(_SC_PAGESIZE);
    // Three neighbouring pages get different rights: read and write, read only, and none.
    auto* pages = static_cast<unsigned char*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    mprotect(pages + page, page, PROT_READ);
    mprotect(pages + 2 * page, page, PROT_NONE);

    EXPECT_EQ(PlatformMemory::IsBadWrite(pages, page), 0);
    // One byte more reaches into the read-only page, so the whole range counts as bad for writing.
    EXPECT_EQ(PlatformMemory::IsBadWrite(pages, page + 1), 1);
    // This range covers two pages with different rights, so the check has to carry on from one
    // mapping into the next.
    EXPECT_EQ(PlatformMemory::IsBadRead(pages, 2 * page), 0);
    EXPECT_EQ(PlatformMemory::IsBadRead(pages + page, page + 1), 1);
    EXPECT_EQ(PlatformMemory::IsBadRead(nullptr, 1), 1);
    // An empty range touches no memory and is good even at null.
    EXPECT_EQ(PlatformMemory::IsBadRead(nullptr, 0), 0);
    munmap(pages, 3 * page);
}

TEST(PlatformMemory, MemoryFiguresAreCappedAndOverridable)
{
    EXPECT_GT(PlatformMemory::AvailablePhysical(), 0);
    EXPECT_GE(PlatformMemory::AvailableMemory(), PlatformMemory::AvailablePhysical());
    quellar::os::testing::SetAvailableMemory(40 << 20);
    EXPECT_EQ(PlatformMemory::AvailableMemory(), 40 << 20);
    quellar::os::testing::SetAvailableMemory(-1);
}

TEST(PlatformMemory, MemAvailableIsReadFromItsOwnLine)
{
    // The label must start its line and be followed directly by the colon, so "MemAvailableX:" and
    // an indented label are skipped, and a matching line without digits lets the search go on to
    // the next. The unit is not needed: 7 alone means 7 * 1024 bytes. A figure too large is held
    // at the greatest multiple of 1024 that fits, and a text without the line gives 0.
    const struct {
        const char* text;
        int64_t bytes;
    } cases[] = {
        { "MemTotal:       24682192 kB\nMemFree:         1000 kB\nMemAvailable:   20000 kB\nBuffers: 1 kB\n", 20000 * 1024 },
        { "MemAvailable:\t7 kB", 7 * 1024 },
        { "MemAvailable:7\n", 7 * 1024 },
        { "MemAvailableX: 5 kB\n MemAvailable: 6 kB\nMemAvailable: kB\nMemAvailable: 8 kB\n", 8 * 1024 },
        { "MemTotal: 100 kB\nMemFree: 50 kB\n", 0 },
        { "MemAvailable: 99999999999999999999999 kB\n", std::numeric_limits<int64_t>::max() / 1024 * 1024 },
        { "", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(PlatformMemory::MemAvailableIn(c.text), c.bytes) << c.text;

    // The host's text has the figure; with a gigabyte to spare over the cap, no change between
    // two readings can bring the reported one below it.
    std::ifstream file("/proc/meminfo");
    // The extra parentheses keep this from being read as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const int64_t host = PlatformMemory::MemAvailableIn(text);
    ASSERT_GT(host, 0);
    // On a host with less memory the exact check is skipped, as the reading could then fall below
    // the cap.
    if (host > 0x7FFFFFFF + (int64_t { 1 } << 30)) {
        EXPECT_EQ(PlatformMemory::AvailablePhysical(), 0x7FFFFFFF);
    }
}

namespace {

// Makes every later getpriority call of this process fail with EPERM, as a sandbox that filters
// system calls does; false when the filter cannot be installed.
bool RefuseGetPriority()
{
    // Loads the system call number and compares it. On a match it goes on to the next line, which
    // returns EPERM; otherwise it skips one line and allows the call. The jump counts are
    // relative, so adding a line between them changes their targets.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getpriority, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program { static_cast<unsigned short>(std::size(filter)), filter };
    // Without privileges the kernel accepts a filter only after the no-new-privileges flag is set,
    // so the order matters. Neither step can be undone in this process.
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

} // namespace

// A level the system will not tell is read as the highest, as a reading that matches no level is.
TEST(PrimitivesDeathTest, AnUnreadablePriorityIsTheHighestLevel)
{
    // In this style the child starts the test program afresh instead of only forking, so it does
    // not inherit a copy of a process whose other threads are missing.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit code 0 means the highest level was reported, 1 another level, and 2 that the filter
    // could not be installed, which fails the test as well.
    EXPECT_EXIT(
        {
            if (!RefuseGetPriority())
                std::exit(2);
            std::exit(GetCurrentThreadPriority() == kThreadPriorityLevels - 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Primitives, AtomicsThreadIdAndPriority)
{
    int32_t word = 5;
    // Both operations return the new value, not the old one.
    EXPECT_EQ(AtomicIncrement(&word), 6);
    EXPECT_EQ(AtomicDecrement(&word), 5);

    int32_t self = CurrentThreadId();
    EXPECT_GT(self, 0);
    int32_t other = 0;
    // join orders the thread's write before the read below, so a plain integer is enough.
    std::thread([&] { other = CurrentThreadId(); }).join();
    EXPECT_NE(other, self);

    // A thread starts at its creator's level, which is the normal one unless the run was niced.
    const int32_t creator = GetCurrentThreadPriority();
    EXPECT_EQ(SetCurrentThreadPriority(7), -1);
    EXPECT_EQ(SetCurrentThreadPriority(-1), -1);
    // The level is changed on a thread of its own that ends here, so the test runner's thread
    // keeps its priority. The refused call to 7 must leave level 1 in force.
    std::thread([creator] {
        EXPECT_EQ(GetCurrentThreadPriority(), creator);
        EXPECT_EQ(SetCurrentThreadPriority(1), 0);
        EXPECT_EQ(GetCurrentThreadPriority(), 1);
        EXPECT_EQ(SetCurrentThreadPriority(7), -1);
        EXPECT_EQ(GetCurrentThreadPriority(), 1);
    }).join();
}
