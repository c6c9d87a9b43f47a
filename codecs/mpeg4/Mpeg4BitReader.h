#pragma once

#include <cstdint>
#include <cstring>

namespace quellar {

// Most-significant-bit-first reader over one frame. `window` holds the 64 bits from `position` on,
// first bit in the top bit; it is reloaded whole after every skip, with one unaligned big-endian load
// while eight bytes remain and byte by byte over the tail. Reading past the end yields zero bits: a
// byte at or beyond base + length is never loaded.
struct Mpeg4BitReader {
    const uint8_t* base = nullptr;
    int32_t length = 0;
    uint64_t window = 0;
    int64_t position = 0;
    // Byte offset of a 0xFF stuffing byte in front of a resync marker that the error search found;
    // the next video packet header accepts it there as if it were 0x7F. -1 when none.
    int32_t fullStuffingByteAt = -1;
    // Byte offset of the last resync marker the error search found (-1: none). A search repeated
    // after its packet header was refused starts behind it, so that it cannot find it forever.
    int32_t lastResyncMarkerAt = -1;

    void Init(const uint8_t* data, int32_t byteCount);

    void Load() { window = WindowAt(base, length, position); }

    // The 64 bits from bit `at` on (at least 57 of them the stream's, zeros past its end).
    static uint64_t WindowAt(const uint8_t* base, int32_t length, int64_t at)
    {
        const int64_t byte = at >> 3;
        if (byte + 8 <= length) [[likely]] {
            uint64_t value;
            std::memcpy(&value, base + byte, sizeof value);
            return __builtin_bswap64(value) << (at & 7);
        }
        return WindowAtTail(base, length, at);
    }
    static uint64_t WindowAtTail(const uint8_t* base, int32_t length, int64_t at);

    // 0 <= count <= 32; the window holds at least 57 bits of the stream (zeros past its end).
    uint32_t Peek(int count) const { return uint32_t((window >> 32) >> (32 - count)); }

    void Skip(int count)
    {
        position += count;
        // Past the end the position only has to stay there; bounding it keeps it from growing
        // without limit when a corrupt stream keeps reading.
        const int64_t limit = int64_t(length) * 8 + 32;
        if (position > limit)
            position = limit;
        Load();
    }

    uint32_t Read(int count)
    {
        const uint32_t value = Peek(count);
        Skip(count);
        return value;
    }

    uint32_t ReadBit() { return Read(1); }

    // 0 <= count <= 32.
    uint32_t ReadLong(int count) { return Read(count); }
    uint32_t PeekLong(int count) const { return Peek(count); }

    // Bit position from base; saturates a little beyond the end.
    int64_t BitPosition() const { return position; }
    // The position reported as a frame's consumed byte count: the byte of the position, but never
    // beyond four bytes before the end.
    int32_t BytePosition() const
    {
        const int64_t byte = position >> 3;
        return int32_t(byte < length - 4 ? byte : length - 4);
    }
    bool IsByteAligned() const { return (BitPosition() & 7) == 0; }
    int32_t BitsToByteBoundary() const { return int32_t((8 - (BitPosition() & 7)) & 7); }
    // Whole bytes between the position (rounded up to a byte) and the end.
    int32_t BytesLeft() const;

    // Inline: every coefficient block ends with one.
    void SeekToBit(int64_t target)
    {
        const int64_t limit = int64_t(length) * 8 + 32;
        position = target < 0 ? 0 : target > limit ? limit : target;
        Load();
    }
    void AlignToByte() { Skip(BitsToByteBoundary()); }
    // Steps the position back by 32 bits, never before the first byte.
    void Rewind32();

    // Searches the next 0x000001 from the next byte boundary. 1 found (the position is after the
    // 24 bits; the caller reads the code), 0 none.
    int32_t NextStartCode();
};

// A copy of the reader's position and window for a tight loop (one block's coefficients), kept in
// registers: the window is shifted on each skip and reloaded only when fewer than 32 of its bits are
// the stream's, instead of at every skip through memory. Between reloads only the window and its count
// of valid bits change; the position follows from them (`Position()`), so the loops carry two values
// for the stream, not four. Peeks give what the reader's would; `Mpeg4BitReader::SeekToBit` of
// `Position()` takes the reader to where the copy got.
struct Mpeg4LocalBits {
    uint64_t window;
    int valid;
    // The bit position just past the window's valid bits.
    int64_t windowEnd;
    const uint8_t* base;
    int32_t length;

    explicit Mpeg4LocalBits(const Mpeg4BitReader& reader)
        : window(reader.window)
        , valid(64 - int(reader.position & 7))
        , windowEnd(reader.position + valid)
        , base(reader.base)
        , length(reader.length)
    {
    }

    int64_t Position() const { return windowEnd - valid; }

    // 0 <= count <= 32.
    uint32_t Peek(int count) const { return uint32_t((window >> 32) >> (32 - count)); }

    // 0 <= count <= 32.
    void Skip(int count) { SkipKeeping<32>(count); }

    // Skip for a loop whose next peek needs only `Needed` bits (one short code and its sign): the
    // window is reloaded about half as often, and each reload lies on the chain from one code to the
    // next. Peeks of more than `Needed` bits after it may see zeros for bits of the stream, so the
    // next longer read follows a Refill or a plain Skip.
    template<int Needed>
    void SkipKeeping(int count)
    {
        window <<= count;
        valid -= count;
        if (valid < Needed)
            Refill();
    }

    void Refill()
    {
        const int64_t position = Position();
        window = Mpeg4BitReader::WindowAt(base, length, position);
        valid = 64 - int(position & 7);
        windowEnd = position + valid;
    }

    uint32_t Read(int count)
    {
        const uint32_t value = Peek(count);
        Skip(count);
        return value;
    }

    uint32_t ReadBit() { return Read(1); }
};

} // namespace quellar
