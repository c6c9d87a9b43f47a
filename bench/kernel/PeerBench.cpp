// Each kernel facility beside its standard peer, in pairs named BM_<Case>_Ours and BM_<Case>_Peer
// with the same arguments, so that tools/bench-ratios.py can print ours/peer from one run.
#include "kernel/container/Comparators.h"
#include "kernel/container/QuellarSmartSortedList.h"
#include "kernel/container/SmartHash.h"
#include "kernel/event/EventManager.h"
#include "kernel/lock/QuellarLock.h"
#include "kernel/services/Create.h"
#include "kernel/string/StringConstructorInterface.h"
#include "kernel/text/StringBuilder.h"
#include "kernel/value/BoxedValues.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

using namespace quellar;

namespace {

struct RunningServices {
    RunningServices()
    {
        SetProcessServices(&services);
        services.Initialize(0);
    }
    ~RunningServices()
    {
        services.Uninitialize(0);
        SetProcessServices(nullptr);
    }
    // The pool the program gets with enough memory, as the peers have their allocator's fast paths.
    QuellarServices services{nullptr, std::nullopt};
};

// Starts the services on the first call and returns the one object after that. The initialisation
// of a local static is thread-safe, so when several benchmark threads arrive together one builds
// it and the others wait. Benchmarks that use only Create call this for its effect and ignore the
// result.
QuellarServices& Services()
{
    static RunningServices running;
    return running.services;
}

// None is above 96 bytes, the largest block the pool serves, so this set stays off the banks.
constexpr size_t kSmallSizes[] = {16, 24, 40, 48, 64, 72, 88, 96};

QuellarPtr<QuellarInt> Boxed(int32_t value)
{
    QuellarPtr<QuellarInt> boxed = Create<QuellarInt>();
    boxed->Set(value);
    return boxed;
}

} // namespace

// ---- Memory ---------------------------------------------------------------------------------------

// Allocating and freeing blocks of the given sizes in turn, each thread starting at its own size.
template<size_t N, class Alloc, class Free>
static void AllocFreeInTurn(benchmark::State& state, const size_t (&sizes)[N], Alloc alloc, Free free)
{
    // The offset keeps threads from asking for the same size in step. With the small sizes, thread
    // 0 begins at 16 bytes and thread 3 at 48, and the remainder by N then takes each through the
    // whole table again and again.
    size_t next = static_cast<size_t>(state.thread_index());
    for (auto _ : state) {
        void* p = alloc(sizes[next++ % N]);
        benchmark::DoNotOptimize(p);
        free(p);
    }
}

// The table must come by reference: as an array it still carries its length, which AllocFreeInTurn
// deduces as N. Passed by value it would decay to a pointer and the call would not compile.
static void ServicesAllocFree(benchmark::State& state, const auto& sizes)
{
    QuellarServices& services = Services();
    AllocFreeInTurn(state, sizes, [&](size_t n) { return services.Alloc(n); }, [&](void* p) { services.Free(p); });
}

static void MallocFree(benchmark::State& state, const auto& sizes)
{
    AllocFreeInTurn(state, sizes, [](size_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
}

static void BM_SmallAllocFree_Ours(benchmark::State& state)
{
    ServicesAllocFree(state, kSmallSizes);
}
// Wall-clock time is used because a thread asleep on a lock burns no CPU time, so CPU time would
// hide the waiting that the threaded runs are meant to show.
BENCHMARK(BM_SmallAllocFree_Ours)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

static void BM_SmallAllocFree_Peer(benchmark::State& state)
{
    MallocFree(state, kSmallSizes);
}
BENCHMARK(BM_SmallAllocFree_Peer)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// Blocks of 64 to 200 bytes, as the media pipeline's threads ask for them: pool and bank sizes mixed.
constexpr size_t kMixedSizes[] = {64, 200, 96, 128, 80, 176, 112, 160, 144, 192};

// Of the ten sizes, 64, 96 and 80 are within the pool's 96 bytes and the other seven go past it.
static void BM_MixedAllocFree_Ours(benchmark::State& state)
{
    ServicesAllocFree(state, kMixedSizes);
}
BENCHMARK(BM_MixedAllocFree_Ours)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

static void BM_MixedAllocFree_Peer(benchmark::State& state)
{
    MallocFree(state, kMixedSizes);
}
BENCHMARK(BM_MixedAllocFree_Peer)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

// A 200-byte block, past the pool: the banks' own path, lock included.
static void BM_BankAllocFree200_Ours(benchmark::State& state)
{
    QuellarServices& services = Services();
    for (auto _ : state) {
        void* p = services.Alloc(200);
        benchmark::DoNotOptimize(p);
        services.Free(p);
    }
}
BENCHMARK(BM_BankAllocFree200_Ours);

static void BM_BankAllocFree200_Peer(benchmark::State& state)
{
    for (auto _ : state) {
        void* p = std::malloc(200);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_BankAllocFree200_Peer);

// A bank block of 100 bytes with n free blocks of another size lying about (every other block of
// a run freed, so none merge).
template<class Alloc, class Free>
static void BankWithFreeBlocks(benchmark::State& state, Alloc alloc, Free free)
{
    // For n = 1,000 the run has 2,000 blocks, and the 1,000 at even positions are freed. The
    // blocks left at odd positions lie between the holes and keep them apart until the timed loop
    // has ended.
    const auto n = static_cast<size_t>(state.range(0));
    std::vector<void*> run;
    for (size_t i = 0; i < 2 * n; ++i)
        run.push_back(alloc(200));
    // The freed slots become null, so the closing loop frees no block twice. It does pass those
    // nulls on, so the given free function has to accept null.
    for (size_t i = 0; i < run.size(); i += 2)
        free(std::exchange(run[i], nullptr));
    for (auto _ : state) {
        // 100 bytes is just past the pool's limit of 96, so this request goes to the banks as the
        // 200-byte blocks did.
        void* p = alloc(100);
        benchmark::DoNotOptimize(p);
        free(p);
    }
    for (void* p : run)
        free(p);
}

static void BM_BankWithFreeBlocks_Ours(benchmark::State& state)
{
    QuellarServices& services = Services();
    BankWithFreeBlocks(state, [&](size_t n) { return services.Alloc(n); }, [&](void* p) { services.Free(p); });
}
BENCHMARK(BM_BankWithFreeBlocks_Ours)->Arg(1'000)->Arg(10'000)->Arg(100'000);

static void BM_BankWithFreeBlocks_Peer(benchmark::State& state)
{
    BankWithFreeBlocks(state, [](size_t n) { return std::malloc(n); }, [](void* p) { std::free(p); });
}
BENCHMARK(BM_BankWithFreeBlocks_Peer)->Arg(1'000)->Arg(10'000)->Arg(100'000);

// ---- Objects and strings ----------------------------------------------------------------------------

static void BM_CreateBoxedInt_Ours(benchmark::State& state)
{
    // Create needs running services, so they are started before the loop, and their start-up stays
    // out of the time.
    Services();
    for (auto _ : state) {
        QuellarPtr<QuellarInt> boxed = Create<QuellarInt>();
        benchmark::DoNotOptimize(boxed.get());
    }
}
BENCHMARK(BM_CreateBoxedInt_Ours);

static void BM_CreateBoxedInt_Peer(benchmark::State& state)
{
    for (auto _ : state) {
        auto boxed = std::make_unique<int>(0);
        benchmark::DoNotOptimize(boxed.get());
    }
}
BENCHMARK(BM_CreateBoxedInt_Peer);

// Formatting "%s=%d" into a new string of either width; `format` makes one.
template<class Result, class Format>
static void FormatIntoNewString(benchmark::State& state, Format format)
{
    Services();
    // The constructor object is made once, outside the loop. The result string is made and
    // released inside it, so the time holds the formatting, the allocation and the release of one
    // string.
    QuellarPtr<StringConstructorInterface> strings = Create<StringConstructorInterface>();
    int32_t value = 0;
    for (auto _ : state) {
        Result text;
        format(*strings, text, value++);
        benchmark::DoNotOptimize(text.get());
    }
}

static void BM_Format8_Ours(benchmark::State& state)
{
    FormatIntoNewString<StringPtr>(state, [](StringConstructorInterface& strings, StringPtr& text, int32_t value) {
        strings.Format8(text, "%s=%d", "width", value);
    });
}
BENCHMARK(BM_Format8_Ours);

static void BM_Format8_Peer(benchmark::State& state)
{
    int32_t value = 0;
    for (auto _ : state) {
        char buffer[64];
        // The longest result for a non-negative int, "width=2147483647", has 16 characters. The
        // buffer therefore can't cut it short, and the returned length can be used as it is.
        const int length = std::snprintf(buffer, sizeof buffer, "%s=%d", "width", value++);
        std::string text(buffer, static_cast<size_t>(length));
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_Format8_Peer);

static void BM_Format16_Ours(benchmark::State& state)
{
    FormatIntoNewString<UStringPtr>(state, [](StringConstructorInterface& strings, UStringPtr& text, int32_t value) {
        // Only the format is 16-bit here; the argument for %s stays an 8-bit string, as in
        // Format8.
        strings.Format16(text, u"%s=%d", "width", value);
    });
}
BENCHMARK(BM_Format16_Ours);

// The peer of the UTF-16 result is the same 8-bit formatting: the standard library has no
// char16_t printf.
static void BM_Format16_Peer(benchmark::State& state)
{
    // The two peers do identical work, so their times differ by noise only, and the 16-bit ratio
    // also contains the cost of the wider characters.
    BM_Format8_Peer(state);
}
BENCHMARK(BM_Format16_Peer);

static void BM_ShortString_Ours(benchmark::State& state)
{
    Services();
    QuellarPtr<StringConstructorInterface> strings = Create<StringConstructorInterface>();
    for (auto _ : state) {
        StringPtr text;
        strings->FromText8(text, "abcdefgh", 8);
        benchmark::DoNotOptimize(text.get());
    }
}
BENCHMARK(BM_ShortString_Ours);

static void BM_ShortString_Peer(benchmark::State& state)
{
    for (auto _ : state) {
        // Eight characters fit the buffer that the common standard libraries keep inside
        // std::string itself, so this peer normally makes no heap allocation. Read the ratio with
        // that in mind.
        std::string text("abcdefgh", 8);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_ShortString_Peer);

// Appending one unit at a time to a text of n units, cost per append.
static void BM_BuilderAppend_Ours(benchmark::State& state)
{
    const auto n = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        // A new builder for each iteration puts the growth from empty into the time. The item
        // count below is iterations times n, which turns the result into a cost per append: a
        // builder that copied its text on every append would show a rate falling as n rises.
        QuellarUStringBuilder builder;
        for (int32_t i = 0; i < n; ++i)
            builder.AppendChar(u'x');
        benchmark::DoNotOptimize(builder.GetText());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BuilderAppend_Ours)->Arg(1'000)->Arg(10'000)->Arg(100'000);

static void BM_BuilderAppend_Peer(benchmark::State& state)
{
    const auto n = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        std::u16string text;
        for (int32_t i = 0; i < n; ++i)
            text.push_back(u'x');
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_BuilderAppend_Peer)->Arg(1'000)->Arg(10'000)->Arg(100'000);

// ---- Locks ------------------------------------------------------------------------------------------

static void BM_UncontendedLock_Ours(benchmark::State& state)
{
    // The lock belongs to this call and no second thread touches it, so the loop measures the bare
    // cost of taking and releasing it.
    QuellarLock lock;
    for (auto _ : state) {
        lock.Lock();
        lock.Unlock();
    }
}
BENCHMARK(BM_UncontendedLock_Ours);

static void BM_UncontendedLock_Peer(benchmark::State& state)
{
    std::mutex lock;
    for (auto _ : state) {
        lock.lock();
        lock.unlock();
    }
}
BENCHMARK(BM_UncontendedLock_Peer);

static void BM_IncrementUnderLock_Ours(benchmark::State& state)
{
    // Static, so that all eight threads contend for one lock and one counter; locals would give
    // each thread its own. The counter is a plain integer and relies on the lock alone, so the
    // increment must stay between Lock and Unlock.
    static QuellarLock lock;
    static int64_t counter = 0;
    for (auto _ : state) {
        lock.Lock();
        benchmark::DoNotOptimize(++counter);
        lock.Unlock();
    }
}
BENCHMARK(BM_IncrementUnderLock_Ours)->Threads(8)->UseRealTime();

static void BM_IncrementUnderLock_Peer(benchmark::State& state)
{
    static std::mutex lock;
    static int64_t counter = 0;
    for (auto _ : state) {
        lock.lock();
        benchmark::DoNotOptimize(++counter);
        lock.unlock();
    }
}
BENCHMARK(BM_IncrementUnderLock_Peer)->Threads(8)->UseRealTime();

// A thread holding the lock 200 us at a time and taking it again at once (argument 0) or after
// 20 us outside it, and another asking for it every 200 us: how long the asker waits, median and
// longest, as the counters median_wait_us and max_wait_us.
template<class Lock, class Unlock>
static void WaitBesideABusyHolder(benchmark::State& state, Lock lock, Unlock unlock)
{
    using Clock = std::chrono::steady_clock;
    // Spins on the clock instead of sleeping, because a sleep of 20 us can overshoot by far more
    // than its length and would let the holder's processor go idle.
    const auto busyFor = [](std::chrono::microseconds span) {
        for (const auto until = Clock::now() + span; Clock::now() < until;) {
        }
    };
    const std::chrono::microseconds gap(state.range(0));
    // Relaxed order is enough for both flags, as no other data is published through them. The flag
    // for holding is set again on every turn and never cleared: it tells only that the holder has
    // had the lock once.
    std::atomic<bool> done { false };
    std::atomic<bool> holding { false };
    std::thread holder([&] {
        while (!done.load(std::memory_order_relaxed)) {
            lock();
            holding.store(true, std::memory_order_relaxed);
            busyFor(std::chrono::microseconds(200));
            unlock();
            // With a gap of 0 the holder goes from unlock straight back to lock, the hardest case
            // for a waiter. With 20 it leaves the lock free for about a tenth of the time it holds
            // it.
            if (gap.count() > 0)
                busyFor(gap);
        }
    });
    // Waits for the holder's first turn, so that the first sample isn't taken before there is any
    // contention.
    while (!holding.load(std::memory_order_relaxed))
        std::this_thread::yield();
    std::vector<double> waits;
    for (auto _ : state) {
        // The clock is read on both sides of the lock call alone, so the sample leaves out the
        // unlock and the sleep. The library's own time per iteration includes that sleep of at
        // least 200 us, so the answer is in the two counters.
        const auto asked = Clock::now();
        lock();
        const auto got = Clock::now();
        unlock();
        waits.push_back(std::chrono::duration<double, std::micro>(got - asked).count());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The holder's closure refers to locals of this function, so it must be joined before they go
    // out of scope. It looks at the flag once per turn and may finish one more hold first.
    done.store(true, std::memory_order_relaxed);
    holder.join();
    std::sort(waits.begin(), waits.end());
    // With the 300 samples of the registrations below, this is index 150 of the sorted waits, the
    // upper of the two middle ones. There must be at least one sample, or both reads would go
    // outside the vector.
    state.counters["median_wait_us"] = waits[waits.size() / 2];
    state.counters["max_wait_us"] = waits.back();
}

static void BM_WaitBesideABusyHolder_Ours(benchmark::State& state)
{
    QuellarLock lock;
    WaitBesideABusyHolder(state, [&] { lock.Lock(); }, [&] { lock.Unlock(); });
}
// The fixed count gives both sides the same number of samples, so their longest waits can be
// compared; a maximum tends to grow with the number of samples.
BENCHMARK(BM_WaitBesideABusyHolder_Ours)->Arg(0)->Arg(20)->Iterations(300)->UseRealTime();

static void BM_WaitBesideABusyHolder_Peer(benchmark::State& state)
{
    std::mutex lock;
    WaitBesideABusyHolder(state, [&] { lock.lock(); }, [&] { lock.unlock(); });
}
BENCHMARK(BM_WaitBesideABusyHolder_Peer)->Arg(0)->Arg(20)->Iterations(300)->UseRealTime();

// ---- Events -----------------------------------------------------------------------------------------

namespace {

// Bases are constructed in the order listed, so ObjectBase has to come first: its reference block
// is handed to the constructor of EventSinkInterface.
struct CountingSink final : ObjectBase, EventSinkInterface {
    CountingSink()
        : EventSinkInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The sink answers to its own interface and to the general id, and gives null for any
        // other.
        return id == EventSinkInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    ResultCode HandleEvent(InterfaceView*) override
    {
        ++count;
        return Result::Ok;
    }
    int64_t count = 0;
};

// An event manager delivering to a counting sink, with `delayed` events pending an hour ahead.
class PumpedManager {
public:
    // The services have to run before the first Create, and the sink is in place before any event
    // is posted. The one boxed event is posted again and again, so posting never includes the
    // making of an event.
    explicit PumpedManager(int64_t delayed)
    {
        Services();
        sink = QuellarPtr<CountingSink>(new CountingSink);
        manager = Create<EventManager>();
        event = Boxed(1);
        manager->SetHandler(sink.get(), 1, nullptr);
        for (int64_t i = 0; i < delayed; ++i)
            manager->PostDelayed(event.get(), 3'600'000);
    }
    // The manager is cleared and let go of the sink while both are still alive. The members are
    // then destroyed in reverse order of declaration, the event first, then the manager, then the
    // sink.
    ~PumpedManager()
    {
        manager->Clear();
        manager->SetHandler(nullptr, 1, nullptr);
    }
    // Copies would share the manager, and the first one destroyed would clear it and take away the
    // handler under the other.
    PumpedManager(const PumpedManager&) = delete;
    PumpedManager& operator=(const PumpedManager&) = delete;

    QuellarPtr<CountingSink> sink;
    QuellarPtr<EventManager> manager;
    QuellarPtr<QuellarInt> event;
};

} // namespace

// Posting n events and one owner-pumped pass delivering them, cost per event.
static void BM_EventPostDispatch_Ours(benchmark::State& state)
{
    const auto n = static_cast<int32_t>(state.range(0));
    // No delayed events, so the pass has only the posted ones to deal with.
    PumpedManager pumped(0);
    for (auto _ : state) {
        for (int32_t i = 0; i < n; ++i)
            pumped.manager->Post(pumped.event.get());
        pumped.manager->DispatchPending(0);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_EventPostDispatch_Ours)->Arg(1'000)->Arg(16'000);

static void BM_EventPostDispatch_Peer(benchmark::State& state)
{
    const auto n = static_cast<int32_t>(state.range(0));
    std::mutex lock;
    std::condition_variable posted;
    // The queue holds shared pointers, so each post copies one and pays for a reference count, as
    // an owning event queue must.
    std::deque<std::shared_ptr<int>> queue;
    auto event = std::make_shared<int>(1);
    int64_t count = 0;
    for (auto _ : state) {
        for (int32_t i = 0; i < n; ++i) {
            std::lock_guard guard(lock);
            queue.push_back(event);
            // No thread waits on the condition, so this is the cost of a signal that wakes nobody.
            posted.notify_one();
        }
        for (;;) {
            std::shared_ptr<int> next;
            {
                // The lock is taken anew for each event and released before the event is counted,
                // so that a handler would run outside it. The final turn finds the queue empty,
                // and the break also releases the guard.
                std::lock_guard guard(lock);
                if (queue.empty())
                    break;
                next = std::move(queue.front());
                queue.pop_front();
            }
            ++count;
        }
    }
    benchmark::DoNotOptimize(count);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_EventPostDispatch_Peer)->Arg(1'000)->Arg(16'000);

// An idle owner-pumped pass with n delayed events pending far in the future.
static void BM_IdlePassWithDelayed_Ours(benchmark::State& state)
{
    PumpedManager pumped(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(pumped.manager->DispatchPending(0));
}
BENCHMARK(BM_IdlePassWithDelayed_Ours)->Arg(100)->Arg(1'000)->Arg(10'000);

static void BM_IdlePassWithDelayed_Peer(benchmark::State& state)
{
    std::mutex lock;
    std::multimap<int64_t, int> delayed;
    // The keys stand for due times and begin at 1,000,000, while the peer's "now" is fixed at 0,
    // so none of these entries ever falls due.
    for (int64_t i = 0; i < state.range(0); ++i)
        delayed.emplace(1'000'000 + i, 0);
    for (auto _ : state) {
        std::lock_guard guard(lock);
        // Only the earliest entry is looked at, since the map is ordered by due time. Reading it
        // needs a non-empty map, which the registered arguments of 100 and more ensure.
        benchmark::DoNotOptimize(delayed.begin()->first <= 0);
    }
}
BENCHMARK(BM_IdlePassWithDelayed_Peer)->Arg(100)->Arg(1'000)->Arg(10'000);

// Posting a delayed event due at once and one owner-pumped pass delivering it, with n delayed
// events pending far in the future.
static void BM_DeliveringPassWithDelayed_Ours(benchmark::State& state)
{
    PumpedManager pumped(state.range(0));
    for (auto _ : state) {
        pumped.manager->PostDelayed(pumped.event.get(), 0);
        benchmark::DoNotOptimize(pumped.manager->DispatchPending(0));
    }
}
BENCHMARK(BM_DeliveringPassWithDelayed_Ours)->Arg(100)->Arg(1'000)->Arg(10'000);

static void BM_DeliveringPassWithDelayed_Peer(benchmark::State& state)
{
    std::mutex lock;
    std::multimap<int64_t, std::shared_ptr<int>> delayed;
    auto event = std::make_shared<int>(1);
    for (int64_t i = 0; i < state.range(0); ++i)
        delayed.emplace(1'000'000 + i, event);
    int64_t count = 0;
    for (auto _ : state) {
        {
            // The post has a lock scope of its own, so that the peer takes the lock twice per
            // iteration: once to post and once for the pass.
            std::lock_guard guard(lock);
            delayed.emplace(0, event);
        }
        std::lock_guard guard(lock);
        // The entry at 0 sorts before all the far ones and is the only one due, so the loop runs
        // once. It needs no test for an empty map, because the far entries are never removed and
        // there are at least 100 of them.
        while (delayed.begin()->first <= 0) {
            // The pointer is moved out before the erase, which destroys the map's node, so the
            // event outlives its entry.
            std::shared_ptr<int> due = std::move(delayed.begin()->second);
            delayed.erase(delayed.begin());
            ++count;
        }
    }
    benchmark::DoNotOptimize(count);
}
BENCHMARK(BM_DeliveringPassWithDelayed_Peer)->Arg(100)->Arg(1'000)->Arg(10'000);

// ---- Containers -------------------------------------------------------------------------------------

static void BM_HashGetSequential_Ours(benchmark::State& state)
{
    Services();
    const auto n = static_cast<int32_t>(state.range(0));
    QuellarPtr<SmartHash> hash = Create<SmartHash>();
    std::vector<QuellarPtr<QuellarInt>> keys;
    for (int32_t i = 0; i < n; ++i) {
        keys.push_back(Boxed(i));
        InterfaceView* old = nullptr;
        // Each box serves as both key and value. The vector holds a reference too, and the lookups
        // below use the same objects that were stored.
        hash->Set(old, keys.back().get(), keys.back().get());
    }
    int32_t next = 0;
    for (auto _ : state) {
        InterfaceView* value = nullptr;
        benchmark::DoNotOptimize(hash->Get(value, keys[static_cast<size_t>(next)].get()));
        // Wraps by comparison, not by a remainder, whose division would weigh on so short an
        // operation. The peer does the same.
        next = next + 1 == n ? 0 : next + 1;
    }
}
BENCHMARK(BM_HashGetSequential_Ours)->Arg(100'000);

static void BM_HashGetSequential_Peer(benchmark::State& state)
{
    const auto n = static_cast<int32_t>(state.range(0));
    std::unordered_map<int32_t, std::shared_ptr<int>> map;
    for (int32_t i = 0; i < n; ++i)
        map.emplace(i, std::make_shared<int>(i));
    int32_t next = 0;
    for (auto _ : state) {
        // The peer's key is a plain integer kept in the node, whereas the other side is handed a
        // boxed object; the ratio includes that difference.
        benchmark::DoNotOptimize(map.find(next));
        next = next + 1 == n ? 0 : next + 1;
    }
}
BENCHMARK(BM_HashGetSequential_Peer)->Arg(100'000);

// Sets of the keys 0 .. n-1 in order into an empty table, per key: the time of one set must not
// grow with the table.
static void BM_HashSetSequential_Ours(benchmark::State& state)
{
    Services();
    const auto n = static_cast<int32_t>(state.range(0));
    std::vector<QuellarPtr<QuellarInt>> keys;
    for (int32_t i = 0; i < n; ++i)
        keys.push_back(Boxed(i));
    for (auto _ : state) {
        // Each iteration needs an empty table. Making it is left out of the time, and so is
        // releasing it after the loop, so what remains is the n calls of Set with the growth they
        // cause.
        state.PauseTiming();
        QuellarPtr<SmartHash> hash = Create<SmartHash>();
        state.ResumeTiming();
        for (const QuellarPtr<QuellarInt>& key : keys) {
            InterfaceView* old = nullptr;
            hash->Set(old, key.get(), key.get());
        }
        state.PauseTiming();
        hash = nullptr;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_HashSetSequential_Ours)->Arg(1'000)->Arg(10'000)->Arg(100'000);

static void BM_HashSetSequential_Peer(benchmark::State& state)
{
    const auto n = static_cast<int32_t>(state.range(0));
    // Made before the loop, like the boxed keys of the other side, so that the time covers storing
    // a shared pointer and not allocating what it points to.
    std::vector<std::shared_ptr<int>> values;
    for (int32_t i = 0; i < n; ++i)
        values.push_back(std::make_shared<int>(i));
    for (auto _ : state) {
        std::unordered_map<int32_t, std::shared_ptr<int>> map;
        for (int32_t i = 0; i < n; ++i)
            map[i] = values[static_cast<size_t>(i)];
        state.PauseTiming();
        // Empties the map while the clock is stopped, as freeing n nodes at the end of the scope
        // would otherwise be timed.
        map = {};
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_HashSetSequential_Peer)->Arg(1'000)->Arg(10'000)->Arg(100'000);

namespace {

// The keys 0 .. n-1 in an order that jumps about the table, the same for both sides.
std::vector<int32_t> ShuffledKeys(int32_t n)
{
    std::vector<int32_t> order(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        order[static_cast<size_t>(i)] = i;
    // A fixed seed and a generator written out here give one order on every run and platform. The
    // 32-bit product wraps, which is well defined for unsigned integers.
    uint32_t seed = 12345;
    // A shuffle from the back: each step swaps the last open place with one at or before it, so
    // the result stays a permutation and every key is looked up once per round. For n = 100,000
    // the first seed is 87,628,868, whose remainder 28,868 is the place swapped with 99,999.
    for (size_t i = order.size(); i > 1; --i) {
        seed = seed * 1664525u + 1013904223u;
        std::swap(order[i - 1], order[seed % i]);
    }
    return order;
}

} // namespace

static void BM_HashGetRandom_Ours(benchmark::State& state)
{
    Services();
    const auto n = static_cast<int32_t>(state.range(0));
    QuellarPtr<SmartHash> hash = Create<SmartHash>();
    std::vector<QuellarPtr<QuellarInt>> keys;
    for (int32_t i = 0; i < n; ++i) {
        keys.push_back(Boxed(i));
        InterfaceView* old = nullptr;
        hash->Set(old, keys.back().get(), keys.back().get());
    }
    const std::vector<int32_t> order = ShuffledKeys(n);
    size_t next = 0;
    for (auto _ : state) {
        InterfaceView* value = nullptr;
        // The order is read through a second table, so each lookup also costs one jump to a box
        // elsewhere in the vector; the peer reads only the order.
        benchmark::DoNotOptimize(hash->Get(value, keys[static_cast<size_t>(order[next])].get()));
        next = next + 1 == order.size() ? 0 : next + 1;
    }
}
BENCHMARK(BM_HashGetRandom_Ours)->Arg(100'000);

static void BM_HashGetRandom_Peer(benchmark::State& state)
{
    const auto n = static_cast<int32_t>(state.range(0));
    std::unordered_map<int32_t, std::shared_ptr<int>> map;
    for (int32_t i = 0; i < n; ++i)
        map.emplace(i, std::make_shared<int>(i));
    const std::vector<int32_t> order = ShuffledKeys(n);
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(order[next]));
        next = next + 1 == order.size() ? 0 : next + 1;
    }
}
BENCHMARK(BM_HashGetRandom_Peer)->Arg(100'000);

namespace {

// A sorted list of n boxed ints in n / 4 runs of four equal keys.
struct SortedInts {
    explicit SortedInts(int32_t n)
    {
        Services();
        ints = Create<ComparatorInterface>(QuellarIntComparator::kPrimaryId);
        list = Create<QuellarSmartSortedList>();
        // The comparator has to be set before the first key goes in, as it decides where each key
        // belongs.
        list->SetComparator(ints.get());
        for (int32_t i = 0; i < n; ++i) {
            // The division makes the runs: indexes 0 to 3 get key 0, 4 to 7 get key 1, and n =
            // 1,000 ends with key 249. The boxes are separate objects even when equal, and the
            // vector keeps them in index order for the benchmarks to pick from.
            keys.push_back(Boxed(i / 4));
            list->AddKey(keys.back().get());
        }
    }
    QuellarPtr<ComparatorInterface> ints;
    QuellarPtr<QuellarSmartSortedList> list;
    std::vector<QuellarPtr<QuellarInt>> keys;
};

} // namespace

// Removing one key object and putting it back.
static void BM_SortedRemoveObject_Ours(benchmark::State& state)
{
    SortedInts sorted(static_cast<int32_t>(state.range(0)));
    size_t next = 0;
    for (auto _ : state) {
        InterfaceView* key = sorted.keys[next].get();
        sorted.list->Remove(key);
        sorted.list->AddKey(key);
        // 7,919 is prime and shares no factor with the registered sizes, so the walk visits every
        // key before it repeats, in jumps. For 1,000 keys it goes 0, 919, 838, 757 and so on.
        next = (next + 7919) % sorted.keys.size();
    }
}
BENCHMARK(BM_SortedRemoveObject_Ours)->Arg(1'000)->Arg(10'000)->Arg(100'000);

static void BM_SortedRemoveObject_Peer(benchmark::State& state)
{
    const auto n = static_cast<int32_t>(state.range(0));
    std::multimap<int32_t, std::shared_ptr<int>> map;
    std::vector<std::shared_ptr<int>> keys;
    for (int32_t i = 0; i < n; ++i) {
        keys.push_back(std::make_shared<int>(i / 4));
        map.emplace(i / 4, keys.back());
    }
    size_t next = 0;
    for (auto _ : state) {
        const auto& key = keys[next];
        // The map finds the run of four equal keys, and the pointer comparison then picks the very
        // object, as equal keys alone would not tell the four apart.
        auto [first, last] = map.equal_range(*key);
        for (auto at = first; at != last; ++at) {
            if (at->second == key) {
                map.erase(at);
                // The erase has made the iterator invalid, so the loop must stop here and not
                // advance it.
                break;
            }
        }
        // A multimap inserts behind its equal keys, so the object returns as the last of its run.
        // The vector's reference has kept it alive since the erase.
        map.emplace(*key, key);
        next = (next + 7919) % keys.size();
    }
}
BENCHMARK(BM_SortedRemoveObject_Peer)->Arg(1'000)->Arg(10'000)->Arg(100'000);

static void BM_SortedEnumerateEqual_Ours(benchmark::State& state)
{
    SortedInts sorted(static_cast<int32_t>(state.range(0)));
    size_t next = 0;
    for (auto _ : state) {
        // The enumerator is declared inside the loop, so obtaining and releasing it is part of the
        // time, along with walking the run of four.
        QuellarPtr<EnumeratorInterface> run;
        sorted.list->EnumerateEqual(run, sorted.keys[next].get());
        int32_t count = 0;
        while (run->MoveNext())
            ++count;
        benchmark::DoNotOptimize(count);
        next = (next + 7919) % sorted.keys.size();
    }
}
BENCHMARK(BM_SortedEnumerateEqual_Ours)->Arg(1'000)->Arg(10'000)->Arg(100'000);

static void BM_SortedEnumerateEqual_Peer(benchmark::State& state)
{
    const auto n = static_cast<int32_t>(state.range(0));
    std::multimap<int32_t, std::shared_ptr<int>> map;
    for (int32_t i = 0; i < n; ++i)
        map.emplace(i / 4, std::make_shared<int>(i / 4));
    int32_t next = 0;
    for (auto _ : state) {
        // Element i was stored under i / 4, so the same division turns the walking index into a
        // key that exists: index 7,919 asks for key 1,979.
        auto [first, last] = map.equal_range(next / 4);
        int32_t count = 0;
        for (auto at = first; at != last; ++at)
            ++count;
        benchmark::DoNotOptimize(count);
        next = (next + 7919) % n;
    }
}
BENCHMARK(BM_SortedEnumerateEqual_Peer)->Arg(1'000)->Arg(10'000)->Arg(100'000);
