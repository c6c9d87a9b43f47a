#include "net/rudp/QuellarRUDPSocket.h"
#include "net/rudp/RudpReliableLink.h"
#include "tests/net/ImpairedRelay.h"
#include "tests/net/RudpExchange.h"
#include "tests/net/RudpSocketSupport.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quellar::testing {
namespace {

// Four connections, each through a relay of its own that impairs the traffic as a row of the
// table says, carry messages of 1 B .. 64 KiB both ways; every one must arrive, in order, intact.
class RudpRelayTest : public RudpSocketFixture {
protected:
    static constexpr int32_t kConnectPatienceMs = 60'000;

    struct Links {
        QuellarPtr<ReliableUdpSocketInterface> listener;
        std::vector<std::unique_ptr<ImpairedRelay>> relays;
        std::vector<QuellarPtr<ReliableUdpSocketInterface>> clients;
        std::vector<QuellarPtr<ReliableUdpSocketInterface>> servers;

        std::vector<std::pair<ReliableUdpSocketInterface*, ReliableUdpSocketInterface*>> Pairs() const
        {
            std::vector<std::pair<ReliableUdpSocketInterface*, ReliableUdpSocketInterface*>> pairs;
            for (size_t i = 0; i < clients.size(); ++i)
                pairs.emplace_back(clients[i].get(), servers[i].get());
            return pairs;
        }
    };

    // Which end reads and writes plain chunks only, as a peer that knows nothing else does.
    enum class Plain { Neither, Client, Server };

    static void MakePlain(ReliableUdpSocketInterface& socket) { static_cast<QuellarRUDPSocket&>(socket).SetExtensions(false); }

    static bool Open(Links& links, ImpairedRelay::Rules rules, int32_t count, int32_t parityGroup = 0,
        Plain plain = Plain::Neither, const LoopbackRelay::Outage& outage = {})
    {
        int32_t port = 0;
        links.listener = RudpListener(&port, parityGroup, [plain](ReliableUdpSocketInterface& listener) {
            if (plain == Plain::Server)
                MakePlain(listener);
        });
        if (!links.listener)
            return false;
        for (int32_t i = 0; i < count; ++i) {
            rules.seed = static_cast<uint32_t>(i + 1);
            links.relays.push_back(std::make_unique<ImpairedRelay>(port, rules, outage));
            links.clients.push_back(NewRudp());
            if (plain == Plain::Client)
                MakePlain(*links.clients.back());
            // The connect records are resent by the kernel clock, which the clock runner moves only
            // as fast as a busy machine lets it: the wait is bounded by the test's ceiling instead.
            links.clients.back()->SetTimeout(kConnectPatienceMs);
            if (links.clients.back()->Connect(Loopback(), links.relays.back()->port(), SocketInterface::kTcp, 0) != Result::Ok)
                return false;
            links.clients.back()->SetTimeout(0);
            links.servers.push_back(QueryAs<ReliableUdpSocketInterface>(AcceptRudp(links.listener.get())));
            if (!links.servers.back())
                return false;
        }
        return true;
    }

    static RudpExchange::Result Exchange(
        const char* name, ImpairedRelay::Rules rules, int32_t parityGroup, Plain plain = Plain::Neither)
    {
        Links links;
        EXPECT_TRUE(Open(links, rules, 4, parityGroup, plain)) << name;
        return RudpExchange::Run(links.Pairs(), 10, kPatience * 2);
    }

    static void ExpectEveryMessageIntact(
        const char* name, ImpairedRelay::Rules rules, int32_t parityGroup, Plain plain = Plain::Neither)
    {
        ExpectComplete(name, Exchange(name, rules, parityGroup, plain));
    }

    static void ExpectComplete(const char* name, const RudpExchange::Result& result)
    {
        EXPECT_EQ(result.wrong, 0) << name;
        EXPECT_EQ(result.delivered, result.sent) << name << " in " << result.seconds << " s";
    }

    // `count` messages of the largest size each way at once, every one compared byte for byte.
    static void ExpectLargestMessagesIntact(ReliableUdpSocketInterface& client, ReliableUdpSocketInterface& server, int32_t count)
    {
        constexpr int32_t kLargest = RudpReliableLink::kMaxPayload;
        auto message = [](int32_t stream, int32_t index) {
            std::string bytes(static_cast<size_t>(kLargest), '\0');
            uint32_t state = static_cast<uint32_t>(stream * 31 + index + 1);
            for (char& byte : bytes) {
                state = state * 1'103'515'245u + 12'345u;
                byte = static_cast<char>(state >> 16);
            }
            return bytes;
        };
        // Copying and checking 16 MiB is slow under the thread checker on a busy machine: a generous
        // ceiling, which a sound link never comes near.
        const auto deadline = std::chrono::steady_clock::now() + kPatience * 5;
        // Sends its stream's messages and reads the other's; the count that arrived intact.
        auto run = [&](ReliableUdpSocketInterface& socket, int32_t out, int32_t in) {
            std::vector<char> buffer(static_cast<size_t>(kLargest));
            int32_t sent = 0;
            int32_t intact = 0;
            int32_t read = 0;
            while ((sent < count || read < count) && std::chrono::steady_clock::now() < deadline) {
                if (sent < count) {
                    const std::string bytes = message(out, sent);
                    if (socket.SendMessage(bytes.data(), kLargest, 1) == Result::Ok)
                        ++sent;
                }
                int32_t length = kLargest;
                if (socket.ReadMessage(buffer.data(), &length, nullptr) == Result::Ok) {
                    if (message(in, read) == std::string_view(buffer.data(), static_cast<size_t>(length)))
                        ++intact;
                    ++read;
                    continue;
                }
                int32_t available = 0;
                if (socket.WaitData(&available, 5) == NetResult::Reset)
                    break;
            }
            return intact;
        };
        int32_t serverIntact = 0;
        std::thread serverEnd([&] { serverIntact = run(server, 1, 0); });
        const int32_t clientIntact = run(client, 0, 1);
        serverEnd.join();
        EXPECT_EQ(clientIntact, count) << StatusText(&client);
        EXPECT_EQ(serverIntact, count) << StatusText(&server);
    }
};

struct Row {
    const char* name;
    ImpairedRelay::Rules rules;
    int32_t parityGroup;
};

// A peer that appends each channel's chunks in the order they come and reads nothing behind a
// terminating chunk header, on either end, exchanges messages with ours: every resend it gets
// must read as the whole message, from its start.
TEST_F(RudpRelayTest, PeerReadingPlainChunksOnlyGetsEveryMessageIntact)
{
    struct PlainRow {
        const char* name;
        ImpairedRelay::Rules rules;
        int32_t parityGroup;
        Plain plain;
    };
    const PlainRow rows[] = {
        {"plain client, 1% loss", {10, 0, 0, 0, 1}, 0, Plain::Client},
        {"plain server, 1% loss", {10, 0, 0, 0, 1}, 0, Plain::Server},
        {"plain client, 3% loss, reordering, 2% duplicates", {30, 20, 0, 50, 1}, 0, Plain::Client},
        {"plain server, 3% loss, reordering, 2% duplicates, parity", {30, 20, 0, 50, 1}, 4, Plain::Server},
    };
    ClockRunner running(clock, 1);
    for (const PlainRow& row : rows)
        ExpectEveryMessageIntact(row.name, row.rules, row.parityGroup, row.plain);
}

// The 5 % row uses parity groups of four.
TEST_F(RudpRelayTest, EveryMessageArrivesIntactThroughEachImpairment)
{
    const Row rows[] = {
        {"no loss", {}, 0},
        {"1% loss", {10, 0, 0, 0, 1}, 0},
        {"reordering 0-50 ms", {0, 0, 0, 50, 1}, 0},
        {"5% loss", {50, 0, 0, 0, 1}, 4},
    };
    ClockRunner running(clock, 1);
    for (const Row& row : rows)
        ExpectEveryMessageIntact(row.name, row.rules, row.parityGroup);
}

// A long message rarely gets through whole in one transmission here: its resends' pieces add up.
TEST_F(RudpRelayTest, EveryMessageArrivesIntactThroughHeavyLossWithoutParity)
{
    const Row rows[] = {
        {"15% loss", {150, 0, 0, 0, 1}, 0},
        {"30% loss", {300, 0, 0, 0, 1}, 0},
        {"30% loss, reordering, 2% duplicates", {300, 20, 0, 50, 1}, 0},
        {"5% loss, reordering, 2% duplicates, 1% truncated", {50, 20, 10, 50, 1}, 0},
    };
    ClockRunner running(clock, 1);
    for (const Row& row : rows)
        ExpectEveryMessageIntact(row.name, row.rules, row.parityGroup);
}

TEST_F(RudpRelayTest, EveryMessageArrivesIntactThroughMixedImpairmentsWithParity)
{
    ClockRunner running(clock, 1);
    ExpectEveryMessageIntact("5% loss, reordering, 2% duplicates, 1% truncated", {50, 20, 10, 50, 1}, 4);
}

// Datagrams carry no checksum: a byte flipped in transit may cost what its datagram carried, but
// never the connection. Flipped in a datagram's header, where its number and channel are, it
// costs no message either; flipped anywhere, it may change a message's bytes, which nothing can
// tell, but every message still arrives.
TEST_F(RudpRelayTest, ConnectionsOutliveFlippedBytes)
{
    ImpairedRelay::Rules header;
    header.flipWithin = 4;
    ImpairedRelay::Rules anywhere;
    anywhere.flipPerMille = 20;
    ClockRunner running(clock, 1);
    for (const int32_t perMille : {20, 50}) {
        header.flipPerMille = perMille;
        ExpectEveryMessageIntact(perMille == 20 ? "2% flipped in the header" : "5% flipped in the header", header, 0);
    }
    const RudpExchange::Result result = Exchange("2% flipped anywhere", anywhere, 0);
    EXPECT_EQ(result.delivered + result.wrong, result.sent) << "in " << result.seconds << " s";
}

// A mobile link drops out for a while at every cell change. Four links carry 30 messages each way
// through relays that let nothing pass (both ways, or towards the client only) for a while from
// their 1000th datagram on: every message arrives intact and in order, and no link ends. Whatever
// datagram comes first after the outage, alone behind a long gap, must not leave its channel
// deaf. The outages go by the kernel clock, which runs ten times as fast while they last and
// for the longest back-off of the resends after them.
TEST_F(RudpRelayTest, LinksOutliveOutagesInMidTransfer)
{
    struct OutageRow {
        const char* name;
        int64_t ms;
        LoopbackRelay::Ways ways;
        Plain plain;
    };
    const OutageRow rows[] = {
        {"0.1 s both ways, plain client", 100, LoopbackRelay::Ways::Both, Plain::Client},
        {"0.3 s both ways, plain server", 300, LoopbackRelay::Ways::Both, Plain::Server},
        {"1 s both ways, plain client", 1000, LoopbackRelay::Ways::Both, Plain::Client},
        {"1 s to the client, plain server", 1000, LoopbackRelay::Ways::ToClient, Plain::Server},
        {"3 s both ways, plain server", 3000, LoopbackRelay::Ways::Both, Plain::Server},
        {"8 s both ways, plain client", 8000, LoopbackRelay::Ways::Both, Plain::Client},
    };
    for (const OutageRow& row : rows) {
        Links links;
        const LoopbackRelay::Outage outage {1000, row.ms, row.ways, [this] { return int64_t {clock.Ticks()}; }};
        {
            ClockRunner connecting(clock, 1);
            ASSERT_TRUE(Open(links, {}, 4, 0, row.plain, outage)) << row.name;
        }
        ClockRunner running(clock, 1, 10, [&] {
            return std::any_of(links.relays.begin(), links.relays.end(),
                [&](const std::unique_ptr<ImpairedRelay>& relay) { return relay->InOutage(outage.clock(), ClockRunner::kResendBackOffMs); });
        });
        ExpectComplete(row.name, RudpExchange::Run(links.Pairs(), 30, kPatience * 2));
        for (const auto& relay : links.relays)
            EXPECT_GT(relay->silenced(), 0) << row.name;
    }
}

// Messages of the largest size leave paced, not as one burst into the receiver's buffer, and
// arrive whole on bare loopback, both ways at once.
TEST_F(RudpRelayTest, LargestMessagesArriveOnBareLoopback)
{
    ClockRunner running(clock, 1);
    int32_t port = 0;
    const auto listener = RudpListener(&port);
    ASSERT_TRUE(listener);
    const auto client = NewRudp();
    ASSERT_EQ(client->Connect(Loopback(), port, SocketInterface::kTcp, 0), Result::Ok);
    const auto server = QueryAs<ReliableUdpSocketInterface>(AcceptRudp(listener.get()));
    ASSERT_TRUE(server);
    ExpectLargestMessagesIntact(*client, *server, 2);
}

// A resend round of a message of the largest size is a run of thousands of datagrams: its losses
// at 1 % must cost the link nothing but their own resends. (A peer that reads plain chunks only
// needs each such message whole in one transmission, which at this loss never comes.)
TEST_F(RudpRelayTest, LargestMessagesArriveThroughOnePercentLoss)
{
    ClockRunner running(clock, 1);
    Links links;
    ASSERT_TRUE(Open(links, {10, 0, 0, 0, 1}, 1));
    ExpectLargestMessagesIntact(*links.clients[0], *links.servers[0], 3);
}

// A connection that stops carrying anything while messages wait reports it to its callers.
TEST_F(RudpRelayTest, LinkThatDeliversNothingFailsReadsAndWrites)
{
    ClockRunner running(clock, 20);
    Links links;
    ASSERT_TRUE(Open(links, {}, 1));
    ReliableUdpSocketInterface& client = *links.clients[0];
    // The relay goes, and with it every datagram of the connection.
    links.relays.clear();
    const std::string message(1000, 'm');
    ASSERT_EQ(client.SendMessage(message.data(), 1000, 1), Result::Ok);
    int32_t available = 0;
    EXPECT_TRUE(Eventually([&] { return client.WaitData(&available, 10) == NetResult::Reset; }));
    EXPECT_TRUE(Eventually([&] { return client.SendMessage(message.data(), 1000, 1) == NetResult::Reset; }));
    EXPECT_NE(StatusText(&client).find("stalled"), std::string::npos) << StatusText(&client);
}

} // namespace
} // namespace quellar::testing
