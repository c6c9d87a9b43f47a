#include "net/fs/HttpAsyncReader.h"

#include "kernel/arith/Stopwatch.h"
#include "kernel/services/QuellarServices.h"

namespace quellar {

HttpAsyncReader::HttpAsyncReader(HttpClientInterface& client, HttpClientQueryInterface& query)
    : ReadStreamInterface(ownRefBlock())
    , SeekableStreamInterface(ownRefBlock())
    , CancelInterface(ownRefBlock())
    , HttpReplyStatusInterface(ownRefBlock())
    , client_(&client)
    , query_(&query)
{
}

HttpAsyncReader::~HttpAsyncReader()
{
    bool running = false;
    {
        ObjectLock guard(lock());
        running = !done_;
    }
    if (running) {
        Cancel();
    } else if (submitted_) {
        // The sender may still be returning from OnQueryDone; CancelAsync returns only once no
        // listener call of this query runs, so the reader's memory outlives that call.
        client_->CancelAsync(query_.get());
    }
}

void HttpAsyncReader::Start()
{
    {
        ObjectLock guard(lock());
        submitted_ = true;
    }
    const ResultCode submitted = client_->SubmitAsync(query_.get(), this);
    if (submitted >= 0)
        return;
    query_->SetResult(submitted);
    ObjectLock guard(lock());
    submitted_ = false;
    done_ = true;
}

InterfaceView* HttpAsyncReader::QueryInterface(InterfaceId id)
{
    switch (id) {
    case ReadStreamInterface::kId:
    case kAnyInterfaceId:
        return static_cast<ReadStreamInterface*>(this);
    case SeekableStreamInterface::kId:
        return static_cast<SeekableStreamInterface*>(this);
    case CancelInterface::kId:
        return static_cast<CancelInterface*>(this);
    case HttpReplyStatusInterface::kId:
        return static_cast<HttpReplyStatusInterface*>(this);
    default:
        return nullptr;
    }
}

void HttpAsyncReader::OnQueryDone(HttpClientQueryInterface*)
{
    ObjectLock guard(lock());
    done_ = true;
}

QuellarPtr<> HttpAsyncReader::FinishedBody()
{
    {
        ObjectLock guard(lock());
        if (!done_ || cancelled_)
            return {};
    }
    QuellarPtr<> body;
    if (query_->GetResult() >= 0)
        query_->GetBody(body);
    return body;
}

ResultCode HttpAsyncReader::Read(void* buffer, int32_t size, int32_t* count)
{
    if (count)
        *count = 0;
    {
        ObjectLock guard(lock());
        if (!done_)
            return Result::PartialRead;
        // A copy loop takes the end of data for a whole (short) transfer: a cancelled one is
        // a failed one.
        if (cancelled_)
            return Result::Failed;
    }
    if (const ResultCode result = query_->GetResult(); result < 0)
        return result;
    QuellarPtr<> body;
    query_->GetBody(body);
    const QuellarPtr<ReadStreamInterface> stream = QueryAs<ReadStreamInterface>(body);
    if (!stream)
        return Result::EndOfData;
    return stream->Read(buffer, size, count);
}

int64_t HttpAsyncReader::GetSize()
{
    const QuellarPtr<SeekableStreamInterface> body = QueryAs<SeekableStreamInterface>(FinishedBody());
    return body ? body->GetSize() : -1;
}

int64_t HttpAsyncReader::GetPosition()
{
    const QuellarPtr<SeekableStreamInterface> body = QueryAs<SeekableStreamInterface>(FinishedBody());
    return body ? body->GetPosition() : -1;
}

ResultCode HttpAsyncReader::Seek(int64_t position)
{
    Stopwatch waited;
    waited.Start();
    for (;;) {
        {
            ObjectLock guard(lock());
            if (done_)
                break;
        }
        if (waited.Expired(kSeekWait))
            return Result::TimedOut;
        ProcessServices()->Sleep(kSeekPollMs);
    }
    const QuellarPtr<SeekableStreamInterface> body = QueryAs<SeekableStreamInterface>(FinishedBody());
    return body ? body->Seek(position) : Result::TimedOut;
}

uint32_t HttpAsyncReader::GetReplyStatus()
{
    {
        ObjectLock guard(lock());
        if (!done_ || cancelled_)
            return 0;
    }
    QuellarPtr<HttpResponseInterface> response;
    query_->GetResponse(response);
    return response ? response->GetStatus() : 0;
}

ResultCode HttpAsyncReader::Cancel()
{
    bool dropSubmission = false;
    {
        ObjectLock guard(lock());
        if (done_)
            return Result::Ok;
        done_ = true;
        cancelled_ = true;
        dropSubmission = submitted_;
    }
    query_->SetResult(Result::Failed);
    // Outside the reader's lock: the sender calls OnQueryDone, which takes it, while holding the
    // job's lock, and CancelAsync takes the job's lock.
    if (dropSubmission)
        client_->CancelAsync(query_.get());
    // Gives a sender thread that was about to report the query a moment to see the flag.
    if (QuellarServices* services = ProcessServices())
        services->Sleep(1);
    return Result::Ok;
}

} // namespace quellar
