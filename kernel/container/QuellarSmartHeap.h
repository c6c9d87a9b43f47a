#pragma once

#include "kernel/container/ContainerInterfaces.h"

namespace quellar {

// Interface 689: a priority queue. Peek and Pop give the element that orders first under the
// heap's comparator; until it has one, the heap refuses everything but Count, SetComparator and
// Clone (which gives null). Every operation of the sub-interfaces is declared again here, so that
// operation n of the main view is vtable slot n.
class QuellarSmartHeap
    : public CloneableInterface
    , public SmartAppendInterface
    , public SmartEnumerateInterface
    , public SmartClearInterface
    , public SmartRemoveInterface {
public:
    static constexpr InterfaceId kId = 689;

    // Null while there is no comparator.
    QuellarPtr<>& Clone(QuellarPtr<>& out, int32_t deep) override = 0;
    // The first element, or null when empty or without comparator.
    virtual QuellarPtr<>& Peek(QuellarPtr<>& out) = 0;
    // Takes the first element out; null when empty or without comparator.
    virtual QuellarPtr<>& Pop(QuellarPtr<>& out) = 0;
    // A comparator that differs from the one in use re-orders the elements and answers how the
    // re-ordering went; otherwise the comparator is only stored and the answer is -1. Null leaves
    // the elements where they are and the heap without comparator.
    virtual ResultCode SetComparator(ComparatorInterface* comparator) = 0;

    // Push: -11 without comparator.
    ResultCode Add(InterfaceView* object) override = 0;
    // PushAll: pushes while the results stay >= 0 and answers the last one.
    ResultCode AddAll(EnumeratorInterface* enumerator) override = 0;

    int32_t Count() override = 0;
    // The elements in heap (array) order, not in comparator order; null without comparator.
    QuellarPtr<EnumeratorInterface>& GetEnumerator(QuellarPtr<EnumeratorInterface>& out, int32_t snapshot) override
        = 0;
    ResultCode Clear() override = 0;
    ResultCode RemoveAll(InterfaceView* object, ComparatorInterface* comparator) override = 0;

    // The heap's own names for adding.
    ResultCode Push(InterfaceView* object) { return Add(object); }
    ResultCode PushAll(EnumeratorInterface* enumerator) { return AddAll(enumerator); }

protected:
    explicit QuellarSmartHeap(RefBlock* block)
        : CloneableInterface(block)
    {
    }
    ~QuellarSmartHeap() = default;
};

} // namespace quellar
