#pragma once

#include "net/rudp/RudpReliableLink.h"
#include "net/rudp/RudpSender.h"
#include "tests/net/NetFixture.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quellar::testing {

// A UDP socket that keeps what is sent through it. Only the thread that made it may send: the
// engine's writer thread finds it never writable and its sends leave nothing, so a test decides
// when queued datagrams leave (a flush on its own thread) and sees them in order.
class CapturingSocket final
    : public ObjectBase
    , public SocketInterface {
public:
    CapturingSocket()
        : SocketInterface(ownRefBlock())
        , owner_(std::this_thread::get_id())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == SocketInterface::kId || id == kAnyInterfaceId ? static_cast<SocketInterface*>(this) : nullptr;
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
        sent_.emplace_back(static_cast<const char*>(buffer), static_cast<size_t>(size));
        if (count)
            *count = size;
        return Result::Ok;
    }
    ResultCode Connect(uint32_t, int32_t, int32_t, int32_t) override { return Result::Ok; }
    ResultCode SetTimeout(int32_t) override { return Result::Ok; }
    ResultCode Receive(void*, int32_t, int32_t* count, uint32_t*, int32_t*) override
    {
        if (count)
            *count = 0;
        return Result::NotReady;
    }
    ResultCode Poll(int32_t*, int32_t) override { return Result::NotReady; }
    ResultCode WaitData(int32_t*, int32_t) override { return Result::NotReady; }
    ResultCode Close() override { return Result::Ok; }
    ResultCode ConnectHost(const char16_t*, int32_t, int32_t, int32_t) override { return NotImplementedStub(); }
    ResultCode Listen(const char16_t*, int32_t, int32_t) override { return NotImplementedStub(); }
    ResultCode Accept(QuellarPtr<SocketInterface>& out) override
    {
        out = nullptr;
        return NotImplementedStub();
    }
    int32_t Option(int32_t, int32_t) override { return 0; }
    int32_t IsConnected() override { return 1; }
    int32_t GetAddress(QuellarPtr<QuellarUString>*, int32_t*, int32_t*) override { return 0; }
    int32_t JoinMulticast(uint32_t, uint32_t) override { return 0; }
    int32_t LeaveMulticast(uint32_t, uint32_t) override { return 0; }
    ResultCode SetBlocking(int32_t) override { return Result::Ok; }
    uint32_t ResolveHost(const char*) override { return 0; }
    QuellarPtr<QuellarString>& ResolveToText(QuellarPtr<QuellarString>& out, const char*) override
    {
        out = nullptr;
        return out;
    }
    QuellarPtr<QuellarString>& GetHostName(QuellarPtr<QuellarString>& out) override
    {
        out = nullptr;
        return out;
    }
    ResultCode SendGather(const void* const*, const int32_t*, int32_t) override { return NotImplementedStub(); }

private:
    std::thread::id owner_;
    std::mutex mutex_;
    std::vector<std::string> sent_;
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
