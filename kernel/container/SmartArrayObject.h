#pragma once

#include "kernel/container/ContainerStorage.h"
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/object/ClassInfo.h"

#include <atomic>

namespace quellar {

// The element table of arrays: pointer-sized slots in a memory block, each holding one reference
// or null. Shared by reference count; only a sole holder changes it.
class ArrayStorage final
    : public ObjectBase
    , public CloneableStorage<ArrayStorage> {
public:
    ArrayStorage();
    ~ArrayStorage() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override { return AnswerStorageView(this, id); }
    QuellarPtr<ArrayStorage>& Clone(QuellarPtr<ArrayStorage>& out) override;

    int32_t count() const { return block_.size() / kSlotSize; }
    InterfaceView* const* slots() const { return reinterpret_cast<InterfaceView* const*>(block_.data()); }
    InterfaceView** slots() { return reinterpret_cast<InterfaceView**>(block_.data()); }
    InterfaceView* at(int32_t index) const { return slots()[index]; }

    // Stores object (referenced) at position, moving the later slots up. False when the table
    // could not grow.
    bool Insert(int32_t position, InterfaceView* object);
    // Releases n elements from position and closes the gap.
    void Erase(int32_t position, int32_t n);
    // Takes slot position out without releasing it: the caller receives its reference.
    InterfaceView* Extract(int32_t position);
    // Releases the slots from count on, or adds null slots up to count.
    bool SetCount(int32_t count);
    // Stores object (referenced) and releases the element it replaces.
    void Replace(int32_t index, InterfaceView* object);

    // How often this storage was copied, for diagnostics.
    int32_t copies() const { return copies_.load(std::memory_order_relaxed); }

private:
    static constexpr int32_t kSlotSize = sizeof(InterfaceView*);
    // A new table is empty; from its first growth on its capacity is a power of two that is never
    // reduced below 2 MB, so a shrinking array keeps its room.
    static constexpr uint32_t kGrowthFlags = QuellarMemBlock::kNoShrinkUpTo2MB | QuellarMemBlock::kPowerOfTwo;

    explicit ArrayStorage(int32_t bytes);

    QuellarMemBlock block_;
    std::atomic<int32_t> copies_{0};
};

// Walks one storage of an array. The array keeps one of these for reuse: an enumerator that only
// the array still holds is handed out again, and in the meantime holds no storage.
class ArrayEnumerator final
    : public LockableObjectBase
    , public BidirectionalEnumeratorInterface {
public:
    explicit ArrayEnumerator(QuellarPtr<ArrayStorage> storage);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    InterfaceView*& Current(InterfaceView*& out) override;
    int32_t MoveNext() override;
    ResultCode MovePrev() override;
    ResultCode Reset() override;

    // For the caching array, while it is the only holder: walk `storage` from the start, or hold
    // nothing.
    void Rebind(QuellarPtr<ArrayStorage> storage);
    void Unbind() { Rebind(nullptr); }

    const ArrayStorage* storage() const { return storage_.get(); }

private:
    int32_t CountLocked() const { return storage_ ? storage_->count() : 0; }

    QuellarPtr<ArrayStorage> storage_;
    int32_t position_ = -1;
};

// QuellarSmartArray (696). Its storage is shared copy-on-write with its shallow clones and its
// enumerators. It also answers 679 with its own comparator: identity by address.
class QuellarSmartArrayObject final
    : public LockableObjectBase
    , public QuellarSmartArray
    , public ClassInfoView<"QuellarSmartArray", QuellarSmartArray::kId>
    , public ComparatorInterface {
public:
    QuellarSmartArrayObject();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<>& Clone(QuellarPtr<>& out, int32_t deep) override;
    ResultCode SetCount(int32_t count) override;
    ResultCode InsertAfter(InterfaceView* object, int32_t index) override;
    ResultCode RemoveAt(int32_t index) override;
    int32_t IndexOf(InterfaceView* object, ComparatorInterface* comparator) override;
    ResultCode RemoveRange(int32_t start, int32_t count) override;
    InterfaceView* const* GetBuffer() override;
    int32_t Count() override;
    QuellarPtr<EnumeratorInterface>& GetEnumerator(QuellarPtr<EnumeratorInterface>& out, int32_t snapshot) override;
    QuellarPtr<>& GetAt(QuellarPtr<>& out, int32_t index) override;
    ResultCode Add(InterfaceView* object) override;
    ResultCode AddAll(EnumeratorInterface* enumerator) override;
    ResultCode SetAt(int32_t index, InterfaceView* object) override;
    ResultCode RemoveAll(InterfaceView* object, ComparatorInterface* comparator) override;
    ResultCode InsertAfterObject(InterfaceView* object, InterfaceView* existing) override;
    ResultCode Sort(ComparatorInterface* comparator) override;
    ResultCode Clear() override;
    QuellarPtr<>& GetFirst(QuellarPtr<>& out) override;
    QuellarPtr<>& PopFirst(QuellarPtr<>& out) override;
    QuellarPtr<>& GetLast(QuellarPtr<>& out) override;
    QuellarPtr<>& PopLast(QuellarPtr<>& out) override;

    // The own comparator: the order of the full addresses, 0 only for the same view.
    int32_t Compare(InterfaceView* a, InterfaceView* b) override;

    InterfaceView* mainView() { return static_cast<QuellarSmartArray*>(this); }
    // The storage in use and the cached enumerator, for diagnostics and tests.
    const ArrayStorage* storage() const { return storage_.get(); }
    const ArrayEnumerator* cachedEnumerator() const { return cachedEnumerator_.get(); }

private:
    explicit QuellarSmartArrayObject(QuellarPtr<ArrayStorage> storage);

    // Under the lock, before a change: lets an idle cached enumerator drop the storage, then
    // copies the storage when somebody else still holds it. False when the copy failed.
    bool MakeExclusive();
    int32_t IdentityIndex(InterfaceView* object) const;
    ResultCode InsertLocked(int32_t position, InterfaceView* object);

    QuellarPtr<ArrayStorage> storage_;
    QuellarPtr<ArrayEnumerator> cachedEnumerator_;
};

} // namespace quellar
