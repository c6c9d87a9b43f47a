#pragma once

#include "media/types/MediaGuid.h"

#include <cstdint>

namespace quellar {

// Little-endian field access for the published format blocks (BITMAPINFOHEADER, VIDEOINFOHEADER,
// VIDEOINFOHEADER2, WAVEFORMATEX, WAVEFORMATEXTENSIBLE). Blocks arrive from the network, so
// they are read field by field at their offsets, never through a structure overlay, and every
// reader checks the block's size before it looks.
namespace LE {
inline uint16_t U16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t U32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline int32_t I32(const uint8_t* p) { return static_cast<int32_t>(U32(p)); }
inline int64_t I64(const uint8_t* p) { return static_cast<int64_t>(U32(p) | (uint64_t(U32(p + 4)) << 32)); }
inline Guid GuidAt(const uint8_t* p)
{
    Guid g;
    for (int i = 0; i < 16; ++i)
        g.bytes[i] = p[i];
    return g;
}

inline void Put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
inline void Put64(uint8_t* p, int64_t v)
{
    Put32(p, static_cast<uint32_t>(v));
    Put32(p + 4, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
}
inline void PutGuid(uint8_t* p, const Guid& g)
{
    for (int i = 0; i < 16; ++i)
        p[i] = g.bytes[i];
}
} // namespace LE

// BITMAPINFOHEADER: 40 bytes, biSize counts any colour table or bit masks after it.
namespace Bih {
constexpr uint32_t kSize = 40;
constexpr uint32_t Size = 0, Width = 4, Height = 8, Planes = 12, BitCount = 14, Compression = 16, SizeImage = 20,
                   XPelsPerMeter = 24, YPelsPerMeter = 28, ClrUsed = 32, ClrImportant = 36;
} // namespace Bih

// VIDEOINFOHEADER and VIDEOINFOHEADER2 up to their bitmap header.
namespace Vih {
constexpr uint32_t RcSource = 0, RcTarget = 16, BitRate = 32, BitErrorRate = 36, AvgTimePerFrame = 40;
constexpr uint32_t kHeaderAt = 48;
constexpr uint32_t InterlaceFlags = 48, CopyProtectFlags = 52, AspectX = 56, AspectY = 60, ControlFlags = 64;
constexpr uint32_t kHeaderAt2 = 72;
} // namespace Vih

// WAVEFORMATEX (18 bytes) and WAVEFORMATEXTENSIBLE (40 bytes).
namespace Wfx {
constexpr uint32_t kSize = 18;
constexpr uint32_t kExtensibleSize = 40;
constexpr uint16_t kExtensibleExtra = 22;
constexpr uint32_t FormatTag = 0, Channels = 2, SamplesPerSec = 4, AvgBytesPerSec = 8, BlockAlign = 12,
                   BitsPerSample = 14, CbSize = 16, ValidBitsPerSample = 18, ChannelMask = 20, SubFormat = 24;
} // namespace Wfx

} // namespace quellar
