#include "kernel/memory/PoolBlockCaches.h"

#include <algorithm>
#include <mutex>
#include <new>

namespace quellar {

namespace {

// Serials tell managers apart for a thread's slot even when a new one reuses a gone one's address.
std::atomic<uint64_t> gNextSerial{1};

// Guards which caches belong to which manager while threads end and managers go, the two events
// that can meet on a cache. Taken before a memory lock, never while holding one.
std::mutex& RegistryMutex()
{
    static std::mutex mutex;
    return mutex;
}

} // namespace

// The caches a thread holds, one per manager it used; its end gives them back.
class PoolBlockCaches::ThreadCaches {
public:
    ThreadCaches() = default;
    ~ThreadCaches()
    {
        t_ending = true;
        t_slot = {};
        std::lock_guard<std::mutex> guard(RegistryMutex());
        while (PoolBlockCache* cache = first) {
            first = cache->nextOfThread;
            if (cache->owner)
                cache->owner->Retire(*cache);
            delete cache;
        }
    }
    ThreadCaches(const ThreadCaches&) = delete;
    ThreadCaches& operator=(const ThreadCaches&) = delete;

    // Registry mutex held: frees the caches of managers that are gone.
    void DropOrphans()
    {
        PoolBlockCache** link = &first;
        while (PoolBlockCache* cache = *link) {
            if (cache->owner) {
                link = &cache->nextOfThread;
                continue;
            }
            *link = cache->nextOfThread;
            delete cache;
        }
    }

    PoolBlockCache* first = nullptr;
    // Set once the thread's caches went back: a later request on this thread takes the locked path.
    static thread_local constinit bool t_ending;
};

thread_local constinit PoolBlockCaches::Slot PoolBlockCaches::t_slot{};
thread_local constinit bool PoolBlockCaches::ThreadCaches::t_ending = false;

PoolBlockCaches::PoolBlockCaches(MemoryBlockPool& pool, QuellarLock& memoryLock, std::atomic<int32_t>& allocationCalls)
    : pool_(pool)
    , lock_(memoryLock)
    , allocationCalls_(allocationCalls)
    , serial_(gNextSerial.fetch_add(1, std::memory_order_relaxed))
{
}

PoolBlockCaches::~PoolBlockCaches()
{
    // The threads free their caches; the blocks in them go with the pool.
    std::lock_guard<std::mutex> guard(RegistryMutex());
    for (PoolBlockCache* cache = caches_; cache; cache = cache->nextOfManager)
        cache->owner = nullptr;
}

PoolBlockCache* PoolBlockCaches::Attach()
{
    if (ThreadCaches::t_ending || !pool_.exists())
        return nullptr;
    thread_local ThreadCaches threadCaches;
    std::lock_guard<std::mutex> guard(RegistryMutex());
    threadCaches.DropOrphans();
    PoolBlockCache* cache = threadCaches.first;
    while (cache && cache->owner != this)
        cache = cache->nextOfThread;
    if (!cache) {
        cache = new (std::nothrow) PoolBlockCache;
        if (!cache)
            return nullptr;
        cache->owner = this;
        cache->nextOfThread = threadCaches.first;
        threadCaches.first = cache;
        ScopedLock<QuellarLock> memoryGuard(lock_);
        cache->nextOfManager = caches_;
        caches_ = cache;
    }
    t_slot = {serial_, cache};
    return cache;
}

void PoolBlockCaches::Retire(PoolBlockCache& cache)
{
    ScopedLock<QuellarLock> memoryGuard(lock_);
    Settle(cache);
    pool_.GiveBack(cache.run, cache.run.count);
    PoolBlockCache** link = &caches_;
    while (*link != &cache)
        link = &(*link)->nextOfManager;
    *link = cache.nextOfManager;
    cache.owner = nullptr;
}

void PoolBlockCaches::Settle(PoolBlockCache& cache)
{
    const int64_t taken = cache.taken.load(std::memory_order_relaxed);
    const uint64_t requests = cache.requests.load(std::memory_order_relaxed);
    const uint64_t bytes = cache.bytes.load(std::memory_order_relaxed);
    if (taken == cache.settledTaken && requests == cache.settledRequests && requests == cache.settledCalls
        && cache.peak.load(std::memory_order_relaxed) == taken)
        return;
    pool_.Account(taken - cache.settledTaken, cache.peak.load(std::memory_order_relaxed) - cache.settledTaken,
        requests - cache.settledRequests, bytes - cache.settledBytes);
    // Every writer holds the memory lock.
    allocationCalls_.store(allocationCalls_.load(std::memory_order_relaxed) + static_cast<int32_t>(requests - cache.settledCalls),
        std::memory_order_relaxed);
    cache.settledTaken = taken;
    cache.settledRequests = requests;
    cache.settledBytes = bytes;
    cache.settledCalls = requests;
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
    pool_.GiveBack(cache.run, cache.run.count - kBatch);
}

MemoryBlockPool::Figures PoolBlockCaches::Figures() const
{
    MemoryBlockPool::Figures figures = pool_.figures();
    int64_t taken = 0;
    int64_t peak = 0;
    for (const PoolBlockCache* cache = caches_; cache; cache = cache->nextOfManager) {
        taken += cache->taken.load(std::memory_order_relaxed) - cache->settledTaken;
        peak += cache->peak.load(std::memory_order_relaxed) - cache->settledTaken;
        figures.requests += cache->requests.load(std::memory_order_relaxed) - cache->settledRequests;
        figures.bytesRequested += cache->bytes.load(std::memory_order_relaxed) - cache->settledBytes;
    }
    figures.minFreeCount = static_cast<int32_t>(std::min<int64_t>(figures.minFreeCount, figures.freeCount - peak));
    figures.freeCount = static_cast<int32_t>(figures.freeCount - taken);
    return figures;
}

int32_t PoolBlockCaches::UnsettledCalls() const
{
    uint64_t calls = 0;
    for (const PoolBlockCache* cache = caches_; cache; cache = cache->nextOfManager)
        calls += cache->requests.load(std::memory_order_relaxed) - cache->settledCalls;
    return static_cast<int32_t>(calls);
}

void PoolBlockCaches::DropUnsettledCalls()
{
    for (PoolBlockCache* cache = caches_; cache; cache = cache->nextOfManager)
        cache->settledCalls = cache->requests.load(std::memory_order_relaxed);
}

} // namespace quellar
