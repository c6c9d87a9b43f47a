#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/container/QuellarSmartHeap.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"

namespace quellar {

// QuellarSmartHeap (689): a binary min-heap kept in an array: the children of position i are
// 2i + 1 and 2i + 2, and no element orders below its parent. The array shares its storage
// copy-on-write with the heap's clones and enumerators. The heap's lock makes each operation
// atomic as a whole; the comparator runs under it and must not call the heap.
class QuellarSmartHeapObject final
    : public LockableObjectBase
    , public QuellarSmartHeap
    , public ClassInfoView<"QuellarSmartHeap", QuellarSmartHeap::kId> {
public:
    QuellarSmartHeapObject();

    // False when a part could not be allocated: the factory then gives no object.
    bool IsComplete() const { return elements_ != nullptr; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<>& Clone(QuellarPtr<>& out, int32_t deep) override;
    QuellarPtr<>& Peek(QuellarPtr<>& out) override;
    QuellarPtr<>& Pop(QuellarPtr<>& out) override;
    ResultCode SetComparator(ComparatorInterface* comparator) override;
    ResultCode Add(InterfaceView* object) override;
    ResultCode AddAll(EnumeratorInterface* enumerator) override;
    int32_t Count() override;
    QuellarPtr<EnumeratorInterface>& GetEnumerator(QuellarPtr<EnumeratorInterface>& out, int32_t snapshot) override;
    ResultCode Clear() override;
    ResultCode RemoveAll(InterfaceView* object, ComparatorInterface* comparator) override;

    InterfaceView* mainView() { return static_cast<QuellarSmartHeap*>(this); }

private:
    QuellarSmartHeapObject(QuellarPtr<ComparatorInterface> comparator, QuellarPtr<QuellarSmartArray> elements);

    QuellarPtr<> At(int32_t index);
    bool OrdersBelow(const QuellarPtr<>& a, const QuellarPtr<>& b);
    // Puts a at position i and b at position j.
    void Place(int32_t i, const QuellarPtr<>& a, int32_t j, const QuellarPtr<>& b);
    void SiftUp(int32_t index);
    void SiftDown(int32_t index);
    ResultCode PushLocked(InterfaceView* object);
    ResultCode PushAllLocked(EnumeratorInterface* enumerator);

    QuellarPtr<QuellarSmartArray> elements_;
    QuellarPtr<ComparatorInterface> comparator_;
};

} // namespace quellar
