#pragma once

#include "kernel/container/HashNode.h"
#include "kernel/memory/ServicesArray.h"

#include <cstddef>
#include <cstdint>

namespace quellar {

// The nodes of a hash whose keys are kernel boxed integers, found by kind and kept value in a
// table of its own, where the hash's chains hold long runs of equal hashes. The first entry of
// each bucket lies in the bucket array itself, others in a packed overflow array chained from
// it, and there are at least as many buckets as entries: most lookups read one entry. A key's
// bucket is its low bits plus a mix of its high bits, so a dense range of keys reads the buckets
// in order, and no pattern of high bits makes long chains. Each entry keeps its node's value, so
// a lookup does not touch the node. The caller keeps each (kind, key) unique.
class BoxedKeyIndex {
public:
    struct alignas(32) Entry {
        int64_t key;
        // The node's value, as a lookup answers it; the caller keeps it in step.
        InterfaceView* value;
        HashNode* node;
        // The next entry of the bucket in the overflow array, or -1.
        int32_t next;
        // Other in an empty bucket.
        KeyKind kind;
    };

    Entry* Find(KeyKind kind, int64_t key) const
    {
        if (count_ == 0)
            return nullptr;
        Entry* entry = &buckets_[BucketOf(kind, key)];
        if (entry->kind == KeyKind::Other)
            return nullptr;
        for (;;) {
            if (entry->key == key && entry->kind == kind)
                return entry;
            if (entry->next < 0)
                return nullptr;
            entry = &overflow_[entry->next];
        }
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
    size_t BucketOf(KeyKind kind, int64_t key) const
    {
        const auto bits = static_cast<uint64_t>(key);
        uint64_t high = ((bits >> shift_) ^ (kind == KeyKind::Int64 ? 0x5bd1e9955bd1e995u : 0)) * 0x9e3779b97f4a7c15u;
        high ^= high >> 32;
        return static_cast<size_t>(bits + high) & (bucketCount_ - 1);
    }
    // Into the current tables, whose overflow array has room.
    void Place(const Entry& entry);
    void RemoveOverflow(int32_t i);
    bool GrowOverflow();
    bool GrowBuckets();

    ServicesArray<Entry> buckets_;
    ServicesArray<Entry> overflow_;
    int32_t count_ = 0;
    int32_t overflowCount_ = 0;
    int32_t overflowCapacity_ = 0;
    // A power of two, and 1 << shift_.
    size_t bucketCount_ = 0;
    uint32_t shift_ = 0;
};

} // namespace quellar
