/*
 * Serves requests of up to 96 bytes from the block pool and larger ones from the banks, which also
 * step in when the pool gives nothing. Alloc and Free first try the calling thread's cache and
 * take the memory lock only when it cannot serve or its run has grown full; Realloc takes the lock
 * at once, unless the plain heap serves it. Mapping failures are collected under the lock and
 * reported once the function's own lock is released.
 */
#include "kernel/memory/MemoryManager.h"

#include "os/PlatformMemory.h"

#include <algorithm>
#include <cstdlib>

namespace quellar {

namespace {

using MemoryLock = ScopedLock<QuellarLock>;

// The allocation paths never take the memory lock again while holding it (out-of-memory reports
// run after unlocking), so they may use the cheaper entry; a thread that already holds the lock
// through Lock() re-enters through it as well.
class FastMemoryLock {
public:
    explicit FastMemoryLock(QuellarLock& lock)
        : lock_(lock)
    {
        lock_.LockFast();
    }
    ~FastMemoryLock() { lock_.Unlock(); }
    FastMemoryLock(const FastMemoryLock&) = delete;
    FastMemoryLock& operator=(const FastMemoryLock&) = delete;

private:
    QuellarLock& lock_;
};

constexpr size_t kPoolLimit = MemoryBlockPool::kBlockSize;

// Every writer of the counters holds the memory lock (but over the plain heap), so a plain load and
// store suffice; readers load them atomically.
void CountLocked(std::atomic<int32_t>& counter)
{
    counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

} // namespace

int32_t MemoryManager::PoolBytesFor(int32_t availableMemory)
{
    // The division truncates, so 44,236,807 bytes give 5,529,600, which is not above the
    // threshold, and no pool; 44,236,808 give 5,529,601 and the full pool.
    return availableMemory / 8 > kPoolThreshold ? static_cast<int32_t>(MemoryBlockPool::kStandardBytes) : 0;
}

MemoryManager::MemoryManager(size_t poolBytes, OutOfMemoryHandler* outOfMemory)
    : outOfMemory_(outOfMemory)
    , pool_(kPlainHeap ? 0 : poolBytes)
{
}

int32_t MemoryManager::allocationCalls()
{
    MemoryLock guard(lock_);
    bankCaches_.DrainAll();
    return allocationCalls_.load(std::memory_order_relaxed) + caches_.UnsettledCalls();
}

int32_t MemoryManager::bankAllocations()
{
    MemoryLock guard(lock_);
    bankCaches_.DrainAll();
    return bankAllocations_.load(std::memory_order_relaxed);
}

void MemoryManager::ResetCounters()
{
    MemoryLock guard(lock_);
    bankCaches_.DrainAll();
    // Without this, calls made before the reset would come back at the next settling: a cache at
    // 10 requests with 7 settled would add 3 to the zeroed counter.
    caches_.DropUnsettledCalls();
    allocationCalls_.store(0, std::memory_order_relaxed);
    bankAllocations_.store(0, std::memory_order_relaxed);
}

MemoryBlockPool::Figures MemoryManager::PoolFigures()
{
    MemoryLock guard(lock_);
    return caches_.Figures();
}

const MemoryBlockPool& MemoryManager::pool()
{
    MemoryLock guard(lock_);
    caches_.SettleThisThread();
    return pool_;
}

const MemoryBankAllocator& MemoryManager::banks()
{
    MemoryLock guard(lock_);
    bankCaches_.DrainAll();
    return banks_;
}

void MemoryManager::TakeFailures(MappingFailures& failures)
{
    failures.count = banks_.TakeMappingFailures(failures.sizes, MemoryBankAllocator::kMaxPendingFailures);
}

void MemoryManager::Report(const MappingFailures& failures, void* result, int32_t reallocFlag, size_t n)
{
    if (!outOfMemory_)
        return;
    // Failed mappings are reported even when the request was served in the end, and before the
    // failure of the request itself.
    for (int32_t i = 0; i < failures.count; ++i)
        outOfMemory_->OutOfMemory(0, failures.sizes[i]);
    if (!result)
        outOfMemory_->OutOfMemory(reallocFlag, static_cast<int64_t>(n));
}

void* MemoryManager::Alloc(size_t n)
{
    if constexpr (!kPlainHeap) {
        // A request of 0 bytes takes this path too and gets a whole block when the pool has one.
        if (n <= kPoolLimit) {
            if (PoolBlockCache* cache = caches_.ForThisThread()) {
                if (void* block = cache->Alloc(pool_, n))
                    return block;
                return AllocThroughCache(*cache, n);
            }
        } else if (BankBlockCache* cache = bankCaches_.ForThisThread()) {
            if (void* block = cache->Alloc(n))
                return block;
            return AllocLocked(n, cache);
        }
    }
    return AllocLocked(n, nullptr);
}

void* MemoryManager::AllocFromPoolOrBanks(size_t n)
{
    CountLocked(allocationCalls_);
    void* result = pool_.Alloc(n);
    if (!result) {
        result = banks_.Alloc(n);
        CountLocked(bankAllocations_);
    }
    return result;
}

void* MemoryManager::AllocThroughCache(PoolBlockCache& cache, size_t n)
{
    void* result = nullptr;
    MappingFailures failures;
    {
        FastMemoryLock guard(lock_);
        caches_.Settle(cache);
        // Only an empty run is refilled. A damaged head blocks the run, so such a request skips
        // the refill and goes to the banks.
        if (!cache.run.head && caches_.Refill(cache)) {
            result = cache.Alloc(pool_, n);
            caches_.Settle(cache);
        }
        if (!result) {
            // The free list had no usable block, or the run's head has a damaged check word (that
            // request and call were counted through the run).
            if (!cache.run.head) {
                result = AllocFromPoolOrBanks(n);
            } else {
                result = banks_.Alloc(n);
                CountLocked(bankAllocations_);
            }
            TakeFailures(failures);
        }
    }
    Report(failures, result, 0, n);
    return result;
}

void* MemoryManager::AllocLocked(size_t n, BankBlockCache* learner)
{
    MappingFailures failures;
    void* result = nullptr;
    if constexpr (kPlainHeap) {
        allocationCalls_.fetch_add(1, std::memory_order_relaxed);
        if (n > kPoolLimit)
            bankAllocations_.fetch_add(1, std::memory_order_relaxed);
        // malloc(0) may answer null, which Report would take for a failure.
        result = std::malloc(std::max<size_t>(n, 1));
    } else {
        FastMemoryLock guard(lock_);
        if (n <= kPoolLimit)
            caches_.SettleThisThread();
        result = AllocFromPoolOrBanks(n);
        if (learner && result)
            bankCaches_.LearnBankOf(*learner, result);
        TakeFailures(failures);
    }
    Report(failures, result, 0, n);
    return result;
}

int32_t MemoryManager::Free(void* p)
{
    if constexpr (kPlainHeap) {
        std::free(p);
        return 0;
    } else {
        // Contains accepts any address in the pool, even inside a block; the free itself checks
        // for a block in use, and its refusal still answers 0.
        if (pool_.Contains(p)) {
            if (PoolBlockCache* cache = caches_.ForThisThread()) {
                // The 64th block in the run triggers the drain, which leaves 32: enough for 32
                // allocations or 31 more frees before the lock is needed again.
                if (cache->Free(pool_, p) && cache->run.count >= PoolBlockCaches::kLimit)
                    FreeThroughCache(*cache);
                return 0;
            }
            FastMemoryLock guard(lock_);
            caches_.SettleThisThread();
            pool_.Free(p);
            return 0;
        }
        BankBlockCache* cache = p ? bankCaches_.ForThisThread() : nullptr;
        if (cache && cache->Free(p))
            return 0;
        FastMemoryLock guard(lock_);
        // The bank is looked up while p still belongs to it, before the free below.
        if (cache)
            bankCaches_.LearnBankOf(*cache, p);
        return banks_.Free(p);
    }
}

void MemoryManager::FreeThroughCache(PoolBlockCache& cache)
{
    FastMemoryLock guard(lock_);
    caches_.Settle(cache);
    caches_.Drain(cache);
}

void* MemoryManager::ReallocLocked(void* p, size_t n, bool keep)
{
    CountLocked(allocationCalls_);
    if (n <= kPoolLimit) {
        if (!p) {
            if (void* block = pool_.Alloc(n))
                return block;
        } else if (pool_.IsInUse(p)) {
            // Every pool block has room for 96 bytes, so any size up to that stays in place and
            // only the request is counted.
            pool_.CountRequest(n);
            return p;
        }
    }

    CountLocked(bankAllocations_);
    // Growing out of the pool: n is above 96, so the whole 96 bytes are copied, and the old block
    // is freed only once the new one exists, which leaves it intact on failure.
    if (p && pool_.Contains(p) && n > kPoolLimit) {
        void* moved = banks_.Alloc(n);
        if (moved) {
            if (keep)
                os::PlatformMemory::Move(moved, p, static_cast<int64_t>(std::min(n, kPoolLimit)));
            pool_.Free(p);
        }
        return moved;
    }
    if (p && !pool_.Contains(p) && n <= kPoolLimit) {
        const int64_t oldSize = banks_.BlockSize(p);
        if (oldSize < 0)
            return nullptr; // no bank owns p
        if (void* block = pool_.Alloc(n)) {
            // Shrinking from 200 bytes to 80 copies 80; a 40-byte block asked to hold 80 copies
            // only its 40.
            if (keep)
                os::PlatformMemory::Move(block, p, std::min(static_cast<int64_t>(n), oldSize));
            banks_.Free(p);
            return block;
        }
    }
    // What is left is for the banks: a larger request with p null or in a bank, or a small one the
    // pool could not serve.
    return banks_.Resize(p, n, keep);
}

void* MemoryManager::Realloc(void* p, size_t n, int32_t keep)
{
    MappingFailures failures;
    void* result = nullptr;
    if constexpr (kPlainHeap) {
        allocationCalls_.fetch_add(1, std::memory_order_relaxed);
        if (n > kPoolLimit)
            bankAllocations_.fetch_add(1, std::memory_order_relaxed);
        // realloc with size 0 may free p and answer null, so at least 1 byte is asked for.
        result = std::realloc(p, std::max<size_t>(n, 1));
    } else {
        FastMemoryLock guard(lock_);
        // ReallocLocked works on the pool directly, past the thread's run, so the pool must first
        // hold this thread's counts for its lowest free count to come out right.
        caches_.SettleThisThread();
        result = ReallocLocked(p, n, keep != 0);
        TakeFailures(failures);
    }
    Report(failures, result, p ? 1 : 0, n);
    return result;
}

void MemoryManager::GetMemoryStatus(MemoryStatusRecord& record, int32_t kind)
{
    record.Clear();
    // Under the memory lock rather than only the services' state lock: the bank figures read the
    // banks' own headers, which a concurrent compaction could unmap.
    MemoryLock guard(lock_);
    bankCaches_.DrainAll();
    if (kind == 0)
        banks_.FillStatus(record);
    else if (pool_.exists())
        pool_.FillStatus(record, caches_.Figures());
    else
        record.words[MemoryStatusRecord::kBanks] = 1;
}

std::string MemoryManager::StatisticsText()
{
    MemoryLock guard(lock_);
    bankCaches_.DrainAll();
    return banks_.StatisticsText();
}

int32_t MemoryManager::GetBankBytes()
{
    MemoryLock guard(lock_);
    return static_cast<int32_t>(banks_.bankBytes());
}

void MemoryManager::Compact()
{
    MemoryLock guard(lock_);
    // Parked blocks go back to the banks first, so the compaction finds them free.
    bankCaches_.DrainAll();
    banks_.Compact();
}

} // namespace quellar
