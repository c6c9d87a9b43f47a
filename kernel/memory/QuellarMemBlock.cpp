/*
 * Keeps a byte buffer whose capacity follows its size under the rules in flags_. Init, InitCopy
 * and Assign allocate the size plus 16 bytes, while Resize chooses between keeping the allocation
 * and having the services reallocate it. Append and Insert go through GrowBy, which turns to
 * Resize only when the capacity is exceeded. Any of these may move data_, so a pointer taken
 * earlier must be read again afterwards.
 */
#include "kernel/memory/QuellarMemBlock.h"

#include "kernel/object/ObjectBase.h"
#include "kernel/services/QuellarServices.h"

#include <cstdint>
#include <cstring>

namespace quellar {

namespace {

constexpr int32_t kSlack = 16;
// Shrinking blocks this small would save too little to pay for the copy.
constexpr int32_t kAlwaysKeptCapacity = 1'024;
constexpr int32_t kFlaggedKeptCapacity = 2'097'152;
// The largest size whose allocation, slack included, still has an int32 capacity.
constexpr int64_t kMaxSize = INT32_MAX - kSlack;

bool SizeFits(int64_t size)
{
    return size >= 0 && size <= kMaxSize;
}

QuellarServices& Services()
{
    return *ProcessServices();
}

uint8_t* AllocateWithSlack(int32_t size)
{
    return static_cast<uint8_t*>(Services().Alloc(static_cast<size_t>(size) + kSlack));
}

void CopyBytes(void* destination, const void* source, int32_t count)
{
    // A count of 0 may come with a null pointer, which memcpy does not accept even for no bytes.
    if (count > 0)
        std::memcpy(destination, source, static_cast<size_t>(count));
}

void MoveBytes(void* destination, const void* source, int32_t count)
{
    if (count > 0)
        std::memmove(destination, source, static_cast<size_t>(count));
}

int64_t PowerOfTwoAtLeast(int32_t size)
{
    int64_t capacity = 16;
    while (capacity < size)
        capacity <<= 1;
    return capacity;
}

} // namespace

bool QuellarMemBlock::Init(int32_t size, uint32_t flags)
{
    Free();
    flags_ = flags;
    if (!SizeFits(size))
        return false;
    data_ = AllocateWithSlack(size);
    if (!data_)
        return false;
    capacity_ = size + kSlack;
    size_ = size;
    std::memset(data_, 0, static_cast<size_t>(capacity_));
    return true;
}

bool QuellarMemBlock::InitCopy(const void* source, int32_t size)
{
    // The old memory goes first, so source must not point into this block; Assign handles that
    // case. Only size bytes are written, leaving the slack uninitialised.
    Free();
    flags_ = kExactFirst;
    if (!SizeFits(size))
        return false;
    data_ = AllocateWithSlack(size);
    if (!data_)
        return false;
    capacity_ = size + kSlack;
    size_ = size;
    CopyBytes(data_, source, size);
    return true;
}

bool QuellarMemBlock::Assign(const void* source, int32_t size)
{
    if (!SizeFits(size))
        return false;
    // Copy before releasing: the source may be this block's own data.
    uint8_t* replacement = AllocateWithSlack(size);
    if (!replacement)
        return false;
    CopyBytes(replacement, source, size);
    Free();
    data_ = replacement;
    capacity_ = size + kSlack;
    size_ = size;
    return true;
}

bool QuellarMemBlock::Resize(int32_t size)
{
    if (!SizeFits(size))
        return false;
    const bool powerOfTwo = (flags_ & kPowerOfTwo) != 0;
    // The allocation stays while the size lies between low and the capacity. An exact block of
    // capacity 2,064 keeps sizes 2,048 to 2,064; a power-of-two block of capacity 4,096 keeps
    // 1,024 to 4,096.
    const int32_t low = powerOfTwo ? capacity_ / 4 : capacity_ - kSlack;
    if (size >= low && size <= capacity_) {
        size_ = size;
        return true;
    }

    // Beyond 2^30 the next power of two no longer fits an int32 capacity: such a block is exact.
    const int64_t target = powerOfTwo && size <= (INT32_MAX >> 1) + 1 ? PowerOfTwoAtLeast(size)
                                                                    : static_cast<int64_t>(size) + kSlack;
    const bool keepsCapacity = target <= capacity_
        && (capacity_ <= kAlwaysKeptCapacity || ((flags_ & kNoShrinkUpTo2MB) && capacity_ <= kFlaggedKeptCapacity));
    if (keepsCapacity) {
        size_ = size;
        return true;
    }

    const bool grows = size > capacity_;
    const int32_t keep = (flags_ & kContentsDisposable) ? 0 : 1;
    void* moved = Services().Realloc(data_, static_cast<size_t>(target), keep);
    if (!moved) {
        if (grows)
            return false;
        size_ = size;
        return true;
    }
    // The switch comes after the move, so this growth was still sized exactly: a capacity of 116
    // grown to size 117 becomes 133, and growing on to 134 then gives 256.
    if (grows && (flags_ & kExactFirst))
        flags_ = (flags_ & ~kExactFirst) | kPowerOfTwo;
    data_ = static_cast<uint8_t*>(moved);
    capacity_ = static_cast<int32_t>(target);
    size_ = size;
    return true;
}

bool QuellarMemBlock::GrowBy(int32_t count)
{
    // The sum is taken in 64 bits so that it cannot wrap before SizeFits sees it.
    const int64_t size = int64_t{size_} + count;
    if (count < 0 || !SizeFits(size))
        return false;
    if (size > capacity_)
        return Resize(static_cast<int32_t>(size));
    size_ += count;
    return true;
}

bool QuellarMemBlock::Append(const void* source, int32_t count)
{
    const int32_t end = size_;
    if (!GrowBy(count))
        return false;
    CopyBytes(data_ + end, source, count);
    return true;
}

bool QuellarMemBlock::Insert(int32_t position, int32_t count, const void* source)
{
    const int32_t end = size_;
    if (!GrowBy(count))
        return false;
    // The ranges may overlap, hence a move. Inserting 2 bytes at 3 into 10 shifts the 7 bytes from
    // offset 3 to 5; end holds the size from before GrowBy raised it.
    MoveBytes(data_ + position + count, data_ + position, end - position);
    CopyBytes(data_ + position, source, count);
    return true;
}

void QuellarMemBlock::Erase(int32_t position, int32_t count)
{
    // The tail must close the gap before Resize, which may move the block into an allocation too
    // small for the old size. Erasing 3 bytes at 2 from 10 moves 5 bytes from offset 5 to 2.
    MoveBytes(data_ + position, data_ + position + count, size_ - position - count);
    Resize(size_ - count);
}

void QuellarMemBlock::Free()
{
    if (data_)
        Services().Free(data_);
    data_ = nullptr;
    capacity_ = 0;
    size_ = 0;
}

} // namespace quellar
