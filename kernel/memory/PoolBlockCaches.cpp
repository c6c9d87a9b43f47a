/*
 * Carries blocks and counts between the thread caches and the shared pool. Each cache keeps
 * running totals beside the values the pool last saw; Settle folds in the difference, while
 * Figures and UnsettledCalls add it to their answer and leave the caches as they are. Refill and
 * Drain move blocks in batches, and Retire hands back a whole run.
 */
#include "kernel/memory/PoolBlockCaches.h"

#include <algorithm>
#include <new>

namespace quellar {

thread_local constinit ThreadBlockSlot PoolBlockCaches::t_slot{};

PoolBlockCaches::PoolBlockCaches(MemoryBlockPool& pool, QuellarLock& memoryLock, std::atomic<int32_t>& allocationCalls)
    : ThreadBlockOwner(memoryLock)
    , pool_(pool)
    , allocationCalls_(allocationCalls)
{
}

PoolBlockCaches::~PoolBlockCaches()
{
    // The threads free their caches; the blocks in them go with the pool.
    CutLoose();
}

ThreadBlock* PoolBlockCaches::MakeBlock()
{
    // Answers null on failure instead of throwing, so the caller can take the locked path.
    return new (std::nothrow) PoolBlockCache;
}

void PoolBlockCaches::Retire(ThreadBlock& block)
{
    auto& cache = static_cast<PoolBlockCache&>(block);
    Settle(cache);
    pool_.GiveBack(cache.run, cache.run.count);
}

void PoolBlockCaches::Settle(PoolBlockCache& cache)
{
    const int64_t taken = cache.taken.load(std::memory_order_relaxed);
    const uint64_t requests = cache.requests.load(std::memory_order_relaxed);
    const uint64_t bytes = cache.bytes.load(std::memory_order_relaxed);
    // Calls are compared apart from requests because a reset of the counters moves settledCalls
    // alone.
    if (taken == cache.settledTaken && requests == cache.settledRequests && requests == cache.settledCalls
        && cache.peak.load(std::memory_order_relaxed) == taken)
        return;
    // From a settled 10, 5 allocations then 8 frees give taken 7 and peak 15, so the pool is told
    // -3 taken, at most 5 at once.
    pool_.Account(taken - cache.settledTaken, cache.peak.load(std::memory_order_relaxed) - cache.settledTaken,
        requests - cache.settledRequests, bytes - cache.settledBytes);
    // Every writer holds the memory lock.
    allocationCalls_.store(allocationCalls_.load(std::memory_order_relaxed) + static_cast<int32_t>(requests - cache.settledCalls),
        std::memory_order_relaxed);
    cache.settledTaken = taken;
    cache.settledRequests = requests;
    cache.settledBytes = bytes;
    cache.settledCalls = requests;
    // The peak restarts from the present level, or an old high would be charged again.
    cache.peak.store(taken, std::memory_order_relaxed);
}

void PoolBlockCaches::SettleThisThread()
{
    if (PoolBlockCache* cache = ExistingForThisThread())
        Settle(*cache);
}

bool PoolBlockCaches::Refill(PoolBlockCache& cache)
{
    return pool_.TakeInto(cache.run, kBatch) > 0;
}

void PoolBlockCaches::Drain(PoolBlockCache& cache)
{
    // A run of 64 gives back the 32 blocks nearest its head, the latest freed, and keeps 32.
    pool_.GiveBack(cache.run, cache.run.count - kBatch);
}

MemoryBlockPool::Figures PoolBlockCaches::Figures() const
{
    MemoryBlockPool::Figures figures = pool_.figures();
    int64_t taken = 0;
    int64_t peak = 0;
    for (const PoolBlockCache* cache = first(); cache; cache = cache->next()) {
        taken += cache->taken.load(std::memory_order_relaxed) - cache->settledTaken;
        peak += cache->peak.load(std::memory_order_relaxed) - cache->settledTaken;
        figures.requests += cache->requests.load(std::memory_order_relaxed) - cache->settledRequests;
        figures.bytesRequested += cache->bytes.load(std::memory_order_relaxed) - cache->settledBytes;
    }
    // Done before freeCount changes, as the peaks are measured from the settled count: 1,000 free
    // with 15 at peak and 4 still out gives a lowest of at most 985, and 996 free.
    figures.minFreeCount = static_cast<int32_t>(std::min<int64_t>(figures.minFreeCount, figures.freeCount - peak));
    figures.freeCount = static_cast<int32_t>(figures.freeCount - taken);
    return figures;
}

int32_t PoolBlockCaches::UnsettledCalls() const
{
    uint64_t calls = 0;
    for (const PoolBlockCache* cache = first(); cache; cache = cache->next())
        calls += cache->requests.load(std::memory_order_relaxed) - cache->settledCalls;
    return static_cast<int32_t>(calls);
}

void PoolBlockCaches::DropUnsettledCalls()
{
    for (PoolBlockCache* cache = first(); cache; cache = cache->next())
        cache->settledCalls = cache->requests.load(std::memory_order_relaxed);
}

} // namespace quellar
