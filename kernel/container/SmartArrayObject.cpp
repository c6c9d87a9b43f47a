/*
 * Implements an index-addressed array of objects as a table of raw pointers that owns one
 * reference for each non-null slot and is copied on write. A change locks the array, makes sure no
 * one else holds the table, then moves slots; references taken out are carried past the unlock
 * before they are dropped. Shallow clones and enumerators hold the same table, so a change made
 * while they exist goes to a fresh copy and leaves them undisturbed. Each array also caches one
 * enumerator, and an atomic state settles whether the array or the enumerator's last user destroys
 * it.
 */
#include "kernel/container/SmartArrayObject.h"

#include <cstring>
#include <new>
#include <utility>

namespace quellar {

namespace {

// Goes through integers because C++ leaves < between pointers to unrelated objects unspecified.
// The sign comes from two comparisons, since the difference of two addresses may not fit an int32.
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
        // The pivot is remembered as a pointer, not as an index, because the swaps below may move
        // its slot. With 3, 1, 2 the pivot is 1: j walks down to index 1, the swap gives 1, 3, 2,
        // and the loop continues on indexes 1 to 2, where one more swap gives 1, 2, 3.
        InterfaceView* const pivot = slots[(low + high) >> 1];
        int32_t i = low;
        int32_t j = high;
        while (i <= j) {
            if (order.Compare(slots[i], pivot) < 0) {
                ++i;
                continue;
            }
            // Checked after every step down, so slots[j] is never read below i. Crossing means
            // that everything from i up to the old j orders after the pivot and already stands on
            // the right side.
            bool crossed = false;
            while (order.Compare(slots[j], pivot) > 0) {
                if (--j < i) {
                    crossed = true;
                    break;
                }
            }
            if (crossed)
                break;
            // Elements equal to the pivot stop both scans and are swapped too. That splits a run
            // of equal keys between the two parts, and it is also why their order is not kept.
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

// Sets the table's size without filling the slots, so a caller asking for more than 0 bytes must
// write all of them before anything reads them. Clone and Clear ask exists() afterwards to learn
// whether the construction worked.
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

// Copies the slots bit by bit and then references each element once more, because both tables will
// release their elements on destruction. When the new storage cannot be made, out is null and no
// reference has changed.
QuellarPtr<ArrayStorage>& ArrayStorage::Clone(QuellarPtr<ArrayStorage>& out)
{
    out = QuellarPtr<ArrayStorage>(new (std::nothrow) ArrayStorage(block_.size()));
    if (!out || !out->exists()) {
        out = nullptr;
        return out;
    }
    copies_.fetch_add(1, std::memory_order_relaxed);
    // An empty table may have no data pointer, and memcpy requires valid pointers even for zero
    // bytes.
    if (block_.size() > 0)
        std::memcpy(out->block_.data(), block_.data(), static_cast<size_t>(block_.size()));
    for (int32_t i = 0; i < count(); ++i)
        RetainElement(at(i));
    return out;
}

// The element is referenced only once its slot exists, so a failed insert leaves neither a slot
// nor a stray reference. The position runs from 0 to count(), the latter appending.
bool ArrayStorage::Insert(int32_t position, InterfaceView* object)
{
    if (!block_.Insert(position * kSlotSize, kSlotSize, &object))
        return false;
    RetainElement(object);
    return true;
}

// The references move into removed before the gap is closed, so running out of memory there leaves
// the table as it was. Nothing is released here, which lets callers run this under their lock.
bool ArrayStorage::Erase(int32_t position, int32_t n, ContainerLeftovers& removed)
{
    if (!removed.TakeSlots(slots() + position, n))
        return false;
    block_.Erase(position * kSlotSize, n * kSlotSize);
    return true;
}

// The slot's reference passes to the caller, who has to adopt it rather than add another. The
// position must be a valid index; nothing checks it here.
InterfaceView* ArrayStorage::Extract(int32_t position)
{
    InterfaceView* element = at(position);
    block_.Erase(position * kSlotSize, kSlotSize);
    return element;
}

bool ArrayStorage::SetCount(int32_t newCount, ContainerLeftovers& removed)
{
    const int32_t old = count();
    // Computed in 64 bits: count x slot size overflows an int32 long before memory runs out.
    const int64_t bytes = int64_t{newCount} * kSlotSize;
    if (newCount < 0 || bytes > INT32_MAX)
        return false;
    if (newCount < old && !removed.TakeSlots(slots() + newCount, old - newCount))
        return false;
    if (!block_.Resize(static_cast<int32_t>(bytes)))
        return false;
    // Added slots must be null before anyone reads them: the destructor releases every non-null
    // pointer it finds.
    for (int32_t i = old; i < newCount; ++i)
        slots()[i] = nullptr;
    return true;
}

// Cuts the tail without releasing it. The caller must already have moved or taken over every
// reference beyond newCount, as RemoveAll does.
void ArrayStorage::Truncate(int32_t newCount)
{
    block_.Resize(newCount * kSlotSize);
}

// Returns the old element together with the reference the slot held, for the caller to drop.
// Storing the same object again works out even: one reference is added here and one is dropped by
// the caller.
InterfaceView* ArrayStorage::Replace(int32_t index, InterfaceView* object)
{
    RetainElement(object);
    return std::exchange(slots()[index], object);
}

// ArrayEnumerator

ArrayEnumerator::ArrayEnumerator(QuellarPtr<ArrayStorage> storage)
    : BidirectionalEnumeratorInterface(ownRefBlock())
    , storage_(std::move(storage))
{
}

// Returns the enumerator to its array's cache instead of freeing it, unless the array has given it
// up. Its storage has to go first: an idle enumerator that still held it would make the array copy
// its table at the next change.
void ArrayEnumerator::Destroy()
{
    int32_t state = kInUse;
    // The intermediate state keeps TryReuse from handing the enumerator out while its storage and
    // position are being cleared, which would wipe the new user's walk.
    if (state_.compare_exchange_strong(state, kReleasing, std::memory_order_acq_rel)) {
        QuellarPtr<ArrayStorage> storage;
        {
            ScopedFastLock guard(lock());
            storage = std::move(storage_);
            position_ = -1;
        }
        // The walked elements may die here, outside every lock.
        storage = nullptr;
        state = kReleasing;
        if (state_.compare_exchange_strong(state, kIdle, std::memory_order_acq_rel))
            return;
    }
    // Detached by its array, before or while it let go of its storage.
    DestroyObject(this);
}

// Claims an idle enumerator for a new walk, or detaches one that is still busy. After false the
// array must forget the pointer, since the last user's Destroy now frees the object.
bool ArrayEnumerator::TryReuse(const QuellarPtr<ArrayStorage>& storage)
{
    int32_t state = state_.load(std::memory_order_acquire);
    for (;;) {
        if (state == kIdle) {
            // A failed exchange reloads state, so the loop decides again on the fresh value; the
            // enumerator may have become idle in the meantime.
            if (state_.compare_exchange_weak(state, kInUse, std::memory_order_acq_rel)) {
                ScopedFastLock guard(lock());
                storage_ = storage;
                position_ = -1;
                return true;
            }
        } else if (state_.compare_exchange_weak(state, kDetached, std::memory_order_acq_rel)) {
            // In use, or its last user is letting go right now: no longer cached either way.
            return false;
        }
    }
}

// Exactly one side destroys the enumerator. If it was idle, nobody else will, so it happens here;
// otherwise the user's Destroy finds the detached state and does it.
void ArrayEnumerator::Abandon()
{
    if (state_.exchange(kDetached, std::memory_order_acq_rel) == kIdle)
        DestroyObject(this);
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

// Hands out a borrowed pointer without adding a reference; it stays good while the enumerator
// holds its storage. Null can mean that the walk is not on an element or that the element itself
// is null, so only MoveNext and MovePrev tell the end.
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
    // Running off the end rewinds. With two elements the calls answer 1, 1, 0, and a fourth call
    // starts over at the first element.
    position_ = -1;
    return 0;
}

ResultCode ArrayEnumerator::MovePrev()
{
    ScopedFastLock guard(lock());
    // From the rewound position this starts at the back: with three elements it visits 2, 1, 0 and
    // then reports the end at -1. An empty table gives -1 at once.
    position_ = (position_ < 0 ? CountLocked() : position_) - 1;
    return position_ >= 0 ? Result::Ok : Result::EndOfEnumeration;
}

ResultCode ArrayEnumerator::Reset()
{
    ScopedFastLock guard(lock());
    position_ = -1;
    return Result::Ok;
}

// QuellarSmartArrayObject

QuellarSmartArrayObject::QuellarSmartArrayObject()
    : QuellarSmartArrayObject(QuellarPtr<ArrayStorage>(new (std::nothrow) ArrayStorage))
{
}

QuellarSmartArrayObject::QuellarSmartArrayObject(QuellarPtr<ArrayStorage> storage)
    : QuellarSmartArray(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , ComparatorInterface(ownRefBlock())
    , storage_(std::move(storage))
{
}

// An enumerator still in use outlives the array: it keeps its own hold on the storage and is
// destroyed when its last user lets go.
QuellarSmartArrayObject::~QuellarSmartArrayObject()
{
    if (cachedEnumerator_)
        cachedEnumerator_->Abandon();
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

// Must run under the lock and before any slot is changed. It may replace storage_, so slot
// pointers have to be fetched after it, while indexes stay valid because the copy keeps the order.
// On failure the array still has its old, shared table.
bool QuellarSmartArrayObject::MakeExclusive(ContainerLeftovers& removed)
{
    if (storage_->referenceCount() > 1) {
        QuellarPtr<ArrayStorage> copy;
        if (!storage_->Clone(copy))
            return false;
        // The other holder may let go at the same moment, so the old storage can die with this
        // reference: that happens after the lock.
        removed.TakeObject(std::exchange(storage_, std::move(copy)));
    }
    return true;
}

// The caller holds the lock. A null object finds the first null slot.
int32_t QuellarSmartArrayObject::IdentityIndex(InterfaceView* object) const
{
    const int32_t count = storage_->count();
    for (int32_t i = 0; i < count; ++i) {
        if (storage_->at(i) == object)
            return i;
    }
    return -1;
}

ResultCode QuellarSmartArrayObject::InsertLocked(int32_t position, InterfaceView* object, ContainerLeftovers& removed)
{
    if (!MakeExclusive(removed) || !storage_->Insert(position, object))
        return Result::Failed;
    return Result::Ok;
}

QuellarPtr<>& QuellarSmartArrayObject::Clone(QuellarPtr<>& out, int32_t deep)
{
    out = nullptr;
    ObjectLock guard(lock());
    // A shallow clone just takes another hold on the table; whichever array changes first then
    // makes its own copy in MakeExclusive.
    QuellarPtr<ArrayStorage> storage = storage_;
    if (deep && !storage_->Clone(storage))
        return out;
    if (auto* copy = new (std::nothrow) QuellarSmartArrayObject(std::move(storage)))
        out = QuellarPtr<>(copy->mainView());
    return out;
}

ResultCode QuellarSmartArrayObject::SetCount(int32_t count)
{
    if (count < 0)
        return Result::InvalidArgument;
    ContainerLeftovers removed;
    ScopedFastLock guard(lock());
    if (!MakeExclusive(removed) || !storage_->SetCount(count, removed))
        return Result::Failed;
    return Result::Ok;
}

ResultCode QuellarSmartArrayObject::InsertAfter(InterfaceView* object, int32_t index)
{
    ContainerLeftovers removed;
    ScopedFastLock guard(lock());
    if (index < -1 || index >= storage_->count())
        return Result::EndOfEnumeration;
    return InsertLocked(index + 1, object, removed);
}

ResultCode QuellarSmartArrayObject::RemoveAt(int32_t index)
{
    ContainerLeftovers removed;
    ObjectLock guard(lock());
    if (index < 0 || index >= storage_->count())
        return Result::EndOfEnumeration;
    if (!MakeExclusive(removed) || !storage_->Erase(index, 1, removed))
        return Result::Failed;
    return Result::Ok;
}

int32_t QuellarSmartArrayObject::IndexOf(InterfaceView* object, ComparatorInterface* comparator)
{
    // The comparator runs under the fast lock, so it must not call back into this array. It gets
    // the stored element first and object second, the reverse of RemoveAll, which matters to a
    // comparator that treats its sides differently.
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
    ContainerLeftovers removed;
    ObjectLock guard(lock());
    // Added in 64 bits: start 1 with count 2147483647 would overflow an int32, but here gives
    // 2147483648 and is refused.
    if (start < 0 || count < 0 || int64_t{start} + count > storage_->count())
        return Result::EndOfEnumeration;
    // Leaves before MakeExclusive, so an empty range does not copy a shared table.
    if (count == 0)
        return Result::Ok;
    if (!MakeExclusive(removed) || !storage_->Erase(start, count, removed))
        return Result::Failed;
    return Result::Ok;
}

InterfaceView* const* QuellarSmartArrayObject::GetBuffer()
{
    ContainerLeftovers removed;
    ScopedFastLock guard(lock());
    MakeExclusive(removed);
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
    // Cleared first: out may hold this array's cached enumerator, which must be idle again
    // before it can be handed out, and its storage is released outside the lock.
    out = nullptr;
    if (snapshot) {
        QuellarPtr<> copy;
        Clone(copy, 1);
        // Clone stored the main view in copy, which is what makes this downcast valid. When the
        // temporary array goes, it abandons the enumerator, which is in use and therefore lives on
        // until its user releases it.
        if (!copy)
            return out;
        // The copy dies with this pointer; its enumerator keeps the copied storage.
        return static_cast<QuellarSmartArray*>(copy.get())->GetEnumerator(out, 0);
    }
    ObjectLock guard(lock());
    if (!cachedEnumerator_ || !cachedEnumerator_->TryReuse(storage_)) {
        // The enumerator given up, if any, now belongs to its users alone.
        cachedEnumerator_ = new (std::nothrow) ArrayEnumerator(storage_);
        if (!cachedEnumerator_)
            return out;
    }
    out = QuellarPtr<EnumeratorInterface>(cachedEnumerator_);
    return out;
}

QuellarPtr<>& QuellarSmartArrayObject::GetAt(QuellarPtr<>& out, int32_t index)
{
    // Whatever out held is released before locking, since its destructor may call into this array
    // and the fast lock must not be taken twice.
    out = nullptr;
    ScopedFastLock guard(lock());
    if (index >= 0 && index < storage_->count())
        out.Assign(storage_->at(index));
    return out;
}

ResultCode QuellarSmartArrayObject::Add(InterfaceView* object)
{
    ContainerLeftovers removed;
    ScopedFastLock guard(lock());
    return InsertLocked(storage_->count(), object, removed);
}

// Stops at the first failure and keeps the elements already added. Adding an array's own
// enumerator ends properly: the first insert moves the array to a copy while the enumerator walks
// the old table, so a, b becomes a, b, a, b. The enumerator runs under the fast lock and must not
// call into this array.
ResultCode QuellarSmartArrayObject::AddAll(EnumeratorInterface* enumerator)
{
    ContainerLeftovers removed;
    ScopedFastLock guard(lock());
    if (!enumerator)
        return Result::Ok;
    while (enumerator->MoveNext()) {
        InterfaceView* element = nullptr;
        enumerator->Current(element);
        if (const ResultCode result = InsertLocked(storage_->count(), element, removed); result != Result::Ok)
            return result;
    }
    return Result::Ok;
}

ResultCode QuellarSmartArrayObject::SetAt(int32_t index, InterfaceView* object)
{
    // Declared ahead of the guard, so the replaced element is released after the unlock.
    QuellarPtr<> replaced;
    ContainerLeftovers removed;
    ObjectLock guard(lock());
    if (index < 0 || index >= storage_->count())
        return Result::EndOfEnumeration;
    if (!MakeExclusive(removed))
        return Result::Failed;
    replaced = QuellarPtr<>::Adopt(storage_->Replace(index, object));
    return Result::Ok;
}

ResultCode QuellarSmartArrayObject::RemoveAll(InterfaceView* object, ComparatorInterface* comparator)
{
    ContainerLeftovers removed;
    ObjectLock guard(lock());
    ComparatorInterface& order = comparator ? *comparator : *static_cast<ComparatorInterface*>(this);
    const int32_t count = storage_->count();
    int32_t first = 0;
    // Looks for the first match before touching anything, so a call that removes nothing never
    // copies a shared table.
    while (first < count && order.Compare(object, storage_->at(first)) != 0)
        ++first;
    if (first == count)
        return Result::NothingToRemove;
    // Room for every element that may go, so that nothing fails once slots start to move.
    if (!MakeExclusive(removed) || !removed.Reserve(count - first))
        return Result::Failed;

    // Compacts the survivors in place and drops the tail.
    InterfaceView** slots = storage_->slots();
    removed.Take(slots[first]);
    int32_t kept = first;
    // Removing a from a, b, a, c takes slot 0, moves b to 0, takes slot 2 and moves c to 1; kept
    // ends at 2 and the tail is cut. Survivors keep their order and their references, as the
    // pointers merely move.
    for (int32_t i = first + 1; i < count; ++i) {
        if (order.Compare(object, slots[i]) == 0)
            removed.Take(slots[i]);
        else
            slots[kept++] = slots[i];
    }
    storage_->Truncate(kept);
    return Result::Ok;
}

ResultCode QuellarSmartArrayObject::InsertAfterObject(InterfaceView* object, InterfaceView* existing)
{
    ContainerLeftovers removed;
    ObjectLock guard(lock());
    // Null stands for the front here, so a null element cannot be named as the one to insert
    // after.
    if (!existing)
        return InsertLocked(0, object, removed);
    const int32_t index = IdentityIndex(existing);
    if (index < 0)
        return Result::NothingToRemove;
    return InsertLocked(index + 1, object, removed);
}

ResultCode QuellarSmartArrayObject::Sort(ComparatorInterface* comparator)
{
    if (!comparator)
        return Result::InvalidArgument;
    ContainerLeftovers removed;
    ScopedFastLock guard(lock());
    const int32_t count = storage_->count();
    if (count < 2)
        return Result::Ok;
    // Sorting swaps slots in place, so a shared table is copied first; clones and running
    // enumerators keep the old order. The comparator is then called under the fast lock and must
    // not use this array.
    if (!MakeExclusive(removed))
        return Result::Failed;
    QuickSort(storage_->slots(), 0, count - 1, *comparator);
    return Result::Ok;
}

ResultCode QuellarSmartArrayObject::Clear()
{
    ContainerLeftovers removed;
    ObjectLock guard(lock());
    // An empty table stays: clearing it changes nothing, shared or not.
    if (storage_->count() == 0)
        return Result::Ok;
    // The old table goes whole, shared or not: its elements are released after the lock, and a
    // shared one is not copied only to be emptied.
    QuellarPtr<ArrayStorage> empty(new (std::nothrow) ArrayStorage);
    if (!empty || !empty->exists())
        return Result::Failed;
    removed.TakeObject(std::exchange(storage_, std::move(empty)));
    return Result::Ok;
}

QuellarPtr<>& QuellarSmartArrayObject::GetFirst(QuellarPtr<>& out)
{
    return GetAt(out, 0);
}

QuellarPtr<>& QuellarSmartArrayObject::PopFirst(QuellarPtr<>& out)
{
    out = nullptr;
    ContainerLeftovers removed;
    ScopedFastLock guard(lock());
    if (storage_->count() == 0 || !MakeExclusive(removed))
        return out;
    // The slot's reference goes to out as it is, without counting up and down. Since out was
    // emptied before locking, nothing is released here. A null result can mean an empty array, a
    // failed copy or a null element.
    out = QuellarPtr<>::Adopt(storage_->Extract(0));
    return out;
}

QuellarPtr<>& QuellarSmartArrayObject::GetLast(QuellarPtr<>& out)
{
    out = nullptr;
    ScopedFastLock guard(lock());
    if (const int32_t count = storage_->count(); count > 0)
        out.Assign(storage_->at(count - 1));
    return out;
}

QuellarPtr<>& QuellarSmartArrayObject::PopLast(QuellarPtr<>& out)
{
    out = nullptr;
    ContainerLeftovers removed;
    ObjectLock guard(lock());
    if (storage_->count() == 0 || !MakeExclusive(removed))
        return out;
    out = QuellarPtr<>::Adopt(storage_->Extract(storage_->count() - 1));
    return out;
}

// Takes no lock and reads no member, so RemoveAll can use the array as its own default comparator
// while holding the lock.
int32_t QuellarSmartArrayObject::Compare(InterfaceView* a, InterfaceView* b)
{
    return CompareAddresses(a, b);
}

} // namespace quellar
