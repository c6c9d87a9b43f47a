/*
 * Covers the socket's datagram side over loopback: binding, targets and peer filtering, single and
 * gathered sends, batches, broadcast and use from two threads. BoundSocket first asks the kernel
 * for an unused port and then binds a socket to it, so tests can compare sender ports with known
 * numbers. Once bound, a socket is given its target by a second Connect with kTargetOnly or
 * kPeerOnly, which keeps the local port. The batch tests drain the receiver until NotReady, which
 * means that nothing is queued. Loopback delivery lets one thread send first and receive
 * afterwards.
 */
#include "net/interfaces/CancelInterface.h"
#include "net/interfaces/DatagramBatchInterface.h"
#include "platform/linux/testing/NetHooks.h"
#include "tests/net/NetFixture.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

namespace quellar::testing {
namespace {

class InetSocketUdpTest : public NetFixture {
protected:
    // A UDP port on 127.0.0.1 that the kernel just handed out.
    static int32_t FreeUdpPort()
    {
        // Binding to port 0, which the zeroed address holds, makes the kernel choose; getsockname
        // then tells the number. The probe is closed before the return so that the caller can bind
        // the same port. A failure of either call gives 0, which BoundSocket turns into an empty
        // pointer.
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
        // The remote port of 0 names no peer yet; the last argument is the local port. A failed
        // bind gives an empty pointer, so callers test the result before use.
        auto socket = NewSocket();
        if (*port == 0 || socket->Connect(Loopback(), 0, SocketInterface::kUdp, *port) != Result::Ok)
            return {};
        return socket;
    }

    // Two bound sockets and their batch views (null when either is missing).
    struct BatchEnds {
        int32_t receiverPort = 0;
        int32_t senderPort = 0;
        QuellarPtr<SocketInterface> receiver;
        QuellarPtr<SocketInterface> sender;
        QuellarPtr<DatagramBatchInterface> in;
        QuellarPtr<DatagramBatchInterface> out;
    };
    BatchEnds OpenBatchEnds()
    {
        BatchEnds ends;
        ends.receiver = BoundSocket(&ends.receiverPort);
        ends.sender = BoundSocket(&ends.senderPort);
        ends.in = QueryAs<DatagramBatchInterface>(ends.receiver);
        ends.out = QueryAs<DatagramBatchInterface>(ends.sender);
        return ends;
    }
};

TEST_F(InetSocketUdpTest, SocketWithoutLocalPortBindsAtOnce)
{
    const auto socket = NewSocket();
    ASSERT_EQ(socket->Connect(0, 0, SocketInterface::kUdp, 0), Result::Ok);
    int32_t port = 0;
    // A port is already known before the first send, so a peer can be told where to answer.
    EXPECT_EQ(socket->GetAddress(nullptr, &port, nullptr), 1);
    EXPECT_NE(port, 0);
    EXPECT_EQ(socket->IsConnected(), 1);
}

// A socket tied to its peer takes only the peer's datagrams, and hears the host refuse it once
// nothing listens there any more.
TEST_F(InetSocketUdpTest, APeerOnlySocketHearsOnlyItsPeerAndItsRefusal)
{
    int32_t peerPort = 0;
    int32_t otherPort = 0;
    int32_t ownPort = 0;
    auto peer = BoundSocket(&peerPort);
    const auto other = BoundSocket(&otherPort);
    const auto socket = BoundSocket(&ownPort);
    ASSERT_TRUE(peer && other && socket);
    ASSERT_EQ(socket->Connect(Loopback(), peerPort, SocketInterface::kPeerOnly, 0), Result::Ok);
    EXPECT_EQ(NewSocket()->Connect(Loopback(), peerPort, SocketInterface::kPeerOnly, 0), Result::NotConfigured);

    int32_t sent = 0;
    // The stranger sends first, so finding the peer's text at the head of the queue proves that
    // the other datagram was filtered out and not just late. kTargetOnly leaves each sender on its
    // bound port, which the filter matches.
    for (const auto& from : {other, peer}) {
        ASSERT_EQ(from->Connect(Loopback(), ownPort, SocketInterface::kTargetOnly, 0), Result::Ok);
        ASSERT_EQ(from->Send(from == peer ? "peer" : "other", from == peer ? 4 : 5, &sent), Result::Ok);
    }
    char buffer[16] = {};
    int32_t count = 0;
    int32_t available = 0;
    ASSERT_EQ(socket->WaitData(&available, 5000), NetResult::DataReady);
    ASSERT_EQ(socket->Receive(buffer, sizeof buffer, &count, nullptr, nullptr), Result::Ok);
    EXPECT_EQ(std::string(buffer, size_t(count)), "peer");
    EXPECT_EQ(socket->Receive(buffer, sizeof buffer, &count, nullptr, nullptr), Result::NotReady);

    // The refusal is told once, by the wait or the receive that comes first.
    peer = nullptr;
    // The send itself succeeds; the kernel answers a datagram to a closed port with an ICMP
    // port-unreachable message, which a connected UDP socket gets as an error on a later call.
    ASSERT_EQ(socket->Send("hello?", 6, &sent), Result::Ok);
    EXPECT_EQ(socket->WaitData(&available, 5000), NetResult::Reset);
    EXPECT_EQ(socket->Receive(buffer, sizeof buffer, &count, nullptr, nullptr), Result::NotReady);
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
    // An empty queue resets the count, here from 4 to 0, so a stale length cannot be taken for
    // data.
    EXPECT_EQ(receiver->Receive(buffer, sizeof buffer, &count, &from, &fromPort), Result::NotReady);
    EXPECT_EQ(count, 0);

    const std::string large(100, 'L');
    ASSERT_EQ(sender->Send(large.data(), 100, &sent), Result::Ok);
    ASSERT_EQ(sender->Send("small", 5, &sent), Result::Ok);
    // The 100-byte datagram does not fit in 10 bytes and is dropped whole, with no part handed
    // over. The next receive therefore gets the 5 bytes of small, not a remainder.
    EXPECT_EQ(receiver->Receive(buffer, 10, &count, nullptr, nullptr), NetResult::DatagramTooLarge);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(receiver->Receive(buffer, sizeof buffer, &count, nullptr, nullptr), Result::Ok);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(count)), "small");

    const void* pieces[] = {"ga", "th", "er"};
    const int32_t lengths[] = {2, 2, 2};
    // Three pieces of 2 bytes leave as a single 6-byte datagram; the receiver gets gather in one
    // call.
    ASSERT_EQ(sender->SendGather(pieces, lengths, 3), Result::Ok);
    EXPECT_EQ(receiver->Receive(buffer, sizeof buffer, &count, nullptr, nullptr), Result::Ok);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(count)), "gather");
}

TEST_F(InetSocketUdpTest, BatchesLeaveWholeAndInOrderAndAnOverlongDatagramIsDiscardedAlone)
{
    const BatchEnds ends = OpenBatchEnds();
    ASSERT_TRUE(ends.out && ends.in);
    const auto& [receiverPort, senderPort, receiver, sender, in, out] = ends;

    // More than one system call carries; one datagram is longer than the receiving slots.
    constexpr size_t kCount = 150;
    constexpr size_t kOverlong = 70;
    constexpr int32_t kSlot = 512;
    std::vector<std::string> texts;
    std::vector<DatagramBatchInterface::Outgoing> batch;
    // Ordinary lengths stay within 1 to 300 and the letter changes with each index, so a lost or
    // swapped datagram shows: index 10 has 71 bytes of k. Index 70 has 1000 bytes, which exceeds
    // the 512-byte slots.
    for (size_t i = 0; i < kCount; ++i)
        texts.push_back(std::string(i == kOverlong ? 1000 : 1 + i * 7 % 300, static_cast<char>('a' + i % 26)));
    // Runs after texts is complete, as batch keeps raw pointers that a growing vector could leave
    // dangling.
    for (const std::string& text : texts)
        batch.push_back({text.data(), static_cast<int32_t>(text.size())});
    int32_t sent = -1;
    ASSERT_EQ(out->SendBatch(batch.data(), static_cast<int32_t>(kCount), Loopback(), receiverPort, &sent), Result::Ok);
    EXPECT_EQ(sent, static_cast<int32_t>(kCount));

    // Loopback queues each datagram at the receiver before the send returns.
    std::vector<std::array<char, kSlot>> buffers(32);
    std::vector<DatagramBatchInterface::Incoming> slots(buffers.size());
    size_t next = 0;
    for (;;) {
        // ReceiveBatch writes its results into the slots, so they are set up anew for each call.
        // With 32 slots, the 150 datagrams need at least five calls.
        for (size_t i = 0; i < slots.size(); ++i)
            slots[i] = {buffers[i].data(), kSlot, 0, 0, 0, 0};
        int32_t received = 0;
        const ResultCode result = in->ReceiveBatch(slots.data(), static_cast<int32_t>(slots.size()), &received);
        if (result == Result::NotReady) {
            EXPECT_EQ(received, 0);
            break;
        }
        ASSERT_EQ(result, Result::Ok);
        ASSERT_GT(received, 0);
        // next runs on across calls, and its bound keeps texts[next] in range should more arrive
        // than were sent.
        for (int32_t i = 0; i < received && next < kCount; ++i, ++next) {
            const DatagramBatchInterface::Incoming& slot = slots[static_cast<size_t>(i)];
            if (next == kOverlong) {
                // An overlong datagram still takes a slot, marked -1, so the ones after it keep
                // their places.
                EXPECT_EQ(slot.length, -1);
                continue;
            }
            ASSERT_GE(slot.length, 0) << next;
            EXPECT_EQ(std::string(static_cast<const char*>(slot.buffer), static_cast<size_t>(slot.length)), texts[next]);
            EXPECT_EQ(slot.address, Loopback());
            EXPECT_EQ(slot.port, senderPort);
        }
    }
    EXPECT_EQ(next, kCount);
}

// Runs of equal datagrams leave as one message the kernel cuts up, and a coalescing receiver
// gets each run in one slot: whether the kernel segments (or refuses to and the socket falls back
// to one datagram per message), what arrives must be exactly the datagrams sent.
TEST_F(InetSocketUdpTest, RunsOfEqualDatagramsArriveAsTheSameDatagramsWithOrWithoutSegmentation)
{
    struct Case {
        const char* name;
        // Makes the kernel refuse segmentation: it will not leave checksums to a segmenting send.
        bool refuse;
    };
    for (const Case& test : {Case {"segmented", false}, Case {"refused", true}}) {
        SCOPED_TRACE(test.name);
        // New sockets for each case, so the disabled checksum and a remembered refusal stay within
        // their own run.
        const BatchEnds ends = OpenBatchEnds();
        ASSERT_TRUE(ends.out && ends.in);
        const auto& [receiverPort, senderPort, receiver, sender, in, out] = ends;
        if (in->CoalesceReceived() != Result::Ok) {
            GTEST_SKIP() << "the system does not coalesce UDP receives";
        }
        const int noChecksum = 1;
        if (test.refuse) {
            ASSERT_EQ(setsockopt(SocketDescriptor(sender.get()), SOL_SOCKET, SO_NO_CHECK, &noChecksum, sizeof noChecksum), 0);
        }

        // A run longer than one message may carry, runs closed by a shorter datagram, single ones,
        // a longer one after a run, and empty ones.
        std::vector<int32_t> sizes(70, 1372);
        // The first 70 datagrams of 1372 bytes come to 96,040, more than the 65,535 a UDP message
        // can hold, so the run must be split. The whole list has 83 entries.
        sizes.push_back(500);
        sizes.insert(sizes.end(), 5, 1000);
        sizes.push_back(1);
        sizes.push_back(1400);
        sizes.insert(sizes.end(), 2, 0);
        sizes.insert(sizes.end(), 3, 64);
        std::vector<std::string> texts;
        std::vector<DatagramBatchInterface::Outgoing> batch;
        for (size_t i = 0; i < sizes.size(); ++i) {
            std::string text(static_cast<size_t>(sizes[i]), '\0');
            // The start value moves by 31 with each datagram, so equal-sized neighbours differ and
            // a cut at a wrong offset shows up.
            for (size_t k = 0; k < text.size(); ++k)
                text[k] = static_cast<char>(i * 31 + k);
            texts.push_back(std::move(text));
        }
        for (const std::string& text : texts)
            batch.push_back({text.data(), static_cast<int32_t>(text.size())});
        std::vector<std::vector<char>> buffers(8, std::vector<char>(DatagramBatchInterface::kCoalescedBytes));
        std::vector<DatagramBatchInterface::Incoming> slots(buffers.size());
        size_t next = 0;
        int32_t coalesced = 0;
        // Twice: the second batch shows whether a refusal was remembered. Each is taken before the
        // next leaves, as the receive buffer holds one.
        for (int32_t round = 0; round < 2; ++round) {
            int32_t sent = -1;
            ASSERT_EQ(out->SendBatch(batch.data(), static_cast<int32_t>(batch.size()), Loopback(), receiverPort, &sent), Result::Ok);
            EXPECT_EQ(sent, static_cast<int32_t>(batch.size()));
            for (;;) {
                for (size_t i = 0; i < slots.size(); ++i)
                    slots[i] = {buffers[i].data(), DatagramBatchInterface::kCoalescedBytes, 0, 0, 0, -1};
                int32_t received = 0;
                const ResultCode result = in->ReceiveBatch(slots.data(), static_cast<int32_t>(slots.size()), &received);
                if (result == Result::NotReady)
                    break;
                ASSERT_EQ(result, Result::Ok);
                for (int32_t i = 0; i < received; ++i) {
                    const DatagramBatchInterface::Incoming& slot = slots[static_cast<size_t>(i)];
                    ASSERT_GE(slot.length, 0);
                    EXPECT_EQ(slot.port, senderPort);
                    coalesced += slot.segment > 0 ? 1 : 0;
                    // segment is the length of each piece but the last, which may be shorter: 4616
                    // bytes with a segment of 1372 are three pieces of 1372 and one of 500.
                    // Without a segment the whole slot is one piece. The minimum of 1 keeps offset
                    // moving for an empty datagram.
                    const int32_t piece = slot.segment > 0 ? slot.segment : std::max(slot.length, 1);
                    int32_t offset = 0;
                    // Tests at the end so that an empty datagram, with length 0, is compared and
                    // counted once.
                    do {
                        ASSERT_LT(next, 2 * texts.size());
                        const std::string got(static_cast<const char*>(slot.buffer) + offset,
                            static_cast<size_t>(std::min(piece, slot.length - offset)));
                        EXPECT_EQ(got, texts[next % texts.size()]) << next;
                        offset += piece;
                        ++next;
                    } while (offset < slot.length);
                }
            }
        }
        EXPECT_EQ(next, 2 * texts.size());
        if (test.refuse) {
            EXPECT_EQ(coalesced, 0);
        } else {
            EXPECT_GT(coalesced, 0);
        }
    }
}

TEST_F(InetSocketUdpTest, BatchesAreRefusedWithTheSocketsOwnCodes)
{
    const char byte = 'b';
    const DatagramBatchInterface::Outgoing one {&byte, 1};
    char buffer[16];
    DatagramBatchInterface::Incoming slot {buffer, sizeof buffer, 0, 0, 0, 0};
    int32_t count = -1;

    const auto unopened = NewSocket();
    // count starts at -1, so the 0 below shows that a refused batch clears it.
    EXPECT_EQ(QueryAs<DatagramBatchInterface>(unopened)->SendBatch(&one, 1, Loopback(), 9, &count), Result::NotConfigured);
    EXPECT_EQ(count, 0);

    int32_t port = 0;
    const auto tcp = Listener(1, &port);
    ASSERT_TRUE(tcp);
    EXPECT_EQ(QueryAs<DatagramBatchInterface>(tcp)->ReceiveBatch(&slot, 1, &count), Result::NotImplemented);

    const auto udp = BoundSocket(&port);
    ASSERT_TRUE(udp);
    const auto batch = QueryAs<DatagramBatchInterface>(udp);
    EXPECT_EQ(batch->ReceiveBatch(&slot, 1, &count), Result::NotReady);
    EXPECT_EQ(batch->ReceiveBatch(nullptr, 1, &count), Result::InvalidArgument);
    // Cancel ends both directions: the receive that answered NotReady above now gets Reset.
    QueryAs<CancelInterface>(udp)->Cancel();
    EXPECT_EQ(batch->SendBatch(&one, 1, Loopback(), port, &count), NetResult::Reset);
    EXPECT_EQ(batch->ReceiveBatch(&slot, 1, &count), NetResult::Reset);
    EXPECT_EQ(count, 0);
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
        // Reads the option from the kernel, so the test sees what was really set on the
        // descriptor; the value is then folded to 0 or 1, as only non-zero counts.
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
    // The socket targets its own port, so what the sender thread sends comes back to the reader
    // through the same descriptor.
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
            // An empty queue is no end: the reader asks again, and any other failure, such as the
            // one after Close, stops it.
            if (result == Result::NotReady)
                continue;
            if (result != Result::Ok)
                return;
            // The 2000-byte buffer has room for twice the datagram, so a merged or lengthened one
            // would arrive here and be counted as broken.
            if (std::string_view(buffer, static_cast<size_t>(count)) == datagram)
                ++received;
            else
                ++broken;
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (received < 100 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    // Must come before the joins: both loops run until a call fails, and the close is what makes
    // them fail.
    socket->Close();
    sender.join();
    reader.join();
    // A minimum, not the number sent, since the kernel drops datagrams while the receive buffer is
    // full.
    EXPECT_GE(received.load(), 100);
    EXPECT_EQ(broken.load(), 0);
}

} // namespace
} // namespace quellar::testing
