#pragma once

#include "kernel/event/DueTimeIndex.h"
#include "kernel/event/EventChecker.h"
#include "kernel/event/EventQueue.h"
#include "kernel/event/EventSink.h"
#include "kernel/lock/ServicesLock.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/thread/PlatformSignal.h"
#include "kernel/thread/SimpleThreadOnThread.h"
#include "kernel/thread/ThreadClient.h"

#include <atomic>
#include <cstdint>

namespace quellar {

// Interface 260: delivers events to one handler, immediate events first, then delayed ones whose
// due time has passed. In mode 0 it runs its own "EventManager" thread, started by the first post;
// in any other mode the owner pumps it with DispatchPending. Posting never waits for the handler.
// Its sink operation (slot 2) is Post.
//
// The handler is a weak link: the owner sets it to null (or destroys the manager) before the handler
// goes away. Handlers run with the dispatch lock held, which is recursive, so a handler may call
// SetHandler on its own manager.
class EventManager : public EventSinkInterface {
public:
    static constexpr InterfaceId kId = 260;

    ResultCode Post(InterfaceView* event) { return HandleEvent(event); }

    // Takes effect between dispatch passes. A non-zero mode stops the manager's thread and returns
    // after it has ended; mode 0 lets the next post start a new one. The filter is referenced. 0.
    virtual ResultCode SetHandler(EventSinkInterface* handler, int32_t mode, EventChecker* filter) = 0;
    // Drops every queued event; none posted before it is delivered after it returns. It waits for
    // a dispatch pass in progress to end. 0.
    virtual ResultCode Clear() = 0;
    // Returns once no event is pending, polling every 10 ms. It never returns while no handler is
    // set, or in an owner-pumped mode while the owner itself is the one waiting: that is the
    // caller's contract.
    virtual ResultCode WaitUntilEmpty() = 0;
    // Due `ms` milliseconds from now on the kernel clock; zero or negative is due at once. 0.
    virtual ResultCode PostDelayed(InterfaceView* event, int32_t ms) = 0;
    // One dispatch pass; with `wait` it then waits for work (up to the soonest due time, at most
    // 500 ms, or for the next post when nothing is queued). 0 when an event reached the handler,
    // else 1.
    virtual ResultCode DispatchPending(int32_t wait) = 0;
    virtual ResultCode Wake() = 0;
    // The filter's new token (null without a filter).
    virtual QuellarPtr<QuellarInt>& NewRequestToken(QuellarPtr<QuellarInt>& out) = 0;

protected:
    using EventSinkInterface::EventSinkInterface;
    ~EventManager() = default;
};

class EventManagerObject final
    : public LockableObjectBase
    , public EventManager
    , public ClassInfoView<"EventManager", EventManager::kId>
    , private ThreadClient {
public:
    EventManagerObject();
    ~EventManagerObject() override;

    void Destroy() override;
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode HandleEvent(InterfaceView* event) override;
    ResultCode SetHandler(EventSinkInterface* handler, int32_t mode, EventChecker* filter) override;
    ResultCode Clear() override;
    ResultCode WaitUntilEmpty() override;
    ResultCode PostDelayed(InterfaceView* event, int32_t ms) override;
    ResultCode DispatchPending(int32_t wait) override;
    ResultCode Wake() override;
    QuellarPtr<QuellarInt>& NewRequestToken(QuellarPtr<QuellarInt>& out) override;

private:
    static constexpr int64_t kNothingDue = DueTimeIndex::kNothingDue;

    enum class PassState { WaitForDue, DidWork, NothingToDo };
    struct PassResult {
        PassState state = PassState::NothingToDo;
        int32_t waitMs = 0;
        bool dispatched = false;
    };

    int32_t OnThread(SimpleThreadOnThread* thread, int32_t phase) override;

    // One pass under the dispatch lock, then (with `wait`) the wait it calls for.
    PassResult RunPass(bool wait);
    PassResult DeliverLocked();
    // Hands the immediate events of a batch to the handler in posting order.
    void DeliverImmediateLocked(EventList& batch, PassResult& result);
    // Puts the events of a batch from `from` on back in front of those posted meanwhile.
    void RequeueImmediate(EventList& batch, int32_t from);
    // Moves delayed events taken out of the delayed queue into the index, in posting order.
    void IndexLocked(EventList& posted);
    // Hands the due delayed events to the handler in posting order.
    void DeliverDueLocked(int64_t now, PassResult& result);
    // Puts a due event that was not handed over back among the waiting ones.
    void KeepWaitingLocked(QueuedEvent& entry);
    // Both queues and the index empty, looked at between passes.
    bool IsEmpty();
    // Hands the event to the handler unless the filter drops it; true when it was handed.
    bool Deliver(InterfaceView* event);
    // Mode 0, under the object lock: the thread exists and runs.
    void EnsureThreadLocked();
    void SetSignal();
    QuellarPtr<PlatformSignalInterface> Signal();

    QuellarPtr<SimpleThreadOnThread> thread_;
    // The two queues, under the object lock, which every post takes anyway: immediate events,
    // and delayed ones posted since the last pass took them in.
    EventList immediate_;
    EventList delayed_;
    QuellarPtr<PlatformSignalInterface> signal_;
    QuellarPtr<EventChecker> filter_;
    QuellarPtr<LockInterface> dispatchLock_;
    EventSinkInterface* handler_ = nullptr;
    uint8_t mode_ = 0;
    // The thread inside a dispatch pass (0 between passes), its nesting depth, and whether the
    // last reference went during it; the last two are used under the dispatch lock.
    std::atomic<int32_t> dispatchingThread_{0};
    int32_t passDepth_ = 0;
    bool destroyAfterPass_ = false;
    // Under the dispatch lock: the delayed events taken in from the delayed queue, waiting for
    // their time, outside both queues; their posting order; the clears so far, so that a pass
    // handing over events notices a handler clearing the manager; and the room of the lists
    // last taken out, handed back to the queues at the next pass.
    DueTimeIndex waiting_;
    EventList spareImmediate_;
    EventList spareDelayed_;
    EventList spareDue_;
    uint64_t postings_ = 0;
    uint32_t clears_ = 0;
};

} // namespace quellar
