#include "kernel/event/DueTimeIndex.h"

#include <utility>

namespace quellar {

bool DueTimeIndex::Add(QueuedEvent& entry)
{
    if (!heap_.Append(entry))
        return false;
    // Sift up: the new entry rises past every parent it comes before.
    int32_t at = heap_.size() - 1;
    QueuedEvent rising = std::move(heap_[at]);
    while (at > 0) {
        const int32_t parent = (at - 1) / 2;
        if (!Before(rising, heap_[parent]))
            break;
        heap_[at] = std::move(heap_[parent]);
        at = parent;
    }
    heap_[at] = std::move(rising);
    return true;
}

void DueTimeIndex::TakeSoonest(QueuedEvent& out)
{
    out = std::move(heap_[0]);
    const int32_t count = heap_.size() - 1;
    QueuedEvent sinking = std::move(heap_[count]);
    heap_.DropLast();
    if (count == 0)
        return;
    // Sift down: the last entry sinks from the top below every child that comes before it.
    int32_t at = 0;
    for (;;) {
        int32_t child = 2 * at + 1;
        if (child >= count)
            break;
        if (child + 1 < count && Before(heap_[child + 1], heap_[child]))
            ++child;
        if (!Before(heap_[child], sinking))
            break;
        heap_[at] = std::move(heap_[child]);
        at = child;
    }
    heap_[at] = std::move(sinking);
}

} // namespace quellar
