#pragma once

#include <cstdint>
#include <map>
#include <vector>

namespace quellar {

// What arrived of messages that no transmission brought whole: the pieces of several resends are
// put together, so that under heavy loss a long message needs each of its datagrams to arrive
// once, not all of them in one transmission. Pieces come from datagrams that name their message,
// offset and length (RudpPieceTail); holdings are bounded in count and bytes.
class RudpPartialMessages {
public:
    static constexpr int32_t kMostMessages = 64;
    static constexpr int64_t kMostBytes = 16 * 1024 * 1024;

    // Keeps `length` bytes at `offset` of message `number` of `total` bytes. True when that
    // completed the message, which `completed` then holds (and this object no longer).
    bool Add(uint32_t number, int32_t offset, const uint8_t* bytes, int32_t length, int32_t total,
        std::vector<uint8_t>& completed);
    // Drops what is held of message `number` (it arrived whole another way).
    void Forget(uint32_t number);
    // Drops every message numbered below `number`: they were delivered.
    void ForgetBelow(uint32_t number);
    int32_t Count() const { return static_cast<int32_t>(messages_.size()); }

private:
    struct Partial {
        std::vector<uint8_t> bytes;
        // Received ranges, start to end, neither touching nor overlapping.
        std::map<int32_t, int32_t> ranges;
    };

    void Cover(Partial& partial, int32_t start, int32_t end);
    void Erase(std::map<uint32_t, Partial>::iterator at);
    bool MakeRoom(uint32_t number, int64_t bytes);

    // By number without the reliable flag.
    std::map<uint32_t, Partial> messages_;
    int64_t heldBytes_ = 0;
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

} // namespace quellar
