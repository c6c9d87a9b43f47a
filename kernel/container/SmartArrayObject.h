#pragma once

#include "kernel/container/ContainerStorage.h"
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/memory/QuellarMemBlock.h"
#include "kernel/object/ClassInfo.h"

#include <atomic>

namespace quellar {

// The element table of arrays: pointer-sized slots in a memory block, each holding one reference
// or null. Shared by reference count; only a sole holder changes it. Not final: an owner may place
// the object in memory of its own and give it a Destroy that returns it there.
class ArrayStorage
    : public ObjectBase
    , public CloneableStorage<ArrayStorage> {
public:
    ArrayStorage();
    ~ArrayStorage() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override { return AnswerStorageView(this, id); }
    // Null when memory ran out.
    QuellarPtr<ArrayStorage>& Clone(QuellarPtr<ArrayStorage>& out) override;

    // False when the table could not be allocated.
    bool exists() const { return block_.data() != nullptr; }
    int32_t count() const { return block_.size() / kSlotSize; }
    InterfaceView* const* slots() const { return reinterpret_cast<InterfaceView* const*>(block_.data()); }
    InterfaceView** slots() { return reinterpret_cast<InterfaceView**>(block_.data()); }
    InterfaceView* at(int32_t index) const { return slots()[index]; }

    // Stores object (referenced) at position, moving the later slots up. False when the table
    // could not grow.
    bool Insert(int32_t position, InterfaceView* object);
    // Hands n elements from position to `removed` and closes the gap. False (nothing changed)
    // when `removed` found no memory.
    bool Erase(int32_t position, int32_t n, ContainerLeftovers& removed);
    // Takes slot position out without releasing it: the caller receives its reference.
    InterfaceView* Extract(int32_t position);
    // Hands the slots from count on to `removed`, or adds null slots up to count. False (nothing
    // changed) when memory ran out or count slots do not fit a block.
    bool SetCount(int32_t count, ContainerLeftovers& removed);
    // Drops the slots from count on without releasing them: their references were taken.
    void Truncate(int32_t count);
    // Stores object (referenced); the caller receives the reference of the element it replaces.
    InterfaceView* Replace(int32_t index, InterfaceView* object);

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

// Walks one storage of an array. The array keeps one of these for reuse without holding a
// reference on it: when its last user lets go, a cached enumerator drops its storage and waits,
// idle, for the array to hand it out again; one the array no longer caches dies then.
class ArrayEnumerator final
    : public LockableObjectBase
    , public BidirectionalEnumeratorInterface {
public:
    explicit ArrayEnumerator(QuellarPtr<ArrayStorage> storage);

    // Called when the last reference goes.
    void Destroy() override;
    InterfaceView* QueryInterface(InterfaceId id) override;

    InterfaceView*& Current(InterfaceView*& out) override;
    int32_t MoveNext() override;
    ResultCode MovePrev() override;
    ResultCode Reset() override;

    // For the caching array, under its lock. An idle enumerator is bound to `storage`, reset and
    // handed out (true); one in use or letting go of its storage is given up to its users (false).
    bool TryReuse(const QuellarPtr<ArrayStorage>& storage);
    // For the array's destructor: an idle enumerator dies now, one in use with its last user.
    void Abandon();

    const ArrayStorage* storage() const { return storage_.get(); }

private:
    // In use and cached -> (last user gone) releasing -> idle -> (handed out again) in use.
    // Detached: no longer cached, it dies with its last user.
    enum State : int32_t { kInUse, kReleasing, kIdle, kDetached };

    int32_t CountLocked() const { return storage_ ? storage_->count() : 0; }

    QuellarPtr<ArrayStorage> storage_;
    int32_t position_ = -1;
    std::atomic<int32_t> state_{kInUse};
};

// QuellarSmartArray (696). Its storage is shared copy-on-write with its shallow clones and its
// enumerators. It also answers 679 with its own comparator: identity by address. Not final, for
// the same placement as its storage.
class QuellarSmartArrayObject
    : public LockableObjectBase
    , public QuellarSmartArray
    , public ClassInfoView<"QuellarSmartArray", QuellarSmartArray::kId>
    , public ComparatorInterface {
public:
    QuellarSmartArrayObject();
    ~QuellarSmartArrayObject() override;

    // False when the storage could not be allocated: the factory then gives no object.
    bool IsComplete() const { return storage_ && storage_->exists(); }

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
    const ArrayEnumerator* cachedEnumerator() const { return cachedEnumerator_; }

protected:
    // Starts with the given storage, which must exist.
    explicit QuellarSmartArrayObject(QuellarPtr<ArrayStorage> storage);

private:

    // Under the lock, before a change: copies the storage when somebody else still holds it; the
    // storage let go of goes to `removed`. False when the copy failed.
    bool MakeExclusive(ContainerLeftovers& removed);
    int32_t IdentityIndex(InterfaceView* object) const;
    ResultCode InsertLocked(int32_t position, InterfaceView* object, ContainerLeftovers& removed);

    QuellarPtr<ArrayStorage> storage_;
    // Not a reference: the enumerator outlives the array only while somebody uses it.
    ArrayEnumerator* cachedEnumerator_ = nullptr;
};

} // namespace quellar
