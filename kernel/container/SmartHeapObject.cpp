/*
 * Keeps a priority queue in an array: an addition is appended and sifted up, while Pop and
 * RemoveAll move the last element into the gap and sift it into place. Operations on the elements
 * take the heap's lock first; the sift and Locked helpers take none and rely on their caller
 * holding it. Without a comparator the heap refuses additions and gives no elements out, though
 * those it already holds stay. A different comparator makes the heap add its elements again from
 * the start.
 */
#include "kernel/container/SmartHeapObject.h"

#include "kernel/container/SmartArrayObject.h"

#include <initializer_list>
#include <new>
#include <utility>

namespace quellar {

QuellarSmartHeapObject::QuellarSmartHeapObject()
    : QuellarSmartHeapObject(nullptr, (MakeComplete<QuellarSmartArrayObject, QuellarSmartArray>()))
{
}

// Nothing is sifted here, so elements must already be in heap order under comparator, or be empty.
QuellarSmartHeapObject::QuellarSmartHeapObject(QuellarPtr<ComparatorInterface> comparator,
    QuellarPtr<QuellarSmartArray> elements)
    : QuellarSmartHeap(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , elements_(std::move(elements))
    , comparator_(std::move(comparator))
{
}

InterfaceView* QuellarSmartHeapObject::QueryInterface(InterfaceId id)
{
    switch (id) {
    case QuellarSmartHeap::kId:
    case CloneableInterface::kId:
    case kAnyInterfaceId:
        return mainView();
    default:
        return AnswerClassInfo(id);
    }
}

// The returned pointer holds the element, so it outlives an overwrite of its slot.
QuellarPtr<> QuellarSmartHeapObject::At(int32_t index)
{
    QuellarPtr<> element;
    elements_->GetAt(element, index);
    return element;
}

bool QuellarSmartHeapObject::OrdersBelow(const QuellarPtr<>& a, const QuellarPtr<>& b)
{
    // Strictly below: equal elements give false, which is what ends the sifts on ties. The
    // comparator must be set, so callers check it first.
    return comparator_->Compare(a.get(), b.get()) < 0;
}

void QuellarSmartHeapObject::Place(int32_t i, const QuellarPtr<>& a, int32_t j, const QuellarPtr<>& b)
{
    // In both sifts slot i held b until now, so the caller's pointer has to keep b until the
    // second SetAt stores it again.
    elements_->SetAt(i, a.get());
    elements_->SetAt(j, b.get());
}

void QuellarSmartHeapObject::SiftUp(int32_t index)
{
    while (index > 0) {
        // Both children lead back to one parent: for 5, 4 / 2 = 2, and for 6, 5 / 2 = 2.
        const int32_t parent = (index - 1) / 2;
        QuellarPtr<> element = At(index);
        QuellarPtr<> above = At(parent);
        // Equal elements stay where they are.
        if (!OrdersBelow(element, above))
            return;
        Place(parent, element, index, above);
        index = parent;
    }
}

void QuellarSmartHeapObject::SiftDown(int32_t index)
{
    const int32_t count = elements_->Count();
    for (;;) {
        QuellarPtr<> element = At(index);
        QuellarPtr<> least = element;
        int32_t smallest = index;
        // The left child wins a tie between the children; a child equal to its parent stays below.
        for (const int32_t child : {2 * index + 1, 2 * index + 2}) {
            // The left child comes first, so if it is past the end the right one is too. With 6
            // elements, position 2 has a child at 5 but none at 6.
            if (child >= count)
                break;
            QuellarPtr<> candidate = At(child);
            // Compared with the least so far, not with the parent: for parent 9 over 4 and 3,
            // least becomes 4, then 3, and the right child rises.
            if (OrdersBelow(candidate, least)) {
                least = std::move(candidate);
                smallest = child;
            }
        }
        if (smallest == index)
            return;
        Place(index, least, smallest, element);
        index = smallest;
    }
}

ResultCode QuellarSmartHeapObject::PushLocked(InterfaceView* object)
{
    if (!comparator_)
        return Result::NotConfigured;
    const ResultCode result = elements_->Add(object);
    // Only the appended element can break the order, and a failed Add appended none.
    if (result >= 0)
        SiftUp(elements_->Count() - 1);
    return result;
}

ResultCode QuellarSmartHeapObject::PushAllLocked(EnumeratorInterface* enumerator)
{
    if (!comparator_)
        return Result::NotConfigured;
    ResultCode result = Result::Ok;
    if (!enumerator)
        return result;
    // Testing result first stops at the first failure without advancing the enumerator again;
    // elements pushed before it stay.
    while (result >= 0 && enumerator->MoveNext()) {
        InterfaceView* element = nullptr;
        result = PushLocked(enumerator->Current(element));
    }
    return result;
}

QuellarPtr<>& QuellarSmartHeapObject::Clone(QuellarPtr<>& out, int32_t deep)
{
    out = nullptr;
    ObjectLock guard(lock());
    QuellarPtr<> copy;
    if (comparator_)
        elements_->Clone(copy, deep);
    auto elements = QueryAs<QuellarSmartArray>(copy);
    if (!elements)
        return out;
    // The clone takes over the copied array's order as it stands and shares this heap's
    // comparator.
    if (auto* made = new (std::nothrow) QuellarSmartHeapObject(comparator_, std::move(elements)))
        out = QuellarPtr<>(made->mainView());
    return out;
}

QuellarPtr<>& QuellarSmartHeapObject::Peek(QuellarPtr<>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (comparator_)
        elements_->GetAt(out, 0);
    else
        out = nullptr;
    return out;
}

QuellarPtr<>& QuellarSmartHeapObject::Pop(QuellarPtr<>& out)
{
    // Cleared before locking, so the release of what out held does not run under this guard.
    out = nullptr;
    ObjectLock guard(lock());
    const int32_t count = elements_->Count();
    if (!comparator_ || count == 0) {
        out = nullptr;
        return out;
    }
    elements_->GetAt(out, 0);
    if (count == 1) {
        elements_->Clear();
        return out;
    }
    // With 5 elements, the one at 4 moves to 0, the count drops to 4, and only the root can now be
    // out of order.
    elements_->SetAt(0, At(count - 1).get());
    elements_->SetCount(count - 1);
    SiftDown(0);
    return out;
}

ResultCode QuellarSmartHeapObject::SetComparator(ComparatorInterface* comparator)
{
    ObjectLock guard(lock());
    // Elements kept through a spell without comparator have no order yet, so the next comparator
    // orders them even though none was replaced.
    const bool reorder = comparator && comparator != comparator_.get() && (comparator_ || elements_->Count() > 0);
    if (!reorder) {
        comparator_.Assign(comparator);
        return Result::Failed;
    }
    // The enumerator keeps the present elements: the array leaves that storage to it when cleared.
    QuellarPtr<EnumeratorInterface> present;
    elements_->GetEnumerator(present, 0);
    if (!present)
        return Result::Failed;
    // The order matters: the array is emptied so that no element is entered twice, and the
    // comparator is set before the refill, which sifts with it.
    elements_->Clear();
    comparator_.Assign(comparator);
    return PushAllLocked(present.get());
}

ResultCode QuellarSmartHeapObject::Add(InterfaceView* object)
{
    ObjectLock guard(lock());
    return PushLocked(object);
}

ResultCode QuellarSmartHeapObject::AddAll(EnumeratorInterface* enumerator)
{
    ObjectLock guard(lock());
    return PushAllLocked(enumerator);
}

int32_t QuellarSmartHeapObject::Count()
{
    ObjectLock guard(lock());
    return elements_->Count();
}

QuellarPtr<EnumeratorInterface>& QuellarSmartHeapObject::GetEnumerator(QuellarPtr<EnumeratorInterface>& out,
    int32_t snapshot)
{
    ObjectLock guard(lock());
    // The enumerator comes from the array, so elements follow their heap positions, not sorted
    // order.
    if (comparator_)
        elements_->GetEnumerator(out, snapshot);
    else
        out = nullptr;
    return out;
}

ResultCode QuellarSmartHeapObject::Clear()
{
    ObjectLock guard(lock());
    if (!comparator_)
        return Result::NotConfigured;
    return elements_->Clear();
}

ResultCode QuellarSmartHeapObject::RemoveAll(InterfaceView* object, ComparatorInterface* comparator)
{
    ObjectLock guard(lock());
    if (!comparator_)
        return Result::NotConfigured;
    // The comparator passed in only decides what matches; the heap's own one still decides the
    // order.
    int32_t index = elements_->IndexOf(object, comparator);
    if (index < 0)
        return Result::NothingToRemove;
    while (index >= 0) {
        // The last element fills the hole and then moves up or down into heap order.
        const int32_t last = elements_->Count() - 1;
        elements_->SetAt(index, At(last).get());
        elements_->RemoveAt(last);
        if (index < last) {
            // The filler may come from another subtree and belong higher. In 1, 10, 2, 11, 12, 3,
            // 4, removing 11 puts 4 at position 3 under 10, so it rises to position 1.
            if (index > 0 && OrdersBelow(At(index), At((index - 1) / 2)))
                SiftUp(index);
            else
                SiftDown(index);
        }
        // Searched afresh, since the sift may have moved another match to an earlier position.
        index = elements_->IndexOf(object, comparator);
    }
    return Result::Ok;
}

} // namespace quellar
