#include "platform/linux/testing/NetHooks.h"
#include "tests/net/NetFixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quellar::testing {
namespace {

class InetSocketUdpTest : public NetFixture {
protected:
    // A UDP port on 127.0.0.1 that the kernel just handed out.
    static int32_t FreeUdpPort()
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = inet_addr("127.0.0.1");
        socklen_t length = sizeof address;
        int32_t port = 0;
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        close(fd);
        return port;
    }

    // A socket bound to 127.0.0.1 at a kernel-picked port.
    QuellarPtr<SocketInterface> BoundSocket(int32_t* port)
    {
        *port = FreeUdpPort();
        auto socket = NewSocket();
        if (*port == 0 || socket->Connect(Loopback(), 0, SocketInterface::kUdp, *port) != Result::Ok)
            return {};
        return socket;
    }
};

TEST_F(InetSocketUdpTest, SocketWithoutLocalPortBindsAtOnce)
{
    const auto socket = NewSocket();
    ASSERT_EQ(socket->Connect(0, 0, SocketInterface::kUdp, 0), Result::Ok);
    int32_t port = 0;
    EXPECT_EQ(socket->GetAddress(nullptr, &port, nullptr), 1);
    EXPECT_NE(port, 0);
    EXPECT_EQ(socket->IsConnected(), 1);
}

TEST_F(InetSocketUdpTest, DatagramsTravelWithTheirSenderAndOversizedOnesAreDiscarded)
{
    int32_t receiverPort = 0;
    int32_t senderPort = 0;
    const auto receiver = BoundSocket(&receiverPort);
    const auto sender = BoundSocket(&senderPort);
    ASSERT_TRUE(receiver);
    ASSERT_TRUE(sender);
    ASSERT_EQ(sender->Connect(Loopback(), receiverPort, SocketInterface::kTargetOnly, 0), Result::Ok);

    int32_t sent = 0;
    ASSERT_EQ(sender->Send("ping", 4, &sent), Result::Ok);
    EXPECT_EQ(sent, 4);
    char buffer[200] = {};
    int32_t count = -1;
    uint32_t from = 0;
    int32_t fromPort = 0;
    EXPECT_EQ(receiver->Receive(buffer, sizeof buffer, &count, &from, &fromPort), Result::Ok);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(count)), "ping");
    EXPECT_EQ(from, Loopback());
    EXPECT_EQ(fromPort, senderPort);
    EXPECT_EQ(receiver->Receive(buffer, sizeof buffer, &count, &from, &fromPort), Result::NotReady);
    EXPECT_EQ(count, 0);

    const std::string large(100, 'L');
    ASSERT_EQ(sender->Send(large.data(), 100, &sent), Result::Ok);
    ASSERT_EQ(sender->Send("small", 5, &sent), Result::Ok);
    EXPECT_EQ(receiver->Receive(buffer, 10, &count, nullptr, nullptr), NetResult::DatagramTooLarge);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(receiver->Receive(buffer, sizeof buffer, &count, nullptr, nullptr), Result::Ok);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(count)), "small");

    const void* pieces[] = {"ga", "th", "er"};
    const int32_t lengths[] = {2, 2, 2};
    ASSERT_EQ(sender->SendGather(pieces, lengths, 3), Result::Ok);
    EXPECT_EQ(receiver->Receive(buffer, sizeof buffer, &count, nullptr, nullptr), Result::Ok);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(count)), "gather");
}

TEST_F(InetSocketUdpTest, BroadcastIsSwitchedOnOnlyForBroadcastTargets)
{
    const struct {
        const char* target;
        int expected;
    } cases[] = {
        {"255.255.255.255", 1},
        {"10.1.2.255", 1},
        {"172.16.0.255", 1},
        {"192.168.1.255", 1},
        {"192.168.1.254", 0},
        {"11.0.0.255", 0},
    };
    for (const auto& c : cases) {
        const auto socket = NewSocket();
        ASSERT_EQ(socket->Connect(inet_addr(c.target), 9, SocketInterface::kUdp, 0), Result::Ok) << c.target;
        int broadcast = -1;
        socklen_t length = sizeof broadcast;
        ASSERT_EQ(getsockopt(SocketDescriptor(socket.get()), SOL_SOCKET, SO_BROADCAST, &broadcast, &length), 0);
        EXPECT_EQ(broadcast != 0 ? 1 : 0, c.expected) << c.target;
    }
}

TEST_F(InetSocketUdpTest, MulticastOutsideTheAcceptedRangeDoesNothing)
{
    const auto socket = NewSocket();
    ASSERT_EQ(socket->Connect(0, 0, SocketInterface::kUdp, 0), Result::Ok);
    EXPECT_EQ(socket->JoinMulticast(inet_addr("224.0.0.251"), 0), 1);
    EXPECT_EQ(socket->LeaveMulticast(inet_addr("224.0.0.251"), 0), 1);
}

// A listener's reader and its connections' writers use one socket at once, and it may close
// under them: every datagram arrives whole, and both sides end once it closed.
TEST_F(InetSocketUdpTest, SendsAndReceivesOnOneSocketFromTwoThreadsUntilItCloses)
{
    int32_t port = 0;
    const auto socket = BoundSocket(&port);
    ASSERT_TRUE(socket);
    ASSERT_EQ(socket->Connect(Loopback(), port, SocketInterface::kTargetOnly, 0), Result::Ok);
    const std::string datagram(1000, 'd');
    std::atomic<int32_t> received {0};
    std::atomic<int32_t> broken {0};
    std::thread sender([&] {
        int32_t sent = 0;
        while (socket->Send(datagram.data(), static_cast<int32_t>(datagram.size()), &sent) == Result::Ok) { }
    });
    std::thread reader([&] {
        char buffer[2000];
        for (;;) {
            int32_t count = 0;
            const ResultCode result = socket->Receive(buffer, sizeof buffer, &count, nullptr, nullptr);
            if (result == Result::NotReady)
                continue;
            if (result != Result::Ok)
                return;
            if (std::string_view(buffer, static_cast<size_t>(count)) == datagram)
                ++received;
            else
                ++broken;
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (received < 100 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    socket->Close();
    sender.join();
    reader.join();
    EXPECT_GE(received.load(), 100);
    EXPECT_EQ(broken.load(), 0);
}

} // namespace
} // namespace quellar::testing
