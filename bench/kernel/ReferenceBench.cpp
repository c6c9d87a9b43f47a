/*
 * Measures copying and dropping one shared reference from 1, 2 and 4 threads, then the
 * single-threaded cost of an uncontended lock and unlock pair, entered through Lock and through
 * LockFast.
 */
#include "kernel/lock/QuellarLock.h"
#include "kernel/object/QuellarPtr.h"
#include "tests/support/FakeObject.h"

#include <benchmark/benchmark.h>

using namespace quellar;

// Taking and dropping a reference: the hottest path of the object model, shared across threads.
static void BM_TakeAndDropReference(benchmark::State& state)
{
    static QuellarPtr<> shared;
    // Only thread 0 writes the shared pointer. The barriers at the start and end of the benchmark
    // loop keep other threads from copying it before this or after the reset.
    if (state.thread_index() == 0)
        shared = QuellarPtr<>((new testing::FakeObject("Bench", 900, {}))->mainView());
    for (auto _ : state) {
        QuellarPtr<> local = shared;
        benchmark::DoNotOptimize(local.get());
    }
    if (state.thread_index() == 0)
        shared = nullptr;
}
BENCHMARK(BM_TakeAndDropReference)->Threads(1)->Threads(2)->Threads(4);

static void BM_UncontendedLock(benchmark::State& state)
{
    QuellarLock lock;
    for (auto _ : state) {
        lock.Lock();
        lock.Unlock();
    }
}
BENCHMARK(BM_UncontendedLock);

static void BM_UncontendedLockFast(benchmark::State& state)
{
    QuellarLock lock;
    for (auto _ : state) {
        lock.LockFast();
        lock.Unlock();
    }
}
BENCHMARK(BM_UncontendedLockFast);
