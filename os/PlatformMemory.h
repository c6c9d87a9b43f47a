#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quellar::os::PlatformMemory {

// Copies n bytes, overlapping ranges included; n < 1 does nothing. Returns 0.
int32_t Move(void* destination, const void* source, int64_t n);

// Sets exactly n bytes. The byte at address a receives byte (a mod 4) of the pattern, lowest
// byte first, so the pattern's phase follows the address, not the start of the range. Returns 0.
int32_t Fill(void* destination, int64_t n, uint32_t pattern);

// a[i] - b[i] (as unsigned bytes) at the first difference; 0 when equal or n < 1.
int32_t Compare(const void* a, const void* b, int64_t n);

// 1 when some page of the range is not mapped readable / writable, else 0. Answered from the
// process's mapping table; the memory itself is never touched.
int32_t IsBadRead(const void* address, int64_t n);
int32_t IsBadWrite(const void* address, int64_t n);

// The MemAvailable figure of a /proc/meminfo text in bytes (the first such line with digits);
// 0 when there is none. A figure too large for 64 bits saturates.
int64_t MemAvailableIn(std::string_view meminfo);
// Available physical memory in bytes, at most 0x7FFFFFFF.
int32_t AvailablePhysical();
// The larger of available address space (unlimited counts as 0x7FFFFFFF) and physical memory.
int32_t AvailableMemory();
// AvailableMemory with the physical figure the caller has just read from AvailablePhysical, which
// spares a second reading of the system's memory figures.
int32_t AvailableMemoryWith(int32_t physical);

// A private anonymous mapping of n + 32 bytes; the block starts 32 bytes in, the header keeps
// the mapping's length. Null when the mapping cannot be made.
void* AllocShared(size_t n);
// AllocShared for a block that one allocation uses whole: a large one starts on a huge-page
// boundary, so every whole 2 MiB of it can be faulted in at once. Not for blocks used only in
// part (a bank of small blocks), which a huge page would make resident for little use.
void* AllocSharedWhole(size_t n);
// Unmaps a block from AllocShared: 0, or -1 for null.
int32_t FreeShared(void* block);
// The bytes a block from AllocShared can hold: what it was made or last resized for.
size_t SharedCapacity(const void* block);
// Gives a block from AllocShared n bytes by moving its pages rather than their contents (the
// block may move). The new block, or null when the mapping cannot be changed; the old block is
// untouched then.
void* ResizeShared(void* block, size_t n);

} // namespace quellar::os::PlatformMemory
