#pragma once

#include "kernel/container/ContainerInterfaces.h"

namespace quellar {

// Interface 690: a doubly linked list of objects. It is also the children interface of the XML
// element, which carries these operations in this order. Every operation of the sub-interfaces is
// declared again here, so that operation n of the main view is vtable slot n.
class QuellarSmartList
    : public CloneableInterface
    , public SmartEnumerateInterface
    , public SmartAppendInterface
    , public SmartRemoveInterface
    , public SmartClearInterface
    , public SmartInsertInterface
    , public SmartQueueInterface
    , public SmartStackInterface {
public:
    static constexpr InterfaceId kId = 690;

    QuellarPtr<>& Clone(QuellarPtr<>& out, int32_t deep) override = 0;

    int32_t Count() override = 0;
    QuellarPtr<EnumeratorInterface>& GetEnumerator(QuellarPtr<EnumeratorInterface>& out,
        int32_t snapshot) override = 0;

    ResultCode Add(InterfaceView* object) override = 0;
    ResultCode AddAll(EnumeratorInterface* enumerator) override = 0;
    ResultCode RemoveAll(InterfaceView* object, ComparatorInterface* comparator) override = 0;
    ResultCode Clear() override = 0;
    // existing is matched by identity; a null existing matches the first null element.
    ResultCode InsertAfterObject(InterfaceView* object, InterfaceView* existing) override = 0;

    QuellarPtr<>& GetFirst(QuellarPtr<>& out) override = 0;
    QuellarPtr<>& PopFirst(QuellarPtr<>& out) override = 0;
    QuellarPtr<>& GetLast(QuellarPtr<>& out) override = 0;
    QuellarPtr<>& PopLast(QuellarPtr<>& out) override = 0;

protected:
    explicit QuellarSmartList(RefBlock* block)
        : CloneableInterface(block)
    {
    }
    ~QuellarSmartList() = default;
};

} // namespace quellar
