#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/thread/SimpleThreadOnThread.h"
#include "kernel/thread/WorkerPoolInterface.h"

#include <condition_variable>
#include <mutex>
#include <vector>

namespace quellar {

// The worker pool a reliable-UDP listener runs its accepted connections' jobs on, when no plug-in
// supplies interface 777. Workers take the jobs in turn; a job never runs on two at once.
class RudpWorkerPool final
    : public ObjectBase
    , public WorkerPoolInterface
    , private ThreadClient {
public:
    RudpWorkerPool();
    ~RudpWorkerPool() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == WorkerPoolInterface::kId || id == kAnyInterfaceId ? static_cast<WorkerPoolInterface*>(this) : nullptr;
    }

    ResultCode AddClient(ThreadClient* client) override;
    ResultCode RemoveClient(ThreadClient* client) override;
    ResultCode Init(int32_t priority, int32_t count, const char* name) override;
    ResultCode Reserved5() override { return NotImplementedStub(); }
    ResultCode Reserved6() override { return NotImplementedStub(); }
    ResultCode StopClient(ThreadClient* client) override;
    ResultCode Reserved8() override { return NotImplementedStub(); }
    ResultCode GetCounts(int32_t* threads, int32_t* jobs) override;

private:
    struct Job {
        ThreadClient* client;
        bool stopped = false;
        bool running = false;
    };

    int32_t OnThread(SimpleThreadOnThread* thread, int32_t phase) override;
    std::vector<Job>::iterator Find(ThreadClient* client);

    std::mutex mutex_;
    std::condition_variable left_;
    std::vector<Job> jobs_;
    size_t cursor_ = 0;
    std::vector<QuellarPtr<SimpleThreadOnThread>> workers_;
};

} // namespace quellar
