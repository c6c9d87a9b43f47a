#include "kernel/memory/MemoryBankAllocator.h"
#include "os/testing/Hooks.h"
#include "os/testing/ManualClock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

using namespace quellar;

namespace {

constexpr int64_t kMiB = 1024 * 1024;
constexpr size_t kFirstBank = 12'582'912;
// With 48 MiB available: spare / 3 = 16,646,144, so the first bank is 12 MB and later ones 6 MB.
constexpr int64_t kAvailable = 48 * kMiB;

class MemoryBankAllocatorTest : public ::testing::Test {
protected:
    MemoryBankAllocatorTest() { os::testing::SetAvailableMemory(kAvailable); }
    ~MemoryBankAllocatorTest() override { os::testing::SetAvailableMemory(-1); }

    // The clock comes first: the allocator's TickClock starts from its reading.
    os::testing::ManualClock clock_;
    std::unique_ptr<MemoryBankAllocator> banks_ = std::make_unique<MemoryBankAllocator>();
};

} // namespace

TEST_F(MemoryBankAllocatorTest, FirstBankAndBlockLayout)
{
    auto* p = static_cast<unsigned char*>(banks_->Alloc(97));
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(banks_->bankCount(), 1);
    const auto& bank = banks_->bank(0);
    EXPECT_EQ(bank.size, kFirstBank);
    EXPECT_FALSE(bank.dedicated);
    EXPECT_EQ(bank.blocksInUse, 1);
    EXPECT_EQ(bank.emptySince, -1);
    // Header 4 bytes into the bank, user area at bank + 16, 16-byte aligned.
    EXPECT_EQ(p, bank.memory + 16);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(MemoryBankAllocator::HeaderSizeOf(p), -112);
    int32_t trailer = 0;
    std::memcpy(&trailer, p + 112, sizeof trailer);
    EXPECT_EQ(trailer, -112);
    // The rest of the fresh block follows as one free block.
    EXPECT_EQ(banks_->FreeBlockSizes(0), (std::vector<int32_t>{int32_t(kFirstBank - 32 - 112 - 16)}));
    EXPECT_EQ(banks_->BlockSize(p), 112);

    void* zero = banks_->Alloc(0);
    void* one = banks_->Alloc(1);
    EXPECT_EQ(MemoryBankAllocator::HeaderSizeOf(zero), -16);
    EXPECT_EQ(MemoryBankAllocator::HeaderSizeOf(one), -16);
    EXPECT_EQ(static_cast<unsigned char*>(zero), p + 112 + 16);
    EXPECT_EQ(banks_->bank(0).blocksInUse, 3);
    EXPECT_EQ(banks_->flowBytes(), 98);
    EXPECT_EQ(banks_->allocations(), 3u);
}

TEST_F(MemoryBankAllocatorTest, FreeingFirstThirdSecondLeavesOneFreshBlock)
{
    void* first = banks_->Alloc(100);
    void* second = banks_->Alloc(200);
    void* third = banks_->Alloc(300);
    EXPECT_EQ(banks_->bank(0).freeBlocks, 1);
    EXPECT_EQ(banks_->Free(first), 0);
    EXPECT_EQ(banks_->bank(0).freeBlocks, 2);
    EXPECT_EQ(banks_->Free(third), 0); // merges with the rest behind it
    EXPECT_EQ(banks_->bank(0).freeBlocks, 2);
    EXPECT_EQ(banks_->bank(0).emptySince, -1);
    EXPECT_EQ(banks_->Free(second), 0); // merges on both sides
    EXPECT_EQ(banks_->FreeBlockSizes(0), (std::vector<int32_t>{int32_t(MemoryBankAllocator::FreshBlockSize(kFirstBank))}));
    EXPECT_EQ(MemoryBankAllocator::FreshBlockSize(kFirstBank), kFirstBank - 32);
    EXPECT_EQ(banks_->bank(0).blocksInUse, 0);
    EXPECT_EQ(banks_->bank(0).emptySince, banks_->Now());
    // The whole bank serves again from its first block.
    EXPECT_EQ(banks_->Alloc(16), first);
    EXPECT_EQ(banks_->bank(0).emptySince, -1);
}

TEST_F(MemoryBankAllocatorTest, BestFitTakesTheSmallestNearestTheTailAndSplitsOnlyWithSlack)
{
    void* a = banks_->Alloc(64);
    void* keep1 = banks_->Alloc(16);
    void* c = banks_->Alloc(64);
    void* keep2 = banks_->Alloc(16);
    void* e = banks_->Alloc(128);
    void* keep3 = banks_->Alloc(16);
    banks_->Free(a);
    banks_->Free(c);
    banks_->Free(e);
    const int32_t rest = int32_t(kFirstBank - 32 - (64 + 16 + 16 + 16 + 64 + 16 + 16 + 16 + 128 + 16 + 16 + 16));
    // Largest first; of two equal sizes the later-inserted goes in front.
    EXPECT_EQ(banks_->FreeBlockSizes(0), (std::vector<int32_t>{rest, 128, 64, 64}));
    EXPECT_EQ(banks_->Alloc(64), a); // equal sizes: the one nearest the tail
    EXPECT_EQ(banks_->Alloc(50), c);
    void* whole = banks_->Alloc(100); // 112 needed from 128: less than 112 + 24, handed out whole
    EXPECT_EQ(whole, e);
    EXPECT_EQ(MemoryBankAllocator::HeaderSizeOf(whole), -128);
    EXPECT_EQ(banks_->FreeBlockSizes(0), (std::vector<int32_t>{rest}));
    banks_->Free(whole);
    void* split = banks_->Alloc(96); // 128 >= 96 + 24: split into 96 and a free 16
    EXPECT_EQ(split, e);
    EXPECT_EQ(MemoryBankAllocator::HeaderSizeOf(split), -96);
    EXPECT_EQ(banks_->FreeBlockSizes(0), (std::vector<int32_t>{rest, 16}));
    EXPECT_EQ(banks_->bank(0).freeBlocks, 2);
    for (void* p : {a, c, split, keep1, keep2, keep3})
        EXPECT_EQ(banks_->Free(p), 0);
    EXPECT_EQ(banks_->FreeBlockSizes(0), (std::vector<int32_t>{int32_t(kFirstBank - 32)}));
}

// Blocks above 1 KB of different sizes are filed together: the smallest that fits must still win,
// wherever it was freed, and of equal ones the one freed first.
TEST_F(MemoryBankAllocatorTest, BestFitAmongLargeBlocksOfOneSizeClass)
{
    const size_t sizes[] = {1900, 1200, 1500, 1200, 1100};
    std::vector<void*> blocks;
    std::vector<void*> keep;
    for (size_t size : sizes) {
        blocks.push_back(banks_->Alloc(size));
        keep.push_back(banks_->Alloc(16));
    }
    for (void* p : blocks)
        banks_->Free(p);
    const int32_t rest = banks_->FreeBlockSizes(0).front();
    EXPECT_EQ(banks_->FreeBlockSizes(0), (std::vector<int32_t>{rest, 1904, 1504, 1200, 1200, 1104}));
    EXPECT_EQ(banks_->Alloc(1150), blocks[1]); // 1200, freed before the other 1200
    EXPECT_EQ(banks_->Alloc(1150), blocks[3]);
    EXPECT_EQ(banks_->Alloc(1090), blocks[4]);
    EXPECT_EQ(banks_->Alloc(1400), blocks[2]); // 1504 rather than 1904 in the same class
    EXPECT_EQ(banks_->Alloc(1800), blocks[0]); // whole: 1904 < 1808 + 24
    // Across classes: a 112-byte need skips empty exact sizes up to the next free block.
    banks_->Free(blocks[2]);
    EXPECT_EQ(banks_->Alloc(100), blocks[2]);
    EXPECT_EQ(MemoryBankAllocator::HeaderSizeOf(blocks[2]), -112);
    for (void* p : blocks)
        EXPECT_EQ(banks_->Free(p), 0);
    for (void* p : keep)
        EXPECT_EQ(banks_->Free(p), 0);
    EXPECT_EQ(banks_->FreeBlockSizes(0), (std::vector<int32_t>{int32_t(kFirstBank - 32)}));
}

TEST_F(MemoryBankAllocatorTest, EmptyBankIsUnmappedByTheFirstCompactionAfterOneSecond)
{
    void* p = banks_->Alloc(1000);
    ASSERT_EQ(banks_->Free(p), 0);
    clock_.Advance(999);
    banks_->Compact();
    EXPECT_EQ(banks_->bankCount(), 1);
    clock_.Advance(2); // 1001 ms since the bank became empty
    banks_->Compact();
    EXPECT_EQ(banks_->bankCount(), 0);
    EXPECT_EQ(banks_->bankBytes(), 0);
}

TEST_F(MemoryBankAllocatorTest, EmptinessAndCompactionIntervalAreSeparateRules)
{
    void* p = banks_->Alloc(1000);
    clock_.Advance(600);
    banks_->Free(p);
    clock_.Advance(999);
    banks_->Compact(); // runs (1.599 s since the last), but the bank is empty for 0.999 s only
    EXPECT_EQ(banks_->bankCount(), 1);
    clock_.Advance(2);
    banks_->Compact(); // empty for 1.001 s, but the last compaction was 2 ms ago
    EXPECT_EQ(banks_->bankCount(), 1);
    clock_.Advance(1000);
    banks_->Compact();
    EXPECT_EQ(banks_->bankCount(), 0);
}

TEST_F(MemoryBankAllocatorTest, AnAllocationRevivesAnEmptyBank)
{
    void* p = banks_->Alloc(1000);
    banks_->Free(p);
    clock_.Advance(500);
    void* q = banks_->Alloc(1000);
    EXPECT_EQ(q, p);
    clock_.Advance(2000);
    banks_->Compact();
    EXPECT_EQ(banks_->bankCount(), 1);
    EXPECT_EQ(banks_->bank(0).emptySince, -1);
}

TEST_F(MemoryBankAllocatorTest, EveryTwoHundredFiftySixthAllocationCompacts)
{
    // Bank 0 nearly full, so that the next request makes bank 1 (6 MB), which then empties.
    void* big = banks_->Alloc(kFirstBank - 32 - 1024);
    void* other = banks_->Alloc(2048);
    ASSERT_EQ(banks_->bankCount(), 2);
    EXPECT_EQ(banks_->bank(1).size, 6'291'456u);
    banks_->Free(other);
    clock_.Advance(1500);
    // Two allocations so far; 253 more leave the 8-bit counter at 255.
    for (int i = 0; i < 253; ++i) {
        void* p = banks_->Alloc(1);
        ASSERT_EQ(banks_->BankIndexOf(p), 0);
        banks_->Free(p);
    }
    EXPECT_EQ(banks_->bankCount(), 2);
    void* p = banks_->Alloc(1); // the counter wraps to 0: compaction
    EXPECT_EQ(banks_->bankCount(), 1);
    banks_->Free(p);
    banks_->Free(big);
}

TEST_F(MemoryBankAllocatorTest, RequestLargerThanTheNextBankGetsADedicatedBank)
{
    void* p = banks_->Alloc(kFirstBank - 31); // does not fit a fresh 12 MB bank's block
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(banks_->bankCount(), 1);
    EXPECT_TRUE(banks_->bank(0).dedicated);
    EXPECT_EQ(banks_->bank(0).size, kFirstBank - 31);
    EXPECT_EQ(banks_->bank(0).memory, p);
    EXPECT_EQ(banks_->bank(0).blocksInUse, 1);
    EXPECT_EQ(banks_->BlockSize(p), int64_t(kFirstBank - 31));
    // A shared bank after it; the dedicated record's removal moves it up.
    void* small = banks_->Alloc(100);
    ASSERT_EQ(banks_->bankCount(), 2);
    EXPECT_FALSE(banks_->bank(1).dedicated);
    EXPECT_EQ(banks_->bank(1).size, 6'291'456u);
    EXPECT_EQ(banks_->Free(static_cast<unsigned char*>(p) + 16), -1); // not the block itself
    EXPECT_EQ(banks_->Free(p), 0);
    EXPECT_EQ(banks_->bankCount(), 1);
    EXPECT_FALSE(banks_->bank(0).dedicated);
    EXPECT_EQ(banks_->BankIndexOf(small), 0);
    // The largest request a fresh bank still takes stays shared.
    void* fits = banks_->Alloc(6'291'456 - 32);
    EXPECT_EQ(banks_->bankCount(), 2);
    EXPECT_FALSE(banks_->bank(1).dedicated);
    EXPECT_EQ(MemoryBankAllocator::HeaderSizeOf(fits), -(6'291'456 - 32));
}

TEST_F(MemoryBankAllocatorTest, TheTableHoldsAHundredTwentyEightBanksAndReusesFreedRecords)
{
    // The first 12 MB bank is shared; after it 7 MiB fits no fresh 6 MB bank, so every further
    // bank is a dedicated one until the table is full.
    void* first = banks_->Alloc(7 * kMiB);
    ASSERT_NE(first, nullptr);
    std::vector<void*> dedicated; // dedicated[i] is bank i + 1
    while (banks_->bankCount() < MemoryBankAllocator::kMaxBanks) {
        dedicated.push_back(banks_->Alloc(7 * kMiB));
        ASSERT_NE(dedicated.back(), nullptr) << dedicated.size();
    }
    ASSERT_EQ(dedicated.size(), size_t { MemoryBankAllocator::kMaxBanks - 1 });
    EXPECT_EQ(banks_->Alloc(7 * kMiB), nullptr);
    EXPECT_EQ(banks_->bankCount(), MemoryBankAllocator::kMaxBanks);

    // Freed dedicated banks give their records up; the later records move up in order.
    EXPECT_EQ(banks_->Free(dedicated[4]), 0);
    EXPECT_EQ(banks_->Free(dedicated.back()), 0);
    dedicated.erase(dedicated.begin() + 4);
    dedicated.pop_back();
    ASSERT_EQ(banks_->bankCount(), MemoryBankAllocator::kMaxBanks - 2);
    for (int32_t i = 1; i < banks_->bankCount(); ++i) {
        EXPECT_TRUE(banks_->bank(i).dedicated) << i;
        EXPECT_EQ(banks_->bank(i).memory, dedicated[static_cast<size_t>(i - 1)]) << i;
    }

    // The freed records serve new banks, each made whole: a fresh shared bank, then a dedicated one.
    void* whole = banks_->Alloc(size_t { 6'291'456 } - 32);
    ASSERT_NE(whole, nullptr);
    const MemoryBankAllocator::Bank& shared = banks_->bank(MemoryBankAllocator::kMaxBanks - 2);
    EXPECT_FALSE(shared.dedicated);
    EXPECT_EQ(shared.blocksInUse, 1);
    EXPECT_EQ(shared.emptySince, -1);
    EXPECT_EQ(shared.freeBlocks, 0);
    EXPECT_EQ(banks_->FreeBlockSizes(MemoryBankAllocator::kMaxBanks - 2), std::vector<int32_t> {});
    void* last = banks_->Alloc(7 * kMiB);
    ASSERT_NE(last, nullptr);
    EXPECT_TRUE(banks_->bank(MemoryBankAllocator::kMaxBanks - 1).dedicated);
    EXPECT_EQ(banks_->Alloc(7 * kMiB), nullptr);

    for (void* block : dedicated)
        EXPECT_EQ(banks_->Free(block), 0);
    EXPECT_EQ(banks_->Free(last), 0);
    EXPECT_EQ(banks_->Free(whole), 0);
    EXPECT_EQ(banks_->Free(first), 0);
    EXPECT_EQ(banks_->bankCount(), 2) << "the two shared banks wait for a compaction a second later";
}

TEST_F(MemoryBankAllocatorTest, FreeOfForeignOrStaleAddresses)
{
    EXPECT_EQ(banks_->Free(nullptr), 0);
    int local = 0;
    EXPECT_EQ(banks_->Free(&local), -1);
    auto* p = static_cast<unsigned char*>(banks_->Alloc(200));
    void* q = banks_->Alloc(200);
    EXPECT_EQ(banks_->Free(&local), -1);
    EXPECT_EQ(banks_->Free(p + 16), -1); // inside a bank but not a block
    EXPECT_EQ(banks_->bank(0).blocksInUse, 2);
    EXPECT_EQ(banks_->Free(p), 0);
    EXPECT_EQ(banks_->Free(p), -1); // already free: nothing changes
    EXPECT_EQ(banks_->bank(0).blocksInUse, 1);
    EXPECT_EQ(banks_->BlockSize(p), -1);
    EXPECT_EQ(banks_->Free(q), 0);
}

// A block merged into its free neighbours must not read as a block in use afterwards: a second
// free would count it out of the bank again and let a compaction unmap the live blocks.
TEST_F(MemoryBankAllocatorTest, SecondFreeOfAMergedBlockIsRefused)
{
    struct Case {
        const char* name;
        int freed[3]; // indexes of a, b, c in the order they are freed; b last
    };
    const Case cases[] = {
        {"merged on both sides", {0, 2, 1}},
        {"merged into the previous block", {0, 1, -1}},
        {"merged with the next block", {2, 1, -1}},
    };
    for (const Case& c : cases) {
        banks_ = std::make_unique<MemoryBankAllocator>();
        void* blocks[3] = {banks_->Alloc(100), banks_->Alloc(200), banks_->Alloc(300)};
        auto* keep = static_cast<unsigned char*>(banks_->Alloc(400));
        int freedCount = 0;
        for (int i : c.freed) {
            if (i >= 0) {
                ASSERT_EQ(banks_->Free(blocks[i]), 0) << c.name;
                ++freedCount;
            }
        }
        EXPECT_EQ(banks_->Free(blocks[1]), -1) << c.name;
        EXPECT_EQ(banks_->BlockSize(blocks[1]), -1) << c.name;
        EXPECT_EQ(banks_->bank(0).blocksInUse, 4 - freedCount) << c.name;
        clock_.Advance(3000);
        banks_->Compact();
        ASSERT_EQ(banks_->bankCount(), 1) << c.name;
        std::memset(keep, 0x5A, 400);
        EXPECT_EQ(banks_->Free(keep), 0) << c.name;
    }
}

TEST_F(MemoryBankAllocatorTest, ResizeKeepsTheBlockForTheSameMultipleOfSixteen)
{
    auto* p = static_cast<unsigned char*>(banks_->Alloc(100));
    for (int i = 0; i < 100; ++i)
        p[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(banks_->Resize(p, 97, true), p);
    EXPECT_EQ(banks_->Resize(p, 112, false), p);
    const uint64_t before = banks_->allocations();
    auto* q = static_cast<unsigned char*>(banks_->Resize(p, 300, true));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_EQ(banks_->allocations(), before + 1);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(q[i], static_cast<unsigned char>(i));
    EXPECT_EQ(banks_->BlockSize(p), -1); // released
    auto* r = static_cast<unsigned char*>(banks_->Resize(q, 20, true));
    EXPECT_EQ(MemoryBankAllocator::HeaderSizeOf(r), -32);
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(r[i], static_cast<unsigned char>(i));
    int local = 0;
    EXPECT_EQ(banks_->Resize(&local, 20, true), nullptr);
    void* fresh = banks_->Resize(nullptr, 40, true);
    EXPECT_EQ(MemoryBankAllocator::HeaderSizeOf(fresh), -48);
    banks_->Free(r);
    banks_->Free(fresh);
}

// A dedicated block resized into another dedicated bank keeps its bytes, and the banks end as the
// allocation, copy and release leave them: one record fewer before, the new bank last, the counts
// of one allocation. Into a shared bank it is copied and the dedicated bank goes.
TEST_F(MemoryBankAllocatorTest, ResizingADedicatedBlockLeavesTheBanksAsAMoveWould)
{
    auto* big = static_cast<unsigned char*>(banks_->Alloc(13 * kMiB));
    void* small = banks_->Alloc(100);
    ASSERT_EQ(banks_->bankCount(), 2);
    ASSERT_TRUE(banks_->bank(0).dedicated);
    for (int64_t i = 0; i < 13 * kMiB; i += 4093)
        big[i] = static_cast<unsigned char>(i / 4093);
    const uint64_t allocations = banks_->allocations();
    const int64_t flow = banks_->flowBytes();

    for (const int64_t size : {20 * kMiB, 14 * kMiB}) {
        auto* moved = static_cast<unsigned char*>(banks_->Resize(big, static_cast<size_t>(size), true));
        ASSERT_NE(moved, nullptr);
        ASSERT_EQ(banks_->bankCount(), 2);
        EXPECT_FALSE(banks_->bank(0).dedicated);
        EXPECT_EQ(banks_->BankIndexOf(small), 0);
        EXPECT_TRUE(banks_->bank(1).dedicated);
        EXPECT_EQ(banks_->bank(1).memory, moved);
        EXPECT_EQ(banks_->bank(1).size, static_cast<size_t>(size));
        EXPECT_EQ(banks_->BlockSize(moved), size);
        for (int64_t i = 0; i < 13 * kMiB; i += 4093)
            ASSERT_EQ(moved[i], static_cast<unsigned char>(i / 4093)) << i;
        moved[size - 1] = 1; // the whole size is there
        big = moved;
    }
    EXPECT_EQ(banks_->allocations(), allocations + 2);
    EXPECT_EQ(banks_->flowBytes(), flow + 34 * kMiB);

    auto* shared = static_cast<unsigned char*>(banks_->Resize(big, 1000, true));
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(banks_->bankCount(), 1);
    EXPECT_EQ(banks_->BankIndexOf(shared), 0);
    EXPECT_EQ(shared[0], 0);
    banks_->Free(shared);
    banks_->Free(small);
}

TEST_F(MemoryBankAllocatorTest, FailedMappingsAreRememberedForTheCaller)
{
    const size_t huge = size_t{1} << 50; // no address space for it
    EXPECT_EQ(banks_->Alloc(huge), nullptr);
    int64_t sizes[8] = {};
    ASSERT_EQ(banks_->TakeMappingFailures(sizes, 8), 2); // k = 2, then k = 1
    EXPECT_EQ(sizes[0], int64_t(huge));
    EXPECT_EQ(sizes[1], int64_t(huge));
    EXPECT_EQ(banks_->TakeMappingFailures(sizes, 8), 0);
    EXPECT_EQ(banks_->bankCount(), 0);
    EXPECT_EQ(banks_->allocations(), 0u);
    EXPECT_EQ(banks_->flowBytes(), 0);
}

TEST_F(MemoryBankAllocatorTest, StatusRecordOfTheBanks)
{
    void* a = banks_->Alloc(100);
    void* b = banks_->Alloc(200);
    void* c = banks_->Alloc(300);
    banks_->Free(b);
    void* dedicated = banks_->Alloc(13 * kMiB); // fits neither bank 0 nor a fresh 6 MB bank
    MemoryStatusRecord record;
    banks_->FillStatus(record);
    EXPECT_EQ(record.objects(), 3u);
    EXPECT_EQ(record.fragmentation(), 2u);
    EXPECT_EQ(record.totalBytes(), kFirstBank + 13 * kMiB);
    EXPECT_EQ(record.maxBytes(), 0u);
    EXPECT_EQ(record.flowBytes(), 600u + 13 * kMiB);
    EXPECT_EQ(record.requests(), 4u);
    const uint64_t rest = kFirstBank - 32 - (112 + 16) - (208 + 16) - (304 + 16);
    // The last bank is dedicated: every free byte counts as leak, none as spare.
    EXPECT_EQ(record.leakBytes(), rest + 208);
    EXPECT_EQ(record.spareBytes(), 0u);
    EXPECT_EQ(record.banks(), 2u);
    banks_->Free(dedicated);
    record.Clear();
    banks_->FillStatus(record);
    EXPECT_EQ(record.leakBytes(), 208u);
    EXPECT_EQ(record.spareBytes(), rest);
    EXPECT_EQ(record.banks(), 1u);
    banks_->Free(a);
    banks_->Free(c);
}

TEST_F(MemoryBankAllocatorTest, StatisticsTextCountsSinceTheLastText)
{
    for (int i = 0; i < 10; ++i)
        banks_->Alloc(100);
    clock_.Advance(1000);
    EXPECT_EQ(banks_->StatisticsText(), "MemoryManager Dynamic: 10 requests/sec, 1000 bytes/sec\n"
                                        "MemoryManager Banks: 1 banks, 12288 KB 10 blocks");
    EXPECT_EQ(banks_->StatisticsText(), "MemoryManager Dynamic: 0 requests/sec, 0 bytes/sec\n"
                                        "MemoryManager Banks: 1 banks, 12288 KB 10 blocks");
}

TEST(MemoryBankAllocatorSizing, NoSpareMemoryStillMakesOneStep)
{
    os::testing::ManualClock clock;
    os::testing::SetAvailableMemory(0);
    {
        MemoryBankAllocator banks;
        void* p = banks.Alloc(100);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(banks.bank(0).size, kFirstBank);
        banks.Free(p);
    }
    // Spare above the reserve but below one step: the bank takes the spare, raised to 16.
    os::testing::SetAvailableMemory(393'216 + 1'000'001);
    {
        MemoryBankAllocator banks;
        void* p = banks.Alloc(100);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(banks.bank(0).size, 1'000'016u);
        banks.Free(p);
    }
    os::testing::SetAvailableMemory(-1);
}

// A released dedicated bank's mapping, pages and all, serves the next dedicated request it fits
// for a while; then the system gets it back. Old contents show which mapping a request got (a
// fresh one reads as zeros).
TEST_F(MemoryBankAllocatorTest, AReleasedDedicatedMappingServesTheNextLargeRequestForAWhile)
{
    constexpr size_t kLarge = 30 * kMiB; // half of it still exceeds a fresh bank
    auto* first = static_cast<unsigned char*>(banks_->Alloc(kLarge));
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(banks_->bank(0).dedicated);
    std::memset(first, 0x5A, kLarge);
    EXPECT_EQ(banks_->Free(first), 0);
    EXPECT_EQ(banks_->bankCount(), 0);

    // A smaller request takes it whole, and grows inside it without moving.
    auto* again = static_cast<unsigned char*>(banks_->Alloc(kLarge / 2));
    ASSERT_EQ(again, first);
    EXPECT_EQ(banks_->BlockSize(again), int64_t(kLarge / 2));
    EXPECT_EQ(again[kLarge / 2 - 1], 0x5A);
    auto* grown = static_cast<unsigned char*>(banks_->Resize(again, kLarge, true));
    ASSERT_EQ(grown, first);
    EXPECT_EQ(banks_->BlockSize(grown), int64_t(kLarge));
    EXPECT_EQ(grown[kLarge - 1], 0x5A);
    EXPECT_EQ(banks_->Free(grown), 0);

    // Past the empty-bank delay the next compaction unmaps it: a request gets fresh pages.
    clock_.Advance(1001);
    auto* fresh = static_cast<unsigned char*>(banks_->Alloc(kLarge));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh[0], 0);
    EXPECT_EQ(fresh[kLarge - 1], 0);
    EXPECT_EQ(banks_->Free(fresh), 0);
}
