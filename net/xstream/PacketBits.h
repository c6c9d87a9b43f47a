#pragma once

#include "kernel/memory/QuellarMemBlock.h"

#include <cstdint>

namespace quellar {

// The bit packing of compact sample headers: bit k of a packet is bit (k mod 8) of byte k / 8,
// fields lowest bit first. Plain values, locked by their owner.

// Reads never pass the byte count; a read that runs out returns 0 with what it got.
class PacketBitReader {
public:
    void Init(const uint8_t* data, int32_t byteCount);

    int32_t ReadBit(uint8_t* out);
    // Bits after the 32nd are consumed without reaching the value.
    int32_t ReadBits(uint32_t* out, int32_t count);
    // Groups of `width` bits, each followed by a continuation bit.
    int32_t ReadVarUInt(uint32_t* out, int32_t width);
    // A sign bit (1: not negative), then the grouped magnitude.
    int32_t ReadVarInt(int32_t* out, int32_t width);
    // The nibble check of the bits consumed so far.
    int32_t ComputeCheck(uint32_t* out) const;

    int32_t AtEnd() const { return position_ >= 8 * byteCount_ ? 1 : 0; }
    int32_t BytesUsed() const { return (position_ + 7) / 8; }

private:
    int32_t position_ = 0;
    const uint8_t* data_ = nullptr;
    int32_t byteCount_ = 0;
};

// The bytes are always whole: unwritten bits of the last byte are 0.
class PacketBitWriter {
public:
    PacketBitWriter();

    void Reset();

    void WriteBit(uint32_t bit);
    void WriteBits(uint32_t value, int32_t count);
    void WriteVarUInt(uint32_t value, int32_t width);
    void WriteVarInt(int32_t value, int32_t width);
    // Appends the 4-bit nibble check of everything written so far.
    void WriteCheck();

    const uint8_t* data() const { return bytes_.data(); }
    int32_t size() const { return bytes_.size(); }
    int32_t bitCount() const { return bitCount_; }

private:
    int32_t bitCount_ = 0;
    QuellarMemBlock bytes_;
};

// The sum of the high and low nibbles of the bytes, modulo 16.
uint32_t NibbleSum(const uint8_t* data, int32_t count);

} // namespace quellar
