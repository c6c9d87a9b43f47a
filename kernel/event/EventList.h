#pragma once

#include "kernel/object/QuellarPtr.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace quellar {

// An event held by a queue, with its due time in Ticks (-1 for none) and its place in posting
// order.
struct QueuedEvent {
    QuellarPtr<> event;
    int64_t due = -1;
    uint64_t order = 0;
};

// A growable run of queued events, each holding a reference. Not locked: the owner serialises
// access. Slots beyond the size hold no event, so shrinking never releases one; the events leave
// with the list, which lets an owner swap a list out under its lock and let go of it after.
class EventList {
public:
    EventList() = default;
    EventList(const EventList&) = delete;
    EventList& operator=(const EventList&) = delete;

    int32_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    QueuedEvent& operator[](int32_t position) { return entries_[position]; }
    QueuedEvent* begin() { return entries_.get(); }
    QueuedEvent* end() { return entries_.get() + size_; }

    // False, with the entry left as it was, when no room could be allocated.
    bool Append(QueuedEvent& entry)
    {
        if (size_ == capacity_ && !Grow())
            return false;
        entries_[size_++] = std::move(entry);
        return true;
    }

    // Lets go of the events left and keeps the room.
    void Clear()
    {
        for (QueuedEvent& entry : *this)
            entry.event = nullptr;
        size_ = 0;
    }

    // Drops the last slot, whose event the caller has moved out.
    void DropLast() { --size_; }

    // Moves the entries from `count` on to the front; the first `count` have been moved out.
    void DropFront(int32_t count)
    {
        std::move(entries_.get() + count, entries_.get() + size_, entries_.get());
        size_ -= count;
    }

    void swap(EventList& other) noexcept
    {
        std::swap(entries_, other.entries_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

private:
    static constexpr int32_t kFirstCapacity = 16;

    bool Grow()
    {
        if (capacity_ > INT32_MAX / 2)
            return false;
        const int32_t capacity = capacity_ ? capacity_ * 2 : kFirstCapacity;
        std::unique_ptr<QueuedEvent[]> grown(new (std::nothrow) QueuedEvent[static_cast<size_t>(capacity)]);
        if (!grown)
            return false;
        std::move(entries_.get(), entries_.get() + size_, grown.get());
        entries_ = std::move(grown);
        capacity_ = capacity;
        return true;
    }

    std::unique_ptr<QueuedEvent[]> entries_;
    int32_t size_ = 0;
    int32_t capacity_ = 0;
};

} // namespace quellar
