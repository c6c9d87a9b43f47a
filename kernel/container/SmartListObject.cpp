/*
 * Implements a doubly linked list whose chain sits in a storage object that lists and enumerators
 * can share. Before a list alters a shared chain it switches to a copy of its own, so the other
 * holders go on seeing the chain they had. Elements dropped by RemoveAll and Clear, and any
 * storage given up, are gathered in a ListLeftovers declared ahead of the lock guard. It is
 * therefore destroyed after the guard, and the code that releasing an element may run does not run
 * under the list's lock.
 */
#include "kernel/container/SmartListObject.h"

#include "kernel/container/Comparators.h"
#include "kernel/services/Create.h"

#include <new>
#include <utility>

namespace quellar {

// ListLeftovers

ListLeftovers::~ListLeftovers()
{
    // The head moves on before its node is deleted, so an element's release never finds a freed
    // node in the chain. A loop also keeps the stack flat for long chains.
    while (first_)
        delete std::exchange(first_, first_->next);
}

// Puts the new chain before what is already held: taking A, B while holding C gives A, B, C. The
// chain must end in null, and its previous links are left as they are, since the destructor
// follows next alone.
void ListLeftovers::TakeChain(ListNode* first)
{
    if (!first)
        return;
    ListNode* last = first;
    while (last->next)
        last = last->next;
    last->next = first_;
    first_ = first;
}

void ListLeftovers::TakeStorage(QuellarPtr<ListStorage> storage)
{
    // There is room for one storage: a second call would release the first on the spot, perhaps
    // under the lock. Each list operation hands over at most one.
    storage_ = std::move(storage);
}

// ListStorage

ListStorage::ListStorage()
    : InternalObjectInterface(ownRefBlock())
{
}

ListStorage::~ListStorage()
{
    Clear();
}

// Makes new nodes for the same element objects. If an allocation fails, the partial copy is
// released and this chain is left untouched.
QuellarPtr<ListStorage> ListStorage::Copy()
{
    QuellarPtr<ListStorage> copy(new (std::nothrow) ListStorage);
    if (!copy)
        return nullptr;
    for (ListNode* node = head_; node; node = node->next) {
        if (!copy->Append(node->element.get()))
            return nullptr;
    }
    copies_.fetch_add(1, std::memory_order_relaxed);
    return copy;
}

bool ListStorage::Append(InterfaceView* object)
{
    // In an empty list tail_ is null, which InsertAfter takes as the front, so the first element
    // needs no case of its own.
    return InsertAfter(tail_, object);
}

// A null node means insertion before the current head. Otherwise node must belong to this storage,
// or the head, tail and count of two chains would get mixed.
bool ListStorage::InsertAfter(ListNode* node, InterfaceView* object)
{
    auto* added = new (std::nothrow) ListNode{QuellarPtr<>(object), node, node ? node->next : head_};
    if (!added)
        return false;
    if (added->next)
        added->next->previous = added;
    else
        tail_ = added;
    if (node)
        node->next = added;
    else
        head_ = added;
    ++count_;
    return true;
}

void ListStorage::Detach(ListNode* node, ListLeftovers& removed)
{
    if (node->previous)
        node->previous->next = node->next;
    else
        head_ = node->next;
    if (node->next)
        node->next->previous = node->previous;
    else
        tail_ = node->previous;
    --count_;
    // Without this cut TakeChain would follow next and take the live rest of the list as well.
    // Callers that walk on must read next beforehand.
    node->next = nullptr;
    removed.TakeChain(node);
}

QuellarPtr<> ListStorage::Unlink(ListNode* node)
{
    ListLeftovers removed;
    // The element is moved out first, so the node freed on return has nothing left to release, and
    // the caller decides when the element goes.
    QuellarPtr<> element = std::move(node->element);
    Detach(node, removed);
    return element;
}

void ListStorage::DetachAll(ListLeftovers& removed)
{
    removed.TakeChain(std::exchange(head_, nullptr));
    tail_ = nullptr;
    count_ = 0;
}

void ListStorage::Clear()
{
    // The list is already empty in its fields when the first element is released, so code run by
    // that release sees no half-deleted chain.
    ListNode* node = std::exchange(head_, nullptr);
    tail_ = nullptr;
    count_ = 0;
    while (node)
        delete std::exchange(node, node->next);
}

// Compares pointers, without a comparator. Of duplicates the first is found, and null finds a node
// holding null.
ListNode* ListStorage::FindIdentical(InterfaceView* object) const
{
    for (ListNode* node = head_; node; node = node->next) {
        if (node->element.get() == object)
            return node;
    }
    return nullptr;
}

// ListEnumerator

ListEnumerator::ListEnumerator(QuellarPtr<ListStorage> storage)
    : BidirectionalEnumeratorInterface(ownRefBlock())
    , holder_(std::move(storage))
    , head_(holder_->head())
    , tail_(holder_->tail())
{
}

InterfaceView* ListEnumerator::QueryInterface(InterfaceId id)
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

InterfaceView*& ListEnumerator::Current(InterfaceView*& out)
{
    ObjectLock guard(lock());
    // Null means either no current position or a null element. The pointer is lent; the
    // enumerator's storage holds the element.
    out = current_ ? current_->element.get() : nullptr;
    return out;
}

int32_t ListEnumerator::MoveNext()
{
    ObjectLock guard(lock());
    // A null current_ stands both before the first node and past the last, so a call after the one
    // that returned 0 starts again at the head.
    current_ = current_ ? current_->next : head_;
    return current_ ? 1 : 0;
}

ResultCode ListEnumerator::MovePrev()
{
    ObjectLock guard(lock());
    // From the unset position the walk begins at the tail, so a fresh enumerator can go backwards
    // at once.
    current_ = current_ ? current_->previous : tail_;
    return current_ ? Result::Ok : Result::Failed;
}

ResultCode ListEnumerator::Reset()
{
    ObjectLock guard(lock());
    current_ = nullptr;
    return Result::Ok;
}

// QuellarSmartListObject

QuellarSmartListObject::QuellarSmartListObject()
    : QuellarSmartListObject(QuellarPtr<ListStorage>(new (std::nothrow) ListStorage))
{
}

QuellarSmartListObject::QuellarSmartListObject(QuellarPtr<ListStorage> storage)
    : QuellarSmartList(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , defaultComparator_(Create<ComparatorInterface>(QuellarPointerComparator::kPrimaryId))
    , holder_(std::move(storage))
{
}

InterfaceView* QuellarSmartListObject::QueryInterface(InterfaceId id)
{
    switch (id) {
    case QuellarSmartList::kId:
    case CloneableInterface::kId:
    case kAnyInterfaceId:
        return mainView();
    default:
        return AnswerClassInfo(id);
    }
}

// Node pointers read before this call may belong to the old storage afterwards, so callers look
// their nodes up again. On false the list is unchanged.
bool QuellarSmartListObject::MakeExclusive(ListLeftovers& removed)
{
    if (holder_->shares() <= 1)
        return true;
    QuellarPtr<ListStorage> copy = holder_->Copy();
    if (!copy)
        return false;
    // The other holders may let go meanwhile, leaving this the last reference; the leftovers put
    // its release after the unlock.
    removed.TakeStorage(holder_.Exchange(std::move(copy)));
    return true;
}

QuellarPtr<>& QuellarSmartListObject::Clone(QuellarPtr<>& out, int32_t deep)
{
    out = nullptr;
    ObjectLock guard(lock());
    // Deep copies the nodes now, shallow shares them until one of the lists changes. The element
    // objects are the same in both cases.
    QuellarPtr<ListStorage> storage = deep ? holder_->Copy() : holder_.ptr();
    if (!storage)
        return out;
    // An incomplete clone dies here: its storage is this list's or a copy, so no element goes.
    auto* copy = new (std::nothrow) QuellarSmartListObject(std::move(storage));
    QuellarPtr<> made(copy ? copy->mainView() : nullptr);
    if (copy && copy->IsComplete())
        out = std::move(made);
    return out;
}

int32_t QuellarSmartListObject::Count()
{
    ObjectLock guard(lock());
    return holder_->count();
}

QuellarPtr<EnumeratorInterface>& QuellarSmartListObject::GetEnumerator(QuellarPtr<EnumeratorInterface>& out,
    int32_t snapshot)
{
    out = nullptr;
    ObjectLock guard(lock());
    // Even without a snapshot, the enumerator's share makes the list copy before its next change,
    // so the walk is not disturbed.
    QuellarPtr<ListStorage> storage = snapshot ? holder_->Copy() : holder_.ptr();
    if (!storage)
        return out;
    if (auto* enumerator = new (std::nothrow) ListEnumerator(std::move(storage)))
        out = QuellarPtr<EnumeratorInterface>(enumerator);
    return out;
}

ResultCode QuellarSmartListObject::Add(InterfaceView* object)
{
    ListLeftovers removed;
    ObjectLock guard(lock());
    // The append runs only once the storage is exclusive; after a failed copy it would show up in
    // the other holders' chain.
    if (!MakeExclusive(removed) || !holder_->Append(object))
        return Result::Failed;
    return Result::Ok;
}

ResultCode QuellarSmartListObject::AddAll(EnumeratorInterface* enumerator)
{
    ListLeftovers removed;
    ObjectLock guard(lock());
    // Done once, before the walk. Given an enumerator of this same list, the appends go to the
    // copy while it walks the old chain, so 3 elements become 6 and the loop ends.
    if (!MakeExclusive(removed))
        return Result::Failed;
    if (!enumerator)
        return Result::Ok;
    while (enumerator->MoveNext()) {
        InterfaceView* element = nullptr;
        if (!holder_->Append(enumerator->Current(element)))
            return Result::Failed;
    }
    return Result::Ok;
}

ResultCode QuellarSmartListObject::RemoveAll(InterfaceView* object, ComparatorInterface* comparator)
{
    ListLeftovers removed;
    ObjectLock guard(lock());
    ComparatorInterface& order = comparator ? *comparator : *defaultComparator_;
    auto matches = [&](ListNode* node) { return order.Compare(node->element.get(), object) == 0; };

    // The search comes before any copy, so a list without a match stays shared. The position is
    // counted because a node pointer would not carry over to the copy.
    int32_t position = 0;
    ListNode* node = holder_->head();
    while (node && !matches(node)) {
        node = node->next;
        ++position;
    }
    if (!node)
        return Result::NothingToRemove;
    if (holder_->shares() > 1) {
        if (!MakeExclusive(removed))
            return Result::Failed;
        // Finds the same match in the copied chain: position 2 takes two steps from the new head.
        for (node = holder_->head(); position > 0; --position)
            node = node->next;
    }
    // The first match is known; the rest are tested as the walk goes on.
    ListNode* next = node->next;
    holder_->Detach(node, removed);
    for (node = next; node; node = next) {
        // Read before Detach, which sets the node's next to null.
        next = node->next;
        if (matches(node))
            holder_->Detach(node, removed);
    }
    return Result::Ok;
}

ResultCode QuellarSmartListObject::Clear()
{
    ListLeftovers removed;
    ObjectLock guard(lock());
    // A shared chain is left to its other holders rather than copied only to be emptied.
    if (holder_->shares() > 1) {
        QuellarPtr<ListStorage> empty(new (std::nothrow) ListStorage);
        if (!empty)
            return Result::Failed;
        removed.TakeStorage(holder_.Exchange(std::move(empty)));
    } else {
        holder_->DetachAll(removed);
    }
    return Result::Ok;
}

ResultCode QuellarSmartListObject::InsertAfterObject(InterfaceView* object, InterfaceView* existing)
{
    ListLeftovers removed;
    ObjectLock guard(lock());
    if (!holder_->FindIdentical(existing))
        return Result::NothingToRemove;
    // The second search is needed because the first may have found a node of the storage just
    // given up.
    if (!MakeExclusive(removed) || !holder_->InsertAfter(holder_->FindIdentical(existing), object))
        return Result::Failed;
    return Result::Ok;
}

QuellarPtr<>& QuellarSmartListObject::GetFirst(QuellarPtr<>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (ListNode* head = holder_->head())
        out.Assign(head->element.get());
    return out;
}

QuellarPtr<>& QuellarSmartListObject::PopFirst(QuellarPtr<>& out)
{
    out = nullptr;
    ListLeftovers removed;
    ObjectLock guard(lock());
    // A failed copy returns null just as an empty list does, and so does a null element; callers
    // cannot tell them apart by out.
    if (!MakeExclusive(removed))
        return out;
    if (ListNode* head = holder_->head())
        out = holder_->Unlink(head);
    return out;
}

QuellarPtr<>& QuellarSmartListObject::GetLast(QuellarPtr<>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (ListNode* tail = holder_->tail())
        out.Assign(tail->element.get());
    return out;
}

QuellarPtr<>& QuellarSmartListObject::PopLast(QuellarPtr<>& out)
{
    out = nullptr;
    ListLeftovers removed;
    ObjectLock guard(lock());
    if (!MakeExclusive(removed))
        return out;
    // The tail is read after MakeExclusive, so the node unlinked belongs to this list's own chain.
    if (ListNode* tail = holder_->tail())
        out = holder_->Unlink(tail);
    return out;
}

} // namespace quellar
