/*
 * Shares a set of worker threads among the jobs of many clients. A worker's round picks the next
 * free job under the mutex, runs the client without it, then marks the job free and wakes
 * RemoveClient. Init fails once workers exist; jobs can be added before or after it.
 */
#include "net/rudp/RudpWorkerPool.h"

#include "kernel/services/Create.h"

#include <algorithm>

namespace quellar {

RudpWorkerPool::RudpWorkerPool()
    : WorkerPoolInterface(ownRefBlock())
{
}

RudpWorkerPool::~RudpWorkerPool()
{
    // The workers are dropped without the mutex, since a round still running needs it to finish.
    std::vector<QuellarPtr<SimpleThreadOnThread>> workers;
    {
        std::lock_guard guard(mutex_);
        workers.swap(workers_);
    }
    workers.clear();
}

ResultCode RudpWorkerPool::Init(int32_t priority, int32_t count, const char* name)
{
    std::vector<QuellarPtr<SimpleThreadOnThread>> made;
    for (int32_t i = 0; i < count; ++i) {
        QuellarPtr<SimpleThreadOnThread> worker = Create<SimpleThreadOnThread>();
        if (!worker)
            return Result::Failed;
        worker->SetPriority(priority);
        made.push_back(std::move(worker));
    }
    {
        std::lock_guard guard(mutex_);
        // On a second Init the new workers are dropped without having been started.
        if (!workers_.empty())
            return Result::Failed;
        workers_ = made;
    }
    for (const QuellarPtr<SimpleThreadOnThread>& worker : made)
        worker->Start(this, name);
    return Result::Ok;
}

std::vector<RudpWorkerPool::Job>::iterator RudpWorkerPool::Find(ThreadClient* client)
{
    return std::find_if(jobs_.begin(), jobs_.end(), [client](const Job& job) { return job.client == client; });
}

ResultCode RudpWorkerPool::AddClient(ThreadClient* client)
{
    if (!client)
        return Result::Failed;
    std::lock_guard guard(mutex_);
    // Adding a known client changes nothing; one that was stopped stays stopped until it is
    // removed and added again.
    if (Find(client) == jobs_.end())
        jobs_.push_back({client});
    return Result::Ok;
}

ResultCode RudpWorkerPool::StopClient(ThreadClient* client)
{
    std::lock_guard guard(mutex_);
    const auto job = Find(client);
    if (job == jobs_.end())
        return Result::Failed;
    // This only prevents later rounds; a running one goes on, and RemoveClient waits for it.
    job->stopped = true;
    return Result::Ok;
}

ResultCode RudpWorkerPool::RemoveClient(ThreadClient* client)
{
    std::unique_lock guard(mutex_);
    // The job is looked up on every wake, as jobs_ may have changed. A client that called this
    // from its own OnThread would wait for itself.
    left_.wait(guard, [&] {
        const auto job = Find(client);
        return job == jobs_.end() || !job->running;
    });
    const auto job = Find(client);
    if (job == jobs_.end())
        return Result::Failed;
    jobs_.erase(job);
    return Result::Ok;
}

ResultCode RudpWorkerPool::GetCounts(int32_t* threads, int32_t* jobs)
{
    std::lock_guard guard(mutex_);
    if (threads)
        *threads = static_cast<int32_t>(workers_.size());
    if (jobs)
        *jobs = static_cast<int32_t>(jobs_.size());
    return Result::Ok;
}

int32_t RudpWorkerPool::OnThread(SimpleThreadOnThread* thread, int32_t phase)
{
    if (phase == kPhaseFinal)
        return kStop;
    ThreadClient* client = nullptr;
    {
        std::lock_guard guard(mutex_);
        // The cursor carries on from the last round, so jobs take turns: with 3 jobs and cursor_
        // at 4, index 1 is tried first. One round tries each job at most once.
        for (size_t tried = 0; tried < jobs_.size() && !client; ++tried) {
            Job& job = jobs_[cursor_++ % jobs_.size()];
            if (!job.stopped && !job.running) {
                job.running = true;
                client = job.client;
            }
        }
    }
    if (!client)
        return kSleep;
    const int32_t result = client->OnThread(thread, kPhaseRunning);
    {
        std::lock_guard guard(mutex_);
        // Looked up again, because AddClient may have moved the vector's elements meanwhile.
        const auto job = Find(client);
        if (job != jobs_.end()) {
            job->running = false;
            if (result == kStop)
                job->stopped = true;
        }
    }
    left_.notify_all();
    // A job that wants to run again at once gets a worker at once; any other pause is taken by
    // this worker, so that idle jobs do not spin.
    return result == kAgain ? kAgain : kSleep;
}

} // namespace quellar
