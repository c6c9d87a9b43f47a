#include "kernel/event/EventQueue.h"

namespace quellar {

namespace {

constexpr int32_t kLeastPoppedToDrop = 64;

} // namespace

EventQueueObject::EventQueueObject()
    : EventQueue(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* EventQueueObject::QueryInterface(InterfaceId id)
{
    if (id == EventQueue::kId || id == EventSinkInterface::kId || id == kAnyInterfaceId)
        return static_cast<EventQueue*>(this);
    return AnswerClassInfo(id);
}

int32_t EventQueueObject::Count()
{
    ObjectLock guard(lock());
    return events_.size() - head_;
}

ResultCode EventQueueObject::Clear()
{
    // The events go with the old list, released after the lock: a destructor may push again.
    EventList emptied;
    ObjectLock guard(lock());
    emptied.swap(events_);
    head_ = 0;
    return Result::Ok;
}

QuellarPtr<>& EventQueueObject::Pop(QuellarPtr<>& out, int64_t* due)
{
    return Front(out, due, true);
}

QuellarPtr<>& EventQueueObject::Peek(QuellarPtr<>& out, int64_t* due)
{
    return Front(out, due, false);
}

ResultCode EventQueueObject::PushAt(InterfaceView* event, int64_t due)
{
    // Referenced before the lock, and let go after it when it could not be queued.
    QueuedEvent entry{QuellarPtr<>(event), due, 0};
    ObjectLock guard(lock());
    return events_.Append(entry) ? Result::Ok : Result::Failed;
}

QuellarPtr<>& EventQueueObject::Front(QuellarPtr<>& out, int64_t* due, bool remove)
{
    // Cleared before locking: the event `out` held may push to this queue as it dies.
    out = nullptr;
    ObjectLock guard(lock());
    if (events_.size() <= head_) {
        if (due)
            *due = kNoDueTime;
        return out;
    }
    QueuedEvent& front = events_[head_];
    if (due)
        *due = front.due;
    if (!remove) {
        out = front.event;
        return out;
    }
    // The reference moves to `out`, so nothing dies under the lock.
    out = std::move(front.event);
    ++head_;
    DropPoppedLocked();
    return out;
}

void EventQueueObject::DropPoppedLocked()
{
    const int32_t count = events_.size();
    if (head_ == count) {
        events_.DropFront(count);
        head_ = 0;
    } else if (head_ >= kLeastPoppedToDrop && head_ * 2 >= count) {
        events_.DropFront(head_);
        head_ = 0;
    }
}

} // namespace quellar
