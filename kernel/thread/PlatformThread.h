#pragma once

#include "kernel/object/ObjectBase.h"
#include "os/OsThread.h"

#include <string>

namespace quellar {

// Interface 16: the priority of a thread, as a ThreadPriorityLevel 0 (idle) .. 6 (time critical).
class ThreadPriorityInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 16;

    virtual int32_t SetPriority(int32_t level) = 0;
    virtual int32_t GetPriority() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ThreadPriorityInterface() = default;
};

class PlatformThreadInterface;

// What a platform thread runs: one call on the new thread.
class ThreadCallback {
public:
    virtual int32_t Run(void* argument, PlatformThreadInterface* thread) = 0;

protected:
    ~ThreadCallback() = default;
};

// Interface 15: one operating-system thread. Its main view also answers 16.
class PlatformThreadInterface : public ThreadPriorityInterface {
public:
    static constexpr InterfaceId kId = 15;

    // 0 started; -1 when already started or the system refused the thread.
    virtual int32_t Start(ThreadCallback* callback, void* argument, int32_t level, const char* name) = 0;
    // -1 no thread, 1 running, 0 the callback has returned.
    virtual int32_t State() = 0;
    // 0 when there is no thread or it has ended (the handle is then closed), -23 on time-out.
    virtual int32_t Wait(int32_t ms) = 0;
    virtual void SetFinished() = 0;
    virtual int32_t Terminate() = 0;

protected:
    using ThreadPriorityInterface::ThreadPriorityInterface;
    ~PlatformThreadInterface() = default;
};

class PlatformThread final
    : public LockableObjectBase
    , public PlatformThreadInterface {
public:
    PlatformThread();
    ~PlatformThread() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    int32_t SetPriority(int32_t level) override;
    int32_t GetPriority() override;
    int32_t Start(ThreadCallback* callback, void* argument, int32_t level, const char* name) override;
    int32_t State() override;
    int32_t Wait(int32_t ms) override;
    void SetFinished() override;
    int32_t Terminate() override;

    int32_t threadId() const { return threadId_; }

private:
    static void ThreadProc(void* self);

    os::OsThread thread_;
    void* argument_ = nullptr;
    int32_t threadId_ = 0;
    ThreadCallback* callback_ = nullptr;
    std::atomic<bool> running_{false};
    // A thread let go by Terminate keeps its object alive until it ends; this word settles who
    // came first, the ending thread or Terminate.
    enum LetGo : int32_t { kAttached, kThreadEnded, kHeldByThread };
    std::atomic<int32_t> letGo_{kAttached};
    std::string name_;
    int32_t priority_ = -1;
};

} // namespace quellar
