/*
 * Holds the GUIDs and numeric codes by which media types are recognised. A type is identified by
 * three GUIDs: major type, subtype and format type, the last telling how its format block is laid
 * out. Many are made from a 32-bit code plus a shared tail, so code and GUID convert both ways.
 * Matching is exact, so a single changed digit stops a type from being recognised.
 */
#pragma once

#include "kernel/geometry/Guid.h"

#include <cstring>

namespace quellar {

inline bool HasFourCCTail(const Guid& guid)
{
    // The code fills bytes 0 to 3, so a GUID built from code 0 supplies the 12 bytes to compare.
    // Numeric codes such as the PCM tag pass too, not only four-character ones.
    const Guid tail = FourCCGuid(0);
    return std::memcmp(guid.bytes + 4, tail.bytes + 4, 12) == 0;
}

namespace MediaGuids {
constexpr Guid Null {};

constexpr Guid MajorVideo = FourCCGuid(FourCC("vids"));
constexpr Guid MajorAudio = FourCCGuid(FourCC("auds"));
constexpr Guid MajorText = FourCCGuid(FourCC("txts"));
constexpr Guid SideStreamMajorType = Guid::Make(0x6f424e63, 0x544f, 0x4dc0, 0xb7, 0x53, 0xb2, 0xbd, 0xe3, 0x08, 0x8f, 0x6d);
constexpr Guid DataStreamMajorType = Guid::Make(0x864efc79, 0x591c, 0x424a, 0xbb, 0x79, 0xf4, 0x48, 0xe1, 0xc6, 0xe4, 0xa0);

// These subtypes share a tail and differ in the first field alone. The tail does not imply RGB:
// SubtypeNone and SubtypeMPEG1Video are built here as well.
constexpr Guid RgbSubtype(uint32_t data1)
{
    return Guid::Make(data1, 0x524f, 0x11ce, 0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70);
}
constexpr Guid SubtypeRGB1 = RgbSubtype(0xe436eb78);
constexpr Guid SubtypeRGB4 = RgbSubtype(0xe436eb79);
constexpr Guid SubtypeRGB8 = RgbSubtype(0xe436eb7a);
// 565 comes before 555 in this numbering, so the subtype cannot be worked out by counting up
// through bit depths.
constexpr Guid SubtypeRGB565 = RgbSubtype(0xe436eb7b);
constexpr Guid SubtypeRGB555 = RgbSubtype(0xe436eb7c);
constexpr Guid SubtypeRGB24 = RgbSubtype(0xe436eb7d);
constexpr Guid SubtypeRGB32 = RgbSubtype(0xe436eb7e);
constexpr Guid SubtypeNone = RgbSubtype(0xe436eb8e);
// YV12 stores the V plane before the U plane; IYUV and I420 share one layout with U first. Mixing
// them up swaps the colours but not the frame size.
constexpr Guid SubtypeYV12 = FourCCGuid(FourCC("YV12"));
constexpr Guid SubtypeIYUV = FourCCGuid(FourCC("IYUV"));
constexpr Guid SubtypeI420 = FourCCGuid(FourCC("I420"));
// Codes are case-sensitive: lower-case "avc1" makes a different GUID.
constexpr Guid SubtypeAVC1 = FourCCGuid(FourCC("AVC1"));
// Audio subtypes put the wave format tag where video puts a FOURCC, so this 1 matches kWaveTagPcm.
constexpr Guid SubtypePCM = FourCCGuid(1);
constexpr Guid VorbisAudioSubtype = FourCCGuid(0x474F);
constexpr Guid SideVideoSubtype = Guid::Make(0xa6e36f17, 0x68c8, 0x4151, 0xa5, 0x4c, 0x98, 0x07, 0x99, 0x7f, 0xa1, 0x6e);
constexpr Guid PrivatePlanarSubtype = Guid::Make(0xff61f76a, 0xaa6e, 0x4d9d, 0x88, 0x41, 0xfd, 0xe6, 0x65, 0x0f, 0xf1, 0xe3);

// The DVD graph's encrypted-pack major type and the MPEG video subtypes it carries.
constexpr Guid MajorDvdEncryptedPack = Guid::Make(0xed0b916a, 0x044d, 0x11d1, 0xaa, 0x78, 0x00, 0xc0, 0x4f, 0xc3, 0x1d, 0x60);
constexpr Guid SubtypeMPEG1Video = RgbSubtype(0xe436eb81);
constexpr Guid SubtypeMPEG2Video = Guid::Make(0xe06d8026, 0xdb46, 0x11cf, 0xb4, 0xd1, 0x00, 0x80, 0x5f, 0x6c, 0xbb, 0xea);

constexpr Guid FormatNone = Guid::Make(0x0f6417d6, 0xc318, 0x11d0, 0xa4, 0x3f, 0x00, 0xa0, 0xc9, 0x22, 0x31, 0x96);
// Differs from FormatWaveFormatEx and FormatMPEGVideo only in the last digit of the first field,
// so compare whole GUIDs.
constexpr Guid FormatVideoInfo = Guid::Make(0x05589f80, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);
constexpr Guid FormatVideoInfo2 = Guid::Make(0xf72a76a0, 0xeb0a, 0x11d0, 0xac, 0xe4, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba);
constexpr Guid FormatWaveFormatEx = Guid::Make(0x05589f81, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);
constexpr Guid FormatMPEGVideo = Guid::Make(0x05589f82, 0xc356, 0x11ce, 0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a);
constexpr Guid FormatMPEG2Video = Guid::Make(0xe06d80e3, 0xdb46, 0x11cf, 0xb4, 0xd1, 0x00, 0x80, 0x5f, 0x6c, 0xbb, 0xea);
} // namespace MediaGuids

// biCompression values besides the FOURCCs.
namespace Compression {
constexpr uint32_t Rgb = 0;
constexpr uint32_t BitFields = 3;
constexpr uint32_t PrivatePlanar = 0x3231D659;
} // namespace Compression

constexpr uint16_t kWaveTagPcm = 1;
// Marks the extensible wave layout, where the actual sample format is given by a GUID later in the
// structure and not by the tag.
constexpr uint16_t kWaveTagExtensible = 0xFFFE;

} // namespace quellar
