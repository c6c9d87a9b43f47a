#include "net/rudp/RudpReceiver.h"
#include "tests/net/RudpTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quellar::testing {
namespace {

class RudpReceiverTest : public NetFixture {
protected:
    static constexpr int32_t kSlotBytes = 2048;

    // Bytes that differ from datagram to datagram and within each.
    static std::string Bytes(size_t length, char seed)
    {
        std::string bytes(length, '\0');
        for (size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<char>(seed + static_cast<char>(i * 7));
        return bytes;
    }

    // Every datagram of one Take, as text and sender port.
    static std::vector<std::pair<std::string, int32_t>> TakeAll(RudpReceiver& receiver, SocketInterface& socket)
    {
        int32_t count = -1;
        EXPECT_EQ(receiver.Take(socket, &count), Result::Ok);
        std::vector<std::pair<std::string, int32_t>> taken;
        for (int32_t i = 0; i < count; ++i) {
            const RudpReceiver::Datagram& datagram = receiver[i];
            taken.emplace_back(std::string(reinterpret_cast<const char*>(datagram.data), static_cast<size_t>(datagram.length)),
                datagram.port);
        }
        return taken;
    }
};

// A socket that coalesces hands a sender's run of datagrams in one slot; the receiver gives each
// slot room for the largest run first, and cuts every run back into its datagrams by the segment
// size: the last one may be shorter, a run may be a single datagram, and a slot the socket
// discarded yields nothing.
TEST_F(RudpReceiverTest, CoalescedRunsAreSplitByTheirSegmentSize)
{
    const QuellarPtr<CapturingSocket> socket(new CapturingSocket);
    socket->OfferCoalescing();
    RudpReceiver receiver(kSlotBytes);
    const std::string a = Bytes(100, 'a');
    const std::string b = Bytes(100, 'b');
    const std::string c = Bytes(100, 'c');
    const std::string shortEnd = Bytes(37, 'd');
    const std::string single = Bytes(3000, 'e');
    const std::string equalEnd = Bytes(64, 'f');
    // Longer than a coalescing slot holds: discarded by the socket.
    const std::string overlong(DatagramBatchInterface::kCoalescedBytes + 1, 'x');
    socket->Arrive({{a + b + c + shortEnd, 100, 4000}, {single, 0, 4001}, {overlong, 0, 4002},
        {equalEnd + equalEnd, 64, 4003}, {"z", 64, 4004}});

    const std::vector<std::pair<std::string, int32_t>> expected {{a, 4000}, {b, 4000}, {c, 4000}, {shortEnd, 4000},
        {single, 4001}, {equalEnd, 4003}, {equalEnd, 4003}, {"z", 4004}};
    EXPECT_EQ(TakeAll(receiver, *socket), expected);
    EXPECT_TRUE(receiver.TookAll());
    EXPECT_EQ(socket->coalesceRequests(), 1);

    // The socket is asked once, not at every take.
    socket->Arrive({{a, 0, 4000}});
    EXPECT_EQ(TakeAll(receiver, *socket), (std::vector<std::pair<std::string, int32_t>> {{a, 4000}}));
    EXPECT_EQ(socket->coalesceRequests(), 1);
}

// A socket that cannot coalesce keeps the slots their size: a datagram longer than one is
// discarded, every other one passes as it came.
TEST_F(RudpReceiverTest, SocketWithoutCoalescingKeepsOneDatagramPerSlot)
{
    const QuellarPtr<CapturingSocket> socket(new CapturingSocket);
    RudpReceiver receiver(kSlotBytes);
    const std::string one = Bytes(kSlotBytes, 'a');
    const std::string two = Bytes(10, 'b');
    socket->Arrive({{one, 0, 4000}, {Bytes(kSlotBytes + 1, 'c'), 0, 4000}, {two, 100, 4001}});
    const std::vector<std::pair<std::string, int32_t>> expected {{one, 4000}, {two, 4001}};
    EXPECT_EQ(TakeAll(receiver, *socket), expected);
    EXPECT_EQ(socket->coalesceRequests(), 1);
    int32_t count = -1;
    EXPECT_EQ(receiver.Take(*socket, &count), Result::NotReady);
    EXPECT_EQ(count, 0);
}

} // namespace
} // namespace quellar::testing
