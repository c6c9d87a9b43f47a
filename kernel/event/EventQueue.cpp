#include "kernel/event/EventQueue.h"

#include "kernel/services/Create.h"

#include <cstring>

namespace quellar {

namespace {

constexpr int32_t kDueSize = static_cast<int32_t>(sizeof(int64_t));

} // namespace

EventQueueObject::EventQueueObject()
    : EventQueue(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , events_(Create<QuellarSmartArray>())
{
    dueTimes_.Init(0, QuellarMemBlock::kExactFirst);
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
    return events_ ? events_->Count() : 0;
}

ResultCode EventQueueObject::Clear()
{
    // The events go with the old array, released after the lock: a destructor may push again.
    QuellarPtr<QuellarSmartArray> emptied = Create<QuellarSmartArray>();
    if (!emptied)
        return Result::Failed;
    ObjectLock guard(lock());
    dueTimes_.Resize(0);
    std::swap(events_, emptied);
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
    ObjectLock guard(lock());
    if (!events_)
        return Result::Failed;
    const ResultCode result = events_->Add(event);
    if (result < 0)
        return result;
    if (!dueTimes_.Append(&due, kDueSize)) {
        // Without its due time the event would pair with its neighbour's from now on.
        events_->RemoveAt(events_->Count() - 1);
        return Result::Failed;
    }
    return result;
}

QuellarPtr<>& EventQueueObject::Front(QuellarPtr<>& out, int64_t* due, bool remove)
{
    // Cleared before locking: the event `out` held may push to this queue as it dies.
    out = nullptr;
    ObjectLock guard(lock());
    if (!events_ || events_->Count() == 0) {
        if (due)
            *due = kNoDueTime;
        return out;
    }
    if (due)
        std::memcpy(due, dueTimes_.data(), sizeof *due);
    if (remove) {
        events_->PopFirst(out);
        dueTimes_.Erase(0, kDueSize);
    } else {
        events_->GetFirst(out);
    }
    return out;
}

} // namespace quellar
