#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/geometry/Guid.h"
#include "kernel/object/MediaInterfaces.h"
#include "net/common/ByteOrder.h"
#include "net/xstream/PacketBits.h"

#include <cstdint>

namespace quellar {

// The X-stream container: full records with a 32-byte checked header, padded to 16 bytes, and
// (in compressed streams) bit-packed compact sample headers in place of sample records.

namespace XStreamFlags {
constexpr uint32_t Fast = 1;
constexpr uint32_t Compressed = 2;
constexpr uint32_t AbsTime = 4;
constexpr uint32_t ManualQuality = 8;
constexpr uint32_t Type2 = 16;
constexpr uint32_t Extended = 32;
constexpr uint32_t Extended2 = 64;
} // namespace XStreamFlags

namespace XStreamGuid {
constexpr Guid Header = Guid::Make(0x96b2ec79, 0xd899, 0x4d59, 0xa9, 0xdd, 0x18, 0x8c, 0xe2, 0xa9, 0xc7, 0xd4);
constexpr Guid Info = Guid::Make(0x6a096ac7, 0x56e3, 0x4217, 0x92, 0xb0, 0xcb, 0x59, 0x2b, 0xff, 0x93, 0xb1);
constexpr Guid InfoType2 = Guid::Make(0x6a096ac7, 0xe6c3, 0x4b25, 0x9b, 0x04, 0x8e, 0xa6, 0x73, 0x25, 0xbf, 0x40);
constexpr Guid Index = Guid::Make(0x5a099737, 0xcb3a, 0x4cea, 0x93, 0xbc, 0xe3, 0x31, 0x56, 0x48, 0xe2, 0x62);
constexpr Guid DataStart = Guid::Make(0xed422a95, 0x522d, 0x4a35, 0x9f, 0xb7, 0x63, 0x08, 0x4c, 0x36, 0x24, 0xcd);
constexpr Guid Sample = Guid::Make(0xb3ef4bb0, 0xf43e, 0x408a, 0xa5, 0x16, 0xea, 0x60, 0xbb, 0x59, 0x47, 0xd3);
constexpr Guid SampleMs = Guid::Make(0xb3ef4bb0, 0x54e6, 0x4836, 0x91, 0xbf, 0x33, 0xa5, 0x8b, 0x4d, 0xd7, 0x13);
constexpr Guid IndexChunk = Guid::Make(0xc468f52a, 0xbb18, 0x4f3f, 0xb9, 0x41, 0xc0, 0x72, 0xfa, 0x15, 0xeb, 0x67);
constexpr Guid Time = Guid::Make(0x403e7387, 0x8a0b, 0x40fe, 0xa5, 0x28, 0xc6, 0x51, 0xbe, 0xb6, 0xa7, 0x5e);
constexpr Guid TimeOffset = Guid::Make(0x8a2be35a, 0x9088, 0x488a, 0xbe, 0xdd, 0x11, 0xc1, 0x8d, 0x93, 0xa3, 0xcf);
constexpr Guid Statistics = Guid::Make(0x145ce9a1, 0x6bfa, 0x4861, 0xb0, 0x8b, 0x88, 0x9b, 0x64, 0x24, 0xef, 0x8d);
constexpr Guid End = Guid::Make(0xa2dbb6a5, 0x79bb, 0x42a5, 0x86, 0x26, 0x83, 0xbb, 0x85, 0x83, 0x92, 0x69);
} // namespace XStreamGuid

namespace XStreamLayout {
constexpr int32_t HeaderSize = 32;
constexpr uint32_t SyncWord = 0xAE4E661F;
constexpr uint32_t Constant = 3380;
constexpr int32_t HeaderRecordSize = 40;
constexpr int32_t InfoFixedSize = 120;
constexpr int32_t MediaTypeOffset = 48;
constexpr int32_t MediaTypeSize = 72;
constexpr int32_t SampleHeadSize = 56;
constexpr int32_t IndexRecordSize = 2448;
constexpr int32_t IndexEntriesOffset = 48;
constexpr int32_t IndexMaxEntries = 150;
constexpr int32_t ChunkRecordSize = 7240;
constexpr int32_t ChunkEntriesOffset = 40;
constexpr int32_t ChunkMaxEntries = 450;
constexpr int32_t IndexEntrySize = 16;
constexpr int32_t TimeRecordSize = 48;
constexpr int32_t TimeOffsetRecordMinSize = 40;
constexpr int32_t StatisticsRecordSize = 56;
// Records above this size are taken as damaged: a size field is never trusted with the memory
// a reader would set aside for it.
constexpr int32_t DefaultRecordLimit = 16 * 1024 * 1024;
// The value of the first 4 bits of a compact header; no record GUID starts with it.
constexpr uint32_t CompactMark = 2;
} // namespace XStreamLayout

// The bytes a record of `size` bytes occupies.
constexpr int64_t PaddedRecordSize(int64_t size) { return (size + 15) & ~int64_t(15); }

// Fills the 32-byte record header: GUID, size, sum, sync word and constant.
void WriteRecordHeader(uint8_t* out, const Guid& type, uint32_t size);
// The record size a header announces, or -1 when the header is damaged: wrong sum, sync word or
// constant, or a size below the header's own or above `limit`.
int32_t CheckRecordHeader(const uint8_t* header, int32_t limit);
Guid RecordType(const uint8_t* record);
bool IsRecordType(const uint8_t* record, const Guid& type);

// The 72-byte media type form of a stream record. Encoding writes the companion as 0 and the
// format pointer as the record offset of the format block.
void EncodeMediaType(uint8_t* out, const MediaTypeRecord& type);
// Reads the media type of a stream record of `recordSize` bytes. The format block must lie
// inside the record and match the size field; `out.pbFormat` then points into the record.
// False when it does not.
bool DecodeMediaType(const uint8_t* record, int32_t recordSize, MediaTypeRecord& out);

// One sample header as a compact packet carries it.
struct CompactHeader {
    uint32_t stream = 0;
    uint32_t length = 0;
    uint32_t flags = 0;
    // Without SampleNoTime: absolute (milliseconds) or a delta from the last absolute time.
    bool absolute = false;
    int64_t ms = 0;
    int32_t headerBytes = 0;
};

enum class CompactParse { Complete, Incomplete, NotCompact };

// Writes a header into `writer` (reset first); `streamFlags` chooses the flag form, the time
// extension and the check.
void EncodeCompactHeader(PacketBitWriter& writer, uint32_t streamFlags, const CompactHeader& header);
// NotCompact when the first 4 bits are not the mark or the check fails; Incomplete when the
// bytes end inside the header.
CompactParse DecodeCompactHeader(const uint8_t* data, int32_t count, uint32_t streamFlags, CompactHeader& out);

} // namespace quellar
