/*
 * Two maps from keys to values. The first keeps its entries in one sorted list and wraps its list
 * calls in its own lock, so a Set, which removes and then adds, is a single step for its users.
 * The second takes no lock and keeps two parallel arrays: the index found among the keys is used
 * again for the values, so both arrays must change together. Its modified flag decides whether an
 * entry count may serve as a checkpoint to cut back to. Both clone their containers first and
 * build the new map around the copies.
 */
#include "kernel/container/SmartBankObject.h"

#include "kernel/container/Comparators.h"
#include "kernel/container/SmartArrayObject.h"
#include "kernel/container/SortedListObject.h"
#include "kernel/services/Create.h"

#include <new>
#include <utility>

namespace quellar {

namespace {

// Clone hands back the plain interface, so the copy is queried for the container's type again; the
// callers test the result for null before they build a map on it.
template<class Container>
QuellarPtr<Container> CloneOf(Container& container, int32_t deep)
{
    QuellarPtr<> copy;
    container.Clone(copy, deep);
    return QueryAs<Container>(copy);
}

} // namespace

// QuellarSmartBankObject

QuellarSmartBankObject::QuellarSmartBankObject()
    : QuellarSmartBankObject((MakeComplete<QuellarSmartSortedListObject, QuellarSmartSortedList>()))
{
}

QuellarSmartBankObject::QuellarSmartBankObject(QuellarPtr<QuellarSmartSortedList> entries)
    : BankInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , entries_(std::move(entries))
{
}

InterfaceView* QuellarSmartBankObject::QueryInterface(InterfaceId id)
{
    switch (id) {
    case BankInterface::kId:
    case CloneableInterface::kId:
    case kAnyInterfaceId:
        return mainView();
    default:
        return AnswerClassInfo(id);
    }
}

QuellarPtr<>& QuellarSmartBankObject::Clone(QuellarPtr<>& out, int32_t deep)
{
    // Cleared before the lock is taken and before a step can fail: the caller's old reference goes
    // outside the lock, and an early return leaves null.
    out = nullptr;
    ObjectLock guard(lock());
    auto entries = CloneOf(*entries_, deep);
    if (!entries)
        return out;
    if (auto* copy = new (std::nothrow) QuellarSmartBankObject(std::move(entries)))
        out = QuellarPtr<>(copy->mainView());
    return out;
}

ResultCode QuellarSmartBankObject::Set(InterfaceView* key, InterfaceView* value)
{
    ObjectLock guard(lock());
    // An absent key is an error to RemoveAll but not to a Set, so this result is dropped and Add's
    // is returned. One lock covers both calls, so no user of this bank finds the key missing in
    // between.
    entries_->RemoveAll(key, nullptr);
    return entries_->Add(key, value);
}

ResultCode QuellarSmartBankObject::Remove(InterfaceView* key)
{
    ObjectLock guard(lock());
    return entries_->RemoveAll(key, nullptr);
}

QuellarPtr<>& QuellarSmartBankObject::Get(QuellarPtr<>& out, InterfaceView* key)
{
    ObjectLock guard(lock());
    return entries_->GetValue(out, key);
}

QuellarPtr<EnumeratorInterface>& QuellarSmartBankObject::EnumerateKeys(QuellarPtr<EnumeratorInterface>& out,
    int32_t snapshot)
{
    ObjectLock guard(lock());
    return entries_->EnumerateKeys(out, snapshot);
}

QuellarPtr<EnumeratorInterface>& QuellarSmartBankObject::EnumerateValues(QuellarPtr<EnumeratorInterface>& out,
    int32_t snapshot)
{
    ObjectLock guard(lock());
    return entries_->EnumerateValues(out, snapshot);
}

ResultCode QuellarSmartBankObject::SetKeyComparator(ComparatorInterface* comparator)
{
    ObjectLock guard(lock());
    entries_->SetComparator(comparator);
    return Result::Ok;
}

int32_t QuellarSmartBankObject::Count()
{
    ObjectLock guard(lock());
    return entries_->Count();
}

ResultCode QuellarSmartBankObject::Clear()
{
    ObjectLock guard(lock());
    entries_->Clear();
    return Result::Ok;
}

// QuellarSmartSimpleBankObject

QuellarSmartSimpleBankObject::QuellarSmartSimpleBankObject()
    : QuellarSmartSimpleBankObject(Create<ComparatorInterface>(QuellarPointerComparator::kPrimaryId),
        MakeComplete<QuellarSmartArrayObject, QuellarSmartArray>(),
        MakeComplete<QuellarSmartArrayObject, QuellarSmartArray>(), false)
{
}

QuellarSmartSimpleBankObject::QuellarSmartSimpleBankObject(QuellarPtr<ComparatorInterface> comparator,
    QuellarPtr<QuellarSmartArray> keys, QuellarPtr<QuellarSmartArray> values, bool modified)
    : QuellarSmartSimpleBank(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , comparator_(std::move(comparator))
    , keys_(std::move(keys))
    , values_(std::move(values))
    , modified_(modified)
{
}

InterfaceView* QuellarSmartSimpleBankObject::QueryInterface(InterfaceId id)
{
    switch (id) {
    case QuellarSmartSimpleBank::kId:
    case BankInterface::kId:
    case CloneableInterface::kId:
    case kAnyInterfaceId:
        return mainView();
    default:
        return AnswerClassInfo(id);
    }
}

int32_t QuellarSmartSimpleBankObject::IndexOf(InterfaceView* key)
{
    return keys_->IndexOf(key, comparator_.get());
}

QuellarPtr<>& QuellarSmartSimpleBankObject::Clone(QuellarPtr<>& out, int32_t deep)
{
    out = nullptr;
    auto keys = CloneOf(*keys_, deep);
    auto values = CloneOf(*values_, deep);
    if (!keys || !values)
        return out;
    // The comparator is shared, even by a deep clone. The flag is carried over because the copied
    // arrays have the same history: a bank that gives no checkpoints has a clone that gives none.
    auto* copy = new (std::nothrow) QuellarSmartSimpleBankObject(comparator_, std::move(keys), std::move(values),
        modified_.load(std::memory_order_relaxed));
    if (copy)
        out = QuellarPtr<>(copy->mainView());
    return out;
}

ResultCode QuellarSmartSimpleBankObject::Set(InterfaceView* key, InterfaceView* value)
{
    // Removing first moves a replaced key to the end. With keys A, B, C, Set(B) takes out index 1,
    // leaving A, C, then appends to give A, C, B, with modified_ set. For a new key Remove changes
    // nothing, so checkpoints taken earlier stay usable.
    Remove(key);
    // Only a key stored twice, which a later comparator may have made equal, is still found.
    const int32_t index = IndexOf(key);
    if (index < 0) {
        keys_->Add(key);
        values_->Add(value);
    } else {
        values_->SetAt(index, value);
        modified_.store(true, std::memory_order_relaxed);
    }
    return Result::Ok;
}

ResultCode QuellarSmartSimpleBankObject::Remove(InterfaceView* key)
{
    const int32_t index = IndexOf(key);
    if (index < 0)
        return Result::Failed;
    values_->RemoveAt(index);
    keys_->RemoveAt(index);
    // The later entries have moved down by one, so a count taken earlier no longer marks the same
    // place.
    modified_.store(true, std::memory_order_relaxed);
    return Result::Ok;
}

QuellarPtr<>& QuellarSmartSimpleBankObject::Get(QuellarPtr<>& out, InterfaceView* key)
{
    const int32_t index = IndexOf(key);
    if (index < 0) {
        out = nullptr;
        return out;
    }
    return values_->GetAt(out, index);
}

QuellarPtr<EnumeratorInterface>& QuellarSmartSimpleBankObject::EnumerateKeys(QuellarPtr<EnumeratorInterface>& out,
    int32_t snapshot)
{
    return keys_->GetEnumerator(out, snapshot);
}

QuellarPtr<EnumeratorInterface>& QuellarSmartSimpleBankObject::EnumerateValues(QuellarPtr<EnumeratorInterface>& out,
    int32_t snapshot)
{
    return values_->GetEnumerator(out, snapshot);
}

ResultCode QuellarSmartSimpleBankObject::SetKeyComparator(ComparatorInterface* comparator)
{
    comparator_.Assign(comparator);
    return Result::Ok;
}

int32_t QuellarSmartSimpleBankObject::Count()
{
    return keys_->Count();
}

ResultCode QuellarSmartSimpleBankObject::Clear()
{
    keys_->Clear();
    values_->Clear();
    // With no entries left, counts start afresh from 0 and can be checkpoints again.
    modified_.store(false, std::memory_order_relaxed);
    return Result::Ok;
}

int32_t QuellarSmartSimpleBankObject::GetCheckpoint()
{
    // As long as entries were just appended, the count itself marks the place. After a removal or
    // replacement the answer is -1, which TruncateTo rejects.
    return modified_.load(std::memory_order_relaxed) ? -1 : keys_->Count();
}

ResultCode QuellarSmartSimpleBankObject::TruncateTo(int32_t checkpoint)
{
    const int32_t count = keys_->Count();
    if (modified_.load(std::memory_order_relaxed) || checkpoint < 0 || checkpoint > count)
        return Result::Failed;
    if (checkpoint < count) {
        // With 5 entries and checkpoint 3, this removes 2 from index 3 on in both arrays.
        // modified_ is left alone: entries 0 to 2 keep their places, so checkpoints up to 3 still
        // hold.
        values_->RemoveRange(checkpoint, count - checkpoint);
        keys_->RemoveRange(checkpoint, count - checkpoint);
    }
    return Result::Ok;
}

} // namespace quellar
