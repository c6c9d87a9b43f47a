/*
 * Hands out the memory of one loaded document by moving a pointer through a chain of growing
 * blocks; no single piece is given back. Create returns the first reference and each placed object
 * adds its own. When the last one is released, the destructor lets go of the kept strings and then
 * frees the blocks.
 */
#include "services/xml/XMLArena.h"

#include "kernel/container/Comparators.h"
#include "kernel/container/ContainerStorage.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/string/StringObject.h"

#include <algorithm>
#include <cstdint>

namespace quellar {

namespace {

constexpr size_t kAlignment = alignof(std::max_align_t);
// Blocks double from the first size to the last, so a settings file takes one small block and a
// large catalogue few large ones.
constexpr size_t kFirstBlockBytes = 4 * 1024;
constexpr size_t kLargestBlockBytes = 256 * 1024;

char* AlignUp(char* at)
{
    const auto address = reinterpret_cast<uintptr_t>(at);
    return reinterpret_cast<char*>((address + kAlignment - 1) & ~(kAlignment - 1));
}

} // namespace

// Blocks come from the services' allocator, which keeps their pages for the next document.
struct XMLArena::Block {
    Block* previous;
};

struct XMLArena::Kept {
    QuellarUString* string;
    Kept* previous;
};

XMLArena::Holder XMLArena::Create()
{
    Holder arena(new (std::nothrow) XMLArena);
    if (!arena)
        return nullptr;
    arena->nextBlockBytes_ = kFirstBlockBytes;
    arena->comparator_ = QuellarPtr<ComparatorInterface>(new (std::nothrow) QuellarUStringComparator);
    // On failure the holder drops the only reference on return, which deletes the arena.
    return arena->comparator_ ? std::move(arena) : nullptr;
}

XMLArena::~XMLArena()
{
    // Must come before the blocks are freed, because the Kept records lie in them.
    for (Kept* kept = kept_; kept; kept = kept->previous)
        ReleaseElement(kept->string);
    QuellarServices* services = ProcessServices();
    while (blocks_)
        services->Free(std::exchange(blocks_, blocks_->previous));
}

void XMLArena::Release()
{
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

QuellarUString* XMLArena::MakeString(const char16_t* units, int32_t length)
{
    using String = ArenaPlaced<StringObject<QuellarUString>>;
    void* memory = Allocate(sizeof(String) + (static_cast<size_t>(length) + 1) * sizeof(char16_t));
    if (!memory)
        return nullptr;
    // The units sit directly behind the object in the same piece: a length of 5 takes 12 bytes
    // there, with the closing 0.
    auto* copy = reinterpret_cast<char16_t*>(static_cast<String*>(memory) + 1);
    std::copy_n(units, length, copy);
    copy[length] = 0;
    return new (memory) String(*this, copy, length);
}

bool XMLArena::Keep(QuellarPtr<QuellarUString> string)
{
    auto* kept = MakeRoom<Kept>(1);
    if (!kept)
        return false;
    *kept = { string.leak(), kept_ };
    kept_ = kept;
    return true;
}

void* XMLArena::Allocate(size_t bytes)
{
    // Rounded sizes keep next_ aligned, so at never passes end_ and the unsigned difference below
    // cannot wrap.
    bytes = (bytes + kAlignment - 1) & ~(kAlignment - 1);
    char* at = next_ ? AlignUp(next_) : nullptr;
    if (!at || static_cast<size_t>(end_ - at) < bytes) {
        // The header and alignment allowance let a request above the largest block size fit in a
        // block of its own. What was left of the previous block stays unused.
        const size_t blockBytes = std::max(nextBlockBytes_, bytes + sizeof(Block) + kAlignment);
        auto* block = static_cast<Block*>(ProcessServices()->Alloc(blockBytes));
        if (!block)
            return nullptr;
        block->previous = blocks_;
        blocks_ = block;
        at = AlignUp(reinterpret_cast<char*>(block + 1));
        end_ = reinterpret_cast<char*>(block) + blockBytes;
        nextBlockBytes_ = std::min(nextBlockBytes_ * 2, kLargestBlockBytes);
    }
    next_ = at + bytes;
    return at;
}

} // namespace quellar
