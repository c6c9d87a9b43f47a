#pragma once

#include "kernel/memory/MemoryStatusRecord.h"
#include "os/Clocks.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace quellar {

// The boundary-tag allocator over large banks of mapped memory behind every request of more than
// 96 bytes.
//
// Shared bank layout (64-bit form): the first block's header lies 4 bytes into the bank, so every
// user area is 16-byte aligned (bank memory from PlatformMemory::AllocShared is). A block is a
// 12-byte header {size: int32, next free: uint32, previous free: uint32}, the user area, and a
// 4-byte trailer repeating the size; it occupies user size + 16 bytes. The size counts the user
// area, always a multiple of 16, positive while free and negative while in use. The free-list
// links are offsets of headers from the bank base, kNoBlock for none. A request takes the smallest
// free block that holds it, and of equal ones the one freed first. To find it without walking
// every free block, the free blocks are filed in bins by size, each bin a doubly linked list in
// the order the blocks were freed: one bin per size up to kLargestExactBin, one per power of two
// above, and a bitmap of the bins that hold a block. A fresh shared bank is one free block of
// bank bytes - 32 (kBankOverhead: 4 bytes before the first header, 12 unused bytes after the last
// trailer).
//
// A dedicated bank holds one allocation of exactly the requested size; its user pointer is the
// bank memory itself, its mapping may be larger (a spare one reused, or one shrunk in place). Resizing one into a new dedicated bank moves the old bank's pages into the
// new one instead of copying them (a growing media buffer would otherwise fault in and copy its
// whole contents at every step); the banks and every figure end as the allocate, copy and
// release would leave them.
//
// A block in use may be parked by a thread's cache instead of released (BankBlockCaches): it stays
// in use for the banks, its next word holds kParked so that nothing frees or resizes it a second
// time, and it is released (ReleaseParked) before any figure is read.
//
// Not thread-safe: the memory manager calls it under its memory lock (but for the static readers
// of a block the caller holds). Bank mappings that fail are remembered (TakeMappingFailures) so
// that the caller can report them after unlocking.
class MemoryBankAllocator {
public:
    // Told before a compaction unmaps a shared bank (memory lock held), so that whatever knows the
    // bank's address range without the lock can forget it first.
    class UnmapListener {
    public:
        virtual void BeforeSharedBankUnmap() = 0;

    protected:
        ~UnmapListener() = default;
    };

    static constexpr int32_t kMaxBanks = 128;
    static constexpr size_t kHeaderSize = 12;
    static constexpr size_t kTrailerSize = 4;
    static constexpr size_t kBlockOverhead = kHeaderSize + kTrailerSize; // 16
    static constexpr size_t kFirstHeader = 4;                            // user area at bank + 16
    static constexpr size_t kBankOverhead = 32;
    static constexpr size_t kSplitSlack = 24; // a block smaller than need + 24 is handed out whole
    static constexpr uint32_t kNoBlock = 0xFFFF'FFFF;
    // The next word of a parked block; never a link (links are offsets below 2^31 or kNoBlock).
    static constexpr uint32_t kParked = 0xFFFF'FFFE;
    static constexpr int64_t kFirstBankStep = 12'582'912; // 12 MB while no bank exists
    static constexpr int64_t kBankStep = 3'145'728;       // 3 MB after that
    static constexpr int64_t kReserve = 393'216;          // left to the system
    static constexpr int64_t kCompactionInterval = 10'000'000; // 1 s in 100-ns units
    static constexpr int64_t kEmptyBankDelay = 10'000'000;
    static constexpr int32_t kMaxPendingFailures = 8;
    static constexpr int32_t kLargestExactBin = 1024;
    static constexpr int32_t kExactBins = kLargestExactBin / 16;
    static constexpr int32_t kBins = kExactBins + 22; // powers of two from 2^10 to 2^31

    struct Bank {
        unsigned char* memory = nullptr; // also the bank header's base
        size_t size = 0;
        bool dedicated = false;
        int32_t blocksInUse = 0;
        uint32_t binHead[kBins]; // oldest free block of each bin, kNoBlock when empty
        uint32_t binTail[kBins]; // newest
        uint64_t binsInUse[2] = {}; // bit b of word b / 64: bin b holds a block
        int32_t freeBlocks = 0;
        uint64_t freeBytes = 0; // user bytes of the free blocks
        int64_t emptySince = -1; // clock time the last block was freed; -1 while in use

        Bank()
        {
            for (int32_t b = 0; b < kBins; ++b)
                binHead[b] = binTail[b] = kNoBlock;
        }
    };

    // The one free block of a fresh shared bank of `bankBytes` bytes.
    static constexpr size_t FreshBlockSize(size_t bankBytes) { return bankBytes - kBankOverhead; }
    // A request's user size in a shared bank: n raised to a multiple of 16, n below 1 counting as 1.
    static constexpr size_t NeedFor(size_t n) { return n < 1 ? 16 : ((n + 15) & ~static_cast<size_t>(15)); }
    // The size word of the block whose user area is `user` (negative while in use).
    static int32_t HeaderSizeOf(const void* user);
    // The user size of the block in use (not parked) at p inside the shared bank at `memory` of
    // `bankBytes` bytes, or -1 when p is not one. Reads only the bank's memory.
    static int64_t UsedSizeIn(const unsigned char* memory, size_t bankBytes, const void* p);
    // Flags the block in use at p parked, or no longer parked.
    static void SetParked(void* p, bool parked);

    MemoryBankAllocator();
    // Unmaps every bank, last first.
    ~MemoryBankAllocator();
    MemoryBankAllocator(const MemoryBankAllocator&) = delete;
    MemoryBankAllocator& operator=(const MemoryBankAllocator&) = delete;

    // Bank allocation of n bytes: a shared bank's block, a new shared bank, or a dedicated bank
    // for a request that does not fit a fresh shared bank. Null when nothing can serve it.
    void* Alloc(size_t n);
    // 0 when released (null included); -1 when no bank owns p or p is not a block in use there,
    // and then nothing changes.
    int32_t Free(void* p);
    // Resize in the banks: null p allocates; a shared block whose size already equals NeedFor(n)
    // is returned unchanged; otherwise allocate, copy min(old size, n) bytes when `keep`, release.
    // Null when no bank owns p or the allocation fails; p is untouched then.
    void* Resize(void* p, size_t n, bool keep);
    // Releases a parked block as Free would, except that a bank it leaves empty counts as empty
    // since `freedAt` (when its holder let it go). -1 when p is not a parked block.
    int32_t ReleaseParked(void* p, int64_t freedAt);
    // Counts `count` allocations of `bytes` bytes in all that were served by parked blocks (the
    // compaction every 256th allocation waits for the next one the banks serve).
    void CountParkedAllocations(uint64_t count, uint64_t bytes);
    void SetUnmapListener(UnmapListener* listener) { unmapListener_ = listener; }
    // The user size of the block at p (a dedicated bank's size), or -1 when p is not a block in use.
    int64_t BlockSize(const void* p) const;
    bool Owns(const void* p) const { return BankIndexOf(p) >= 0; }

    // Unmaps the banks that have been empty for more than 1 s; runs only when more than 1 s has
    // passed since the last compaction or the clock is behind it.
    void Compact();

    // The two lines of QuellarServices::GetStatisticsText; zeroes the requests and bytes counters.
    std::string StatisticsText();
    // The bank columns of MemoryStatusRecord (kind 0); the record is not cleared.
    void FillStatus(MemoryStatusRecord& record) const;

    // Sizes of the bank mappings that failed since the last call, oldest first, at most
    // `capacity` of them (and at most kMaxPendingFailures are kept); the list is emptied.
    int32_t TakeMappingFailures(int64_t* sizes, int32_t capacity);

    int32_t bankCount() const { return bankCount_; }
    const Bank& bank(int32_t index) const
    {
        assert(index >= 0 && index < bankCount_);
        return banks_[index];
    }
    int64_t bankBytes() const;
    int32_t blocksInUse() const;
    int64_t flowBytes() const { return flowBytes_; }
    uint64_t allocations() const { return allocations_; }
    // The bank that owns p, or -1.
    int32_t BankIndexOf(const void* p) const;
    // The user sizes of a shared bank's free blocks, largest first (diagnostics and tests).
    std::vector<int32_t> FreeBlockSizes(int32_t bankIndex) const;
    // The allocator's clock (100-ns units).
    int64_t Now() { return clock_.Now(); }

private:
    void* AllocInBank(Bank& bank, size_t n);
    void ReleaseInBank(Bank& bank, uint32_t header);
    // The header offset of the block in use at p, or kNoBlock when p is not one.
    uint32_t UsedBlockAt(const Bank& bank, const void* p) const;
    void Link(Bank& bank, uint32_t header);
    static int32_t BinOf(int64_t size);
    // The first bin from `bin` on that holds a block, or kBins.
    static int32_t NextBinInUse(const Bank& bank, int32_t bin);
    // The smallest block of at least `need` bytes in the bin, the oldest of equal ones; kNoBlock.
    static uint32_t BestInBin(const Bank& bank, int32_t bin, int64_t need);
    // The largest free block's size, 0 when there is none.
    static int64_t LargestFree(const Bank& bank);
    void Unlink(Bank& bank, uint32_t header);
    void* Grow(size_t n);
    // A dedicated bank's mapping of n bytes: the pages of the bank being resized when there is
    // one, else a fresh mapping.
    void* MapDedicated(size_t n);
    void* TakeSpare(size_t n);
    void KeepAsSpare(void* memory);
    void RemoveBank(int32_t index);
    // Drops the record at `index` without unmapping its memory; the later records move up.
    void ForgetBank(int32_t index);
    void NoteMappingFailure(int64_t size);
    int32_t Release(void* p, int64_t freedAt);

    static int32_t SizeAt(const Bank& bank, uint32_t header);
    static void SetSize(Bank& bank, uint32_t header, int32_t size); // header and trailer
    static uint32_t NextAt(const Bank& bank, uint32_t header);
    static uint32_t PrevAt(const Bank& bank, uint32_t header);
    static void SetNext(Bank& bank, uint32_t header, uint32_t next);
    static void SetPrev(Bank& bank, uint32_t header, uint32_t prev);
    // One past the last shared block's trailer.
    static size_t AreaEnd(const Bank& bank) { return kFirstHeader + FreshBlockSize(bank.size) + kBlockOverhead; }

    // The bank records; only the first bankCount_ hold banks. A record is written when its bank
    // is made, so the table's 24 pages stay untouched until banks need them: an allocator that
    // makes few banks (a program that starts and stops) does not fault in the whole table.
    class BankRecords {
    public:
        // Leaves the storage unwritten (a defaulted constructor would zero it on value-initialisation).
        BankRecords() {}
        Bank& operator[](int32_t index) { return *std::launder(reinterpret_cast<Bank*>(storage_) + index); }
        const Bank& operator[](int32_t index) const
        {
            return *std::launder(reinterpret_cast<const Bank*>(storage_) + index);
        }
        // Makes the record at `index`, which holds no bank yet, a copy of `bank`.
        Bank& Place(int32_t index, const Bank& bank)
        {
            return *::new (static_cast<void*>(storage_ + sizeof(Bank) * static_cast<size_t>(index))) Bank(bank);
        }

    private:
        alignas(Bank) unsigned char storage_[sizeof(Bank) * kMaxBanks];
    };
    static_assert(std::is_trivially_copyable_v<Bank> && std::is_trivially_destructible_v<Bank>);

    os::TickClock clock_;
    BankRecords banks_;
    int32_t bankCount_ = 0;
    uint8_t allocationCounter_ = 0;
    int64_t lastCompaction_ = 0;
    uint64_t statRequests_ = 0;
    uint64_t statBytes_ = 0;
    int64_t statTime_ = 0;
    int64_t flowBytes_ = 0;
    uint64_t allocations_ = 0;
    int64_t pendingFailures_[kMaxPendingFailures] = {};
    // The dedicated bank whose pages the resize in progress may move into its new bank; null once
    // moved.
    void* resizing_ = nullptr;
    // The mapping of the dedicated bank released last (the larger one when two were), kept
    // until kEmptyBankDelay has passed: a buffer made and dropped for every large request
    // (an inflated document, a download) gets pages already faulted in instead of fresh ones.
    void* spare_ = nullptr;
    int64_t spareSince_ = 0;
    int32_t pendingFailureCount_ = 0;
    UnmapListener* unmapListener_ = nullptr;
};

} // namespace quellar
