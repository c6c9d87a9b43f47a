#include "net/rudp/RudpReliableLink.h"
#include "kernel/text/StringBuilder.h"
#include "net/rudp/RudpWorkerPool.h"
#include "tests/net/RudpTestSupport.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace quellar::testing {
namespace {

// Two links whose datagrams the test carries across, dropping what it wants. Their jobs run only
// when the test runs them: a job thread of their own would report and resend at moments the test
// does not choose, on a clock the test steps.
class RudpLinkTest : public NetFixture {
protected:
    void Open(int32_t fixedWindow = 0, const RudpSessionParameters& parameters = {}, bool oneByOne = false)
    {
        socketA_ = QuellarPtr<CapturingSocket>(new CapturingSocket(oneByOne));
        socketB_ = QuellarPtr<CapturingSocket>(new CapturingSocket);
        RudpConfig a = MakeConfig(socketA_, kAddressB, kPortB, parameters);
        a.FixedWindow = fixedWindow;
        a_ = std::make_unique<RudpReliableLink>(a, idlePool_.get());
        b_ = std::make_unique<RudpReliableLink>(MakeConfig(socketB_, kAddressA, kPortA, parameters), idlePool_.get());
    }
    void TearDown() override
    {
        a_.reset();
        b_.reset();
        NetFixture::TearDown();
    }

    // Sends one reliable message and pushes it out in a datagram of its own.
    std::string Send(const std::string& text)
    {
        EXPECT_EQ(a_->SendMessage(text.data(), static_cast<int32_t>(text.size()), true), Result::Ok);
        a_->FlushNow();
        const std::vector<std::string> sent = socketA_->Take();
        EXPECT_EQ(sent.size(), 1u);
        return sent.empty() ? std::string() : sent[0];
    }
    static void Carry(RudpReliableLink& to, const std::string& datagram, uint32_t address, int32_t port)
    {
        to.Receive(reinterpret_cast<const uint8_t*>(datagram.data()), static_cast<int32_t>(datagram.size()), address,
            port, nullptr);
    }
    void ToB(const std::string& datagram) { Carry(*b_, datagram, kAddressA, kPortA); }
    void ToA(const std::string& datagram) { Carry(*a_, datagram, kAddressB, kPortB); }
    // One record of B's secondary channel (an acknowledgement), whole in a datagram of its own.
    void RecordToA(const std::string& record)
    {
        std::string datagram(4, '\0');
        StoreLE32(reinterpret_cast<uint8_t*>(datagram.data()), RudpDatagramHeader::kSecondaryIndex << 24);
        std::string chunk(2, '\0');
        StoreLE16(reinterpret_cast<uint8_t*>(chunk.data()),
            static_cast<uint16_t>(record.size() | RudpChunkHeader::kFirst | RudpChunkHeader::kLast));
        ToA(datagram + chunk + record);
    }

    // The acknowledgement records inside secondary-channel datagrams.
    static std::vector<std::string> Acknowledgements(const std::vector<std::string>& datagrams)
    {
        std::vector<std::string> records;
        for (const std::string& datagram : datagrams) {
            if (RudpDatagramHeader::Index(Word(datagram, 0)) != RudpDatagramHeader::kSecondaryIndex)
                continue;
            size_t at = 4;
            while (at + 2 <= datagram.size()) {
                const size_t length = Half(datagram, at) & RudpChunkHeader::kLengthMask;
                if (length == 0)
                    break;
                const std::string message = datagram.substr(at + 2, length);
                if (message.size() >= 8 && (Word(message, 4) & 0x80000000u))
                    records.push_back(message);
                at += 2 + length;
            }
        }
        return records;
    }
    // The datagram as a peer sends it that does not say what it lacks: nothing behind the
    // terminating chunk header.
    static std::string WithoutLacking(const std::string& datagram)
    {
        size_t at = 4;
        while (at + 2 <= datagram.size()) {
            const size_t length = Half(datagram, at) & RudpChunkHeader::kLengthMask;
            at += 2 + length;
            if (length == 0)
                return datagram.substr(0, at);
        }
        return datagram;
    }
    // A message of `size` bytes that shows where each byte belongs.
    static std::string Patterned(size_t size)
    {
        std::string message(size, '\0');
        for (size_t i = 0; i < message.size(); ++i)
            message[i] = static_cast<char>(i * 13 + i / 251);
        return message;
    }
    // What a transmission of the reliable link's piece brings, by offset in the message.
    static int32_t PieceOffset(const std::string& datagram)
    {
        RudpPieceTail::Piece piece {};
        return RudpPieceTail::Read(reinterpret_cast<const uint8_t*>(datagram.data()) + 4,
                   static_cast<int32_t>(datagram.size()) - 4, RudpMessageChannel::kMaxMessage, piece)
            ? piece.offset
            : -1;
    }
    // Sends `message` reliably and carries its first `carried` datagrams to B but the one at
    // `lost`: all of them, as they left.
    std::vector<std::string> SendLosing(const std::string& message, size_t lost, size_t carried = SIZE_MAX)
    {
        EXPECT_EQ(a_->SendMessage(message.data(), static_cast<int32_t>(message.size()), true), Result::Ok);
        a_->FlushNow();
        std::vector<std::string> datagrams = socketA_->Take();
        for (size_t i = 0; i < std::min(carried, datagrams.size()); ++i) {
            if (i != lost)
                ToB(datagrams[i]);
        }
        return datagrams;
    }
    std::string TakeFromB(size_t room)
    {
        std::vector<char> buffer(room);
        int32_t length = 0;
        return b_->TakeMessage(buffer.data(), static_cast<int32_t>(room), &length, nullptr) == Result::Ok
            ? std::string(buffer.data(), static_cast<size_t>(length))
            : std::string();
    }
    // Once the datagram gap is given up, B reports to A: what A sends in answer.
    std::vector<std::string> ReportFromBAndTakeResends()
    {
        clock.Advance(200);
        b_->RunJob();
        b_->FlushNow();
        for (const std::string& datagram : socketB_->Take())
            ToA(datagram);
        a_->FlushNow();
        return socketA_->Take();
    }
    // Numbers of the data messages resent on the secondary channel.
    static std::vector<int32_t> Resent(const std::vector<std::string>& datagrams)
    {
        std::vector<int32_t> numbers;
        for (const std::string& datagram : datagrams) {
            if (RudpDatagramHeader::Index(Word(datagram, 0)) == RudpDatagramHeader::kSecondaryIndex
                && !(Word(datagram, 10) & 0x80000000u))
                numbers.push_back(static_cast<int32_t>(Word(datagram, 6) & 0x7FFFFFFF));
        }
        return numbers;
    }

    // A pool without workers: it holds the links' jobs and never runs them.
    QuellarPtr<RudpWorkerPool> idlePool_ {new RudpWorkerPool};
    QuellarPtr<CapturingSocket> socketA_;
    QuellarPtr<CapturingSocket> socketB_;
    std::unique_ptr<RudpReliableLink> a_;
    std::unique_ptr<RudpReliableLink> b_;
};

TEST_F(RudpLinkTest, LostMessageIsResentAtOnceAndAgainWhileStillReportedMissing)
{
    Open();
    const std::string zero = Send("zero");
    Send("one");
    const std::string two = Send("two");
    ToB(zero);
    b_->FlushNow();
    socketB_->Take();
    // The datagram gap is given up first; then the acknowledgement timer has run out too.
    clock.Advance(200);
    ToB(two);
    EXPECT_EQ(b_->PendingCount(), 1);
    EXPECT_EQ(b_->ReceivedCount(), 1);
    b_->FlushNow();
    const std::vector<std::string> fromB = socketB_->Take();
    const std::vector<std::string> acks = Acknowledgements(fromB);
    ASSERT_EQ(acks.size(), 1u);
    const std::string& ack = acks[0];
    ASSERT_EQ(ack.size(), 18u);
    EXPECT_EQ(Word(ack, 0), 2u);
    EXPECT_EQ(Word(ack, 4), 0x80000000u);
    EXPECT_EQ(static_cast<uint8_t>(ack[8]), 2);
    EXPECT_EQ(static_cast<uint8_t>(ack[9]), 1);
    EXPECT_EQ(static_cast<uint8_t>(ack[10]), 1);

    for (const std::string& datagram : fromB)
        ToA(datagram);
    a_->FlushNow();
    const std::vector<std::string> resent = socketA_->Take();
    EXPECT_EQ(Resent(resent), std::vector<int32_t> {1});
    // The same report again, before the resend could have arrived, resends nothing more.
    for (const std::string& datagram : fromB)
        ToA(datagram);
    a_->FlushNow();
    EXPECT_TRUE(Resent(socketA_->Take()).empty());
    // Once the resend timer ran out, the next report that still names it resends it again: the
    // first resend may have been lost as well.
    clock.Advance(1000);
    b_->RunJob();
    b_->FlushNow();
    for (const std::string& datagram : socketB_->Take())
        ToA(datagram);
    a_->FlushNow();
    EXPECT_EQ(Resent(socketA_->Take()), std::vector<int32_t> {1});

    for (const std::string& datagram : resent)
        ToB(datagram);
    int32_t length = 0;
    std::vector<std::string> texts;
    char buffer[16];
    while (b_->TakeMessage(buffer, sizeof buffer, &length, nullptr) == Result::Ok)
        texts.emplace_back(buffer, static_cast<size_t>(length));
    EXPECT_EQ(texts, (std::vector<std::string> {"zero", "one", "two"}));
}

// A long message whose first transmission lost a datagram, with nothing sent after it: the
// receiver names it missing at once; every transmission comes in pieces, and the receiver keeps
// what each one brought, so that the one piece lost first completes it, from whichever resend.
// Here the receiver's reports do not say what it lacks, as a peer's that does not write that and
// may read plain chunks alone: each resend then brings the whole message, from its start.
TEST_F(RudpLinkTest, LongMessageThatArrivedInPartIsNamedMissingAndCompletedFromResentPieces)
{
    Open();
    std::string message(3000, '\0');
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<char>(i * 13);
    ASSERT_EQ(a_->SendMessage(message.data(), 3000, true), Result::Ok);
    a_->FlushNow();
    const std::vector<std::string> first = socketA_->Take();
    ASSERT_EQ(first.size(), 3u);
    ToB(first[0]);
    ToB(first[2]);
    // The receiver reports once the datagram gap is given up; the peer resends from the report.
    auto report = [&] {
        clock.Advance(200);
        b_->RunJob();
        b_->FlushNow();
        const std::vector<std::string> fromB = socketB_->Take();
        for (const std::string& datagram : fromB)
            ToA(WithoutLacking(datagram));
        a_->FlushNow();
        return fromB;
    };
    const std::vector<std::string> acks = Acknowledgements(report());
    ASSERT_EQ(acks.size(), 1u);
    // In-order point none, span 1, offset 1 missing: message 0.
    EXPECT_EQ(Word(acks[0], 4), 0xFFFFFFFFu);
    EXPECT_EQ(static_cast<uint8_t>(acks[0][8]), 1);
    EXPECT_EQ(static_cast<uint8_t>(acks[0][9]), 1);
    EXPECT_EQ(static_cast<uint8_t>(acks[0][10]), 1);
    std::vector<std::string> pieces = socketA_->Take();
    ASSERT_EQ(pieces.size(), 3u);

    auto take = [&] {
        std::vector<char> buffer(4000);
        int32_t length = 0;
        return b_->TakeMessage(buffer.data(), 4000, &length, nullptr) == Result::Ok
            ? std::string(buffer.data(), static_cast<size_t>(length))
            : std::string();
    };
    // The first resend brings only a piece that had arrived already.
    ToB(pieces[0]);
    clock.Advance(1000);
    report();
    EXPECT_TRUE(take().empty());
    // The second resend starts at the beginning too; of it only the piece lost first comes.
    pieces = socketA_->Take();
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].substr(4), first[0].substr(4));
    int32_t given = 0;
    for (const std::string& piece : pieces) {
        if (piece.substr(4) == first[1].substr(4)) {
            ToB(piece);
            ++given;
        }
    }
    EXPECT_EQ(given, 1);
    clock.Advance(200);
    b_->RunJob();
    EXPECT_TRUE(take() == message);
}

// A receiver that lost one piece of a long message says which bytes it lacks behind its report:
// the resend brings that piece alone, not the whole message again, and completes it.
TEST_F(RudpLinkTest, ResendBringsOnlyThePiecesTheReceiverLacks)
{
    Open();
    const std::string message = Patterned(13'000);
    const std::vector<std::string> first = SendLosing(message, 4);
    ASSERT_EQ(first.size(), 10u);
    const std::vector<std::string> resent = ReportFromBAndTakeResends();
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(PieceOffset(resent[0]), PieceOffset(first[4]));
    ToB(resent[0]);
    EXPECT_TRUE(TakeFromB(message.size()) == message);
}

// A message's datagrams leave in one call of a socket that takes batches. One that takes only part
// of them leaves the rest queued, neither lost nor sent twice: the next flush sends it in order,
// and the peer puts the message together. Also through a socket without batches.
TEST_F(RudpLinkTest, MessageLeavesAsOneBatchAndABatchSentInPartResumesWithTheRest)
{
    const std::string message = Patterned(13'000);
    Open();
    ASSERT_EQ(a_->SendMessage(message.data(), 13'000, true), Result::Ok);
    EXPECT_EQ(socketA_->Take().size(), 10u);
    EXPECT_EQ(socketA_->batches(), 1);

    for (const bool oneByOne : {false, true}) {
        SCOPED_TRACE(oneByOne ? "one by one" : "by the batch");
        Open(0, {}, oneByOne);
        socketA_->RefuseAfter({3});
        ASSERT_EQ(a_->SendMessage(message.data(), 13'000, true), Result::Ok);
        std::vector<std::string> sent = socketA_->Take();
        EXPECT_EQ(sent.size(), 3u);
        a_->FlushNow();
        for (std::string& datagram : socketA_->Take())
            sent.push_back(std::move(datagram));
        ASSERT_EQ(sent.size(), 10u);
        for (size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(RudpDatagramHeader::Sequence(Word(sent[i], 0)), i);
        for (const std::string& datagram : sent)
            ToB(datagram);
        EXPECT_TRUE(TakeFromB(message.size()) == message);
    }
}

// Messages that filled the in-flight limit and each lost a piece hold back no new ones while the
// resends of those pieces are on the way: what the peer holds of them is no longer in flight. The
// new message arrives behind the completed ones, in order.
TEST_F(RudpLinkTest, PiecesWaitingForTheirResendDoNotStopNewMessages)
{
    Open();
    // Together past the least in-flight allowance (512 KiB), the last one alone ending it.
    const std::vector<std::string> sent = {Patterned(174'500), Patterned(174'501), Patterned(174'502), Patterned(10'000)};
    std::vector<int32_t> lostOffsets;
    int32_t amount = 0;
    for (const std::string& message : sent) {
        ASSERT_EQ(a_->CanWrite(&amount), Result::Ok);
        ASSERT_EQ(a_->SendMessage(message.data(), static_cast<int32_t>(message.size()), true), Result::Ok);
        a_->FlushNow();
        const std::vector<std::string> datagrams = socketA_->Take();
        ASSERT_GT(datagrams.size(), 5u);
        for (size_t i = 0; i < datagrams.size(); ++i) {
            if (i != 4)
                ToB(datagrams[i]);
        }
        lostOffsets.push_back(PieceOffset(datagrams[4]));
    }
    EXPECT_EQ(a_->CanWrite(&amount), Result::TimedOut);
    // The first report tells what the receiver lacks; a round trip later the lost pieces go again.
    ReportFromBAndTakeResends();
    clock.Advance(1000);
    const std::vector<std::string> resent = ReportFromBAndTakeResends();
    std::vector<int32_t> resentOffsets;
    for (const std::string& datagram : resent)
        resentOffsets.push_back(PieceOffset(datagram));
    EXPECT_EQ(resentOffsets, lostOffsets);
    ASSERT_EQ(a_->CanWrite(&amount), Result::Ok);
    const std::string after = Patterned(20'000);
    ASSERT_EQ(a_->SendMessage(after.data(), static_cast<int32_t>(after.size()), true), Result::Ok);
    a_->FlushNow();
    for (const std::string& datagram : socketA_->Take())
        ToB(datagram);
    EXPECT_TRUE(TakeFromB(after.size()).empty());
    for (const std::string& datagram : resent)
        ToB(datagram);
    for (const std::string& message : sent)
        EXPECT_TRUE(TakeFromB(message.size()) == message);
    EXPECT_TRUE(TakeFromB(after.size()) == after);
}

// Every message the receiver holds in part is named with what it lacks, not only the lowest:
// resends bring the one piece each lost, never a whole message again.
TEST_F(RudpLinkTest, ResendsBringOnlyWhatEachMessageHeldInPartLacks)
{
    Open();
    std::vector<std::string> messages;
    std::vector<std::string> lost;
    for (int32_t k = 0; k < 3; ++k) {
        messages.push_back(Patterned(13'000 + static_cast<size_t>(k)));
        ASSERT_EQ(a_->SendMessage(messages.back().data(), static_cast<int32_t>(messages.back().size()), true), Result::Ok);
        a_->FlushNow();
        const std::vector<std::string> first = socketA_->Take();
        ASSERT_EQ(first.size(), 10u);
        for (size_t i = 0; i < first.size(); ++i) {
            if (i == 4 + static_cast<size_t>(k))
                lost.push_back(first[i]);
            else
                ToB(first[i]);
        }
    }
    const std::vector<std::string> resent = ReportFromBAndTakeResends();
    ASSERT_EQ(resent.size(), 3u);
    for (size_t k = 0; k < resent.size(); ++k) {
        EXPECT_EQ(PieceOffset(resent[k]), PieceOffset(lost[k])) << k;
        ToB(resent[k]);
    }
    for (const std::string& message : messages)
        EXPECT_TRUE(TakeFromB(message.size() + 2) == message);
}

// The last piece of a long message is lost, so nothing after it shows a gap: the receiver goes on
// reporting what it lacks, and the sender resends that piece once a report a round trip after the
// piece left still lacks it, long before the resend timer (here 200 ms) runs out.
TEST_F(RudpLinkTest, PiecesStillLackingARoundTripAfterTheyLeftAreResentBeforeTheTimer)
{
    Open();
    // A round trip of 10 ms: the timer is then its least, 200 ms.
    ToB(Send("zero"));
    clock.Advance(10);
    b_->FlushNow();
    for (const std::string& datagram : socketB_->Take())
        ToA(datagram);
    const std::string message = Patterned(13'000);
    ASSERT_EQ(a_->SendMessage(message.data(), 13'000, true), Result::Ok);
    a_->FlushNow();
    const std::vector<std::string> first = socketA_->Take();
    ASSERT_EQ(first.size(), 10u);
    for (size_t i = 0; i + 1 < first.size(); ++i)
        ToB(first[i]);
    auto reportAfter = [&](int32_t ms) {
        clock.Advance(ms);
        b_->RunJob();
        b_->FlushNow();
        for (const std::string& datagram : socketB_->Take())
            ToA(datagram);
        a_->RunJob();
        a_->FlushNow();
        return socketA_->Take();
    };
    EXPECT_TRUE(reportAfter(25).empty()) << "the piece may still be on its way";
    const std::vector<std::string> resent = reportAfter(45);
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(PieceOffset(resent[0]), PieceOffset(first.back()));
    ToB(resent[0]);
    EXPECT_EQ(TakeFromB(16), "zero");
    EXPECT_TRUE(TakeFromB(message.size()) == message);
}

// A piece lost in the middle of a long message: once the receiver gave the datagram gap up, its
// report shows pieces that left after the lost one arrived, so the sender resends the lost piece at
// once (no round trip has been measured: the resend timer is far off), and only that piece, not
// the last ones the report lacks too, which are still on their way. When the resend is lost as
// well, a report showing a later datagram of the resends' channel arrived has it sent again.
TEST_F(RudpLinkTest, PieceLostBeforeOthersThatArrivedIsResentAtOnceAndAloneAndAgainWhenItsResendIsLost)
{
    Open();
    const std::string message = Patterned(13'000);
    const std::string other = Patterned(2'000);
    const std::vector<std::string> first = SendLosing(message, 4, 8);
    ASSERT_EQ(first.size(), 10u);
    const std::vector<std::string> resent = ReportFromBAndTakeResends();
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(PieceOffset(resent[0]), PieceOffset(first[4]));

    // The resend is lost; a resend of another message's lost piece, sent after it, arrives.
    ASSERT_EQ(a_->SendMessage(other.data(), 2'000, true), Result::Ok);
    a_->FlushNow();
    const std::vector<std::string> otherFirst = socketA_->Take();
    ASSERT_EQ(otherFirst.size(), 2u);
    ToB(first[8]);
    ToB(first[9]);
    ToB(otherFirst[1]);
    const std::vector<std::string> otherResent = ReportFromBAndTakeResends();
    ASSERT_EQ(otherResent.size(), 1u);
    EXPECT_EQ(PieceOffset(otherResent[0]), 0);
    ToB(otherResent[0]);
    const std::vector<std::string> again = ReportFromBAndTakeResends();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(PieceOffset(again[0]), PieceOffset(first[4]));
    ToB(again[0]);
    EXPECT_TRUE(TakeFromB(message.size()) == message);
    EXPECT_TRUE(TakeFromB(other.size()) == other);
}

// A resend of what a report showed lost is no time-out: when it is lost too and no report comes
// any more, the resend timer runs its plain length (here 875 ms before any round trip was
// measured), not one doubled for it.
TEST_F(RudpLinkTest, ResendOfAKnownLossDoesNotBackTheTimerOff)
{
    Open();
    const std::string message = Patterned(13'000);
    const std::vector<std::string> first = SendLosing(message, 4);
    ASSERT_EQ(first.size(), 10u);
    ASSERT_EQ(ReportFromBAndTakeResends().size(), 1u) << "the lost piece goes at once";
    clock.Advance(1000);
    a_->RunJob();
    a_->FlushNow();
    const std::vector<std::string> timedOut = socketA_->Take();
    ASSERT_EQ(timedOut.size(), 1u);
    EXPECT_EQ(PieceOffset(timedOut[0]), PieceOffset(first[4]));
    ToB(timedOut[0]);
    EXPECT_TRUE(TakeFromB(message.size()) == message);
}

// The resend that fills a gap is reported at once, not at every second message or after the
// report delay: the sender's window and further resends wait for that report.
TEST_F(RudpLinkTest, ResendFillingTheGapIsReportedAtOnce)
{
    Open();
    std::vector<std::string> datagrams;
    for (int i = 0; i < 3; ++i)
        datagrams.push_back(Send(std::to_string(i)));
    auto points = [&] {
        b_->FlushNow();
        std::vector<uint32_t> found;
        for (const std::string& ack : Acknowledgements(socketB_->Take()))
            found.push_back(Word(ack, 4) & 0x7FFFFFFFu);
        return found;
    };
    ToB(datagrams[0]);
    EXPECT_EQ(points(), std::vector<uint32_t> {0});
    ToB(datagrams[2]);
    clock.Advance(30);
    b_->RunJob();
    b_->FlushNow();
    for (const std::string& datagram : socketB_->Take())
        ToA(datagram);
    a_->FlushNow();
    const std::vector<std::string> resent = socketA_->Take();
    ASSERT_EQ(Resent(resent), std::vector<int32_t> {1});
    ToB(resent[0]);
    EXPECT_EQ(points(), std::vector<uint32_t> {2});
}

// A long message whose datagrams reach the receiver one a second, longer than the stall time in
// all, with and without parity (which sends it in plain chunks, not in named pieces): no
// acknowledgement can name it before it is whole, but what arrives of it is progress, at the
// receiver and, from what its reports say arrived, at the sender, which gives up otherwise.
TEST_F(RudpLinkTest, LongMessageArrivingSlowerThanTheStallTimeFailsNeitherEnd)
{
    for (const uint32_t group : {0u, 4u}) {
        RudpSessionParameters parameters;
        parameters[RudpSessionParameters::ParityGroup] = group;
        Open(0, parameters);
        const std::string message = Patterned(27'000);
        ASSERT_EQ(a_->SendMessage(message.data(), 27'000, true), Result::Ok);
        a_->FlushNow();
        const std::vector<std::string> first = socketA_->Take();
        ASSERT_EQ(first.size(), group == 0 ? 21u : 25u);
        for (size_t i = 0; i < first.size(); ++i) {
            clock.Advance(1000);
            ToB(first[i]);
            for (auto* link : {a_.get(), b_.get()}) {
                link->RunJob();
                link->FlushNow();
            }
            for (const std::string& datagram : socketB_->Take())
                ToA(datagram);
            // Resends are lost: the path takes one datagram a second.
            socketA_->Take();
            EXPECT_FALSE(a_->Failed()) << group << " " << i;
            EXPECT_FALSE(b_->Failed()) << group << " " << i;
        }
        EXPECT_TRUE(TakeFromB(message.size()) == message) << group;
    }
}

// A resent piece cut right behind its terminating chunk header looks like a whole datagram: were
// pieces summed into parity, the group's rebuild of another lost datagram would take in zeros for
// the piece's cut-off name. With parity on, every message must still arrive intact.
TEST_F(RudpLinkTest, ResentPieceCutBehindItsChunksSpoilsNoParityRebuild)
{
    RudpSessionParameters parameters;
    parameters[RudpSessionParameters::ParityGroup] = 4;
    Open(0, parameters);
    std::vector<std::string> messages;
    for (const auto& [size, seed] : {std::pair {3000, 13}, {2000, 7}}) {
        std::string message(static_cast<size_t>(size), '\0');
        for (size_t i = 0; i < message.size(); ++i)
            message[i] = static_cast<char>(i * seed + 1);
        messages.push_back(message);
    }
    ASSERT_EQ(a_->SendMessage(messages[0].data(), 3000, true), Result::Ok);
    a_->FlushNow();
    socketA_->Take();
    // The first message is resent on time-out, and the second follows in two datagrams.
    clock.Advance(2000);
    a_->RunJob();
    ASSERT_EQ(a_->SendMessage(messages[1].data(), 2000, true), Result::Ok);
    a_->FlushNow();
    for (std::string datagram : socketA_->Take()) {
        const auto* payload = reinterpret_cast<const uint8_t*>(datagram.data()) + 4;
        const auto length = static_cast<int32_t>(datagram.size()) - 4;
        RudpPieceTail::Piece piece {};
        if (RudpPieceTail::Read(payload, length, 1 << 20, piece)) {
            // The piece that starts the message is lost; the one that ends it loses its name.
            if (piece.offset == 0)
                continue;
            if (piece.offset + piece.length == piece.total)
                datagram.resize(4 + 2 + static_cast<size_t>(piece.length) + 2);
        } else if (length > 10 && (Half(datagram, 4) & RudpChunkHeader::kFirst) && Word(datagram, 6) == 0x80000001u) {
            // So is the first datagram of the second message.
            continue;
        }
        ToB(datagram);
    }
    // Resends and reports go both ways untouched until both messages arrived.
    std::vector<std::string> arrived;
    for (int32_t round = 0; round < 20 && arrived.size() < 2; ++round) {
        clock.Advance(500);
        for (auto* link : {a_.get(), b_.get()}) {
            link->RunJob();
            link->FlushNow();
        }
        for (const std::string& datagram : socketA_->Take())
            ToB(datagram);
        for (const std::string& datagram : socketB_->Take())
            ToA(datagram);
        std::vector<char> buffer(4000);
        int32_t length = 0;
        while (b_->TakeMessage(buffer.data(), 4000, &length, nullptr) == Result::Ok)
            arrived.emplace_back(buffer.data(), static_cast<size_t>(length));
    }
    ASSERT_EQ(arrived.size(), 2u);
    EXPECT_TRUE(arrived[0] == messages[0]);
    EXPECT_TRUE(arrived[1] == messages[1]) << "the second message was rebuilt with bytes nobody sent";
}

// Before any round-trip sample the timer is 1.25 x 500 ms + 250 ms; the first two time-outs each
// double it.
TEST_F(RudpLinkTest, OnlyTheFirstUnacknowledgedMessageIsResentOnTimeOutWithABackedOffTimer)
{
    Open();
    Send("zero");
    Send("one");
    for (const int32_t timer : {875, 1750, 3000, 3000}) {
        clock.Advance(timer);
        a_->RunJob();
        a_->FlushNow();
        EXPECT_TRUE(Resent(socketA_->Take()).empty()) << timer;
        clock.Advance(1);
        a_->RunJob();
        a_->FlushNow();
        EXPECT_EQ(Resent(socketA_->Take()), std::vector<int32_t> {0}) << timer;
    }
}

TEST_F(RudpLinkTest, LinkThatMakesNoProgressForTheStallTimeFailsItsCallers)
{
    Open();
    Send("zero");
    for (int32_t second = 0; second < 14; ++second) {
        clock.Advance(1000);
        a_->RunJob();
    }
    int32_t amount = 0;
    EXPECT_EQ(a_->CanWrite(&amount), Result::Ok);
    EXPECT_FALSE(a_->Failed());
    clock.Advance(1000);
    a_->RunJob();
    EXPECT_TRUE(a_->Failed());
    EXPECT_EQ(a_->CanWrite(&amount), NetResult::Reset);
    EXPECT_EQ(a_->SendMessage("x", 1, true), NetResult::Reset);
    // An idle link, with nothing waiting, never fails.
    clock.Advance(60'000);
    b_->RunJob();
    EXPECT_FALSE(b_->Failed());
}

TEST_F(RudpLinkTest, AcknowledgementNearTheLastNumberIsReadWithoutOverflow)
{
    Open();
    Send("zero");
    // In-order point 2,147,483,553 plus a span of 255 passes the largest 31-bit number.
    std::string record(8 + 2 + 7, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(record.data());
    StoreLE32(bytes, 0);
    StoreLE32(bytes + 4, 0x80000000u | 2'147'483'553u);
    bytes[8] = 255;
    RecordToA(record);
    int32_t amount = 0;
    EXPECT_EQ(a_->CanWrite(&amount), Result::Ok);
}

// Reports go soon: the first news at once, then (with the clock stopped, so that no timer runs
// out) every second data message.
TEST_F(RudpLinkTest, DataMessagesAreAcknowledgedAtOnceEverySecondMessage)
{
    Open();
    std::vector<std::string> datagrams;
    for (int i = 0; i < 5; ++i)
        datagrams.push_back(Send(std::to_string(i)));
    auto reported = [&](int32_t index) {
        ToB(datagrams[static_cast<size_t>(index)]);
        b_->FlushNow();
        std::vector<uint32_t> points;
        for (const std::string& ack : Acknowledgements(socketB_->Take()))
            points.push_back(Word(ack, 4) & 0x7FFFFFFFu);
        return points;
    };
    EXPECT_EQ(reported(0), std::vector<uint32_t> {0});
    EXPECT_TRUE(reported(1).empty());
    EXPECT_EQ(reported(2), std::vector<uint32_t> {2});
    EXPECT_TRUE(reported(3).empty());
    EXPECT_EQ(reported(4), std::vector<uint32_t> {4});
}

TEST_F(RudpLinkTest, FixedWindowLimitsUnacknowledgedMessages)
{
    Open(5);
    for (int i = 0; i < 4; ++i)
        Send(std::to_string(i));
    int32_t amount = 0;
    EXPECT_EQ(a_->CanWrite(&amount), Result::Ok);
    EXPECT_EQ(amount, 0x7FFFFFFF);
    Send("4");
    EXPECT_EQ(a_->CanWrite(&amount), Result::TimedOut);
    EXPECT_EQ(amount, 0);
}

TEST_F(RudpLinkTest, DuplicatesAndMalformedMessagesAreDropped)
{
    Open();
    const std::string zero = Send("zero");
    ToB(zero);
    ToB(zero);
    // A message with the invalid number, and one too short for its header.
    std::string invalid = zero;
    StoreLE32(reinterpret_cast<uint8_t*>(invalid.data()) + 6, 0xFFFFFFFFu);
    StoreLE32(reinterpret_cast<uint8_t*>(invalid.data()), 1);
    ToB(invalid);
    EXPECT_EQ(b_->ReceivedCount(), 1);
    EXPECT_EQ(b_->PendingCount(), 0);
}

TEST_F(RudpLinkTest, MessagesFarPastTheLastDeliveredAreNotKept)
{
    Open();
    // Unreliable data messages numbered by hand, each in a primary datagram of its own.
    auto carry = [&](uint32_t sequence, int32_t number) {
        std::string message(8 + 1, 'x');
        StoreLE32(reinterpret_cast<uint8_t*>(message.data()), static_cast<uint32_t>(number));
        StoreLE32(reinterpret_cast<uint8_t*>(message.data()) + 4, 0);
        std::string datagram(4 + 2, '\0');
        StoreLE32(reinterpret_cast<uint8_t*>(datagram.data()), sequence);
        StoreLE16(reinterpret_cast<uint8_t*>(datagram.data()) + 4,
            static_cast<uint16_t>(message.size() | RudpChunkHeader::kFirst | RudpChunkHeader::kLast));
        ToB(datagram + message);
    };
    carry(0, 1 + RudpReliableLink::kPendingSpan);
    EXPECT_EQ(b_->PendingCount(), 0);
    carry(1, RudpReliableLink::kPendingSpan - 1);
    EXPECT_EQ(b_->PendingCount(), 1);
}

TEST_F(RudpLinkTest, AcknowledgementClaimingMoreOffsetsThanItHoldsReadsOnlyThoseItHolds)
{
    Open();
    Send("zero");
    Send("one");
    // In-order point -1, span 2 and a count of 200 offsets, of which none is present.
    std::string record(8 + 2, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(record.data());
    StoreLE32(bytes, 1);
    StoreLE32(bytes + 4, 0xFFFFFFFFu);
    record.append(7, '\0');
    bytes = reinterpret_cast<uint8_t*>(record.data());
    bytes[8] = 2;
    bytes[9] = 200;
    RecordToA(record);
    // Offsets 1 and 2 count as received: both messages are acknowledged.
    int32_t amount = 0;
    EXPECT_EQ(a_->CanWrite(&amount), Result::Ok);
    QuellarUStringBuilder status;
    a_->Status(status);
    QuellarPtr<QuellarUString> text;
    status.ToUString(text);
    EXPECT_NE(std::u16string_view(text->text(), static_cast<size_t>(text->length())).find(u"queue: 0"),
        std::u16string_view::npos);
}

// Datagrams carry no checksum. An acknowledgement no peer writes (an in-order point past what was
// sent, a count smaller than the offsets behind it, offsets out of order or past the span) is
// dropped, as a chunk that cannot be placed is, rather than acknowledging messages that never
// arrived, which would then never be resent.
TEST_F(RudpLinkTest, AcknowledgementThatNoPeerWritesIsDropped)
{
    struct Row {
        const char* name;
        uint32_t point;
        std::vector<uint8_t> spanCountOffsets;
        const char16_t* queue;
    };
    const Row rows[] = {
        {"message 1 missing", 0xFFFFFFFFu, {3, 1, 2}, u"queue: 1,"},
        {"in-order point 1", 1, {0, 0}, u"queue: 1,"},
        {"in-order point past what was sent", 3, {0, 0}, u"queue: 3,"},
        {"count smaller than its offsets", 0xFFFFFFFFu, {3, 0, 2}, u"queue: 3,"},
        {"offsets out of order", 0xFFFFFFFFu, {3, 2, 3, 2}, u"queue: 3,"},
        {"offset past the span", 0xFFFFFFFFu, {1, 1, 2}, u"queue: 3,"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Open();
        for (const char* text : {"zero", "one", "two"})
            Send(text);
        std::string record(8, '\0');
        StoreLE32(reinterpret_cast<uint8_t*>(record.data()), 2);
        StoreLE32(reinterpret_cast<uint8_t*>(record.data()) + 4, row.point | 0x80000000u);
        record.append(row.spanCountOffsets.begin(), row.spanCountOffsets.end());
        record.append(7, '\0');
        RecordToA(record);
        QuellarUStringBuilder status;
        a_->Status(status);
        QuellarPtr<QuellarUString> text;
        status.ToUString(text);
        const std::u16string_view line(text->text(), static_cast<size_t>(text->length()));
        EXPECT_NE(line.find(row.queue), std::u16string_view::npos);
    }
}

// A message whose second word names a predecessor at or past its own number was damaged: waiting
// for that predecessor would hold back every message behind it, and the receiver, holding it,
// would never ask for it again. It is dropped, named missing and taken from the resend.
TEST_F(RudpLinkTest, MessageWaitingForAPredecessorPastItselfIsDroppedAndResent)
{
    Open();
    const std::string zero = Send("zero");
    std::string one = Send("one");
    const std::string two = Send("two");
    // The second word follows the datagram header and the chunk header.
    StoreLE32(reinterpret_cast<uint8_t*>(one.data()) + 10, 7);
    for (const std::string& datagram : {zero, one, two})
        ToB(datagram);
    for (const std::string& resent : ReportFromBAndTakeResends())
        ToB(resent);
    std::vector<std::string> texts;
    for (std::string text; !(text = TakeFromB(16)).empty();)
        texts.push_back(text);
    EXPECT_EQ(texts, (std::vector<std::string> {"zero", "one", "two"}));
}

TEST_F(RudpLinkTest, DatagramsOfferedWhileAnotherThreadHoldsTheLinkAreAllTakenInInOrder)
{
    // B's job never runs: only the two threads below take B's lock, so a datagram left behind by
    // them would stay behind.
    Open();
    constexpr int32_t kCount = 300;
    std::vector<std::string> datagrams;
    for (int32_t i = 0; i < kCount; ++i)
        datagrams.push_back(Send(std::to_string(i)));
    std::atomic<bool> offering {true};
    std::thread holder([&] {
        while (offering) {
            int32_t length = 0;
            b_->PeekMessage(&length, nullptr);
        }
    });
    int32_t loss = 0;
    for (const std::string& datagram : datagrams) {
        EXPECT_EQ(b_->Offer(reinterpret_cast<const uint8_t*>(datagram.data()), static_cast<int32_t>(datagram.size()),
                      kAddressA, kPortA, &loss),
            RudpReceived::Data);
    }
    offering = false;
    holder.join();
    EXPECT_EQ(loss, 0);
    ASSERT_EQ(b_->ReceivedCount(), kCount);
    for (int32_t i = 0; i < kCount; ++i) {
        char text[16] = {};
        int32_t length = 0;
        int32_t skipped = -1;
        ASSERT_EQ(b_->TakeMessage(text, sizeof text, &length, &skipped), Result::Ok);
        EXPECT_EQ(std::string(text, static_cast<size_t>(length)), std::to_string(i));
        EXPECT_EQ(skipped, 0);
    }
}

} // namespace
} // namespace quellar::testing
