#pragma once

#include <cstdint>

namespace quellar {

// A copy-on-write array of fixed-size elements. It can start in a buffer the caller supplies
// (typically on the stack) and moves to the heap only when it outgrows it, so a short-lived text
// builder never allocates. A reference is a pointer to the header below, or null for an empty
// array; the elements follow the header, and a terminating element follows the last one (copies
// move length + 1 elements). The element size is given on every call.
// Not locked: the share count is a plain count, and the owners serialise their use.
struct CowArray {
    uint8_t isStatic;    // 1 when the buffer was supplied by the caller and is never freed
    int32_t capacity;    // bytes available for elements
    int32_t length;      // elements in use
    uint16_t shareCount;

    uint8_t* elements() { return reinterpret_cast<uint8_t*>(this + 1); }
    const uint8_t* elements() const { return reinterpret_cast<const uint8_t*>(this + 1); }

    // With a buffer of count * elementSize bytes (4-byte aligned): sets the header up in place.
    // Without: a heap buffer of the smallest power of two that holds count elements and the
    // header. Null when no memory was returned.
    static CowArray* Create(void* buffer, int32_t count, int32_t elementSize);

    // Makes element index writable, replacing the reference when the array is shared, missing or
    // too small. False (the reference unchanged) when no memory was returned.
    static bool MakeUnique(CowArray*& array, int32_t index, int32_t elementSize);

    // The sole owner's resize to hold count elements. Count 0 releases this owner's share and
    // yields null. A heap buffer moves when it is too small or more than twice the size needed;
    // a caller's buffer is never written once outgrown: the array is copied to the heap. Returns
    // the reference to use from now on, or null (the array unchanged) when no memory was returned.
    static CowArray* Reserve(CowArray* array, int32_t count, int32_t elementSize);

    // One more owner of the same array; null stays null.
    static CowArray* Share(CowArray* array);

    // Bytes available for elements; 0 for the empty array.
    static int32_t Capacity(const CowArray* array);
};
static_assert(sizeof(CowArray) == 16);

} // namespace quellar
