#pragma once

#include <cstdint>
#include <memory>

namespace quellar {

// Equal-size chunks carved from a chain of blocks, each block twice the size of the one before,
// so that node allocation is a free-list pop. Each chunk begins with the address of its block;
// a free chunk links to the next free one through its first payload word. Emptied blocks are
// released lazily (see Free); the first block lives as long as the pool.
// Not locked: the owner serialises access. The pool must not move: chunks point into it.
class ChunkPool {
public:
    // At least 16 chunks in the first block.
    ChunkPool(int32_t payloadSize, int32_t count);
    ~ChunkPool();
    ChunkPool(const ChunkPool&) = delete;
    ChunkPool& operator=(const ChunkPool&) = delete;

    // A payload of at least payloadSize bytes, 8-byte aligned; null when a new block was needed
    // and no memory was returned.
    void* Alloc();
    // Null is ignored. When a block becomes empty a compaction is marked pending; when another
    // block becomes empty while one is pending, the blocks after the first that are empty at that
    // moment are released (the block being emptied only at a later compaction).
    void Free(void* payload);

    // 8 for the block address plus the payload brought up to a multiple of 8.
    int32_t stride() const { return stride_; }
    // Observers for diagnostics and tests: the chain in order, the first block at 0.
    int32_t blockCount() const;
    int32_t chunkCount(int32_t block) const;
    int32_t usedCount(int32_t block) const;
    bool compactionPending() const { return compactionPending_; }

private:
    struct Block {
        Block(int32_t stride, int32_t count);
        ~Block();
        Block(const Block&) = delete;
        Block& operator=(const Block&) = delete;

        uint8_t* memory;
        int32_t chunkCount;
        int32_t used = 0;
        std::unique_ptr<Block> next;
    };

    // Makes the block's chunks the free list, in address order.
    void LinkChunks(Block& block);
    void Compact();
    const Block& BlockAt(int32_t index) const;

    int32_t stride_;
    Block first_;
    uint8_t* freeHead_ = nullptr;
    bool compactionPending_ = false;
};

} // namespace quellar
