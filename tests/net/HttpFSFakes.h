#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "net/interfaces/HttpClientInterface.h"
#include "net/interfaces/HttpSeekStreamInterface.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quellar::testing {

// An HTTP client that runs nothing: it records what the driver asks of it and lets the test
// finish a submitted query, the way the sender does, under the job's lock.
class FakeHttpClient final
    : public ObjectBase
    , public HttpClientInterface
    , public ClassInfoView<"HttpClient", HttpClientInterface::kId> {
public:
    FakeHttpClient()
        : HttpClientInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == HttpClientInterface::kId || id == kAnyInterfaceId)
            return static_cast<HttpClientInterface*>(this);
        return AnswerClassInfo(id);
    }

    QuellarPtr<>& Get(QuellarPtr<>& out, const char16_t*, int32_t) override { return out = nullptr; }
    ResultCode Execute(HttpClientQueryInterface*) override
    {
        ++executed;
        return Result::Failed;
    }
    ResultCode SubmitAsync(HttpClientQueryInterface* query, HttpQueryListener* listener) override
    {
        std::lock_guard<std::mutex> guard(job);
        ++submitted;
        query_ = QuellarPtr<HttpClientQueryInterface>(query);
        listener_ = listener;
        return submitResult;
    }
    ResultCode ConfigureSender(int32_t workers, int32_t maximumQueued) override
    {
        senderWorkers = workers;
        senderMaximum = maximumQueued;
        return Result::Ok;
    }
    ResultCode CancelAllAsync() override { return Result::Ok; }
    // With `reportWhileCancelling`, the sender reports the query on its own thread at the moment
    // of the cancel, the race the real client must survive: the cancel waits for that report
    // (a bounded wait, so a reader holding its lock here shows as a failure, not as a hang).
    ResultCode CancelAsync(HttpClientQueryInterface*) override
    {
        ++cancelled;
        if (!reportWhileCancelling)
            return Forget();
        auto reported = std::make_shared<std::promise<void>>();
        std::future<void> done = reported->get_future();
        std::thread sender([self = QuellarPtr<HttpClientInterface>(this), reported] {
            static_cast<FakeHttpClient*>(self.get())->Finish();
            reported->set_value();
        });
        ++reports;
        if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ++reportsLate;
            // The report waits for the caller's lock: let it go once the caller returns.
            sender.detach();
            return Result::Ok;
        }
        sender.join();
        return Forget();
    }
    ResultCode SetTimeouts(int32_t, int32_t) override { return Result::Ok; }
    ResultCode SetKeepAlive(int32_t enable, int32_t idleMs) override
    {
        keepAlive = enable;
        keepAliveIdleMs = idleMs;
        return Result::Ok;
    }
    ResultCode AddCredentials(const char16_t*, const char16_t*, const char16_t*) override { return Result::Ok; }
    ResultCode ClearCredentials() override { return Result::Ok; }
    QuellarPtr<QuellarUString>& GetCookie(QuellarPtr<QuellarUString>& out, const char16_t*, const char16_t*) override
    {
        return out = nullptr;
    }
    ResultCode SetCookie(const char16_t*, const char16_t*, const char16_t*) override { return Result::Ok; }
    ResultCode Reset() override { return Result::Ok; }
    ResultCode Freeze() override { return Result::Ok; }

    // What the sender does at the end of an exchange: the listener is called under the job's lock.
    void Finish()
    {
        std::lock_guard<std::mutex> guard(job);
        if (listener_)
            listener_->OnQueryDone(query_.get());
        listener_ = nullptr;
    }

    QuellarPtr<HttpClientQueryInterface> Submitted()
    {
        std::lock_guard<std::mutex> guard(job);
        return query_;
    }

    std::mutex job;
    std::atomic<int> executed{0};
    std::atomic<int> submitted{0};
    std::atomic<int> cancelled{0};
    ResultCode submitResult = Result::Ok;
    bool reportWhileCancelling = false;
    std::atomic<int> reports{0};
    std::atomic<int> reportsLate{0};
    int32_t senderWorkers = 0;
    int32_t senderMaximum = 0;
    int32_t keepAlive = 0;
    int32_t keepAliveIdleMs = 0;

private:
    ResultCode Forget()
    {
        QuellarPtr<HttpClientQueryInterface> dropped;
        {
            std::lock_guard<std::mutex> guard(job);
            listener_ = nullptr;
            std::swap(dropped, query_);
        }
        return Result::Ok;
    }

    QuellarPtr<HttpClientQueryInterface> query_;
    HttpQueryListener* listener_ = nullptr;
};

// A seek stream that records its opens and answers them with `openResult`; its reads fail.
class FakeSeekStream final
    : public ObjectBase
    , public HttpSeekStreamInterface
    , public ClassInfoView<"HttpSeekStream", HttpSeekStreamInterface::kId> {
public:
    struct Opened {
        std::u16string url;
        bool header;
        int32_t defer;
    };

    FakeSeekStream()
        : HttpSeekStreamInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == HttpSeekStreamInterface::kId || id == ReadStreamInterface::kId || id == kAnyInterfaceId)
            return static_cast<HttpSeekStreamInterface*>(this);
        return AnswerClassInfo(id);
    }

    ResultCode Read(void*, int32_t, int32_t* count) override
    {
        if (count)
            *count = 0;
        return Result::Failed;
    }
    ResultCode Open(const char16_t* url, HttpHeaderInterface* header, int32_t defer) override
    {
        opens.push_back({url ? url : u"", header != nullptr, defer});
        return openResult;
    }
    ResultCode WaitReadable(int32_t) override { return Result::Failed; }
    int32_t BytesReady() override { return -1; }
    ResultCode SetRateLimit(int32_t) override { return Result::Ok; }
    QuellarPtr<HttpResponseInterface>& GetResponse(QuellarPtr<HttpResponseInterface>& out) override
    {
        return out = nullptr;
    }
    QuellarPtr<SocketStreamInterface>& GetSocketStream(QuellarPtr<SocketStreamInterface>& out) override
    {
        return out = nullptr;
    }

    static inline std::vector<Opened> opens;
    static inline ResultCode openResult = Result::Ok;
};

} // namespace quellar::testing
