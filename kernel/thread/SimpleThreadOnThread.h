#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/string/QuellarString.h"
#include "kernel/thread/PlatformSignal.h"
#include "kernel/thread/PlatformThread.h"
#include "kernel/thread/ThreadClient.h"

#include <atomic>

namespace quellar {

// Interface 31: the worker thread of every subsystem. It runs one platform thread that calls its
// client again and again; the client's result chooses the pause (ThreadClient). Owners create it
// through the services, Start it with a client and a name, Wake it when they queued work, and stop
// it by releasing their last reference, which also waits for the thread to end. The main view
// also answers 16 (its first two operations).
class SimpleThreadOnThread : public ThreadPriorityInterface {
public:
    static constexpr InterfaceId kId = 31;
    // The level a new thread starts at unless SetPriority chose another.
    static constexpr int32_t kDefaultPriority = 3;

    // SetPriority (slot 2) stores the level in every case, so a level set before Start is the one
    // Start uses, although the call itself answers -1 then (the platform thread has not started).
    // GetPriority (slot 3) answers the running thread's level, -1 before the first start.

    // Stores the client and the name; with a client the thread starts, once: a later Start on a
    // running thread only replaces the client (from the loop's next pass on) and the name. Always 0.
    virtual ResultCode Start(ThreadClient* client, const char* name) = 0;
    // Returns once the worker has completed its next client call, or at once when no thread is
    // running. Never call it from the worker itself.
    virtual ResultCode Join() = 0;
    // Makes a wait on the wake signal return; a wake made while the client runs makes the next wait
    // return at once.
    virtual ResultCode Wake() = 0;
    // The signal the worker waits on (possibly null), for owners that wait for work themselves.
    virtual QuellarPtr<PlatformSignalInterface>& GetWakeSignal(QuellarPtr<PlatformSignalInterface>& out) = 0;
    // 1 once the thread has ended, else 0 (also before Start).
    virtual int32_t IsFinished() = 0;

protected:
    using ThreadPriorityInterface::ThreadPriorityInterface;
    ~SimpleThreadOnThread() = default;
};

// The last reference must not be dropped on the object's own worker, since destruction waits for
// that thread. Owners hand such releases to the GarbageCollector (ReleaseLater); when one is
// dropped there anyway, the object stops its loop, logs a warning and defers its destruction to
// the collector instead of deadlocking, or, with no collector (shutdown has disabled it), lets its
// thread go and is destroyed by that thread once the current client call has returned.
class SimpleThreadOnThreadObject final
    : public LockableObjectBase
    , public SimpleThreadOnThread
    , public ClassInfoView<"SimpleThreadOnThread", SimpleThreadOnThread::kId>
    , private ThreadCallback {
public:
    SimpleThreadOnThreadObject();
    ~SimpleThreadOnThreadObject() override;

    void Destroy() override;
    InterfaceView* QueryInterface(InterfaceId id) override;

    int32_t SetPriority(int32_t level) override;
    int32_t GetPriority() override;
    ResultCode Start(ThreadClient* client, const char* name) override;
    ResultCode Join() override;
    ResultCode Wake() override;
    QuellarPtr<PlatformSignalInterface>& GetWakeSignal(QuellarPtr<PlatformSignalInterface>& out) override;
    int32_t IsFinished() override;

    // Diagnostics: the callers of Join still waiting.
    int32_t joinWaiterCount() const { return joinWaiters_ ? joinWaiters_->Count() : 0; }

private:
    // The worker's body.
    int32_t Run(void* argument, PlatformThreadInterface* thread) override;

    void SignalJoinWaiters();
    // Stops the loop without waiting for it: the join waiters and the worker are woken, and the
    // worker finds the wake signal gone.
    void StopLoop();
    void DeferDestruction();

    QuellarPtr<PlatformThreadInterface> platformThread_;
    ThreadClient* client_ = nullptr;
    QuellarPtr<PlatformSignalInterface> wakeSignal_;
    QuellarPtr<QuellarSmartArray> joinWaiters_;
    QuellarPtr<QuellarString> name_;
    int32_t priority_ = kDefaultPriority;
    // Written under the lock when the worker starts and when it leaves its loop.
    int32_t workerId_ = 0;
    bool running_ = false;
    // Set on the worker when its last reference went there and no collector took it.
    bool destroyWhenEnded_ = false;
};

} // namespace quellar
