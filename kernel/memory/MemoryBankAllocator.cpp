/*
 * Carves blocks out of large shared mappings and gives a request too big for one a dedicated
 * mapping. Sizes and free-list links live in the bank as tags around the blocks: a positive size
 * is free, a negative one in use. Alloc tries the shared banks in order, splits the best fit and
 * falls back to Grow; Release merges a block with its free neighbours; Compact later unmaps banks
 * that stayed empty. Blocks parked by thread caches count as in use until ReleaseParked. No lock
 * is taken here, so callers must serialise their calls.
 */
#include "kernel/memory/MemoryBankAllocator.h"

#include "os/PlatformMemory.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <cstdio>
#include <cstring>
#include <utility>

namespace quellar {

namespace {

// Byte offsets within a block's header. The next word is a list link while the block is free and
// can carry the parked mark while it is in use.
constexpr size_t kSizeWord = 0;
constexpr size_t kNextWord = 4;
constexpr size_t kPrevWord = 8;
constexpr size_t kStatisticsBufferBytes = 10'240;

template<class T>
T ReadAt(const unsigned char* at)
{
    T value{};
    std::memcpy(&value, at, sizeof value);
    return value;
}

template<class T>
void WriteAt(unsigned char* at, T value)
{
    std::memcpy(at, &value, sizeof value);
}

} // namespace

int32_t MemoryBankAllocator::HeaderSizeOf(const void* user)
{
    return ReadAt<int32_t>(static_cast<const unsigned char*>(user) - kHeaderSize + kSizeWord);
}

inline int32_t MemoryBankAllocator::SizeAt(const Bank& bank, uint32_t header)
{
    return ReadAt<int32_t>(bank.memory + header + kSizeWord);
}

// Writes the size in the header and again in the trailer behind the user bytes, so that the
// following block can find this one's start when it is released. The magnitude places the trailer:
// -112 and 112 put it at the same spot.
inline void MemoryBankAllocator::SetSize(Bank& bank, uint32_t header, int32_t size)
{
    WriteAt<int32_t>(bank.memory + header + kSizeWord, size);
    const size_t user = static_cast<size_t>(size < 0 ? -static_cast<int64_t>(size) : size);
    WriteAt<int32_t>(bank.memory + header + kHeaderSize + user, size);
}

inline uint32_t MemoryBankAllocator::NextAt(const Bank& bank, uint32_t header)
{
    return ReadAt<uint32_t>(bank.memory + header + kNextWord);
}

inline uint32_t MemoryBankAllocator::PrevAt(const Bank& bank, uint32_t header)
{
    return ReadAt<uint32_t>(bank.memory + header + kPrevWord);
}

inline void MemoryBankAllocator::SetNext(Bank& bank, uint32_t header, uint32_t next)
{
    WriteAt<uint32_t>(bank.memory + header + kNextWord, next);
}

inline void MemoryBankAllocator::SetPrev(Bank& bank, uint32_t header, uint32_t prev)
{
    WriteAt<uint32_t>(bank.memory + header + kPrevWord, prev);
}

MemoryBankAllocator::MemoryBankAllocator() = default;

MemoryBankAllocator::~MemoryBankAllocator()
{
    for (int32_t i = bankCount_ - 1; i >= 0; --i)
        os::PlatformMemory::FreeShared(banks_[i].memory);
    bankCount_ = 0;
    if (spare_)
        os::PlatformMemory::FreeShared(spare_);
}

// ---- Free lists -------------------------------------------------------------------------------

inline int32_t MemoryBankAllocator::BinOf(int64_t size)
{
    // Exact bins step by 16: size 16 goes to bin 0 and 112 to bin 6. Sizes must be multiples of
    // 16, or a bin would mix them.
    if (size <= kLargestExactBin)
        return static_cast<int32_t>(size / 16) - 1;
    // Beyond the exact bins, one bin spans a power of two: sizes 4096 to 8191 have log2 12 and
    // belong in kExactBins + 2. The last bin takes whatever would fall past it.
    const int32_t log2 = 63 - std::countl_zero(static_cast<uint64_t>(size));
    return std::min(kExactBins + log2 - 10, kBins - 1);
}

// Finds the first non-empty bin at or after bin, or kBins when there is none. bin may equal kBins,
// since AllocInBank passes bin + 1.
inline int32_t MemoryBankAllocator::NextBinInUse(const Bank& bank, int32_t bin)
{
    for (int32_t word = bin / 64; word < 2; ++word) {
        uint64_t bits = bank.binsInUse[word];
        // Masks off the bins below the start in its own word: bin 70 clears the low 6 bits of word
        // 1.
        if (word == bin / 64)
            bits &= ~uint64_t{0} << (bin % 64);
        if (bits)
            return std::min(word * 64 + std::countr_zero(bits), kBins);
    }
    return kBins;
}

inline uint32_t MemoryBankAllocator::BestInBin(const Bank& bank, int32_t bin, int64_t need)
{
    if (bin < kExactBins)
        return bank.binHead[bin]; // every block of an exact bin has the same size
    // A power-of-two bin is unsorted, so its whole list is read for the tightest fit; among equal
    // sizes the one linked longest ago wins.
    uint32_t best = kNoBlock;
    int64_t bestSize = 0;
    for (uint32_t at = bank.binHead[bin]; at != kNoBlock; at = NextAt(bank, at)) {
        const int64_t size = SizeAt(bank, at);
        if (size >= need && (best == kNoBlock || size < bestSize)) {
            best = at;
            bestSize = size;
        }
    }
    return best;
}

int64_t MemoryBankAllocator::LargestFree(const Bank& bank)
{
    // Bins ascend by size, so the largest free block sits in the highest bin in use, at no
    // particular place in its list.
    int32_t top = -1;
    for (int32_t word = 1; word >= 0 && top < 0; --word) {
        if (bank.binsInUse[word])
            top = word * 64 + 63 - std::countl_zero(bank.binsInUse[word]);
    }
    if (top < 0)
        return 0;
    int64_t largest = 0;
    for (uint32_t at = bank.binHead[top]; at != kNoBlock; at = NextAt(bank, at))
        largest = std::max<int64_t>(largest, SizeAt(bank, at));
    return largest;
}

// Appends at the tail, so blocks of an exact bin are reused in the order they were linked. The
// positive size must be set beforehand, as it picks the bin and feeds freeBytes.
inline void MemoryBankAllocator::Link(Bank& bank, uint32_t header)
{
    const int32_t size = SizeAt(bank, header);
    const int32_t bin = BinOf(size);
    const uint32_t tail = bank.binTail[bin];
    SetNext(bank, header, kNoBlock);
    SetPrev(bank, header, tail);
    if (tail != kNoBlock)
        SetNext(bank, tail, header);
    else
        bank.binHead[bin] = header;
    bank.binTail[bin] = header;
    bank.binsInUse[bin / 64] |= uint64_t{1} << (bin % 64);
    ++bank.freeBlocks;
    bank.freeBytes += static_cast<uint64_t>(size);
}

// Must run while the block still carries the size it was linked with: the bin is found from that
// tag, and a changed one would lead to the wrong list.
inline void MemoryBankAllocator::Unlink(Bank& bank, uint32_t header)
{
    const int32_t bin = BinOf(SizeAt(bank, header));
    const uint32_t next = NextAt(bank, header);
    const uint32_t previous = PrevAt(bank, header);
    if (previous != kNoBlock)
        SetNext(bank, previous, next);
    else
        bank.binHead[bin] = next;
    if (next != kNoBlock)
        SetPrev(bank, next, previous);
    else
        bank.binTail[bin] = previous;
    if (bank.binHead[bin] == kNoBlock)
        bank.binsInUse[bin / 64] &= ~(uint64_t{1} << (bin % 64));
    --bank.freeBlocks;
    bank.freeBytes -= static_cast<uint64_t>(SizeAt(bank, header));
}

// ---- Blocks inside a shared bank ----------------------------------------------------------------

void* MemoryBankAllocator::AllocInBank(Bank& bank, size_t n)
{
    if (n > bank.size)
        return nullptr;
    const int64_t need = static_cast<int64_t>(NeedFor(n));
    // Bins below the request's hold only smaller blocks; its own bin may hold smaller ones too
    // (a power-of-two bin), every later one only larger ones.
    uint32_t best = kNoBlock;
    for (int32_t bin = NextBinInUse(bank, BinOf(need)); bin < kBins && best == kNoBlock; bin = NextBinInUse(bank, bin + 1))
        best = BestInBin(bank, bin, need);
    if (best == kNoBlock)
        return nullptr;
    Unlink(bank, best);
    const int64_t size = SizeAt(bank, best);
    // A remainder too small to split off stays with the caller, so BlockSize can report more than
    // was asked for. Otherwise the tail becomes a free block: 1024 bytes cut for a need of 112
    // leave 912 less kBlockOverhead.
    if (size < need + static_cast<int64_t>(kSplitSlack)) {
        SetSize(bank, best, static_cast<int32_t>(-size));
    } else {
        SetSize(bank, best, static_cast<int32_t>(-need));
        const auto rest = static_cast<uint32_t>(best + need + kBlockOverhead);
        SetSize(bank, rest, static_cast<int32_t>(size - need - static_cast<int64_t>(kBlockOverhead)));
        Link(bank, rest);
    }
    return bank.memory + best + kHeaderSize;
}

// Gives the size of the block in use at p, or -1, from the bank's memory alone, so a thread cache
// can call it without the bank record. The checks are ordered so that a tag's position is known to
// lie in the block area before it is read.
int64_t MemoryBankAllocator::UsedSizeIn(const unsigned char* memory, size_t bankBytes, const void* p)
{
    const auto* user = static_cast<const unsigned char*>(p);
    if (user < memory + kFirstHeader + kHeaderSize)
        return -1;
    const size_t header = static_cast<size_t>(user - memory) - kHeaderSize;
    const size_t areaEnd = kFirstHeader + FreshBlockSize(bankBytes) + kBlockOverhead;
    if ((header - kFirstHeader) % 16 != 0 || header + kBlockOverhead > areaEnd)
        return -1;
    const int64_t size = ReadAt<int32_t>(memory + header + kSizeWord);
    // Tags merged away by ReleaseInBank were set to 0 and fail here, as do free blocks with their
    // positive size.
    if (size >= 0 || (-size) % 16 != 0 || header + kBlockOverhead + static_cast<size_t>(-size) > areaEnd)
        return -1;
    if (ReadAt<int32_t>(memory + header + kHeaderSize + static_cast<size_t>(-size)) != size)
        return -1;
    if (ReadAt<uint32_t>(memory + header + kNextWord) == kParked)
        return -1;
    return -size;
}

// The negative size stays, so neighbours do not merge with a parked block and its bank does not
// count as empty. The mark makes UsedSizeIn refuse the block.
void MemoryBankAllocator::SetParked(void* p, bool parked)
{
    WriteAt<uint32_t>(static_cast<unsigned char*>(p) - kHeaderSize + kNextWord, parked ? kParked : kNoBlock);
}

inline uint32_t MemoryBankAllocator::UsedBlockAt(const Bank& bank, const void* p) const
{
    if (UsedSizeIn(bank.memory, bank.size, p) < 0)
        return kNoBlock;
    return static_cast<uint32_t>(static_cast<const unsigned char*>(p) - bank.memory - kHeaderSize);
}

// Merges the block with a free neighbour on either side, so that no two free blocks touch. A
// 112-byte block freed between two free ones of 256 becomes one of 624 plus twice kBlockOverhead.
// The caller has checked the header and keeps blocksInUse.
void MemoryBankAllocator::ReleaseInBank(Bank& bank, uint32_t header)
{
    int64_t size = -static_cast<int64_t>(SizeAt(bank, header));
    // The previous block, through the trailer just before this header.
    if (header != kFirstHeader) {
        const int32_t previousSize = ReadAt<int32_t>(bank.memory + header - kTrailerSize);
        if (previousSize > 0) {
            const auto previous = static_cast<uint32_t>(header - kBlockOverhead - static_cast<uint32_t>(previousSize));
            Unlink(bank, previous);
            // The tags between the two blocks now lie inside the merged block: left as they
            // were, this block's header would still read as a block in use and be freed again.
            WriteAt<int32_t>(bank.memory + header - kTrailerSize, 0);
            WriteAt<int32_t>(bank.memory + header + kSizeWord, 0);
            size += previousSize + static_cast<int64_t>(kBlockOverhead);
            header = previous;
        }
    }
    // The next block, from this block's end.
    const size_t next = header + kBlockOverhead + static_cast<size_t>(size);
    // The last block ends at the area's end and has no header behind it to read.
    if (next < AreaEnd(bank)) {
        const int32_t nextSize = SizeAt(bank, static_cast<uint32_t>(next));
        if (nextSize > 0) {
            Unlink(bank, static_cast<uint32_t>(next));
            WriteAt<int32_t>(bank.memory + next - kTrailerSize, 0);
            WriteAt<int32_t>(bank.memory + next + kSizeWord, 0);
            size += nextSize + static_cast<int64_t>(kBlockOverhead);
        }
    }
    SetSize(bank, header, static_cast<int32_t>(size));
    Link(bank, header);
}

// ---- Banks --------------------------------------------------------------------------------------

int32_t MemoryBankAllocator::BankIndexOf(const void* p) const
{
    if (!p)
        return -1;
    const auto* byte = static_cast<const unsigned char*>(p);
    for (int32_t i = 0; i < bankCount_; ++i) {
        const Bank& bank = banks_[i];
        if (byte >= bank.memory && byte < bank.memory + bank.size)
            return i;
    }
    return -1;
}

void MemoryBankAllocator::RemoveBank(int32_t index)
{
    if (banks_[index].dedicated)
        KeepAsSpare(banks_[index].memory);
    else
        os::PlatformMemory::FreeShared(banks_[index].memory);
    ForgetBank(index);
}

// At most one spare is held. The larger mapping wins, a tie goes to the new one, and the delay in
// Compact restarts even when the old one is kept.
void MemoryBankAllocator::KeepAsSpare(void* memory)
{
    if (spare_ && os::PlatformMemory::SharedCapacity(spare_) > os::PlatformMemory::SharedCapacity(memory)) {
        os::PlatformMemory::FreeShared(memory);
    } else {
        if (spare_)
            os::PlatformMemory::FreeShared(spare_);
        spare_ = memory;
    }
    spareSince_ = clock_.Now();
}

// The spare mapping when it holds n bytes and is not out of all proportion to them: a small block
// living long must not keep a large mapping from the system.
void* MemoryBankAllocator::TakeSpare(size_t n)
{
    constexpr size_t kMostSpareBytesPerByte = 32;
    if (!spare_)
        return nullptr;
    const size_t capacity = os::PlatformMemory::SharedCapacity(spare_);
    // For a 1 MB spare the limit is 32 KB: a 40 KB request takes it, a 20 KB request leaves it.
    if (capacity < n || capacity / kMostSpareBytesPerByte > n)
        return nullptr;
    return std::exchange(spare_, nullptr);
}

void MemoryBankAllocator::ForgetBank(int32_t index)
{
    // Records shift down in order, so the newest bank stays last, as Resize and FillStatus rely
    // on. Indexes past this one change.
    for (int32_t i = index; i + 1 < bankCount_; ++i)
        banks_[i] = banks_[i + 1];
    --bankCount_;
}

// Tries the block being resized first, then the spare, then a new mapping. Clearing resizing_
// tells Resize that the old pages were taken over and need no copy; if it is left set, the old
// block still stands.
void* MemoryBankAllocator::MapDedicated(size_t n)
{
    if (resizing_) {
        // A mapping with room for n bytes keeps its pages when the block grows, or shrinks to no
        // less than half of it: giving some back would only have a later growth fault them in again.
        const size_t capacity = os::PlatformMemory::SharedCapacity(resizing_);
        const bool grows = static_cast<int64_t>(n) >= BlockSize(resizing_);
        // With 1 MB of capacity, shrinking from 900 KB to 600 KB keeps the mapping, while
        // shrinking to 400 KB asks for a resize.
        void* moved = capacity >= n && (grows || capacity / 2 <= n)
            ? resizing_
            : os::PlatformMemory::ResizeShared(resizing_, n);
        if (moved) {
            resizing_ = nullptr;
            return moved;
        }
    }
    if (void* spare = TakeSpare(n))
        return spare;
    return os::PlatformMemory::AllocSharedWhole(n);
}

void MemoryBankAllocator::NoteMappingFailure(int64_t size)
{
    if (pendingFailureCount_ < kMaxPendingFailures)
        pendingFailures_[pendingFailureCount_++] = size;
}

// Empties the list even when capacity is smaller than the count; sizes that did not fit are
// dropped.
int32_t MemoryBankAllocator::TakeMappingFailures(int64_t* sizes, int32_t capacity)
{
    const int32_t count = std::min(pendingFailureCount_, std::max(capacity, 0));
    for (int32_t i = 0; i < count; ++i)
        sizes[i] = pendingFailures_[i];
    pendingFailureCount_ = 0;
    return count;
}

// Adds a bank and serves n from it. The first round asks for two steps if they come to at most a
// third of the spare memory; a failed round is followed by one with a single step.
void* MemoryBankAllocator::Grow(size_t n)
{
    for (int64_t k = 2; k >= 1; --k) {
        const int64_t spare = static_cast<int64_t>(os::PlatformMemory::AvailableMemory()) - kReserve;
        const int64_t step = bankCount_ == 0 ? kFirstBankStep : kBankStep;
        int64_t size = step * k <= spare / 3 ? step * k : step;
        if (spare >= kReserve && size > spare)
            size = spare;
        size = (size + 15) & ~int64_t{15};

        // Runs before the count is tested, since unmapping empty banks may free a record.
        Compact();
        if (bankCount_ >= kMaxBanks)
            continue;

        Bank bank;
        // Counts the block about to be returned, as AllocInBank leaves this figure alone.
        bank.blocksInUse = 1;
        bank.emptySince = -1;
        // A request too large for a fresh bank of this size gets a mapping without tags, whose
        // start is the user pointer.
        if (n > FreshBlockSize(static_cast<size_t>(size))) {
            bank.memory = static_cast<unsigned char*>(MapDedicated(n));
            if (!bank.memory) {
                NoteMappingFailure(static_cast<int64_t>(n));
                continue;
            }
            bank.size = n;
            bank.dedicated = true;
            banks_.Place(bankCount_++, bank);
            return bank.memory;
        }
        bank.memory = static_cast<unsigned char*>(os::PlatformMemory::AllocShared(static_cast<size_t>(size)));
        if (!bank.memory) {
            NoteMappingFailure(size);
            continue;
        }
        bank.size = static_cast<size_t>(size);
        SetSize(bank, kFirstHeader, static_cast<int32_t>(FreshBlockSize(bank.size)));
        Link(bank, kFirstHeader);
        // Allocates from the stored record, because the list heads and counts change in it and the
        // local copy is dropped.
        Bank& stored = banks_.Place(bankCount_++, bank);
        return AllocInBank(stored, n);
    }
    return nullptr;
}

// Takes the first shared bank with room, which favours earlier banks and gives later ones a chance
// to empty. The request figures count failed requests too; flowBytes_ and allocations_ do not.
void* MemoryBankAllocator::Alloc(size_t n)
{
    ++allocationCounter_;
    ++statRequests_;
    statBytes_ += n;
    if (allocationCounter_ == 0)
        Compact();

    void* result = nullptr;
    for (int32_t i = 0; i < bankCount_ && !result; ++i) {
        Bank& bank = banks_[i];
        if (bank.dedicated)
            continue;
        result = AllocInBank(bank, n);
        if (result) {
            ++bank.blocksInUse;
            if (bank.emptySince >= 0)
                bank.emptySince = -1;
        }
    }
    if (!result)
        result = Grow(n);
    if (result) {
        flowBytes_ += static_cast<int64_t>(n);
        ++allocations_;
    }
    return result;
}

int32_t MemoryBankAllocator::Free(void* p)
{
    return Release(p, -1);
}

// Takes back a block from a thread's cache; one without the parked mark is refused with -1. If
// this empties the bank, a freedAt of 0 or more becomes the time it counts as empty from.
int32_t MemoryBankAllocator::ReleaseParked(void* p, int64_t freedAt)
{
    const int32_t index = BankIndexOf(p);
    if (index < 0 || banks_[index].dedicated)
        return -1;
    const auto* header = static_cast<const unsigned char*>(p) - kHeaderSize;
    if (header < banks_[index].memory || ReadAt<uint32_t>(header + kNextWord) != kParked)
        return -1;
    // Cleared first, because Release would refuse a block that still carries the mark.
    SetParked(p, false);
    return Release(p, freedAt);
}

// Returns 0 when p was released or is null, and -1 when it is no block in use. Releasing into a
// shared bank does not compact, so a drain started by Compact does not lead back into it.
int32_t MemoryBankAllocator::Release(void* p, int64_t freedAt)
{
    if (!p)
        return 0;
    const int32_t index = BankIndexOf(p);
    if (index < 0)
        return -1;
    Bank& bank = banks_[index];
    if (bank.dedicated) {
        if (p != bank.memory)
            return -1;
        RemoveBank(index);
        Compact();
        return 0;
    }
    const uint32_t header = UsedBlockAt(bank, p);
    if (header == kNoBlock)
        return -1;
    ReleaseInBank(bank, header);
    if (--bank.blocksInUse == 0)
        bank.emptySince = freedAt >= 0 ? freedAt : clock_.Now();
    return 0;
}

// Brings in what the caches served without a call to Alloc. The counter may pass zero here without
// a compaction: 250 plus 10 gives 4.
void MemoryBankAllocator::CountParkedAllocations(uint64_t count, uint64_t bytes)
{
    allocationCounter_ = static_cast<uint8_t>(allocationCounter_ + count);
    statRequests_ += count;
    statBytes_ += bytes;
    flowBytes_ += static_cast<int64_t>(bytes);
    allocations_ += count;
}

// A dedicated block reports the bytes requested, a shared one its block size, which may be larger;
// -1 means that p starts no block in use.
int64_t MemoryBankAllocator::BlockSize(const void* p) const
{
    const int32_t index = BankIndexOf(p);
    if (index < 0)
        return -1;
    const Bank& bank = banks_[index];
    if (bank.dedicated)
        return p == bank.memory ? static_cast<int64_t>(bank.size) : -1;
    const uint32_t header = UsedBlockAt(bank, p);
    return header == kNoBlock ? -1 : -static_cast<int64_t>(SizeAt(bank, header));
}

// The new block is obtained before the old one is released, so a failure returns null and leaves
// the old block valid. keep decides whether the contents are copied between two blocks; pages that
// move keep them anyway.
void* MemoryBankAllocator::Resize(void* p, size_t n, bool keep)
{
    if (!p)
        return Alloc(n);
    const int32_t index = BankIndexOf(p);
    if (index < 0)
        return nullptr;
    const int64_t oldSize = BlockSize(p);
    if (oldSize < 0)
        return nullptr;
    if (!banks_[index].dedicated && static_cast<uint64_t>(oldSize) == NeedFor(n))
        return p;
    // Read now, because a compaction inside Alloc may shift the records and make index stale.
    const bool dedicated = banks_[index].dedicated;
    if (dedicated)
        resizing_ = p;
    void* moved = Alloc(n);
    // Must be taken before resizing_ is reset, as MapDedicated clears it when it hands over the
    // old pages.
    const bool pagesMoved = dedicated && !resizing_;
    resizing_ = nullptr;
    if (!moved)
        return nullptr;
    if (pagesMoved) {
        // The old record (its memory is gone; the new bank is the last record, and may even have
        // the same address) leaves as the release would take it.
        for (int32_t i = 0; i + 1 < bankCount_; ++i) {
            if (banks_[i].memory == p && banks_[i].dedicated) {
                // RemoveBank would free or set aside memory that the new record may now own.
                ForgetBank(i);
                break;
            }
        }
        Compact();
        return moved;
    }
    if (keep)
        os::PlatformMemory::Move(moved, p, static_cast<int64_t>(std::min<uint64_t>(static_cast<uint64_t>(oldSize), n)));
    Free(p);
    return moved;
}

// Unmaps banks empty for longer than kEmptyBankDelay and a spare held that long. Calls within
// kCompactionInterval of the last run do nothing, which keeps frequent calls cheap. A clock set
// back lets it run at once instead of waiting for the old time to come round.
void MemoryBankAllocator::Compact()
{
    const int64_t now = clock_.Now();
    if (!(now - lastCompaction_ > kCompactionInterval || now < lastCompaction_))
        return;
    lastCompaction_ = now;
    // Thread caches read tags in shared banks without the lock, so they must let go before an
    // unmap. One call covers them all. The loop below tests the banks again, as the blocks given
    // back may have made more of them due.
    if (unmapListener_) {
        for (int32_t i = 0; i < bankCount_; ++i) {
            const Bank& bank = banks_[i];
            if (!bank.dedicated && bank.emptySince >= 0 && now - bank.emptySince > kEmptyBankDelay) {
                unmapListener_->BeforeSharedBankUnmap();
                break;
            }
        }
    }
    int32_t kept = 0;
    for (int32_t i = 0; i < bankCount_; ++i) {
        Bank& bank = banks_[i];
        if (bank.emptySince >= 0 && now - bank.emptySince > kEmptyBankDelay)
            os::PlatformMemory::FreeShared(bank.memory);
        else
            banks_[kept++] = bank;
    }
    bankCount_ = kept;
    if (spare_ && now - spareSince_ > kEmptyBankDelay) {
        os::PlatformMemory::FreeShared(spare_);
        spare_ = nullptr;
    }
}

// ---- Figures ------------------------------------------------------------------------------------

int64_t MemoryBankAllocator::bankBytes() const
{
    int64_t total = 0;
    for (int32_t i = 0; i < bankCount_; ++i)
        total += static_cast<int64_t>(banks_[i].size);
    return total;
}

// Blocks parked in thread caches are included until they are drained.
int32_t MemoryBankAllocator::blocksInUse() const
{
    int32_t total = 0;
    for (int32_t i = 0; i < bankCount_; ++i)
        total += banks_[i].blocksInUse;
    return total;
}

std::vector<int32_t> MemoryBankAllocator::FreeBlockSizes(int32_t bankIndex) const
{
    std::vector<int32_t> sizes;
    if (bankIndex < 0 || bankIndex >= bankCount_ || banks_[bankIndex].dedicated)
        return sizes;
    const Bank& bank = banks_[bankIndex];
    for (int32_t bin = 0; bin < kBins; ++bin) {
        for (uint32_t at = bank.binHead[bin]; at != kNoBlock; at = NextAt(bank, at))
            sizes.push_back(SizeAt(bank, at));
    }
    std::sort(sizes.begin(), sizes.end(), std::greater<>());
    return sizes;
}

std::string MemoryBankAllocator::StatisticsText()
{
    const int64_t now = clock_.Now();
    // Clock units are 100 ns, so 10,000 make a millisecond. 500 requests in 2000 ms read as 250 a
    // second; with no time passed, or a clock set back, both rates stay 0.
    const int64_t elapsedMs = (now - statTime_) / 10'000;
    int32_t requestsPerSecond = 0;
    int32_t bytesPerSecond = 0;
    if (elapsedMs > 0) {
        const auto elapsed = static_cast<uint64_t>(elapsedMs);
        requestsPerSecond = static_cast<int32_t>(statRequests_ * 1000 / elapsed);
        bytesPerSecond = static_cast<int32_t>(statBytes_ * 1000 / elapsed);
    }
    char text[kStatisticsBufferBytes];
    const int length = std::snprintf(text, sizeof text,
        "MemoryManager Dynamic: %i requests/sec, %i bytes/sec\n"
        "MemoryManager Banks: %i banks, %i KB %i blocks",
        requestsPerSecond, bytesPerSecond, bankCount_, static_cast<int32_t>(bankBytes() / 1024), blocksInUse());
    // Starts a new period, so the rates cover the time since the previous call.
    statRequests_ = 0;
    statBytes_ = 0;
    statTime_ = now;
    // snprintf returns the length it wanted, which may exceed the buffer; the clamp also turns an
    // error into an empty text.
    return std::string(text, static_cast<size_t>(std::clamp<int>(length, 0, sizeof text - 1)));
}

void MemoryBankAllocator::FillStatus(MemoryStatusRecord& record) const
{
    uint32_t freeBlocks = 0;
    uint64_t freeBytes = 0;
    for (int32_t i = 0; i < bankCount_; ++i) {
        if (banks_[i].dedicated)
            continue;
        freeBlocks += static_cast<uint32_t>(banks_[i].freeBlocks);
        freeBytes += banks_[i].freeBytes;
    }
    // The largest free block of the newest bank, if shared, is reported as spare and the other
    // free bytes as leak. With 160 and 320 free there and 480 in another bank, spare is 320 and
    // leak 640. The subtraction cannot go below zero, as that block is part of freeBytes.
    uint64_t lastLargest = 0;
    if (bankCount_ > 0) {
        const Bank& last = banks_[bankCount_ - 1];
        if (!last.dedicated)
            lastLargest = static_cast<uint64_t>(LargestFree(last));
    }
    record.words[MemoryStatusRecord::kObjects] = static_cast<uint32_t>(blocksInUse());
    record.words[MemoryStatusRecord::kFragmentation] = freeBlocks;
    record.Set64(MemoryStatusRecord::kTotalBytes, static_cast<uint64_t>(bankBytes()));
    record.Set64(MemoryStatusRecord::kMaxBytes, 0);
    record.Set64(MemoryStatusRecord::kFlowBytes, static_cast<uint64_t>(flowBytes_));
    record.Set64(MemoryStatusRecord::kRequests, allocations_);
    record.Set64(MemoryStatusRecord::kLeakBytes, freeBytes - lastLargest);
    record.Set64(MemoryStatusRecord::kSpareBytes, lastLargest);
    record.words[MemoryStatusRecord::kBanks] = static_cast<uint32_t>(bankCount_);
}

} // namespace quellar
