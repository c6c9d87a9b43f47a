#include "kernel/event/EventManager.h"

#include "kernel/services/Create.h"
#include "os/OsEvent.h"
#include "os/Primitives.h"

#include <algorithm>
#include <climits>

namespace quellar {

namespace {

constexpr int32_t kPollMs = 10;
constexpr int32_t kLongestWaitMs = 500;
constexpr int64_t kTicksPerMs = 10'000;
// Ticks to milliseconds as the high word of the product: an approximation of dividing by 10,000.
constexpr int64_t kTicksToMsFactor = 429'496;

int32_t TicksToMs(int64_t ticks)
{
    const int64_t clamped = std::min<int64_t>(ticks, INT32_MAX);
    return static_cast<int32_t>((clamped * kTicksToMsFactor) >> 32);
}

} // namespace

EventManagerObject::EventManagerObject()
    : EventManager(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , signal_(Create<PlatformSignalInterface>())
    , dispatchLock_(Create<LockInterface>())
{
}

EventManagerObject::~EventManagerObject()
{
    QuellarPtr<SimpleThreadOnThread> thread;
    {
        ObjectLock guard(lock());
        SetSignal();
        thread = std::move(thread_);
    }
    // Stops the thread and waits for it; its last pass may still need the object lock.
    thread = nullptr;
}

void EventManagerObject::Destroy()
{
    // The last reference went inside a dispatch pass on this thread (the handler's, or an event's
    // destructor): the pass still runs on this object and ends it when it is over.
    if (dispatchingThread_.load(std::memory_order_acquire) == os::CurrentThreadId()) {
        destroyAfterPass_ = true;
        return;
    }
    DestroyObject(this);
}

InterfaceView* EventManagerObject::QueryInterface(InterfaceId id)
{
    if (id == EventManager::kId || id == EventSinkInterface::kId || id == kAnyInterfaceId)
        return static_cast<EventManager*>(this);
    return AnswerClassInfo(id);
}

ResultCode EventManagerObject::HandleEvent(InterfaceView* event)
{
    // Referenced before the lock; let go after it when there was no room to queue it.
    QueuedEvent entry{QuellarPtr<>(event), EventQueue::kNoDueTime, 0};
    ObjectLock guard(lock());
    if (mode_ == 0)
        EnsureThreadLocked();
    immediate_.Append(entry);
    SetSignal();
    return Result::Ok;
}

ResultCode EventManagerObject::SetHandler(EventSinkInterface* handler, int32_t mode, EventChecker* filter)
{
    QuellarPtr<SimpleThreadOnThread> retired;
    {
        ScopedLock<LockInterface> dispatch(*dispatchLock_);
        ObjectLock guard(lock());
        handler_ = handler;
        mode_ = static_cast<uint8_t>(mode);
        filter_.Assign(filter);
        if (mode_ != 0)
            retired = std::move(thread_);
        else
            SetSignal();
    }
    // Outside both locks: the thread's last pass takes them.
    retired = nullptr;
    return Result::Ok;
}

ResultCode EventManagerObject::Clear()
{
    // Under the dispatch lock too: a pass holds events outside both queues, and they must not
    // survive the clear. The events are released with the lists, after both locks: the delayed
    // ones first, then the immediate ones.
    EventList immediate;
    EventList delayed;
    DueTimeIndex waiting;
    {
        ScopedLock<LockInterface> dispatch(*dispatchLock_);
        ObjectLock guard(lock());
        immediate.swap(immediate_);
        delayed.swap(delayed_);
        waiting.swap(waiting_);
        ++clears_;
        SetSignal();
    }
    return Result::Ok;
}

ResultCode EventManagerObject::WaitUntilEmpty()
{
    {
        ObjectLock guard(lock());
        SetSignal();
    }
    // Looked at between passes only: during one, an event may be outside both queues.
    while (!IsEmpty())
        os::SleepMs(kPollMs);
    return Result::Ok;
}

bool EventManagerObject::IsEmpty()
{
    ScopedLock<LockInterface> dispatch(*dispatchLock_);
    ObjectLock guard(lock());
    return immediate_.empty() && delayed_.empty() && waiting_.empty();
}

ResultCode EventManagerObject::PostDelayed(InterfaceView* event, int32_t ms)
{
    QueuedEvent entry{QuellarPtr<>(event), EventQueue::kNoDueTime, 0};
    ObjectLock guard(lock());
    if (mode_ == 0)
        EnsureThreadLocked();
    entry.due = services()->GetTime() + static_cast<int64_t>(ms) * kTicksPerMs;
    delayed_.Append(entry);
    SetSignal();
    return Result::Ok;
}

ResultCode EventManagerObject::DispatchPending(int32_t wait)
{
    return RunPass(wait != 0).dispatched ? 0 : 1;
}

ResultCode EventManagerObject::Wake()
{
    ObjectLock guard(lock());
    SetSignal();
    return Result::Ok;
}

QuellarPtr<QuellarInt>& EventManagerObject::NewRequestToken(QuellarPtr<QuellarInt>& out)
{
    ObjectLock guard(lock());
    out = nullptr;
    if (filter_)
        filter_->NewToken(out);
    SetSignal();
    return out;
}

int32_t EventManagerObject::OnThread(SimpleThreadOnThread*, int32_t phase)
{
    if (phase == kPhaseRunning)
        RunPass(true);
    return kAgain;
}

EventManagerObject::PassResult EventManagerObject::RunPass(bool wait)
{
    PassResult result;
    bool destroyNow;
    {
        ScopedLock<LockInterface> dispatch(*dispatchLock_);
        // A handler may pump its own manager: the outer pass is the one that ends it.
        const int32_t outer = dispatchingThread_.exchange(os::CurrentThreadId(), std::memory_order_acq_rel);
        ++passDepth_;
        result = DeliverLocked();
        --passDepth_;
        dispatchingThread_.store(outer, std::memory_order_release);
        destroyNow = passDepth_ == 0 && destroyAfterPass_;
    }
    if (destroyNow) {
        // Nobody holds a reference any more, and the pass no longer uses the object.
        DestroyObject(this);
        return result;
    }
    if (!wait || result.state == PassState::DidWork)
        return result;
    if (QuellarPtr<PlatformSignalInterface> signal = Signal())
        signal->Wait(result.state == PassState::WaitForDue ? result.waitMs : -1);
    return result;
}

EventManagerObject::PassResult EventManagerObject::DeliverLocked()
{
    PassResult result;
    if (!handler_)
        return result;

    // Events the handler posts meanwhile are delivered in this pass too. A handler that clears
    // itself leaves the rest queued.
    EventList delayed;
    for (bool immediateLeft = true; immediateLeft;) {
        EventList batch;
        batch.swap(spareImmediate_);
        {
            ObjectLock guard(lock());
            if (handler_)
                batch.swap(immediate_);
            if (batch.empty()) {
                // The delayed events posted by now, taken in the same look.
                delayed.swap(spareDelayed_);
                delayed.swap(delayed_);
                immediateLeft = false;
            }
        }
        DeliverImmediateLocked(batch, result);
        // The room goes back for the next look; what a clear left in it goes with it.
        batch.Clear();
        spareImmediate_.swap(batch);
    }

    // Delayed events: the ones posted since the last pass join the index, then the due ones
    // leave it. The others are not looked at.
    IndexLocked(delayed);
    delayed.Clear();
    spareDelayed_.swap(delayed);
    if (waiting_.empty())
        return result;
    const int64_t now = services()->GetTime();
    if (handler_ && waiting_.Soonest() <= now)
        DeliverDueLocked(now, result);
    if (result.state == PassState::NothingToDo) {
        const int64_t soonest = waiting_.Soonest();
        const int32_t soonestMs = soonest == kNothingDue ? INT32_MAX : TicksToMs(soonest - now);
        if (soonestMs > 0) {
            result.state = PassState::WaitForDue;
            result.waitMs = std::min(soonestMs, kLongestWaitMs);
        } else {
            // Due in less than a millisecond: the next pass follows at once.
            result.state = PassState::DidWork;
        }
    }
    return result;
}

void EventManagerObject::DeliverImmediateLocked(EventList& batch, PassResult& result)
{
    const uint32_t clears = clears_;
    for (int32_t i = 0; i < batch.size(); ++i) {
        if (clears_ != clears)
            return; // cleared: the rest go with the batch
        if (!handler_) {
            RequeueImmediate(batch, i);
            return;
        }
        result.state = PassState::DidWork;
        // Let go after the delivery, outside the object lock: its destructor may post to this
        // manager again (the dispatch lock is recursive).
        QuellarPtr<> event = std::move(batch[i].event);
        result.dispatched |= Deliver(event.get());
    }
}

void EventManagerObject::RequeueImmediate(EventList& batch, int32_t from)
{
    // Out of memory, the events that find no room are let go as a failed post would be, after
    // the lock with the batch.
    ObjectLock guard(lock());
    batch.DropFront(from);
    for (QueuedEvent& posted : immediate_) {
        if (!batch.Append(posted))
            break;
    }
    batch.swap(immediate_);
}

void EventManagerObject::IndexLocked(EventList& posted)
{
    for (QueuedEvent& entry : posted) {
        entry.order = postings_++;
        if (!waiting_.Add(entry))
            return; // out of memory: let go as a failed post would be
    }
}

void EventManagerObject::DeliverDueLocked(int64_t now, PassResult& result)
{
    // All due events leave the index before the first is handed over, then go in posting order
    // whatever their due times. The handler may post, pump or clear meanwhile.
    EventList due;
    due.swap(spareDue_);
    QueuedEvent entry;
    while (waiting_.Soonest() <= now) {
        waiting_.TakeSoonest(entry);
        if (!due.Append(entry)) {
            waiting_.Add(entry); // back where it was: the room is still there
            break;
        }
    }
    std::sort(due.begin(), due.end(), [](const QueuedEvent& a, const QueuedEvent& b) { return a.order < b.order; });
    const uint32_t clears = clears_;
    for (QueuedEvent& next : due) {
        if (clears_ != clears)
            break; // cleared: the rest go with the list
        if (!handler_) {
            // A handler that cleared itself leaves the rest waiting.
            KeepWaitingLocked(next);
            continue;
        }
        result.state = PassState::DidWork;
        result.dispatched |= Deliver(next.event.get());
        // Let go after each delivery, outside the object lock: its destructor may post to this
        // manager again (the dispatch lock is recursive).
        next.event = nullptr;
    }
    // The room goes back for the next pass; what a clear left in it goes with it.
    due.Clear();
    spareDue_.swap(due);
}

void EventManagerObject::KeepWaitingLocked(QueuedEvent& entry)
{
    // Out of memory for the index (a nested pass may have filled the room), it is let go with
    // the batch, as a failed post would be.
    waiting_.Add(entry);
}

bool EventManagerObject::Deliver(InterfaceView* event)
{
    if (filter_ && filter_->Check(event) == 0)
        return false;
    handler_->HandleEvent(event);
    return true;
}

void EventManagerObject::EnsureThreadLocked()
{
    if (thread_)
        return;
    CreateInstance(thread_);
    if (!thread_)
        return;
    QuellarPtr<PlatformSignalInterface> wake;
    thread_->GetWakeSignal(wake);
    signal_ = wake ? std::move(wake) : Create<PlatformSignalInterface>();
    thread_->Start(static_cast<ThreadClient*>(this), "EventManager");
}

void EventManagerObject::SetSignal()
{
    if (signal_)
        signal_->Set();
}

QuellarPtr<PlatformSignalInterface> EventManagerObject::Signal()
{
    ObjectLock guard(lock());
    return signal_;
}

} // namespace quellar
