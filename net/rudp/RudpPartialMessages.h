#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace quellar {

// Message buffers up to this size are kept for reuse rather than freed.
constexpr size_t kLargestSpare = 128 * 1024;

// What a buffer for `bytes` reserves: up to the largest spare a power of two, so that spares fit
// the messages that follow and are reused, not allocated afresh for each size.
inline size_t SpareSize(int32_t bytes)
{
    const auto size = static_cast<size_t>(std::max(bytes, 1));
    return size <= kLargestSpare ? std::bit_ceil(size) : size;
}

// What a receiver still lacks of a message it holds in part: the byte ranges (offset, length) in
// ascending order, as many as were listed, and the count of every lacking byte.
struct RudpLacking {
    uint32_t number = 0;
    int32_t total = 0;
    int64_t bytes = 0;
    std::vector<std::pair<int32_t, int32_t>> ranges;
};

// How much of a message being put together from plain chunks (whose length only its last chunk
// shows) has arrived so far, from its start.
struct RudpArrived {
    uint32_t number = 0;
    int32_t bytes = 0;
};

// What arrived of messages that no transmission brought whole: the pieces of several resends are
// put together, so that under heavy loss a long message needs each of its datagrams to arrive
// once, not all of them in one transmission. Pieces come from datagrams that name their message,
// offset and length (RudpPieceTail); holdings are bounded in count and bytes.
class RudpPartialMessages {
public:
    static constexpr int32_t kMostMessages = 64;
    static constexpr int64_t kMostBytes = 16 * 1024 * 1024;

    // Keeps `length` bytes at `offset` of message `number` of `total` bytes. True when that
    // completed the message, whose `total` bytes `completed` then holds (and this object no longer).
    bool Add(uint32_t number, int32_t offset, const uint8_t* bytes, int32_t length, int32_t total,
        std::unique_ptr<uint8_t[]>& completed);
    // Drops what is held of message `number` (it arrived whole another way).
    void Forget(uint32_t number);
    // Drops every message numbered below `number`: they were delivered.
    void ForgetBelow(uint32_t number);
    // What each message held still lacks, lowest number first, at most `most` ranges of each;
    // empty when none is held.
    void LackingOfEach(std::vector<RudpLacking>& list, int32_t most) const;
    int32_t Count() const { return static_cast<int32_t>(messages_.size()); }
    // Whether part of message `number` is held.
    bool Holds(uint32_t number) const;
    // Bytes that filled a gap of a held message so far: duplicates add nothing.
    int64_t Arrived() const { return arrived_; }

private:
    struct Partial {
        // Not cleared first: only the received ranges are ever read.
        std::unique_ptr<uint8_t[]> bytes;
        int32_t total = 0;
        // Received ranges, start to end, neither touching nor overlapping.
        std::map<int32_t, int32_t> ranges;
        int64_t covered = 0;
    };

    // Adds [start, end) to the received ranges and the bytes it newly covers to `arrived_`.
    void Cover(Partial& partial, int32_t start, int32_t end);
    static void Describe(uint32_t number, const Partial& partial, int32_t most, RudpLacking& lacking);
    void Erase(std::map<uint32_t, Partial>::iterator at);
    bool MakeRoom(uint32_t number, int64_t bytes);

    // By number without the reliable flag.
    std::map<uint32_t, Partial> messages_;
    int64_t heldBytes_ = 0;
    int64_t arrived_ = 0;
};

// The description a resent piece of a long message carries after its payload's terminating chunk
// header, where receivers read nothing: a tag, the message's first word, the piece's offset and
// the message's length, each 32 bits little-endian.
namespace RudpPieceTail {
constexpr uint32_t kTag = 0x31505251u; // "QRP1"
constexpr int32_t kSize = 16;

struct Piece {
    uint32_t number;
    int32_t offset;
    int32_t total;
    const uint8_t* bytes;
    int32_t length;
};

void Write(uint8_t* tail, uint32_t number, int32_t offset, int32_t total);
// The described piece of a datagram payload: one chunk, the terminating chunk header, the tail,
// all consistent with one another and with `mostTotal`. False for any other payload.
bool Read(const uint8_t* payload, int32_t length, int32_t mostTotal, Piece& piece);
} // namespace RudpPieceTail

// What an acknowledgement's datagram may carry after its terminating chunk header, where readers
// look no further: what the receiver lacks of the messages it holds in part, so that the sender
// resends only that and sees a message advance while no acknowledgement can say so. One block per
// message, lowest number first: a tag, the message's first word, its length, the lacking bytes
// and the count of ranges, then each range's offset and length; all 32 bits little-endian. The
// end tag follows the blocks when they name every message held in part (a message below the last
// named one is never left out), so that a sender tells "holds none of it" from "had no room".
// Ahead of the blocks may come what arrived of a message being put together from plain chunks:
// its tag, the message's first word and the bytes arrived, 32 bits little-endian each.
namespace RudpLackingTail {
constexpr uint32_t kTag = 0x314C5251u; // "QRL1"
constexpr uint32_t kArrivedTag = 0x31415251u; // "QRA1"
constexpr int32_t kArrivedSize = 12;
constexpr uint32_t kEndTag = 0x304C5251u; // "QRL0"
constexpr int32_t kHeaderSize = 20;
constexpr int32_t kRangeSize = 8;
constexpr int32_t kEndSize = 4;

// Writes as many of the ranges as `room` bytes hold; the bytes written, 0 when not even the
// header fits.
int32_t Write(uint8_t* tail, int32_t room, const RudpLacking& lacking);
// The block's description, consistent in itself and with `mostTotal`; false for anything else.
bool Read(const uint8_t* tail, int32_t length, int32_t mostTotal, RudpLacking& lacking);
// Writes `arrived` when given, then a block for each message of `list` in turn as far as `room`
// holds (the last one written perhaps with fewer ranges), and the end tag when every one fitted
// whole; the bytes written.
int32_t WriteEach(uint8_t* tail, int32_t room, const std::vector<RudpLacking>& list, const RudpArrived* arrived = nullptr);
// What arrived of a message in plain chunks (`arrived` bytes 0 when the tail does not say), the
// blocks that read consistently, up to the first that does not, and in `complete` whether the end
// tag followed them.
void ReadEach(const uint8_t* tail, int32_t length, int32_t mostTotal, std::vector<RudpLacking>& list, bool& complete,
    RudpArrived& arrived);
} // namespace RudpLackingTail

} // namespace quellar
