/*
 * Sums creation counts that threads keep in blocks of their own. Those counts only grow; a block's
 * unseen part is its count minus the value last seen. Take moves that mark forward, Retire folds
 * the rest into the shared counters, and Read changes nothing.
 */
#include "kernel/services/CreationTallies.h"

#include <new>

namespace quellar {

thread_local constinit ThreadBlockSlot CreationTallies::t_slot{};

CreationTallies::CreationTallies()
    : ThreadBlockOwner(lock_)
{
}

CreationTallies::~CreationTallies()
{
    // Must happen here: by the time the base destructor runs, the lock and the Retire override are
    // gone.
    CutLoose();
}

ThreadBlock* CreationTallies::MakeBlock()
{
    return new (std::nothrow) CreationTally;
}

void CreationTallies::Retire(ThreadBlock& block)
{
    auto& tally = static_cast<CreationTally&>(block);
    // Unsigned subtraction stays right across a wrap: count 2 with 4,294,967,295 seen adds 3.
    calls_.fetch_add(tally.calls.load(std::memory_order_relaxed) - tally.seenCalls, std::memory_order_relaxed);
    uncached_.fetch_add(tally.uncached.load(std::memory_order_relaxed) - tally.seenUncached, std::memory_order_relaxed);
}

int32_t CreationTallies::Read(Counter counter) const
{
    ScopedLock<QuellarLock> guard(lock_);
    const bool calls = counter == Counter::Calls;
    uint32_t sum = (calls ? calls_ : uncached_).load(std::memory_order_relaxed);
    for (const CreationTally* tally = first(); tally; tally = tally->next())
        sum += calls ? tally->calls.load(std::memory_order_relaxed) - tally->seenCalls
                     : tally->uncached.load(std::memory_order_relaxed) - tally->seenUncached;
    return static_cast<int32_t>(sum);
}

int32_t CreationTallies::Take(Counter counter)
{
    ScopedLock<QuellarLock> guard(lock_);
    const bool calls = counter == Counter::Calls;
    uint32_t sum = Shared(counter).exchange(0, std::memory_order_relaxed);
    for (CreationTally* tally = first(); tally; tally = tally->next()) {
        // Read once: a count the thread adds meanwhile is seen by the next read.
        std::atomic<uint32_t>& now = calls ? tally->calls : tally->uncached;
        uint32_t& seen = calls ? tally->seenCalls : tally->seenUncached;
        const uint32_t value = now.load(std::memory_order_relaxed);
        // A block at 10 with 7 seen adds 3 and is then marked 10.
        sum += value - seen;
        seen = value;
    }
    return static_cast<int32_t>(sum);
}

} // namespace quellar
