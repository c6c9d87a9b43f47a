#pragma once

#include "kernel/event/EventList.h"

#include <climits>
#include <cstdint>

namespace quellar {

// Delayed events ordered by due time, then by posting order: a binary min-heap, so the soonest
// is found at once and taking it out costs the logarithm of the count, however many wait.
// Not locked: the owner serialises access.
class DueTimeIndex {
public:
    static constexpr int64_t kNothingDue = INT64_MAX;

    int32_t size() const { return heap_.size(); }
    bool empty() const { return heap_.empty(); }
    int64_t Soonest() { return heap_.empty() ? kNothingDue : heap_[0].due; }

    // False, with the entry left as it was, when no room could be allocated. Putting back an
    // entry just taken out never needs room.
    bool Add(QueuedEvent& entry);
    // Moves the soonest entry into `out`; the index is not empty.
    void TakeSoonest(QueuedEvent& out);

    void swap(DueTimeIndex& other) noexcept { heap_.swap(other.heap_); }

private:
    static bool Before(const QueuedEvent& a, const QueuedEvent& b)
    {
        return a.due != b.due ? a.due < b.due : a.order < b.order;
    }

    EventList heap_;
};

} // namespace quellar
