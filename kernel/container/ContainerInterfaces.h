#pragma once

#include "kernel/object/QuellarPtr.h"

namespace quellar {

// Interface 25: objects that copy themselves. Containers take a copy mode: deep 0 shares the
// storage copy-on-write, anything else copies it at once. Values have nothing to share and ignore
// it.
class CloneableInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 25;

    virtual QuellarPtr<>& Clone(QuellarPtr<>& out, int32_t deep) = 0;

protected:
    explicit CloneableInterface(RefBlock* block)
        : InterfaceView(block)
    {
    }
    ~CloneableInterface() = default;
};

// Interface 679: an order over objects. Negative when a comes first, 0 when equal, positive when b
// comes first; containers test only the sign. Either operand may be null; no reference is taken.
class ComparatorInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 679;
    // The comparator classes, whose views for their own ids are comparators.
    static constexpr bool IsAliasId(InterfaceId id)
    {
        return id == 680 || id == 682 || id == 685 || id == 687 || id == 688 || id == 1073 || id == 1078;
    }

    virtual int32_t Compare(InterfaceView* a, InterfaceView* b) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~ComparatorInterface() = default;
};

// Interface 697. A new enumerator stands before the first element; MoveNext after the last one
// returns 0 and stands before the first again, so the next MoveNext starts over.
class EnumeratorInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 697;

    // The element stood on, borrowed: valid while the enumerator keeps it. Null before the first.
    virtual InterfaceView*& Current(InterfaceView*& out) = 0;
    // 1 when the enumerator now stands on an element, 0 when none was left.
    virtual int32_t MoveNext() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~EnumeratorInterface() = default;
};

// Interface 698, answered on the same view as 697.
class BidirectionalEnumeratorInterface : public EnumeratorInterface {
public:
    static constexpr InterfaceId kId = 698;

    // From before the first element to the last one. 0 when the enumerator stands on an element,
    // negative when there was none (it then stands before the first again).
    virtual ResultCode MovePrev() = 0;
    // Back to before the first element; 0.
    virtual ResultCode Reset() = 0;

protected:
    using EnumeratorInterface::EnumeratorInterface;
    ~BidirectionalEnumeratorInterface() = default;
};

// Interface 9: the view of the framework's internal objects, such as container storages. They
// answer 9 and 1 with it and nothing else.
class InternalObjectInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 9;

protected:
    using InterfaceView::InterfaceView;
    ~InternalObjectInterface() = default;
};

// Interface 695: what a cache asks of the values it stores.
class CacheItemInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 695;

    // The cache has stored the item; the answer is not used.
    virtual int32_t OnStored() = 0;
    virtual int32_t GetWeight() = 0;
    // The cache no longer holds the item (evicted, or its storage died).
    virtual int32_t OnRemoved(int32_t reason) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~CacheItemInterface() = default;
};

// The sub-interfaces containers are composed of. Each is one word: no Destroy, no QueryInterface
// and no id. A caller reaches one from a container view by an ordinary base conversion; the
// container interfaces declare every operation again, so the main view also carries all of them
// in their numbered order.

class SmartCountInterface {
public:
    virtual int32_t Count() = 0;

protected:
    ~SmartCountInterface() = default;
};

class SmartEnumerateInterface : public SmartCountInterface {
public:
    // snapshot non-zero enumerates a deep copy made now; 0 shares the current storage, which the
    // container then copies before its next change, so the enumerator never sees later changes.
    virtual QuellarPtr<EnumeratorInterface>& GetEnumerator(QuellarPtr<EnumeratorInterface>& out,
        int32_t snapshot) = 0;

protected:
    ~SmartEnumerateInterface() = default;
};

class SmartAppendInterface {
public:
    virtual ResultCode Add(InterfaceView* object) = 0;
    // Adds every element the enumerator yields, reading it with MoveNext and Current only.
    virtual ResultCode AddAll(EnumeratorInterface* enumerator) = 0;

protected:
    ~SmartAppendInterface() = default;
};

class SmartRemoveInterface {
public:
    // Removes every element the comparator finds equal to object (null: the container's own,
    // identity); -15 when none was.
    virtual ResultCode RemoveAll(InterfaceView* object, ComparatorInterface* comparator) = 0;

protected:
    ~SmartRemoveInterface() = default;
};

class SmartClearInterface {
public:
    virtual ResultCode Clear() = 0;

protected:
    ~SmartClearInterface() = default;
};

class SmartInsertInterface {
public:
    // -15 when existing is not in the container.
    virtual ResultCode InsertAfterObject(InterfaceView* object, InterfaceView* existing) = 0;

protected:
    ~SmartInsertInterface() = default;
};

class SmartSortInterface {
public:
    virtual ResultCode Sort(ComparatorInterface* comparator) = 0;

protected:
    ~SmartSortInterface() = default;
};

class SmartQueueInterface {
public:
    virtual QuellarPtr<>& GetFirst(QuellarPtr<>& out) = 0;
    virtual QuellarPtr<>& PopFirst(QuellarPtr<>& out) = 0;

protected:
    ~SmartQueueInterface() = default;
};

class SmartStackInterface {
public:
    virtual QuellarPtr<>& GetLast(QuellarPtr<>& out) = 0;
    virtual QuellarPtr<>& PopLast(QuellarPtr<>& out) = 0;

protected:
    ~SmartStackInterface() = default;
};

// The ordered containers' own operations.
class SmartOrderInterface {
public:
    // Null: the container's default comparator. A new order re-sorts the contents.
    virtual ResultCode SetComparator(ComparatorInterface* comparator) = 0;
    // Enumerates the run of keys equal to key.
    virtual QuellarPtr<EnumeratorInterface>& EnumerateEqual(QuellarPtr<EnumeratorInterface>& out,
        InterfaceView* key) = 0;
    // A stored key equal to key, or null.
    virtual QuellarPtr<>& Find(QuellarPtr<>& out, InterfaceView* key) = 0;
    // Removes every key identical to object.
    virtual ResultCode Remove(InterfaceView* object) = 0;

protected:
    ~SmartOrderInterface() = default;
};

} // namespace quellar
