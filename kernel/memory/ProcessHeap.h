#pragma once

#include <cstddef>

namespace quellar {

// The process-heap primitives the codec libraries call directly: the C run-time heap
// underneath, nothing of the services' pool or banks.
void* MemAlloc(size_t size);
// count x size bytes, zero-filled; null on failure, and null when count x size overflows.
void* MemAllocZeroed(size_t count, size_t size);
void* MemRealloc(void* pointer, size_t size);
void MemFree(void* pointer);

} // namespace quellar
