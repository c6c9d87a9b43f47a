/*
 * Times an array and a sorted list of boxed integers: appending, enumerating, sorting, and
 * replacing keys. Each benchmark first calls EnsureServices, since the objects it creates need the
 * process's services, and then fills its container from RandomInts. The vector that RandomInts
 * returns holds a reference to each value for the whole benchmark, so raw pointers taken from it
 * stay valid while the container drops and takes them again.
 */
#include "kernel/container/Comparators.h"
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/container/QuellarSmartSortedList.h"
#include "kernel/services/Create.h"
#include "kernel/value/BoxedValues.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace quellar;

namespace {

// The containers allocate through the process's services object; one serves the whole run.
struct RunningServices {
    RunningServices()
    {
        // The object is made the process's services before it is initialised, and the destructor
        // undoes the two steps in reverse order.
        SetProcessServices(&services);
        services.Initialize(0);
    }
    ~RunningServices()
    {
        services.Uninitialize(0);
        SetProcessServices(nullptr);
    }
    QuellarServices services{nullptr, size_t{0}};
};

void EnsureServices()
{
    // Built on the first call and destroyed at program exit; later calls cost only the check.
    // Containers are local to the benchmarks, so they are gone before it is.
    static RunningServices running;
}

std::vector<QuellarPtr<QuellarInt>> RandomInts(size_t count)
{
    // The fixed seed gives the same values in the same order on every run, which keeps the times
    // comparable.
    std::mt19937 random(3);
    std::vector<QuellarPtr<QuellarInt>> values;
    for (size_t i = 0; i < count; ++i) {
        values.push_back(Create<QuellarInt>());
        values.back()->Set(static_cast<int32_t>(random()));
    }
    return values;
}

} // namespace

// Appending grows the slot table by powers of two; Clear keeps its room.
static void BM_ArrayAppend(benchmark::State& state)
{
    EnsureServices();
    auto array = Create<QuellarSmartArray>();
    const auto values = RandomInts(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        for (const auto& value : values)
            array->Add(value.get());
        array->Clear();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ArrayAppend)->Arg(64)->Arg(4096);

// Enumerating an unchanged array again and again reuses its cached enumerator.
static void BM_ArrayRepeatedEnumeration(benchmark::State& state)
{
    EnsureServices();
    auto array = Create<QuellarSmartArray>();
    const auto values = RandomInts(64);
    for (const auto& value : values)
        array->Add(value.get());
    for (auto _ : state) {
        QuellarPtr<EnumeratorInterface> enumerator;
        array->GetEnumerator(enumerator, 0);
        while (enumerator->MoveNext()) {
            InterfaceView* element = nullptr;
            benchmark::DoNotOptimize(enumerator->Current(element));
        }
    }
}
BENCHMARK(BM_ArrayRepeatedEnumeration);

static void BM_ArraySort(benchmark::State& state)
{
    EnsureServices();
    auto ints = Create<ComparatorInterface>(QuellarIntComparator::kPrimaryId);
    const auto values = RandomInts(10'000);
    auto array = Create<QuellarSmartArray>();
    for (auto _ : state) {
        // Sort leaves the array ordered, so each iteration puts the values back in their random
        // order first. The refill is kept out of the time.
        state.PauseTiming();
        array->Clear();
        for (const auto& value : values)
            array->Add(value.get());
        state.ResumeTiming();
        array->Sort(ints.get());
    }
}
BENCHMARK(BM_ArraySort);

// A bank replacing a value: removal then insertion, which the spare node makes allocation-free.
static void BM_SortedListReplace(benchmark::State& state)
{
    EnsureServices();
    auto ints = Create<ComparatorInterface>(QuellarIntComparator::kPrimaryId);
    auto list = Create<QuellarSmartSortedList>();
    list->SetComparator(ints.get());
    const auto keys = RandomInts(1024);
    for (const auto& key : keys)
        list->AddKey(key.get());
    size_t next = 0;
    for (auto _ : state) {
        // The vector's own reference keeps the key alive between its removal and its insertion.
        InterfaceView* key = keys[next].get();
        list->RemoveAll(key, nullptr);
        list->Add(key, key);
        next = (next + 1) % keys.size();
    }
}
BENCHMARK(BM_SortedListReplace);
