#include "kernel/event/EventManager.h"

#include "kernel/services/Create.h"
#include "platform/linux/os/OsEvent.h"
#include "platform/linux/os/Primitives.h"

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
    , immediate_(Create<EventQueue>())
    , delayed_(Create<EventQueue>())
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
    ObjectLock guard(lock());
    if (mode_ == 0)
        EnsureThreadLocked();
    immediate_->Push(event);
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
    // Under the dispatch lock too: a pass holds each delayed event outside both queues for a
    // moment, and that event must not survive the clear. The queued events are released with
    // their old queues, after both locks.
    QuellarPtr<EventQueue> immediate = Create<EventQueue>();
    QuellarPtr<EventQueue> delayed = Create<EventQueue>();
    {
        ScopedLock<LockInterface> dispatch(*dispatchLock_);
        ObjectLock guard(lock());
        if (immediate && delayed) {
            std::swap(immediate_, immediate);
            std::swap(delayed_, delayed);
        } else {
            // Out of memory for new queues: emptied in place instead.
            delayed_->Clear();
            immediate_->Clear();
        }
        soonestDue_ = kNothingDue;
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
    return immediate_->Count() == 0 && delayed_->Count() == 0;
}

ResultCode EventManagerObject::PostDelayed(InterfaceView* event, int32_t ms)
{
    ObjectLock guard(lock());
    if (mode_ == 0)
        EnsureThreadLocked();
    const int64_t due = services()->GetTime() + static_cast<int64_t>(ms) * kTicksPerMs;
    delayed_->PushAt(event, due);
    soonestDue_ = std::min(soonestDue_, due);
    postedSoonest_ = std::min(postedSoonest_, due);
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
    // The event is let go after each delivery, outside the queues' locks and the object lock: its
    // destructor may post to this manager again (the dispatch lock is recursive).
    QuellarPtr<> event;
    while (handler_ && immediate_->Pop(event, nullptr)) {
        result.state = PassState::DidWork;
        result.dispatched |= Deliver(event.get());
        event = nullptr;
    }

    const int32_t count = delayed_->Count();
    if (count == 0)
        return result;
    const int64_t now = services()->GetTime();
    int64_t soonest = SoonestDue();
    if (soonest <= now)
        soonest = WalkDelayedLocked(count, now, result);
    if (result.state == PassState::NothingToDo) {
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

int64_t EventManagerObject::WalkDelayedLocked(int32_t count, int64_t now, PassResult& result)
{
    uint32_t walk;
    {
        ObjectLock guard(lock());
        walk = ++walks_;
        postedSoonest_ = kNothingDue;
    }
    // Every queued event is taken out once: due ones leave in queue order, the others go back to
    // the end in theirs.
    int64_t keptSoonest = kNothingDue;
    int64_t futureSoonest = kNothingDue;
    QuellarPtr<> event;
    for (int32_t i = 0; i < count; ++i) {
        int64_t due = EventQueue::kNoDueTime;
        delayed_->Pop(event, &due);
        if (!event && due == EventQueue::kNoDueTime)
            break; // cleared meanwhile
        if (due <= now && handler_) {
            result.state = PassState::DidWork;
            result.dispatched |= Deliver(event.get());
        } else {
            keptSoonest = std::min(keptSoonest, due);
            if (due > now)
                futureSoonest = std::min(futureSoonest, due);
            delayed_->PushAt(event.get(), due);
        }
        event = nullptr;
    }
    ObjectLock guard(lock());
    // A walk nested in this one (a handler pumping its own manager) moved events this one never
    // saw: the bound then stays as low as it was, and the next pass walks again.
    if (walks_ == walk)
        soonestDue_ = std::min(keptSoonest, postedSoonest_);
    return futureSoonest;
}

int64_t EventManagerObject::SoonestDue()
{
    ObjectLock guard(lock());
    return soonestDue_;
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
