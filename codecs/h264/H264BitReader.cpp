/*
 * Sets a bit reader up on a payload, trims its length to the stop bit, and decodes the rarer
 * Exp-Golomb codes that the inline readers hand over.
 */
#include "codecs/h264/H264BitReader.h"

namespace quellar {

uint32_t H264LastNonZeroByte(const uint8_t* rbsp, uint32_t length)
{
    while (length > 0 && rbsp[length - 1] == 0)
        --length;
    return length > 0 ? length - 1 : 0;
}

void H264InitBitReader(H264BitReader& reader, const uint8_t* data, int32_t bitLength, uint32_t readable)
{
    reader.start = data;
    reader.limit = readable;
    reader.failed = false;
    // The load goes through start and limit, so both must be set first.
    reader.LoadAt(0);
    if (bitLength >= 8) {
        const uint32_t last = static_cast<uint32_t>(bitLength / 8) - 1;
        uint8_t byte = last < readable ? data[last] : 0;
        // A last byte of 0x68 shifts three times, so 16 bits become 13; a zero byte leaves the
        // length alone.
        while (byte != 0 && !(byte & 1)) {
            byte >>= 1;
            --bitLength;
        }
    }
    reader.bitLength = bitLength;
}

uint32_t H264ReadLongUe(H264BitReader& reader)
{
    const uint32_t top = reader.Peek32();
    const int zeros = top ? __builtin_clz(top) : 32;
    if (zeros > 31) {
        reader.Skip(32);
        reader.failed = true;
        return 0;
    }
    reader.Skip(zeros + 1);
    // The suffix may need a reload, which H264ReadBits does: 16 zeros and a suffix of 5 give 65535
    // + 5 = 65540.
    return ((1u << zeros) - 1) + H264ReadBits(reader, zeros);
}

uint32_t H264ReadTe(H264BitReader& reader, bool rangeIsOne)
{
    // The one-bit form is inverted: bit 1 means 0.
    return rangeIsOne ? H264ReadBit(reader) ^ 1u : H264ReadUe(reader);
}

void H264SeekToBit(H264BitReader& reader, int32_t position)
{
    // Only the window moves; a failure already recorded stays set.
    reader.LoadAt(position);
}

} // namespace quellar
