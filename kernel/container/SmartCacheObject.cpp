#include "kernel/container/SmartCacheObject.h"

#include "kernel/container/Comparators.h"
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/container/QuellarSmartList.h"
#include "kernel/container/SmartHeapObject.h"
#include "kernel/container/SortedListObject.h"
#include "kernel/services/Create.h"

#include <utility>

namespace quellar {

namespace {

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

template<class Comparator>
QuellarPtr<ComparatorInterface> MakeOrder(ComparatorInterface* inner = nullptr)
{
    return QuellarPtr<ComparatorInterface>(new Comparator(QuellarPtr<ComparatorInterface>(inner)));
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
    QuellarPtr<ReferenceClockInterface> clock(new ReferenceClock);
    clock->SetTime(time);
    return clock;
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
    weight_ = 1;
    if (auto item = QueryAs<CacheItemInterface>(value)) {
        item->OnStored();
        weight_ = item->GetWeight();
    }
}

void CacheRecord::SetValue(InterfaceView* value)
{
    value_.Assign(value);
    if (auto item = QueryAs<CacheItemInterface>(value))
        item->OnStored();
}

void CacheRecord::CountHit(int64_t stamp)
{
    hits_.fetch_add(1, std::memory_order_relaxed);
    stamp_.store(stamp, std::memory_order_relaxed);
}

void CacheRecord::Clear()
{
    key_ = nullptr;
    value_ = nullptr;
    stamp_.store(0, std::memory_order_relaxed);
    hits_.store(0, std::memory_order_relaxed);
    weight_ = 1;
}

// CacheStorage

CacheStorage::CacheStorage()
    : CacheStorage(NewClock(0), kDefaultLimit, 0, QuellarPtr<QuellarSmartSortedList>(new QuellarSmartSortedListObject),
        QuellarPtr<QuellarSmartHeap>(new QuellarSmartHeapObject))
{
    keys_->SetComparator(MakeOrder<CacheKeyComparator>(OrIdentity(nullptr).get()).get());
    evictionOrder_->SetComparator(MakeOrder<CacheAgeComparator>().get());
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
    QuellarPtr<EnumeratorInterface> records;
    keys_->EnumerateKeys(records, 0);
    while (records->MoveNext()) {
        InterfaceView* record = nullptr;
        TellRemoved(CacheRecord::From(records->Current(record)).value());
    }
}

QuellarPtr<CacheStorage> CacheStorage::Copy()
{
    ObjectLock guard(lock());
    QuellarPtr<> keys;
    QuellarPtr<> evictionOrder;
    keys_->Clone(keys, 1);
    evictionOrder_->Clone(evictionOrder, 1);
    auto keyList = QueryAs<QuellarSmartSortedList>(keys);
    auto heap = QueryAs<QuellarSmartHeap>(evictionOrder);
    if (!keyList || !heap)
        return nullptr;
    return QuellarPtr<CacheStorage>(
        new CacheStorage(NewClock(Now()), limit_, total_, std::move(keyList), std::move(heap)));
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
    return QuellarPtr<CacheRecord>(new CacheRecord);
}

ResultCode CacheStorage::Add(InterfaceView* key, InterfaceView* value, SmartAppendInterface* sink)
{
    QuellarPtr<CacheRecord> record = TakeRecord();
    record->Fill(key, value, Now());
    ResultCode result = keys_->AddKey(record->view());
    if (result >= 0) {
        result = evictionOrder_->Push(record->view());
        if (result < 0)
            keys_->RemoveAll(record->view(), nullptr);
    }
    if (result < 0)
        return result;
    ObjectLock guard(lock());
    EvictLocked(sink);
    total_ += record->weight();
    return Result::Ok;
}

void CacheStorage::Remove(CacheRecord& record)
{
    keys_->RemoveAll(record.view(), nullptr);
    evictionOrder_->RemoveAll(record.view(), nullptr);
    total_ -= record.weight();
}

void CacheStorage::SetLimit(int32_t limit, SmartAppendInterface* sink)
{
    ObjectLock guard(lock());
    limit_ = limit;
    EvictLocked(sink);
}

void CacheStorage::Clear()
{
    keys_->Clear();
    evictionOrder_->Clear();
    clock_->SetTime(0);
    total_ = 0;
}

void CacheStorage::EvictLocked(SmartAppendInterface* sink)
{
    while (total_ > limit_) {
        QuellarPtr<> top;
        evictionOrder_->Pop(top);
        if (!top)
            return;
        CacheRecord& record = CacheRecord::From(top.get());
        if (InterfaceView* value = record.value()) {
            TellRemoved(value);
            if (sink)
                sink->Add(value);
        }
        keys_->RemoveAll(top.get(), nullptr);
        total_ -= record.weight();
        // Copies of this storage and enumerations of it hold the same records; a record one of
        // them still shows must keep its key and value, so only one held by nobody else is reused.
        if (record.referenceCount() == 1) {
            record.Clear();
            spare_ = QuellarPtr<CacheRecord>(&record);
        }
    }
}

// CacheEnumerator

CacheEnumerator::CacheEnumerator(QuellarPtr<CacheStorage> storage, Yields yields)
    : BidirectionalEnumeratorInterface(ownRefBlock())
    , holder_(std::move(storage))
    , yields_(yields)
{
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
        copy.Set(cloneable->Clone(made, deep).get());
    }
    return copy;
}

// QuellarSmartCacheObject

QuellarSmartCacheObject::QuellarSmartCacheObject()
    : QuellarSmartCacheObject(QuellarPtr<CacheStorage>(new CacheStorage), EvictionSink())
{
}

QuellarSmartCacheObject::QuellarSmartCacheObject(QuellarPtr<CacheStorage> storage, EvictionSink sink)
    : QuellarSmartCache(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , holder_(std::move(storage))
    , sink_(std::move(sink))
    , probe_(new CacheRecord)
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

bool QuellarSmartCacheObject::MakeExclusive()
{
    if (holder_->shares() <= 1)
        return true;
    QuellarPtr<CacheStorage> copy = holder_->Copy();
    if (!copy)
        return false;
    holder_.Bind(std::move(copy));
    return true;
}

QuellarPtr<CacheRecord> QuellarSmartCacheObject::Lookup(InterfaceView* key)
{
    probe_->SetKey(key);
    QuellarPtr<CacheRecord> record = holder_->Find(*probe_);
    probe_->SetKey(nullptr);
    return record;
}

QuellarPtr<>& QuellarSmartCacheObject::Clone(QuellarPtr<>& out, int32_t deep)
{
    ObjectLock guard(lock());
    QuellarPtr<CacheStorage> storage = deep ? holder_->Copy() : holder_.ptr();
    if (!storage) {
        out = nullptr;
        return out;
    }
    auto* copy = new QuellarSmartCacheObject(std::move(storage), deep ? sink_.Clone(deep) : sink_);
    out = QuellarPtr<>(copy->mainView());
    return out;
}

ResultCode QuellarSmartCacheObject::Set(InterfaceView* key, InterfaceView* value)
{
    ObjectLock guard(lock());
    if (!MakeExclusive())
        return Result::Failed;
    if (QuellarPtr<CacheRecord> record = Lookup(key)) {
        record->CountHit(holder_->Now());
        record->SetValue(value);
        return Result::Ok;
    }
    return holder_->Add(key, value, sink_.get());
}

ResultCode QuellarSmartCacheObject::Remove(InterfaceView* key)
{
    ObjectLock guard(lock());
    QuellarPtr<CacheRecord> record = Lookup(key);
    if (!record)
        return Result::NothingToRemove;
    if (!MakeExclusive())
        return Result::Failed;
    holder_->Remove(*record);
    return Result::Ok;
}

QuellarPtr<>& QuellarSmartCacheObject::Get(QuellarPtr<>& out, InterfaceView* key)
{
    ObjectLock guard(lock());
    QuellarPtr<CacheRecord> record = Lookup(key);
    if (!record) {
        out = nullptr;
        return out;
    }
    record->CountHit(holder_->Now());
    out.Assign(record->value());
    return out;
}

QuellarPtr<EnumeratorInterface>& QuellarSmartCacheObject::Enumerate(QuellarPtr<EnumeratorInterface>& out,
    int32_t snapshot, CacheEnumerator::Yields yields)
{
    ObjectLock guard(lock());
    QuellarPtr<CacheStorage> storage = snapshot ? holder_->Copy() : holder_.ptr();
    if (!storage) {
        out = nullptr;
        return out;
    }
    out = QuellarPtr<EnumeratorInterface>(new CacheEnumerator(std::move(storage), yields));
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
    ObjectLock guard(lock());
    if (!MakeExclusive())
        return Result::Failed;
    return holder_->keys().SetComparator(MakeOrder<CacheKeyComparator>(OrIdentity(comparator).get()).get());
}

int32_t QuellarSmartCacheObject::Count()
{
    ObjectLock guard(lock());
    return holder_->keys().Count();
}

ResultCode QuellarSmartCacheObject::Clear()
{
    ObjectLock guard(lock());
    if (!MakeExclusive())
        return Result::Failed;
    holder_->Clear();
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
    ObjectLock guard(lock());
    if (!MakeExclusive())
        return Result::Failed;
    return holder_->evictionOrder().SetComparator(order.get());
}

ResultCode QuellarSmartCacheObject::SetLimit(int32_t limit)
{
    if (limit < 0)
        return Result::InvalidArgument;
    ObjectLock guard(lock());
    // Always on a storage of its own: a shared one would pass the limit, and its evictions, on to
    // the clones and enumerations that share it.
    if (!MakeExclusive())
        return Result::Failed;
    holder_->SetLimit(limit, sink_.get());
    return Result::Ok;
}

ResultCode QuellarSmartCacheObject::SetValueOrder(ComparatorInterface* comparator)
{
    ObjectLock guard(lock());
    if (!MakeExclusive())
        return Result::Failed;
    return holder_->evictionOrder().SetComparator(MakeOrder<CacheValueComparator>(OrIdentity(comparator).get()).get());
}

} // namespace quellar
