/*
 * Keeps the bucket array and the overflow array in step as nodes come and go. Insert makes room
 * first and then lets Place store the entry, while Erase unlinks an entry and RemoveOverflow
 * closes the gap it leaves. Chain links are indices, so the overflow array can be copied to a
 * larger one unchanged, but moving a single entry means redirecting the link that leads to it.
 * Nodes and values are plain pointers, and no reference to them is taken or released here.
 */
#include "kernel/container/BoxedKeyIndex.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <utility>

namespace quellar {

namespace {

constexpr uint32_t kSmallestShift = 4;
constexpr int32_t kSmallestOverflow = 16;

// The kind alone marks a bucket as empty, which is why Insert accepts no node of kind Other.
constexpr BoxedKeyIndex::Entry kEmpty{0, nullptr, nullptr, -1, KeyKind::Other};

} // namespace

bool BoxedKeyIndex::Insert(HashNode* node)
{
    assert(node->kind != KeyKind::Other);
    assert(!Find(node->kind, node->keyValue));
    // Also true for the very first insert, when both numbers are 0, so the tables are first
    // allocated here.
    if (static_cast<size_t>(count_) == bucketCount_ && !GrowBuckets())
        return false;
    if (overflowCount_ == overflowCapacity_ && !GrowOverflow())
        return false;
    Place({node->keyValue, node->value.get(), node, -1, node->kind});
    ++count_;
    return true;
}

// A newcomer to an occupied bucket is linked directly behind the bucket's own entry. If that
// entry's next is 3 and the newcomer lands at 5, the chain becomes bucket, 5, 3.
void BoxedKeyIndex::Place(const Entry& entry)
{
    Entry& bucket = buckets_[BucketOf(entry.kind, entry.key)];
    if (bucket.kind == KeyKind::Other) {
        bucket = entry;
        bucket.next = -1;
        return;
    }
    assert(overflowCount_ < overflowCapacity_);
    const int32_t i = overflowCount_++;
    overflow_[i] = entry;
    overflow_[i].next = bucket.next;
    bucket.next = i;
}

// The bucket is computed again from the node, so its kind and keyValue must be the same as when it
// was inserted.
void BoxedKeyIndex::Erase(const HashNode* node)
{
    if (count_ == 0)
        return;
    Entry& bucket = buckets_[BucketOf(node->kind, node->keyValue)];
    if (bucket.kind == KeyKind::Other)
        return;
    if (bucket.node == node) {
        if (bucket.next < 0) {
            bucket = kEmpty;
        } else {
            // The bucket's next entry takes its place.
            const int32_t i = bucket.next;
            // The copy brings along its own next link, so the rest of the chain stays attached. It
            // must come before RemoveOverflow, which may overwrite slot i and walks chains that
            // must no longer pass through it.
            bucket = overflow_[i];
            RemoveOverflow(i);
        }
    } else {
        // `link` points at the index that leads to the current entry, so the bucket's link and an
        // overflow entry's link are changed in the same way.
        int32_t* link = &bucket.next;
        while (*link >= 0 && overflow_[*link].node != node)
            link = &overflow_[*link].next;
        const int32_t i = *link;
        if (i < 0)
            return;
        *link = overflow_[i].next;
        RemoveOverflow(i);
    }
    --count_;
}

// Entry i is already unlinked; the last overflow entry fills its place, so the array stays packed.
void BoxedKeyIndex::RemoveOverflow(int32_t i)
{
    // With six entries, removing 2 moves entry 5 into slot 2 and changes the link that said 5 to
    // 2. The search needs no end test because every remaining overflow entry is reachable from its
    // bucket.
    const int32_t last = --overflowCount_;
    if (i == last)
        return;
    const Entry& moved = overflow_[last];
    int32_t* link = &buckets_[BucketOf(moved.kind, moved.key)].next;
    while (*link != last)
        link = &overflow_[*link].next;
    *link = i;
    overflow_[i] = moved;
}

bool BoxedKeyIndex::GrowOverflow()
{
    if (overflowCapacity_ > INT32_MAX / 2)
        return false;
    const int32_t capacity = std::max(overflowCapacity_ * 2, kSmallestOverflow);
    ServicesArray<Entry> overflow = ServicesArray<Entry>::Make(static_cast<size_t>(capacity));
    if (!overflow)
        return false;
    std::copy_n(overflow_.get(), overflowCount_, overflow.get());
    overflow_ = std::move(overflow);
    overflowCapacity_ = capacity;
    return true;
}

bool BoxedKeyIndex::GrowBuckets()
{
    // Starts at 16 buckets and doubles, so the 17th entry brings 32.
    const uint32_t shift = bucketCount_ ? shift_ + 1 : kSmallestShift;
    const size_t bucketCount = size_t{1} << shift;
    // Room for every entry in the overflow array, so that placing them again cannot fail.
    const int32_t overflowCapacity = std::max(count_, kSmallestOverflow);
    ServicesArray<Entry> buckets = ServicesArray<Entry>::Make(bucketCount);
    ServicesArray<Entry> overflow = ServicesArray<Entry>::Make(static_cast<size_t>(overflowCapacity));
    // Both arrays must exist before any member changes, so a failure leaves the index usable as it
    // was.
    if (!buckets || !overflow)
        return false;
    std::fill_n(buckets.get(), bucketCount, kEmpty);
    ServicesArray<Entry> oldBuckets = std::exchange(buckets_, std::move(buckets));
    ServicesArray<Entry> oldOverflow = std::exchange(overflow_, std::move(overflow));
    const size_t oldBucketCount = std::exchange(bucketCount_, bucketCount);
    const int32_t oldOverflowCount = std::exchange(overflowCount_, 0);
    // BucketOf reads shift_ and bucketCount_, so both must have their new values before the first
    // Place. Place also overwrites the old next links, which refer to the old overflow array.
    shift_ = shift;
    overflowCapacity_ = overflowCapacity;
    for (size_t b = 0; b < oldBucketCount; ++b) {
        if (oldBuckets[b].kind != KeyKind::Other)
            Place(oldBuckets[b]);
    }
    for (int32_t i = 0; i < oldOverflowCount; ++i)
        Place(oldOverflow[i]);
    return true;
}

void BoxedKeyIndex::Clear()
{
    if (buckets_)
        std::fill_n(buckets_.get(), bucketCount_, kEmpty);
    // Old overflow entries can stay in memory, since no bucket links to them any more.
    count_ = 0;
    overflowCount_ = 0;
}

void BoxedKeyIndex::Release()
{
    buckets_.reset();
    overflow_.reset();
    count_ = 0;
    overflowCount_ = 0;
    overflowCapacity_ = 0;
    bucketCount_ = 0;
    shift_ = 0;
}

} // namespace quellar
