#include "kernel/memory/MemoryManager.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace quellar;

namespace {

MemoryManager& Manager()
{
    static MemoryManager manager(MemoryBlockPool::kStandardBytes);
    return manager;
}

} // namespace

// A pool block (up to 96 bytes): a constant-time pop and push under the memory lock.
static void BM_PoolAllocFree(benchmark::State& state)
{
    MemoryManager& memory = Manager();
    for (auto _ : state) {
        void* p = memory.Alloc(64);
        benchmark::DoNotOptimize(p);
        memory.Free(p);
    }
}
BENCHMARK(BM_PoolAllocFree)->Threads(1)->Threads(4);

// A bank block with a few dozen others live, so the free list and the merges do some work.
static void BM_BankAllocFree(benchmark::State& state)
{
    MemoryManager& memory = Manager();
    const auto size = static_cast<size_t>(state.range(0));
    std::vector<void*> live;
    for (int i = 0; i < 32; ++i)
        live.push_back(memory.Alloc(size + static_cast<size_t>(i) * 16));
    size_t next = 0;
    for (auto _ : state) {
        memory.Free(live[next]);
        live[next] = memory.Alloc(size + next * 16);
        benchmark::DoNotOptimize(live[next]);
        next = (next + 1) % live.size();
    }
    for (void* p : live)
        memory.Free(p);
}
BENCHMARK(BM_BankAllocFree)->Arg(128)->Arg(4096)->Arg(65536);

// Growing a buffer by Realloc, as a memory block does.
static void BM_ReallocGrowth(benchmark::State& state)
{
    MemoryManager& memory = Manager();
    for (auto _ : state) {
        void* p = nullptr;
        for (size_t n = 32; n <= 64 * 1024; n *= 2)
            p = memory.Realloc(p, n, 1);
        memory.Free(p);
    }
}
BENCHMARK(BM_ReallocGrowth);
