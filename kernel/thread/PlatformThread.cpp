#include "kernel/thread/PlatformThread.h"

#include "kernel/services/QuellarServices.h"
#include "os/Primitives.h"

namespace quellar {

namespace {

constexpr int32_t kFirstJoinWaitMs = 10'000;

// The services' thread registry, through which every thread object is known from construction
// to destruction so that shutdown can wait for all of them. Null before the services exist.
ThreadRegistryInterface* Registry(QuellarServices* services)
{
    return services ? static_cast<ThreadRegistryInterface*>(services->QueryInterface(ThreadRegistryInterface::kId)) : nullptr;
}

} // namespace

PlatformThread::PlatformThread()
    : PlatformThreadInterface(ownRefBlock())
{
    if (ThreadRegistryInterface* registry = Registry(services()))
        registry->Register(this);
}

PlatformThread::~PlatformThread()
{
    {
        ObjectLock guard(lock());
        running_.store(false, std::memory_order_release);
    }
    if (thread_.Exists() && thread_.Join(kFirstJoinWaitMs) != os::OsThread::kEnded)
        thread_.Join(-1);
    if (ThreadRegistryInterface* registry = Registry(services()))
        registry->Unregister(this);
}

InterfaceView* PlatformThread::QueryInterface(InterfaceId id)
{
    if (id == PlatformThreadInterface::kId || id == ThreadPriorityInterface::kId || id == 1)
        return static_cast<PlatformThreadInterface*>(this);
    return nullptr;
}

int32_t PlatformThread::SetPriority(int32_t level)
{
    ObjectLock guard(lock());
    if (!thread_.Exists() || static_cast<uint32_t>(level) >= os::kThreadPriorityLevels || level == priority_)
        return -1;
    if (os::ApplyThreadPriority(threadId_, level)) {
        priority_ = level;
        return 0;
    }
    // Refused (no right to raise it that far): remember where the thread really stands, so that
    // GetPriority tells the truth and asking for that level again is no change.
    priority_ = os::ThreadPriorityOf(threadId_);
    return -1;
}

int32_t PlatformThread::GetPriority()
{
    ObjectLock guard(lock());
    return priority_;
}

int32_t PlatformThread::Start(ThreadCallback* callback, void* argument, int32_t level, const char* name)
{
    ObjectLock guard(lock());
    if (thread_.Exists())
        return -1;
    callback_ = callback;
    argument_ = argument;
    threadId_ = 0;
    if (name) {
        name_ = name;
        if (ThreadRegistryInterface* registry = Registry(services()))
            registry->SetValue(this, name_.c_str());
    }
    if (!thread_.Create(&PlatformThread::ThreadProc, this))
        return -1;
    threadId_ = thread_.ThreadId();
    if (name)
        thread_.SetName(name);
    SetPriority(level);
    running_.store(true, std::memory_order_release);
    thread_.Resume();
    return 0;
}

int32_t PlatformThread::State()
{
    ObjectLock guard(lock());
    if (!thread_.Exists())
        return -1;
    return running_.load(std::memory_order_acquire) ? 1 : 0;
}

int32_t PlatformThread::Wait(int32_t ms)
{
    // Not under the object's lock: the ending thread takes it in SetFinished.
    return thread_.Join(ms) == os::OsThread::kEnded ? 0 : -23;
}

void PlatformThread::SetFinished()
{
    ObjectLock guard(lock());
    running_.store(false, std::memory_order_release);
}

int32_t PlatformThread::Terminate()
{
    // A forced kill would leave locks held and memory half written. The thread is let go
    // instead, holding a reference so that its object outlives it, and the caller learns that
    // it was not terminated.
    ObjectLock guard(lock());
    if (!thread_.Exists())
        return -1;
    running_.store(false, std::memory_order_release);
    TakeReference(static_cast<PlatformThreadInterface*>(this));
    if (letGo_.exchange(kHeldByThread, std::memory_order_acq_rel) == kThreadEnded)
        DropReference(static_cast<PlatformThreadInterface*>(this)); // the caller still holds one
    thread_.Detach();
    return -1;
}

void PlatformThread::ThreadProc(void* raw)
{
    auto* self = static_cast<PlatformThread*>(raw);
    self->callback_->Run(self->argument_, self);
    self->SetFinished();
    if (self->letGo_.exchange(kThreadEnded, std::memory_order_acq_rel) == kHeldByThread)
        DropReference(static_cast<PlatformThreadInterface*>(self));
}

} // namespace quellar
