#include "platform/linux/os/Clocks.h"
#include "platform/linux/os/PlatformMemory.h"
#include "platform/linux/os/Primitives.h"
#include "platform/linux/os/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

using namespace quellar::os;
using quellar::os::testing::ManualClock;

TEST(TickClock, HoldsSmallBackwardStepsAndAdvancesInHundredNanoseconds)
{
    ManualClock clock(1000, 0);
    TickClock tick;
    EXPECT_EQ(tick.Now(), 0);
    clock.SetTicks(1500);
    EXPECT_EQ(tick.Now(), 5'000'000);
    clock.SetTicks(1400);
    EXPECT_EQ(tick.Now(), 5'000'000);
    clock.SetTicks(1600);
    EXPECT_EQ(tick.Now(), 6'000'000);
}

TEST(TickClock, TakesUpTheTimeAcrossTheCounterWrap)
{
    ManualClock clock(0xFFFFFFFFu - 999u, 0);
    TickClock tick;
    EXPECT_EQ(tick.Now(), 0);
    clock.SetTicks(1000);
    EXPECT_EQ(tick.Now(), 20'000'000);
    clock.SetTicks(1500);
    EXPECT_EQ(tick.Now(), 25'000'000);
}

TEST(TickClock, KeepsItsTimeWhenTheCounterWrapsLongAfterTheBase)
{
    ManualClock clock(0, 0);
    TickClock tick;
    clock.SetTicks(0xFFFFFFFFu - 999u);
    const int64_t beforeWrap = tick.Now();
    EXPECT_EQ(beforeWrap, (0xFFFFFFFFll - 999) * 10'000);
    clock.SetTicks(1000);
    EXPECT_EQ(tick.Now(), beforeWrap + 20'000'000);
}

TEST(TickClock, NeverGoesBackAfterALongBackwardStep)
{
    ManualClock clock(50'000, 0);
    TickClock tick;
    clock.Advance(3000);
    EXPECT_EQ(tick.Now(), 30'000'000);
    clock.StepTicksBack(10'000);
    EXPECT_EQ(tick.Now(), 30'000'000);
    clock.Advance(100);
    EXPECT_EQ(tick.Now(), 31'000'000);
}

TEST(ManualClock, DrivesBothReadingsAndHandsBackToTheRealClock)
{
    int64_t before;
    TickClock tick;
    {
        ManualClock clock(5000, 1'000'000'000'000);
        before = tick.Now();
        clock.Advance(250);
        EXPECT_EQ(tick.Now() - before, 2'500'000);
        EXPECT_EQ(WallClockNowMs(), 1'000'000'000'250);
        before = tick.Now();
    }
    EXPECT_GE(tick.Now(), before);
    EXPECT_GT(WallClockNowMs(), 1'600'000'000'000);
}

TEST(PlatformMemory, FillFollowsTheAddressPhase)
{
    alignas(8) unsigned char buffer[16];
    std::memset(buffer, 0xEE, sizeof buffer);
    ASSERT_EQ(PlatformMemory::Fill(buffer + 2, 3, 0x04030201u), 0);
    const unsigned char expected[] = {0xEE, 0xEE, 3, 4, 1, 0xEE};
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0);
}

TEST(PlatformMemory, FillOfLongUnalignedRangesMatchesTheByteRule)
{
    alignas(8) unsigned char buffer[300];
    for (int start : {0, 1, 3, 7}) {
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
    EXPECT_EQ(PlatformMemory::Compare("\xff", "a", 1), 0xFF - 'a');
    char text[] = "abcdef";
    PlatformMemory::Move(text + 1, text, 4);
    EXPECT_STREQ(text, "aabcdf");
    PlatformMemory::Move(text, "zz", 0);
    EXPECT_STREQ(text, "aabcdf");
}

TEST(PlatformMemory, SharedBlocks)
{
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

TEST(PlatformMemory, BadPointerChecksReadTheMappingTable)
{
    long page = sysconf(_SC_PAGESIZE);
    auto* pages = static_cast<unsigned char*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    mprotect(pages + page, page, PROT_READ);
    mprotect(pages + 2 * page, page, PROT_NONE);

    EXPECT_EQ(PlatformMemory::IsBadWrite(pages, page), 0);
    EXPECT_EQ(PlatformMemory::IsBadWrite(pages, page + 1), 1);
    EXPECT_EQ(PlatformMemory::IsBadRead(pages, 2 * page), 0);
    EXPECT_EQ(PlatformMemory::IsBadRead(pages + page, page + 1), 1);
    EXPECT_EQ(PlatformMemory::IsBadRead(nullptr, 1), 1);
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

TEST(Primitives, AtomicsThreadIdAndPriority)
{
    int32_t word = 5;
    EXPECT_EQ(AtomicIncrement(&word), 6);
    EXPECT_EQ(AtomicDecrement(&word), 5);

    int32_t self = CurrentThreadId();
    EXPECT_GT(self, 0);
    int32_t other = 0;
    std::thread([&] { other = CurrentThreadId(); }).join();
    EXPECT_NE(other, self);

    EXPECT_EQ(SetCurrentThreadPriority(7), -1);
    EXPECT_EQ(SetCurrentThreadPriority(-1), -1);
    std::thread([] {
        EXPECT_EQ(GetCurrentThreadPriority(), 3);
        EXPECT_EQ(SetCurrentThreadPriority(1), 0);
        EXPECT_EQ(GetCurrentThreadPriority(), 1);
        EXPECT_EQ(SetCurrentThreadPriority(7), -1);
        EXPECT_EQ(GetCurrentThreadPriority(), 1);
    }).join();
}
