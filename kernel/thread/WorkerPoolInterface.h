#pragma once

#include "kernel/object/InterfaceView.h"
#include "kernel/thread/ThreadClient.h"

namespace quellar {

// Interface 777: a pool of worker threads that run the jobs handed to it. Each job is a
// ThreadClient whose OnThread(worker, 2) the pool calls again and again, honouring its result as
// SimpleThreadOnThread does (1: again within 10 ms, 2: again at once, 3: the job leaves the pool).
// A job never runs on two workers at once.
class WorkerPoolInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 777;

    // Slot 2.
    virtual ResultCode AddClient(ThreadClient* client) = 0;
    // Slot 3: the second step of a withdrawal; returns once no worker is inside the client.
    virtual ResultCode RemoveClient(ThreadClient* client) = 0;
    // Slot 4: starts `count` workers at `priority` under `name`; once.
    virtual ResultCode Init(int32_t priority, int32_t count, const char* name) = 0;
    // Slots 5, 6 and 8 are not used by any caller.
    virtual ResultCode Reserved5() = 0;
    virtual ResultCode Reserved6() = 0;
    // Slot 7: the first step of a withdrawal; no call of the client starts after it.
    virtual ResultCode StopClient(ThreadClient* client) = 0;
    virtual ResultCode Reserved8() = 0;
    // Slot 9.
    virtual ResultCode GetCounts(int32_t* threads, int32_t* jobs) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~WorkerPoolInterface() = default;
};

} // namespace quellar
