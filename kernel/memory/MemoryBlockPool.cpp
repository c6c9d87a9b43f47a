#include "kernel/memory/MemoryBlockPool.h"

#include "platform/linux/os/PlatformMemory.h"

#include <algorithm>
#include <cstring>

namespace quellar {

namespace {
constexpr size_t kNextWord = 0;
constexpr size_t kCheckWordAt = 4;
} // namespace

uint32_t MemoryBlockPool::ReadWord(const unsigned char* at)
{
    uint32_t value = 0;
    std::memcpy(&value, at, sizeof value);
    return value;
}

void MemoryBlockPool::WriteWord(unsigned char* at, uint32_t value)
{
    std::memcpy(at, &value, sizeof value);
}

MemoryBlockPool::MemoryBlockPool(size_t bytes)
{
    const size_t blocks = bytes / kStride;
    if (blocks == 0 || blocks > 0x7FFF'FFFF / kStride)
        return;
    auto* memory = static_cast<unsigned char*>(os::PlatformMemory::AllocShared(bytes));
    if (!memory)
        return;
    base_ = memory;
    bytes_ = bytes;
    blockCount_ = static_cast<int32_t>(blocks);
    head_ = base_ + kHeaderSize;
    freeCount_ = blockCount_;
    minFreeCount_ = blockCount_;
    PrepareThrough(0);
}

void MemoryBlockPool::PrepareThrough(int32_t index)
{
    if (index < prepared_)
        return;
    // Writing every header up front touched the whole pool at start-up; a block's header is
    // written, exactly as it would have been then, only shortly before the free list reaches it.
    const int32_t end = std::min(blockCount_, std::max(index + 1, prepared_ + kPrepareBatch));
    for (int32_t i = prepared_; i < end; ++i) {
        unsigned char* header = base_ + static_cast<size_t>(i) * kStride;
        const uint32_t next = i + 1 < blockCount_ ? static_cast<uint32_t>(static_cast<size_t>(i + 1) * kStride + kHeaderSize) : kEndOfList;
        WriteWord(header + kNextWord, next);
        WriteWord(header + kCheckWordAt, kCheckWord);
    }
    prepared_ = end;
}

MemoryBlockPool::~MemoryBlockPool()
{
    if (base_)
        os::PlatformMemory::FreeShared(base_);
}

unsigned char* MemoryBlockPool::HeaderOf(const void* p) const
{
    if (!Contains(p))
        return nullptr;
    const size_t offset = static_cast<size_t>(static_cast<const unsigned char*>(p) - base_);
    if (offset % kStride != kHeaderSize || offset / kStride >= static_cast<size_t>(blockCount_))
        return nullptr;
    return base_ + offset - kHeaderSize;
}

void* MemoryBlockPool::Alloc(size_t n)
{
    if (!head_ || n > kBlockSize)
        return nullptr;
    bytesRequested_ += n;
    ++requests_;
    PrepareThrough(static_cast<int32_t>(static_cast<size_t>(head_ - base_) / kStride));
    unsigned char* header = head_ - kHeaderSize;
    if (ReadWord(header + kCheckWordAt) != kCheckWord)
        return nullptr;
    unsigned char* block = head_;
    const uint32_t next = ReadWord(header + kNextWord);
    // A damaged link that names no block's user area ends the free list rather than the process.
    head_ = next != kEndOfList && next < bytes_ && HeaderOf(base_ + next) ? base_ + next : nullptr;
    WriteWord(header + kNextWord, kInUse);
    --freeCount_;
    if (freeCount_ < minFreeCount_)
        minFreeCount_ = freeCount_;
    return block;
}

bool MemoryBlockPool::IsInUse(const void* p) const
{
    const unsigned char* header = HeaderOf(p);
    return header && ReadWord(header + kCheckWordAt) == kCheckWord && ReadWord(header + kNextWord) == kInUse;
}

bool MemoryBlockPool::Free(void* p)
{
    if (!IsInUse(p))
        return false;
    unsigned char* header = static_cast<unsigned char*>(p) - kHeaderSize;
    WriteWord(header + kNextWord, head_ ? static_cast<uint32_t>(head_ - base_) : kEndOfList);
    head_ = static_cast<unsigned char*>(p);
    ++freeCount_;
    return true;
}

void MemoryBlockPool::CountRequest(size_t n)
{
    bytesRequested_ += n;
    ++requests_;
}

void MemoryBlockPool::FillStatus(MemoryStatusRecord& record) const
{
    record.words[MemoryStatusRecord::kObjects] = static_cast<uint32_t>(blocksInUse());
    record.words[MemoryStatusRecord::kFragmentation] = 0;
    record.Set64(MemoryStatusRecord::kTotalBytes, bytes_);
    record.Set64(MemoryStatusRecord::kMaxBytes, static_cast<uint64_t>(blockCount_ - minFreeCount_) * kBlockSize);
    record.Set64(MemoryStatusRecord::kFlowBytes, bytesRequested_);
    record.Set64(MemoryStatusRecord::kRequests, requests_);
    record.Set64(MemoryStatusRecord::kLeakBytes, 0);
    record.Set64(MemoryStatusRecord::kSpareBytes, static_cast<uint64_t>(freeCount_) * kBlockSize);
    record.words[MemoryStatusRecord::kBanks] = 1;
}

} // namespace quellar
