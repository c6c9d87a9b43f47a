#pragma once

#include "kernel/lock/QuellarLock.h"
#include "kernel/memory/MemoryBankAllocator.h"
#include "kernel/thread/ThreadBlocks.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quellar {

// One thread's cache of bank blocks it has freed, by size: a block of a common size that the
// thread frees is parked here (still in use for the banks) and handed out again to the thread's
// next request of that size, without the memory lock.
//
// The thread marks itself `busy` for each operation on the cache; a drainer (which holds the
// memory lock) raises `draining`, then waits until the thread is not busy. A thread that finds
// `draining` raised takes the locked path instead of waiting. The two flags form a Dekker pair:
// where the system offers a heavy fence the drainer issues it once for all caches, and the
// thread's side needs no locked instruction (which would cost about as much as the rest of an
// allocation). Banks are known to the cache only while no compaction has
// unmapped a shared bank since it learnt them, so that the address ranges it checks are mapped.
struct BankBlockCache final : ThreadBlock {
    static constexpr size_t kSmallestNeed = 112; // the first size past the pool
    static constexpr size_t kLargestNeed = 512;
    static constexpr int32_t kClasses = (kLargestNeed - kSmallestNeed) / 16 + 1;
    static constexpr int32_t kDepth = 8;
    static constexpr int32_t kKnownBanks = 4;

    static int32_t ClassOf(size_t need)
    {
        return need >= kSmallestNeed && need <= kLargestNeed ? static_cast<int32_t>((need - kSmallestNeed) / 16) : -1;
    }

    // A parked block for n bytes, or null (the caller takes the locked path).
    void* Alloc(size_t n);
    // Parks the block in use at p: false, changing nothing, when the cache cannot take it (p in
    // no bank it knows, not a block in use, a size it does not keep, or its class full).
    bool Free(void* p);

    // Memory lock held (or the thread itself): remembers the shared bank at `memory`.
    void Learn(const unsigned char* memory, size_t size);

    struct KnownBank {
        const unsigned char* memory = nullptr;
        size_t size = 0;
    };

    std::atomic<bool> busy{false};
    std::atomic<bool> draining{false};
    bool fenced = false; // drainers issue a heavy fence
    KnownBank known[kKnownBanks];
    int32_t knownCount = 0;
    int32_t nextToReplace = 0;
    void* parked[kClasses][kDepth];
    int32_t depth[kClasses] = {};
    int32_t parkedCount = 0;
    // Since the blocks were last released: when the first was parked (the banks' clock, read once
    // per release rather than at every free), and the allocations the parked blocks served. A bank
    // that the release empties counts as empty since that first parking: it may be unmapped
    // sooner than 1 s after its last block was freed, never later than the banks would.
    int64_t firstParkedAt = -1;
    uint64_t allocations = 0;
    uint64_t bytes = 0;
    // The banks' clock.
    MemoryBankAllocator* banks = nullptr;

    BankBlockCache* next() const { return static_cast<BankBlockCache*>(nextOfOwner()); }
    bool TryEnter()
    {
        if (fenced) {
            busy.store(true, std::memory_order_relaxed);
            std::atomic_signal_fence(std::memory_order_seq_cst);
        } else {
            busy.store(true, std::memory_order_seq_cst);
        }
        if (draining.load(std::memory_order_seq_cst)) {
            Leave();
            return false;
        }
        return true;
    }
    void Leave() { busy.store(false, std::memory_order_release); }
};

// The bank block caches of one memory manager. Before any figure of the banks is read and before
// a shared bank is unmapped, the manager drains every cache under the memory lock: the parked
// blocks are released as their frees would have released them, and the allocations they served
// are counted, so the figures read exactly as if every free had gone to the banks. Only which
// block a request gets differs: a thread reuses the blocks it freed last.
class BankBlockCaches final : private ThreadBlockOwner, private MemoryBankAllocator::UnmapListener {
public:
    // The banks, lock and counters are the manager's; they outlive the caches.
    BankBlockCaches(MemoryBankAllocator& banks, QuellarLock& memoryLock, std::atomic<int32_t>& allocationCalls,
        std::atomic<int32_t>& bankAllocations);
    ~BankBlockCaches();
    BankBlockCaches(const BankBlockCaches&) = delete;
    BankBlockCaches& operator=(const BankBlockCaches&) = delete;

    // The calling thread's cache, made at its first call (which takes the memory lock); null while
    // its thread is ending or when no cache could be made.
    BankBlockCache* ForThisThread()
    {
        if (ThreadBlock* block = Find(t_slot))
            return static_cast<BankBlockCache*>(block);
        return static_cast<BankBlockCache*>(Attach(t_slot));
    }
    // Memory lock held: the calling thread's cache, if it has one.
    BankBlockCache* ExistingForThisThread() const { return static_cast<BankBlockCache*>(Find(t_slot)); }

    // Memory lock held: lets `cache` check frees into the bank that holds p (a shared one) without
    // the lock.
    void LearnBankOf(BankBlockCache& cache, const void* p);
    // Memory lock held: releases every cache's parked blocks and counts what they served.
    void DrainAll() { DrainAll(false); }

private:
    BankBlockCache* first() const { return static_cast<BankBlockCache*>(firstBlock()); }
    // `forgetBanks`: a shared bank is about to be unmapped; the cache learns its banks anew.
    void DrainAll(bool forgetBanks);
    // The cache's thread is not in an operation on it.
    void Drain(BankBlockCache& cache, bool forgetBanks);
    ThreadBlock* MakeBlock() override;
    void Retire(ThreadBlock& block) override;
    void BeforeSharedBankUnmap() override;

    static thread_local constinit ThreadBlockSlot t_slot;

    MemoryBankAllocator& banks_;
    const bool fenced_;
    std::atomic<int32_t>& allocationCalls_;
    std::atomic<int32_t>& bankAllocations_;
};

} // namespace quellar
