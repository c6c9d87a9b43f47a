#include "kernel/container/BoxedKeyIndex.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstring>
#include <new>

namespace quellar {

namespace {

constexpr int32_t kSmallestCapacity = 16;

} // namespace

bool BoxedKeyIndex::Insert(HashNode* node)
{
    assert(node->kind != KeyKind::Other);
    assert(!Find(node->kind, node->keyValue));
    if (count_ == entryCapacity_ && !GrowEntries())
        return false;
    if (static_cast<size_t>(count_) == headCount_ && !GrowHeads())
        return false;
    const int32_t i = count_++;
    int32_t& head = heads_[HeadOf(node->kind, node->keyValue)];
    entries_[i] = Entry{node->keyValue, node->kind, head, node, node->value.get()};
    head = i;
    return true;
}

void BoxedKeyIndex::Erase(const HashNode* node)
{
    if (count_ == 0)
        return;
    int32_t* link = &heads_[HeadOf(node->kind, node->keyValue)];
    while (*link >= 0 && entries_[*link].node != node)
        link = &entries_[*link].next;
    const int32_t hole = *link;
    if (hole < 0)
        return;
    *link = entries_[hole].next;
    // The last entry fills the hole, so the entries stay packed.
    const int32_t last = --count_;
    if (hole != last) {
        *LinkTo(last) = hole;
        entries_[hole] = entries_[last];
    }
}

int32_t* BoxedKeyIndex::LinkTo(int32_t i)
{
    int32_t* link = &heads_[HeadOf(entries_[i].kind, entries_[i].key)];
    while (*link != i)
        link = &entries_[*link].next;
    return link;
}

bool BoxedKeyIndex::GrowEntries()
{
    if (entryCapacity_ > INT32_MAX / 2)
        return false;
    const int32_t capacity = entryCapacity_ ? entryCapacity_ * 2 : kSmallestCapacity;
    std::unique_ptr<Entry[]> entries(new (std::nothrow) Entry[static_cast<size_t>(capacity)]);
    if (!entries)
        return false;
    std::copy_n(entries_.get(), count_, entries.get());
    entries_ = std::move(entries);
    entryCapacity_ = capacity;
    return true;
}

bool BoxedKeyIndex::GrowHeads()
{
    const uint32_t shift = headCount_ ? shift_ + 1 : 4;
    const size_t headCount = size_t{1} << shift;
    std::unique_ptr<int32_t[]> heads(new (std::nothrow) int32_t[headCount]);
    if (!heads)
        return false;
    heads_ = std::move(heads);
    headCount_ = headCount;
    shift_ = shift;
    std::fill_n(heads_.get(), headCount_, -1);
    for (int32_t i = 0; i < count_; ++i) {
        int32_t& head = heads_[HeadOf(entries_[i].kind, entries_[i].key)];
        entries_[i].next = head;
        head = i;
    }
    return true;
}

void BoxedKeyIndex::Clear()
{
    if (heads_)
        std::fill_n(heads_.get(), headCount_, -1);
    count_ = 0;
}

void BoxedKeyIndex::Release()
{
    entries_.reset();
    heads_.reset();
    count_ = 0;
    entryCapacity_ = 0;
    headCount_ = 0;
    shift_ = 0;
}

} // namespace quellar
