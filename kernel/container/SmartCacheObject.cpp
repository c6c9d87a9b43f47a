/*
 * Maps keys to values and evicts entries when their weights add up past a limit. An entry is a
 * record held in two containers of one storage: a key list for lookup and a heap whose top is the
 * next to go. Clones and enumerators may share a storage; before changing entries or orders the
 * cache swaps a shared one for a copy. Such copies still share the records, whose holder count
 * tells how many storages contain them. References taken out under the lock are collected in
 * leftovers, declared ahead of the guard so that they are released after it.
 */
#include "kernel/container/SmartCacheObject.h"

#include "kernel/container/Comparators.h"
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/container/QuellarSmartList.h"
#include "kernel/container/SmartHeapObject.h"
#include "kernel/container/SortedListObject.h"
#include "kernel/services/Create.h"

#include <new>
#include <utility>

namespace quellar {

namespace {

// Compares and does not subtract, since the difference of two 64-bit stamps may not fit the 32-bit
// result: for 5,000,000,000 and 1 the answer is simply 1.
template<class T>
int32_t Sign(T a, T b)
{
    return a > b ? 1 : (a < b ? -1 : 0);
}

int32_t ByKey(const CacheRecord& a, const CacheRecord& b, ComparatorInterface* inner)
{
    return inner->Compare(a.key(), b.key());
}

int32_t ByValue(const CacheRecord& a, const CacheRecord& b, ComparatorInterface* inner)
{
    return inner->Compare(a.value(), b.value());
}

// The full stamps: stamps are 100-ns units, so their low 32 bits wrap within minutes and would
// put the newest entry first in a cache that lives longer.
int32_t ByAge(const CacheRecord& a, const CacheRecord& b, ComparatorInterface*)
{
    return Sign(a.stamp(), b.stamp());
}

int32_t ByHits(const CacheRecord& a, const CacheRecord& b, ComparatorInterface*)
{
    return Sign(a.hits(), b.hits());
}

// Orders cache records by one of their fields; key and value orders ask an inner comparator.
template<int32_t (*Order)(const CacheRecord&, const CacheRecord&, ComparatorInterface*)>
class RecordComparator final
    : public ObjectBase
    , public ComparatorInterface {
public:
    // The age and hit orders read nothing but the records and leave inner null; the key and value
    // orders call inner on every comparison and need one.
    explicit RecordComparator(QuellarPtr<ComparatorInterface> inner = nullptr)
        : ComparatorInterface(ownRefBlock())
        , inner_(std::move(inner))
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == ComparatorInterface::kId || id == kAnyInterfaceId)
            return static_cast<ComparatorInterface*>(this);
        return nullptr;
    }

    int32_t Compare(InterfaceView* a, InterfaceView* b) override
    {
        return Order(CacheRecord::From(a), CacheRecord::From(b), inner_.get());
    }

private:
    QuellarPtr<ComparatorInterface> inner_;
};

using CacheKeyComparator = RecordComparator<&ByKey>;
using CacheValueComparator = RecordComparator<&ByValue>;
using CacheAgeComparator = RecordComparator<&ByAge>;
using CacheHitComparator = RecordComparator<&ByHits>;

// Null when memory ran out.
template<class Comparator>
QuellarPtr<ComparatorInterface> MakeOrder(ComparatorInterface* inner = nullptr)
{
    return QuellarPtr<ComparatorInterface>(new (std::nothrow) Comparator(QuellarPtr<ComparatorInterface>(inner)));
}

// The comparator, or identity from the services for null.
QuellarPtr<ComparatorInterface> OrIdentity(ComparatorInterface* comparator)
{
    if (comparator)
        return QuellarPtr<ComparatorInterface>(comparator);
    return Create<ComparatorInterface>(QuellarPointerComparator::kPrimaryId);
}

QuellarPtr<ReferenceClockInterface> NewClock(int64_t time)
{
    QuellarPtr<ReferenceClockInterface> clock(new (std::nothrow) ReferenceClock);
    if (clock)
        clock->SetTime(time);
    return clock;
}

// Hands every record of a key list to `each`.
template<class Each>
void ForEachRecord(QuellarSmartSortedList& keys, Each each)
{
    QuellarPtr<EnumeratorInterface> records;
    if (!keys.EnumerateKeys(records, 0))
        return;
    while (records->MoveNext()) {
        InterfaceView* record = nullptr;
        if (records->Current(record))
            each(CacheRecord::From(record));
    }
}

void TellRemoved(InterfaceView* value)
{
    if (auto item = QueryAs<CacheItemInterface>(value))
        item->OnRemoved(0);
}

} // namespace

// CacheRecord

CacheRecord::CacheRecord()
    : CacheRecordView(ownRefBlock())
{
}

void CacheRecord::Fill(InterfaceView* key, InterfaceView* value, int64_t stamp)
{
    key_.Assign(key);
    value_.Assign(value);
    stamp_.store(stamp, std::memory_order_relaxed);
    hits_.store(0, std::memory_order_relaxed);
    // A plain value weighs 1, so for such values the limit is a number of entries. An item is
    // asked for its weight once, here, and the figure is kept: the total later goes down by what
    // it went up by, even if the item would answer differently by then.
    weight_ = 1;
    if (auto item = QueryAs<CacheItemInterface>(value)) {
        item->OnStored();
        weight_ = item->GetWeight();
    }
}

// The holder count is not copied: it tells how many storages contain this very record, so the
// caller adds a holder itself. The value is merely shared, and its item is not told that it was
// stored again.
void CacheRecord::CopyFrom(const CacheRecord& source)
{
    key_.Assign(source.key());
    value_.Assign(source.value());
    stamp_.store(source.stamp(), std::memory_order_relaxed);
    hits_.store(source.hits(), std::memory_order_relaxed);
    weight_ = source.weight();
}

InterfaceView* CacheRecord::ExchangeValue(InterfaceView* value)
{
    if (auto item = QueryAs<CacheItemInterface>(value))
        item->OnStored();
    // Retained before the swap, because the record's pointer adopts this reference. The old value
    // is returned with its reference and not released here, so the caller can let it go after the
    // lock.
    RetainElement(value);
    InterfaceView* old = value_.leak();
    value_ = QuellarPtr<>::Adopt(value);
    return old;
}

void CacheRecord::CountHit(int64_t stamp)
{
    // Caches that share a record have locks of their own and may count at the same time, so the
    // counters are atomic.
    hits_.fetch_add(1, std::memory_order_relaxed);
    stamp_.store(stamp, std::memory_order_relaxed);
}

void CacheRecord::Clear(InterfaceView*& key, InterfaceView*& value)
{
    key = key_.leak();
    value = value_.leak();
    stamp_.store(0, std::memory_order_relaxed);
    hits_.store(0, std::memory_order_relaxed);
    weight_ = 1;
}

// CacheStorage

CacheStorage::CacheStorage()
    : CacheStorage(NewClock(0), kDefaultLimit, 0, (MakeComplete<QuellarSmartSortedListObject, QuellarSmartSortedList>()),
        (MakeComplete<QuellarSmartHeapObject, QuellarSmartHeap>()))
{
    QuellarPtr<ComparatorInterface> byKey = MakeOrder<CacheKeyComparator>(OrIdentity(nullptr).get());
    QuellarPtr<ComparatorInterface> byAge = MakeOrder<CacheAgeComparator>();
    if (!IsComplete() || !byKey || !byAge) {
        clock_ = nullptr; // incomplete: its owner gives up
        return;
    }
    keys_->SetComparator(byKey.get());
    evictionOrder_->SetComparator(byAge.get());
}

CacheStorage::CacheStorage(QuellarPtr<ReferenceClockInterface> clock, int32_t limit, int32_t total,
    QuellarPtr<QuellarSmartSortedList> keys, QuellarPtr<QuellarSmartHeap> evictionOrder)
    : InternalObjectInterface(ownRefBlock())
    , clock_(std::move(clock))
    , limit_(limit)
    , total_(total)
    , keys_(std::move(keys))
    , evictionOrder_(std::move(evictionOrder))
{
}

CacheStorage::~CacheStorage()
{
    if (!keys_)
        return;
    // Other copies of this storage may still hold a record: its item is told when the last goes.
    ForEachRecord(*keys_, [](CacheRecord& record) {
        if (record.DropHolder())
            TellRemoved(record.value());
    });
}

// The containers are cloned but the records in them are shared, so the copy is added as a holder
// of each record. Its clock starts at the current time, so that new stamps follow on from those
// the records carry. Null when a part could not be made; no holder has been added at that point.
QuellarPtr<CacheStorage> CacheStorage::Copy()
{
    ObjectLock guard(lock());
    QuellarPtr<> keys;
    QuellarPtr<> evictionOrder;
    keys_->Clone(keys, 1);
    evictionOrder_->Clone(evictionOrder, 1);
    auto keyList = QueryAs<QuellarSmartSortedList>(keys);
    auto heap = QueryAs<QuellarSmartHeap>(evictionOrder);
    QuellarPtr<ReferenceClockInterface> clock = NewClock(Now());
    if (!keyList || !heap || !clock)
        return nullptr;
    QuellarPtr<CacheStorage> copy(
        new (std::nothrow) CacheStorage(std::move(clock), limit_, total_, std::move(keyList), std::move(heap)));
    if (copy)
        ForEachRecord(*copy->keys_, [](CacheRecord& record) { record.AddHolder(); });
    return copy;
}

QuellarPtr<CacheRecord> CacheStorage::Find(CacheRecord& probe)
{
    QuellarPtr<> found;
    keys_->Find(found, probe.view());
    if (!found)
        return nullptr;
    return QuellarPtr<CacheRecord>(&CacheRecord::From(found.get()));
}

QuellarPtr<CacheRecord> CacheStorage::TakeRecord()
{
    if (spare_)
        return std::move(spare_);
    return QuellarPtr<CacheRecord>(new (std::nothrow) CacheRecord);
}

// Puts the record into both containers or into neither: when the heap refuses it, the key goes out
// of the list again. The caller must have made sure that no equal key is present, or this undo
// would take that entry out of the list too.
ResultCode CacheStorage::Insert(CacheRecord& record)
{
    ResultCode result = keys_->AddKey(record.view());
    if (result >= 0) {
        result = evictionOrder_->Push(record.view());
        if (result < 0)
            keys_->RemoveAll(record.view(), nullptr);
    }
    return result;
}

ResultCode CacheStorage::Add(InterfaceView* key, InterfaceView* value, SmartAppendInterface* sink,
    ContainerLeftovers& removed)
{
    QuellarPtr<CacheRecord> record = TakeRecord();
    if (!record)
        return Result::Failed;
    record->Fill(key, value, Now());
    if (const ResultCode result = Insert(*record); result < 0) {
        // Key and value go after the lock like any other; the cleared record stays the spare.
        InterfaceView* oldKey = nullptr;
        InterfaceView* oldValue = nullptr;
        record->Clear(oldKey, oldValue);
        if (removed.Reserve(2)) {
            removed.Take(oldKey);
            removed.Take(oldValue);
        } else {
            ReleaseElement(oldKey);
            ReleaseElement(oldValue);
        }
        spare_ = std::move(record);
        return result;
    }
    // Counted before the eviction: the record is already in the heap and may itself be popped
    // there, which drops a holder.
    record->AddHolder();
    ObjectLock guard(lock());
    // Runs before the new weight is counted. With weights of 1, limit 2 and total 2, this Add
    // evicts nothing and ends at 3; the next one evicts one entry, back to 2, and ends at 3 again.
    // If the new record itself is popped, its weight is taken off here and added below, which
    // evens out.
    EvictLocked(sink, removed);
    total_ += record->weight();
    return Result::Ok;
}

ResultCode CacheStorage::Replace(QuellarPtr<CacheRecord> record, InterfaceView* value, ContainerLeftovers& removed)
{
    const int64_t now = Now();
    // More than one holder means that another storage still shows this record, so its value must
    // not change in place; this storage gets a record of its own.
    if (record->holders() > 1) {
        QuellarPtr<CacheRecord> own = TakeRecord();
        if (!own || !removed.Reserve(1))
            return Result::Failed;
        // The copy goes where the shared record was: same key, and the stamp and hits it was
        // ordered by, so the eviction order is the one it had.
        own->CopyFrom(*record);
        // The shared record goes out before its copy goes in: both have the same key, so a removal
        // afterwards would take out the copy as well.
        keys_->RemoveAll(record->view(), nullptr);
        evictionOrder_->RemoveAll(record->view(), nullptr);
        if (const ResultCode result = Insert(*own); result < 0) {
            Insert(*record); // back in, as it was
            return result;
        }
        own->AddHolder();
        // Still held by another storage: nobody is told, and it dies (if at all) after the lock.
        record->DropHolder();
        removed.Take(record.leak());
        record = std::move(own);
    }
    // A replacement counts as a use: it raises the hits and renews the stamp.
    record->CountHit(now);
    if (!removed.Reserve(1))
        return Result::Failed;
    removed.Take(record->ExchangeValue(value));
    return Result::Ok;
}

// The caller must hold a reference of its own: the containers let go of theirs first, and the
// record's weight and holder count are needed after that.
void CacheStorage::Remove(CacheRecord& record)
{
    keys_->RemoveAll(record.view(), nullptr);
    evictionOrder_->RemoveAll(record.view(), nullptr);
    total_ -= record.weight();
    record.DropHolder();
}

void CacheStorage::SetLimit(int32_t limit, SmartAppendInterface* sink, ContainerLeftovers& removed)
{
    ObjectLock guard(lock());
    limit_ = limit;
    EvictLocked(sink, removed);
}

bool CacheStorage::Clear(ContainerLeftovers& removed)
{
    // The records are held on until after the lock: dropping the last reference releases their
    // keys and values.
    if (!removed.Reserve(keys_->Count()))
        return false;
    ForEachRecord(*keys_, [&removed](CacheRecord& record) {
        InterfaceView* view = record.view();
        RetainElement(view);
        removed.Take(view);
    });
    ForEachRecord(*keys_, [](CacheRecord& record) { record.DropHolder(); });
    keys_->Clear();
    evictionOrder_->Clear();
    // No stored stamp is left to compare with, so time may start again at 0. The limit stays as it
    // was set.
    clock_->SetTime(0);
    total_ = 0;
    return true;
}

void CacheStorage::EvictLocked(SmartAppendInterface* sink, ContainerLeftovers& removed)
{
    while (total_ > limit_) {
        // Room for the most that one pass can hand over: key, value and the former spare. Without
        // it the eviction stops, and the total stays above the limit until a later call.
        if (!removed.Reserve(3))
            return;
        QuellarPtr<> top;
        evictionOrder_->Pop(top);
        if (!top)
            return;
        CacheRecord& record = CacheRecord::From(top.get());
        // An item another copy of this storage still holds is told when that copy lets go.
        const bool last = record.DropHolder();
        if (InterfaceView* value = record.value()) {
            if (last)
                TellRemoved(value);
            if (sink)
                sink->Add(value);
        }
        // Must come before the reference count is tested: the list's own reference would keep it
        // above 1, and no record would be reused. The weight, too, has to be read before Clear
        // sets it back to 1.
        keys_->RemoveAll(top.get(), nullptr);
        total_ -= record.weight();
        // Copies of this storage and enumerations of it hold the same records; a record one of
        // them still shows must keep its key and value, so only one held by nobody else is reused.
        if (record.referenceCount() == 1) {
            InterfaceView* key = nullptr;
            InterfaceView* value = nullptr;
            record.Clear(key, value);
            removed.Take(key);
            removed.Take(value);
            removed.Take(spare_.leak());
            // The spare adopts the reference that top gives up on the next line, so the count
            // stays at 1. The former spare has already left through `removed`.
            spare_ = QuellarPtr<CacheRecord>::Adopt(&record);
            (void)top.leak();
        } else {
            removed.Take(top.leak());
        }
    }
}

// CacheEnumerator

CacheEnumerator::CacheEnumerator(QuellarPtr<CacheStorage> storage, Yields yields)
    : BidirectionalEnumeratorInterface(ownRefBlock())
    , holder_(std::move(storage))
    , yields_(yields)
{
    // Keys and values alike come from a walk over the key list, so values are given in the order
    // of their keys. The storage is held for as long as the enumerator lives, which sends a later
    // change of the cache to a copy.
    QuellarPtr<EnumeratorInterface> records;
    holder_->keys().EnumerateKeys(records, 0);
    records_ = QueryAs<BidirectionalEnumeratorInterface>(records);
}

InterfaceView* CacheEnumerator::QueryInterface(InterfaceId id)
{
    switch (id) {
    case BidirectionalEnumeratorInterface::kId:
    case EnumeratorInterface::kId:
    case kAnyInterfaceId:
        return static_cast<BidirectionalEnumeratorInterface*>(this);
    default:
        return nullptr;
    }
}

InterfaceView*& CacheEnumerator::Current(InterfaceView*& out)
{
    ObjectLock guard(lock());
    InterfaceView* record = nullptr;
    if (!records_->Current(record))
        out = nullptr;
    else if (yields_ == Yields::Keys)
        out = CacheRecord::From(record).key();
    else
        out = CacheRecord::From(record).value();
    return out;
}

int32_t CacheEnumerator::MoveNext()
{
    ObjectLock guard(lock());
    return records_->MoveNext();
}

ResultCode CacheEnumerator::MovePrev()
{
    ObjectLock guard(lock());
    return records_->MovePrev();
}

ResultCode CacheEnumerator::Reset()
{
    ObjectLock guard(lock());
    return records_->Reset();
}

// EvictionSink

bool EvictionSink::Set(InterfaceView* container)
{
    // append_ is a plain pointer to the object that container_ keeps alive, and it is read before
    // the move empties the local. A container of another kind leaves the former sink in place;
    // null removes it.
    if (auto array = QueryAs<QuellarSmartArray>(container)) {
        append_ = array.get();
        container_ = std::move(array);
    } else if (auto list = QueryAs<QuellarSmartList>(container)) {
        append_ = list.get();
        container_ = std::move(list);
    } else if (container) {
        return false;
    } else {
        append_ = nullptr;
        container_ = nullptr;
    }
    return true;
}

EvictionSink EvictionSink::Clone(int32_t deep) const
{
    EvictionSink copy;
    if (auto cloneable = QueryAs<CloneableInterface>(container_)) {
        QuellarPtr<> made;
        // If the container could not be cloned, the copy is left without a sink.
        copy.Set(cloneable->Clone(made, deep).get());
    }
    return copy;
}

// QuellarSmartCacheObject

QuellarSmartCacheObject::QuellarSmartCacheObject()
    : QuellarSmartCacheObject(QuellarPtr<CacheStorage>(new (std::nothrow) CacheStorage), EvictionSink())
{
}

QuellarSmartCacheObject::QuellarSmartCacheObject(QuellarPtr<CacheStorage> storage, EvictionSink sink)
    : QuellarSmartCache(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , holder_(std::move(storage))
    , sink_(std::move(sink))
    , probe_(new (std::nothrow) CacheRecord)
{
}

InterfaceView* QuellarSmartCacheObject::QueryInterface(InterfaceId id)
{
    switch (id) {
    case QuellarSmartCache::kId:
    case BankInterface::kId:
    case CloneableInterface::kId:
    case kAnyInterfaceId:
        return mainView();
    default:
        return AnswerClassInfo(id);
    }
}

// A sole holder may change its storage in place. A shared one is first replaced by a copy, so
// clones and enumerators keep what they had. On failure the old storage stays in use, unchanged.
bool QuellarSmartCacheObject::MakeExclusive(ContainerLeftovers& removed)
{
    if (holder_->shares() <= 1)
        return true;
    QuellarPtr<CacheStorage> copy = holder_->Copy();
    if (!copy)
        return false;
    // The other holder may let go at the same moment: the old storage dies after the lock.
    removed.TakeObject(holder_.Exchange(std::move(copy)));
    return true;
}

QuellarPtr<CacheRecord> QuellarSmartCacheObject::Lookup(InterfaceView* key)
{
    // One probe record serves every lookup of this cache, so the lock must be held. Its key is
    // cleared afterwards, or the cache would hold on to the caller's key.
    probe_->SetKey(key);
    QuellarPtr<CacheRecord> record = holder_->Find(*probe_);
    probe_->SetKey(nullptr);
    return record;
}

QuellarPtr<>& QuellarSmartCacheObject::Clone(QuellarPtr<>& out, int32_t deep)
{
    out = nullptr;
    QuellarPtr<> made;
    ObjectLock guard(lock());
    // A shallow clone shares the storage and the sink's container; the next change of entries on
    // either side splits the storage. A deep clone gets a storage copy at once, and a clone of the
    // sink.
    QuellarPtr<CacheStorage> storage = deep ? holder_->Copy() : holder_.ptr();
    if (!storage)
        return out;
    auto* copy = new (std::nothrow) QuellarSmartCacheObject(std::move(storage), deep ? sink_.Clone(deep) : sink_);
    if (!copy)
        return out;
    // An incomplete clone is released after the lock: its storage may be the last holder of a copy.
    made = QuellarPtr<>(copy->mainView());
    if (copy->IsComplete())
        out = std::move(made);
    return out;
}

ResultCode QuellarSmartCacheObject::Set(InterfaceView* key, InterfaceView* value)
{
    // Declared before the guard because locals are destroyed in reverse order: the lock is
    // released first and the old keys and values after it, so their destructors do not run under
    // it. The other methods with leftovers keep the same order.
    ContainerLeftovers removed;
    ObjectLock guard(lock());
    if (!MakeExclusive(removed))
        return Result::Failed;
    if (QuellarPtr<CacheRecord> record = Lookup(key))
        return holder_->Replace(std::move(record), value, removed);
    return holder_->Add(key, value, sink_.get(), removed);
}

ResultCode QuellarSmartCacheObject::Remove(InterfaceView* key)
{
    QuellarPtr<CacheRecord> record;
    ContainerLeftovers removed;
    ObjectLock guard(lock());
    record = Lookup(key);
    if (!record)
        return Result::NothingToRemove;
    // Done after the lookup, so an absent key costs no copy. Copies share their records, so the
    // record found in the old storage is also in the new one and can be removed from it.
    if (!MakeExclusive(removed))
        return Result::Failed;
    holder_->Remove(*record);
    return Result::Ok;
}

QuellarPtr<>& QuellarSmartCacheObject::Get(QuellarPtr<>& out, InterfaceView* key)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (QuellarPtr<CacheRecord> record = Lookup(key)) {
        // Only statistics change: the record is updated in place, shared or not.
        record->CountHit(holder_->Now());
        // A stored null value and an absent key both give null.
        out.Assign(record->value());
    }
    return out;
}

QuellarPtr<EnumeratorInterface>& QuellarSmartCacheObject::Enumerate(QuellarPtr<EnumeratorInterface>& out,
    int32_t snapshot, CacheEnumerator::Yields yields)
{
    out = nullptr;
    QuellarPtr<> made;
    ObjectLock guard(lock());
    // A snapshot copies now; otherwise the storage is shared and the cache's next change of
    // entries makes the copy. Either way the records are shared, so hits counted by Get reach
    // them.
    QuellarPtr<CacheStorage> storage = snapshot ? holder_->Copy() : holder_.ptr();
    if (!storage)
        return out;
    auto* enumerator = new (std::nothrow) CacheEnumerator(std::move(storage), yields);
    if (!enumerator)
        return out;
    // An incomplete enumerator is released after the lock, like a storage copy it may hold last.
    made = QuellarPtr<>(static_cast<BidirectionalEnumeratorInterface*>(enumerator));
    if (enumerator->IsComplete())
        out = QuellarPtr<EnumeratorInterface>(enumerator);
    return out;
}

QuellarPtr<EnumeratorInterface>& QuellarSmartCacheObject::EnumerateKeys(QuellarPtr<EnumeratorInterface>& out,
    int32_t snapshot)
{
    return Enumerate(out, snapshot, CacheEnumerator::Yields::Keys);
}

QuellarPtr<EnumeratorInterface>& QuellarSmartCacheObject::EnumerateValues(QuellarPtr<EnumeratorInterface>& out,
    int32_t snapshot)
{
    return Enumerate(out, snapshot, CacheEnumerator::Yields::Values);
}

ResultCode QuellarSmartCacheObject::SetKeyComparator(ComparatorInterface* comparator)
{
    // The given comparator is asked about keys and not about records, which the wrapper unpacks.
    // Null stands for identity.
    QuellarPtr<ComparatorInterface> order = MakeOrder<CacheKeyComparator>(OrIdentity(comparator).get());
    if (!order)
        return Result::Failed;
    ContainerLeftovers removed;
    ObjectLock guard(lock());
    if (!MakeExclusive(removed))
        return Result::Failed;
    return holder_->keys().SetComparator(order.get());
}

int32_t QuellarSmartCacheObject::Count()
{
    ObjectLock guard(lock());
    return holder_->keys().Count();
}

ResultCode QuellarSmartCacheObject::Clear()
{
    ContainerLeftovers removed;
    ObjectLock guard(lock());
    if (!MakeExclusive(removed) || !holder_->Clear(removed))
        return Result::Failed;
    return Result::Ok;
}

ResultCode QuellarSmartCacheObject::SetEvictionSink(InterfaceView* container)
{
    ObjectLock guard(lock());
    return sink_.Set(container) ? Result::Ok : Result::InvalidArgument;
}

ResultCode QuellarSmartCacheObject::SetPolicy(int32_t policy)
{
    QuellarPtr<ComparatorInterface> order;
    if (policy == kPolicyFewestHits)
        order = MakeOrder<CacheHitComparator>();
    else if (policy == kPolicyOldest)
        order = MakeOrder<CacheAgeComparator>();
    else
        return Result::InvalidArgument;
    if (!order)
        return Result::Failed;
    ContainerLeftovers removed;
    ObjectLock guard(lock());
    if (!MakeExclusive(removed))
        return Result::Failed;
    // The heap is in a storage of this cache's own by now, so clones keep the policy they had.
    return holder_->evictionOrder().SetComparator(order.get());
}

ResultCode QuellarSmartCacheObject::SetLimit(int32_t limit)
{
    if (limit < 0)
        return Result::InvalidArgument;
    ContainerLeftovers removed;
    ObjectLock guard(lock());
    // Always on a storage of its own: a shared one would pass the limit, and its evictions, on to
    // the clones and enumerations that share it.
    if (!MakeExclusive(removed))
        return Result::Failed;
    holder_->SetLimit(limit, sink_.get(), removed);
    return Result::Ok;
}

ResultCode QuellarSmartCacheObject::SetValueOrder(ComparatorInterface* comparator)
{
    // Takes the place of what SetPolicy chose, as both set the one comparator of the heap: the
    // last call decides what is evicted first.
    QuellarPtr<ComparatorInterface> order = MakeOrder<CacheValueComparator>(OrIdentity(comparator).get());
    if (!order)
        return Result::Failed;
    ContainerLeftovers removed;
    ObjectLock guard(lock());
    if (!MakeExclusive(removed))
        return Result::Failed;
    return holder_->evictionOrder().SetComparator(order.get());
}

} // namespace quellar
