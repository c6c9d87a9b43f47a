#pragma once

#include <cstdint>
#include <cstring>

namespace quellar {

// Reads an RBSP most significant bit first, 16 bits per refill. Refills past `limit` bring zero
// bytes instead of reading on, so a corrupt unit decodes zeros and never touches foreign memory;
// the check is per refill, not per bit.
struct H264BitReader {
    const uint8_t* start = nullptr;
    uint32_t cursor = 0;   // offset of the next unread byte pair
    uint32_t cache = 0;    // next bit in the most significant position
    int32_t fill = 0;      // -16 after a refill; the cache then holds 16 - fill valid bits
    int32_t bitLength = 0; // payload bits up to and including the rbsp_stop_one_bit
    uint32_t limit = 0;    // bytes that may be read from start
    bool failed = false;   // an Exp-Golomb code of more than 31 leading zeros was met
};

// Index of the last non-zero byte (0 when every byte is zero).
uint32_t H264LastNonZeroByte(const uint8_t* rbsp, uint32_t length);

// `bitLength` covers whole bytes; the trailing zero bits of its last byte are taken off so that
// the length ends at the stop bit. `readable` bytes from data may be read.
void H264InitBitReader(H264BitReader& reader, const uint8_t* data, int32_t bitLength, uint32_t readable);

inline uint32_t H264FetchPair(const H264BitReader& reader)
{
    const uint32_t at = reader.cursor;
    const uint32_t high = at < reader.limit ? reader.start[at] : 0;
    const uint32_t low = at + 1 < reader.limit ? reader.start[at + 1] : 0;
    return high << 8 | low;
}

// 1 <= count <= 16.
inline uint32_t H264ReadBits(H264BitReader& reader, int count)
{
    const uint32_t value = reader.cache >> (32 - count);
    reader.cache <<= count;
    reader.fill += count;
    if (reader.fill >= 0) {
        reader.cache |= H264FetchPair(reader) << reader.fill;
        reader.cursor += 2;
        reader.fill -= 16;
    }
    return value;
}

inline uint32_t H264ReadBit(H264BitReader& reader)
{
    return H264ReadBits(reader, 1);
}

// 0 <= count <= 32, in pieces of at most 16 bits.
inline uint32_t H264ReadLongBits(H264BitReader& reader, int count)
{
    if (count <= 0)
        return 0;
    if (count <= 16)
        return H264ReadBits(reader, count);
    const uint32_t high = H264ReadBits(reader, count - 16);
    return high << 16 | H264ReadBits(reader, 16);
}

uint32_t H264ReadUe(H264BitReader& reader);
int32_t H264ReadSe(H264BitReader& reader);
// The inverted single bit when the range is one, else ue(v).
uint32_t H264ReadTe(H264BitReader& reader, bool rangeIsOne);

int32_t H264BitPosition(const H264BitReader& reader);
// Takes the reader to bit `position`, in the state reading up to it would have left.
void H264SeekToBit(H264BitReader& reader, int32_t position);
// Data bits before the stop bit.
int32_t H264BitsLeft(const H264BitReader& reader);
bool H264MoreRbspData(const H264BitReader& reader);

// A reader's bits in a 64-bit window, for a run of short syntax elements such as one residual
// block: instead of a check on every read, the caller refills once per group of elements that take
// at most 32 bits together, and takes the reader to `position` when done. Past `limit` the window
// brings zero bytes, as the reader does.
struct H264WideBits {
    const uint8_t* start;
    uint32_t limit;
    int32_t position; // of the window's top bit
    int32_t valid;    // bits of the window that are the stream's
    uint64_t window;

    explicit H264WideBits(const H264BitReader& reader)
        : start(reader.start)
        , limit(reader.limit)
        , position(H264BitPosition(reader))
    {
        Load();
    }

    void Load()
    {
        const uint32_t byte = static_cast<uint32_t>(position) >> 3;
        uint64_t bytes = 0;
        if (byte + 8 <= limit) [[likely]] {
            std::memcpy(&bytes, start + byte, sizeof bytes);
            bytes = __builtin_bswap64(bytes);
        } else {
            for (uint32_t at = byte; at < byte + 8; ++at)
                bytes = bytes << 8 | (at < limit ? start[at] : 0u);
        }
        window = bytes << (position & 7);
        valid = 64 - (position & 7);
    }

    // At least 32 bits in the window afterwards.
    void Refill()
    {
        if (valid < 32)
            Load();
    }

    uint32_t Peek32() const { return static_cast<uint32_t>(window >> 32); }

    // Takes `reader` to the position, from the window's bits where it holds those the reader keeps.
    void StoreTo(H264BitReader& reader) const
    {
        const int32_t into = position & 15;
        if (valid < 32 - into) {
            H264SeekToBit(reader, position);
            return;
        }
        reader.cursor = 2 * (static_cast<uint32_t>(position) >> 4) + 4;
        reader.cache = Peek32() & (~0u << into);
        reader.fill = into - 16;
    }

    void Skip(int count)
    {
        window <<= count;
        valid -= count;
        position += count;
    }

    // 1 <= count <= 32.
    uint32_t Read(int count)
    {
        const uint32_t value = static_cast<uint32_t>(window >> (64 - count));
        Skip(count);
        return value;
    }
};

} // namespace quellar
