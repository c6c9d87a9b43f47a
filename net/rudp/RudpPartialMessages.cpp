/*
 * Puts long messages back together from pieces of several transmissions, and encodes the datagram
 * tails that describe a piece or what is still lacking. The store copies each piece into its
 * message's buffer, merges the piece's range into those received, and hands the buffer over once a
 * single range spans the message. What stays open is described as gaps, which the lacking tail
 * carries to the sender. Messages sit in a map ordered by number, and eviction, forgetting and
 * listing all lean on that order. Nothing here takes a lock, so callers must serialise access to a
 * store.
 */
#include "net/rudp/RudpPartialMessages.h"

#include "net/common/ByteOrder.h"
#include "net/rudp/RudpTypes.h"

#include <algorithm>
#include <cstring>

namespace quellar {

namespace {

// Clears the top bit, so a number finds the same entry with or without its flag.
constexpr uint32_t kNumberMask = 0x7FFFFFFFu;

} // namespace

// Evicts from the highest number down until both limits hold, but never gives up a message
// numbered at or below the new one. With 64 messages numbered 1 to 64 held, number 65 is refused,
// while number 0 pushes out 64. Messages already evicted stay gone even when the answer is false.
bool RudpPartialMessages::MakeRoom(uint32_t number, int64_t bytes)
{
    // Under pressure the messages furthest ahead go first: the reader needs the nearest ones.
    while (!messages_.empty()
        && (static_cast<int32_t>(messages_.size()) >= kMostMessages || heldBytes_ + bytes > kMostBytes)) {
        const auto last = std::prev(messages_.end());
        if (last->first <= number)
            return false;
        Erase(last);
    }
    // Reached with an empty map too, where a message larger than the whole byte budget must still
    // be refused.
    return heldBytes_ + bytes <= kMostBytes;
}

void RudpPartialMessages::Erase(std::map<uint32_t, Partial>::iterator at)
{
    // The full length was charged when the entry was made, however little arrived, so the full
    // length is returned. It must be read before the entry goes.
    heldBytes_ -= at->second.total;
    messages_.erase(at);
}

// Merges the new range with every range it overlaps or touches, so that a complete message ends up
// as exactly one range. With 0-100 and 200-300 held, adding 100-200 leaves 0-300: `covered` drops
// from 200 to 0 as both are absorbed, then rises to 300, and `arrived_` grows by 100.
void RudpPartialMessages::Cover(Partial& partial, int32_t start, int32_t end)
{
    auto& ranges = partial.ranges;
    const int64_t before = partial.covered;
    // The first range starting after `start`. As held ranges lie apart, only the one just before
    // it can contain or touch `start`.
    auto next = ranges.upper_bound(start);
    if (next != ranges.begin()) {
        const auto previous = std::prev(next);
        if (previous->second >= start) {
            start = previous->first;
            end = std::max(end, previous->second);
            partial.covered -= previous->second - previous->first;
            // Erasing from a map leaves other iterators valid, so `next` can still be used below.
            ranges.erase(previous);
        }
    }
    while (next != ranges.end() && next->first <= end) {
        end = std::max(end, next->second);
        partial.covered -= next->second - next->first;
        next = ranges.erase(next);
    }
    ranges.emplace(start, end);
    partial.covered += end - start;
    // Only the net growth counts: a pure duplicate leaves `covered` as it was and adds 0.
    arrived_ += partial.covered - before;
}

void RudpPartialMessages::LackingOfEach(std::vector<RudpLacking>& list, int32_t most) const
{
    list.resize(messages_.size());
    auto lacking = list.begin();
    for (const auto& [number, partial] : messages_)
        Describe(number, partial, most, *lacking++);
}

// Turns the received ranges into the gaps between them. For 1000 bytes with 0-200 and 500-600
// received, it lists (200, 300) and (600, 400), and `bytes` is 700. `bytes` counts every gap, even
// those beyond the `most` ranges listed.
void RudpPartialMessages::Describe(uint32_t number, const Partial& partial, int32_t most, RudpLacking& lacking)
{
    lacking.number = number;
    lacking.total = partial.total;
    lacking.bytes = lacking.total - partial.covered;
    lacking.ranges.clear();
    int32_t from = 0;
    auto add = [&](int32_t to) {
        if (to > from && static_cast<int32_t>(lacking.ranges.size()) < most)
            lacking.ranges.emplace_back(from, to - from);
    };
    for (const auto& [start, end] : partial.ranges) {
        add(start);
        from = end;
    }
    // The gap after the last received range, if there is one.
    add(lacking.total);
}

bool RudpPartialMessages::Add(uint32_t number, int32_t offset, const uint8_t* bytes, int32_t length, int32_t total,
    std::unique_ptr<uint8_t[]>& completed)
{
    // Comparing with `total - length` avoids the overflow that `offset + length` could run into. A
    // piece longer than its message makes the difference negative and is refused as well.
    if (!bytes || length < 1 || offset < 0 || total < 1 || offset > total - length)
        return false;
    const uint32_t key = number & kNumberMask;
    auto at = messages_.find(key);
    // Pieces of one message describe one length; another length is a message of its own.
    if (at != messages_.end() && at->second.total != total) {
        Erase(at);
        at = messages_.end();
    }
    if (at == messages_.end()) {
        // Only a new message needs room. Further pieces of a held one cost nothing, as its whole
        // length is already counted.
        if (!MakeRoom(key, total))
            return false;
        at = messages_.emplace(key, Partial {}).first;
        at->second.bytes = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(total));
        at->second.total = total;
        heldBytes_ += total;
    }
    Partial& partial = at->second;
    std::memcpy(partial.bytes.get() + offset, bytes, static_cast<size_t>(length));
    Cover(partial, offset, offset + length);
    // Complete only when one range runs from 0 to `total`. Ranges that touch are merged, so a
    // finished message cannot show up as several.
    if (partial.ranges.size() != 1 || partial.ranges.begin()->first != 0 || partial.ranges.begin()->second != total)
        return false;
    // The caller now owns the buffer. The entry goes with it, so a later duplicate piece would
    // start the message afresh unless the caller keeps it out.
    completed = std::move(partial.bytes);
    heldBytes_ -= total;
    messages_.erase(at);
    return true;
}

bool RudpPartialMessages::Holds(uint32_t number) const
{
    return messages_.count(number & kNumberMask) > 0;
}

void RudpPartialMessages::Forget(uint32_t number)
{
    if (const auto at = messages_.find(number & kNumberMask); at != messages_.end())
        Erase(at);
}

void RudpPartialMessages::ForgetBelow(uint32_t number)
{
    while (!messages_.empty() && messages_.begin()->first < (number & kNumberMask))
        Erase(messages_.begin());
}

namespace RudpPieceTail {

void Write(uint8_t* tail, uint32_t number, int32_t offset, int32_t total)
{
    StoreLE32(tail, kTag);
    StoreLE32(tail + 4, number);
    StoreLE32(tail + 8, static_cast<uint32_t>(offset));
    StoreLE32(tail + 12, static_cast<uint32_t>(total));
}

bool Read(const uint8_t* payload, int32_t length, int32_t mostTotal, Piece& piece)
{
    constexpr int32_t kChunk = RudpChunkHeader::kSize;
    if (length < 2 * kChunk + kSize)
        return false;
    const uint16_t header = LoadLE16(payload);
    const int32_t chunk = header & RudpChunkHeader::kLengthMask;
    // The length check above keeps this difference from going negative. The bound ensures that the
    // terminating header and the tail lie inside the payload before they are read.
    if (chunk < 1 || chunk > length - 2 * kChunk - kSize)
        return false;
    const uint8_t* end = payload + kChunk + chunk;
    const uint8_t* tail = end + kChunk;
    if (LoadLE16(end) != (RudpChunkHeader::kFirst | RudpChunkHeader::kLast) || LoadLE32(tail) != kTag)
        return false;
    const uint32_t offset = LoadLE32(tail + 8);
    const uint32_t total = LoadLE32(tail + 12);
    // The order matters: `total` is known to be at least `chunk` before the unsigned subtraction,
    // which could otherwise wrap. The limit by `mostTotal` also makes the casts to signed values
    // below lossless.
    if (total < static_cast<uint32_t>(chunk) || total > static_cast<uint32_t>(mostTotal)
        || offset > total - static_cast<uint32_t>(chunk))
        return false;
    // The chunk's own flags must say what the tail says of its place.
    const bool first = offset == 0;
    // For a message of 2500 bytes, a chunk of 500 at offset 2000 must carry the last flag, and one
    // of 1000 at offset 1000 neither flag.
    const bool last = offset + static_cast<uint32_t>(chunk) == total;
    if (((header & RudpChunkHeader::kFirst) != 0) != first || ((header & RudpChunkHeader::kLast) != 0) != last)
        return false;
    // `bytes` points into the payload rather than to a copy, so the piece is usable only as long
    // as the payload is.
    piece = {LoadLE32(tail + 4), static_cast<int32_t>(offset), static_cast<int32_t>(total), payload + kChunk, chunk};
    return true;
}

} // namespace RudpPieceTail

namespace RudpLackingTail {

int32_t Write(uint8_t* tail, int32_t room, const RudpLacking& lacking)
{
    if (room < kHeaderSize)
        return 0;
    // Ranges that do not fit are cut from the end: a room of 40 holds the header of 20 and two
    // ranges of 8, so 36 bytes are written. The lacking byte count still covers them all.
    const auto count = std::min<int32_t>(static_cast<int32_t>(lacking.ranges.size()), (room - kHeaderSize) / kRangeSize);
    StoreLE32(tail, kTag);
    StoreLE32(tail + 4, lacking.number);
    StoreLE32(tail + 8, static_cast<uint32_t>(lacking.total));
    StoreLE32(tail + 12, static_cast<uint32_t>(lacking.bytes));
    StoreLE32(tail + 16, static_cast<uint32_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        uint8_t* range = tail + kHeaderSize + i * kRangeSize;
        StoreLE32(range, static_cast<uint32_t>(lacking.ranges[static_cast<size_t>(i)].first));
        StoreLE32(range + 4, static_cast<uint32_t>(lacking.ranges[static_cast<size_t>(i)].second));
    }
    return kHeaderSize + count * kRangeSize;
}

bool Read(const uint8_t* tail, int32_t length, int32_t mostTotal, RudpLacking& lacking)
{
    if (length < kHeaderSize || LoadLE32(tail) != kTag)
        return false;
    const uint32_t total = LoadLE32(tail + 8);
    const uint32_t bytes = LoadLE32(tail + 12);
    const uint32_t count = LoadLE32(tail + 16);
    // Bounding the count by the bytes present keeps every range read in the loop below inside the
    // tail.
    if (total < 1 || total > static_cast<uint32_t>(mostTotal) || bytes > total
        || count > static_cast<uint32_t>((length - kHeaderSize) / kRangeSize))
        return false;
    lacking.number = LoadLE32(tail + 4);
    lacking.total = static_cast<int32_t>(total);
    lacking.bytes = bytes;
    lacking.ranges.clear();
    // Ascending, apart, within the message and no more than the lacking bytes in all.
    uint64_t end = 0;
    // Sums in 64 bits, so that two 32-bit values from the peer cannot wrap past the checks. The
    // sum may stay below `bytes`, since a writer may list only some of the ranges.
    uint64_t listed = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* range = tail + kHeaderSize + i * kRangeSize;
        const uint64_t offset = LoadLE32(range);
        const uint64_t size = LoadLE32(range + 4);
        listed += size;
        if (size < 1 || offset < end || offset + size > total || listed > bytes)
            return false;
        end = offset + size;
        lacking.ranges.emplace_back(static_cast<int32_t>(offset), static_cast<int32_t>(size));
    }
    return true;
}

int32_t WriteEach(uint8_t* tail, int32_t room, const std::vector<RudpLacking>& list, const RudpArrived* arrived)
{
    int32_t written = 0;
    if (arrived && room >= kArrivedSize) {
        StoreLE32(tail, kArrivedTag);
        StoreLE32(tail + 4, arrived->number);
        StoreLE32(tail + 8, static_cast<uint32_t>(arrived->bytes));
        written = kArrivedSize;
    }
    for (const RudpLacking& lacking : list) {
        const int32_t size = Write(tail + written, room - written, lacking);
        written += size;
        // A block shorter than its full size means the room ran out. Stopping here leaves out the
        // end tag, and no later message is named after one that was cut or skipped.
        if (size != kHeaderSize + kRangeSize * static_cast<int32_t>(lacking.ranges.size()))
            return written;
    }
    if (room - written >= kEndSize) {
        StoreLE32(tail + written, kEndTag);
        written += kEndSize;
    }
    return written;
}

void ReadEach(const uint8_t* tail, int32_t length, int32_t mostTotal, std::vector<RudpLacking>& list, bool& complete,
    RudpArrived& arrived)
{
    list.clear();
    complete = false;
    arrived = {};
    if (length >= kArrivedSize && LoadLE32(tail) == kArrivedTag) {
        const uint32_t bytes = LoadLE32(tail + 8);
        // A count beyond the limit leaves `arrived` at zero, but its block is still stepped over
        // so that the blocks behind it can be read.
        if (bytes <= static_cast<uint32_t>(mostTotal))
            arrived = {LoadLE32(tail + 4), static_cast<int32_t>(bytes)};
        tail += kArrivedSize;
        length -= kArrivedSize;
    }
    RudpLacking lacking;
    // Each accepted block takes at least its header off `length`, so the loop ends. `Read` sets
    // every field anew, which makes it fine to reuse `lacking` after the move.
    while (Read(tail, length, mostTotal, lacking)) {
        const int32_t size = kHeaderSize + kRangeSize * static_cast<int32_t>(lacking.ranges.size());
        tail += size;
        length -= size;
        list.push_back(std::move(lacking));
    }
    // A block that failed to read stops the loop with its own tag still in front, so the list is
    // then not taken as complete.
    complete = length >= kEndSize && LoadLE32(tail) == kEndTag;
}

} // namespace RudpLackingTail

} // namespace quellar
