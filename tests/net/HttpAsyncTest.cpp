#include "kernel/thread/GarbageCollector.h"
#include "kernel/thread/QuellarThreadManager.h"
#include "net/interfaces/HttpClientInterface.h"
#include "tests/net/HttpTestSupport.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace quellar::testing {
namespace {

constexpr const char* kSenderName = "Http client async sender";

// Records its calls. While its gate is shut a call waits inside the listener until the test
// opens it, so the test knows the worker is busy there.
class Recorder final : public HttpQueryListener {
public:
    explicit Recorder(bool open = true)
        : open_(open)
    {
    }

    void OnQueryDone(HttpClientQueryInterface* query) override
    {
        std::unique_lock lock(mutex_);
        ++entered_;
        query_ = query;
        thread_ = std::this_thread::get_id();
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        ++returned_;
        changed_.notify_all();
    }

    void Open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

    bool WaitEntered(int count = 1)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return entered_ >= count; });
    }

    int entered() const
    {
        std::lock_guard lock(mutex_);
        return entered_;
    }
    int returned() const
    {
        std::lock_guard lock(mutex_);
        return returned_;
    }
    HttpClientQueryInterface* query() const
    {
        std::lock_guard lock(mutex_);
        return query_;
    }
    std::thread::id thread() const
    {
        std::lock_guard lock(mutex_);
        return thread_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_;
    int entered_ = 0;
    int returned_ = 0;
    HttpClientQueryInterface* query_ = nullptr;
    std::thread::id thread_;
};

class HttpAsyncTest : public HttpFixture {
protected:
    void SetUp() override
    {
        HttpFixture::SetUp();
        client_ = Create<HttpClientInterface>();
        ASSERT_TRUE(client_);
    }

    // Jobs hold the client until their run has ended; this waits for them, so that the last
    // release is the test's own and joins the workers.
    void TearDown() override
    {
        if (client_) {
            client_->CancelAllAsync();
            EXPECT_TRUE(OnlyOwnReference(client_.get()));
        }
        client_ = nullptr;
        EXPECT_EQ(SenderThreads(), 0);
        manager_ = nullptr;
        HttpFixture::TearDown();
    }

    static QuellarPtr<HttpClientQueryInterface> Query(const std::string& url)
    {
        QuellarPtr<HttpClientQueryInterface> query = Create<HttpClientQueryInterface>();
        EXPECT_TRUE(query);
        EXPECT_GE(query->SetURL(Utf16(url).c_str()), 0) << url;
        return query;
    }

    // A port nobody listens on: the exchange fails at once, without a server.
    static std::string Refused() { return "http://127.0.0.1:1/x"; }

    int32_t SenderThreads()
    {
        manager_ = services().ThreadManager();
        return static_cast<QuellarThreadManagerObject*>(manager_.get())->CountNamed(kSenderName);
    }

    // True once `object` has only the test's reference left.
    static bool OnlyOwnReference(InterfaceView* object)
    {
        for (int i = 0; i < 20'000 && object->refBlock()->count.load() > 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return object->refBlock()->count.load() == 1;
    }

    // Waits until the query has left the sender: it can be submitted again.
    bool Resubmit(HttpClientQueryInterface* query, HttpQueryListener* listener)
    {
        for (int i = 0; i < 20'000; ++i) {
            if (client_->SubmitAsync(query, listener) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    QuellarPtr<HttpClientInterface> client_;
    QuellarPtr<QuellarThreadManager> manager_;
};

TEST_F(HttpAsyncTest, RunsOnTheNamedWorkerAndCallsTheListenerOnce)
{
    TestServer server;
    QUELLAR_START_TEST_SERVER(server);
    EXPECT_EQ(SenderThreads(), 0);
    const auto query = Query(server.Url("/bytes/100"));
    Recorder listener(false);
    ASSERT_EQ(client_->SubmitAsync(query.get(), &listener), 0);
    ASSERT_TRUE(listener.WaitEntered());
    // While it is submitted, the same query is refused.
    EXPECT_EQ(client_->SubmitAsync(query.get(), &listener), Result::InvalidArgument);
    EXPECT_EQ(SenderThreads(), 1);
    EXPECT_NE(listener.thread(), std::this_thread::get_id());
    EXPECT_EQ(listener.query(), query.get());
    EXPECT_EQ(query->GetResult(), 0);
    QuellarPtr<> body;
    query->GetBody(body);
    ASSERT_TRUE(QueryAs<DataBufferInterface>(body));
    EXPECT_EQ(QueryAs<DataBufferInterface>(body)->GetDataSize(), 100);
    listener.Open();

    // Once it has ended it may go again; the stopped client called each listener once.
    // The job holding the last reference hands the client to the collector at the end of its run
    // (when it lets the query go), and the collector's release stops the workers.
    Recorder again(false);
    ASSERT_TRUE(Resubmit(query.get(), &again));
    ASSERT_TRUE(again.WaitEntered());
    client_ = nullptr;
    again.Open();
    ASSERT_TRUE(OnlyOwnReference(query.get()));
    services().Collector()->Collect();
    EXPECT_EQ(SenderThreads(), 0);
    EXPECT_EQ(listener.entered(), 1);
    EXPECT_EQ(again.entered(), 1);

    const auto other = Create<HttpClientInterface>();
    Recorder unused;
    EXPECT_EQ(other->SubmitAsync(nullptr, &unused), Result::InvalidArgument);
    EXPECT_EQ(other->CancelAsync(nullptr), Result::InvalidArgument);
}

// Shutdown switches the collector off first: a job still running then drops the client's last
// reference on its own worker, which stops the client's scheduler from that worker.
TEST_F(HttpAsyncTest, AQueryInFlightWhenTheCollectorIsOffReleasesItsClientSafely)
{
    const auto query = Query(Refused());
    Recorder listener(false);
    ASSERT_EQ(client_->SubmitAsync(query.get(), &listener), 0);
    ASSERT_TRUE(listener.WaitEntered());
    services().Collector()->SetEnabled(0);
    client_ = nullptr;
    listener.Open();
    ASSERT_TRUE(OnlyOwnReference(query.get()));
    // The worker and its thread objects go by themselves once the job has returned.
    for (int i = 0; i < 20'000 && SenderThreads() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(SenderThreads(), 0);
    EXPECT_EQ(listener.returned(), 1);
}

// A peer that takes one connection and its request and then answers nothing.
class SilentPeer {
public:
    SilentPeer()
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ >= 0 && bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && listen(listener_, 1) == 0 && getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~SilentPeer()
    {
        for (const int fd : { peer_, listener_ }) {
            if (fd >= 0)
                close(fd);
        }
    }

    int port() const { return port_; }

    // Accepts the connection and reads its request head.
    bool TakeRequest()
    {
        if (!Readable(listener_))
            return false;
        peer_ = accept(listener_, nullptr, nullptr);
        std::string head;
        char chunk[512];
        while (peer_ >= 0 && head.find("\r\n\r\n") == std::string::npos && Readable(peer_)) {
            const ssize_t count = recv(peer_, chunk, sizeof chunk, 0);
            if (count <= 0)
                return false;
            head.append(chunk, static_cast<size_t>(count));
        }
        return head.find("\r\n\r\n") != std::string::npos;
    }

    // True when the client closes its side of the connection.
    bool SeesClose()
    {
        char byte = 0;
        return peer_ >= 0 && Readable(peer_) && recv(peer_, &byte, 1, 0) == 0;
    }

private:
    static bool Readable(int fd)
    {
        pollfd wait { fd, POLLIN, 0 };
        return poll(&wait, 1, 20'000) == 1;
    }

    int listener_ = -1;
    int peer_ = -1;
    int port_ = 0;
};

TEST_F(HttpAsyncTest, CancellingARunningQueryClosesItsConnection)
{
    SilentPeer peer;
    ASSERT_GT(peer.port(), 0);
    const auto query = Query("http://127.0.0.1:" + std::to_string(peer.port()) + "/held");
    Recorder listener;
    ASSERT_EQ(client_->SubmitAsync(query.get(), &listener), 0);
    ASSERT_TRUE(peer.TakeRequest());
    EXPECT_EQ(client_->CancelAsync(query.get()), 0);
    EXPECT_TRUE(peer.SeesClose()) << "the exchange waiting for its answer ends with the cancel";
    EXPECT_TRUE(OnlyOwnReference(client_.get()));
    EXPECT_EQ(listener.entered(), 0);
}

TEST_F(HttpAsyncTest, CancelledBeforeItsRunTheListenerIsNeverCalled)
{
    // A peer that accepts nothing: the first exchange holds the one worker until the read time-out.
    int32_t port = 0;
    const auto silent = Listener(4, &port);
    ASSERT_TRUE(silent);
    client_->SetTimeouts(1000, 300);
    Recorder stalled;
    Recorder cancelled;
    Recorder cancelledByAll;
    const auto first = Query("http://127.0.0.1:" + std::to_string(port) + "/x");
    const auto second = Query(Refused());
    const auto third = Query(Refused());
    ASSERT_EQ(client_->SubmitAsync(first.get(), &stalled), 0);
    ASSERT_EQ(client_->SubmitAsync(second.get(), &cancelled), 0);
    ASSERT_EQ(client_->SubmitAsync(third.get(), &cancelledByAll), 0);
    EXPECT_EQ(client_->CancelAsync(second.get()), 0);
    // Cancelling an unknown query does nothing.
    EXPECT_EQ(client_->CancelAsync(Query(Refused()).get()), 0);
    // Also flags the first: its exchange goes on, its listener is not called.
    EXPECT_EQ(client_->CancelAllAsync(), 0);
    // Queued after the cancelled ones on the same worker: when it is called, they were passed over.
    Recorder last;
    const auto fourth = Query(Refused());
    ASSERT_EQ(client_->SubmitAsync(fourth.get(), &last), 0);
    ASSERT_TRUE(last.WaitEntered());
    EXPECT_EQ(fourth->GetResult(), Result::Failed);
    EXPECT_EQ(stalled.entered(), 0);
    EXPECT_EQ(cancelled.entered(), 0);
    EXPECT_EQ(cancelledByAll.entered(), 0);
    EXPECT_EQ(second->GetResult(), third->GetResult()) << "neither ran";
    // A cancelled query may be submitted again.
    Recorder again;
    EXPECT_TRUE(Resubmit(second.get(), &again));
    ASSERT_TRUE(again.WaitEntered());
    // A listener may still be on its way out: the cancel waits for it before the recorders go.
    client_->CancelAllAsync();
}

TEST_F(HttpAsyncTest, CancelWhileTheListenerRunsReturnsAfterIt)
{
    auto listener = std::make_unique<Recorder>(false);
    const auto query = Query(Refused());
    ASSERT_EQ(client_->SubmitAsync(query.get(), listener.get()), 0);
    ASSERT_TRUE(listener->WaitEntered());
    std::atomic<bool> calling {false};
    int returnedWhenCancelled = -1;
    std::thread canceller([&] {
        calling = true;
        client_->CancelAsync(query.get());
        returnedWhenCancelled = listener->returned();
    });
    while (!calling) {
    }
    // Gives the cancel time to reach the job's lock; with it the wait below is the cancel's.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    listener->Open();
    canceller.join();
    EXPECT_EQ(returnedWhenCancelled, 1);
    // Nothing uses the listener after the cancel returned (ASan sees a late call).
    listener.reset();
}

TEST_F(HttpAsyncTest, QueuedQueriesBeyondTheMaximumAreDroppedAndCanBeSubmittedAgain)
{
    ASSERT_EQ(client_->ConfigureSender(1, 2), 0);
    Recorder blocker(false);
    const auto first = Query(Refused());
    ASSERT_EQ(client_->SubmitAsync(first.get(), &blocker), 0);
    ASSERT_TRUE(blocker.WaitEntered());
    // One running; the cap keeps one more queued, so the older of these gives way.
    Recorder dropped;
    Recorder kept;
    const auto second = Query(Refused());
    const auto third = Query(Refused());
    ASSERT_EQ(client_->SubmitAsync(second.get(), &dropped), 0);
    ASSERT_EQ(client_->SubmitAsync(third.get(), &kept), 0);
    EXPECT_EQ(client_->SubmitAsync(third.get(), &kept), Result::InvalidArgument);
    blocker.Open();
    ASSERT_TRUE(kept.WaitEntered());
    EXPECT_EQ(dropped.entered(), 0);
    // The dropped query left the sender with its job.
    Recorder again;
    ASSERT_TRUE(Resubmit(second.get(), &again));
    ASSERT_TRUE(again.WaitEntered());

    // More workers, without a cap: two listeners are held at once.
    ASSERT_EQ(client_->ConfigureSender(2, -1), 0);
    Recorder one(false);
    Recorder two(false);
    const auto a = Query(Refused());
    const auto b = Query(Refused());
    ASSERT_EQ(client_->SubmitAsync(a.get(), &one), 0);
    ASSERT_EQ(client_->SubmitAsync(b.get(), &two), 0);
    ASSERT_TRUE(one.WaitEntered());
    ASSERT_TRUE(two.WaitEntered());
    EXPECT_EQ(SenderThreads(), 2);
    one.Open();
    two.Open();
    client_->CancelAllAsync();
}

// Submits and cancels from several threads at once; each listener is freed as soon as its query
// was cancelled. Run it with --gtest_repeat under the sanitizers.
TEST_F(HttpAsyncTest, ConcurrentSubmitAndCancelKeepEveryObjectAlive)
{
    client_->ConfigureSender(2, 3);
    constexpr int kThreads = 3;
    constexpr int kRounds = 30;
    std::atomic<int> late {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&late, t, client = client_.get()] {
            std::mt19937 random(static_cast<uint32_t>(t));
            for (int round = 0; round < kRounds; ++round) {
                auto listener = std::make_unique<Recorder>();
                const auto query = Query(Refused());
                if (client->SubmitAsync(query.get(), listener.get()) != 0) {
                    ++late;
                    continue;
                }
                const uint32_t choice = random() % 3;
                if (choice == 1)
                    client->CancelAllAsync();
                // Lets some run into their listener before the cancel.
                for (uint32_t spin = 0; choice == 2 && spin < 100'000 && listener->entered() == 0; ++spin) {
                }
                client->CancelAsync(query.get());
                EXPECT_LE(listener->entered(), 1);
                listener.reset();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(late, 0);
}

} // namespace
} // namespace quellar::testing
