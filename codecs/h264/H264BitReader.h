#pragma once

#include <cstdint>
#include <cstring>

namespace quellar {

// Reads an RBSP most significant bit first through a 64-bit window. A read refills the window
// only when it holds fewer bits than asked for, and a refill loads eight bytes at once, so a run of
// syntax elements costs about one load. Loads past `limit` bring zero bytes instead of reading on,
// so a corrupt unit decodes zeros and never touches foreign memory; the check is per refill, not
// per bit.
struct H264BitReader {
    const uint8_t* start = nullptr;
    uint64_t window = 0;   // next bit in the most significant position
    int32_t valid = 0;     // bits of the window that are the stream's
    int32_t end = 0;       // stream position of the bit after the window's valid ones: see TopUp
    int32_t bitLength = 0; // payload bits up to and including the rbsp_stop_one_bit
    uint32_t limit = 0;    // bytes that may be read from start
    bool failed = false;   // an Exp-Golomb code of more than 31 leading zeros was met

    // Eight stream bytes from `byte` on, the first in the most significant position; zeros past `limit`.
    uint64_t BytesAt(uint32_t byte) const
    {
        uint64_t bytes = 0;
        if (byte + 8 <= limit) [[likely]] {
            std::memcpy(&bytes, start + byte, sizeof bytes);
            return __builtin_bswap64(bytes);
        }
        for (uint32_t at = byte; at < byte + 8; ++at)
            bytes = bytes << 8 | (at < limit ? start[at] : 0u);
        return bytes;
    }

    // Of the window's top bit. Kept as end - valid rather than on its own, so that a skip updates two
    // words rather than three and the block readers hold one register less.
    int32_t Position() const { return end - valid; }

    // Takes the window to bit `position`, with at least 57 bits in it afterwards.
    void LoadAt(int32_t position)
    {
        window = BytesAt(static_cast<uint32_t>(position) >> 3) << (position & 7);
        valid = 64 - (position & 7);
        end = position + valid;
    }

    // At least 57 bits in the window afterwards.
    void Load() { LoadAt(Position()); }

    // At least 57 bits in the window afterwards, without a branch on how many it held: the bytes
    // after the window are ORed in below its bits. The window always ends on a byte boundary (`end`
    // is a multiple of 8), and the bits below its valid ones are either zero or the stream's own, so
    // ORing the stream's bits over them changes nothing. The load's address is the window's end,
    // which reads leave alone, so the load stays out of the reads' chain of dependencies: for runs of
    // codes read back to back.
    void TopUp()
    {
        const uint64_t bytes = BytesAt(static_cast<uint32_t>(end) >> 3);
        window |= valid < 64 ? bytes >> valid : 0;
        const int32_t added = (64 - valid) & ~7;
        valid += added;
        end += added;
    }

    // At least 32 bits in the window afterwards: enough for a group of elements that take at most
    // 32 bits together.
    void Refill()
    {
        if (valid < 32)
            Load();
    }

    uint32_t Peek32() const { return static_cast<uint32_t>(window >> 32); }

    void Skip(int count)
    {
        window <<= count;
        valid -= count;
    }

    // 1 <= count <= 32, from a window that holds them.
    uint32_t Read(int count)
    {
        const uint32_t value = static_cast<uint32_t>(window >> (64 - count));
        Skip(count);
        return value;
    }
};

// Index of the last non-zero byte (0 when every byte is zero).
uint32_t H264LastNonZeroByte(const uint8_t* rbsp, uint32_t length);

// `bitLength` covers whole bytes; the trailing zero bits of its last byte are taken off so that
// the length ends at the stop bit. `readable` bytes from data may be read.
void H264InitBitReader(H264BitReader& reader, const uint8_t* data, int32_t bitLength, uint32_t readable);

// 1 <= count <= 32.
inline uint32_t H264ReadBits(H264BitReader& reader, int count)
{
    if (reader.valid < count)
        reader.Load();
    return reader.Read(count);
}

inline uint32_t H264ReadBit(H264BitReader& reader)
{
    return H264ReadBits(reader, 1);
}

// 0 <= count <= 32.
inline uint32_t H264ReadLongBits(H264BitReader& reader, int count)
{
    return count > 0 ? H264ReadBits(reader, count) : 0;
}

// ue(v) of 16 leading zeros or more, from a window of at least 32 bits.
uint32_t H264ReadLongUe(H264BitReader& reader);

inline uint32_t H264ReadUe(H264BitReader& reader)
{
    reader.Refill();
    const uint32_t top = reader.Peek32();
    // Codes of up to 31 bits, nearly all of them, in one read.
    if (top >= 0x10000u) [[likely]] {
        const int zeros = __builtin_clz(top);
        return reader.Read(2 * zeros + 1) - 1;
    }
    return H264ReadLongUe(reader);
}

inline int32_t H264ReadSe(H264BitReader& reader)
{
    const uint32_t code = H264ReadUe(reader);
    const int32_t magnitude = static_cast<int32_t>((code >> 1) + (code & 1));
    return (code & 1) ? magnitude : -magnitude;
}

uint32_t H264ReadTe(H264BitReader& reader, bool rangeIsOne);

inline int32_t H264BitPosition(const H264BitReader& reader)
{
    return reader.Position();
}

// Takes the reader to bit `position`.
void H264SeekToBit(H264BitReader& reader, int32_t position);

// Data bits before the stop bit.
inline int32_t H264BitsLeft(const H264BitReader& reader)
{
    return reader.bitLength - reader.Position() - 1;
}

inline bool H264MoreRbspData(const H264BitReader& reader)
{
    return H264BitsLeft(reader) > 0;
}

} // namespace quellar
