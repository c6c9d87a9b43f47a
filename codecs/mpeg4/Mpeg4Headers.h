#pragma once

#include "codecs/mpeg4/Mpeg4DecoderCore.h"

#include <cstdint>

// The configuration, VOP and video packet headers of MPEG-4 part 2 (ISO/IEC 14496-2). Each reads
// from the reader and fills the stream state; results are 0 or the core's negative codes.

namespace quellar {

// The picture size a VOL inside the stream must keep (0 x 0: none yet).
struct Mpeg4SizeLock {
    int32_t width = 0;
    int32_t height = 0;
};

// The headers in front of a VOP, up to and including its start code (0xB6).
int32_t ParseMpeg4Headers(Mpeg4StreamState& stream, Mpeg4BitReader& reader, Mpeg4SizeLock lock);
int32_t ParseVisualObjectSequence(Mpeg4StreamState& stream, Mpeg4BitReader& reader);
// -3 for a visual object that is not video, -4 for a bad verid.
int32_t ParseVisualObject(Mpeg4StreamState& stream, Mpeg4BitReader& reader);
// At the VOL start code. -4 for a refused or malformed VOL.
int32_t ParseVolHeader(Mpeg4StreamState& stream, Mpeg4BitReader& reader);
// Up to 64 values in zigzag order, stored at their raster positions.
void ReadQuantMatrix(Mpeg4BitReader& reader, uint8_t* matrix);
int32_t ParseGovHeader(Mpeg4StreamState& stream, Mpeg4BitReader& reader);
// The headers in front of the VOP and the VOP header; in probe mode it stops after the coding type.
int32_t ParseVopHeader(Mpeg4StreamState& stream, Mpeg4BitReader& reader, bool probe, Mpeg4SizeLock lock);

// The resync marker length of the current VOP: 17 for I, 16 + vop_fcode_forward for P, the larger of
// 18 and 16 + the larger fcode for B.
int32_t ResyncMarkerLength(const Mpeg4StreamState& stream);
// At a macroblock boundary: reads a video packet header when stuffing and a resync marker follow
// (found 1), else leaves the position and sets found 0. -4 for a refused header.
int32_t ParseVideoPacketHeader(Mpeg4DecoderCore& core, int32_t& found);
// After a macroblock error: places the reader in front of the next resync marker's stuffing. 1 found,
// 0 none (a start code or the end comes first).
int32_t FindResyncMarker(Mpeg4DecoderCore& core);

// The bit length of value, at least 1: the width of vop_time_increment for resolution - 1 and of
// macroblock_number for the macroblock count - 1.
int32_t BitLengthAtLeastOne(uint32_t value);

} // namespace quellar
