#pragma once

#include "kernel/event/EventList.h"
#include "kernel/event/EventSink.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"

namespace quellar {

// Interface 259: a locked first-in first-out queue of events, each with a due time in Ticks (-1
// for none). Its sink operation (slot 2) is Push.
class EventQueue : public EventSinkInterface {
public:
    static constexpr InterfaceId kId = 259;
    static constexpr int64_t kNoDueTime = -1;

    ResultCode Push(InterfaceView* event) { return HandleEvent(event); }

    virtual int32_t Count() = 0;
    virtual ResultCode Clear() = 0;
    // Removes the first entry into `out` and its due time into `due` (when given); on an empty
    // queue `out` is null and the due time kNoDueTime.
    virtual QuellarPtr<>& Pop(QuellarPtr<>& out, int64_t* due) = 0;
    virtual QuellarPtr<>& Peek(QuellarPtr<>& out, int64_t* due) = 0;
    // A negative result queued nothing.
    virtual ResultCode PushAt(InterfaceView* event, int64_t due) = 0;

protected:
    using EventSinkInterface::EventSinkInterface;
    ~EventQueue() = default;
};

class EventQueueObject final
    : public LockableObjectBase
    , public EventQueue
    , public ClassInfoView<"EventQueue", EventQueue::kId> {
public:
    EventQueueObject();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode HandleEvent(InterfaceView* event) override { return PushAt(event, kNoDueTime); }
    int32_t Count() override;
    ResultCode Clear() override;
    QuellarPtr<>& Pop(QuellarPtr<>& out, int64_t* due) override;
    QuellarPtr<>& Peek(QuellarPtr<>& out, int64_t* due) override;
    ResultCode PushAt(InterfaceView* event, int64_t due) override;

private:
    QuellarPtr<>& Front(QuellarPtr<>& out, int64_t* due, bool remove);

    // Drops the entries already popped once they are at least half of the list: popping then
    // costs the same however many events wait behind the first.
    void DropPoppedLocked();

    // The queue begins at entry head_; the entries before it were popped (they hold no event).
    EventList events_;
    int32_t head_ = 0;
};

} // namespace quellar
