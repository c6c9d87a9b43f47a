#pragma once

#include "kernel/container/ContainerInterfaces.h"

namespace quellar {

// Interface 691: keys, each with an optional value, kept in a comparator's order. Equal keys keep
// their insertion order. Every operation of the sub-interfaces is declared again here, so that
// operation n of the main view is vtable slot n.
class QuellarSmartSortedList
    : public CloneableInterface
    , public SmartEnumerateInterface
    , public SmartAppendInterface
    , public SmartRemoveInterface
    , public SmartClearInterface
    , public SmartOrderInterface {
public:
    static constexpr InterfaceId kId = 691;

    QuellarPtr<>& Clone(QuellarPtr<>& out, int32_t deep) override = 0;
    // The values in key order (null for keys added without one).
    virtual QuellarPtr<EnumeratorInterface>& EnumerateValues(QuellarPtr<EnumeratorInterface>& out,
        int32_t snapshot) = 0;
    // -13 for a null key; value may be null.
    virtual ResultCode Add(InterfaceView* key, InterfaceView* value) = 0;
    // The value of a key equal to key, or null.
    virtual QuellarPtr<>& GetValue(QuellarPtr<>& out, InterfaceView* key) = 0;

    int32_t Count() override = 0;
    // The keys in order.
    QuellarPtr<EnumeratorInterface>& GetEnumerator(QuellarPtr<EnumeratorInterface>& out,
        int32_t snapshot) override = 0;

    // Adds a key without a value.
    ResultCode Add(InterfaceView* key) override = 0;
    ResultCode AddAll(EnumeratorInterface* enumerator) override = 0;
    ResultCode RemoveAll(InterfaceView* key, ComparatorInterface* comparator) override = 0;
    ResultCode Clear() override = 0;

    ResultCode SetComparator(ComparatorInterface* comparator) override = 0;
    QuellarPtr<EnumeratorInterface>& EnumerateEqual(QuellarPtr<EnumeratorInterface>& out,
        InterfaceView* key) override = 0;
    QuellarPtr<>& Find(QuellarPtr<>& out, InterfaceView* key) override = 0;
    ResultCode Remove(InterfaceView* object) override = 0;

    // The list's own names for its enumerator and for adding a bare key.
    QuellarPtr<EnumeratorInterface>& EnumerateKeys(QuellarPtr<EnumeratorInterface>& out, int32_t snapshot)
    {
        return GetEnumerator(out, snapshot);
    }
    ResultCode AddKey(InterfaceView* key) { return Add(key); }

protected:
    explicit QuellarSmartSortedList(RefBlock* block)
        : CloneableInterface(block)
    {
    }
    ~QuellarSmartSortedList() = default;
};

} // namespace quellar
