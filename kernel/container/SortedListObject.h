#pragma once

#include "kernel/container/ContainerStorage.h"
#include "kernel/container/QuellarSmartSortedList.h"
#include "kernel/memory/ChunkPool.h"
#include "kernel/object/ClassInfo.h"

#include <atomic>

namespace quellar {

// One key of a sorted list with its optional value: a chunk of the storage's pool, not an object.
struct TreeNode {
    QuellarPtr<> key;
    QuellarPtr<> value;
    TreeNode* parent = nullptr;
    TreeNode* left = nullptr;
    TreeNode* right = nullptr;
    int32_t height = 0; // 1 for a leaf
};
static_assert(sizeof(TreeNode) == 48);

// The height-balanced tree of sorted lists. In-order traversal visits the keys in the order of
// the comparator, equal keys in insertion order. Shared by reference count; only a sole holder
// changes it. One freed node stays as the spare, so that a removal followed by an insertion (a
// bank replacing a value) costs no allocation.
class SortedListStorage final
    : public ObjectBase
    , public CloneableStorage<SortedListStorage> {
public:
    explicit SortedListStorage(QuellarPtr<ComparatorInterface> comparator);
    ~SortedListStorage() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override { return AnswerStorageView(this, id); }
    // Null when memory ran out.
    QuellarPtr<SortedListStorage>& Clone(QuellarPtr<SortedListStorage>& out) override;

    ComparatorInterface* comparator() const { return comparator_.get(); }
    void SetComparator(ComparatorInterface* comparator) { comparator_.Assign(comparator); }
    TreeNode* root() const { return root_; }
    int32_t count() const { return count_; }

    // Inserts after the keys equal to key; both are referenced. False when no node could be had.
    bool Insert(InterfaceView* key, InterfaceView* value);
    // Removes the node; its key and value go to `removed`. False (nothing changed) when
    // `removed` found no memory.
    bool Remove(TreeNode* node, ContainerLeftovers& removed);
    // Releases every node; the spare stays.
    void Clear();
    // A node whose key compares 0 to key. With the tree's own comparator the search descends;
    // another comparator does not order the tree, so every node may have to be asked.
    TreeNode* Find(InterfaceView* key, ComparatorInterface* comparator) const;
    // The first node whose key does not order before key under the tree's comparator, or null.
    TreeNode* LowerBound(InterfaceView* key) const;
    // A node of the run of keys equal to key under the tree's comparator whose key also compares
    // 0 to key under `comparator`, or null: a descent instead of asking every node, for a
    // comparator that is finer than the tree's (an identity).
    TreeNode* FindInRun(InterfaceView* key, ComparatorInterface* comparator) const;

    // For diagnostics and tests.
    const ChunkPool& pool() const { return pool_; }
    bool hasSpare() const { return spare_ != nullptr; }
    int32_t copies() const { return copies_.load(std::memory_order_relaxed); }

private:
    TreeNode* NewNode();
    void FreeNode(TreeNode* node);
    void ReleaseSubtree(TreeNode* node);
    TreeNode* CopySubtree(const TreeNode* source, TreeNode* parent, bool& complete);

    ChunkPool pool_;
    QuellarPtr<ComparatorInterface> comparator_;
    TreeNode* root_ = nullptr;
    int32_t count_ = 0;
    void* spare_ = nullptr; // a free chunk kept for the next insertion
    std::atomic<int32_t> copies_{0};
};

// Walks a storage it holds, which therefore never changes under it, yielding keys or values.
class SortedListIterator final
    : public LockableObjectBase
    , public BidirectionalEnumeratorInterface {
public:
    enum class Yields { Keys, Values };

    SortedListIterator(QuellarPtr<SortedListStorage> storage, Yields yields);
    // An iterator whose forward walk begins at `first` (null: it has nothing ahead) rather than
    // at the smallest key: nothing before `first` is of interest to its user.
    SortedListIterator(QuellarPtr<SortedListStorage> storage, Yields yields, TreeNode* first);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    InterfaceView*& Current(InterfaceView*& out) override;
    int32_t MoveNext() override;
    // 0, or -1 when it stands before the first key again.
    ResultCode MovePrev() override;
    ResultCode Reset() override;

private:
    QuellarPtr<SortedListStorage> storage_;
    TreeNode* const root_;
    TreeNode* current_ = nullptr;
    const Yields yields_;
    const bool seeks_ = false;
    TreeNode* const first_ = nullptr;
};

// Enumerates the run of keys equal to a probe, over a key iterator of the list.
class EqualRunEnumerator final
    : public LockableObjectBase
    , public BidirectionalEnumeratorInterface {
public:
    EqualRunEnumerator(QuellarPtr<SortedListIterator> inner, QuellarPtr<> key, QuellarPtr<ComparatorInterface> comparator);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    InterfaceView*& Current(InterfaceView*& out) override;
    int32_t MoveNext() override;
    // 0, or -5 when the run is over.
    ResultCode MovePrev() override;
    ResultCode Reset() override;

private:
    static constexpr int32_t kNoMatchYet = -1;
    static constexpr int32_t kOnMatch = 0;
    static constexpr int32_t kRunOver = Result::EndOfEnumeration;

    bool InnerMatches();

    QuellarPtr<SortedListIterator> inner_;
    QuellarPtr<> key_;
    QuellarPtr<ComparatorInterface> comparator_;
    int32_t state_ = kNoMatchYet;
};

// QuellarSmartSortedList (691): an AVL tree of keys with optional values, shared copy-on-write by
// reference count with its shallow clones and its iterators.
class QuellarSmartSortedListObject final
    : public LockableObjectBase
    , public QuellarSmartSortedList
    , public ClassInfoView<"QuellarSmartSortedList", QuellarSmartSortedList::kId> {
public:
    QuellarSmartSortedListObject();

    // False when a part could not be allocated: the factory then gives no object.
    bool IsComplete() const { return defaultComparator_ && storage_; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<>& Clone(QuellarPtr<>& out, int32_t deep) override;
    QuellarPtr<EnumeratorInterface>& EnumerateValues(QuellarPtr<EnumeratorInterface>& out, int32_t snapshot) override;
    ResultCode Add(InterfaceView* key, InterfaceView* value) override;
    QuellarPtr<>& GetValue(QuellarPtr<>& out, InterfaceView* key) override;
    int32_t Count() override;
    QuellarPtr<EnumeratorInterface>& GetEnumerator(QuellarPtr<EnumeratorInterface>& out, int32_t snapshot) override;
    ResultCode Add(InterfaceView* key) override;
    ResultCode AddAll(EnumeratorInterface* enumerator) override;
    ResultCode RemoveAll(InterfaceView* key, ComparatorInterface* comparator) override;
    ResultCode Clear() override;
    ResultCode SetComparator(ComparatorInterface* comparator) override;
    QuellarPtr<EnumeratorInterface>& EnumerateEqual(QuellarPtr<EnumeratorInterface>& out, InterfaceView* key) override;
    QuellarPtr<>& Find(QuellarPtr<>& out, InterfaceView* key) override;
    ResultCode Remove(InterfaceView* object) override;

    InterfaceView* mainView() { return static_cast<QuellarSmartSortedList*>(this); }
    // The storage in use, for diagnostics and tests.
    const SortedListStorage* storage() const { return storage_.get(); }

private:
    QuellarSmartSortedListObject(QuellarPtr<ComparatorInterface> defaultComparator,
        QuellarPtr<SortedListStorage> storage);

    // Under the lock, before a change: copies the storage when somebody else still holds it; the
    // storage let go of goes to `removed`. False when the copy failed.
    bool MakeExclusive(ContainerLeftovers& removed);
    ResultCode AddLocked(InterfaceView* key, InterfaceView* value, ContainerLeftovers& removed);
    ResultCode RemoveAllLocked(InterfaceView* key, ComparatorInterface* comparator, ContainerLeftovers& removed);
    QuellarPtr<EnumeratorInterface>& Iterate(QuellarPtr<EnumeratorInterface>& out, int32_t snapshot,
        SortedListIterator::Yields yields);

    QuellarPtr<ComparatorInterface> defaultComparator_;
    QuellarPtr<SortedListStorage> storage_;
};

} // namespace quellar
