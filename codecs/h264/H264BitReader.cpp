#include "codecs/h264/H264BitReader.h"

#include <array>

namespace quellar {

namespace {

// Indexed by the top seven bits of the cache. A code of at most seven bits gives its length in
// the upper nibble and its value in the lower one; otherwise the entry is the count of leading
// zeros already seen (4 to 7) with an empty upper nibble.
constexpr std::array<uint8_t, 128> MakeUeTable()
{
    std::array<uint8_t, 128> table {};
    for (uint32_t bits = 0; bits < 128; ++bits) {
        uint32_t zeros = 0;
        while (zeros < 7 && !(bits & (0x40u >> zeros)))
            ++zeros;
        if (zeros <= 3) {
            const uint32_t length = 2 * zeros + 1;
            const uint32_t value = (bits >> (7 - length)) - 1;
            table[bits] = static_cast<uint8_t>(length << 4 | value);
        } else {
            table[bits] = static_cast<uint8_t>(zeros);
        }
    }
    return table;
}

constexpr std::array<uint8_t, 128> kUeTable = MakeUeTable();

} // namespace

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
    reader.cursor = 0;
    const uint32_t high = H264FetchPair(reader);
    reader.cursor = 2;
    reader.cache = high << 16 | H264FetchPair(reader);
    reader.cursor = 4;
    reader.fill = -16;
    if (bitLength >= 8) {
        const uint32_t last = static_cast<uint32_t>(bitLength / 8) - 1;
        uint8_t byte = last < readable ? data[last] : 0;
        while (byte != 0 && !(byte & 1)) {
            byte >>= 1;
            --bitLength;
        }
    }
    reader.bitLength = bitLength;
}

uint32_t H264ReadUe(H264BitReader& reader)
{
    const uint32_t entry = kUeTable[reader.cache >> 25];
    if (entry >> 4) {
        H264ReadBits(reader, static_cast<int>(entry >> 4));
        return entry & 15;
    }
    int zeros = static_cast<int>(entry);
    H264ReadBits(reader, zeros);
    while (!H264ReadBit(reader)) {
        if (++zeros > 31) {
            reader.failed = true;
            return 0;
        }
    }
    return ((1u << zeros) - 1) + H264ReadLongBits(reader, zeros);
}

int32_t H264ReadSe(H264BitReader& reader)
{
    const uint64_t code = H264ReadUe(reader);
    const int64_t magnitude = static_cast<int64_t>((code + 1) / 2);
    return static_cast<int32_t>((code & 1) ? magnitude : -magnitude);
}

uint32_t H264ReadTe(H264BitReader& reader, bool rangeIsOne)
{
    return rangeIsOne ? H264ReadBit(reader) ^ 1u : H264ReadUe(reader);
}

int32_t H264BitPosition(const H264BitReader& reader)
{
    return static_cast<int32_t>(reader.cursor * 8) - 16 + reader.fill;
}

void H264SeekToBit(H264BitReader& reader, int32_t position)
{
    // The reader keeps whole byte pairs: the pair holding the position and the next one, with the
    // bits before the position shifted out and zeros below the last loaded bit.
    const uint32_t pair = static_cast<uint32_t>(position) >> 4;
    const int32_t into = position & 15;
    reader.cursor = 2 * pair;
    const uint32_t high = H264FetchPair(reader);
    reader.cursor += 2;
    const uint32_t low = H264FetchPair(reader);
    reader.cursor += 2;
    reader.cache = (high << 16 | low) << into;
    reader.fill = into - 16;
}

int32_t H264BitsLeft(const H264BitReader& reader)
{
    return reader.bitLength - H264BitPosition(reader) - 1;
}

bool H264MoreRbspData(const H264BitReader& reader)
{
    return H264BitsLeft(reader) > 0;
}

} // namespace quellar
