#pragma once

#include "kernel/clock/ReferenceClock.h"
#include "kernel/container/ContainerStorage.h"
#include "kernel/container/QuellarSmartCache.h"
#include "kernel/container/QuellarSmartHeap.h"
#include "kernel/container/QuellarSmartSortedList.h"
#include "kernel/object/ClassInfo.h"

#include <atomic>

namespace quellar {

class CacheRecordView : public InterfaceView {
protected:
    using InterfaceView::InterfaceView;
    ~CacheRecordView() = default;
};

// One entry of a cache, kept in two orders at once: by key in the storage's key list and by
// eviction order in its heap. Copies of a storage share their records, so hits and stamps, which
// any copy updates without owning the record, are relaxed atomics: they are statistics. Key, value
// and weight of a record that more than one storage holds never change: a storage that would
// change them works on a copy of the record (see CacheStorage::Replace). The holder count says
// how many storages hold the record; the item is told it is no longer held when the last lets go.
class CacheRecord final
    : public ObjectBase
    , public CacheRecordView {
public:
    CacheRecord();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override { return id == kAnyInterfaceId ? view() : nullptr; }

    static CacheRecord& From(InterfaceView* view) { return *static_cast<CacheRecord*>(static_cast<CacheRecordView*>(view)); }
    InterfaceView* view() { return static_cast<CacheRecordView*>(this); }

    // A new entry: no hits yet, and its weight read from the value now, once.
    void Fill(InterfaceView* key, InterfaceView* value, int64_t stamp);
    // The same entry for a storage of its own: key, value, stamp, hits and weight.
    void CopyFrom(const CacheRecord& source);
    void SetKey(InterfaceView* key) { key_.Assign(key); }
    // Only while one storage holds the record. The caller receives the old value's reference.
    [[nodiscard]] InterfaceView* ExchangeValue(InterfaceView* value);
    void CountHit(int64_t stamp);
    // Back to the state of a new record; the caller receives the references of key and value.
    void Clear(InterfaceView*& key, InterfaceView*& value);

    void AddHolder() { holders_.fetch_add(1, std::memory_order_relaxed); }
    // True when the last holding storage let go.
    bool DropHolder() { return holders_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
    int32_t holders() const { return holders_.load(std::memory_order_acquire); }

    InterfaceView* key() const { return key_.get(); }
    InterfaceView* value() const { return value_.get(); }
    int64_t stamp() const { return stamp_.load(std::memory_order_relaxed); }
    int32_t hits() const { return hits_.load(std::memory_order_relaxed); }
    int32_t weight() const { return weight_; }

private:
    QuellarPtr<> key_;
    QuellarPtr<> value_;
    std::atomic<int64_t> stamp_{0};
    std::atomic<int32_t> hits_{0};
    int32_t weight_ = 1;
    std::atomic<int32_t> holders_{0};
};

// The state of caches, shared copy-on-write by holders: the cache, its shallow clones and its
// enumerators each count one share. Its lock is taken while it is copied and while it evicts.
class CacheStorage final
    : public LockableObjectBase
    , public InternalObjectInterface
    , public ShareCount {
public:
    static constexpr int32_t kDefaultLimit = 128;

    // Limit 128, clock at 0, identity keys, oldest first.
    CacheStorage();
    // Tells every item that no other storage holds that it is no longer held.
    ~CacheStorage() override;

    // False when a part could not be allocated.
    bool IsComplete() const { return clock_ && keys_ && evictionOrder_; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override { return AnswerStorageView(this, id); }

    // A new storage (no shares yet) on the same records, with a clock of its own that goes on
    // from this one's time. Null when memory ran out.
    QuellarPtr<CacheStorage> Copy();

    // The stored record whose key matches the probe's key, or null.
    QuellarPtr<CacheRecord> Find(CacheRecord& probe);
    // A record for a key that is not stored yet. Evicts before the new weight counts, so a store
    // that goes above the limit is evicted only by the next store or SetLimit. What goes is
    // handed to `removed`.
    ResultCode Add(InterfaceView* key, InterfaceView* value, SmartAppendInterface* sink, ContainerLeftovers& removed);
    // A new value for a stored record, counted as a hit. A record another storage holds as well
    // is replaced by a copy of its own, so the other storages keep seeing what they held.
    ResultCode Replace(QuellarPtr<CacheRecord> record, InterfaceView* value, ContainerLeftovers& removed);
    void Remove(CacheRecord& record);
    void SetLimit(int32_t limit, SmartAppendInterface* sink, ContainerLeftovers& removed);
    // Forgets every record without telling the items; the clock starts again at 0. False when
    // `removed` found no room for the records.
    bool Clear(ContainerLeftovers& removed);

    int64_t Now() { return clock_->GetTime(); }
    QuellarSmartSortedList& keys() { return *keys_; }
    QuellarSmartHeap& evictionOrder() { return *evictionOrder_; }
    int32_t limit() const { return limit_; }
    int32_t total() const { return total_; }

private:
    CacheStorage(QuellarPtr<ReferenceClockInterface> clock, int32_t limit, int32_t total,
        QuellarPtr<QuellarSmartSortedList> keys, QuellarPtr<QuellarSmartHeap> evictionOrder);

    // The spare record or a new one; null when memory ran out.
    QuellarPtr<CacheRecord> TakeRecord();
    // Under the storage's lock: evicts in the heap's order while the total is above the limit.
    void EvictLocked(SmartAppendInterface* sink, ContainerLeftovers& removed);
    // Adds record to the key list and the heap; on failure it is in neither.
    ResultCode Insert(CacheRecord& record);

    QuellarPtr<ReferenceClockInterface> clock_;
    int32_t limit_;
    int32_t total_;
    QuellarPtr<CacheRecord> spare_;
    QuellarPtr<QuellarSmartSortedList> keys_;
    QuellarPtr<QuellarSmartHeap> evictionOrder_;
};

// Walks the key list of the storage it holds a share of, yielding keys or values. The storage is
// copied before any change while it is shared, so the walk never sees later stores.
class CacheEnumerator final
    : public LockableObjectBase
    , public BidirectionalEnumeratorInterface {
public:
    enum class Yields { Keys, Values };

    CacheEnumerator(QuellarPtr<CacheStorage> storage, Yields yields);

    // False when the walk of the key list could not be made.
    bool IsComplete() const { return records_ != nullptr; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    InterfaceView*& Current(InterfaceView*& out) override;
    int32_t MoveNext() override;
    // 0, or -1 when it stands before the first entry again.
    ResultCode MovePrev() override;
    ResultCode Reset() override;

private:
    StorageHolder<CacheStorage> holder_;
    QuellarPtr<BidirectionalEnumeratorInterface> records_;
    const Yields yields_;
};

// Where a cache puts the values it evicts: an array or a list, through its Add.
class EvictionSink {
public:
    // False, and nothing stored, when the container is neither an array nor a list.
    bool Set(InterfaceView* container);
    EvictionSink Clone(int32_t deep) const;
    SmartAppendInterface* get() const { return append_; }

private:
    QuellarPtr<> container_;
    SmartAppendInterface* append_ = nullptr;
};

// QuellarSmartCache (694). Every operation takes the cache's lock; changes first make the storage
// exclusive.
class QuellarSmartCacheObject final
    : public LockableObjectBase
    , public QuellarSmartCache
    , public ClassInfoView<"QuellarSmartCache", QuellarSmartCache::kId> {
public:
    QuellarSmartCacheObject();

    // False when a part could not be allocated: the factory then gives no object.
    bool IsComplete() const { return holder_.get() && holder_->IsComplete() && probe_; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<>& Clone(QuellarPtr<>& out, int32_t deep) override;
    // A stored key counts a hit and takes the new value in place; its weight stays.
    ResultCode Set(InterfaceView* key, InterfaceView* value) override;
    // -15 when the key is absent.
    ResultCode Remove(InterfaceView* key) override;
    // Counts a hit and restamps the entry, without re-ordering the eviction order.
    QuellarPtr<>& Get(QuellarPtr<>& out, InterfaceView* key) override;
    QuellarPtr<EnumeratorInterface>& EnumerateKeys(QuellarPtr<EnumeratorInterface>& out, int32_t snapshot) override;
    QuellarPtr<EnumeratorInterface>& EnumerateValues(QuellarPtr<EnumeratorInterface>& out, int32_t snapshot) override;
    ResultCode SetKeyComparator(ComparatorInterface* comparator) override;
    int32_t Count() override;
    // Forgets every entry without telling the items.
    ResultCode Clear() override;
    ResultCode SetEvictionSink(InterfaceView* container) override;
    ResultCode SetPolicy(int32_t policy) override;
    ResultCode SetLimit(int32_t limit) override;
    ResultCode SetValueOrder(ComparatorInterface* comparator) override;

    InterfaceView* mainView() { return static_cast<QuellarSmartCache*>(this); }
    // The storage in use, for diagnostics and tests.
    const CacheStorage* storage() const { return holder_.get(); }

private:
    QuellarSmartCacheObject(QuellarPtr<CacheStorage> storage, EvictionSink sink);

    // Under the lock, before a change: works on a copy while another holder shares the storage;
    // the storage let go of goes to `removed`. False when the copy failed.
    bool MakeExclusive(ContainerLeftovers& removed);
    QuellarPtr<CacheRecord> Lookup(InterfaceView* key);
    QuellarPtr<EnumeratorInterface>& Enumerate(QuellarPtr<EnumeratorInterface>& out, int32_t snapshot,
        CacheEnumerator::Yields yields);

    StorageHolder<CacheStorage> holder_;
    EvictionSink sink_;
    // Carries the key of a lookup; used under the lock only.
    QuellarPtr<CacheRecord> probe_;
};

} // namespace quellar
