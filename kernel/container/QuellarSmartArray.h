#pragma once

#include "kernel/container/ContainerInterfaces.h"

namespace quellar {

// Interface 696: a thread-safe, index-addressed sequence of objects. Every operation of the
// sub-interfaces is declared again here, so that operation n of the main view is vtable slot n.
class QuellarSmartArray
    : public CloneableInterface
    , public SmartEnumerateInterface
    , public SmartAppendInterface
    , public SmartRemoveInterface
    , public SmartInsertInterface
    , public SmartSortInterface
    , public SmartClearInterface
    , public SmartQueueInterface
    , public SmartStackInterface {
public:
    static constexpr InterfaceId kId = 696;

    // A new array with the same elements: sharing the storage (deep 0) or on a copy of it.
    QuellarPtr<>& Clone(QuellarPtr<>& out, int32_t deep) override = 0;
    // Releases the elements from count on; new slots are null.
    virtual ResultCode SetCount(int32_t count) = 0;
    // Inserts at index + 1 (-1 inserts at the front, Count() - 1 appends); -5 for any other index.
    virtual ResultCode InsertAfter(InterfaceView* object, int32_t index) = 0;
    virtual ResultCode RemoveAt(int32_t index) = 0;
    // The first index whose element compares 0 to object (null comparator: identity), or -1.
    virtual int32_t IndexOf(InterfaceView* object, ComparatorInterface* comparator) = 0;
    virtual ResultCode RemoveRange(int32_t start, int32_t count) = 0;
    // The Count() element slots, readable until the array next changes. Writers use SetAt, which
    // keeps the references right.
    virtual InterfaceView* const* GetBuffer() = 0;

    int32_t Count() override = 0;
    QuellarPtr<EnumeratorInterface>& GetEnumerator(QuellarPtr<EnumeratorInterface>& out,
        int32_t snapshot) override = 0;
    // The element at index, or null out of range.
    virtual QuellarPtr<>& GetAt(QuellarPtr<>& out, int32_t index) = 0;

    ResultCode Add(InterfaceView* object) override = 0;
    ResultCode AddAll(EnumeratorInterface* enumerator) override = 0;
    virtual ResultCode SetAt(int32_t index, InterfaceView* object) = 0;

    ResultCode RemoveAll(InterfaceView* object, ComparatorInterface* comparator) override = 0;
    // A null existing inserts at the front.
    ResultCode InsertAfterObject(InterfaceView* object, InterfaceView* existing) override = 0;
    // Ascending, not stable.
    ResultCode Sort(ComparatorInterface* comparator) override = 0;
    ResultCode Clear() override = 0;

    QuellarPtr<>& GetFirst(QuellarPtr<>& out) override = 0;
    QuellarPtr<>& PopFirst(QuellarPtr<>& out) override = 0;
    QuellarPtr<>& GetLast(QuellarPtr<>& out) override = 0;
    QuellarPtr<>& PopLast(QuellarPtr<>& out) override = 0;

protected:
    explicit QuellarSmartArray(RefBlock* block)
        : CloneableInterface(block)
    {
    }
    ~QuellarSmartArray() = default;
};

} // namespace quellar
