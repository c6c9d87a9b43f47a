#include "kernel/memory/CowArray.h"

#include "kernel/object/ObjectBase.h"
#include "kernel/services/QuellarServices.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace quellar {

namespace {

constexpr int64_t kHeaderBytes = sizeof(CowArray);

QuellarServices& Services()
{
    return *ProcessServices();
}

// The heap buffer for elementBytes: the smallest power of two that also holds the header.
int64_t HeapBytesFor(int64_t elementBytes)
{
    int64_t bytes = 1;
    while (bytes < elementBytes + kHeaderBytes)
        bytes <<= 1;
    return bytes;
}

CowArray* AllocateHeap(int64_t bufferBytes, int32_t length)
{
    // The capacity is an int32: a buffer it cannot describe is refused, never wrapped.
    if (bufferBytes - kHeaderBytes > INT32_MAX)
        return nullptr;
    void* memory = Services().Alloc(static_cast<size_t>(bufferBytes));
    if (!memory)
        return nullptr;
    return new (memory) CowArray {0, static_cast<int32_t>(bufferBytes - kHeaderBytes), length, 1};
}

// The elements and their terminator.
void CopyElements(CowArray* destination, const CowArray* source, int32_t elementSize)
{
    std::memcpy(destination->elements(), source->elements(),
        static_cast<size_t>(source->length + 1) * static_cast<size_t>(elementSize));
}

void ReleaseShare(CowArray* array)
{
    if (--array->shareCount == 0 && !array->isStatic)
        Services().Free(array);
}

// Moves a sole owner's heap array into a new buffer of bufferBytes.
CowArray* MoveToHeap(CowArray* array, int64_t bufferBytes, int32_t elementSize)
{
    CowArray* moved = AllocateHeap(bufferBytes, array->length);
    if (!moved)
        return nullptr;
    CopyElements(moved, array, elementSize);
    Services().Free(array);
    return moved;
}

} // namespace

CowArray* CowArray::Create(void* buffer, int32_t count, int32_t elementSize)
{
    const int64_t bytes = static_cast<int64_t>(count) * elementSize;
    if (buffer)
        return new (buffer) CowArray {1, static_cast<int32_t>(bytes - kHeaderBytes), 0, 1};
    return AllocateHeap(HeapBytesFor(bytes), 0);
}

bool CowArray::MakeUnique(CowArray*& array, int32_t index, int32_t elementSize)
{
    CowArray* writable = nullptr;
    if (!array) {
        writable = Create(nullptr, index + elementSize, elementSize);
    } else if (array->shareCount == 1) {
        writable = Reserve(array, index + 1, elementSize);
    } else {
        const int64_t count = std::max(array->length, index) + 1;
        writable = AllocateHeap(HeapBytesFor(count * elementSize), array->length);
        if (writable) {
            CopyElements(writable, array, elementSize);
            ReleaseShare(array);
        }
    }
    if (!writable)
        return false;
    array = writable;
    return true;
}

CowArray* CowArray::Reserve(CowArray* array, int32_t count, int32_t elementSize)
{
    if (count == 0) {
        if (array)
            ReleaseShare(array);
        return nullptr;
    }
    if (!array)
        return Create(nullptr, count, elementSize);

    const int64_t bytes = static_cast<int64_t>(count) * elementSize;
    if (bytes <= array->capacity) {
        if (array->isStatic)
            return array;
        // count may name an element well inside the array: a smaller buffer must still take every
        // element the move copies.
        const int64_t kept = std::max<int64_t>(count, array->length + 1);
        const int64_t needed = HeapBytesFor(kept * elementSize);
        if (array->capacity + kHeaderBytes <= 2 * needed)
            return array;
        return MoveToHeap(array, needed, elementSize);
    }

    const int64_t needed = HeapBytesFor(bytes);
    if (!array->isStatic)
        return MoveToHeap(array, needed, elementSize);
    // The caller's buffer stays as it was: the caller may still read it.
    CowArray* copy = AllocateHeap(needed, array->length);
    if (copy)
        CopyElements(copy, array, elementSize);
    return copy;
}

CowArray* CowArray::Share(CowArray* array)
{
    if (array)
        ++array->shareCount;
    return array;
}

int32_t CowArray::Capacity(const CowArray* array)
{
    return array ? array->capacity : 0;
}

} // namespace quellar
