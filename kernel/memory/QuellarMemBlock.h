#pragma once

#include <cstdint>

namespace quellar {

// The growable byte block behind most variable-length data: container storage, queues,
// registries, sample and stream buffers. Its memory comes from the services' allocator, and the
// flags choose how the capacity follows the size so that small changes never reallocate.
// Not locked: the owner serialises access. Positions and counts are taken on trust; callers keep
// position + count within the size.
class QuellarMemBlock {
public:
    // The contents need not survive a reallocation.
    static constexpr uint32_t kContentsDisposable = 1;
    // A capacity of at most 2 MB never shrinks.
    static constexpr uint32_t kNoShrinkUpTo2MB = 2;
    // Capacities are powers of two from 16; the allocation stays while the size remains between
    // a quarter of the capacity and the capacity.
    static constexpr uint32_t kPowerOfTwo = 4;
    // The first allocation is exact (size + 16); the first growth switches to kPowerOfTwo.
    static constexpr uint32_t kExactFirst = 8;

    QuellarMemBlock() = default;
    ~QuellarMemBlock() { Free(); }
    QuellarMemBlock(const QuellarMemBlock&) = delete;
    QuellarMemBlock& operator=(const QuellarMemBlock&) = delete;

    // Each of these first releases what the block held. Size bytes plus 16 of slack are
    // allocated; false (and an empty block) when no memory was returned or the size is negative
    // or too large for an int32 capacity (as for every operation below).
    // Init zero-fills the whole capacity.
    bool Init(int32_t size, uint32_t flags);
    // Copies size bytes from source; flags become kExactFirst.
    bool InitCopy(const void* source, int32_t size);

    // Replaces the contents with size bytes from source, keeping the flags. The source may lie
    // inside the block itself; on failure the block is unchanged.
    bool Assign(const void* source, int32_t size);

    // Sets the size, reallocating as the flags direct. False when growing failed; the block is
    // unchanged then. A shrink always succeeds (the old allocation stays when a smaller one
    // cannot be made).
    bool Resize(int32_t size);
    bool Append(const void* source, int32_t count);
    // Opens count bytes at position and copies them from source.
    bool Insert(int32_t position, int32_t count, const void* source);
    void Erase(int32_t position, int32_t count);

    // Returns the memory; the block is empty afterwards.
    void Free();

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    int32_t size() const { return size_; }
    int32_t capacity() const { return capacity_; }
    uint32_t flags() const { return flags_; }

private:
    // The size grows by count; Resize only when the capacity no longer holds it.
    bool GrowBy(int32_t count);

    int32_t capacity_ = 0;
    uint32_t flags_ = 0;
    uint8_t* data_ = nullptr;
    int32_t size_ = 0;
};

} // namespace quellar
