/*
 * Serves small requests from one shared mapping cut into equal strides, each a header followed by
 * a user area. Free blocks form a singly linked list through their headers, with links stored as
 * offsets from the mapping's base, and both allocation and release work at its head. Headers are
 * written in batches as the list advances, so code that reads the head's header must call
 * PrepareThrough first. Blocks can also move in bulk to and from a caller's run; those moves leave
 * the counters alone, and Account settles them afterwards.
 */
#include "kernel/memory/MemoryBlockPool.h"

#include "os/PlatformMemory.h"

#include <algorithm>
#include <cstring>

namespace quellar {

MemoryBlockPool::MemoryBlockPool(size_t bytes)
{
    const size_t blocks = bytes / kStride;
    // The upper bound keeps block offsets within 31 bits, so they fit the 32-bit link words and
    // the int32_t indexes.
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
        // The last header of a batch already links to the first unprepared block, so the list
        // reaches unwritten headers in address order only.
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

void* MemoryBlockPool::Alloc(size_t n)
{
    if (!head_ || n > kBlockSize)
        return nullptr;
    bytesRequested_ += n;
    ++requests_;
    PrepareThrough(static_cast<int32_t>(static_cast<size_t>(head_ - base_) / kStride));
    unsigned char* header = head_ - kHeaderSize;
    // On a mismatch the list stays as it was, but the request has already been counted.
    if (ReadWord(header + kCheckWordAt) != kCheckWord)
        return nullptr;
    unsigned char* block = head_;
    const uint32_t next = ReadWord(header + kNextWord);
    head_ = Follow(next);
    WriteWord(header + kNextWord, kInUse);
    --freeCount_;
    if (freeCount_ < minFreeCount_)
        minFreeCount_ = freeCount_;
    return block;
}

bool MemoryBlockPool::Free(void* p)
{
    if (!IsInUse(p))
        return false;
    unsigned char* header = static_cast<unsigned char*>(p) - kHeaderSize;
    // Replaces the kInUse mark with a link; the block becomes the head, so the next Alloc hands it
    // out first.
    WriteWord(header + kNextWord, LinkTo(head_));
    head_ = static_cast<unsigned char*>(p);
    ++freeCount_;
    return true;
}

int32_t MemoryBlockPool::TakeInto(Run& run, int32_t want)
{
    // Finds the run's last block so that new ones are appended in pool order.
    unsigned char* tail = run.head;
    for (int32_t i = 1; tail && i < run.count; ++i)
        tail = Follow(ReadWord(tail - kHeaderSize + kNextWord));
    int32_t moved = 0;
    while (moved < want && head_) {
        PrepareThrough(static_cast<int32_t>(static_cast<size_t>(head_ - base_) / kStride));
        unsigned char* header = head_ - kHeaderSize;
        if (ReadWord(header + kCheckWordAt) != kCheckWord)
            break;
        unsigned char* block = head_;
        head_ = Follow(ReadWord(header + kNextWord));
        // Blocks in a run are not marked kInUse; each ends the run until the next one is linked
        // behind it.
        WriteWord(header + kNextWord, kEndOfList);
        if (tail)
            WriteWord(tail - kHeaderSize + kNextWord, LinkTo(block));
        else
            run.head = block;
        tail = block;
        ++moved;
    }
    run.count += moved;
    return moved;
}

void MemoryBlockPool::GiveBack(Run& run, int32_t count)
{
    if (count <= 0 || !run.head)
        return;
    unsigned char* first = run.head;
    unsigned char* last = first;
    int32_t moved = 1;
    for (; moved < count; ++moved) {
        unsigned char* next = Follow(ReadWord(last - kHeaderSize + kNextWord));
        if (!next)
            break;
        last = next;
    }
    // Must be read before the splice overwrites this link. With run A, B, C, pool head X and a
    // count of 2, the run keeps C and the pool becomes A, B, X.
    run.head = Follow(ReadWord(last - kHeaderSize + kNextWord));
    run.count = run.head ? run.count - moved : 0;
    WriteWord(last - kHeaderSize + kNextWord, LinkTo(head_));
    head_ = first;
}

void MemoryBlockPool::Account(int64_t taken, int64_t peakTaken, uint64_t requests, uint64_t bytes)
{
    // The peak is relative to the free count before this settlement, so the minimum comes first:
    // 100 free, 5 taken and a peak of 20 give a minimum of at most 80 and 95 free.
    minFreeCount_ = static_cast<int32_t>(std::min<int64_t>(minFreeCount_, freeCount_ - peakTaken));
    freeCount_ = static_cast<int32_t>(freeCount_ - taken);
    requests_ += requests;
    bytesRequested_ += bytes;
}

void MemoryBlockPool::CountRequest(size_t n)
{
    bytesRequested_ += n;
    ++requests_;
}

void MemoryBlockPool::FillStatus(MemoryStatusRecord& record, const Figures& figures) const
{
    // Usage comes from the caller's figures, not from the pool's own counters.
    record.words[MemoryStatusRecord::kObjects] = static_cast<uint32_t>(blockCount_ - figures.freeCount);
    record.words[MemoryStatusRecord::kFragmentation] = 0;
    record.Set64(MemoryStatusRecord::kTotalBytes, bytes_);
    record.Set64(MemoryStatusRecord::kMaxBytes, static_cast<uint64_t>(blockCount_ - figures.minFreeCount) * kBlockSize);
    record.Set64(MemoryStatusRecord::kFlowBytes, figures.bytesRequested);
    record.Set64(MemoryStatusRecord::kRequests, figures.requests);
    record.Set64(MemoryStatusRecord::kLeakBytes, 0);
    record.Set64(MemoryStatusRecord::kSpareBytes, static_cast<uint64_t>(figures.freeCount) * kBlockSize);
    record.words[MemoryStatusRecord::kBanks] = 1;
}

} // namespace quellar
