#include "net/rudp/RudpMessageChannel.h"
#include "tests/net/RudpTestSupport.h"

#include <algorithm>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace quellar::testing {
namespace {

// A sending channel whose datagrams the test hands to a receiving channel in any order.
class RudpChannelTest : public NetFixture {
protected:
    void Open(const RudpSessionParameters& parameters = {})
    {
        senderSocket_ = QuellarPtr<CapturingSocket>(new CapturingSocket);
        receiverSocket_ = QuellarPtr<CapturingSocket>(new CapturingSocket);
        sender_ = std::make_unique<RudpMessageChannel>(MakeConfig(senderSocket_, kAddressB, kPortB, parameters));
        receiver_ = std::make_unique<RudpMessageChannel>(MakeConfig(receiverSocket_, kAddressA, kPortA, parameters));
    }
    void TearDown() override
    {
        sender_.reset();
        receiver_.reset();
        NetFixture::TearDown();
    }

    // What the sender queued so far, sent without closing a partly filled datagram.
    std::vector<std::string> Sent()
    {
        sender_->FlushNow(RudpChannel::kSecondary);
        return senderSocket_->Take();
    }
    // Sends one message in a datagram of its own.
    void SendAlone(const std::string& text)
    {
        ASSERT_EQ(sender_->SendMessage(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()),
                      RudpChannel::kPrimary),
            Result::Ok);
        sender_->CloseDatagram(true, RudpChannel::kPrimary);
    }
    ResultCode Deliver(const std::string& datagram)
    {
        return receiver_->Receive(reinterpret_cast<const uint8_t*>(datagram.data()),
            static_cast<int32_t>(datagram.size()), kAddressA, kPortA, sink_, &loss_);
    }
    // Reliable message 5, which follows reliable message 4, its bytes patterned by `step`.
    static std::string MessageFive(size_t size, size_t step)
    {
        std::string message(size, '\0');
        for (size_t i = 0; i < message.size(); ++i)
            message[i] = static_cast<char>(i * step);
        StoreLE32(reinterpret_cast<uint8_t*>(message.data()), 0x80000005u);
        StoreLE32(reinterpret_cast<uint8_t*>(message.data()) + 4, 4u);
        return message;
    }
    std::vector<std::string> Texts() const
    {
        std::vector<std::string> texts;
        for (const SeenMessage& message : sink_.seen)
            texts.push_back(message.bytes);
        return texts;
    }

    QuellarPtr<CapturingSocket> senderSocket_;
    QuellarPtr<CapturingSocket> receiverSocket_;
    std::unique_ptr<RudpMessageChannel> sender_;
    std::unique_ptr<RudpMessageChannel> receiver_;
    RecordingSink sink_;
    int32_t loss_ = 0;
};

TEST_F(RudpChannelTest, LongMessageFillsTwoDatagramsAndTheRestWaitsForTheFlushTimer)
{
    Open();
    const std::string message(3000, 'm');
    ASSERT_EQ(sender_->SendMessage(reinterpret_cast<const uint8_t*>(message.data()), 3000, RudpChannel::kPrimary), Result::Ok);
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].size(), 1372u);
    EXPECT_EQ(Half(sent[0], 4), 1366 | RudpChunkHeader::kFirst);
    EXPECT_EQ(sent[1].size(), 1372u);
    EXPECT_EQ(Half(sent[1], 4), 1366);

    clock.Advance(99);
    EXPECT_EQ(sender_->FlushIfDue(), 1);
    EXPECT_TRUE(Sent().empty());
    clock.Advance(1);
    EXPECT_EQ(sender_->FlushIfDue(), 0);
    sent = Sent();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), 4u + 270 + 2);
    EXPECT_EQ(Half(sent[0], 4), 268 | RudpChunkHeader::kLast);
    EXPECT_EQ(Half(sent[0], 274), 0xC000);
}

TEST_F(RudpChannelTest, MessagesAtTheEdgeOfOneDatagram)
{
    struct Case {
        int32_t length;
        std::vector<uint16_t> chunkHeaders;
    };
    const Case cases[] = {
        {1366, {1366 | RudpChunkHeader::kFirst | RudpChunkHeader::kLast}},
        {1367, {1366 | RudpChunkHeader::kFirst, 1 | RudpChunkHeader::kLast}},
    };
    for (const Case& c : cases) {
        Open();
        const std::string message(static_cast<size_t>(c.length), 'x');
        sender_->SendMessage(reinterpret_cast<const uint8_t*>(message.data()), c.length, RudpChannel::kPrimary);
        std::vector<std::string> sent = Sent();
        ASSERT_EQ(sent.size(), 1u) << c.length;
        EXPECT_EQ(sent[0].size(), 1372u) << c.length;
        sender_->FlushNow(RudpChannel::kPrimary);
        for (const std::string& more : senderSocket_->Take())
            sent.push_back(more);
        ASSERT_EQ(sent.size(), c.chunkHeaders.size()) << c.length;
        for (size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(Half(sent[i], 4), c.chunkHeaders[i]) << c.length << " datagram " << i;
        for (const std::string& datagram : sent)
            Deliver(datagram);
        ASSERT_EQ(Texts(), std::vector<std::string> {message}) << c.length;
        sink_.seen.clear();
    }
}

TEST_F(RudpChannelTest, ParityGroupsNumberDataThenParity)
{
    RudpSessionParameters parameters;
    parameters[RudpSessionParameters::ParityGroup] = 4;
    Open(parameters);
    for (const char* text : {"a", "bb", "ccc", "dddd", "e"})
        SendAlone(text);
    const std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 6u);
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_EQ(Word(sent[i], 0), i << 24 | i) << i;
    EXPECT_EQ(Word(sent[4], 0), 4u << 24 | 0x800000u | 4u);
    EXPECT_EQ(sent[4].size(), 1372u);
    EXPECT_EQ(Word(sent[5], 0), 5u);
    // The parity payload is the XOR of the group's payloads.
    for (size_t byte = 4; byte < 12; ++byte) {
        uint8_t expected = 0;
        for (size_t i = 0; i < 4; ++i)
            expected ^= byte < sent[i].size() ? static_cast<uint8_t>(sent[i][byte]) : 0;
        EXPECT_EQ(static_cast<uint8_t>(sent[4][byte]), expected) << byte;
    }
}

// A data datagram of one whole message, numbered by hand.
std::string Datagram(uint32_t header, const std::string& text)
{
    std::string datagram(4 + 2 + text.size() + 2, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(datagram.data());
    StoreLE32(bytes, header);
    StoreLE16(bytes + 4, static_cast<uint16_t>(text.size() | RudpChunkHeader::kFirst | RudpChunkHeader::kLast));
    std::copy(text.begin(), text.end(), datagram.begin() + 6);
    StoreLE16(bytes + 6 + text.size(), 0xC000);
    return datagram;
}

TEST_F(RudpChannelTest, NumbersWrapAfterTheLargestInOrder)
{
    Open();
    for (const auto& [number, text] : std::vector<std::pair<uint32_t, std::string>> {
             {0x7FFFFE, "w"}, {0x7FFFFF, "x"}, {0, "y"}, {1, "z"}})
        EXPECT_EQ(Deliver(Datagram(number, text)), RudpReceived::Data);
    EXPECT_EQ(Texts(), (std::vector<std::string> {"w", "x", "y", "z"}));
    EXPECT_EQ(loss_, 0);
}

TEST_F(RudpChannelTest, OneLostDatagramOfAGroupIsRebuiltFromParity)
{
    RudpSessionParameters parameters;
    parameters[RudpSessionParameters::ParityGroup] = 4;
    Open(parameters);
    for (const char* text : {"zero", "one", "two", "three"})
        SendAlone(text);
    const std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 5u);
    Deliver(sent[0]);
    Deliver(sent[2]);
    clock.Advance(200);
    Deliver(sent[3]);
    // The datagrams behind the hole wait in their slots for the parity.
    EXPECT_EQ(Texts(), std::vector<std::string> {"zero"});
    Deliver(sent[4]);
    EXPECT_EQ(Texts(), (std::vector<std::string> {"zero", "one", "two", "three"}));
    EXPECT_EQ(loss_, 0);
    for (const SeenMessage& message : sink_.seen)
        EXPECT_FALSE(message.damaged);
}

TEST_F(RudpChannelTest, TwoLostDatagramsOfAGroupAreCountedOnceAndDamageTheNextMessage)
{
    RudpSessionParameters parameters;
    parameters[RudpSessionParameters::ParityGroup] = 4;
    Open(parameters);
    for (const char* text : {"zero", "one", "two", "three", "four"})
        SendAlone(text);
    const std::vector<std::string> sent = Sent();
    Deliver(sent[0]);
    clock.Advance(200);
    Deliver(sent[3]);
    Deliver(sent[4]);
    Deliver(sent[5]);
    EXPECT_EQ(Texts(), (std::vector<std::string> {"zero", "three", "four"}));
    EXPECT_EQ(loss_, 2);
    ASSERT_EQ(sink_.seen.size(), 3u);
    EXPECT_FALSE(sink_.seen[0].damaged);
    EXPECT_TRUE(sink_.seen[1].damaged);
    EXPECT_FALSE(sink_.seen[2].damaged);
}

// A loss that runs from one group into the next leaves the next group's sum without its first
// datagram: one more hole in that group must not be rebuilt from it, or the "rebuilt" datagram
// is the XOR of two lost ones (here a 6-byte message nobody sent).
TEST_F(RudpChannelTest, RebuildNeedsEveryOtherDatagramOfItsGroup)
{
    RudpSessionParameters parameters;
    parameters[RudpSessionParameters::ParityGroup] = 4;
    Open(parameters);
    SendAlone("zero");
    // Four full datagrams and the start of a fifth: the fourth's chunk header XORs with the next
    // message's into a whole six-byte chunk.
    const std::string longer(1366 * 4 + 10, 'L');
    SendAlone(longer);
    SendAlone(std::string(1360, 'm'));
    SendAlone("three");
    const std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 10u);
    for (const size_t index : {0u, 1u, 2u, 3u, 6u, 8u, 9u})
        Deliver(sent[index]);
    clock.Advance(200);
    receiver_->ExpireGaps(sink_, &loss_);
    EXPECT_EQ(Texts(), (std::vector<std::string> {"zero", "three"}));
}

// The window holds far more than the peer's ReorderDepth of 10: jitter alone must not give a gap up.
constexpr uint32_t kReorderWindow = 2048;

TEST_F(RudpChannelTest, GapIsGivenUpPastTheReorderWindowOrAfterTheReorderWait)
{
    Open();
    Deliver(Datagram(0, "0"));
    for (uint32_t number = 2; number <= kReorderWindow + 1; ++number)
        Deliver(Datagram(number, std::to_string(number)));
    EXPECT_EQ(sink_.seen.size(), 1u) << "a full window keeps waiting";
    Deliver(Datagram(kReorderWindow + 2, "last"));
    EXPECT_EQ(sink_.seen.size(), kReorderWindow + 2) << "one more gives the gap up";
    EXPECT_EQ(loss_, 1);

    // Without parity the first gaps wait 25 ms, not the negotiated 200.
    const uint32_t next = kReorderWindow + 3;
    Deliver(Datagram(next + 1, "a"));
    clock.Advance(24);
    Deliver(Datagram(next + 2, "b"));
    EXPECT_EQ(sink_.seen.size(), kReorderWindow + 2);
    clock.Advance(1);
    Deliver(Datagram(next + 3, "c"));
    EXPECT_EQ(Texts().back(), "c");
    EXPECT_EQ(sink_.seen.size(), kReorderWindow + 5);
    EXPECT_EQ(loss_, 2);

    // With nothing more arriving, the timer alone gives the next gap up.
    Deliver(Datagram(next + 5, "d"));
    clock.Advance(200);
    EXPECT_EQ(Texts().back(), "c");
    receiver_->ExpireGaps(sink_, &loss_);
    EXPECT_EQ(Texts().back(), "d");
    EXPECT_EQ(loss_, 3);
}

// A datagram that turns up after its gap was given up shows how late datagrams come: the next gap
// waits twice as long as that one was late. With parity, where a gap given up costs the whole
// message, the first gaps wait the negotiated 200 ms.
TEST_F(RudpChannelTest, ReorderWaitGrowsToWhatALateDatagramShowedAndStartsLongWithParity)
{
    Open();
    Deliver(Datagram(0, "0"));
    Deliver(Datagram(2, "2"));
    clock.Advance(25);
    receiver_->ExpireGaps(sink_, &loss_);
    EXPECT_EQ(Texts(), (std::vector<std::string> {"0", "2"}));
    clock.Advance(30);
    Deliver(Datagram(1, "late"));
    Deliver(Datagram(3, "3"));
    Deliver(Datagram(5, "5"));
    clock.Advance(109);
    receiver_->ExpireGaps(sink_, &loss_);
    EXPECT_EQ(Texts().back(), "3") << "the late one came 55 ms behind: the gap waits 110 ms";
    clock.Advance(1);
    receiver_->ExpireGaps(sink_, &loss_);
    EXPECT_EQ(Texts().back(), "5");

    RudpSessionParameters parity;
    parity[RudpSessionParameters::ParityGroup] = 4;
    Open(parity);
    sink_.seen.clear();
    const uint32_t secondary = RudpDatagramHeader::kSecondaryIndex << RudpDatagramHeader::kIndexShift;
    Deliver(Datagram(secondary | 0, "0"));
    Deliver(Datagram(secondary | 2, "2"));
    clock.Advance(199);
    receiver_->ExpireGaps(sink_, &loss_);
    EXPECT_EQ(Texts(), (std::vector<std::string> {"0"}));
    clock.Advance(1);
    receiver_->ExpireGaps(sink_, &loss_);
    EXPECT_EQ(Texts(), (std::vector<std::string> {"0", "2"}));
}

// Under heavy loss few of the datagrams behind a gap arrive: the gap is given up once a window's
// worth of numbers lies behind it, or the peer's next datagrams would fall outside the window
// (and be dropped, acknowledgements among them) while the gap waited for its time.
TEST_F(RudpChannelTest, GapIsGivenUpOnceAWindowOfNumbersLiesBehindIt)
{
    Open();
    Deliver(Datagram(0, "0"));
    for (uint32_t number = 2; number <= 2 * kReorderWindow; number += 3)
        Deliver(Datagram(number, std::to_string(number)));
    Deliver(Datagram(2 * kReorderWindow + 2, "next"));
    clock.Advance(200);
    receiver_->ExpireGaps(sink_, &loss_);
    EXPECT_EQ(Texts().back(), "next");
}

TEST_F(RudpChannelTest, NumbersFarOutsideTheWindowAreDroppedUnlessTheChannelWentQuiet)
{
    Open();
    Deliver(Datagram(0, "0"));
    Deliver(Datagram(2, "2"));
    // Forged numbers, far ahead and far behind, give no gap up and deliver nothing.
    Deliver(Datagram(0x3FF000, "forged"));
    Deliver(Datagram(0x7FF000, "forged"));
    Deliver(Datagram(1, "1"));
    clock.Advance(200);
    Deliver(Datagram(3, "3"));
    EXPECT_EQ(Texts(), (std::vector<std::string> {"0", "1", "2", "3"}));
    EXPECT_EQ(loss_, 0);
    // A peer that comes back after a long outage far ahead is followed once the channel was quiet.
    clock.Advance(200);
    Deliver(Datagram(0x100000, "back"));
    Deliver(Datagram(0x100001, "again"));
    EXPECT_EQ(Texts().back(), "again");
    EXPECT_EQ(loss_, 1);
}

// Datagrams carry no checksum: a number with a flipped bit puts a datagram far ahead of its place.
// Alone there, it is dropped once its gap would be given up, and the channel goes on with the
// datagrams that really come next; so too for one far outside the window of a quiet channel.
TEST_F(RudpChannelTest, DatagramFarAheadThatNoNeighbourConfirmsIsDroppedNotFollowed)
{
    for (const uint32_t flipped : {1u + 1024u, 1u + 0x200000u}) {
        SCOPED_TRACE(flipped);
        Open();
        sink_.seen.clear();
        Deliver(Datagram(0, "0"));
        Deliver(Datagram(1, "1"));
        clock.Advance(200);
        Deliver(Datagram(flipped, "flipped"));
        clock.Advance(200);
        receiver_->ExpireGaps(sink_, &loss_);
        Deliver(Datagram(2, "2"));
        Deliver(Datagram(4, "4"));
        clock.Advance(200);
        receiver_->ExpireGaps(sink_, &loss_);
        EXPECT_EQ(Texts(), (std::vector<std::string> {"0", "1", "2", "4"}));
    }
}

// An outage or a burst of losses in a quiet spell: after datagrams 0 and 1 (and, where the row
// says so, a spell of heavy loss that shortens the reorder wait to its least), `lost` numbers
// never come, the channel hears nothing for `quietMs`, then `then` datagrams follow `apartMs`
// apart, with the gaps' timer running between them as the link's job runs it. However long the
// gap and the quiet, each of them is delivered, in order, and the loss is counted once.
TEST_F(RudpChannelTest, EveryDatagramAfterAnOutageIsDeliveredAndTheLossCountedOnce)
{
    struct Row {
        uint32_t lost;
        int64_t quietMs;
        uint32_t then;
        int64_t apartMs;
        bool heavyLossFirst = false;
    };
    const Row rows[] = {
        {20, 100, 200, 1},
        {32, 100, 200, 1},
        {33, 100, 200, 1},
        {40, 100, 200, 1},
        {40, 100, 200, 0},
        {40, 5, 200, 1},
        {500, 100, 2000, 1},
        {500, 100, 4200, 1},
        {40, 1000, 50, 100},
        {40, 5, 200, 1, true},
        {500, 5, 200, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.lost << " lost, " << row.quietMs << " ms quiet, " << row.then << " "
                                        << row.apartMs << " ms apart" << (row.heavyLossFirst ? ", heavy loss first" : ""));
        Open();
        sink_.seen.clear();
        loss_ = 0;
        std::vector<std::string> expected;
        uint32_t number = 0;
        auto deliver = [&](uint32_t count, int64_t apartMs) {
            for (uint32_t k = 0; k < count; ++k, ++number) {
                expected.push_back(std::to_string(number));
                Deliver(Datagram(number, expected.back()));
                receiver_->ExpireGaps(sink_, &loss_);
                clock.Advance(apartMs);
            }
        };
        deliver(2, 0);
        int32_t lostBefore = 0;
        // Each gap given up at its wait shortens the next wait by a sixteenth.
        for (int32_t k = 0; row.heavyLossFirst && k < 60; ++k, ++lostBefore) {
            ++number;
            deliver(1, 30);
        }
        receiver_->ExpireGaps(sink_, &loss_);
        number += row.lost;
        clock.Advance(row.quietMs);
        deliver(row.then, row.apartMs);
        clock.Advance(1000);
        receiver_->ExpireGaps(sink_, &loss_);
        EXPECT_EQ(sink_.seen.size(), expected.size());
        EXPECT_TRUE(Texts() == expected);
        EXPECT_EQ(loss_, static_cast<int32_t>(row.lost) + lostBefore);
    }
}

// The middle datagram of a three-datagram message arrives cut short, inside its chunk or before
// its first chunk header is whole. Without parity the message is lost (never delivered with
// bytes that did not arrive, nor without the bytes that did not); a parity group rebuilds it.
TEST_F(RudpChannelTest, TruncatedDatagramLosesItsMessageOrIsRebuiltFromParity)
{
    for (const auto& [group, cut] : {std::pair {0u, 700u}, {4u, 700u}, {0u, 4u}, {0u, 5u}, {4u, 5u}}) {
        SCOPED_TRACE(::testing::Message() << "group " << group << ", cut to " << cut);
        RudpSessionParameters parameters;
        parameters[RudpSessionParameters::ParityGroup] = group;
        Open(parameters);
        sink_.seen.clear();
        loss_ = 0;
        std::string message(3000, '\0');
        for (size_t i = 0; i < message.size(); ++i)
            message[i] = static_cast<char>('a' + i % 26);
        sender_->SendMessage(reinterpret_cast<const uint8_t*>(message.data()), 3000, RudpChannel::kPrimary);
        sender_->CloseDatagram(true, RudpChannel::kPrimary);
        SendAlone("after");
        std::vector<std::string> sent = Sent();
        if (group != 0) {
            ASSERT_EQ(sent.size(), 5u);
        } else {
            ASSERT_EQ(sent.size(), 4u);
        }
        sent[1].resize(cut);
        for (const std::string& datagram : sent)
            Deliver(datagram);
        clock.Advance(200);
        receiver_->ExpireGaps(sink_, &loss_);
        if (group == 0) {
            ASSERT_EQ(Texts(), std::vector<std::string> {"after"});
            EXPECT_TRUE(sink_.seen[0].damaged);
            EXPECT_EQ(loss_, 1);
        } else {
            EXPECT_TRUE(Texts() == (std::vector<std::string> {message, "after"}));
            EXPECT_EQ(loss_, 0);
        }
    }
}

// A datagram cut right behind one of its chunks still parses; with parity it must count as lost,
// or the rebuild of another datagram of its group would XOR in zeros for its missing bytes.
TEST_F(RudpChannelTest, DatagramCutBehindAChunkIsNotTakenIntoAParityRebuild)
{
    RudpSessionParameters parameters;
    parameters[RudpSessionParameters::ParityGroup] = 4;
    Open(parameters);
    const std::string first(5, 'a');
    const std::string second(1000, 'b');
    const std::string third(1200, 'c');
    for (const std::string* text : {&first, &second})
        sender_->SendMessage(reinterpret_cast<const uint8_t*>(text->data()), static_cast<int32_t>(text->size()),
            RudpChannel::kPrimary);
    sender_->CloseDatagram(true, RudpChannel::kPrimary);
    SendAlone(third);
    SendAlone("two");
    SendAlone("three");
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 5u);
    // Header, then the first message's chunk: the cut leaves a datagram whose chunks all fit.
    sent[0].resize(4 + 2 + first.size());
    for (const size_t index : {0u, 2u, 3u, 4u})
        Deliver(sent[index]);
    clock.Advance(200);
    receiver_->ExpireGaps(sink_, &loss_);
    const std::vector<std::string> texts = Texts();
    for (const std::string& text : texts)
        EXPECT_TRUE(text == first || text == second || text == third || text == "two" || text == "three")
            << text.size() << " bytes that were never sent";
    EXPECT_EQ(texts.back(), "three");
    EXPECT_GT(loss_, 0);
}

TEST_F(RudpChannelTest, MessageWithoutItsFirstChunkIsDroppedAndTheNextIsDamaged)
{
    Open();
    const std::string longer(2000, 'L');
    sender_->SendMessage(reinterpret_cast<const uint8_t*>(longer.data()), 2000, RudpChannel::kPrimary);
    SendAlone("after");
    const std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 2u);
    Deliver(Datagram(0x7FFFFF, "before"));
    clock.Advance(200);
    Deliver(sent[1]);
    ASSERT_EQ(Texts(), (std::vector<std::string> {"before", "after"}));
    EXPECT_TRUE(sink_.seen[1].damaged);
}

TEST_F(RudpChannelTest, DuplicatedDatagramsChangeNothing)
{
    Open();
    for (uint32_t number : {0u, 2u, 2u})
        Deliver(Datagram(number, std::to_string(number)));
    clock.Advance(200);
    for (uint32_t number : {3u, 1u, 3u, 2u, 4u})
        Deliver(Datagram(number, std::to_string(number)));
    EXPECT_EQ(Texts(), (std::vector<std::string> {"0", "2", "3", "4"}));
    EXPECT_EQ(loss_, 1);
}

TEST_F(RudpChannelTest, DatagramsFromOtherSourcesAndOversizedOnesAreIgnored)
{
    Open();
    const std::string datagram = Datagram(0, "x");
    EXPECT_EQ(receiver_->Receive(reinterpret_cast<const uint8_t*>(datagram.data()), static_cast<int32_t>(datagram.size()),
                  kAddressA, kPortA + 1, sink_, &loss_),
        RudpReceived::Ignored);
    std::string oversized = datagram;
    oversized.resize(1373, '\0');
    EXPECT_EQ(Deliver(oversized), RudpReceived::Ignored);
    std::string shortRecord(87, '\0');
    StoreLE32(reinterpret_cast<uint8_t*>(shortRecord.data()), 0x80000001u);
    EXPECT_EQ(Deliver(shortRecord), RudpReceived::Ignored);
    EXPECT_TRUE(sink_.seen.empty());
}

} // namespace
} // namespace quellar::testing

namespace quellar::testing {
namespace {

// What arrives of a long message, in plain chunks or in named pieces, is news before the message
// is whole; a piece that arrived before is not.
TEST_F(RudpChannelTest, PartsOfALongMessageAreReportedAsTheyArrive)
{
    Open();
    std::string message(3000, 'm');
    StoreLE32(reinterpret_cast<uint8_t*>(message.data()), 0x80000005u);
    StoreLE32(reinterpret_cast<uint8_t*>(message.data()) + 4, 4u);
    const auto* bytes = reinterpret_cast<const uint8_t*>(message.data());
    sender_->SendMessage(bytes, 3000, RudpChannel::kPrimary);
    sender_->FlushNow(RudpChannel::kPrimary);
    const std::vector<std::string> chunks = Sent();
    ASSERT_EQ(chunks.size(), 3u);
    Deliver(chunks[0]);
    EXPECT_EQ(sink_.arrived, std::vector<uint32_t> {0x80000005u});
    sink_.arrived.clear();
    sender_->SendPieces(bytes, 3000, RudpChannel::kSecondary);
    const std::vector<std::string> pieces = Sent();
    ASSERT_EQ(pieces.size(), 3u);
    Deliver(pieces[1]);
    sender_->SendPieces(bytes, 3000, RudpChannel::kSecondary);
    Deliver(Sent()[1]);
    EXPECT_EQ(sink_.arrived, std::vector<uint32_t> {0x80000005u});
    EXPECT_TRUE(sink_.seen.empty());
}

// A long message resent in named pieces: two transmissions that each lost a different datagram
// give it whole, once; a reader that ignores the names still reads one whole transmission as the
// message.
TEST_F(RudpChannelTest, PiecesOfSeveralTransmissionsCompleteALongMessage)
{
    Open();
    const std::string message = MessageFive(3000, 7);
    auto transmit = [&] {
        sender_->SendPieces(reinterpret_cast<const uint8_t*>(message.data()), 3000, RudpChannel::kSecondary);
        return Sent();
    };
    const std::vector<std::string> first = transmit();
    ASSERT_EQ(first.size(), 3u);
    // Each piece fills its datagram up to the terminating chunk header and the name behind it.
    EXPECT_EQ(Half(first[0], 4), 1348 | RudpChunkHeader::kFirst);
    EXPECT_EQ(Half(first[0], 4 + 2 + 1348), 0xC000);
    EXPECT_EQ(first[0].size(), 1372u);
    EXPECT_EQ(Half(first[2], 4), 304 | RudpChunkHeader::kLast);

    Deliver(first[0]);
    Deliver(first[2]);
    clock.Advance(200);
    receiver_->ExpireGaps(sink_, &loss_);
    EXPECT_TRUE(sink_.seen.empty());
    EXPECT_FALSE(sink_.incomplete.empty());
    const std::vector<std::string> second = transmit();
    Deliver(second[1]);
    clock.Advance(200);
    receiver_->ExpireGaps(sink_, &loss_);
    ASSERT_EQ(sink_.seen.size(), 1u);
    EXPECT_TRUE(sink_.seen[0].bytes == message);
    EXPECT_FALSE(sink_.seen[0].damaged);

    // Whole, the third transmission is read chunk by chunk as ever (the link drops the copy).
    for (const std::string& datagram : transmit())
        Deliver(datagram);
    clock.Advance(200);
    receiver_->ExpireGaps(sink_, &loss_);
    ASSERT_EQ(sink_.seen.size(), 2u);
    EXPECT_TRUE(sink_.seen[1].bytes == message);
}

// A long message put together from its pieces as they arrive in order is held in part like one
// put together from several transmissions: the report lacks only its rest, and when a loss cuts
// it, what arrived stays for the resend of the lost piece to complete.
TEST_F(RudpChannelTest, MessageInOrderPiecesIsHeldInPartAndKeptWhenALossCutsIt)
{
    Open();
    const std::string message = MessageFive(5000, 13);
    const auto* bytes = reinterpret_cast<const uint8_t*>(message.data());
    sender_->SendPieces(bytes, 5000, RudpChannel::kPrimary);
    const std::vector<std::string> pieces = Sent();
    ASSERT_EQ(pieces.size(), 4u);
    Deliver(pieces[0]);
    Deliver(pieces[1]);
    std::vector<RudpLacking> lacking;
    receiver_->Lacking(lacking);
    ASSERT_EQ(lacking.size(), 1u);
    EXPECT_EQ(lacking[0].number, 5u);
    EXPECT_EQ(lacking[0].total, 5000);
    EXPECT_EQ(lacking[0].bytes, 5000 - 2 * 1348);
    EXPECT_EQ(lacking[0].ranges, (std::vector<std::pair<int32_t, int32_t>> {{2 * 1348, 5000 - 2 * 1348}}));

    Deliver(pieces[3]);
    clock.Advance(300);
    receiver_->ExpireGaps(sink_, &loss_);
    EXPECT_TRUE(sink_.seen.empty());
    receiver_->Lacking(lacking);
    ASSERT_EQ(lacking.size(), 1u);
    EXPECT_EQ(lacking[0].ranges, (std::vector<std::pair<int32_t, int32_t>> {{2 * 1348, 1348}}));

    const std::vector<std::pair<int32_t, int32_t>> only = lacking[0].ranges;
    sender_->SendPieces(bytes, 5000, RudpChannel::kSecondary, 0, &only);
    const std::vector<std::string> resent = Sent();
    ASSERT_EQ(resent.size(), 1u);
    Deliver(resent[0]);
    ASSERT_EQ(sink_.seen.size(), 1u);
    EXPECT_TRUE(sink_.seen[0].bytes == message);
    receiver_->Lacking(lacking);
    EXPECT_TRUE(lacking.empty());
}

// Resends that start inside their message: a message opened by its first piece is continued by
// no piece but its own next one, so the pieces of the message after it are not spliced in.
TEST_F(RudpChannelTest, PiecesStartingInsideTheirMessageAreNeverSplicedIntoAnother)
{
    Open();
    std::vector<std::string> messages;
    for (uint32_t number : {5u, 6u}) {
        std::string message(3000, static_cast<char>('a' + number));
        StoreLE32(reinterpret_cast<uint8_t*>(message.data()), 0x80000000u | number);
        StoreLE32(reinterpret_cast<uint8_t*>(message.data()) + 4, number - 1);
        sender_->SendPieces(reinterpret_cast<const uint8_t*>(message.data()), 3000, RudpChannel::kSecondary, 1);
        messages.push_back(message);
    }
    const std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 6u);
    // The first piece of each transmission is not its message's first.
    EXPECT_FALSE(Half(sent[0], 4) & RudpChunkHeader::kFirst);
    for (const std::string& datagram : sent)
        Deliver(datagram);
    EXPECT_EQ(loss_, 0);
    ASSERT_FALSE(sink_.seen.empty());
    for (const SeenMessage& seen : sink_.seen)
        EXPECT_TRUE(seen.bytes == messages[0] || seen.bytes == messages[1]) << seen.bytes.size() << " bytes spliced";
}

// A piece cut short before its name reads as a plain chunk. Here the first piece of a resend
// is its message's last one and follows the first piece of another message, which is still open:
// taken as a plain last chunk it would complete that message with its bytes.
TEST_F(RudpChannelTest, PieceCutBeforeItsNameContinuesNoOtherMessage)
{
    Open();
    std::vector<std::string> messages;
    for (uint32_t number : {5u, 6u}) {
        std::string message(2000, static_cast<char>('a' + number));
        StoreLE32(reinterpret_cast<uint8_t*>(message.data()), 0x80000000u | number);
        StoreLE32(reinterpret_cast<uint8_t*>(message.data()) + 4, number - 1);
        sender_->SendPieces(reinterpret_cast<const uint8_t*>(message.data()), 2000, RudpChannel::kSecondary, 1);
        messages.push_back(message);
    }
    std::vector<std::string> sent = Sent();
    ASSERT_EQ(sent.size(), 4u);
    ASSERT_EQ(Half(sent[2], 4), (2000 - 1348) | RudpChunkHeader::kLast);
    // Chunk and terminating chunk header arrive; the name behind them does not.
    sent[2].resize(4 + 2 + (2000 - 1348) + 2);
    for (const std::string& datagram : sent)
        Deliver(datagram);
    ASSERT_FALSE(sink_.seen.empty());
    for (const SeenMessage& seen : sink_.seen)
        EXPECT_TRUE(seen.bytes == messages[0] || seen.bytes == messages[1]) << seen.bytes.size() << " bytes spliced";
}

// Random traffic through a random poor link, with and without parity: messages of many lengths,
// packed and in pieces, whose datagrams are lost, duplicated, reordered and cut. Whatever the
// receiver hands on must be a message that was sent, byte for byte.
TEST_F(RudpChannelTest, EveryDeliveredMessageWasSentWhateverTheLinkDoes)
{
    for (const uint32_t group : {0u, 4u}) {
        for (uint32_t seed = 1; seed <= 60; ++seed) {
            SCOPED_TRACE(::testing::Message() << "group " << group << ", seed " << seed);
            RudpSessionParameters parameters;
            parameters[RudpSessionParameters::ParityGroup] = group;
            Open(parameters);
            sink_ = {};
            std::minstd_rand random(seed);
            std::set<std::string> messages;
            std::vector<std::string> datagrams;
            for (uint32_t number = 1; number <= 300; ++number) {
                std::string message(8 + random() % (random() % 4 == 0 ? 5000 : 300), '\0');
                for (char& byte : message)
                    byte = static_cast<char>(random());
                StoreLE32(reinterpret_cast<uint8_t*>(message.data()), 0x80000000u | number);
                StoreLE32(reinterpret_cast<uint8_t*>(message.data()) + 4, number);
                const auto* bytes = reinterpret_cast<const uint8_t*>(message.data());
                const auto length = static_cast<int32_t>(message.size());
                // Resends travel outside parity groups.
                if (random() % 3 == 0) {
                    const auto channel = group != 0 ? RudpChannel::kSecondary : static_cast<int32_t>(random() % 2);
                    sender_->SendPieces(bytes, length, channel, random() % 4);
                } else {
                    sender_->SendMessage(bytes, length, RudpChannel::kPrimary);
                }
                if (random() % 2 == 0)
                    sender_->CloseDatagram(true, RudpChannel::kPrimary);
                messages.insert(std::move(message));
                for (std::string& datagram : Sent())
                    datagrams.push_back(std::move(datagram));
            }
            sender_->CloseDatagram(true, RudpChannel::kPrimary);
            for (std::string& datagram : Sent())
                datagrams.push_back(std::move(datagram));
            // Each datagram is held back a few places at random, which reorders them.
            std::vector<std::pair<size_t, std::string>> arriving;
            for (size_t i = 0; i < datagrams.size(); ++i) {
                const uint32_t fate = random() % 100;
                if (fate < 12)
                    continue;
                std::string datagram = datagrams[i];
                if (fate < 15)
                    datagram.resize(1 + random() % datagram.size());
                if (fate >= 97)
                    arriving.emplace_back(i + random() % 8, datagram);
                arriving.emplace_back(i + random() % 8, std::move(datagram));
            }
            std::stable_sort(arriving.begin(), arriving.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
            for (const auto& [order, datagram] : arriving) {
                clock.Advance(random() % 20);
                Deliver(datagram);
            }
            clock.Advance(1000);
            receiver_->ExpireGaps(sink_, &loss_);
            EXPECT_FALSE(sink_.seen.empty());
            for (const SeenMessage& seen : sink_.seen)
                EXPECT_TRUE(messages.count(seen.bytes) == 1) << seen.bytes.size() << " bytes that were never sent" ;
        }
    }
}

TEST_F(RudpChannelTest, MessageLongerThanTheReassemblyLimitIsDroppedAsDamaged)
{
    Open();
    const std::string huge(static_cast<size_t>(RudpMessageChannel::kMaxMessage) + 1, 'h');
    sender_->SendMessage(reinterpret_cast<const uint8_t*>(huge.data()), static_cast<int32_t>(huge.size()),
        RudpChannel::kPrimary);
    SendAlone("small");
    for (const std::string& datagram : Sent())
        Deliver(datagram);
    ASSERT_EQ(Texts(), std::vector<std::string> {"small"});
    EXPECT_TRUE(sink_.seen[0].damaged);
    EXPECT_EQ(loss_, 0);
}

} // namespace
} // namespace quellar::testing
