#pragma once

#include "kernel/lock/QuellarLock.h"
#include "kernel/object/ObjectBase.h"
#include "net/interfaces/HttpClientInterface.h"
#include "services/scheduler/SmartUpdaterInterface.h"

#include <atomic>
#include <map>

namespace quellar {

class HttpAsyncSender;

// One submitted query. It keeps the client (and so its sender) alive while it is queued or
// running, and calls the listener under its own lock unless it was flagged as cancelled; so once
// it is flagged and WaitForListener has returned, the listener is neither running nor called later.
class HttpAsyncJob final
    : public LockableObjectBase
    , public UpdaterJobInterface {
public:
    HttpAsyncJob(HttpClientInterface& client, HttpAsyncSender& sender, HttpClientQueryInterface& query,
        HttpQueryListener* listener);
    ~HttpAsyncJob() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Run() override;
    // Under the sender's lock, so that whoever finds the job in the sender's table knows it is
    // flagged before waiting for it.
    void Flag() { cancelled_ = true; }
    void WaitForListener();

    UpdaterJobInterface* request() { return this; }

private:
    // Null once the run has ended: the sender is reachable only while this is held.
    QuellarPtr<HttpClientInterface> client_;
    HttpAsyncSender& sender_;
    const QuellarPtr<HttpClientQueryInterface> query_;
    // Null for a query nobody waits for (an upload).
    HttpQueryListener* const listener_;
    std::atomic<bool> cancelled_ {false};
};

// Runs a client's queries on a SmartUpdater of its own, created at the first submission. A job
// that ends hands its client to the collector, since the last release stops the workers. Once
// shutdown has switched the collector off, that release happens on the worker itself, which the
// scheduler allows: the worker then goes when the job has returned.
class HttpAsyncSender {
public:
    static constexpr const char* kThreadName = "Http client async sender";

    // `client` is the owner, not counted: it lives as long as any of its jobs does.
    explicit HttpAsyncSender(HttpClientInterface& client);
    ~HttpAsyncSender();

    HttpAsyncSender(const HttpAsyncSender&) = delete;
    HttpAsyncSender& operator=(const HttpAsyncSender&) = delete;

    // -13 for a null query, or a query whose job has not ended yet (a cancelled
    // exchange that is running goes on to its end).
    ResultCode Submit(HttpClientQueryInterface* query, HttpQueryListener* listener);
    // `maximum` caps the queued and running requests; -1 or 0 for none.
    ResultCode Configure(int32_t workers, int32_t maximum);
    ResultCode Cancel(HttpClientQueryInterface* query);
    ResultCode CancelAll();

    // A job that ended or died takes itself off, unless the query was submitted again meanwhile.
    void Forget(HttpClientQueryInterface* query, HttpAsyncJob* job);

private:
    HttpClientInterface& client_;
    QuellarLock lock_;
    int32_t workers_ = 1;
    int32_t maximum_ = -1;
    QuellarPtr<SmartUpdaterInterface> scheduler_;
    // Not counted: the scheduler holds the jobs, and a job removes its entry when its run ends or
    // when it dies, so the scheduler dropping one (its cap, a cancel) leaves no stale entry. A
    // cancel keeps the entry, so a second cancel of the query still finds the job and waits for it.
    std::map<HttpClientQueryInterface*, HttpAsyncJob*> jobs_;
};

} // namespace quellar
