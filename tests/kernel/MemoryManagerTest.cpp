/*
 * Exercises the memory manager through its public calls: requests of up to 96 bytes should come
 * from a pool of fixed blocks, larger ones and those the pool cannot serve from mapped banks. The
 * fixture builds a fresh manager with a manual clock and a handler that records failures, and the
 * tests compare addresses, block headers, counters and status records with figures worked out by
 * hand. The later tests turn to per-thread caches, where a freed block may stay with its thread
 * while the figures must read as if it had gone back at once. They order their threads step by
 * step, because a thread's end gives its cache back. Tests that depend on pool or bank layout skip
 * themselves when the manager is a plain heap.
 */
#include "kernel/memory/MemoryManager.h"
#include "kernel/memory/ProcessHeap.h"
#include "os/Primitives.h"
#include "os/testing/Hooks.h"
#include "os/testing/ManualClock.h"
#include "tests/support/Steps.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace quellar;

namespace {

constexpr int64_t kMiB = 1024 * 1024;
// Size of the bank mapped for the first ordinary bank request: 12,582,912 bytes are 12 MiB, which
// the statistics text prints as 12288 KB.
constexpr size_t kFirstBank = 12'582'912;

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body;
// inside a helper or lambda it would leave only that. The do/while makes it one statement that
// takes a semicolon.
#define SKIP_UNDER_PLAIN_HEAP()                                                                    \
    do {                                                                                           \
        if (MemoryManager::kPlainHeap)                                                             \
            GTEST_SKIP() << "QUELLAR_PLAIN_HEAP: the manager forwards to malloc";                  \
    } while (0)

// One call of the out-of-memory handler, with the lock's state sampled at that moment, since it
// can't be recovered after the failing call has returned.
struct Report {
    int32_t reallocFlag;
    int64_t size;
    bool lockHeld;
};

// Keeps reports for later checks instead of asserting in the callback, so a test can check their
// number, order and arguments together. The vector has no lock of its own, so failures must not be
// provoked from several threads at once.
class RecordingHandler final : public OutOfMemoryHandler {
public:
    void OutOfMemory(int32_t reallocFlag, int64_t size) override
    {
        // Any locker counts, not just the calling thread, so the flag proves something about the
        // caller only while no other thread uses the manager. The null test covers calls made
        // before the fixture has set the pointer.
        const bool held = manager && manager->memoryLock().lockers() != 0;
        reports.push_back({reallocFlag, size, held});
    }

    MemoryManager* manager = nullptr;
    std::vector<Report> reports;
};

// Gives each test its own manager, pool and clock, so counters start at zero and no bank is mapped
// yet.
class MemoryManagerTest : public ::testing::Test {
protected:
    MemoryManagerTest()
    {
        // This body runs after the members are built, so the pool's size comes from the argument
        // given to memory_ below and not from this setting, which holds only for what reads the
        // available memory later.
        os::testing::SetAvailableMemory(48 * kMiB);
        handler_.manager = &memory_;
    }
    // The setting is global to the process; -1 withdraws it so that it does not leak into the next
    // test.
    ~MemoryManagerTest() override { os::testing::SetAvailableMemory(-1); }

    // A pure address range test: it also holds for a block that has been freed, so it tells where
    // a block came from and not whether it is in use.
    bool InPool(const void* p) { return memory_.pool().Contains(p); }

    // Order matters here: the clock and the handler are built before the manager that uses them
    // and, as members are destroyed in reverse, outlive it.
    os::testing::ManualClock clock_;
    RecordingHandler handler_;
    MemoryManager memory_{static_cast<size_t>(MemoryManager::PoolBytesFor(48 * kMiB)), &handler_};
};

} // namespace

// The pool is all or nothing: enough available memory gives 3,686,400 bytes, less gives none. 40
// MiB is 41,943,040 and falls short of the limit, while 48 MiB is 50,331,648 and passes it.
TEST(MemoryManagerSizing, PoolBytesForAvailableMemory)
{
    EXPECT_EQ(MemoryManager::PoolBytesFor(40 * kMiB), 0);
    EXPECT_EQ(MemoryManager::PoolBytesFor(48 * kMiB), 3'686'400);
    // These two neighbours pin the limit to the byte: 44,236,808 is the first value that gets a
    // pool.
    EXPECT_EQ(MemoryManager::PoolBytesFor(44'236'808), 3'686'400);
    EXPECT_EQ(MemoryManager::PoolBytesFor(44'236'807), 0);
    // A negative figure must count as too little memory, not wrap into a huge unsigned one.
    EXPECT_EQ(MemoryManager::PoolBytesFor(-1), 0);
    EXPECT_EQ(MemoryManager::PoolBytesFor(0x7FFF'FFFF), 3'686'400);
    // A block takes 104 bytes, 8 of header and 96 for the user, so 3,686,400 / 104 gives 35,446
    // whole blocks and 16 bytes left over.
    MemoryBlockPool pool(static_cast<size_t>(MemoryManager::PoolBytesFor(48 * kMiB)));
    EXPECT_EQ(pool.blockCount(), 35'446);
}

TEST(MemoryManagerStatus, PoolKindWithoutAPoolIsZeroExceptBanks)
{
    MemoryManager memory(0);
    MemoryStatusRecord record;
    // Filling the record with a nonzero pattern first exposes any word the call forgets to write,
    // which a zeroed record would hide.
    for (uint32_t& word : record.words)
        word = 0xDEAD'BEEF;
    memory.GetMemoryStatus(record, 1);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(record.words[i], i == MemoryStatusRecord::kBanks ? 1u : 0u) << "word " << i;
    // The same record is reused on purpose: its banks word still holds 1 from the pool reading and
    // has to be overwritten with 0, as no bank is mapped.
    memory.GetMemoryStatus(record, 0);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(record.words[i], 0u) << "word " << i;
}

// With no time passed and no requests made, the rates have to print as 0 instead of dividing by
// the elapsed time. The exact comparison also pins that no newline follows the second line.
TEST(MemoryManagerStatus, StatisticsTextHasExactlyTwoLines)
{
    os::testing::ManualClock clock;
    MemoryManager memory(0);
    const std::string text = memory.StatisticsText();
    EXPECT_EQ(text, "MemoryManager Dynamic: 0 requests/sec, 0 bytes/sec\n"
                    "MemoryManager Banks: 0 banks, 0 KB 0 blocks");
}

TEST_F(MemoryManagerTest, SmallRequestsComeFromThePoolLargerOnesFromTheBanks)
{
    SKIP_UNDER_PLAIN_HEAP();
    void* full = memory_.Alloc(96);
    void* empty = memory_.Alloc(0);
    // 97 is the first size a pool block can't hold. The bank rounds it up to a multiple of 16,
    // 112, and the header keeps that size negated while the block is in use.
    void* larger = memory_.Alloc(97);
    EXPECT_TRUE(InPool(full));
    EXPECT_TRUE(InPool(empty));
    ASSERT_NE(larger, nullptr);
    EXPECT_FALSE(InPool(larger));
    EXPECT_EQ(MemoryBankAllocator::HeaderSizeOf(larger), -112);
    EXPECT_EQ(memory_.allocationCalls(), 3);
    EXPECT_EQ(memory_.bankAllocations(), 1);
    // The request for 97 bytes maps a whole bank, and this figure counts the mapping, not the
    // bytes handed out.
    EXPECT_EQ(memory_.GetBankBytes(), int32_t(kFirstBank));
    EXPECT_EQ(memory_.Free(full), 0);
    EXPECT_EQ(memory_.Free(empty), 0);
    EXPECT_EQ(memory_.Free(larger), 0);
    EXPECT_TRUE(handler_.reports.empty());
}

// Size alone does not decide where a request goes: once all 35,446 pool blocks are taken, even 8
// bytes come from a bank, rounded up to 16. The loop must take every block, or the next request
// would still find one in the pool.
TEST_F(MemoryManagerTest, AnExhaustedPoolSendsRequestsToTheBanks)
{
    SKIP_UNDER_PLAIN_HEAP();
    std::vector<void*> blocks;
    for (int i = 0; i < 35'446; ++i) {
        blocks.push_back(memory_.Alloc(8));
        ASSERT_TRUE(InPool(blocks.back()));
    }
    void* next = memory_.Alloc(8);
    EXPECT_FALSE(InPool(next));
    EXPECT_EQ(MemoryBankAllocator::HeaderSizeOf(next), -16);
    EXPECT_EQ(memory_.bankAllocations(), 1);
    MemoryStatusRecord record;
    memory_.GetMemoryStatus(record, 1);
    EXPECT_EQ(record.objects(), 35'446u);
    // The pool's figures count whole blocks of 96 bytes whatever was asked for, so the 8-byte
    // requests show as 35,446 * 96 = 3,402,816 bytes.
    EXPECT_EQ(record.maxBytes(), 35'446u * 96);
    EXPECT_EQ(record.spareBytes(), 0u);
    for (void* p : blocks)
        memory_.Free(p);
    memory_.Free(next);
    memory_.GetMemoryStatus(record, 1);
    EXPECT_EQ(record.objects(), 0u);
    EXPECT_EQ(record.maxBytes(), 35'446u * 96); // the high-water mark stays
}

// For a pool block the second free still returns 0, so the result does not tell the caller about
// it; only the unchanged free count shows that nothing was linked twice. A freed bank block is
// answered with -1 instead.
TEST_F(MemoryManagerTest, SecondFreeOfAPoolBlockChangesNothing)
{
    SKIP_UNDER_PLAIN_HEAP();
    void* p = memory_.Alloc(40);
    ASSERT_TRUE(InPool(p));
    EXPECT_EQ(memory_.Free(p), 0);
    const int32_t freeCount = memory_.pool().freeCount();
    EXPECT_EQ(memory_.Free(p), 0);
    EXPECT_EQ(memory_.pool().freeCount(), freeCount);
}

TEST_F(MemoryManagerTest, FreeOfAnUnownedAddress)
{
    SKIP_UNDER_PLAIN_HEAP();
    int local = 0;
    // Asked both before any bank exists and again once one is mapped, so the refusal can't rest on
    // the bank list being empty. Null is no error and returns 0.
    EXPECT_EQ(memory_.Free(&local), -1);
    EXPECT_EQ(memory_.Free(nullptr), 0);
    void* p = memory_.Alloc(500);
    EXPECT_EQ(memory_.Free(&local), -1);
    EXPECT_EQ(memory_.Free(p), 0);
}

// The pool block must give up its 96 user bytes and no more: moving the full 104-byte stride would
// carry the next block's 8-byte header into bytes 96 to 103 of the new block.
TEST_F(MemoryManagerTest, ReallocOfAPoolBlockToTheBanksCopiesExactly96Bytes)
{
    SKIP_UNDER_PLAIN_HEAP();
    auto* p = static_cast<unsigned char*>(memory_.Alloc(96));
    ASSERT_TRUE(InPool(p));
    // p's successor in memory is a free pool block whose header would show if 104 bytes moved.
    for (int i = 0; i < 96; ++i)
        p[i] = static_cast<unsigned char>(0xA0 + i % 16);
    // Taken while p is still held, so the release of p during the move must show as exactly one
    // more free block.
    const int32_t freeBefore = memory_.pool().freeCount();
    auto* q = static_cast<unsigned char*>(memory_.Realloc(p, 200, 1));
    ASSERT_NE(q, nullptr);
    EXPECT_FALSE(InPool(q));
    EXPECT_EQ(MemoryBankAllocator::HeaderSizeOf(q), -208);
    for (int i = 0; i < 96; ++i)
        ASSERT_EQ(q[i], static_cast<unsigned char>(0xA0 + i % 16)) << i;
    for (int i = 96; i < 200; ++i)
        ASSERT_EQ(q[i], 0) << i; // fresh bank memory, nothing beyond the 96 bytes copied
    EXPECT_EQ(memory_.pool().freeCount(), freeBefore + 1); // the pool block is released
    EXPECT_FALSE(memory_.pool().IsInUse(p));
    // A move counts once for each request, not for each step inside it: Alloc and Realloc make 2
    // calls, of which only the second reached the banks.
    EXPECT_EQ(memory_.allocationCalls(), 2);
    EXPECT_EQ(memory_.bankAllocations(), 1);
    memory_.Free(q);
}

TEST_F(MemoryManagerTest, ReallocWithinThePoolAndFromNull)
{
    SKIP_UNDER_PLAIN_HEAP();
    void* p = memory_.Alloc(10);
    const uint64_t requests = memory_.pool().requests();
    // 90 bytes still fit the 96 of the block, so it stays in place, yet it counts as a request of
    // its own: the pool's byte figure goes from 10 to 10 + 90 = 100.
    EXPECT_EQ(memory_.Realloc(p, 90, 1), p);
    EXPECT_EQ(memory_.pool().requests(), requests + 1);
    EXPECT_EQ(memory_.pool().bytesRequested(), 100u);
    void* fromNull = memory_.Realloc(nullptr, 50, 0);
    EXPECT_TRUE(InPool(fromNull));
    void* bankFromNull = memory_.Realloc(nullptr, 500, 0);
    EXPECT_FALSE(InPool(bankFromNull));
    EXPECT_EQ(MemoryBankAllocator::HeaderSizeOf(bankFromNull), -512);
    // Realloc of null acts as an allocation and is counted like one: one Alloc and three Reallocs
    // make 4 calls, and only the 500-byte one went to the banks.
    EXPECT_EQ(memory_.allocationCalls(), 4);
    EXPECT_EQ(memory_.bankAllocations(), 1);
    memory_.Free(p);
    memory_.Free(fromNull);
    memory_.Free(bankFromNull);
}

TEST_F(MemoryManagerTest, ReallocOfABankBlock)
{
    SKIP_UNDER_PLAIN_HEAP();
    auto* p = static_cast<unsigned char*>(memory_.Alloc(150));
    for (int i = 0; i < 150; ++i)
        p[i] = static_cast<unsigned char>(i);
    // The same multiple of 16 (160): the same block.
    EXPECT_EQ(memory_.Realloc(p, 145, 1), p);
    // 150, 145 and 160 all round up to 160, so neither call has to move anything; 161 would round
    // to 176.
    EXPECT_EQ(memory_.Realloc(p, 160, 0), p);
    // Down to the pool: min(n, old size) bytes move, the bank block is released.
    auto* small = static_cast<unsigned char*>(memory_.Realloc(p, 60, 1));
    EXPECT_TRUE(InPool(small));
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(small[i], static_cast<unsigned char>(i));
    EXPECT_EQ(memory_.banks().blocksInUse(), 0);
    // Bank to bank.
    auto* a = static_cast<unsigned char*>(memory_.Alloc(300));
    std::memset(a, 0x5A, 300);
    // 300 rounds to 304 and 1000 to 1008, so the block needs a new place. The old one can be
    // released only after its 300 bytes are copied, which leaves one block in use.
    auto* b = static_cast<unsigned char*>(memory_.Realloc(a, 1000, 1));
    ASSERT_NE(b, nullptr);
    EXPECT_NE(b, a);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(b[i], 0x5A);
    EXPECT_EQ(memory_.banks().blocksInUse(), 1);
    memory_.Free(small);
    memory_.Free(b);
}

// A shrink to pool size must still succeed when the pool has nothing to give: the 40 bytes go to a
// new bank block of 48 instead of failing.
TEST_F(MemoryManagerTest, ReallocOfABankBlockFallsBackToTheBanksWhenThePoolIsEmpty)
{
    SKIP_UNDER_PLAIN_HEAP();
    std::vector<void*> blocks;
    for (int i = 0; i < 35'446; ++i)
        blocks.push_back(memory_.Alloc(1));
    void* p = memory_.Alloc(500);
    void* q = memory_.Realloc(p, 40, 1);
    EXPECT_FALSE(InPool(q));
    EXPECT_EQ(MemoryBankAllocator::HeaderSizeOf(q), -48);
    for (void* block : blocks)
        memory_.Free(block);
    memory_.Free(q);
}

// A handler that runs under the memory lock could deadlock or stall other threads as soon as it
// used the manager, so each recorded report must find the lock free.
TEST_F(MemoryManagerTest, OutOfMemoryIsReportedOutsideTheLock)
{
    SKIP_UNDER_PLAIN_HEAP();
    // 2^50 bytes is more than can be mapped here yet fits an int64_t, so the size reaches the
    // handler unchanged.
    const size_t huge = size_t{1} << 50;
    EXPECT_EQ(memory_.Alloc(huge), nullptr);
    // Two failed bank mappings, then the failed allocation.
    ASSERT_EQ(handler_.reports.size(), 3u);
    for (const Report& report : handler_.reports) {
        EXPECT_EQ(report.reallocFlag, 0);
        EXPECT_EQ(report.size, int64_t(huge));
        EXPECT_FALSE(report.lockHeld);
    }
    handler_.reports.clear();

    auto* p = static_cast<unsigned char*>(memory_.Alloc(200));
    std::memset(p, 0x33, 200);
    // A failed Realloc keeps the usual contract: null comes back while the caller still owns the
    // old block with its contents, which is why p is freed at the end.
    EXPECT_EQ(memory_.Realloc(p, huge, 1), nullptr);
    ASSERT_EQ(handler_.reports.size(), 3u);
    EXPECT_EQ(handler_.reports[2].reallocFlag, 1);
    EXPECT_EQ(handler_.reports[2].size, int64_t(huge));
    EXPECT_FALSE(handler_.reports[2].lockHeld);
    EXPECT_EQ(memory_.banks().BlockSize(p), 208); // the old block is untouched
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(p[i], 0x33);
    handler_.reports.clear();

    int local = 0;
    // An address the manager doesn't own gives a single report, with no failed mappings before it,
    // and the flag still marks it as coming from Realloc.
    EXPECT_EQ(memory_.Realloc(&local, 300, 1), nullptr);
    ASSERT_EQ(handler_.reports.size(), 1u);
    EXPECT_EQ(handler_.reports[0].reallocFlag, 1);
    EXPECT_EQ(handler_.reports[0].size, 300);
    memory_.Free(p);
}

TEST_F(MemoryManagerTest, MemoryStatusOfPoolAndBanks)
{
    SKIP_UNDER_PLAIN_HEAP();
    void* a = memory_.Alloc(10);
    void* b = memory_.Alloc(90);
    void* c = memory_.Alloc(1000);
    MemoryStatusRecord record;
    memory_.GetMemoryStatus(record, 1);
    EXPECT_EQ(record.objects(), 2u);
    EXPECT_EQ(record.totalBytes(), 3'686'400u);
    EXPECT_EQ(record.maxBytes(), 2u * 96);
    EXPECT_EQ(record.flowBytes(), 100u);
    EXPECT_EQ(record.requests(), 2u);
    // Spare space in the pool is the free blocks times 96, here 35,444 * 96 = 3,402,624; their
    // headers are not counted.
    EXPECT_EQ(record.spareBytes(), (35'446u - 2) * 96);
    EXPECT_EQ(record.banks(), 1u);
    memory_.GetMemoryStatus(record, 0);
    EXPECT_EQ(record.objects(), 1u);
    // Fragmentation counts the free pieces of the banks. With a single block taken there is one,
    // the rest of the bank.
    EXPECT_EQ(record.fragmentation(), 1u);
    EXPECT_EQ(record.totalBytes(), kFirstBank);
    EXPECT_EQ(record.flowBytes(), 1000u);
    EXPECT_EQ(record.requests(), 1u);
    EXPECT_EQ(record.leakBytes(), 0u);
    // 1000 rounds to 1008 and takes 16 bytes more for its header; with 32 fixed bytes, 12,582,912
    // - 1056 leaves 12,581,856.
    EXPECT_EQ(record.spareBytes(), kFirstBank - 32 - 1008 - 16);
    EXPECT_EQ(record.banks(), 1u);
    memory_.Free(a);
    memory_.Free(b);
    memory_.Free(c);
}

TEST_F(MemoryManagerTest, StatisticsTextAndCompaction)
{
    SKIP_UNDER_PLAIN_HEAP();
    std::vector<void*> blocks;
    for (int i = 0; i < 4; ++i)
        blocks.push_back(memory_.Alloc(200));
    // Four requests of 200 bytes over 2000 ms give 4 / 2 = 2 requests and 800 / 2 = 400 bytes per
    // second.
    clock_.Advance(2000);
    EXPECT_EQ(memory_.StatisticsText(), "MemoryManager Dynamic: 2 requests/sec, 400 bytes/sec\n"
                                        "MemoryManager Banks: 1 banks, 12288 KB 4 blocks");
    // Each reading starts a new interval, so a second one with nothing in between shows zero rates
    // while the bank line, which describes the present state, is unchanged.
    EXPECT_EQ(memory_.StatisticsText(), "MemoryManager Dynamic: 0 requests/sec, 0 bytes/sec\n"
                                        "MemoryManager Banks: 1 banks, 12288 KB 4 blocks");
    for (void* p : blocks)
        memory_.Free(p);
    // An empty bank is kept for a second in case it is needed again; 1001 ms is just past that, so
    // Compact may unmap it.
    clock_.Advance(1001);
    memory_.Compact();
    EXPECT_EQ(memory_.GetBankBytes(), 0);
    EXPECT_EQ(memory_.StatisticsText(), "MemoryManager Dynamic: 0 requests/sec, 0 bytes/sec\n"
                                        "MemoryManager Banks: 0 banks, 0 KB 0 blocks");
}

// Has no skip, so it also holds the plain heap to the same counting: requests above 96 bytes count
// as bank allocations there too.
TEST_F(MemoryManagerTest, CountersCountInEveryMode)
{
    void* a = memory_.Alloc(10);
    void* b = memory_.Alloc(200);
    void* c = memory_.Realloc(nullptr, 300, 0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(memory_.allocationCalls(), 3);
    EXPECT_EQ(memory_.bankAllocations(), 2);
    // Only the counters go back to zero; the blocks stay allocated and must still be freed
    // normally.
    memory_.ResetCounters();
    EXPECT_EQ(memory_.allocationCalls(), 0);
    EXPECT_EQ(memory_.bankAllocations(), 0);
    EXPECT_EQ(memory_.Free(a), 0);
    EXPECT_EQ(memory_.Free(b), 0);
    EXPECT_EQ(memory_.Free(c), 0);
    EXPECT_EQ(memory_.Free(nullptr), 0);
}

// Each thread fills its blocks with its own nonzero mark, so a block given to two owners or
// overrun by a neighbour shows as a foreign byte. Failures are counted in an atomic and checked
// after the joins.
TEST_F(MemoryManagerTest, ThreadsAllocatingTogetherKeepTheirContents)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 4000;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t, &failures] {
            // A fixed seed per thread repeats the same sequence of requests on each run, though
            // not the same interleaving.
            std::mt19937 random(static_cast<uint32_t>(t + 1));
            std::vector<std::pair<unsigned char*, size_t>> held;
            for (int round = 0; round < kRounds; ++round) {
                if (held.size() < 64 && random() % 3 != 0) {
                    // Half the sizes are 0 to 96 and half 97 to 4096, so pool and banks are both
                    // kept busy.
                    const size_t n = random() % 2 ? random() % 97 : 97 + random() % 4000;
                    auto* p = static_cast<unsigned char*>(memory_.Alloc(n));
                    if (!p) {
                        ++failures;
                        continue;
                    }
                    std::memset(p, t + 1, n);
                    held.emplace_back(p, n);
                } else if (!held.empty()) {
                    const size_t index = random() % held.size();
                    auto [p, n] = held[index];
                    for (size_t i = 0; i < n; ++i) {
                        if (p[i] != t + 1) {
                            ++failures;
                            break;
                        }
                    }
                    if (random() % 2) {
                        const size_t grown = n + random() % 300;
                        auto* q = static_cast<unsigned char*>(memory_.Realloc(p, grown, 1));
                        if (!q) {
                            ++failures;
                            // The entry stays in held because a failed Realloc leaves the old
                            // block valid; dropping it here would lose the block and spoil the
                            // final count.
                            continue;
                        }
                        std::memset(q, t + 1, grown);
                        held[index] = {q, grown};
                    } else {
                        memory_.Free(p);
                        held[index] = held.back();
                        held.pop_back();
                    }
                }
            }
            for (auto [p, n] : held)
                memory_.Free(p);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    if (!MemoryManager::kPlainHeap) {
        // Only after the joins are these figures settled: no thread holds a block any more, and
        // each has given its cache back at its end.
        EXPECT_EQ(memory_.banks().blocksInUse(), 0);
        EXPECT_EQ(memory_.pool().freeCount(), memory_.pool().blockCount());
    }
}

// Every thread allocates through a cache of its own; the figures must still read as if each
// request had gone to the pool's free list, whichever thread reads them.
TEST_F(MemoryManagerTest, FiguresCountWhatOtherThreadsCachesDid)
{
    // The worker allocates 1 to 40 bytes, frees 30 of its blocks and then waits, so its cache
    // still holds work the pool itself may not have seen. That leaves 10 blocks in use and 1 + 2 +
    // ... + 40 = 820 bytes requested.
    SKIP_UNDER_PLAIN_HEAP();
    std::vector<void*> blocks;
    std::mutex mutex;
    std::condition_variable changed;
    int step = 0;
    std::thread worker([&] {
        for (size_t n = 1; n <= 40; ++n)
            blocks.push_back(memory_.Alloc(n));
        for (int i = 0; i < 30; ++i) {
            memory_.Free(blocks.back());
            blocks.pop_back();
        }
        // Taking the mutex also publishes the unguarded vector: the worker doesn't touch blocks
        // after this, and the main thread reads it only after seeing step 1.
        std::unique_lock<std::mutex> lock(mutex);
        step = 1;
        changed.notify_all();
        changed.wait(lock, [&] { return step == 2; });
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return step == 1; });
    }
    // The worker is alive and has not settled since it refilled its cache.
    MemoryStatusRecord record;
    // Until the join only EXPECT is used: an ASSERT would return from the test and destroy a
    // joinable thread, which ends the whole process.
    memory_.GetMemoryStatus(record, 1);
    EXPECT_EQ(record.objects(), 10u);
    EXPECT_EQ(record.maxBytes(), 40u * 96);
    EXPECT_EQ(record.requests(), 40u);
    EXPECT_EQ(record.flowBytes(), 40u * 41 / 2);
    EXPECT_EQ(record.spareBytes(), (35'446u - 10) * 96);
    EXPECT_EQ(memory_.allocationCalls(), 40);
    EXPECT_EQ(memory_.PoolFigures().freeCount, 35'446 - 10);
    // The reset must also cover counts still held in the worker's cache. The check after the join
    // proves it, as the worker's end would otherwise add its 40 calls back.
    memory_.ResetCounters();
    EXPECT_EQ(memory_.allocationCalls(), 0);

    // This thread frees the rest: blocks move between threads' caches freely.
    for (void* block : blocks)
        EXPECT_EQ(memory_.Free(block), 0);
    {
        std::lock_guard<std::mutex> lock(mutex);
        step = 2;
        changed.notify_all();
    }
    worker.join();
    // The worker's end gave its cache back; this thread's own cache is settled by pool().
    EXPECT_EQ(memory_.pool().freeCount(), 35'446);
    // ResetCounters left the pool's own figures alone, so the 40 requests and the low point of
    // 35,406 free blocks are still there.
    EXPECT_EQ(memory_.pool().requests(), 40u);
    EXPECT_EQ(memory_.pool().minFreeCount(), 35'446 - 40);
    memory_.GetMemoryStatus(record, 1);
    EXPECT_EQ(record.objects(), 0u);
    EXPECT_EQ(memory_.allocationCalls(), 0);
}

// A cached block freed twice must not enter the cache twice, or two owners would get it.
TEST_F(MemoryManagerTest, SecondFreeOfACachedBlockDoesNotHandItOutTwice)
{
    SKIP_UNDER_PLAIN_HEAP();
    void* p = memory_.Alloc(16);
    EXPECT_EQ(memory_.Free(p), 0);
    EXPECT_EQ(memory_.Free(p), 0);
    void* first = memory_.Alloc(16);
    void* second = memory_.Alloc(16);
    // The block freed last is handed out first, so p comes back at once; had the second free
    // entered it again, the next request would get p as well.
    EXPECT_EQ(first, p);
    EXPECT_NE(second, p);
    EXPECT_EQ(memory_.pool().blocksInUse(), 2);
    memory_.Free(first);
    memory_.Free(second);
}

// Copies the record into a vector so that one EXPECT_EQ compares every word and prints both sides
// when they differ.
std::vector<uint32_t> Words(const MemoryStatusRecord& record)
{
    return {std::begin(record.words), std::end(record.words)};
}

std::vector<uint32_t> BankWords(MemoryManager& memory)
{
    MemoryStatusRecord record;
    memory.GetMemoryStatus(record, 0);
    return Words(record);
}

// A thread reuses the bank blocks it frees without the memory lock; the bank figures must read
// after every step exactly as those of banks to which every free went at once.
TEST_F(MemoryManagerTest, BankFiguresReadAsIfEveryFreeWentToTheBanks)
{
    SKIP_UNDER_PLAIN_HEAP();
    // A positive step allocates that many bytes; a negative one frees the block of step -k.
    const std::vector<std::vector<int>> sequences = {
        {200, -1, 200, -3, 200},
        {200, 200, 200, 200, -2, -4, -1, 150, 200, -3},
        {112, 128, 512, 513, 2000, -1, -2, -3, -4, -5, 112, 512, 128},
        {300, 300, -1, -2, 300, 300, 300, -7, -6, -5},
    };
    for (const std::vector<int>& steps : sequences) {
        MemoryManager memory{static_cast<size_t>(MemoryManager::PoolBytesFor(48 * kMiB))};
        MemoryBankAllocator reference;
        std::vector<void*> ours;
        std::vector<void*> theirs;
        for (size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE(::testing::Message() << "step " << i + 1 << " of a sequence starting " << steps[0]);
            if (steps[i] > 0) {
                ours.push_back(memory.Alloc(static_cast<size_t>(steps[i])));
                theirs.push_back(reference.Alloc(static_cast<size_t>(steps[i])));
                ASSERT_NE(ours.back(), nullptr);
            } else {
                const auto index = static_cast<size_t>(-steps[i] - 1);
                // The exchange leaves null behind, so the cleanup loop at the end does not free
                // the block a second time.
                EXPECT_EQ(memory.Free(std::exchange(ours[index], nullptr)), 0);
                reference.Free(std::exchange(theirs[index], nullptr));
                // Frees push a placeholder too, which keeps step k at index k - 1: in the first
                // sequence -3 is the fourth step and frees index 2, the block of the third.
                ours.push_back(nullptr);
                theirs.push_back(nullptr);
            }
            MemoryStatusRecord expected;
            reference.FillStatus(expected);
            EXPECT_EQ(BankWords(memory), Words(expected));
            // A request served from a thread's parked blocks still counts as a bank allocation, or
            // this would fall behind the reference.
            EXPECT_EQ(memory.bankAllocations(), static_cast<int32_t>(reference.allocations()));
        }
        for (void* p : ours)
            memory.Free(p);
        for (void* p : theirs)
            reference.Free(p);
    }
}

// The blocks a live thread has parked and the requests they served count wherever the figures
// are read from.
TEST_F(MemoryManagerTest, BankFiguresCountWhatAnotherThreadParked)
{
    SKIP_UNDER_PLAIN_HEAP();
    quellar::testing::Steps steps;
    std::vector<void*> blocks;
    std::thread worker([&] {
        for (int i = 0; i < 6; ++i)
            blocks.push_back(memory_.Alloc(200));
        // Freeing every other block keeps the holes apart, since each has a used neighbour on both
        // sides or the bank's start; adjacent ones would merge and change the counts below.
        for (int i = 0; i < 6; i += 2)
            memory_.Free(std::exchange(blocks[static_cast<size_t>(i)], nullptr));
        steps.Reach(1);
        steps.Await(2);
        // Served by the parked blocks.
        blocks.push_back(memory_.Alloc(190));
        blocks.push_back(memory_.Alloc(200));
        steps.Reach(3);
        steps.Await(4);
        for (void* p : blocks)
            memory_.Free(p);
    });
    steps.Await(1);
    MemoryStatusRecord record;
    memory_.GetMemoryStatus(record, 0);
    EXPECT_EQ(record.objects(), 3u);
    EXPECT_EQ(record.fragmentation(), 4u); // three holes of 208 bytes and the rest of the bank
    // The 3 * 208 = 624 bytes in the holes are counted here and not as spare space, which covers
    // just the rest of the bank: 12,582,912 - 32 - 6 * 224 = 12,581,536.
    EXPECT_EQ(record.leakBytes(), 3u * 208);
    EXPECT_EQ(record.spareBytes(), kFirstBank - 32 - 6 * (208 + 16));
    EXPECT_EQ(record.requests(), 6u);
    steps.Reach(2);
    steps.Await(3);
    memory_.GetMemoryStatus(record, 0);
    EXPECT_EQ(record.objects(), 5u);
    // One hole and the rest of the bank remain. The 190-byte request rounds to 192 but took a
    // whole 208-byte hole, as the 16 bytes over leave no extra free piece.
    EXPECT_EQ(record.fragmentation(), 2u);
    EXPECT_EQ(record.requests(), 8u);
    EXPECT_EQ(record.flowBytes(), 7u * 200 + 190);
    EXPECT_EQ(memory_.allocationCalls(), 8);
    EXPECT_EQ(memory_.bankAllocations(), 8);
    clock_.Advance(1000);
    EXPECT_EQ(memory_.StatisticsText(), "MemoryManager Dynamic: 8 requests/sec, 1590 bytes/sec\n"
                                        "MemoryManager Banks: 1 banks, 12288 KB 5 blocks");
    steps.Reach(4);
    worker.join();
    EXPECT_EQ(memory_.banks().blocksInUse(), 0);
    // Once the worker has ended, its frees have gone back and merged, so the bank is a single free
    // block again.
    EXPECT_EQ(memory_.banks().bank(0).freeBlocks, 1);
}

// A parked block is free for every caller: a second free or a resize of it is refused, from its
// own thread or another, and it is handed out once.
TEST_F(MemoryManagerTest, AParkedBlockIsNeitherFreedTwiceNorHandedOutTwice)
{
    SKIP_UNDER_PLAIN_HEAP();
    void* p = memory_.Alloc(300);
    ASSERT_EQ(memory_.Free(p), 0);
    EXPECT_EQ(memory_.Free(p), -1);
    // Both results start at values the calls must not return, 0 and a non-null pointer, so the
    // checks can't pass unless the thread has really written them.
    int32_t fromAnotherThread = 0;
    void* resized = &fromAnotherThread;
    std::thread([&] {
        fromAnotherThread = memory_.Free(p);
        resized = memory_.Realloc(p, 400, 1);
    }).join();
    EXPECT_EQ(fromAnotherThread, -1);
    EXPECT_EQ(resized, nullptr);
    EXPECT_EQ(memory_.Realloc(p, 400, 1), nullptr);
    void* first = memory_.Alloc(300);
    void* second = memory_.Alloc(300);
    EXPECT_EQ(first, p);
    EXPECT_NE(second, p);
    EXPECT_EQ(memory_.banks().blocksInUse(), 2);
    memory_.Free(first);
    memory_.Free(second);
}

// A bank emptied by parked frees goes 1 s after them; and a bank that goes is forgotten by every
// cache that knew it, so a stale pointer into it is refused instead of read.
TEST_F(MemoryManagerTest, BanksEmptiedThroughCachesAreUnmappedAndForgotten)
{
    SKIP_UNDER_PLAIN_HEAP();
    void* parked = memory_.Alloc(200);
    memory_.Free(parked);
    clock_.Advance(1001);
    memory_.Compact();
    // The parked block must not keep its bank alive: the total is 0 although the thread never gave
    // the block back explicitly.
    EXPECT_EQ(memory_.GetBankBytes(), 0);
    EXPECT_EQ(memory_.Free(parked), -1);

    // This thread learns the bank by a block too large to park; the bank empties, and the
    // compaction before the next bank is made unmaps it.
    void* large = memory_.Alloc(2000);
    ASSERT_EQ(memory_.Free(large), 0);
    clock_.Advance(1001);
    void* dedicated = memory_.Alloc(kFirstBank);
    ASSERT_NE(dedicated, nullptr);
    // Had the first bank stayed, its 12,582,912 bytes would be counted on top of the new one.
    EXPECT_EQ(memory_.GetBankBytes(), static_cast<int32_t>(kFirstBank));
    EXPECT_EQ(memory_.Free(large), -1);
    EXPECT_EQ(memory_.Free(dedicated), 0);
}

// Readers release the parked blocks of threads that are allocating and freeing at that moment:
// no block may be lost, handed out twice or released while its thread reuses it.
TEST_F(MemoryManagerTest, DrainingWhileThreadsReuseTheirBlocksKeepsEveryBlock)
{
    SKIP_UNDER_PLAIN_HEAP();
    constexpr int kThreads = 3;
    constexpr int kRounds = 20'000;
    std::atomic<int> running{kThreads};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const auto mark = static_cast<unsigned char>(t + 1);
            std::vector<unsigned char*> held;
            for (int round = 0; round < kRounds; ++round) {
                // Sizes run from 100 to 460 in steps of 60, all too large for the pool, so each
                // request is bank work. Byte 99 exists even in the smallest block, which is why
                // the check below may read it.
                const size_t n = 100 + static_cast<size_t>(round % 7) * 60;
                auto* p = static_cast<unsigned char*>(memory_.Alloc(n));
                if (!p) {
                    ++failures;
                    continue;
                }
                std::memset(p, mark, n);
                held.push_back(p);
                // Round 0 frees its block alone; after that three blocks gather and go at every
                // third round, so reuse and draining keep overlapping.
                if (held.size() == 4 || round % 3 == 0) {
                    for (unsigned char* q : held) {
                        if (q[0] != mark || q[99] != mark)
                            ++failures;
                        memory_.Free(q);
                    }
                    held.clear();
                }
            }
            for (unsigned char* q : held)
                memory_.Free(q);
            --running;
        });
    }
    MemoryStatusRecord record;
    // Reading the status is the load here, not a wait: each pass may take back parked blocks while
    // their threads are reaching for them.
    while (running.load() > 0)
        memory_.GetMemoryStatus(record, 0);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    memory_.GetMemoryStatus(record, 0);
    EXPECT_EQ(record.objects(), 0u);
    // No request may be lost or counted twice while being drained: 3 * 20,000 gives exactly
    // 60,000.
    EXPECT_EQ(record.requests(), uint64_t{kThreads} * kRounds);
    EXPECT_EQ(memory_.bankAllocations(), kThreads * kRounds);
}

// A thread that outlives the manager it used must neither touch it at its end nor be confused
// by a new manager at the same address.
TEST(MemoryManagerThreadCaches, AThreadOutlivingItsManagerEndsCleanly)
{
    SKIP_UNDER_PLAIN_HEAP();
    // There is no fixture to undo this setting, so the test withdraws it itself at its end.
    os::testing::SetAvailableMemory(48 * kMiB);
    const size_t poolBytes = static_cast<size_t>(MemoryManager::PoolBytesFor(48 * kMiB));
    alignas(MemoryManager) unsigned char place[sizeof(MemoryManager)];
    quellar::testing::Steps steps;
    // Placement new into the same buffer guarantees the second manager gets the first one's
    // address, so a cache recognised by address alone would be taken for valid.
    auto* first = new (place) MemoryManager(poolBytes);
    std::thread worker([&] {
        void* block = first->Alloc(24);
        first->Free(block);
        steps.Reach(1);
        steps.Await(2);
        // The same address, a new manager: a fresh cache, nothing of the old one.
        auto* second = reinterpret_cast<MemoryManager*>(place);
        void* again = second->Alloc(24);
        EXPECT_TRUE(second->pool().Contains(again));
        EXPECT_EQ(second->pool().blocksInUse(), 1);
        second->Free(again);
        steps.Reach(3);
        steps.Await(4);
    });
    steps.Await(1);
    // The worker waits for step 2 while the first manager is replaced, and for step 4 while the
    // second is destroyed, so no call can meet a manager that is going away.
    first->~MemoryManager();
    auto* second = new (place) MemoryManager(poolBytes);
    steps.Reach(2);
    steps.Await(3);
    second->~MemoryManager();
    steps.Reach(4);
    worker.join();
    os::testing::SetAvailableMemory(-1);
}

TEST(ProcessHeap, PrimitivesAndTheOverflowOfAZeroedRequest)
{
    auto* p = static_cast<unsigned char*>(MemAllocZeroed(10, 12));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 120; ++i)
        ASSERT_EQ(p[i], 0);
    p = static_cast<unsigned char*>(MemRealloc(p, 4000));
    ASSERT_NE(p, nullptr);
    // Byte 119 is the last of the original 10 * 12 = 120, so it shows that the whole old content
    // moved to the larger block.
    EXPECT_EQ(p[119], 0);
    MemFree(p);
    EXPECT_EQ(MemAllocZeroed(SIZE_MAX / 2, 3), nullptr);
    // With a 64-bit size_t, 2^33 * 2^33 is 2^66 and wraps to 0, so without a check before the
    // multiplication this would turn into an empty request that could succeed.
    EXPECT_EQ(MemAllocZeroed(size_t{1} << 33, size_t{1} << 33), nullptr);
    void* q = MemAlloc(64);
    ASSERT_NE(q, nullptr);
    MemFree(q);
    MemFree(nullptr);
}
