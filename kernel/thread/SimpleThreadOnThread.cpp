#include "kernel/thread/SimpleThreadOnThread.h"

#include "kernel/log/KernelLog.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/thread/ReleaseLater.h"
#include "os/Primitives.h"

namespace quellar {

namespace {

constexpr int32_t kSleepMs = 10;
constexpr int32_t kRunning = 1;
constexpr int32_t kEnded = 0;

} // namespace

SimpleThreadOnThreadObject::SimpleThreadOnThreadObject()
    : SimpleThreadOnThread(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , platformThread_(Create<PlatformThreadInterface>())
    , wakeSignal_(Create<PlatformSignalInterface>())
    , joinWaiters_(Create<QuellarSmartArray>())
{
}

SimpleThreadOnThreadObject::~SimpleThreadOnThreadObject()
{
    StopLoop();
    QuellarPtr<PlatformThreadInterface> thread;
    {
        ObjectLock guard(lock());
        thread = std::move(platformThread_);
    }
    // Waits for the worker, which makes its phase-3 call meanwhile: the lock must be free for it.
    thread = nullptr;
    ObjectLock guard(lock());
    client_ = nullptr;
    name_ = nullptr;
}

void SimpleThreadOnThreadObject::Destroy()
{
    bool onOwnWorker;
    {
        ObjectLock guard(lock());
        onOwnWorker = workerId_ == os::CurrentThreadId();
    }
    if (onOwnWorker)
        DeferDestruction();
    else
        DestroyObject(this);
}

InterfaceView* SimpleThreadOnThreadObject::QueryInterface(InterfaceId id)
{
    if (id == SimpleThreadOnThread::kId || id == ThreadPriorityInterface::kId || id == kAnyInterfaceId)
        return static_cast<SimpleThreadOnThread*>(this);
    return AnswerClassInfo(id);
}

int32_t SimpleThreadOnThreadObject::SetPriority(int32_t level)
{
    ObjectLock guard(lock());
    priority_ = level;
    return platformThread_ ? platformThread_->SetPriority(level) : Result::Ok;
}

int32_t SimpleThreadOnThreadObject::GetPriority()
{
    ObjectLock guard(lock());
    return platformThread_ ? platformThread_->GetPriority() : -1;
}

ResultCode SimpleThreadOnThreadObject::Start(ThreadClient* client, const char* name)
{
    ObjectLock guard(lock());
    client_ = client;
    CString::FromText(name_, name);
    // The worker's body begins by taking this lock, so it runs only after Start has returned.
    if (client && platformThread_
        && platformThread_->Start(static_cast<ThreadCallback*>(this), nullptr, priority_, name) == Result::Ok)
        running_ = true;
    return Result::Ok;
}

ResultCode SimpleThreadOnThreadObject::Join()
{
    auto signal = Create<PlatformSignalInterface>();
    if (!signal || !joinWaiters_)
        return Result::Ok;
    {
        // Under the lock, so that a worker leaving its loop either sees this waiter in the list or
        // the waiter sees the worker gone: a thread that is not running would never set it.
        ObjectLock guard(lock());
        if (!running_)
            return Result::Ok;
        joinWaiters_->Add(signal.get());
    }
    signal->Wait(-1);
    // The list would otherwise grow by one signal for every Join of a long-lived thread.
    joinWaiters_->RemoveAll(signal.get(), nullptr);
    return Result::Ok;
}

ResultCode SimpleThreadOnThreadObject::Wake()
{
    QuellarPtr<PlatformSignalInterface> signal;
    {
        ObjectLock guard(lock());
        signal = wakeSignal_;
    }
    if (signal)
        signal->Set();
    return Result::Ok;
}

QuellarPtr<PlatformSignalInterface>& SimpleThreadOnThreadObject::GetWakeSignal(QuellarPtr<PlatformSignalInterface>& out)
{
    ObjectLock guard(lock());
    out = wakeSignal_;
    return out;
}

int32_t SimpleThreadOnThreadObject::IsFinished()
{
    ObjectLock guard(lock());
    return platformThread_ && platformThread_->State() == kEnded ? 1 : 0;
}

int32_t SimpleThreadOnThreadObject::Run(void*, PlatformThreadInterface* thread)
{
    {
        ObjectLock guard(lock());
        workerId_ = os::CurrentThreadId();
    }
    int32_t phase = ThreadClient::kPhaseFirst;
    int32_t code = ThreadClient::kSleep;
    while (code != ThreadClient::kStop && thread->State() == kRunning) {
        // The worker keeps its own reference for the pass: destruction may empty the field.
        QuellarPtr<PlatformSignalInterface> signal;
        ThreadClient* client;
        {
            ObjectLock guard(lock());
            signal = wakeSignal_;
            client = client_;
        }
        if (!signal)
            break;
        if (client) {
            code = client->OnThread(this, phase);
            phase = ThreadClient::kPhaseRunning;
        }
        SignalJoinWaiters();
        if (code == ThreadClient::kWaitForWake)
            signal->Wait(-1);
        else if (code == ThreadClient::kSleep)
            signal->Sleep(kSleepMs);
    }

    ThreadClient* client;
    {
        ObjectLock guard(lock());
        client = client_;
    }
    if (client)
        client->OnThread(this, ThreadClient::kPhaseFinal);
    bool destroy;
    {
        ObjectLock guard(lock());
        running_ = false;
        workerId_ = 0;
        destroy = destroyWhenEnded_;
    }
    SignalJoinWaiters();
    // The last reference went on this thread with no collector to take it: the platform thread
    // was let go and holds its own object, so nothing here waits for this thread.
    if (destroy)
        DestroyObject(this);
    return Result::Ok;
}

void SimpleThreadOnThreadObject::SignalJoinWaiters()
{
    if (!joinWaiters_ || joinWaiters_->Count() == 0)
        return;
    // An enumerator sees one state of the list, so a waiter removing itself meanwhile cannot make
    // another one be skipped.
    QuellarPtr<EnumeratorInterface> waiters;
    joinWaiters_->GetEnumerator(waiters, 0);
    if (!waiters)
        return;
    while (waiters->MoveNext()) {
        InterfaceView* waiter = nullptr;
        waiters->Current(waiter);
        if (waiter)
            static_cast<PlatformSignalInterface*>(waiter)->Set();
    }
}

void SimpleThreadOnThreadObject::StopLoop()
{
    SignalJoinWaiters();
    QuellarPtr<PlatformSignalInterface> signal;
    {
        ObjectLock guard(lock());
        signal = std::move(wakeSignal_);
    }
    if (signal)
        signal->Set();
}

void SimpleThreadOnThreadObject::DeferDestruction()
{
    // The client is most likely the owner that is being destroyed right now: it gets no more calls,
    // not even the final one, and the loop ends when the current call returns.
    {
        ObjectLock guard(lock());
        client_ = nullptr;
    }
    StopLoop();

    // Destroy runs once the count is 0: this new reference is the one the collector takes over.
    QuellarPtr<SimpleThreadOnThread> self(static_cast<SimpleThreadOnThread*>(this));
    if (ReleaseLater(std::move(self))) {
        LogLine(u"SimpleThreadOnThread: warning: last reference released on its own thread; "
                u"destruction deferred to the garbage collector");
        return;
    }
    // Dropping it here would come straight back to this thread. The platform thread is let go
    // instead (it keeps its own object until it ends), and the loop, which ends with the current
    // call, destroys this object as its last step.
    (void)self.leak();
    QuellarPtr<PlatformThreadInterface> thread;
    {
        ObjectLock guard(lock());
        destroyWhenEnded_ = true;
        thread = platformThread_;
    }
    if (thread)
        thread->Terminate();
    LogLine(u"SimpleThreadOnThread: warning: last reference released on its own thread without a "
            u"collector; the thread object goes when its thread ends");
}

} // namespace quellar
