#pragma once

#include "kernel/arith/Stopwatch.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/thread/SimpleThreadOnThread.h"
#include "services/scheduler/SmartUpdaterInterface.h"

#include <atomic>
#include <deque>
#include <vector>

namespace quellar {

class SmartUpdaterWorker;

// The queues, counters and workers of one scheduler, shared with its workers: a worker handed to
// the garbage collector may still finish a request after its scheduler is gone.
class SmartUpdaterState final
    : public LockableObjectBase
    , public InterfaceView {
public:
    SmartUpdaterState()
        : InterfaceView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override { return id == kAnyInterfaceId ? this : nullptr; }

    using Requests = std::deque<QuellarPtr<>>;
    using Workers = std::vector<QuellarPtr<SmartUpdaterWorker>>;

    // Under the lock.
    Requests waiting;
    Requests immediate;
    Requests due;
    Workers workers;
    Stopwatch intervalWatch;
    int64_t interval = -1;
    int32_t maximum = -1;
    int32_t running = 0;
    QuellarPtr<QuellarString> threadName;

    // Drops the oldest queued requests (immediate, then due, then waiting) until one more fits
    // under the maximum; what it drops goes to `dropped`, to be released after the lock.
    void TrimLocked(Requests& dropped);
    // Wakes up to `count` idle workers (-1: all).
    void WakeIdleLocked(int32_t count);
};

// One worker thread of a scheduler.
class SmartUpdaterWorker final
    : public ObjectBase
    , public InterfaceView
    , private ThreadClient {
public:
    explicit SmartUpdaterWorker(SmartUpdaterState& state);
    ~SmartUpdaterWorker() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override { return id == kAnyInterfaceId ? this : nullptr; }

    bool Start(const char* name);
    void Wake();
    bool IsOnOwnThread() const;
    // On the worker's own thread, inside a request: holds the worker's last reference until the
    // request has returned, so that the worker is not destroyed under its running loop.
    void KeepUntilRequestEnds(QuellarPtr<SmartUpdaterWorker>&& reference);

    // Under the state's lock.
    QuellarPtr<> current;
    bool requeue = false;
    bool timer = false;
    bool idle = false;
    // Set when the worker left its scheduler's list: it finishes what it runs and stops.
    bool retired = false;

private:
    int32_t OnThread(SimpleThreadOnThread* thread, int32_t phase) override;
    // Takes the next request under the lock, running the interval check on the timer worker.
    QuellarPtr<> TakeLocked();
    void Finish(QuellarPtr<> request);

    const QuellarPtr<SmartUpdaterState> state_;
    QuellarPtr<SimpleThreadOnThread> thread_;
    std::atomic<int32_t> threadId_ { 0 };
    // Only touched on the worker's own thread.
    QuellarPtr<SmartUpdaterWorker> lastReference_;
};

// The scheduler's interface over its shared state.
class SmartUpdater final
    : public ObjectBase
    , public SmartUpdaterInterface
    , public ClassInfoView<"SmartUpdater", SmartUpdaterInterface::kId> {
public:
    SmartUpdater();
    ~SmartUpdater() override;

    bool IsComplete() const { return static_cast<bool>(state_); }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetThreadName(QuellarString* name) override;
    ResultCode AddRequest(InterfaceView* request) override;
    ResultCode Cancel(InterfaceView* request) override;
    ResultCode AddRequestNow(InterfaceView* request) override;
    ResultCode Restart(int64_t interval, int32_t threads, int32_t maximum) override;
    ResultCode StopWorkers() override;
    ResultCode Start(int64_t interval, int32_t threads, int32_t maximum) override;
    ResultCode CancelAll() override;

private:
    ResultCode Add(InterfaceView* request, bool now);

    const QuellarPtr<SmartUpdaterState> state_;
};

// Releases workers that left a scheduler: on one of their own threads through the garbage
// collector (releasing there would join the caller's own thread), elsewhere at once.
void ReleaseWorkers(SmartUpdaterState::Workers&& workers);

} // namespace quellar
