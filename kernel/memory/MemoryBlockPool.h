#pragma once

#include "kernel/memory/MemoryStatusRecord.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quellar {

// The pool of fixed 96-byte blocks made once at start-up. Every block is an 8-byte
// header {next: 32-bit offset from the pool base to the next free block's user area, or 0 for the
// last free block; check word 12,345,678} followed by its 96-byte user area, 104 bytes apart, so
// every user area is 8-byte aligned. A block in use has next all ones and the check word intact.
// No link can be all ones or 0 (a user area lies 8 bytes into its block), so a free block is
// never mistaken for one in use, not even the last of the free list.
//
// Not thread-safe: the memory manager calls it under its memory lock.
class MemoryBlockPool {
public:
    static constexpr size_t kBlockSize = 96;
    static constexpr size_t kHeaderSize = 8;
    static constexpr size_t kStride = kBlockSize + kHeaderSize; // 104
    static constexpr uint32_t kCheckWord = 12'345'678;
    // The next word of a block in use.
    static constexpr uint32_t kInUse = 0xFFFF'FFFF;
    // The next word of the last free block.
    static constexpr uint32_t kEndOfList = 0;
    // The pool of the services when there is enough memory: 35,446 blocks.
    static constexpr size_t kStandardBytes = 3'686'400;

    // Maps `bytes` with PlatformMemory::AllocShared; every block is on the free list in address
    // order (headers are written lazily, just ahead of the list's head). 0 bytes, too few bytes for one block, or a failed mapping: no pool, and
    // every request is refused.
    explicit MemoryBlockPool(size_t bytes);
    ~MemoryBlockPool();
    MemoryBlockPool(const MemoryBlockPool&) = delete;
    MemoryBlockPool& operator=(const MemoryBlockPool&) = delete;

    bool exists() const { return base_ != nullptr; }
    // True when p lies anywhere inside the pool's memory.
    bool Contains(const void* p) const
    {
        auto* byte = static_cast<const unsigned char*>(p);
        return base_ && byte >= base_ && byte < base_ + bytes_;
    }

    // A block for n <= 96 bytes, or null when n is larger, the
    // pool is exhausted (or absent) or the head block's check word is damaged. Every request of at
    // most 96 bytes that finds a head is counted, even when the check word refuses it.
    void* Alloc(size_t n);
    // Releases a pool block: true when it was in use and went to the head of the free list, false
    // when it was not (already free, damaged, or not a block's user area); nothing changes then.
    bool Free(void* p);
    // True when p is the user area of a block in use.
    bool IsInUse(const void* p) const
    {
        const unsigned char* header = HeaderOf(p);
        return header && ReadWord(header + kCheckWordAt) == kCheckWord && ReadWord(header + kNextWord) == kInUse;
    }
    // Counts a request served by a block the caller already holds (Realloc within 96 bytes).
    void CountRequest(size_t n);

    // A private list of free blocks, linked exactly like the free list, through which one thread
    // allocates and frees without the memory lock. Its blocks stay free in every respect: their
    // headers say so and freeCount counts them; only the list they hang on differs.
    struct Run {
        unsigned char* head = nullptr;
        int32_t count = 0;
    };
    // Moves up to `want` blocks from the head of the free list to the end of `run`, in list order,
    // stopping before a block whose check word is damaged; answers how many moved.
    int32_t TakeInto(Run& run, int32_t want);
    // Moves the first `count` blocks of `run` back to the head of the free list.
    void GiveBack(Run& run, int32_t count);
    // The head of `run`, flagged in use, or null when the run is empty or its head's check word is
    // damaged (the block then stays, as the free list's head would). Touches only the blocks.
    void* AllocFrom(Run& run) const
    {
        if (!run.head)
            return nullptr;
        unsigned char* header = run.head - kHeaderSize;
        if (ReadWord(header + kCheckWordAt) != kCheckWord)
            return nullptr;
        unsigned char* block = run.head;
        run.head = Follow(ReadWord(header + kNextWord));
        run.count = run.head ? run.count - 1 : 0;
        WriteWord(header + kNextWord, kInUse);
        return block;
    }
    // Puts a block in use at the head of `run`: false, changing nothing, when p is not a block in
    // use. Touches only the blocks.
    bool FreeTo(Run& run, void* p) const
    {
        if (!IsInUse(p))
            return false;
        auto* block = static_cast<unsigned char*>(p);
        WriteWord(block - kHeaderSize + kNextWord, LinkTo(run.head));
        run.head = block;
        ++run.count;
        return true;
    }
    // Brings the counters up to date with what runs did since they were last accounted: `taken`
    // blocks left them (net of those freed into them), at most `peakTaken` at once, for `requests`
    // requests of `bytes` bytes.
    void Account(int64_t taken, int64_t peakTaken, uint64_t requests, uint64_t bytes);

    // The counters behind the pool's figures.
    struct Figures {
        int32_t freeCount = 0;
        int32_t minFreeCount = 0;
        uint64_t bytesRequested = 0;
        uint64_t requests = 0;
    };
    Figures figures() const { return {freeCount_, minFreeCount_, bytesRequested_, requests_}; }

    // The pool columns of MemoryStatusRecord (kind other than 0); the record is not cleared.
    void FillStatus(MemoryStatusRecord& record) const { FillStatus(record, figures()); }
    // The same from counters the caller brought up to date.
    void FillStatus(MemoryStatusRecord& record, const Figures& figures) const;

    unsigned char* base() const { return base_; }
    size_t bytes() const { return bytes_; }
    int32_t blockCount() const { return blockCount_; }
    int32_t freeCount() const { return freeCount_; }
    int32_t minFreeCount() const { return minFreeCount_; }
    int32_t blocksInUse() const { return blockCount_ - freeCount_; }
    uint64_t bytesRequested() const { return bytesRequested_; }
    uint64_t requests() const { return requests_; }

private:
    // The header of the block whose user area is p, or null when p is not a block's user area.
    unsigned char* HeaderOf(const void* p) const
    {
        if (!Contains(p))
            return nullptr;
        const size_t offset = static_cast<size_t>(static_cast<const unsigned char*>(p) - base_);
        if (offset % kStride != kHeaderSize || offset / kStride >= static_cast<size_t>(blockCount_))
            return nullptr;
        return base_ + offset - kHeaderSize;
    }
    static uint32_t ReadWord(const unsigned char* at)
    {
        uint32_t value = 0;
        std::memcpy(&value, at, sizeof value);
        return value;
    }
    static void WriteWord(unsigned char* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }
    // The block a next word names; null for the end of a list or a damaged link, which ends the
    // list rather than the process.
    unsigned char* Follow(uint32_t next) const
    {
        return next != kEndOfList && next < bytes_ && HeaderOf(base_ + next) ? base_ + next : nullptr;
    }
    uint32_t LinkTo(const unsigned char* block) const
    {
        return block ? static_cast<uint32_t>(block - base_) : kEndOfList;
    }
    // Writes the fresh headers of every block up to `index` not written yet (and a batch beyond).
    void PrepareThrough(int32_t index);

    static constexpr int32_t kPrepareBatch = 64;
    static constexpr size_t kNextWord = 0;
    static constexpr size_t kCheckWordAt = 4;

    unsigned char* base_ = nullptr;
    size_t bytes_ = 0;
    int32_t blockCount_ = 0;
    int32_t prepared_ = 0; // blocks whose fresh headers are written; the rest are untouched
    unsigned char* head_ = nullptr; // user area of the first free block
    int32_t freeCount_ = 0;
    int32_t minFreeCount_ = 0;
    uint64_t bytesRequested_ = 0;
    uint64_t requests_ = 0;
};

} // namespace quellar
