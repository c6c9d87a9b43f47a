#pragma once

#include <cstdint>

namespace quellar {

// The 64-byte record of QuellarServices::GetMemoryStatus: 16 words of 32 bits, 64-bit figures as
// two words, low word first. Kind 0 describes the banks, every other kind the block pool.
struct MemoryStatusRecord {
    enum Word : int32_t {
        kObjects = 0,       // blocks in use
        kFragmentation = 1, // free blocks in shared banks (pool: 0)
        kTotalBytes = 2,    // 2-3
        kMaxBytes = 4,      // 4-5
        kFlowBytes = 6,     // 6-7
        kRequests = 8,      // 8-9
        kLeakBytes = 10,    // 10-11
        kSpareBytes = 12,   // 12-13
        kBanks = 14,
        kReserved = 15,
    };

    uint32_t words[16] = {};

    void Clear()
    {
        for (uint32_t& word : words)
            word = 0;
    }

    uint64_t Get64(int32_t word) const
    {
        return static_cast<uint64_t>(words[word]) | (static_cast<uint64_t>(words[word + 1]) << 32);
    }
    void Set64(int32_t word, uint64_t value)
    {
        words[word] = static_cast<uint32_t>(value);
        words[word + 1] = static_cast<uint32_t>(value >> 32);
    }

    uint32_t objects() const { return words[kObjects]; }
    uint32_t fragmentation() const { return words[kFragmentation]; }
    uint64_t totalBytes() const { return Get64(kTotalBytes); }
    uint64_t maxBytes() const { return Get64(kMaxBytes); }
    uint64_t flowBytes() const { return Get64(kFlowBytes); }
    uint64_t requests() const { return Get64(kRequests); }
    uint64_t leakBytes() const { return Get64(kLeakBytes); }
    uint64_t spareBytes() const { return Get64(kSpareBytes); }
    uint32_t banks() const { return words[kBanks]; }
};
static_assert(sizeof(MemoryStatusRecord) == 64);

} // namespace quellar
