#include "kernel/thread/PlatformThread.h"

#include "platform/linux/os/Primitives.h"

namespace quellar {

namespace {
constexpr int32_t kFirstJoinWaitMs = 10'000;
}

PlatformThread::PlatformThread()
    : PlatformThreadInterface(ownRefBlock())
{
}

PlatformThread::~PlatformThread()
{
    {
        ObjectLock guard(lock());
        running_.store(false, std::memory_order_release);
    }
    if (thread_.Exists() && thread_.Join(kFirstJoinWaitMs) != os::OsThread::kEnded)
        thread_.Join(-1);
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
    priority_ = level;
    os::ApplyThreadPriority(threadId_, level);
    return 0;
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
    if (name)
        name_ = name;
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
    // instead, and the caller learns that it was not terminated.
    ObjectLock guard(lock());
    running_.store(false, std::memory_order_release);
    thread_.Detach();
    return -1;
}

void PlatformThread::ThreadProc(void* raw)
{
    auto* self = static_cast<PlatformThread*>(raw);
    self->callback_->Run(self->argument_, self);
    self->SetFinished();
}

} // namespace quellar
