/*
 * Runs queued jobs on a pool of worker threads, some once and others again after each interval. A
 * job added for now enters immediate and is let go after one run. Any other enters waiting, is
 * moved to due by the first worker when the interval expires, and returns to waiting once it has
 * run. The lists, the running count and the worker flags share one lock, which is released before
 * a job runs or a retired worker is joined.
 */
#include "services/scheduler/SmartUpdater.h"

#include "kernel/log/KernelLog.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/thread/ReleaseLater.h"
#include "os/Primitives.h"

#include <algorithm>
#include <new>

namespace quellar {

namespace {

// How often the timer worker looks at the interval while nothing is queued.
constexpr int32_t kTimerPollMs = 250;

// Called after the state lock is released, so logging does not hold up the workers.
void LogDropped(size_t count)
{
    if (count == 0)
        return;
    UStringPtr line;
    if (UString::Format(line, u"SmartUpdater: queue full, dropped %d waiting request(s)", static_cast<int32_t>(count)))
        LogLine(line->text());
}

// Takes out every occurrence, as a request may be queued more than once. The references move to
// removed, so the caller decides when they are released.
void RemoveAll(SmartUpdaterState::Requests& list, InterfaceView* request, SmartUpdaterState::Requests& removed)
{
    for (auto it = list.begin(); it != list.end();) {
        if (it->get() == request) {
            removed.push_back(std::move(*it));
            it = list.erase(it);
        } else {
            ++it;
        }
    }
}

void MoveAll(SmartUpdaterState::Requests& from, SmartUpdaterState::Requests& to)
{
    for (auto& request : from)
        to.push_back(std::move(request));
    from.clear();
}

} // namespace

// Makes room for one more request, dropping the oldest from immediate, then due, then waiting,
// until at most maximum - 1 remain. With maximum 4, two immediate, one due and one waiting, 4
// exceeds 3 and one immediate request goes. Running requests count but cannot be dropped, so the
// lists may empty with the count still too high. A maximum of 0 or less means no limit.
void SmartUpdaterState::TrimLocked(Requests& dropped)
{
    if (maximum <= 0)
        return;
    const auto queued = [this] {
        return static_cast<int64_t>(immediate.size() + due.size() + waiting.size()) + running;
    };
    for (Requests* list : { &immediate, &due, &waiting }) {
        while (queued() > maximum - 1 && !list->empty()) {
            dropped.push_back(std::move(list->front()));
            list->pop_front();
        }
    }
}

// A negative count wakes every idle worker, as it is never counted down to 0. Clearing idle here
// keeps a second call from spending its count on a worker already woken. The timer worker does not
// mark itself idle; it finds requests by polling.
void SmartUpdaterState::WakeIdleLocked(int32_t count)
{
    for (const auto& worker : workers) {
        if (count == 0)
            break;
        if (!worker->idle)
            continue;
        worker->idle = false;
        worker->Wake();
        if (count > 0)
            --count;
    }
}

SmartUpdaterWorker::SmartUpdaterWorker(SmartUpdaterState& state)
    : InterfaceView(ownRefBlock())
    , state_(&state)
{
}

SmartUpdaterWorker::~SmartUpdaterWorker()
{
    // Stops the thread and waits for it.
    thread_ = nullptr;
}

bool SmartUpdaterWorker::Start(const char* name)
{
    thread_ = Create<SimpleThreadOnThread>();
    if (!thread_)
        return false;
    thread_->Start(this, name);
    return true;
}

void SmartUpdaterWorker::Wake()
{
    if (thread_)
        thread_->Wake();
}

bool SmartUpdaterWorker::IsOnOwnThread() const
{
    // Only the worker's own thread stores the id, and a thread sees its own earlier writes, so
    // relaxed order is enough for it to recognise itself.
    return threadId_.load(std::memory_order_relaxed) == os::CurrentThreadId();
}

// Immediate requests go before due ones. requeue records which list the request came from, so that
// Finish knows whether to put it back.
QuellarPtr<> SmartUpdaterWorker::TakeLocked()
{
    QuellarPtr<> request;
    if (!state_->immediate.empty()) {
        request = std::move(state_->immediate.front());
        state_->immediate.pop_front();
        requeue = false;
    } else if (!state_->due.empty()) {
        request = std::move(state_->due.front());
        state_->due.pop_front();
        requeue = true;
    }
    if (request)
        ++state_->running;
    // Comes after the take, so the moved requests are left to the woken workers or to this
    // worker's next pass.
    if (timer && state_->interval >= 0 && state_->intervalWatch.Expired(state_->interval, true)) {
        const auto moved = static_cast<int32_t>(state_->waiting.size());
        MoveAll(state_->waiting, state_->due);
        state_->WakeIdleLocked(moved);
    }
    return request;
}

void SmartUpdaterWorker::Finish(QuellarPtr<> request)
{
    SmartUpdaterState::Requests dropped;
    {
        ObjectLock guard(state_->lock());
        // Lowered before the trim, so the finished request is not counted twice when it goes back
        // into waiting.
        state_->running = std::max(state_->running - 1, 0);
        if (requeue) {
            state_->TrimLocked(dropped);
            state_->waiting.push_back(std::move(request));
        }
        requeue = false;
        // A request that is not put back is still held by the parameter, so its last release here
        // happens after the lock is dropped.
        current = nullptr;
    }
    LogDropped(dropped.size());
}

int32_t SmartUpdaterWorker::OnThread(SimpleThreadOnThread* thread, int32_t phase)
{
    threadId_.store(os::CurrentThreadId(), std::memory_order_relaxed);
    QuellarPtr<PlatformSignalInterface> wakeSignal;
    if (thread)
        thread->GetWakeSignal(wakeSignal);
    if (phase != kPhaseRunning || !wakeSignal)
        return kAgain;

    QuellarPtr<> request;
    bool waitForTimer = false;
    {
        ObjectLock guard(state_->lock());
        if (retired)
            return kStop;
        request = TakeLocked();
        // Set under the same lock as the take, so Cancel finds a request either in a list or as
        // some worker's current.
        current = request;
        // Marking idle under the lock that saw the lists empty means a later Add finds this worker
        // and wakes it.
        if (!request) {
            if (timer)
                waitForTimer = true;
            else
                idle = true;
        }
    }
    if (request) {
        // Runs without the lock, so a job may itself add or cancel requests. The cast is
        // unchecked: queue only UpdaterJobInterface objects.
        static_cast<UpdaterJobInterface*>(request.get())->Run();
        Finish(std::move(request));
        // Set when the request released the scheduler and no collector took this worker: it
        // dies as this call returns, after its last use here.
        const QuellarPtr<SmartUpdaterWorker> last = std::move(lastReference_);
        return kAgain;
    }
    if (!waitForTimer)
        return kWaitForWake;
    // The wait is bounded so that the interval is looked at again within about 250 ms; a Wake from
    // StopWorkers ends it sooner.
    wakeSignal->Wait(kTimerPollMs);
    return kAgain;
}

void SmartUpdaterWorker::KeepUntilRequestEnds(QuellarPtr<SmartUpdaterWorker>&& reference)
{
    lastReference_ = std::move(reference);
}

namespace {

// Drops a worker that no collector took: at once, or, on the worker's own thread, once its
// current request has returned.
void DropWorker(QuellarPtr<SmartUpdaterWorker>& worker)
{
    if (worker && worker->IsOnOwnThread()) {
        SmartUpdaterWorker* own = worker.get();
        own->KeepUntilRequestEnds(std::move(worker));
    }
    worker = nullptr;
}

} // namespace

// Letting go of a worker joins its thread, so a job that stops its own scheduler would wait for
// itself. In that case the workers go to ReleaseLater, with DropWorker as the fallback; otherwise
// the caller waits here for running jobs to end.
void ReleaseWorkers(SmartUpdaterState::Workers&& workers)
{
    const bool onOwnThread = std::any_of(workers.begin(), workers.end(),
        [](const QuellarPtr<SmartUpdaterWorker>& worker) { return worker->IsOnOwnThread(); });
    for (auto& worker : workers) {
        if (!onOwnThread || !ReleaseLater(std::move(worker)))
            DropWorker(worker);
    }
    workers.clear();
}

SmartUpdater::SmartUpdater()
    : SmartUpdaterInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , state_(new (std::nothrow) SmartUpdaterState)
{
    if (state_)
        CString::FromText(state_->threadName, "Smart Updater");
}

SmartUpdater::~SmartUpdater()
{
    if (!state_)
        return;
    // Cancelling first empties the lists and clears requeue, so the workers being stopped have
    // nothing left to take or put back.
    CancelAll();
    StopWorkers();
}

InterfaceView* SmartUpdater::QueryInterface(InterfaceId id)
{
    if (id == SmartUpdaterInterface::kId || id == kAnyInterfaceId)
        return static_cast<SmartUpdaterInterface*>(this);
    return AnswerClassInfo(id);
}

// Takes over the caller's reference. The old name leaves in taken, which outlives the guard, and
// only workers started later bear the new one.
ResultCode SmartUpdater::SetThreadName(QuellarString* name)
{
    auto taken = QuellarPtr<QuellarString>::Adopt(name);
    ObjectLock guard(state_->lock());
    std::swap(state_->threadName, taken);
    return Result::Ok;
}

ResultCode SmartUpdater::Add(InterfaceView* request, bool now)
{
    if (!request)
        return Result::Ok;
    // Declared outside the locked block, so dropped requests are released after the lock.
    SmartUpdaterState::Requests dropped;
    {
        ObjectLock guard(state_->lock());
        state_->TrimLocked(dropped);
        if (now) {
            state_->immediate.emplace_back(request);
            state_->WakeIdleLocked(1);
        } else {
            state_->waiting.emplace_back(request);
        }
    }
    LogDropped(dropped.size());
    return Result::Ok;
}

ResultCode SmartUpdater::AddRequest(InterfaceView* request)
{
    return Add(request, false);
}

ResultCode SmartUpdater::AddRequestNow(InterfaceView* request)
{
    return Add(request, true);
}

ResultCode SmartUpdater::Cancel(InterfaceView* request)
{
    if (!request)
        return Result::Ok;
    // Declared before the guard: the removed requests are released after the lock.
    SmartUpdaterState::Requests removed;
    ObjectLock guard(state_->lock());
    RemoveAll(state_->waiting, request, removed);
    RemoveAll(state_->immediate, request, removed);
    RemoveAll(state_->due, request, removed);
    // A running request is neither interrupted nor waited for; it only loses its return to
    // waiting.
    for (const auto& worker : state_->workers) {
        if (worker->current.get() == request)
            worker->requeue = false;
    }
    return Result::Ok;
}

ResultCode SmartUpdater::CancelAll()
{
    SmartUpdaterState::Requests removed;
    {
        ObjectLock guard(state_->lock());
        MoveAll(state_->waiting, removed);
        MoveAll(state_->immediate, removed);
        MoveAll(state_->due, removed);
        for (const auto& worker : state_->workers)
            worker->requeue = false;
    }
    return Result::Ok;
}

ResultCode SmartUpdater::StopWorkers()
{
    SmartUpdaterState::Workers old;
    {
        ObjectLock guard(state_->lock());
        old.swap(state_->workers);
        for (const auto& worker : old) {
            worker->retired = true;
            worker->Wake();
        }
    }
    // Must follow the locked block: a worker needs the lock to finish its job and to see retired,
    // so joining it under the lock would never end.
    ReleaseWorkers(std::move(old));
    return Result::Ok;
}

ResultCode SmartUpdater::Restart(int64_t interval, int32_t threads, int32_t maximum)
{
    // Queued requests survive, as the lists belong to the state and not to the workers.
    StopWorkers();
    return Start(interval, threads, maximum);
}

ResultCode SmartUpdater::Start(int64_t interval, int32_t threads, int32_t maximum)
{
    SmartUpdaterState::Workers surplus;
    {
        ObjectLock guard(state_->lock());
        state_->intervalWatch = Stopwatch();
        const size_t count = static_cast<size_t>(std::max(threads, 1));
        const char* name = state_->threadName ? state_->threadName->text() : "Smart Updater";
        while (state_->workers.size() < count) {
            QuellarPtr<SmartUpdaterWorker> worker(new (std::nothrow) SmartUpdaterWorker(*state_));
            if (!worker || !worker->Start(name))
                break;
            state_->workers.push_back(std::move(worker));
        }
        // Shrinks from the back, so worker 0, the timer, stays: going from 4 to 2 retires workers
        // 3 and 2.
        while (state_->workers.size() > count) {
            surplus.push_back(std::move(state_->workers.back()));
            state_->workers.pop_back();
            surplus.back()->retired = true;
            surplus.back()->Wake();
        }
        state_->maximum = maximum;
        state_->interval = interval;
        // One timer is enough to move waiting requests. With a negative interval there is none,
        // and they stay in waiting.
        for (size_t i = 0; i < state_->workers.size(); ++i)
            state_->workers[i]->timer = i == 0 && interval >= 0;
        // A worker that went idle before it became the timer sleeps without a limit and would not
        // look at the interval until woken.
        state_->WakeIdleLocked(-1);
    }
    // Joined on the kernel's housekeeping thread rather than on the caller's.
    for (auto& worker : surplus) {
        if (!ReleaseLater(std::move(worker)))
            DropWorker(worker);
    }
    return Result::Ok;
}

} // namespace quellar
