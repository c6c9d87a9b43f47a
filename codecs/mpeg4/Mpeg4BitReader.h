#pragma once

#include <cstdint>

namespace quellar {

// Most-significant-bit-first reader over one frame. The cache holds the last four bytes loaded, first
// byte in the top bits; `consumed` counts the cache bits already used. Reading past the end yields
// zero bits: a byte at or beyond base + length is never loaded.
struct Mpeg4BitReader {
    const uint8_t* base = nullptr;
    int32_t length = 0;
    uint32_t cache = 0;
    int32_t consumed = 32;
    const uint8_t* next = nullptr;
    // Byte offset of a 0xFF stuffing byte in front of a resync marker that the error search found;
    // the next video packet header accepts it there as if it were 0x7F. -1 when none.
    int32_t fullStuffingByteAt = -1;
    // Byte offset of the last resync marker the error search found (-1: none). A search repeated
    // after its packet header was refused starts behind it, so that it cannot find it forever.
    int32_t lastResyncMarkerAt = -1;

    void Init(const uint8_t* data, int32_t byteCount);

    void Refill()
    {
        while (consumed >= 8 && next - base < length) {
            cache = cache << 8 | *next++;
            consumed -= 8;
        }
    }

    // 0 <= count <= 25, the bits the cache is sure to hold after a refill.
    uint32_t Peek(int count) const
    {
        if (count == 0 || consumed >= 32)
            return 0;
        return (cache << consumed) >> (32 - count);
    }

    void Skip(int count)
    {
        consumed += count;
        Refill();
        // Past the end the count only has to stay at or above 32; bounding it keeps it from growing
        // without limit when a corrupt stream keeps reading.
        if (consumed > 64)
            consumed = 64;
    }

    uint32_t Read(int count)
    {
        const uint32_t value = Peek(count);
        Skip(count);
        return value;
    }

    uint32_t ReadBit() { return Read(1); }

    // 0 <= count <= 32, in two pieces.
    uint32_t ReadLong(int count);
    uint32_t PeekLong(int count) const;

    // Bit position from base; saturates a little beyond the end.
    int64_t BitPosition() const { return int64_t(next - base) * 8 - 32 + consumed; }
    // The position reported as a frame's consumed byte count.
    int32_t BytePosition() const { return int32_t(next - base) - 4; }
    bool IsByteAligned() const { return (BitPosition() & 7) == 0; }
    int32_t BitsToByteBoundary() const { return int32_t((8 - (BitPosition() & 7)) & 7); }
    // Whole bytes between the position (rounded up to a byte) and the end.
    int32_t BytesLeft() const;

    void SeekToBit(int64_t position);
    void AlignToByte() { Skip(BitsToByteBoundary()); }
    // Steps the position back by 32 bits, never before the first byte.
    void Rewind32();

    // Searches the next 0x000001 from the next byte boundary. 1 found (the position is after the
    // 24 bits; the caller reads the code), 0 none.
    int32_t NextStartCode();
};

} // namespace quellar
