/*
 * Packs header fields into bits and reads them back, with a 4-bit check over them. Writer and
 * reader mirror each other: both fill a byte from its lowest bit, and both must go through the
 * fields in the same order with the same group widths. The check covers the bits before it, so it
 * has to be computed before its own four bits are written or read.
 */
#include "net/xstream/PacketBits.h"

namespace quellar {

uint32_t NibbleSum(const uint8_t* data, int32_t count)
{
    uint32_t sum = 0;
    for (int32_t i = 0; i < count; ++i)
        sum += (data[i] >> 4) + (data[i] & 0xF);
    return sum & 0xF;
}

void PacketBitReader::Init(const uint8_t* data, int32_t byteCount)
{
    position_ = 0;
    data_ = data;
    // A null pointer or a count of zero or less becomes an empty packet, so the first read reports
    // the end without touching data_.
    byteCount_ = data && byteCount > 0 ? byteCount : 0;
}

int32_t PacketBitReader::ReadBit(uint8_t* out)
{
    if (AtEnd()) {
        *out = 0;
        return 0;
    }
    *out = (data_[position_ / 8] >> (position_ % 8)) & 1;
    ++position_;
    return 1;
}

int32_t PacketBitReader::ReadBits(uint32_t* out, int32_t count)
{
    uint32_t value = 0;
    for (int32_t i = 0; i < count; ++i) {
        uint8_t bit;
        if (!ReadBit(&bit)) {
            *out = value;
            return 0;
        }
        if (i < 32)
            value |= uint32_t(bit) << i;
    }
    *out = value;
    return 1;
}

int32_t PacketBitReader::ReadVarUInt(uint32_t* out, int32_t width)
{
    uint32_t value = 0;
    int32_t shift = 0;
    for (;;) {
        uint32_t group;
        if (!ReadBits(&group, width)) {
            *out = value;
            return 0;
        }
        // Groups come lowest first: with width 7, groups 44 and 2 give 44 | 2 << 7 = 300. Groups
        // from bit 32 up are consumed but dropped, since shifting by 32 or more is undefined.
        if (shift < 32)
            value |= group << shift;
        uint8_t more;
        if (!ReadBit(&more)) {
            *out = value;
            return 0;
        }
        if (!more) {
            *out = value;
            return 1;
        }
        shift += width;
    }
}

int32_t PacketBitReader::ReadVarInt(int32_t* out, int32_t width)
{
    uint8_t sign;
    if (!ReadBit(&sign)) {
        *out = 0;
        return 0;
    }
    uint32_t magnitude;
    const int32_t result = ReadVarUInt(&magnitude, width);
    *out = static_cast<int32_t>(sign ? magnitude : 0u - magnitude);
    return result;
}

int32_t PacketBitReader::ComputeCheck(uint32_t* out) const
{
    uint32_t sum = NibbleSum(data_, position_ / 8);
    // Masks off the unread bits of a started byte. After 12 bits of 9C 05 the sum is 9 + 12 + 5 =
    // 26, so the check is 10.
    if (position_ % 8) {
        const uint8_t partial = data_[position_ / 8] & ((1u << (position_ % 8)) - 1);
        sum += (partial >> 4) + (partial & 0xF);
    }
    *out = sum & 0xF;
    return 1;
}

PacketBitWriter::PacketBitWriter()
{
    bytes_.Init(16, QuellarMemBlock::kNoShrinkUpTo2MB);
    bytes_.Resize(0);
}

void PacketBitWriter::Reset()
{
    bytes_.Resize(0);
    bitCount_ = 0;
}

void PacketBitWriter::WriteBit(uint32_t bit)
{
    const uint8_t value = bit ? 1 : 0;
    if (bitCount_ % 8 == 0) {
        if (!bytes_.Append(&value, 1))
            return;
    } else {
        bytes_.data()[bytes_.size() - 1] |= uint8_t(value << (bitCount_ % 8));
    }
    ++bitCount_;
}

void PacketBitWriter::WriteBits(uint32_t value, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        WriteBit(i < 32 ? (value >> i) & 1 : 0);
}

void PacketBitWriter::WriteVarUInt(uint32_t value, int32_t width)
{
    // The test comes last so that zero still gets one group and a stop bit.
    do {
        const uint32_t group = width >= 32 ? value : value & ((1u << width) - 1);
        value = width >= 32 ? 0 : value >> width;
        WriteBits(group, width);
        WriteBit(value != 0);
    } while (value);
}

void PacketBitWriter::WriteVarInt(int32_t value, int32_t width)
{
    WriteBit(value >= 0);
    // Negating as unsigned keeps INT32_MIN exact, with magnitude 0x80000000.
    const uint32_t magnitude = value >= 0 ? uint32_t(value) : 0u - uint32_t(value);
    WriteVarUInt(magnitude, width);
}

void PacketBitWriter::WriteCheck()
{
    WriteBits(NibbleSum(bytes_.data(), bytes_.size()), 4);
}

} // namespace quellar
