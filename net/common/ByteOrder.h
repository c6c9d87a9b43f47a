/*
 * Assembles and splits integers by shifting single bytes, so the result depends neither on the
 * byte order of the machine nor on the alignment of the pointer. No lengths are checked; the
 * caller must provide 2, 4 or 8 bytes.
 */
#pragma once

#include <cstdint>

namespace quellar {

// Little-endian fields of the wire formats, read and written byte by byte.

inline uint16_t LoadLE16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

inline uint32_t LoadLE32(const uint8_t* bytes)
{
    // Widened before shifting, as a top byte of 0x80 or more would otherwise reach the sign bit of
    // int.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8
        | static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

inline uint64_t LoadLE64(const uint8_t* bytes) { return LoadLE32(bytes) | uint64_t(LoadLE32(bytes + 4)) << 32; }

inline void StoreLE16(uint8_t* bytes, uint16_t value)
{
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
}

inline void StoreLE32(uint8_t* bytes, uint32_t value)
{
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
    bytes[2] = static_cast<uint8_t>(value >> 16);
    bytes[3] = static_cast<uint8_t>(value >> 24);
}

inline void StoreLE64(uint8_t* bytes, uint64_t value)
{
    StoreLE32(bytes, static_cast<uint32_t>(value));
    StoreLE32(bytes + 4, static_cast<uint32_t>(value >> 32));
}

} // namespace quellar
