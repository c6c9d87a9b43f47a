#pragma once

#include "kernel/lock/QuellarLock.h"
#include "kernel/thread/ThreadBlocks.h"

#include <atomic>
#include <cstdint>
#include <limits>

namespace quellar {

// The kernel clock's state a housekeeping window was worked out under; any change ends the window.
struct HousekeepingKey {
    uint64_t services = 0; // new stamps or a new kernel clock
    uint64_t clock = 0; // the kernel clock was set or its rate changed
    uint64_t source = 0; // the tick counter's source was switched

    bool operator==(const HousekeepingKey&) const = default;
};

// One thread's share of the creation counters, and its own window in which no housekeeping can be
// due. The counters are cumulative and written by the thread alone; the tallies' lock holders fold
// what they have not yet seen.
struct CreationTally final : ThreadBlock {
    static void Bump(std::atomic<uint32_t>& counter)
    {
        counter.store(counter.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    std::atomic<uint32_t> calls{0};
    std::atomic<uint32_t> uncached{0};
    // The counts the tallies last saw (their lock).
    uint32_t seenCalls = 0;
    uint32_t seenUncached = 0;

    // The thread's own: while the coarse tick counter is at most `quietUntilMs` and the key is
    // unchanged, no housekeeping pass can be due.
    int64_t quietUntilMs = std::numeric_limits<int64_t>::min();
    HousekeepingKey quietKey;

    CreationTally* next() const { return static_cast<CreationTally*>(nextOfOwner()); }
};

// The creation-calls and uncached-creations counters of the services. Each thread counts into a
// block of its own; a read adds every block's unseen part under the tallies' lock, and a thread's
// end folds its counts in, so every figure stays exact. A thread without a block (its end has
// begun) counts into the shared counters.
class CreationTallies final : private ThreadBlockOwner {
public:
    enum class Counter { Calls, Uncached };

    CreationTallies();
    ~CreationTallies();

    // The calling thread's block, made at its first call; null while its thread is ending or when
    // none could be made.
    CreationTally* ForThisThread()
    {
        if (ThreadBlock* block = Find(t_slot))
            return static_cast<CreationTally*>(block);
        return static_cast<CreationTally*>(Attach(t_slot));
    }

    void Count(CreationTally* tally, Counter counter)
    {
        if (tally)
            CreationTally::Bump(counter == Counter::Calls ? tally->calls : tally->uncached);
        else
            Shared(counter).fetch_add(1, std::memory_order_relaxed);
    }

    int32_t Read(Counter counter) const;
    // Reads the counter and sets it to 0.
    int32_t Take(Counter counter);

private:
    CreationTally* first() const { return static_cast<CreationTally*>(firstBlock()); }
    std::atomic<uint32_t>& Shared(Counter counter) { return counter == Counter::Calls ? calls_ : uncached_; }
    ThreadBlock* MakeBlock() override;
    void Retire(ThreadBlock& block) override;

    static thread_local constinit ThreadBlockSlot t_slot;

    mutable QuellarLock lock_;
    // Counts of ended threads and of threads without a block.
    std::atomic<uint32_t> calls_{0};
    std::atomic<uint32_t> uncached_{0};
};

} // namespace quellar
