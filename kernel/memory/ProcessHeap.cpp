/*
 * Passes every request straight to the C run-time heap, adding only a division test that catches a
 * count times size product too large for size_t.
 */
#include "kernel/memory/ProcessHeap.h"

#include <cstdint>
#include <cstdlib>

namespace quellar {

void* MemAlloc(size_t size)
{
    return std::malloc(size);
}

void* MemAllocZeroed(size_t count, size_t size)
{
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    return std::calloc(count, size);
}

void* MemRealloc(void* pointer, size_t size)
{
    return std::realloc(pointer, size);
}

void MemFree(void* pointer)
{
    std::free(pointer);
}

} // namespace quellar
