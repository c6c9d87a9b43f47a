/*
 * Checks that batches sent over one shared socket can overlap, and that a message buffer keeps its
 * bytes as it grows. In the first test three threads call SendEach on one sender, and their
 * batches end in Meet by way of the socket's batch view. The highest count Meet records tells
 * overlapping sends from sends that ran one after another. The second test appends the same bytes
 * to a buffer and a string and compares the two after every step.
 */
#include "net/rudp/RudpSender.h"
#include "net/interfaces/DatagramBatchInterface.h"
#include "net/rudp/RudpTypes.h"
#include "tests/net/NetFixture.h"
#include "tests/support/StubSocket.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quellar::testing {
namespace {

// A batch socket whose sends wait until `expected` callers are inside one at the same time (or a
// second has passed), as connections sharing a listener's socket do when each sends its own batch.
class MeetingSocket final
    : public ObjectBase
    , public StubSocket {
public:
    explicit MeetingSocket(int32_t expected)
        : StubSocket(ownRefBlock())
        , batchView_(*this)
        , expected_(expected)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == DatagramBatchInterface::kId)
            return &batchView_;
        return id == SocketInterface::kId || id == kAnyInterfaceId ? static_cast<SocketInterface*>(this) : nullptr;
    }

    ResultCode Receive(void*, int32_t, int32_t* count, uint32_t*, int32_t*) override
    {
        *count = 0;
        return Result::NotReady;
    }
    // Fails with nothing sent, so this socket accepts datagrams only as batches.
    ResultCode Send(const void*, int32_t, int32_t* count) override
    {
        *count = 0;
        return Result::TimedOut;
    }
    ResultCode Poll(int32_t*, int32_t) override { return Result::NotReady; }
    ResultCode WaitData(int32_t*, int32_t) override { return Result::NotReady; }

    int32_t mostInside()
    {
        std::lock_guard guard(mutex_);
        return mostInside_;
    }

private:
    // Shares the socket's reference block and forwards Destroy and QueryInterface to it, so view
    // and socket live and die as one object and the reference held here cannot outlast its target.
    class BatchView final : public DatagramBatchInterface {
    public:
        explicit BatchView(MeetingSocket& socket)
            : DatagramBatchInterface(socket.ownRefBlock())
            , socket_(socket)
        {
        }
        void Destroy() override { socket_.Destroy(); }
        InterfaceView* QueryInterface(InterfaceId id) override { return socket_.QueryInterface(id); }
        ResultCode SendBatch(const Outgoing*, int32_t count, uint32_t, int32_t, int32_t* sent) override
        {
            socket_.Meet();
            *sent = count;
            return Result::Ok;
        }
        ResultCode ReceiveBatch(Incoming*, int32_t, int32_t* received) override
        {
            *received = 0;
            return Result::NotReady;
        }
        ResultCode CoalesceReceived() override { return NotImplementedStub(); }

    private:
        MeetingSocket& socket_;
    };

    void Meet()
    {
        std::unique_lock guard(mutex_);
        ++inside_;
        mostInside_ = std::max(mostInside_, inside_);
        met_.notify_all();
        // The wait tests the highest count, not the current one: with three callers the first to
        // wake lowers inside_ to 2, and the others must still get through. Sends that run one at a
        // time each wait out the second and leave mostInside_ at 1, so the test fails instead of
        // hanging.
        met_.wait_for(guard, std::chrono::seconds(1), [this] { return mostInside_ >= expected_; });
        --inside_;
    }

    BatchView batchView_;
    const int32_t expected_;
    std::mutex mutex_;
    std::condition_variable met_;
    int32_t inside_ = 0;
    int32_t mostInside_ = 0;
};

class RudpSenderTest : public NetFixture {};

TEST_F(RudpSenderTest, ConnectionsSharingASocketSendTheirBatchesAtOnce)
{
    constexpr int32_t kSenders = 3;
    const QuellarPtr<MeetingSocket> socket(new MeetingSocket(kSenders));
    const QuellarPtr<RudpSender> sender(new RudpSender(QuellarPtr<SocketInterface>(socket.get())));
    const std::string payload(100, 'd');
    std::vector<std::thread> threads;
    // Both vectors get their full size before any thread starts, and each thread writes only its
    // own element, so no lock is needed. Failed and 0 make a result that was never written show
    // up.
    std::vector<ResultCode> results(kSenders, Result::Failed);
    std::vector<int32_t> sentCounts(kSenders, 0);
    for (int32_t i = 0; i < kSenders; ++i) {
        threads.emplace_back([&, i] {
            const RudpSender::Datagram datagrams[2] = {{payload.data(), 100}, {payload.data(), 50}};
            results[static_cast<size_t>(i)] = sender->SendEach(datagrams, 2, 0x0100007F, 4000 + i, &sentCounts[static_cast<size_t>(i)]);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(socket->mostInside(), kSenders);
    for (int32_t i = 0; i < kSenders; ++i) {
        EXPECT_EQ(results[static_cast<size_t>(i)], Result::Ok);
        EXPECT_EQ(sentCounts[static_cast<size_t>(i)], 2);
    }
}

// The message buffers grow through their own copying, not the vector's (see AppendBytes).
class RudpMessageBufferTest : public NetFixture {};

TEST_F(RudpMessageBufferTest, AppendedBytesSurviveEveryGrowth)
{
    std::string expected;
    RudpMessageBuffer buffer;
    // Small appends that grow the buffer many times, one larger than all before, and empty ones.
    const size_t lengths[] = {1, 0, 7, 300, 1, 4096, 0, 65'536, 3, 200'000, 17};
    // Runs on across the appends and wraps at 256: 37, 74, 111, 148, 185, 222, then 3.
    // Neighbouring bytes therefore differ, and a misplaced piece shows.
    uint8_t next = 0;
    for (const size_t length : lengths) {
        std::string bytes(length, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(next += 37);
        AppendBytes(buffer, bytes.data(), bytes.size());
        expected += bytes;
        // Compares everything appended so far, as growth could damage earlier bytes too, and stops
        // at the first length that does.
        ASSERT_EQ(std::string(buffer.begin(), buffer.end()), expected);
    }
    // After a clear the next append must land at the start, not behind the old bytes.
    buffer.clear();
    AppendBytes(buffer, "ab", 2);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "ab");
}

} // namespace
} // namespace quellar::testing
