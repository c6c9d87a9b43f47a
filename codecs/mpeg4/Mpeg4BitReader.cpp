/*
 * Points the reader at a frame and handles its slower moves: the window over the last bytes,
 * stepping back and the start code search.
 */
#include "codecs/mpeg4/Mpeg4BitReader.h"

namespace quellar {

void Mpeg4BitReader::Init(const uint8_t* data, int32_t byteCount)
{
    base = data;
    length = byteCount < 0 ? 0 : byteCount;
    position = 0;
    fullStuffingByteAt = -1;
    lastResyncMarkerAt = -1;
    Load();
}

uint64_t Mpeg4BitReader::WindowAtTail(const uint8_t* base, int32_t length, int64_t at)
{
    uint64_t value = 0;
    const int64_t first = at >> 3;
    for (int64_t byte = first; byte < first + 8; ++byte)
        value = value << 8 | (byte < length ? base[byte] : 0u);
    return value << (at & 7);
}

int32_t Mpeg4BitReader::BytesLeft() const
{
    // A partly read byte counts as used: at bit 9 of 4 bytes, 2 are left. The position may stand
    // 32 bits past the end, hence the floor at 0.
    const int64_t left = int64_t(length) - (BitPosition() + 7) / 8;
    return left < 0 ? 0 : int32_t(left);
}

void Mpeg4BitReader::Rewind32()
{
    SeekToBit(BitPosition() - 32);
}

int32_t Mpeg4BitReader::NextStartCode()
{
    AlignToByte();
    for (int32_t steps = BytesLeft(); steps > 0; --steps) {
        if (Peek(24) == 0x000001) {
            Skip(24);
            return 1;
        }
        Skip(8);
    }
    return 0;
}

} // namespace quellar
