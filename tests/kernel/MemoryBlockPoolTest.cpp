#include "kernel/memory/MemoryBlockPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

using namespace quellar;

namespace {

uint32_t WordAt(const void* user, int32_t offsetFromUser)
{
    uint32_t value = 0;
    std::memcpy(&value, static_cast<const unsigned char*>(user) + offsetFromUser, sizeof value);
    return value;
}

} // namespace

TEST(MemoryBlockPool, StandardSizeHoldsTheStatedBlocks)
{
    MemoryBlockPool pool(MemoryBlockPool::kStandardBytes);
    ASSERT_TRUE(pool.exists());
    EXPECT_EQ(pool.bytes(), 3'686'400u);
    EXPECT_EQ(pool.blockCount(), 35'446);
    EXPECT_EQ(pool.freeCount(), 35'446);
    EXPECT_EQ(pool.minFreeCount(), 35'446);
}

TEST(MemoryBlockPool, NoPoolRefusesEverything)
{
    MemoryBlockPool pool(0);
    EXPECT_FALSE(pool.exists());
    EXPECT_EQ(pool.Alloc(10), nullptr);
    EXPECT_EQ(pool.requests(), 0u); // no head, so nothing is counted
    int local = 0;
    EXPECT_FALSE(pool.Contains(&local));
    EXPECT_FALSE(pool.Free(&local));
}

TEST(MemoryBlockPool, BlocksAreHandedOutInAddressOrderWithTheirHeaders)
{
    MemoryBlockPool pool(104 * 10);
    ASSERT_EQ(pool.blockCount(), 10);
    auto* first = static_cast<unsigned char*>(pool.Alloc(96));
    auto* second = static_cast<unsigned char*>(pool.Alloc(0));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first, pool.base() + 8);
    EXPECT_EQ(second, first + 104);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 8, 0u);
    // In use: next all ones, check word intact.
    EXPECT_EQ(WordAt(first, -8), 0xFFFF'FFFFu);
    EXPECT_EQ(WordAt(first, -4), 12'345'678u);
    EXPECT_EQ(pool.freeCount(), 8);
    EXPECT_EQ(pool.minFreeCount(), 8);
    EXPECT_EQ(pool.requests(), 2u);
    EXPECT_EQ(pool.bytesRequested(), 96u);
    EXPECT_EQ(pool.Alloc(97), nullptr);
    EXPECT_EQ(pool.requests(), 2u);
}

TEST(MemoryBlockPool, FreedBlockGoesToTheHeadAndIsNotFreedTwice)
{
    MemoryBlockPool pool(104 * 4);
    void* a = pool.Alloc(10);
    void* b = pool.Alloc(10);
    EXPECT_TRUE(pool.Free(a));
    EXPECT_EQ(pool.freeCount(), 3);
    // The freed block links to the old head (block 2).
    EXPECT_EQ(WordAt(a, -8), 2u * 104 + 8);
    EXPECT_FALSE(pool.Free(a));
    EXPECT_EQ(pool.freeCount(), 3);
    EXPECT_EQ(pool.minFreeCount(), 2);
    EXPECT_EQ(pool.Alloc(1), a);
    // Not a block's user area: left alone.
    EXPECT_FALSE(pool.Free(static_cast<unsigned char*>(b) + 4));
    EXPECT_TRUE(pool.Free(b));
}

// The last block of the free list must not read as a block in use: freed again, it would be
// linked twice and handed out to two owners.
TEST(MemoryBlockPool, LastFreeBlockIsNotFreedAgain)
{
    struct Case {
        const char* name;
        int allocated; // blocks taken from a 4-block pool before the frees
        int freedTwice;
    };
    const Case cases[] = {
        {"freed into an exhausted pool", 4, 1},
        {"never allocated, last of a fresh pool", 0, 3},
        {"freed onto a free list", 2, 1},
    };
    for (const Case& c : cases) {
        MemoryBlockPool pool(104 * 4);
        std::vector<unsigned char*> blocks;
        for (int i = 0; i < 4; ++i)
            blocks.push_back(pool.base() + 104 * i + 8);
        for (int i = 0; i < c.allocated; ++i)
            ASSERT_EQ(pool.Alloc(10), blocks[static_cast<size_t>(i)]) << c.name;
        const int freeBefore = pool.freeCount();
        void* twice = blocks[static_cast<size_t>(c.freedTwice)];
        const bool inUse = c.allocated > c.freedTwice;
        EXPECT_EQ(pool.Free(twice), inUse) << c.name;
        EXPECT_FALSE(pool.Free(twice)) << c.name;
        EXPECT_EQ(pool.freeCount(), freeBefore + (inUse ? 1 : 0)) << c.name;
        // Every block is handed out once.
        std::vector<void*> taken;
        while (void* p = pool.Alloc(1))
            taken.push_back(p);
        std::sort(taken.begin(), taken.end());
        EXPECT_EQ(std::adjacent_find(taken.begin(), taken.end()), taken.end()) << c.name;
        EXPECT_EQ(taken.size(), static_cast<size_t>(freeBefore + (inUse ? 1 : 0))) << c.name;
    }
}

TEST(MemoryBlockPool, ExhaustionAndLastLink)
{
    MemoryBlockPool pool(104 * 3 + 50); // the tail that holds no whole block stays unused
    ASSERT_EQ(pool.blockCount(), 3);
    std::vector<void*> blocks;
    for (int i = 0; i < 3; ++i)
        blocks.push_back(pool.Alloc(96));
    EXPECT_EQ(pool.Alloc(1), nullptr);
    EXPECT_EQ(pool.freeCount(), 0);
    EXPECT_TRUE(pool.Contains(pool.base() + 104 * 3 + 10));
    EXPECT_FALSE(pool.Free(pool.base() + 104 * 3 + 8));
    EXPECT_TRUE(pool.Free(blocks[2]));
    EXPECT_EQ(WordAt(blocks[2], -8), 0u); // the list had no head: the end marker
    EXPECT_EQ(pool.Alloc(5), blocks[2]);
}

TEST(MemoryBlockPool, DamagedCheckWordIsNotHandedOutNorFreed)
{
    MemoryBlockPool pool(104 * 4);
    void* a = pool.Alloc(10);
    // Damage the head block (block 1).
    uint32_t damaged = 1;
    std::memcpy(pool.base() + 104 + 4, &damaged, sizeof damaged);
    EXPECT_EQ(pool.Alloc(20), nullptr);
    EXPECT_EQ(pool.requests(), 2u); // the refused request is counted
    EXPECT_EQ(pool.bytesRequested(), 30u);
    EXPECT_EQ(pool.freeCount(), 3);
    std::memcpy(static_cast<unsigned char*>(a) - 4, &damaged, sizeof damaged);
    EXPECT_FALSE(pool.IsInUse(a));
    EXPECT_FALSE(pool.Free(a));
    EXPECT_EQ(pool.freeCount(), 3);
}

TEST(MemoryBlockPool, StatusRecord)
{
    MemoryBlockPool pool(MemoryBlockPool::kStandardBytes);
    void* a = pool.Alloc(10);
    void* b = pool.Alloc(96);
    void* c = pool.Alloc(0);
    pool.Free(b);
    pool.CountRequest(7);
    MemoryStatusRecord record;
    pool.FillStatus(record);
    EXPECT_EQ(record.objects(), 2u);
    EXPECT_EQ(record.fragmentation(), 0u);
    EXPECT_EQ(record.totalBytes(), 3'686'400u);
    EXPECT_EQ(record.maxBytes(), 3u * 96);
    EXPECT_EQ(record.flowBytes(), 113u);
    EXPECT_EQ(record.requests(), 4u);
    EXPECT_EQ(record.leakBytes(), 0u);
    EXPECT_EQ(record.spareBytes(), (35'446u - 2) * 96);
    EXPECT_EQ(record.banks(), 1u);
    EXPECT_EQ(record.words[15], 0u);
    pool.Free(a);
    pool.Free(c);
}

// Blocks moved to a thread's run stay free blocks in every respect, keep their list order, and a
// damaged check word stops a batch exactly where the free list's own Alloc would refuse.
TEST(MemoryBlockPool, RunsKeepBlocksFreeAndStopAtADamagedCheckWord)
{
    MemoryBlockPool pool(104 * 6);
    MemoryBlockPool::Run run;
    ASSERT_EQ(pool.TakeInto(run, 2), 2);
    EXPECT_EQ(run.count, 2);
    EXPECT_EQ(run.head, pool.base() + 8);
    EXPECT_EQ(WordAt(run.head, -8), 104u + 8); // linked to the second block, as on the list
    EXPECT_EQ(WordAt(run.head + 104, -8), 0u); // the end of the run
    EXPECT_EQ(pool.freeCount(), 6); // still free from the pool's point of view
    EXPECT_FALSE(pool.IsInUse(run.head));
    EXPECT_FALSE(pool.Free(run.head)); // a free block is not freed again

    // The pool's list now starts at block 2; damage block 3, then a batch stops before it.
    unsigned char* third = pool.base() + 3 * 104 + 8;
    const uint32_t broken = 1;
    std::memcpy(third - 4, &broken, sizeof broken);
    EXPECT_EQ(pool.TakeInto(run, 10), 1);
    EXPECT_EQ(run.count, 3);
    EXPECT_EQ(WordAt(run.head + 104, -8), 2u * 104 + 8); // appended after the run's tail

    // Handed out through the run: in use and in order; freed back: at the run's head.
    auto* first = static_cast<unsigned char*>(pool.AllocFrom(run));
    EXPECT_EQ(first, pool.base() + 8);
    EXPECT_TRUE(pool.IsInUse(first));
    EXPECT_EQ(WordAt(first, -8), 0xFFFF'FFFFu);
    EXPECT_TRUE(pool.FreeTo(run, first));
    EXPECT_FALSE(pool.FreeTo(run, first));
    EXPECT_EQ(run.count, 3);
    EXPECT_EQ(run.head, first);

    // Giving two back puts them at the head of the free list, in front of the damaged block.
    pool.GiveBack(run, 2);
    EXPECT_EQ(run.count, 1);
    EXPECT_EQ(run.head, pool.base() + 2 * 104 + 8);
    EXPECT_EQ(pool.Alloc(1), first);
    EXPECT_EQ(pool.Alloc(1), pool.base() + 104 + 8);
    EXPECT_EQ(pool.Alloc(1), nullptr); // the damaged block is the head now
}

// Accounting what runs did moves the pool's figures exactly as the same requests on the list.
TEST(MemoryBlockPool, AccountedRunWorkMatchesTheListsOwnFigures)
{
    MemoryBlockPool viaList(104 * 8);
    MemoryBlockPool viaRun(104 * 8);
    std::vector<void*> held;
    for (size_t n : {5u, 96u, 0u, 40u})
        held.push_back(viaList.Alloc(n));
    viaList.Free(held[1]);
    viaList.Free(held[3]);
    viaRun.Account(2, 4, 4, 141);
    EXPECT_EQ(viaRun.freeCount(), viaList.freeCount());
    EXPECT_EQ(viaRun.minFreeCount(), viaList.minFreeCount());
    EXPECT_EQ(viaRun.requests(), viaList.requests());
    EXPECT_EQ(viaRun.bytesRequested(), viaList.bytesRequested());
}
