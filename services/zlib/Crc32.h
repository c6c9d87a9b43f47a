#pragma once

#include <cstddef>
#include <cstdint>

namespace quellar {

// The CRC-32 of ZIP, gzip and PNG (zlib's crc32), continued from `crc` over `size` bytes. Long
// runs are folded with carry-less multiplication where the processor has it, several times faster
// than zlib's table loop: checking a large archive member otherwise costs a good part of inflating it.
uint32_t UpdateCrc32(uint32_t crc, const uint8_t* data, size_t size);

// Copies `size` bytes into memory that is not read again soon, with stores that bypass the
// processor's cache, and continues the CRC-32 over them: where the processor folds 512 bits at a
// time both happen in one pass over the source, so checking a member costs little beyond its copy.
uint32_t StreamCopyWithCrc32(uint32_t crc, uint8_t* destination, const uint8_t* source, size_t size);

} // namespace quellar
