/*
 * Exercises the reassembly of messages from pieces that arrive in any order, and the byte layouts
 * that go with it. Pieces are fed to a holder that hands over the whole message once its gaps
 * close, and its limits on count and bytes are pushed until something is refused or displaced.
 * What is still lacking is then read out of the holder, written as a tail and parsed back. The
 * parsers are also given damaged and shortened bytes, which they must refuse. Each test builds its
 * own holder and buffers, so the tests share no state and can run in any order.
 */
#include "net/rudp/RudpPartialMessages.h"
#include "net/rudp/RudpTypes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quellar::testing {
namespace {

// The pointer aims into the string's own storage, so the string must outlive its use and stay
// unmodified. Callers add an offset to it to pick the bytes of one piece.
const uint8_t* Bytes(const std::string& text)
{
    return reinterpret_cast<const uint8_t*>(text.data());
}

// Pieces in any order and overlap complete a message exactly once, with the bytes of each.
TEST(RudpPartialMessagesTest, OverlappingPiecesInAnyOrderCompleteAMessageOnce)
{
    RudpPartialMessages partial;
    const std::string message = "0123456789abcdefghij";
    std::unique_ptr<uint8_t[]> whole;
    // Bytes 10 to 15 arrive first, then 0 to 3, then 12 to 19, which overlaps the first piece.
    // That leaves 4 to 9 open.
    EXPECT_FALSE(partial.Add(7, 10, Bytes(message) + 10, 6, 20, whole));
    EXPECT_FALSE(partial.Add(7, 0, Bytes(message), 4, 20, whole));
    EXPECT_FALSE(partial.Add(7, 12, Bytes(message) + 12, 8, 20, whole));
    EXPECT_FALSE(partial.Add(7, 0, Bytes(message), 4, 20, whole)) << "a duplicate fills no gap";
    // Bytes 3 to 10 close the gap and overlap the held bytes on both sides. The top bit of the
    // number is ignored when the message is looked up, otherwise this would start a second one.
    EXPECT_TRUE(partial.Add(0x80000007u, 3, Bytes(message) + 3, 8, 20, whole)) << "the reliable flag names the same";
    // The buffer is raw bytes without a terminator, so the string is built from a begin and end
    // pointer.
    EXPECT_EQ(std::string(whole.get(), whole.get() + message.size()), message);
    // Handing a message over also releases its place in the holder.
    EXPECT_EQ(partial.Count(), 0);
}

// Pieces that do not fit their message, a length that changes and holdings past the caps.
TEST(RudpPartialMessagesTest, InconsistentPiecesAndHoldingsPastTheCapsAreNotKept)
{
    RudpPartialMessages partial;
    const std::string bytes(64, 'x');
    std::unique_ptr<uint8_t[]> whole;
    // Three misfits: 60 + 8 runs past 64, a negative offset, and an empty piece. None may leave an
    // entry behind, which the count of 0 confirms.
    EXPECT_FALSE(partial.Add(1, 60, Bytes(bytes), 8, 64, whole));
    EXPECT_FALSE(partial.Add(1, -1, Bytes(bytes), 8, 64, whole));
    EXPECT_FALSE(partial.Add(1, 0, Bytes(bytes), 0, 64, whole));
    EXPECT_EQ(partial.Count(), 0);
    // Another length starts the message over.
    EXPECT_FALSE(partial.Add(1, 0, Bytes(bytes), 32, 64, whole));
    // Had the 32 bytes of the earlier length been kept, this piece covering 32 to 47 would
    // complete the 48 bytes at once. The false result shows they were dropped.
    EXPECT_FALSE(partial.Add(1, 32, Bytes(bytes), 16, 48, whole));
    EXPECT_FALSE(partial.Add(1, 0, Bytes(bytes), 16, 48, whole)) << "the piece of the other length is gone";
    EXPECT_TRUE(partial.Add(1, 16, Bytes(bytes), 16, 48, whole));

    // Past the count, the messages furthest ahead make room for nearer ones and no further.
    for (uint32_t number = 100; number < 100 + RudpPartialMessages::kMostMessages; ++number)
        partial.Add(number, 0, Bytes(bytes), 8, 64, whole);
    // The holder is full and 1000 lies further ahead than the numbers held, so the newcomer itself
    // is turned away.
    EXPECT_FALSE(partial.Add(1000, 0, Bytes(bytes), 8, 64, whole));
    EXPECT_EQ(partial.Count(), RudpPartialMessages::kMostMessages);
    // Number 2 is nearer than the held ones, so one of them gives way and the count stays at the
    // cap.
    EXPECT_FALSE(partial.Add(2, 0, Bytes(bytes), 8, 64, whole));
    EXPECT_EQ(partial.Count(), RudpPartialMessages::kMostMessages);
    // These 56 bytes complete the message only if the first 8 were really stored by the call
    // before.
    EXPECT_TRUE(partial.Add(2, 8, Bytes(bytes), 56, 64, whole)) << "kept in place of the furthest";
    // Bytes: one message of the largest size at a time past the byte cap.
    partial.ForgetBelow(1000);
    EXPECT_EQ(partial.Count(), 0);
    // Two messages of half the cap fill it exactly. Each brings only 8 bytes, so the cap must
    // count the announced length, not the bytes that arrived.
    const int32_t largest = static_cast<int32_t>(RudpPartialMessages::kMostBytes / 2);
    EXPECT_FALSE(partial.Add(10, 0, Bytes(bytes), 8, largest, whole));
    EXPECT_FALSE(partial.Add(11, 0, Bytes(bytes), 8, largest, whole));
    EXPECT_FALSE(partial.Add(12, 0, Bytes(bytes), 8, largest, whole));
    EXPECT_EQ(partial.Count(), 2);
    // The count drops only if 10 is still held, so the refused third message did not push it out.
    partial.Forget(10);
    EXPECT_EQ(partial.Count(), 1);
}

// The name behind a piece is read only when everything about it agrees.
TEST(RudpPartialMessagesTest, PieceNamesAreReadOnlyWhenConsistent)
{
    // Lays out a chunk header, the chunk, a second header that ends the chunks, and the piece's
    // name last.
    auto payload = [](uint16_t chunkHeader, int32_t chunk, uint16_t end, uint32_t tag, uint32_t offset, uint32_t total) {
        std::vector<uint8_t> bytes(static_cast<size_t>(2 + chunk + 2 + RudpPieceTail::kSize), 'p');
        StoreLE16(bytes.data(), chunkHeader);
        StoreLE16(bytes.data() + 2 + chunk, end);
        RudpPieceTail::Write(bytes.data() + 4 + chunk, 9, static_cast<int32_t>(offset), static_cast<int32_t>(total));
        // The tag occupies the first four bytes of the name and is stored after Write, so that a
        // case can replace the one Write put there.
        StoreLE32(bytes.data() + 4 + chunk, tag);
        return bytes;
    };
    constexpr uint16_t kFirst = RudpChunkHeader::kFirst;
    constexpr uint16_t kLast = RudpChunkHeader::kLast;
    constexpr uint16_t kEnd = 0xC000;
    constexpr uint32_t kTag = RudpPieceTail::kTag;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool read;
    };
    // The flags must match the position: first only at offset 0, last only where offset plus
    // length meets the total, as in 20 + 10 = 30. The tests read with a limit of 100, which the
    // total of 1000 exceeds.
    const Case cases[] = {
        {"first piece", payload(10 | kFirst, 10, kEnd, kTag, 0, 30), true},
        {"middle piece", payload(10, 10, kEnd, kTag, 10, 30), true},
        {"last piece", payload(10 | kLast, 10, kEnd, kTag, 20, 30), true},
        {"first flag on a later piece", payload(10 | kFirst, 10, kEnd, kTag, 10, 30), false},
        {"no last flag on the last piece", payload(10, 10, kEnd, kTag, 20, 30), false},
        {"piece past the end", payload(10 | kLast, 10, kEnd, kTag, 25, 30), false},
        {"longer than allowed", payload(10 | kFirst, 10, kEnd, kTag, 0, 1000), false},
        {"piece longer than its message", payload(10 | kFirst, 10, kEnd, kTag, 0, 5), false},
        {"other tag", payload(10 | kFirst, 10, kEnd, kTag + 1, 0, 30), false},
        {"no terminating chunk header", payload(10 | kFirst, 10, 4 | kFirst, kTag, 0, 30), false},
    };
    for (const Case& c : cases) {
        RudpPieceTail::Piece piece {};
        EXPECT_EQ(RudpPieceTail::Read(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), 100, piece), c.read) << c.name;
        // Cut anywhere, the name is never read from bytes that did not arrive.
        for (size_t cut = 0; cut < c.bytes.size(); ++cut)
            EXPECT_FALSE(RudpPieceTail::Read(c.bytes.data(), static_cast<int32_t>(cut), 100, piece)) << c.name << cut;
    }
}

// What each held message lacks goes through the tail as it is, lowest number first; a tail that
// does not agree with itself or with what arrived of it is not read.
TEST(RudpPartialMessagesTest, LackingRangesOfEachHeldMessageTravelIntactAndOnlyConsistently)
{
    RudpPartialMessages partial;
    const std::string bytes(100, 'x');
    std::unique_ptr<uint8_t[]> whole;
    std::vector<RudpLacking> list;
    partial.LackingOfEach(list, 8);
    EXPECT_TRUE(list.empty());
    partial.Add(0x80000009u, 10, Bytes(bytes), 20, 100, whole);
    partial.Add(9, 50, Bytes(bytes), 10, 100, whole);
    partial.Add(12, 0, Bytes(bytes), 10, 20, whole);
    // The three pieces brought 20 + 10 + 10 new bytes, summed over both messages.
    EXPECT_EQ(partial.Arrived(), 40);
    partial.Add(9, 50, Bytes(bytes), 10, 100, whole);
    EXPECT_EQ(partial.Arrived(), 40) << "a duplicate brings nothing new";
    partial.LackingOfEach(list, 8);
    ASSERT_EQ(list.size(), 2u);
    // A copy is needed because the list is refilled below, while the full three ranges are still
    // used for the tail.
    const RudpLacking lacking = list[0];
    EXPECT_EQ(lacking.number, 9u);
    EXPECT_EQ(lacking.total, 100);
    // Message 9 holds 10 to 29 and 50 to 59 of its 100 bytes, so 10 + 20 + 40 = 70 are lacking.
    // Ranges are pairs of start and length.
    EXPECT_EQ(lacking.bytes, 70);
    using Ranges = std::vector<std::pair<int32_t, int32_t>>;
    EXPECT_EQ(lacking.ranges, (Ranges {{0, 10}, {30, 20}, {60, 40}}));
    EXPECT_EQ(list[1].number, 12u);
    EXPECT_EQ(list[1].ranges, (Ranges {{10, 10}}));
    partial.LackingOfEach(list, 2);
    EXPECT_EQ(list[0].ranges, (Ranges {{0, 10}, {30, 20}})) << "as many ranges as asked, the lacking bytes all";
    EXPECT_EQ(list[0].bytes, 70);

    std::vector<uint8_t> tail(RudpLackingTail::kHeaderSize + 3 * RudpLackingTail::kRangeSize);
    // One byte too few for the third range drops that range whole rather than writing part of it.
    EXPECT_EQ(RudpLackingTail::Write(tail.data(), static_cast<int32_t>(tail.size()) - 1, lacking),
        RudpLackingTail::kHeaderSize + 2 * RudpLackingTail::kRangeSize)
        << "only what fits";
    ASSERT_EQ(RudpLackingTail::Write(tail.data(), static_cast<int32_t>(tail.size()), lacking), static_cast<int32_t>(tail.size()));
    RudpLacking read;
    ASSERT_TRUE(RudpLackingTail::Read(tail.data(), static_cast<int32_t>(tail.size()), 100, read));
    EXPECT_EQ(read.number, 9u);
    EXPECT_EQ(read.total, 100);
    EXPECT_EQ(read.bytes, 70);
    EXPECT_EQ(read.ranges, lacking.ranges);

    struct Case {
        const char* name;
        size_t at;
        uint32_t value;
    };
    // Each case overwrites one 32-bit field: length at 8, lacking bytes at 12, range count at 16,
    // then start and length pairs from 20. The last one moves the third range to 61, and 61 + 40
    // passes 100.
    const Case cases[] = {
        {"other tag", 0, RudpLackingTail::kTag + 1},
        {"no length", 8, 0},
        {"longer than allowed", 8, 101},
        {"more lacking than the message", 12, 101},
        {"less lacking than the ranges", 12, 69},
        {"more ranges than present", 16, 4},
        {"empty range", 24, 0},
        {"ranges out of order", 28, 0},
        {"range past the end", 36, 61},
    };
    for (const Case& c : cases) {
        // A fresh copy keeps the damage of one case out of the next.
        std::vector<uint8_t> spoilt = tail;
        StoreLE32(spoilt.data() + c.at, c.value);
        EXPECT_FALSE(RudpLackingTail::Read(spoilt.data(), static_cast<int32_t>(spoilt.size()), 100, read)) << c.name;
    }
    for (size_t cut = 0; cut < RudpLackingTail::kHeaderSize + 2 * RudpLackingTail::kRangeSize; ++cut)
        EXPECT_FALSE(RudpLackingTail::Read(tail.data(), static_cast<int32_t>(cut), 100, read)) << cut;
}

// Blocks for every held message follow one another; the end tag says the list is whole, so it is
// left off when the room ran out, and nothing is read past a block that does not read.
TEST(RudpPartialMessagesTest, LackingOfEveryHeldMessageTravelsWithAnEndOnlyWhenAllFitted)
{
    using Ranges = std::vector<std::pair<int32_t, int32_t>>;
    const std::vector<RudpLacking> list = {{3, 100, 30, {{0, 10}, {50, 20}}}, {5, 40, 40, {{0, 40}}}};
    const int32_t whole = 2 * RudpLackingTail::kHeaderSize + 3 * RudpLackingTail::kRangeSize + RudpLackingTail::kEndSize;
    std::vector<uint8_t> tail(static_cast<size_t>(whole) + 8);
    std::vector<RudpLacking> read;
    bool complete = false;
    RudpArrived arrived;
    struct Case {
        int32_t room;
        size_t blocks;
        bool complete;
    };
    // Shrinking the room costs the end tag first, then the second block's range, then that block,
    // and finally the first block too. A block cut short of ranges still reads, since its lacking
    // bytes may exceed the sum of its ranges.
    const Case cases[] = {
        {whole + 8, 2, true},
        {whole, 2, true},
        {whole - 1, 2, false},
        // The second block without its range still names its message.
        {whole - RudpLackingTail::kEndSize - 1, 2, false},
        {2 * RudpLackingTail::kHeaderSize + 2 * RudpLackingTail::kRangeSize - 1, 1, false},
        {RudpLackingTail::kHeaderSize + RudpLackingTail::kRangeSize, 1, false},
        {RudpLackingTail::kHeaderSize - 1, 0, false},
    };
    for (const Case& c : cases) {
        std::fill(tail.begin(), tail.end(), 0);
        const int32_t written = RudpLackingTail::WriteEach(tail.data(), c.room, list);
        EXPECT_LE(written, c.room);
        // Only the written length is passed on, so the reader sees what would travel and not the
        // spare room.
        RudpLackingTail::ReadEach(tail.data(), written, 100, read, complete, arrived);
        EXPECT_EQ(read.size(), c.blocks) << c.room;
        EXPECT_EQ(complete, c.complete) << c.room;
        if (c.blocks > 0) {
            EXPECT_EQ(read[0].number, 3u);
        }
    }
    RudpLackingTail::ReadEach(tail.data(), 0, 100, read, complete, arrived);
    EXPECT_TRUE(read.empty());
    EXPECT_FALSE(complete);
    // No messages held: the end tag alone says so.
    EXPECT_EQ(RudpLackingTail::WriteEach(tail.data(), 8, {}), RudpLackingTail::kEndSize);
    RudpLackingTail::ReadEach(tail.data(), 8, 100, read, complete, arrived);
    EXPECT_TRUE(read.empty() && complete);
    // A spoilt first block hides the rest, the end tag included.
    RudpLackingTail::WriteEach(tail.data(), whole, list);
    // Offset 16 is the first block's range count. It now claims nine ranges where the block has
    // two, so the start of the next block can't be found either.
    StoreLE32(tail.data() + 16, 9);
    RudpLackingTail::ReadEach(tail.data(), whole, 100, read, complete, arrived);
    EXPECT_TRUE(read.empty());
    // The flag was true after the previous read, so a failed read has to clear it.
    EXPECT_FALSE(complete);
    RudpLackingTail::WriteEach(tail.data(), whole, list);
    RudpLackingTail::ReadEach(tail.data(), whole, 100, read, complete, arrived);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].ranges, (Ranges {{0, 10}, {50, 20}}));
    EXPECT_EQ(read[1].ranges, (Ranges {{0, 40}}));
    // Zero bytes stand for no such record in the tail.
    EXPECT_EQ(arrived.bytes, 0);
    // What arrived of a message in plain chunks goes first, ahead of the blocks.
    const RudpArrived plain {7, 60};
    tail.resize(static_cast<size_t>(whole + RudpLackingTail::kArrivedSize));
    RudpLackingTail::WriteEach(tail.data(), static_cast<int32_t>(tail.size()), list, &plain);
    RudpLackingTail::ReadEach(tail.data(), static_cast<int32_t>(tail.size()), 100, read, complete, arrived);
    EXPECT_EQ(arrived.number, 7u);
    EXPECT_EQ(arrived.bytes, 60);
    EXPECT_EQ(read.size(), 2u);
    EXPECT_TRUE(complete);
    // With the limit lowered to 50, the 60 arrived bytes are refused and the value left from the
    // previous read is reset.
    RudpLackingTail::ReadEach(tail.data(), static_cast<int32_t>(tail.size()), 50, read, complete, arrived);
    EXPECT_EQ(arrived.bytes, 0) << "more than a message may hold";
}

} // namespace
} // namespace quellar::testing
