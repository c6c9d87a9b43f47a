#include "tests/net/ImpairedRelay.h"
#include "tests/net/RudpExchange.h"
#include "tests/net/RudpSocketSupport.h"

#include <memory>
#include <vector>

namespace quellar::testing {
namespace {

// Four connections, each through a relay of its own that impairs the traffic as a row of the
// table says, carry messages of 1 B .. 64 KiB both ways; every one must arrive, in order, intact.
class RudpRelayTest : public RudpSocketFixture {
protected:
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

    static bool Open(Links& links, ImpairedRelay::Rules rules, int32_t count, int32_t parityGroup = 0)
    {
        int32_t port = 0;
        links.listener = RudpListener(&port, parityGroup);
        if (!links.listener)
            return false;
        for (int32_t i = 0; i < count; ++i) {
            rules.seed = static_cast<uint32_t>(i + 1);
            links.relays.push_back(std::make_unique<ImpairedRelay>(port, rules));
            links.clients.push_back(NewRudp());
            if (links.clients.back()->Connect(Loopback(), links.relays.back()->port(), SocketInterface::kTcp, 0) != Result::Ok)
                return false;
            links.servers.push_back(QueryAs<ReliableUdpSocketInterface>(AcceptRudp(links.listener.get())));
            if (!links.servers.back())
                return false;
        }
        return true;
    }

    static void ExpectEveryMessageIntact(const char* name, ImpairedRelay::Rules rules, int32_t parityGroup)
    {
        Links links;
        ASSERT_TRUE(Open(links, rules, 4, parityGroup)) << name;
        const RudpExchange::Result result = RudpExchange::Run(links.Pairs(), 10, std::chrono::seconds(60));
        EXPECT_EQ(result.wrong, 0) << name;
        EXPECT_EQ(result.delivered, result.sent) << name << " in " << result.seconds << " s";
    }
};

struct Row {
    const char* name;
    ImpairedRelay::Rules rules;
    int32_t parityGroup;
};

// The 5 % row uses parity groups of four, which also carry the resends.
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
