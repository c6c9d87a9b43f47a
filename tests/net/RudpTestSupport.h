#pragma once

#include "net/interfaces/DatagramBatchInterface.h"
#include "net/rudp/RudpReliableLink.h"
#include "net/rudp/RudpSender.h"
#include "tests/net/NetFixture.h"
#include "tests/support/StubSocket.h"

#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quellar::testing {

// A UDP socket that keeps what is sent through it, by the batch unless made `oneByOne`. Only the
// thread that made it may send: the engine's writer thread finds it never writable and its sends
// leave nothing, so a test decides when queued datagrams leave (a flush on its own thread) and
// sees them in order.
class CapturingSocket final
    : public ObjectBase
    , public StubSocket {
public:
    explicit CapturingSocket(bool oneByOne = false)
        : StubSocket(ownRefBlock())
        , batchView_(*this)
        , owner_(std::this_thread::get_id())
        , oneByOne_(oneByOne)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == DatagramBatchInterface::kId)
            return oneByOne_ ? nullptr : &batchView_;
        return id == SocketInterface::kId || id == kAnyInterfaceId ? static_cast<SocketInterface*>(this) : nullptr;
    }

    // After each of `rooms`, in turn, that many more datagrams, the next send finds no room once:
    // a batch then leaves in part.
    void RefuseAfter(std::deque<int32_t> rooms)
    {
        std::lock_guard guard(mutex_);
        rooms_ = std::move(rooms);
    }

    // Everything sent since the last call.
    std::vector<std::string> Take()
    {
        std::lock_guard guard(mutex_);
        return std::exchange(sent_, {});
    }

    ResultCode WaitWritable(int32_t* count) override
    {
        if (count)
            *count = 0;
        return std::this_thread::get_id() == owner_ ? Result::Ok : Result::TimedOut;
    }
    ResultCode Send(const void* buffer, int32_t size, int32_t* count) override
    {
        if (count)
            *count = 0;
        if (std::this_thread::get_id() != owner_)
            return Result::Ok;
        std::lock_guard guard(mutex_);
        if (!TakeRoomLocked())
            return Result::Ok;
        sent_.emplace_back(static_cast<const char*>(buffer), static_cast<size_t>(size));
        if (count)
            *count = size;
        return Result::Ok;
    }
    ResultCode SendBatch(const DatagramBatchInterface::Outgoing* datagrams, int32_t count, int32_t* sent)
    {
        *sent = 0;
        if (std::this_thread::get_id() != owner_)
            return Result::TimedOut;
        std::lock_guard guard(mutex_);
        for (; *sent < count; ++*sent) {
            if (!TakeRoomLocked())
                return Result::TimedOut;
            const DatagramBatchInterface::Outgoing& datagram = datagrams[*sent];
            sent_.emplace_back(static_cast<const char*>(datagram.data), static_cast<size_t>(datagram.length));
        }
        ++batches_;
        return Result::Ok;
    }
    // Batch calls that left whole.
    int32_t batches()
    {
        std::lock_guard guard(mutex_);
        return batches_;
    }
    ResultCode Receive(void*, int32_t, int32_t* count, uint32_t*, int32_t*) override
    {
        if (count)
            *count = 0;
        return Result::NotReady;
    }
    ResultCode Poll(int32_t*, int32_t) override { return Result::NotReady; }
    ResultCode WaitData(int32_t*, int32_t) override { return Result::NotReady; }

private:
    // The batch view, a second face of the same object (QuellarPtr<CapturingSocket> needs one
    // InterfaceView base).
    class BatchView final : public DatagramBatchInterface {
    public:
        explicit BatchView(CapturingSocket& socket)
            : DatagramBatchInterface(socket.ownRefBlock())
            , socket_(socket)
        {
        }
        void Destroy() override { socket_.Destroy(); }
        InterfaceView* QueryInterface(InterfaceId id) override { return socket_.QueryInterface(id); }
        ResultCode SendBatch(const Outgoing* datagrams, int32_t count, uint32_t, int32_t, int32_t* sent) override
        {
            return socket_.SendBatch(datagrams, count, sent);
        }
        ResultCode ReceiveBatch(Incoming*, int32_t, int32_t* received) override
        {
            *received = 0;
            return Result::NotReady;
        }

    private:
        CapturingSocket& socket_;
    };

    bool TakeRoomLocked()
    {
        if (rooms_.empty())
            return true;
        if (rooms_.front() == 0) {
            rooms_.pop_front();
            return false;
        }
        --rooms_.front();
        return true;
    }

    BatchView batchView_;
    std::thread::id owner_;
    bool oneByOne_;
    std::mutex mutex_;
    std::vector<std::string> sent_;
    std::deque<int32_t> rooms_;
    int32_t batches_ = 0;
};

// The two ends' addresses in the in-process tests.
constexpr uint32_t kAddressA = 0x0100007F;
constexpr int32_t kPortA = 4000;
constexpr uint32_t kAddressB = 0x0100007F;
constexpr int32_t kPortB = 5000;

inline RudpConfig MakeConfig(const QuellarPtr<CapturingSocket>& socket, uint32_t peerAddress, int32_t peerPort,
    const RudpSessionParameters& parameters = {})
{
    RudpConfig config;
    config.socket = QuellarPtr<SocketInterface>(socket.get());
    config.peerAddress = peerAddress;
    config.peerPort = peerPort;
    config.sender = QuellarPtr<RudpSender>(new RudpSender(config.socket));
    config.parameters = parameters;
    return config;
}

inline uint32_t Word(const std::string& bytes, size_t offset)
{
    return LoadLE32(reinterpret_cast<const uint8_t*>(bytes.data()) + offset);
}

inline uint16_t Half(const std::string& bytes, size_t offset)
{
    return LoadLE16(reinterpret_cast<const uint8_t*>(bytes.data()) + offset);
}

// One message as the sink saw it.
struct SeenMessage {
    std::string bytes;
    bool damaged;
    int32_t channel;
};

class RecordingSink final : public RudpMessageSink {
public:
    void OnMessage(const uint8_t* data, int32_t length, bool damaged, int32_t channel) override
    {
        seen.push_back({std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(length)), damaged, channel});
    }
    void OnIncomplete(uint32_t number) override { incomplete.push_back(number); }
    void OnPieceArrived(uint32_t number) override { arrived.push_back(number); }
    void OnLacking(const RudpLacking& report) override { lacking.push_back(report); }
    void OnLackingListed() override { ++listed; }
    void OnArrived(const RudpArrived& report) override { arrivedSoFar.push_back(report); }
    std::vector<SeenMessage> seen;
    std::vector<uint32_t> incomplete;
    std::vector<uint32_t> arrived;
    std::vector<RudpLacking> lacking;
    int32_t listed = 0;
    std::vector<RudpArrived> arrivedSoFar;
};

} // namespace quellar::testing
