#pragma once

#include "kernel/container/ContainerStorage.h"
#include "kernel/container/QuellarSmartList.h"
#include "kernel/object/ClassInfo.h"

#include <atomic>

namespace quellar {

// One element of a list storage; holds one reference on its element (null allowed).
struct ListNode {
    QuellarPtr<> element;
    ListNode* previous = nullptr;
    ListNode* next = nullptr;
};

class ListStorage;

// What an operation of a list takes out of its storage while it holds the list's lock: unlinked
// nodes, freed with their elements when this goes, after the lock, since a destructor they run
// may call back into the list. Declared ahead of the lock guard.
class ListLeftovers {
public:
    ListLeftovers() = default;
    ~ListLeftovers();
    ListLeftovers(const ListLeftovers&) = delete;
    ListLeftovers& operator=(const ListLeftovers&) = delete;

    // Takes an unlinked node, or a chain of them linked by next.
    void TakeChain(ListNode* first);
    void TakeStorage(QuellarPtr<ListStorage> storage);

private:
    ListNode* first_ = nullptr;
    QuellarPtr<ListStorage> storage_;
};

// The node chain of lists, shared by holders: the list, its shallow clones and its enumerators
// each count one share, and a list whose storage has another share copies it before a change.
class ListStorage final
    : public ObjectBase
    , public InternalObjectInterface
    , public ShareCount {
public:
    ListStorage();
    ~ListStorage() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override { return AnswerStorageView(this, id); }

    // A new storage (no shares yet) with a node for every node of this one, in order; null when
    // memory ran out.
    QuellarPtr<ListStorage> Copy();

    ListNode* head() const { return head_; }
    ListNode* tail() const { return tail_; }
    int32_t count() const { return count_; }

    // False when no node could be allocated.
    bool Append(InterfaceView* object);
    bool InsertAfter(ListNode* node, InterfaceView* object);
    // Unlinks and frees the node; the caller receives its element's reference.
    QuellarPtr<> Unlink(ListNode* node);
    // Unlinks the node without freeing it: it goes to `removed`.
    void Detach(ListNode* node, ListLeftovers& removed);
    // Hands the whole chain to `removed`; the storage is empty afterwards.
    void DetachAll(ListLeftovers& removed);
    void Clear();
    // The first node holding exactly this view (null finds the first null element).
    ListNode* FindIdentical(InterfaceView* object) const;

    // How often this storage was copied, for diagnostics.
    int32_t copies() const { return copies_.load(std::memory_order_relaxed); }

private:
    ListNode* head_ = nullptr;
    ListNode* tail_ = nullptr;
    int32_t count_ = 0;
    std::atomic<int32_t> copies_{0};
};

// Walks the storage it holds a share of, which therefore never changes under it.
class ListEnumerator final
    : public LockableObjectBase
    , public BidirectionalEnumeratorInterface {
public:
    explicit ListEnumerator(QuellarPtr<ListStorage> storage);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    InterfaceView*& Current(InterfaceView*& out) override;
    int32_t MoveNext() override;
    ResultCode MovePrev() override;
    ResultCode Reset() override;

private:
    StorageHolder<ListStorage> holder_;
    ListNode* const head_;
    ListNode* const tail_;
    ListNode* current_ = nullptr;
};

// QuellarSmartList (690): a doubly linked list whose storage is shared copy-on-write, counted by
// holders, with its shallow clones and its enumerators.
class QuellarSmartListObject final
    : public LockableObjectBase
    , public QuellarSmartList
    , public ClassInfoView<"QuellarSmartList", QuellarSmartList::kId> {
public:
    QuellarSmartListObject();

    // False when a part could not be allocated: the factory then gives no object.
    bool IsComplete() const { return defaultComparator_ && holder_.get(); }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<>& Clone(QuellarPtr<>& out, int32_t deep) override;
    int32_t Count() override;
    QuellarPtr<EnumeratorInterface>& GetEnumerator(QuellarPtr<EnumeratorInterface>& out, int32_t snapshot) override;
    ResultCode Add(InterfaceView* object) override;
    ResultCode AddAll(EnumeratorInterface* enumerator) override;
    ResultCode RemoveAll(InterfaceView* object, ComparatorInterface* comparator) override;
    ResultCode Clear() override;
    ResultCode InsertAfterObject(InterfaceView* object, InterfaceView* existing) override;
    QuellarPtr<>& GetFirst(QuellarPtr<>& out) override;
    QuellarPtr<>& PopFirst(QuellarPtr<>& out) override;
    QuellarPtr<>& GetLast(QuellarPtr<>& out) override;
    QuellarPtr<>& PopLast(QuellarPtr<>& out) override;

    InterfaceView* mainView() { return static_cast<QuellarSmartList*>(this); }
    // The storage in use, for diagnostics and tests.
    const ListStorage* storage() const { return holder_.get(); }

private:
    explicit QuellarSmartListObject(QuellarPtr<ListStorage> storage);

    // Under the lock, before a change: works on a copy when another holder shares the storage;
    // the storage let go of goes to `removed`. False when the copy failed.
    bool MakeExclusive(ListLeftovers& removed);

    QuellarPtr<ComparatorInterface> defaultComparator_;
    StorageHolder<ListStorage> holder_;
};

} // namespace quellar
