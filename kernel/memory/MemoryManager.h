#pragma once

#include "kernel/lock/QuellarLock.h"
#include "kernel/memory/BankBlockCaches.h"
#include "kernel/memory/MemoryBankAllocator.h"
#include "kernel/memory/MemoryBlockPool.h"
#include "kernel/memory/MemoryStatusRecord.h"
#include "kernel/memory/PoolBlockCaches.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quellar {

// Receives the out-of-memory reports of the memory manager (QuellarServices::OutOfMemory).
// Called outside the memory lock.
class OutOfMemoryHandler {
public:
    virtual void OutOfMemory(int32_t reallocFlag, int64_t size) = 0;

protected:
    ~OutOfMemoryHandler() = default;
};

// The memory manager of the services object: the 96-byte block pool, the bank
// allocator, the memory lock that guards both, and the two services counters these paths bump.
// QuellarServices embeds one and forwards Alloc, Free, Realloc, GetMemoryStatus,
// GetStatisticsText, GetBankBytes and the housekeeping compaction to it.
//
// Each thread allocates and frees pool blocks through a small cache of its own (PoolBlockCaches),
// which it refills and drains in batches under the memory lock. Cached blocks count as free: the
// status record, the statistics and the pool accessor add every cache's unsettled counts to the
// pool's, so that the figures are exactly what they would be without the caches (for a snapshot
// taken while other threads allocate, within the slack that reading without their lock gives).
// A thread's cache returns its blocks when the thread ends.
//
// A bank block of a common size (up to 512 bytes) that a thread frees is parked in a cache of
// that thread's (BankBlockCaches) and serves its next request of that size. Every reader of the
// bank figures and counters, and the housekeeping compaction, first releases the parked blocks of
// every thread, so the figures read as if each free had gone straight to the banks.
//
// With QUELLAR_PLAIN_HEAP defined (sanitizer builds) Alloc, Free and Realloc forward to malloc,
// free and realloc so that the sanitizer sees real block bounds; no pool is made then, the counters
// still count, and failures are still reported.
class MemoryManager {
public:
#ifdef QUELLAR_PLAIN_HEAP
    static constexpr bool kPlainHeap = true;
#else
    static constexpr bool kPlainHeap = false;
#endif
    static constexpr int32_t kPoolThreshold = 5'529'600; // available memory / 8 must exceed it

    // The pool size of the services: 3,686,400 bytes when availableMemory / 8
    // (truncating) is greater than 5,529,600, else 0 (no pool).
    static int32_t PoolBytesFor(int32_t availableMemory);

    // poolBytes 0: no pool. The handler may be null; it must outlive the manager.
    explicit MemoryManager(size_t poolBytes, OutOfMemoryHandler* outOfMemory = nullptr);
    // Unmaps every bank, last first, then the pool.
    ~MemoryManager() = default;
    MemoryManager(const MemoryManager&) = delete;
    MemoryManager& operator=(const MemoryManager&) = delete;

    // QuellarServices::Alloc: a pool block for up to 96 bytes while the pool has one, else a bank
    // block; null (after reporting out of memory) when nothing can serve it.
    void* Alloc(size_t n);
    // QuellarServices::Free: 0 when released (a pool address or null included), -1 when no bank
    // owns p.
    int32_t Free(void* p);
    // QuellarServices::Realloc: the new block (possibly p) or null; with keep 0 the contents need
    // not survive. The old block is untouched on failure.
    void* Realloc(void* p, size_t n, int32_t keep);
    // QuellarServices::GetMemoryStatus: zeroes the record, then fills the bank figures (kind 0) or
    // the pool figures (any other kind; all zero but banks = 1 without a pool).
    void GetMemoryStatus(MemoryStatusRecord& record, int32_t kind);
    // The 8-bit two-line bank statistics text; zeroes its requests and bytes counters.
    std::string StatisticsText();
    // The sum of the bank sizes.
    int32_t GetBankBytes();
    // The housekeeping entry: compacts the banks.
    void Compact();

    // The services counters "allocation calls" and "bank allocations".
    int32_t allocationCalls();
    int32_t bankAllocations();
    void ResetCounters();

    QuellarLock& memoryLock() { return lock_; }
    // The pool's figures with what the thread caches did (pool status, release statistics).
    MemoryBlockPool::Figures PoolFigures();
    int32_t poolBlockCount() const { return pool_.blockCount(); }
    size_t poolBytes() const { return pool_.bytes(); }
    // Direct access for tests, after the calling thread's cache is settled into it; the pool's own
    // figures leave out what other threads' caches did since they last refilled or drained.
    const MemoryBlockPool& pool();
    // Direct access for tests, after every thread's parked bank blocks are released.
    const MemoryBankAllocator& banks();

private:
    struct MappingFailures {
        int64_t sizes[MemoryBankAllocator::kMaxPendingFailures] = {};
        int32_t count = 0;
    };

    void* ReallocLocked(void* p, size_t n, bool keep);
    // `learner`: the calling thread's bank block cache, told the bank of the result.
    void* AllocLocked(size_t n, BankBlockCache* learner);
    // The locked halves of the cached paths: refill, or drain, then serve.
    void* AllocThroughCache(PoolBlockCache& cache, size_t n);
    // Memory lock held: allocation from the pool, else the banks.
    void* AllocFromPoolOrBanks(size_t n);
    void FreeThroughCache(PoolBlockCache& cache);
    void TakeFailures(MappingFailures& failures);
    void Report(const MappingFailures& failures, void* result, int32_t reallocFlag, size_t n);

    QuellarLock lock_;
    std::atomic<int32_t> allocationCalls_{0};
    std::atomic<int32_t> bankAllocations_{0};
    OutOfMemoryHandler* outOfMemory_;
    // Declared before the banks so that the banks go first.
    MemoryBlockPool pool_;
    MemoryBankAllocator banks_;
    // Declared last so that the caches are cut loose before anything they point to goes.
    PoolBlockCaches caches_{pool_, lock_, allocationCalls_};
    BankBlockCaches bankCaches_{banks_, lock_, allocationCalls_, bankAllocations_};
};

} // namespace quellar
