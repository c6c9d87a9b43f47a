/*
 * Serves common-size bank blocks from per-thread stacks without the memory lock and gives them
 * back to the banks on demand. Alloc and Free work between TryEnter and Leave; DrainAll and Drain
 * run under the memory lock and take a cache over once its thread is out. Free parks a block whose
 * tags it can check in a learnt bank, and Alloc pops it again. What the parked blocks served is
 * counted in the cache and reaches the shared counters at a drain.
 */
#include "kernel/memory/BankBlockCaches.h"

#include "os/Primitives.h"

#include <new>
#include <thread>

namespace quellar {

thread_local constinit ThreadBlockSlot BankBlockCaches::t_slot{};

void* BankBlockCache::Alloc(size_t n)
{
    // The class comes from the rounded need: 112 maps to class 0 and 512 to class 25. A size
    // outside that range returns before TryEnter and so owes no Leave.
    const int32_t sizeClass = ClassOf(MemoryBankAllocator::NeedFor(n));
    if (sizeClass < 0 || !TryEnter())
        return nullptr;
    void* block = nullptr;
    if (depth[sizeClass] > 0) {
        block = parked[sizeClass][--depth[sizeClass]];
        --parkedCount;
        MemoryBankAllocator::SetParked(block, false);
        ++allocations;
        bytes += n;
    }
    Leave();
    return block;
}

bool BankBlockCache::Free(void* p)
{
    if (!TryEnter())
        return false;
    const auto* byte = static_cast<const unsigned char*>(p);
    // Stays -1 when p lies in no learnt bank or its tags do not read as a block in use. A block
    // already parked fails that check too, so a repeated free cannot put it on the stack twice.
    int64_t size = -1;
    for (int32_t i = 0; i < knownCount; ++i) {
        if (byte >= known[i].memory && byte < known[i].memory + known[i].size) {
            size = MemoryBankAllocator::UsedSizeIn(known[i].memory, known[i].size, p);
            break;
        }
    }
    const int32_t sizeClass = size < 0 ? -1 : ClassOf(static_cast<size_t>(size));
    const bool parks = sizeClass >= 0 && depth[sizeClass] < kDepth;
    if (parks) {
        MemoryBankAllocator::SetParked(p, true);
        parked[sizeClass][depth[sizeClass]++] = p;
        ++parkedCount;
        if (firstParkedAt < 0)
            firstParkedAt = banks->Now();
    }
    Leave();
    return parks;
}

void BankBlockCache::Learn(const unsigned char* memory, size_t size)
{
    for (int32_t i = 0; i < knownCount; ++i) {
        if (known[i].memory == memory)
            return;
    }
    if (knownCount < kKnownBanks) {
        known[knownCount++] = {memory, size};
        return;
    }
    // With four banks known, the fifth replaces slot 0, the next one slot 1, and so on round.
    known[nextToReplace] = {memory, size};
    nextToReplace = (nextToReplace + 1) % kKnownBanks;
}

BankBlockCaches::BankBlockCaches(MemoryBankAllocator& banks, QuellarLock& memoryLock,
    std::atomic<int32_t>& allocationCalls, std::atomic<int32_t>& bankAllocations)
    : ThreadBlockOwner(memoryLock)
    , banks_(banks)
    , fenced_(os::HeavyFenceAvailable())
    , allocationCalls_(allocationCalls)
    , bankAllocations_(bankAllocations)
{
    banks_.SetUnmapListener(this);
}

BankBlockCaches::~BankBlockCaches()
{
    // The threads free their caches; the parked blocks go with the banks.
    CutLoose();
    // The banks outlive this object, so a later compaction must not call it.
    banks_.SetUnmapListener(nullptr);
}

ThreadBlock* BankBlockCaches::MakeBlock()
{
    auto* cache = new (std::nothrow) BankBlockCache;
    if (cache) {
        cache->banks = &banks_;
        cache->fenced = fenced_;
    }
    return cache;
}

void BankBlockCaches::Retire(ThreadBlock& block)
{
    Drain(static_cast<BankBlockCache&>(block), false);
}

void BankBlockCaches::LearnBankOf(BankBlockCache& cache, const void* p)
{
    const int32_t index = banks_.BankIndexOf(p);
    if (index < 0)
        return;
    const MemoryBankAllocator::Bank& bank = banks_.bank(index);
    // A dedicated bank has no block tags for Free to check.
    if (!bank.dedicated)
        cache.Learn(bank.memory, bank.size);
}

void BankBlockCaches::BeforeSharedBankUnmap()
{
    DrainAll(true);
}

void BankBlockCaches::DrainAll(bool forgetBanks)
{
    if (!first())
        return;
    // The flags go up before the fence, so that one fence covers all the caches; busy may be read
    // only after it.
    for (BankBlockCache* cache = first(); cache; cache = cache->next())
        cache->draining.store(true, std::memory_order_seq_cst);
    if (fenced_)
        os::HeavyFence();
    for (BankBlockCache* cache = first(); cache; cache = cache->next()) {
        // The thread is busy for a few instructions at a time, and never while it waits.
        while (cache->busy.load(std::memory_order_seq_cst))
            std::this_thread::yield();
        Drain(*cache, forgetBanks);
        // Lowered after the drain with release order, so a thread that sees it down also sees the
        // emptied stacks.
        cache->draining.store(false, std::memory_order_release);
    }
}

void BankBlockCaches::Drain(BankBlockCache& cache, bool forgetBanks)
{
    for (int32_t sizeClass = 0; sizeClass < BankBlockCache::kClasses; ++sizeClass) {
        for (int32_t i = 0; i < cache.depth[sizeClass]; ++i)
            banks_.ReleaseParked(cache.parked[sizeClass][i], cache.firstParkedAt);
        cache.depth[sizeClass] = 0;
    }
    cache.parkedCount = 0;
    cache.firstParkedAt = -1;
    if (cache.allocations > 0) {
        banks_.CountParkedAllocations(cache.allocations, cache.bytes);
        // Every writer holds the memory lock.
        const auto served = static_cast<int32_t>(cache.allocations);
        allocationCalls_.store(allocationCalls_.load(std::memory_order_relaxed) + served, std::memory_order_relaxed);
        bankAllocations_.store(bankAllocations_.load(std::memory_order_relaxed) + served, std::memory_order_relaxed);
        cache.allocations = 0;
        cache.bytes = 0;
    }
    // Free reads tags inside the known ranges without the lock, so they must be dropped before a
    // bank is unmapped.
    if (forgetBanks) {
        cache.knownCount = 0;
        cache.nextToReplace = 0;
    }
}

} // namespace quellar
