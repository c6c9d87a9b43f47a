#include "net/http/HttpAsyncSender.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/thread/ReleaseLater.h"

#include <new>
#include <vector>

namespace quellar {

namespace {

using SenderLock = ScopedLock<QuellarLock>;

// A counted reference to a job found through the sender's table, unless the job is already dying
// (its count reached 0 and its destructor waits for the sender's lock to remove the entry).
QuellarPtr<HttpAsyncJob> TakeIfAlive(HttpAsyncJob* job)
{
    std::atomic<int32_t>& count = job->ownRefBlock()->count;
    int32_t seen = count.load(std::memory_order_acquire);
    while (seen > 0) {
        if (count.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel))
            return QuellarPtr<HttpAsyncJob>::Adopt(job);
    }
    return nullptr;
}

// Drops the reference `held` holds unless it is the object's last one: true when it did.
template<class T>
bool DropUnlessLast(QuellarPtr<T>& held)
{
    std::atomic<int32_t>& count = held->refBlock()->count;
    int32_t seen = count.load(std::memory_order_acquire);
    while (seen > 1) {
        if (count.compare_exchange_weak(seen, seen - 1, std::memory_order_acq_rel)) {
            (void)held.leak();
            return true;
        }
    }
    return false;
}

} // namespace

HttpAsyncJob::HttpAsyncJob(HttpClientInterface& client, HttpAsyncSender& sender, HttpClientQueryInterface& query,
    HttpQueryListener* listener)
    : UpdaterJobInterface(ownRefBlock())
    , client_(&client)
    , sender_(sender)
    , query_(&query)
    , listener_(listener)
{
}

HttpAsyncJob::~HttpAsyncJob()
{
    // Dropped by the scheduler without a run (its cap, a cancel): the entry may still name it.
    if (client_)
        sender_.Forget(query_.get(), this);
}

InterfaceView* HttpAsyncJob::QueryInterface(InterfaceId id)
{
    if (id == UpdaterJobInterface::kId || id == kAnyInterfaceId)
        return static_cast<UpdaterJobInterface*>(this);
    return nullptr;
}

ResultCode HttpAsyncJob::Run()
{
    if (!cancelled_)
        client_->Execute(query_.get());
    {
        ObjectLock guard(lock());
        if (!cancelled_ && listener_)
            listener_->OnQueryDone(query_.get());
    }
    sender_.Forget(query_.get(), this);
    // The last reference to the client goes to the collector: dropping it here would stop the
    // scheduler's workers from one of them.
    if (!DropUnlessLast(client_)) {
        QuellarPtr<HttpClientInterface> client = std::move(client_);
        if (!ReleaseLater(std::move(client)))
            client = nullptr;
    }
    return Result::Ok;
}

void HttpAsyncJob::WaitForListener()
{
    ObjectLock guard(lock());
}

HttpAsyncSender::HttpAsyncSender(HttpClientInterface& client)
    : client_(client)
{
}

HttpAsyncSender::~HttpAsyncSender()
{
    // Every job holds the client, so none is left; this stops and joins the workers.
    if (scheduler_)
        scheduler_->CancelAll();
}

ResultCode HttpAsyncSender::Submit(HttpClientQueryInterface* query, HttpQueryListener* listener)
{
    if (!query)
        return Result::InvalidArgument;
    // Declared before the lock: a job that is not queued dies after it.
    QuellarPtr<HttpAsyncJob> job;
    QuellarPtr<SmartUpdaterInterface> scheduler;
    {
        SenderLock guard(lock_);
        if (jobs_.contains(query))
            return Result::InvalidArgument;
        if (!scheduler_) {
            QuellarPtr<SmartUpdaterInterface> made = Create<SmartUpdaterInterface>();
            StringPtr name;
            if (!made || !CString::FromText(name, kThreadName))
                return Result::Failed;
            made->SetThreadName(name.leak());
            made->Start(-1, workers_, maximum_);
            scheduler_ = std::move(made);
        }
        job = QuellarPtr<HttpAsyncJob>(new (std::nothrow) HttpAsyncJob(client_, *this, *query, listener));
        if (!job)
            return Result::Failed;
        jobs_[query] = job.get();
        scheduler = scheduler_;
    }
    // Queued outside the lock: the scheduler's cap may drop older jobs, which take themselves off.
    scheduler->AddRequestNow(job->request());
    return Result::Ok;
}

ResultCode HttpAsyncSender::Configure(int32_t workers, int32_t maximum)
{
    QuellarPtr<SmartUpdaterInterface> scheduler;
    {
        SenderLock guard(lock_);
        if (workers == workers_ && maximum == maximum_)
            return Result::Ok;
        workers_ = workers;
        maximum_ = maximum;
        scheduler = scheduler_;
    }
    // Waits for the workers, so never under the lock: a listener may call back into the sender.
    if (scheduler)
        scheduler->Restart(-1, workers, maximum);
    return Result::Ok;
}

ResultCode HttpAsyncSender::Cancel(HttpClientQueryInterface* query)
{
    if (!query)
        return Result::InvalidArgument;
    QuellarPtr<HttpAsyncJob> job;
    QuellarPtr<SmartUpdaterInterface> scheduler;
    {
        SenderLock guard(lock_);
        const auto entry = jobs_.find(query);
        if (entry == jobs_.end())
            return Result::Ok;
        job = TakeIfAlive(entry->second);
        if (job)
            job->Flag();
        scheduler = scheduler_;
    }
    if (!job)
        return Result::Ok;
    if (scheduler)
        scheduler->Cancel(job->request());
    job->WaitForListener();
    return Result::Ok;
}

ResultCode HttpAsyncSender::CancelAll()
{
    std::vector<QuellarPtr<HttpAsyncJob>> jobs;
    QuellarPtr<SmartUpdaterInterface> scheduler;
    {
        SenderLock guard(lock_);
        for (const auto& [query, job] : jobs_) {
            if (QuellarPtr<HttpAsyncJob> alive = TakeIfAlive(job)) {
                alive->Flag();
                jobs.push_back(std::move(alive));
            }
        }
        scheduler = scheduler_;
    }
    if (scheduler)
        scheduler->CancelAll();
    for (const auto& job : jobs)
        job->WaitForListener();
    return Result::Ok;
}

void HttpAsyncSender::Forget(HttpClientQueryInterface* query, HttpAsyncJob* job)
{
    SenderLock guard(lock_);
    if (const auto entry = jobs_.find(query); entry != jobs_.end() && entry->second == job)
        jobs_.erase(entry);
}

} // namespace quellar
