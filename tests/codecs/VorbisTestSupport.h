#pragma once

// Vorbis test streams: Tremor's own file-level decoding as
// the reference, and the format blocks of the three kinds.

#include "tests/codecs/OggPackets.h"

#include <cstdint>
#include <vector>

namespace quellar::testing {

// The file decoded by the library's own reader (ov_read), interleaved 16-bit samples.
std::vector<int16_t> TremorFileSamples(const std::vector<uint8_t>& file);
// zlib-compressed bytes expanded.
std::vector<uint8_t> Inflate(const std::vector<uint8_t>& compressed);

// The format block of a kind; kinds 1 and 3 carry the three headers behind it.
std::vector<uint8_t> VorbisFormatBlock(int32_t kind, uint32_t channels, uint32_t rate,
    const std::vector<Packet>& headers, uint16_t blockAlign = 1);

} // namespace quellar::testing
