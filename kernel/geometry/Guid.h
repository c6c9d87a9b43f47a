#pragma once

#include <cstdint>
#include <cstring>

namespace quellar {

// A GUID in the Windows byte order: Data1 little-endian 32-bit, Data2 and Data3 little-endian
// 16-bit, Data4 as written. Media types compare and serialise these bytes as they stand.
struct Guid {
    uint8_t bytes[16];

    static constexpr Guid Make(uint32_t data1, uint16_t data2, uint16_t data3, uint8_t a, uint8_t b, uint8_t c,
        uint8_t d, uint8_t e, uint8_t f, uint8_t g, uint8_t h)
    {
        return Guid {{static_cast<uint8_t>(data1), static_cast<uint8_t>(data1 >> 8), static_cast<uint8_t>(data1 >> 16),
            static_cast<uint8_t>(data1 >> 24), static_cast<uint8_t>(data2), static_cast<uint8_t>(data2 >> 8),
            static_cast<uint8_t>(data3), static_cast<uint8_t>(data3 >> 8), a, b, c, d, e, f, g, h}};
    }

    uint32_t Data1() const
    {
        return bytes[0] | (uint32_t(bytes[1]) << 8) | (uint32_t(bytes[2]) << 16) | (uint32_t(bytes[3]) << 24);
    }

    friend bool operator==(const Guid& a, const Guid& b) { return std::memcmp(a.bytes, b.bytes, 16) == 0; }
};
static_assert(sizeof(Guid) == 16);

// A four-character code in memory order: the first character is the lowest byte.
constexpr uint32_t FourCC(const char (&code)[5])
{
    return uint32_t(uint8_t(code[0])) | (uint32_t(uint8_t(code[1])) << 8) | (uint32_t(uint8_t(code[2])) << 16)
        | (uint32_t(uint8_t(code[3])) << 24);
}

// The FOURCC-form GUID: Data1 holds a FOURCC or a WAVE format tag, the rest is the fixed tail
// 0000-0010-8000-00AA00389B71.
constexpr Guid FourCCGuid(uint32_t fourcc)
{
    return Guid::Make(fourcc, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
}

} // namespace quellar
