#include "codecs/mpeg4/Mpeg4BitReader.h"

namespace quellar {

void Mpeg4BitReader::Init(const uint8_t* data, int32_t byteCount)
{
    base = data;
    next = data;
    length = byteCount < 0 ? 0 : byteCount;
    cache = 0;
    consumed = 32;
    fullStuffingByteAt = -1;
    lastResyncMarkerAt = -1;
    Refill();
}

uint32_t Mpeg4BitReader::ReadLong(int count)
{
    if (count <= 16)
        return Read(count);
    const uint32_t high = Read(16);
    return high << (count - 16) | Read(count - 16);
}

uint32_t Mpeg4BitReader::PeekLong(int count) const
{
    Mpeg4BitReader copy = *this;
    return copy.ReadLong(count);
}

int32_t Mpeg4BitReader::BytesLeft() const
{
    const int64_t left = int64_t(length) - (BitPosition() + 7) / 8;
    return left < 0 ? 0 : int32_t(left);
}

void Mpeg4BitReader::SeekToBit(int64_t position)
{
    if (position < 0)
        position = 0;
    int64_t byte = position / 8;
    if (byte > length)
        byte = length;
    const int32_t bits = int32_t(position - byte * 8);
    next = base + byte;
    cache = 0;
    consumed = 32;
    Refill();
    Skip(bits > 32 ? 32 : bits);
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
