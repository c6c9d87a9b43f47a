#include "kernel/container/SmartListObject.h"

#include "kernel/container/Comparators.h"
#include "kernel/services/Create.h"

#include <utility>

namespace quellar {

// ListStorage

ListStorage::ListStorage()
    : InternalObjectInterface(ownRefBlock())
{
}

ListStorage::~ListStorage()
{
    Clear();
}

QuellarPtr<ListStorage> ListStorage::Copy()
{
    QuellarPtr<ListStorage> copy(new ListStorage);
    for (ListNode* node = head_; node; node = node->next)
        copy->Append(node->element.get());
    copies_.fetch_add(1, std::memory_order_relaxed);
    return copy;
}

void ListStorage::Append(InterfaceView* object)
{
    InsertAfter(tail_, object);
}

void ListStorage::InsertAfter(ListNode* node, InterfaceView* object)
{
    auto* added = new ListNode{QuellarPtr<>(object), node, node ? node->next : head_};
    if (added->next)
        added->next->previous = added;
    else
        tail_ = added;
    if (node)
        node->next = added;
    else
        head_ = added;
    ++count_;
}

QuellarPtr<> ListStorage::Unlink(ListNode* node)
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
    QuellarPtr<> element = std::move(node->element);
    delete node;
    return element;
}

void ListStorage::Clear()
{
    ListNode* node = std::exchange(head_, nullptr);
    tail_ = nullptr;
    count_ = 0;
    while (node)
        delete std::exchange(node, node->next);
}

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
    out = current_ ? current_->element.get() : nullptr;
    return out;
}

int32_t ListEnumerator::MoveNext()
{
    ObjectLock guard(lock());
    current_ = current_ ? current_->next : head_;
    return current_ ? 1 : 0;
}

ResultCode ListEnumerator::MovePrev()
{
    ObjectLock guard(lock());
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
    : QuellarSmartListObject(QuellarPtr<ListStorage>(new ListStorage))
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

void QuellarSmartListObject::MakeExclusive()
{
    if (holder_->shares() > 1)
        holder_.Bind(holder_->Copy());
}

QuellarPtr<>& QuellarSmartListObject::Clone(QuellarPtr<>& out, int32_t deep)
{
    ObjectLock guard(lock());
    QuellarPtr<ListStorage> storage = deep ? holder_->Copy() : holder_.ptr();
    out = QuellarPtr<>((new QuellarSmartListObject(std::move(storage)))->mainView());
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
    ObjectLock guard(lock());
    QuellarPtr<ListStorage> storage = snapshot ? holder_->Copy() : holder_.ptr();
    out = QuellarPtr<EnumeratorInterface>(new ListEnumerator(std::move(storage)));
    return out;
}

ResultCode QuellarSmartListObject::Add(InterfaceView* object)
{
    ObjectLock guard(lock());
    MakeExclusive();
    holder_->Append(object);
    return Result::Ok;
}

ResultCode QuellarSmartListObject::AddAll(EnumeratorInterface* enumerator)
{
    ObjectLock guard(lock());
    MakeExclusive();
    if (!enumerator)
        return Result::Ok;
    while (enumerator->MoveNext()) {
        InterfaceView* element = nullptr;
        holder_->Append(enumerator->Current(element));
    }
    return Result::Ok;
}

ResultCode QuellarSmartListObject::RemoveAll(InterfaceView* object, ComparatorInterface* comparator)
{
    ObjectLock guard(lock());
    ComparatorInterface& order = comparator ? *comparator : *defaultComparator_;
    auto matches = [&](ListNode* node) { return order.Compare(node->element.get(), object) == 0; };

    int32_t position = 0;
    ListNode* node = holder_->head();
    while (node && !matches(node)) {
        node = node->next;
        ++position;
    }
    if (!node)
        return Result::NothingToRemove;
    if (holder_->shares() > 1) {
        MakeExclusive();
        for (node = holder_->head(); position > 0; --position)
            node = node->next;
    }
    // The first match is known; the rest are tested as the walk goes on.
    ListNode* next = node->next;
    holder_->Unlink(node);
    for (node = next; node; node = next) {
        next = node->next;
        if (matches(node))
            holder_->Unlink(node);
    }
    return Result::Ok;
}

ResultCode QuellarSmartListObject::Clear()
{
    ObjectLock guard(lock());
    // A shared chain is left to its other holders rather than copied only to be emptied.
    if (holder_->shares() > 1)
        holder_.Bind(QuellarPtr<ListStorage>(new ListStorage));
    else
        holder_->Clear();
    return Result::Ok;
}

ResultCode QuellarSmartListObject::InsertAfterObject(InterfaceView* object, InterfaceView* existing)
{
    ObjectLock guard(lock());
    if (!holder_->FindIdentical(existing))
        return Result::NothingToRemove;
    MakeExclusive();
    holder_->InsertAfter(holder_->FindIdentical(existing), object);
    return Result::Ok;
}

QuellarPtr<>& QuellarSmartListObject::GetFirst(QuellarPtr<>& out)
{
    ObjectLock guard(lock());
    ListNode* head = holder_->head();
    out.Assign(head ? head->element.get() : nullptr);
    return out;
}

QuellarPtr<>& QuellarSmartListObject::PopFirst(QuellarPtr<>& out)
{
    ObjectLock guard(lock());
    MakeExclusive();
    ListNode* head = holder_->head();
    out = head ? holder_->Unlink(head) : nullptr;
    return out;
}

QuellarPtr<>& QuellarSmartListObject::GetLast(QuellarPtr<>& out)
{
    ObjectLock guard(lock());
    ListNode* tail = holder_->tail();
    out.Assign(tail ? tail->element.get() : nullptr);
    return out;
}

QuellarPtr<>& QuellarSmartListObject::PopLast(QuellarPtr<>& out)
{
    ObjectLock guard(lock());
    MakeExclusive();
    ListNode* tail = holder_->tail();
    out = tail ? holder_->Unlink(tail) : nullptr;
    return out;
}

} // namespace quellar
