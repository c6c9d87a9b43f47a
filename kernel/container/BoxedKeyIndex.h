#pragma once

#include "kernel/container/HashNode.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace quellar {

// The nodes of a hash whose keys are kernel boxed integers, found by kind and kept value in a
// table of its own, where the hash's chains hold long runs of equal hashes. Entries lie packed in
// one array (the last moves into a removed one's place) and are chained from a power-of-two head
// array holding at least one head per entry. A key's head is its low bits plus a mix of its high
// bits, so a dense range of keys reads both arrays in order, and no pattern of high bits makes
// long chains. Each entry keeps its node's value, so a lookup does not touch the node. The
// caller keeps each (kind, key) unique.
class BoxedKeyIndex {
public:
    struct alignas(32) Entry {
        int64_t key;
        KeyKind kind;
        int32_t next;
        HashNode* node;
        // The node's value, as a lookup answers it; the caller keeps it in step.
        InterfaceView* value;
    };

    Entry* Find(KeyKind kind, int64_t key) const
    {
        if (count_ == 0)
            return nullptr;
        for (int32_t i = heads_[HeadOf(kind, key)]; i >= 0;) {
            Entry& entry = entries_[i];
            if (entry.key == key && entry.kind == kind)
                return &entry;
            i = entry.next;
        }
        return nullptr;
    }

    // Indexes a node of kind Int32 or Int64. False, with nothing changed, when the tables could
    // not grow.
    bool Insert(HashNode* node);
    // Takes the node out; a node not indexed is ignored.
    void Erase(const HashNode* node);
    // Empties the index and keeps its tables.
    void Clear();
    // Empties the index and frees its tables.
    void Release();

    int32_t count() const { return count_; }

private:
    size_t HeadOf(KeyKind kind, int64_t key) const
    {
        const auto bits = static_cast<uint64_t>(key);
        uint64_t high = ((bits >> shift_) ^ (kind == KeyKind::Int64 ? 0x5bd1e9955bd1e995u : 0)) * 0x9e3779b97f4a7c15u;
        high ^= high >> 32;
        return static_cast<size_t>(bits + high) & (headCount_ - 1);
    }
    // The link that holds entry i.
    int32_t* LinkTo(int32_t i);
    bool GrowEntries();
    bool GrowHeads();

    std::unique_ptr<Entry[]> entries_;
    std::unique_ptr<int32_t[]> heads_;
    int32_t count_ = 0;
    int32_t entryCapacity_ = 0;
    // A power of two, and 1 << shift_.
    size_t headCount_ = 0;
    uint32_t shift_ = 0;
};

} // namespace quellar
