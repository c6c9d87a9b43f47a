#pragma once

#include <cstddef>
#include <cstdint>

namespace quellar {

// Row addressing and byte helpers of the pixel-buffer code.

// For a bottom-up image (rows < 0) negates rows and stride and returns the address of the last
// row in memory, which is the top row; otherwise returns firstRow unchanged.
uint8_t* NormalizeRowOrder(uint8_t* firstRow, int32_t* stride, int32_t* rows);
// The byte offset of a row. An odd number of negative arguments marks a bottom-up image, whose
// first row lies last in memory.
int64_t RowOffset(int32_t stride, int32_t row, int32_t height);
// Writes the little-endian pattern bytes / 4 times, then its first bytes % 4 bytes, starting at
// destination whatever its alignment; returns the address behind the whole groups.
uint8_t* FillPattern32(void* destination, int32_t bytes, uint32_t pattern);
// 0 when the first n bytes are equal (or n < 1); else 1 or -1 by the first differing byte taken
// unsigned.
int32_t CompareBytes(const void* a, const void* b, int32_t n);
void* MemCopy(void* destination, const void* source, size_t n);
void* MemMove(void* destination, const void* source, size_t n);
// The copy and fill of the services' system view, which keeps its byte counters; -1 without a
// services object.
int32_t KernelMemMove(void* destination, const void* source, int64_t n);
int32_t KernelMemFill(void* destination, int64_t n, uint32_t value);

} // namespace quellar
