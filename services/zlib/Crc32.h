#pragma once

#include <cstddef>
#include <cstdint>

namespace quellar {

// The CRC-32 of ZIP, gzip and PNG (zlib's crc32), continued from `crc` over `size` bytes. Long
// runs are folded with carry-less multiplication where the processor has it, several times faster
// than zlib's table loop: checking a large archive member otherwise costs a good part of inflating it.
uint32_t UpdateCrc32(uint32_t crc, const uint8_t* data, size_t size);

} // namespace quellar
