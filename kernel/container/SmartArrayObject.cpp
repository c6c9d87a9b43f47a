#include "kernel/container/SmartArrayObject.h"

#include <cstring>
#include <utility>

namespace quellar {

namespace {

int32_t CompareAddresses(const void* a, const void* b)
{
    const auto x = reinterpret_cast<uintptr_t>(a);
    const auto y = reinterpret_cast<uintptr_t>(b);
    return x > y ? 1 : (x < y ? -1 : 0);
}

// Quicksort with the middle element as pivot, recursing into the lower part and looping on the
// upper one. Slots are swapped raw: the references move with them.
void QuickSort(InterfaceView** slots, int32_t low, int32_t high, ComparatorInterface& order)
{
    for (;;) {
        InterfaceView* const pivot = slots[(low + high) >> 1];
        int32_t i = low;
        int32_t j = high;
        while (i <= j) {
            if (order.Compare(slots[i], pivot) < 0) {
                ++i;
                continue;
            }
            bool crossed = false;
            while (order.Compare(slots[j], pivot) > 0) {
                if (--j < i) {
                    crossed = true;
                    break;
                }
            }
            if (crossed)
                break;
            std::swap(slots[i], slots[j]);
            --j;
            ++i;
        }
        if (low < j)
            QuickSort(slots, low, j, order);
        if (i >= high)
            return;
        low = i;
    }
}

} // namespace

// ArrayStorage

ArrayStorage::ArrayStorage()
    : ArrayStorage(0)
{
}

ArrayStorage::ArrayStorage(int32_t bytes)
    : CloneableStorage(ownRefBlock())
{
    block_.Init(bytes, kGrowthFlags);
}

ArrayStorage::~ArrayStorage()
{
    for (int32_t i = 0; i < count(); ++i)
        ReleaseElement(at(i));
}

QuellarPtr<ArrayStorage>& ArrayStorage::Clone(QuellarPtr<ArrayStorage>& out)
{
    out = QuellarPtr<ArrayStorage>(new ArrayStorage(block_.size()));
    if (!out->block_.data()) {
        out = nullptr;
        return out;
    }
    copies_.fetch_add(1, std::memory_order_relaxed);
    if (block_.size() > 0)
        std::memcpy(out->block_.data(), block_.data(), static_cast<size_t>(block_.size()));
    for (int32_t i = 0; i < count(); ++i)
        RetainElement(at(i));
    return out;
}

bool ArrayStorage::Insert(int32_t position, InterfaceView* object)
{
    if (!block_.Insert(position * kSlotSize, kSlotSize, &object))
        return false;
    RetainElement(object);
    return true;
}

void ArrayStorage::Erase(int32_t position, int32_t n)
{
    for (int32_t i = position; i < position + n; ++i)
        ReleaseElement(at(i));
    block_.Erase(position * kSlotSize, n * kSlotSize);
}

InterfaceView* ArrayStorage::Extract(int32_t position)
{
    InterfaceView* element = at(position);
    block_.Erase(position * kSlotSize, kSlotSize);
    return element;
}

bool ArrayStorage::SetCount(int32_t newCount)
{
    const int32_t old = count();
    const int64_t bytes = int64_t{newCount} * kSlotSize;
    if (newCount < 0 || bytes > INT32_MAX)
        return false;
    for (int32_t i = newCount; i < old; ++i)
        ReleaseElement(at(i));
    if (!block_.Resize(static_cast<int32_t>(bytes)))
        return false;
    for (int32_t i = old; i < newCount; ++i)
        slots()[i] = nullptr;
    return true;
}

void ArrayStorage::Replace(int32_t index, InterfaceView* object)
{
    RetainElement(object);
    ReleaseElement(std::exchange(slots()[index], object));
}

// ArrayEnumerator

ArrayEnumerator::ArrayEnumerator(QuellarPtr<ArrayStorage> storage)
    : BidirectionalEnumeratorInterface(ownRefBlock())
    , storage_(std::move(storage))
{
}

InterfaceView* ArrayEnumerator::QueryInterface(InterfaceId id)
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

InterfaceView*& ArrayEnumerator::Current(InterfaceView*& out)
{
    ScopedFastLock guard(lock());
    out = (position_ >= 0 && position_ < CountLocked()) ? storage_->at(position_) : nullptr;
    return out;
}

int32_t ArrayEnumerator::MoveNext()
{
    ScopedFastLock guard(lock());
    if (position_ + 1 < CountLocked()) {
        ++position_;
        return 1;
    }
    position_ = -1;
    return 0;
}

ResultCode ArrayEnumerator::MovePrev()
{
    ScopedFastLock guard(lock());
    position_ = (position_ < 0 ? CountLocked() : position_) - 1;
    return position_ >= 0 ? Result::Ok : Result::EndOfEnumeration;
}

ResultCode ArrayEnumerator::Reset()
{
    ScopedFastLock guard(lock());
    position_ = -1;
    return Result::Ok;
}

void ArrayEnumerator::Rebind(QuellarPtr<ArrayStorage> storage)
{
    ScopedFastLock guard(lock());
    storage_ = std::move(storage);
    position_ = -1;
}

// QuellarSmartArrayObject

QuellarSmartArrayObject::QuellarSmartArrayObject()
    : QuellarSmartArrayObject(QuellarPtr<ArrayStorage>(new ArrayStorage))
{
}

QuellarSmartArrayObject::QuellarSmartArrayObject(QuellarPtr<ArrayStorage> storage)
    : QuellarSmartArray(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , ComparatorInterface(ownRefBlock())
    , storage_(std::move(storage))
{
}

InterfaceView* QuellarSmartArrayObject::QueryInterface(InterfaceId id)
{
    switch (id) {
    case QuellarSmartArray::kId:
    case CloneableInterface::kId:
    case kAnyInterfaceId:
        return mainView();
    case ComparatorInterface::kId:
        return static_cast<ComparatorInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

bool QuellarSmartArrayObject::MakeExclusive()
{
    // An enumerator that only this array holds is idle: it must not force a copy. Nobody else can
    // take a reference on it while the count is 1, since only this array hands it out.
    if (cachedEnumerator_ && cachedEnumerator_->referenceCount() == 1 && cachedEnumerator_->storage())
        cachedEnumerator_->Unbind();
    if (storage_->referenceCount() > 1) {
        QuellarPtr<ArrayStorage> copy;
        if (!storage_->Clone(copy))
            return false;
        storage_ = std::move(copy);
    }
    return true;
}

int32_t QuellarSmartArrayObject::IdentityIndex(InterfaceView* object) const
{
    const int32_t count = storage_->count();
    for (int32_t i = 0; i < count; ++i) {
        if (storage_->at(i) == object)
            return i;
    }
    return -1;
}

ResultCode QuellarSmartArrayObject::InsertLocked(int32_t position, InterfaceView* object)
{
    if (!MakeExclusive() || !storage_->Insert(position, object))
        return Result::Failed;
    return Result::Ok;
}

QuellarPtr<>& QuellarSmartArrayObject::Clone(QuellarPtr<>& out, int32_t deep)
{
    ObjectLock guard(lock());
    QuellarPtr<ArrayStorage> storage = storage_;
    if (deep && !storage_->Clone(storage)) {
        out = nullptr;
        return out;
    }
    out = QuellarPtr<>((new QuellarSmartArrayObject(std::move(storage)))->mainView());
    return out;
}

ResultCode QuellarSmartArrayObject::SetCount(int32_t count)
{
    if (count < 0)
        return Result::InvalidArgument;
    ScopedFastLock guard(lock());
    if (!MakeExclusive() || !storage_->SetCount(count))
        return Result::Failed;
    return Result::Ok;
}

ResultCode QuellarSmartArrayObject::InsertAfter(InterfaceView* object, int32_t index)
{
    ScopedFastLock guard(lock());
    if (index < -1 || index >= storage_->count())
        return Result::EndOfEnumeration;
    return InsertLocked(index + 1, object);
}

ResultCode QuellarSmartArrayObject::RemoveAt(int32_t index)
{
    ObjectLock guard(lock());
    if (index < 0 || index >= storage_->count())
        return Result::EndOfEnumeration;
    if (!MakeExclusive())
        return Result::Failed;
    storage_->Erase(index, 1);
    return Result::Ok;
}

int32_t QuellarSmartArrayObject::IndexOf(InterfaceView* object, ComparatorInterface* comparator)
{
    ScopedFastLock guard(lock());
    if (!comparator)
        return IdentityIndex(object);
    const int32_t count = storage_->count();
    for (int32_t i = 0; i < count; ++i) {
        if (comparator->Compare(storage_->at(i), object) == 0)
            return i;
    }
    return -1;
}

ResultCode QuellarSmartArrayObject::RemoveRange(int32_t start, int32_t count)
{
    ObjectLock guard(lock());
    if (start < 0 || count < 0 || int64_t{start} + count > storage_->count())
        return Result::EndOfEnumeration;
    if (count == 0)
        return Result::Ok;
    if (!MakeExclusive())
        return Result::Failed;
    storage_->Erase(start, count);
    return Result::Ok;
}

InterfaceView* const* QuellarSmartArrayObject::GetBuffer()
{
    ScopedFastLock guard(lock());
    MakeExclusive();
    return storage_->slots();
}

int32_t QuellarSmartArrayObject::Count()
{
    ScopedFastLock guard(lock());
    return storage_->count();
}

QuellarPtr<EnumeratorInterface>& QuellarSmartArrayObject::GetEnumerator(QuellarPtr<EnumeratorInterface>& out,
    int32_t snapshot)
{
    if (snapshot) {
        QuellarPtr<> copy;
        Clone(copy, 1);
        if (!copy) {
            out = nullptr;
            return out;
        }
        // The copy dies with this pointer; its enumerator keeps the copied storage.
        return static_cast<QuellarSmartArray*>(copy.get())->GetEnumerator(out, 0);
    }
    ObjectLock guard(lock());
    if (cachedEnumerator_ && cachedEnumerator_->referenceCount() == 1)
        cachedEnumerator_->Rebind(storage_);
    else
        cachedEnumerator_ = QuellarPtr<ArrayEnumerator>(new ArrayEnumerator(storage_));
    out = QuellarPtr<EnumeratorInterface>(cachedEnumerator_.get());
    return out;
}

QuellarPtr<>& QuellarSmartArrayObject::GetAt(QuellarPtr<>& out, int32_t index)
{
    ScopedFastLock guard(lock());
    out.Assign(index >= 0 && index < storage_->count() ? storage_->at(index) : nullptr);
    return out;
}

ResultCode QuellarSmartArrayObject::Add(InterfaceView* object)
{
    ScopedFastLock guard(lock());
    return InsertLocked(storage_->count(), object);
}

ResultCode QuellarSmartArrayObject::AddAll(EnumeratorInterface* enumerator)
{
    ScopedFastLock guard(lock());
    if (!enumerator)
        return Result::Ok;
    while (enumerator->MoveNext()) {
        InterfaceView* element = nullptr;
        enumerator->Current(element);
        if (const ResultCode result = InsertLocked(storage_->count(), element); result != Result::Ok)
            return result;
    }
    return Result::Ok;
}

ResultCode QuellarSmartArrayObject::SetAt(int32_t index, InterfaceView* object)
{
    ObjectLock guard(lock());
    if (index < 0 || index >= storage_->count())
        return Result::EndOfEnumeration;
    if (!MakeExclusive())
        return Result::Failed;
    storage_->Replace(index, object);
    return Result::Ok;
}

ResultCode QuellarSmartArrayObject::RemoveAll(InterfaceView* object, ComparatorInterface* comparator)
{
    ObjectLock guard(lock());
    ComparatorInterface& order = comparator ? *comparator : *static_cast<ComparatorInterface*>(this);
    const int32_t count = storage_->count();
    int32_t first = 0;
    while (first < count && order.Compare(object, storage_->at(first)) != 0)
        ++first;
    if (first == count)
        return Result::NothingToRemove;
    if (!MakeExclusive())
        return Result::Failed;

    // Compacts the survivors in place, then releases the removed ones and drops the tail.
    InterfaceView** slots = storage_->slots();
    ReleaseElement(slots[first]);
    int32_t kept = first;
    for (int32_t i = first + 1; i < count; ++i) {
        if (order.Compare(object, slots[i]) == 0)
            ReleaseElement(slots[i]);
        else
            slots[kept++] = slots[i];
    }
    for (int32_t i = kept; i < count; ++i)
        slots[i] = nullptr;
    storage_->SetCount(kept);
    return Result::Ok;
}

ResultCode QuellarSmartArrayObject::InsertAfterObject(InterfaceView* object, InterfaceView* existing)
{
    ObjectLock guard(lock());
    if (!existing)
        return InsertLocked(0, object);
    const int32_t index = IdentityIndex(existing);
    if (index < 0)
        return Result::NothingToRemove;
    return InsertLocked(index + 1, object);
}

ResultCode QuellarSmartArrayObject::Sort(ComparatorInterface* comparator)
{
    if (!comparator)
        return Result::InvalidArgument;
    ScopedFastLock guard(lock());
    const int32_t count = storage_->count();
    if (count < 2)
        return Result::Ok;
    if (!MakeExclusive())
        return Result::Failed;
    QuickSort(storage_->slots(), 0, count - 1, *comparator);
    return Result::Ok;
}

ResultCode QuellarSmartArrayObject::Clear()
{
    ObjectLock guard(lock());
    if (cachedEnumerator_ && cachedEnumerator_->referenceCount() == 1)
        cachedEnumerator_->Unbind();
    // A shared table is left to its other holders rather than copied only to be emptied.
    if (storage_->referenceCount() > 1)
        storage_ = QuellarPtr<ArrayStorage>(new ArrayStorage);
    else
        storage_->Erase(0, storage_->count());
    return Result::Ok;
}

QuellarPtr<>& QuellarSmartArrayObject::GetFirst(QuellarPtr<>& out)
{
    return GetAt(out, 0);
}

QuellarPtr<>& QuellarSmartArrayObject::PopFirst(QuellarPtr<>& out)
{
    ScopedFastLock guard(lock());
    if (storage_->count() == 0 || !MakeExclusive()) {
        out = nullptr;
        return out;
    }
    out = QuellarPtr<>::Adopt(storage_->Extract(0));
    return out;
}

QuellarPtr<>& QuellarSmartArrayObject::GetLast(QuellarPtr<>& out)
{
    ScopedFastLock guard(lock());
    const int32_t count = storage_->count();
    out.Assign(count > 0 ? storage_->at(count - 1) : nullptr);
    return out;
}

QuellarPtr<>& QuellarSmartArrayObject::PopLast(QuellarPtr<>& out)
{
    ObjectLock guard(lock());
    if (storage_->count() == 0 || !MakeExclusive()) {
        out = nullptr;
        return out;
    }
    out = QuellarPtr<>::Adopt(storage_->Extract(storage_->count() - 1));
    return out;
}

int32_t QuellarSmartArrayObject::Compare(InterfaceView* a, InterfaceView* b)
{
    return CompareAddresses(a, b);
}

} // namespace quellar
