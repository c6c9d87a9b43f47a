#pragma once

#include "kernel/lock/QuellarLock.h"
#include "kernel/memory/MemoryBlockPool.h"
#include "kernel/thread/ThreadBlocks.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quellar {

// One thread's cache of free pool blocks. Only its thread allocates from and frees into the run;
// the run is refilled and drained in batches under the memory lock.
//
// Its blocks stay free from the pool's point of view, so the pool's figures count them as free.
// What the thread did through the run since the cache was last settled is kept in cumulative
// counters that only the thread writes; settling (under the memory lock) folds the difference into
// the pool, and the readers of the figures add the unsettled part of every cache to the pool's own.
struct PoolBlockCache final : ThreadBlock {
    // Allocates from the run; null when the run has no usable block.
    void* Alloc(const MemoryBlockPool& pool, size_t n)
    {
        if (!run.head)
            return nullptr;
        Bump(requests, uint64_t{1});
        Bump(bytes, uint64_t{n});
        void* block = pool.AllocFrom(run);
        if (block) {
            const int64_t now = taken.load(std::memory_order_relaxed) + 1;
            taken.store(now, std::memory_order_relaxed);
            if (now > peak.load(std::memory_order_relaxed))
                peak.store(now, std::memory_order_relaxed);
        }
        return block;
    }
    // Frees into the run; false when p is not a pool block in use.
    bool Free(const MemoryBlockPool& pool, void* p)
    {
        if (!pool.FreeTo(run, p))
            return false;
        taken.store(taken.load(std::memory_order_relaxed) - 1, std::memory_order_relaxed);
        return true;
    }

    template<class T>
    static void Bump(std::atomic<T>& counter, T by)
    {
        counter.store(counter.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
    }

    MemoryBlockPool::Run run;
    // Written by the thread alone; read by the memory lock's holders.
    std::atomic<int64_t> taken{0}; // blocks handed out through the run minus blocks freed into it
    std::atomic<int64_t> peak{0}; // the highest `taken` since the last settling
    std::atomic<uint64_t> requests{0}; // every one also an allocation call of the manager
    std::atomic<uint64_t> bytes{0};
    // The counters' values when the pool last saw them (memory lock).
    int64_t settledTaken = 0;
    uint64_t settledRequests = 0;
    uint64_t settledBytes = 0;
    // The requests the manager's allocation calls counter last saw (it is reset on its own).
    uint64_t settledCalls = 0;

    PoolBlockCache* next() const { return static_cast<PoolBlockCache*>(nextOfOwner()); }
};

// The thread caches of one memory manager. A thread gets its cache at its first small request
// and gives it back when it ends: its blocks return to the free list and its counts to the pool.
// Caches still held by threads when the manager goes are cut loose, and freed by their threads.
class PoolBlockCaches final : private ThreadBlockOwner {
public:
    static constexpr int32_t kBatch = 32;
    static constexpr int32_t kLimit = 2 * kBatch;

    // The pool, lock and counter are the manager's; they outlive the caches.
    PoolBlockCaches(MemoryBlockPool& pool, QuellarLock& memoryLock, std::atomic<int32_t>& allocationCalls);
    ~PoolBlockCaches();
    PoolBlockCaches(const PoolBlockCaches&) = delete;
    PoolBlockCaches& operator=(const PoolBlockCaches&) = delete;

    // The calling thread's cache, made at its first call; null while its thread is ending or
    // when no cache could be made (the caller then takes the locked path).
    PoolBlockCache* ForThisThread()
    {
        if (ThreadBlock* block = Find(t_slot))
            return static_cast<PoolBlockCache*>(block);
        return pool_.exists() ? static_cast<PoolBlockCache*>(Attach(t_slot)) : nullptr;
    }
    // The calling thread's cache if it has one, without making it.
    PoolBlockCache* ExistingForThisThread() const { return static_cast<PoolBlockCache*>(Find(t_slot)); }

    // Memory lock held: folds the cache's unsettled counts into the pool and the call count.
    void Settle(PoolBlockCache& cache);
    // Memory lock held: settles the calling thread's cache, if it has one.
    void SettleThisThread();
    // Memory lock held: refills an empty run with a batch; false when the free list gave nothing.
    bool Refill(PoolBlockCache& cache);
    // Memory lock held: returns a batch of a full run to the free list.
    void Drain(PoolBlockCache& cache);
    // Memory lock held: the pool's figures with every cache's unsettled counts, and the unsettled
    // allocation calls.
    MemoryBlockPool::Figures Figures() const;
    int32_t UnsettledCalls() const;
    // Memory lock held: forgets the unsettled allocation calls (the counters were reset).
    void DropUnsettledCalls();

private:
    PoolBlockCache* first() const { return static_cast<PoolBlockCache*>(firstBlock()); }
    ThreadBlock* MakeBlock() override;
    // Memory lock held: settles a cache whose thread ends and returns its blocks.
    void Retire(ThreadBlock& block) override;

    // The cache of the last manager the thread used.
    static thread_local constinit ThreadBlockSlot t_slot;

    MemoryBlockPool& pool_;
    std::atomic<int32_t>& allocationCalls_;
};

} // namespace quellar
