/*
 * Hands out equal-size chunks by popping and pushing one free list that runs through a growing
 * chain of blocks. The block address in front of each payload leads Alloc and Free to the right
 * use count without a search. Alloc appends a block when the list runs dry, and Free decides when
 * Compact drops empty ones.
 */
#include "kernel/memory/ChunkPool.h"

#include "kernel/object/ObjectBase.h"
#include "kernel/services/QuellarServices.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace quellar {

namespace {

constexpr int32_t kMinimumChunks = 16;
constexpr int32_t kWord = sizeof(void*);

QuellarServices& Services()
{
    return *ProcessServices();
}

// The block address, then the payload; a free chunk needs room for its link.
int32_t StrideFor(int32_t payloadSize)
{
    // A payload of 20 bytes rounds up to 24, for a stride of 32 with the block address. A payload
    // of 0 would give 8, which the maximum below raises to 16.
    const int32_t payload = (payloadSize + kWord - 1) / kWord * kWord;
    return std::max(kWord + payload, 2 * kWord);
}

// The words inside a chunk are read and written bytewise: chunk memory holds no typed objects.
template<class T>
T* ReadWord(const uint8_t* at)
{
    T* value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

template<class T>
void WriteWord(uint8_t* at, T* value)
{
    std::memcpy(at, &value, sizeof value);
}

uint8_t* NextFree(const uint8_t* chunk)
{
    return ReadWord<uint8_t>(chunk + kWord);
}

void SetNextFree(uint8_t* chunk, uint8_t* next)
{
    WriteWord(chunk + kWord, next);
}

} // namespace

// Failure shows as null memory, which LinkChunks and Alloc test for.
ChunkPool::Block::Block(int32_t stride, int32_t count)
    : memory(static_cast<uint8_t*>(Services().Alloc(static_cast<size_t>(stride) * static_cast<size_t>(count))))
    , chunkCount(count)
{
}

ChunkPool::Block::~Block()
{
    if (memory)
        Services().Free(memory);
}

// stride_ is declared before first_ and so is ready when the block is built from it. If the first
// block gets no memory, the free list stays empty and Alloc tries a second block.
ChunkPool::ChunkPool(int32_t payloadSize, int32_t count)
    : stride_(StrideFor(payloadSize))
    , first_(stride_, std::max(count, kMinimumChunks))
{
    LinkChunks(first_);
}

ChunkPool::~ChunkPool() = default;

void ChunkPool::LinkChunks(Block& block)
{
    if (!block.memory)
        return;
    // Linking from the last chunk down makes the list run in address order, with the old list
    // behind it.
    uint8_t* next = freeHead_;
    for (int32_t i = block.chunkCount - 1; i >= 0; --i) {
        uint8_t* chunk = block.memory + static_cast<ptrdiff_t>(i) * stride_;
        WriteWord(chunk, &block);
        SetNextFree(chunk, next);
        next = chunk;
    }
    freeHead_ = next;
}

void* ChunkPool::Alloc()
{
    if (!freeHead_) {
        Block* last = &first_;
        while (last->next)
            last = last->next.get();
        // Each block doubles the last, as far as an int32 chunk count allows.
        const int32_t count = last->chunkCount <= INT32_MAX / 2 ? last->chunkCount * 2 : INT32_MAX;
        std::unique_ptr<Block> block(new (std::nothrow) Block(stride_, count));
        if (!block || !block->memory)
            return nullptr;
        // The chunks store the Block's heap address, which stays the same when ownership moves
        // into the chain.
        LinkChunks(*block);
        last->next = std::move(block);
    }
    uint8_t* chunk = freeHead_;
    freeHead_ = NextFree(chunk);
    ++ReadWord<Block>(chunk)->used;
    return chunk + kWord;
}

void ChunkPool::Free(void* payload)
{
    if (!payload)
        return;
    uint8_t* chunk = static_cast<uint8_t*>(payload) - kWord;
    Block* owner = ReadWord<Block>(chunk);
    SetNextFree(chunk, freeHead_);
    freeHead_ = chunk;
    if (owner->used == 1) {
        // The first empty block is kept in case the owner refills it at once; the next one to
        // empty releases it.
        if (compactionPending_)
            Compact();
        else
            compactionPending_ = true;
    }
    // Lowered after Compact, which still sees 1 and so keeps this block. Compact also clears the
    // pending mark, so a block left empty here waits for two more emptyings.
    --owner->used;
}

void ChunkPool::Compact()
{
    const auto released = [this](const Block* block) { return block != &first_ && block->used == 0; };

    // The free list is cleaned first, because its links lie in the memory of the blocks that are
    // released next. An empty block has all its chunks on the list, so none is left behind.
    uint8_t* previous = nullptr;
    for (uint8_t* chunk = freeHead_; chunk;) {
        uint8_t* next = NextFree(chunk);
        if (released(ReadWord<Block>(chunk))) {
            if (previous)
                SetNextFree(previous, next);
            else
                freeHead_ = next;
        } else {
            previous = chunk;
        }
        chunk = next;
    }

    std::unique_ptr<Block>* link = &first_.next;
    while (*link) {
        // Moving the successor into the link destroys the empty block alone, as its own next is
        // null by then.
        if (released(link->get()))
            *link = std::move((*link)->next);
        else
            link = &(*link)->next;
    }
    compactionPending_ = false;
}

// index must be at least 0 and below blockCount().
const ChunkPool::Block& ChunkPool::BlockAt(int32_t index) const
{
    const Block* block = &first_;
    for (int32_t i = 0; i < index; ++i)
        block = block->next.get();
    return *block;
}

int32_t ChunkPool::blockCount() const
{
    int32_t count = 1;
    for (const Block* block = first_.next.get(); block; block = block->next.get())
        ++count;
    return count;
}

int32_t ChunkPool::chunkCount(int32_t block) const
{
    return BlockAt(block).chunkCount;
}

int32_t ChunkPool::usedCount(int32_t block) const
{
    return BlockAt(block).used;
}

} // namespace quellar
