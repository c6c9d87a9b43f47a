/*
 * Implements a sorted collection of keys with optional values as a height-balanced tree whose
 * storage several holders can share. A list call takes the list's lock, and a call that changes
 * the tree first makes sure that no clone or iterator still holds the same storage, copying it if
 * one does. Insertions and removals then edit the tree and walk back to the root to restore its
 * balance. What a change displaces is collected in a leftovers object that outlives the lock.
 * Iterators hold a share of the storage and step through parent links, and the enumerator of equal
 * keys filters such an iterator with the tree's comparator.
 */
#include "kernel/container/SortedListObject.h"

#include "kernel/container/Comparators.h"
#include "kernel/services/Create.h"

#include <algorithm>
#include <new>
#include <utility>

namespace quellar {

namespace {

// An absent child counts as 0, so a leaf comes out as max(0, 0) + 1 = 1.
int32_t HeightOf(const TreeNode* node)
{
    return node ? node->height : 0;
}

void UpdateHeight(TreeNode* node)
{
    // Reads the children's stored heights, so these must be right first: callers work from the
    // bottom up.
    node->height = std::max(HeightOf(node->left), HeightOf(node->right)) + 1;
}

// Hangs `replacement` where `node` hung from `parent` (nowhere for the root).
void ReplaceChild(TreeNode* parent, const TreeNode* node, TreeNode* replacement)
{
    // The replacement must not be null; the rotations pass the child that moves up. Unlinking a
    // leaf is done in Remove instead.
    replacement->parent = parent;
    // No node points at the root. The storage's root_ is set later from what Rebalance returns.
    if (!parent)
        return;
    if (parent->left == node)
        parent->left = replacement;
    else
        parent->right = replacement;
}

// Lifts the left child, which must exist, into node's place and returns it. The child's right
// subtree holds keys between the two, so it becomes node's left subtree and the in-order sequence
// stays the same.
TreeNode* RotateRight(TreeNode* node)
{
    TreeNode* top = node->left;
    node->left = top->right;
    if (node->left)
        node->left->parent = node;
    // Has to come before node->parent is overwritten below, as it still needs the old parent.
    ReplaceChild(node->parent, node, top);
    top->right = node;
    node->parent = top;
    // node now hangs below top, so its height is computed first and top's from it.
    UpdateHeight(node);
    UpdateHeight(top);
    return top;
}

// Mirror image of RotateRight: the right child must exist, and its left subtree moves over to
// node.
TreeNode* RotateLeft(TreeNode* node)
{
    TreeNode* top = node->right;
    node->right = top->left;
    if (node->right)
        node->right->parent = node;
    ReplaceChild(node->parent, node, top);
    top->left = node;
    node->parent = top;
    UpdateHeight(node);
    UpdateHeight(top);
    return top;
}

// Restores the heights and the balance on the path from node up to the root; returns the root
// (null when node is null). A subtree leaning towards its outer side takes a single rotation; one
// leaning inwards a double one. Taking the single rotation when the inner and outer sides are
// equal matters after a removal: a double rotation would leave the old child unbalanced by 2.
TreeNode* Rebalance(TreeNode* node)
{
    TreeNode* top = node;
    while (node) {
        // Inserting 1, 2, 3 in that order makes a chain to the right. At node 1 the heights are
        // left 0 and right 2, so one left rotation puts 2 on top with 1 and 3 below it.
        const int32_t left = HeightOf(node->left);
        const int32_t right = HeightOf(node->right);
        if (left - right >= 2) {
            // With 3, 1, 2 inserted, node 3 has the left child 1, whose own left height is 0 and
            // right height 1. Rotating 1 left first brings 2 up, and the right rotation of 3 then
            // puts 2 on top.
            if (HeightOf(node->left->left) < HeightOf(node->left->right))
                RotateLeft(node->left);
            node = RotateRight(node);
        } else if (right - left >= 2) {
            // The strict comparison leaves equal heights to the single rotation, as on the other
            // side.
            if (HeightOf(node->right->left) > HeightOf(node->right->right))
                RotateRight(node->right);
            node = RotateLeft(node);
        } else {
            UpdateHeight(node);
        }
        // After a rotation node is the new top of the subtree, so its parent is the next ancestor
        // to look at. The climb does not stop early when heights stay the same, because the result
        // has to be the root.
        top = node;
        node = node->parent;
    }
    return top;
}

// Gives null for an empty tree, which callers take as the end of the walk.
TreeNode* Leftmost(TreeNode* node)
{
    while (node && node->left)
        node = node->left;
    return node;
}

TreeNode* Rightmost(TreeNode* node)
{
    while (node && node->right)
        node = node->right;
    return node;
}

// Without a right subtree the next key is the first ancestor reached from its left side. Climbing
// from the greatest key runs past the root and gives null.
TreeNode* Successor(TreeNode* node)
{
    if (node->right)
        return Leftmost(node->right);
    while (node->parent && node == node->parent->right)
        node = node->parent;
    return node->parent;
}

// Mirror of Successor; gives null for the smallest key.
TreeNode* Predecessor(TreeNode* node)
{
    if (node->left)
        return Rightmost(node->left);
    while (node->parent && node == node->parent->left)
        node = node->parent;
    return node->parent;
}

// Asks the node before its subtrees, so among several matches the one found need not be the first
// in order. The recursion goes no deeper than the height of the tree.
TreeNode* FindAnywhere(TreeNode* node, InterfaceView* key, ComparatorInterface& order)
{
    if (!node)
        return nullptr;
    if (order.Compare(node->key.get(), key) == 0)
        return node;
    if (TreeNode* found = FindAnywhere(node->left, key, order))
        return found;
    return FindAnywhere(node->right, key, order);
}

// Shared by both enumerator classes: the plain and the bidirectional interface are answered with
// the same view.
InterfaceView* AnswerEnumeratorView(BidirectionalEnumeratorInterface* view, InterfaceId id)
{
    switch (id) {
    case BidirectionalEnumeratorInterface::kId:
    case EnumeratorInterface::kId:
    case kAnyInterfaceId:
        return view;
    default:
        return nullptr;
    }
}

} // namespace

// SortedListStorage

SortedListStorage::SortedListStorage(QuellarPtr<ComparatorInterface> comparator)
    : CloneableStorage(ownRefBlock())
    , pool_(sizeof(TreeNode), 16)
    , comparator_(std::move(comparator))
{
}

SortedListStorage::~SortedListStorage()
{
    // Hands the chunks back while the pool still exists, as members are destroyed after this body.
    // The spare holds no constructed node, so it goes back without a destructor call.
    ReleaseSubtree(root_);
    pool_.Free(spare_);
}

QuellarPtr<SortedListStorage>& SortedListStorage::Clone(QuellarPtr<SortedListStorage>& out)
{
    // The copy gets the same comparator, which is what makes the copied shape a valid order for
    // it.
    out = QuellarPtr<SortedListStorage>(new (std::nothrow) SortedListStorage(comparator_));
    if (!out)
        return out;
    bool complete = true;
    out->root_ = out->CopySubtree(root_, nullptr, complete);
    // root_ already holds the nodes copied so far, so letting go of the new storage frees the
    // partial tree too.
    if (!complete) {
        out = nullptr;
        return out;
    }
    out->count_ = count_;
    // Atomic because lists sharing this storage each hold their own lock and may copy it at the
    // same time.
    copies_.fetch_add(1, std::memory_order_relaxed);
    return out;
}

// Reproduces the shape node by node with the stored heights, so no comparison or rotation is
// needed. Keys and values are shared with the source, not cloned.
TreeNode* SortedListStorage::CopySubtree(const TreeNode* source, TreeNode* parent, bool& complete)
{
    // Once one allocation has failed, the calls still to come return at once.
    if (!source || !complete)
        return nullptr;
    TreeNode* node = NewNode();
    if (!node) {
        complete = false;
        return nullptr;
    }
    node->key = source->key;
    node->value = source->value;
    node->height = source->height;
    node->parent = parent;
    node->left = CopySubtree(source->left, node, complete);
    node->right = CopySubtree(source->right, node, complete);
    return node;
}

TreeNode* SortedListStorage::NewNode()
{
    // Uses up the spare before asking the pool. Either way the chunk is raw memory, and the
    // construction below gives a node with null links and height 0.
    void* chunk = spare_ ? std::exchange(spare_, nullptr) : pool_.Alloc();
    return chunk ? new (chunk) TreeNode : nullptr;
}

void SortedListStorage::FreeNode(TreeNode* node)
{
    // The node ends here even when its chunk is kept: the spare is bare memory and holds no
    // references.
    node->~TreeNode();
    if (!spare_)
        spare_ = node;
    else
        pool_.Free(node);
}

void SortedListStorage::ReleaseSubtree(TreeNode* node)
{
    if (!node)
        return;
    // Children go first, since their links are read from the node. Destroying a node drops its
    // references, which may run destructors of keys and values.
    ReleaseSubtree(node->left);
    ReleaseSubtree(node->right);
    node->~TreeNode();
    pool_.Free(node);
}

bool SortedListStorage::Insert(InterfaceView* key, InterfaceView* value)
{
    TreeNode* node = NewNode();
    if (!node)
        return false;
    // The node is filled before it is linked, so a failed allocation above leaves the tree
    // unchanged.
    node->key.Assign(key);
    node->value.Assign(value);
    if (root_) {
        // Equal keys go right, after the ones already present.
        TreeNode* at = root_;
        for (;;) {
            // next refers to the link itself, so assigning to it hangs the new node in place. With
            // 1, 3 stored, a second 3 goes right at both and becomes the right child of the first
            // 3.
            TreeNode*& next = comparator_->Compare(at->key.get(), key) <= 0 ? at->right : at->left;
            if (!next) {
                next = node;
                node->parent = at;
                break;
            }
            at = next;
        }
    }
    // Starts at the new node to raise its height from 0 to 1. In an empty tree the node comes back
    // as the root.
    root_ = Rebalance(node);
    ++count_;
    return true;
}

bool SortedListStorage::Remove(TreeNode* node, ContainerLeftovers& removed)
{
    // Room for key and value is secured before anything changes, so nothing below can fail
    // halfway.
    if (!removed.Reserve(2))
        return false;
    removed.Take(node->key.leak());
    removed.Take(node->value.leak());
    // Only leaves are unlinked: an inner node takes over the key and value of its in-order
    // neighbour, which is removed in its place.
    while (TreeNode* neighbour = node->left ? Rightmost(node->left) : Leftmost(node->right)) {
        // Removing 2 from a tree with 2 above 1 and 3 moves key 1 into the upper node and goes on
        // with the lower one, now to be unlinked. A TreeNode pointer kept from before a removal
        // may therefore hold another key or be freed.
        node->key = std::move(neighbour->key);
        node->value = std::move(neighbour->value);
        node = neighbour;
    }
    TreeNode* parent = node->parent;
    if (parent) {
        (parent->left == node ? parent->left : parent->right) = nullptr;
        // The parent is the lowest node whose height can have changed, so balancing starts there.
        root_ = Rebalance(parent);
    } else {
        root_ = nullptr;
    }
    --count_;
    // Key and value have been handed on by now, so no element is released here.
    FreeNode(node);
    return true;
}

void SortedListStorage::Clear()
{
    // The tree is detached and the count zeroed before any element is released, so a destructor
    // run on the way finds the storage already empty.
    TreeNode* root = std::exchange(root_, nullptr);
    count_ = 0;
    ReleaseSubtree(root);
}

TreeNode* SortedListStorage::Find(InterfaceView* key, ComparatorInterface* comparator) const
{
    // Comparators are told apart by address. One that is not the tree's own gives no direction to
    // descend in. The argument must not be null, as both branches call it.
    if (comparator != comparator_.get())
        return FindAnywhere(root_, key, *comparator);
    TreeNode* node = root_;
    while (node) {
        const int32_t order = comparator->Compare(node->key.get(), key);
        if (order == 0)
            return node;
        // A positive result means the node's key orders after the wanted one. Among equal keys the
        // highest in the tree wins, not the oldest: three equal keys inserted in a row leave the
        // second on top, and that one is returned.
        node = order > 0 ? node->left : node->right;
    }
    return nullptr;
}

TreeNode* SortedListStorage::LowerBound(InterfaceView* key) const
{
    TreeNode* bound = nullptr;
    for (TreeNode* node = root_; node;) {
        if (comparator_->Compare(node->key.get(), key) < 0) {
            node = node->right;
        } else {
            // This node qualifies, and an earlier one can only be in its left subtree. With 1, 3,
            // 3, 5 stored, 3 gives the first 3, 4 gives 5, and 6 gives null.
            bound = node;
            node = node->left;
        }
    }
    return bound;
}

TreeNode* SortedListStorage::FindInRun(InterfaceView* key, ComparatorInterface* comparator) const
{
    // The keys of the run are neighbours in order, so the walk ends at the first one the tree's
    // comparator tells apart from key.
    for (TreeNode* node = LowerBound(key); node && comparator_->Compare(node->key.get(), key) == 0; node = Successor(node)) {
        if (comparator->Compare(node->key.get(), key) == 0)
            return node;
    }
    return nullptr;
}

// SortedListIterator

SortedListIterator::SortedListIterator(QuellarPtr<SortedListStorage> storage, Yields yields)
    : BidirectionalEnumeratorInterface(ownRefBlock())
    , storage_(std::move(storage))
    , root_(storage_->root())
    , yields_(yields)
{
}

// seeks_ tells a null first, meaning nothing lies ahead, from the other constructor, where the
// walk starts at the smallest key. root_ is read through the member, as the parameter has been
// moved from by then.
SortedListIterator::SortedListIterator(QuellarPtr<SortedListStorage> storage, Yields yields, TreeNode* first)
    : BidirectionalEnumeratorInterface(ownRefBlock())
    , storage_(std::move(storage))
    , root_(storage_->root())
    , yields_(yields)
    , seeks_(true)
    , first_(first)
{
}

InterfaceView* SortedListIterator::QueryInterface(InterfaceId id)
{
    return AnswerEnumeratorView(this, id);
}

InterfaceView*& SortedListIterator::Current(InterfaceView*& out)
{
    ObjectLock guard(lock());
    // No position, before the first step or past an end, gives null; so does a key stored without
    // a value. The pointer is borrowed from the storage this iterator holds.
    if (!current_)
        out = nullptr;
    else
        out = (yields_ == Yields::Keys ? current_->key : current_->value).get();
    return out;
}

int32_t SortedListIterator::MoveNext()
{
    ObjectLock guard(lock());
    // Stepping past the last key clears the position, which is also the starting state: over a
    // single key, calls return 1, 0 and then 1 again.
    if (current_)
        current_ = Successor(current_);
    else
        current_ = seeks_ ? first_ : Leftmost(root_);
    return current_ ? 1 : 0;
}

ResultCode SortedListIterator::MovePrev()
{
    ObjectLock guard(lock());
    // Without a position the backward walk starts at the greatest key. first_ plays no part here,
    // so it can also pass below the place where a forward walk starts.
    current_ = current_ ? Predecessor(current_) : Rightmost(root_);
    return current_ ? Result::Ok : Result::Failed;
}

ResultCode SortedListIterator::Reset()
{
    ObjectLock guard(lock());
    current_ = nullptr;
    return Result::Ok;
}

// EqualRunEnumerator

EqualRunEnumerator::EqualRunEnumerator(QuellarPtr<SortedListIterator> inner, QuellarPtr<> key,
    QuellarPtr<ComparatorInterface> comparator)
    : BidirectionalEnumeratorInterface(ownRefBlock())
    , inner_(std::move(inner))
    , key_(std::move(key))
    , comparator_(std::move(comparator))
{
}

InterfaceView* EqualRunEnumerator::QueryInterface(InterfaceId id)
{
    return AnswerEnumeratorView(this, id);
}

// Call it only after a successful move of the inner iterator, when there is a key to compare.
bool EqualRunEnumerator::InnerMatches()
{
    InterfaceView* current = nullptr;
    return comparator_->Compare(inner_->Current(current), key_.get()) == 0;
}

InterfaceView*& EqualRunEnumerator::Current(InterfaceView*& out)
{
    ObjectLock guard(lock());
    // The inner iterator holds the position and state_ is not consulted. Once the run is over this
    // gives the key that ended it, or null past the end.
    return inner_->Current(out);
}

int32_t EqualRunEnumerator::MoveNext()
{
    ObjectLock guard(lock());
    int32_t result = kRunOver;
    // Keys that do not match are skipped until the run is reached; after a match the first
    // different key ends it. Over 1, 3, 3, 5 with probe 3 the calls return 1, 1, 0, and the inner
    // iterator is left on 5.
    while (inner_->MoveNext()) {
        if (InnerMatches()) {
            result = kOnMatch;
            break;
        }
        // state_ still holds the outcome of the previous call, which tells whether the run had
        // been entered.
        if (state_ == kOnMatch)
            break;
    }
    state_ = result;
    return state_ == kOnMatch ? 1 : 0;
}

ResultCode EqualRunEnumerator::MovePrev()
{
    ObjectLock guard(lock());
    for (;;) {
        // No key is left in front, so the run is over whether or not a match was seen.
        if (inner_->MovePrev() != Result::Ok) {
            state_ = kRunOver;
            break;
        }
        if (InnerMatches()) {
            state_ = kOnMatch;
            break;
        }
        // Mirrors MoveNext. After a forward walk over 1, 3, 3, 5 has stopped on 5, going back
        // yields both 3s and ends on 1.
        if (state_ == kOnMatch) {
            state_ = kRunOver;
            break;
        }
    }
    return state_;
}

ResultCode EqualRunEnumerator::Reset()
{
    ObjectLock guard(lock());
    inner_->Reset();
    // Back to the state in which keys that do not match are skipped rather than taken as the end.
    state_ = kNoMatchYet;
    return Result::Ok;
}

// QuellarSmartSortedListObject

QuellarSmartSortedListObject::QuellarSmartSortedListObject()
    : QuellarSmartSortedList(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , defaultComparator_(Create<ComparatorInterface>(QuellarPointerComparator::kPrimaryId))
    , storage_(new (std::nothrow) SortedListStorage(defaultComparator_))
{
}

// Used by Clone: the storage passed in is either shared with the source list or a copy made for
// the new one.
QuellarSmartSortedListObject::QuellarSmartSortedListObject(QuellarPtr<ComparatorInterface> defaultComparator,
    QuellarPtr<SortedListStorage> storage)
    : QuellarSmartSortedList(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , defaultComparator_(std::move(defaultComparator))
    , storage_(std::move(storage))
{
}

InterfaceView* QuellarSmartSortedListObject::QueryInterface(InterfaceId id)
{
    switch (id) {
    case QuellarSmartSortedList::kId:
    case CloneableInterface::kId:
    case kAnyInterfaceId:
        return mainView();
    default:
        return AnswerClassInfo(id);
    }
}

bool QuellarSmartSortedListObject::MakeExclusive(ContainerLeftovers& removed)
{
    // A count above 1 means that a clone or an iterator also holds the tree. With an iterator
    // open, the first Add copies; the next finds a count of 1 and edits in place. The lock keeps
    // this list from handing out another share meanwhile.
    if (storage_->referenceCount() > 1) {
        QuellarPtr<SortedListStorage> copy;
        if (!storage_->Clone(copy))
            return false;
        // The other holder may let go at the same moment: the old tree dies after the lock.
        removed.TakeObject(std::exchange(storage_, std::move(copy)));
    }
    return true;
}

QuellarPtr<>& QuellarSmartSortedListObject::Clone(QuellarPtr<>& out, int32_t deep)
{
    // The object out held before is let go of ahead of the lock.
    out = nullptr;
    ObjectLock guard(lock());
    QuellarPtr<SortedListStorage> storage = storage_;
    // A shallow clone shares the tree until one side changes it. A deep one copies the nodes now,
    // though both lists still refer to the same keys and values.
    if (deep && !storage_->Clone(storage))
        return out;
    if (auto* copy = new (std::nothrow) QuellarSmartSortedListObject(defaultComparator_, std::move(storage)))
        out = QuellarPtr<>(copy->mainView());
    return out;
}

QuellarPtr<EnumeratorInterface>& QuellarSmartSortedListObject::Iterate(QuellarPtr<EnumeratorInterface>& out,
    int32_t snapshot, SortedListIterator::Yields yields)
{
    out = nullptr;
    ObjectLock guard(lock());
    QuellarPtr<SortedListStorage> storage = storage_;
    // Without a snapshot the iterator is just as stable, since the list copies a shared tree
    // before changing it. A snapshot pays for the copy now, so this iterator causes none later.
    if (snapshot && !storage_->Clone(storage))
        return out;
    if (auto* iterator = new (std::nothrow) SortedListIterator(std::move(storage), yields))
        out = QuellarPtr<EnumeratorInterface>(iterator);
    return out;
}

QuellarPtr<EnumeratorInterface>& QuellarSmartSortedListObject::EnumerateValues(QuellarPtr<EnumeratorInterface>& out,
    int32_t snapshot)
{
    return Iterate(out, snapshot, SortedListIterator::Yields::Values);
}

QuellarPtr<EnumeratorInterface>& QuellarSmartSortedListObject::GetEnumerator(QuellarPtr<EnumeratorInterface>& out,
    int32_t snapshot)
{
    return Iterate(out, snapshot, SortedListIterator::Yields::Keys);
}

ResultCode QuellarSmartSortedListObject::AddLocked(InterfaceView* key, InterfaceView* value,
    ContainerLeftovers& removed)
{
    if (!key)
        return Result::InvalidArgument;
    // The storage must be exclusive before the insertion, or other holders would see the new key.
    // If the insertion then fails, the list keeps its old contents, possibly in a fresh copy.
    if (!MakeExclusive(removed) || !storage_->Insert(key, value))
        return Result::Failed;
    return Result::Ok;
}

ResultCode QuellarSmartSortedListObject::Add(InterfaceView* key, InterfaceView* value)
{
    // Declared before the guard and so destroyed after it: the lock is released first, then the
    // displaced objects.
    ContainerLeftovers removed;
    ObjectLock guard(lock());
    return AddLocked(key, value, removed);
}

ResultCode QuellarSmartSortedListObject::Add(InterfaceView* key)
{
    ContainerLeftovers removed;
    ObjectLock guard(lock());
    return AddLocked(key, nullptr, removed);
}

QuellarPtr<>& QuellarSmartSortedListObject::GetValue(QuellarPtr<>& out, InterfaceView* key)
{
    out = nullptr;
    ObjectLock guard(lock());
    // Null can mean a null key, a key not found or a key stored without a value.
    if (TreeNode* node = key ? storage_->Find(key, storage_->comparator()) : nullptr)
        out.Assign(node->value.get());
    return out;
}

int32_t QuellarSmartSortedListObject::Count()
{
    ObjectLock guard(lock());
    return storage_->count();
}

ResultCode QuellarSmartSortedListObject::AddAll(EnumeratorInterface* enumerator)
{
    ContainerLeftovers removed;
    ObjectLock guard(lock());
    if (!enumerator)
        return Result::Ok;
    // Continues from wherever the enumerator stands. One of this list's own iterators is fine as a
    // source: it holds the old tree, so the first insertion moves the list to a copy and the walk
    // does not meet the added keys. On failure the keys added before stay.
    while (enumerator->MoveNext()) {
        InterfaceView* key = nullptr;
        // A null key is skipped (its -13).
        if (AddLocked(enumerator->Current(key), nullptr, removed) == Result::Failed)
            return Result::Failed;
    }
    return Result::Ok;
}

ResultCode QuellarSmartSortedListObject::RemoveAllLocked(InterfaceView* key, ComparatorInterface* comparator,
    ContainerLeftovers& removed)
{
    if (!key)
        return Result::InvalidArgument;
    if (!comparator)
        comparator = storage_->comparator();
    // Keys equal under a comparator other than the tree's may sit anywhere in the tree, so Find
    // asks every node. Identity (Remove's default comparator) is the exception worth a descent:
    // every order gives 0 for an object and itself, so the identical keys lie in the tree's run of
    // keys equal to key. A key whose value changed while stored lies elsewhere: when the run holds
    // none, the whole tree is searched.
    const bool inRun = comparator == defaultComparator_.get() && comparator != storage_->comparator()
        && storage_->FindInRun(key, comparator);
    // Searches afresh on each call and reads storage_ each time. This matters because
    // MakeExclusive may replace the storage and Remove may move keys between nodes, so a node
    // found earlier cannot be kept.
    const auto next = [&] { return inRun ? storage_->FindInRun(key, comparator) : storage_->Find(key, comparator); };
    // Looks before copying, so a shared tree is not duplicated when there is nothing to remove.
    if (!next())
        return Result::NothingToRemove;
    if (!MakeExclusive(removed))
        return Result::Failed;
    while (TreeNode* node = next()) {
        // Keys removed in earlier rounds stay removed.
        if (!storage_->Remove(node, removed))
            return Result::Failed;
    }
    return Result::Ok;
}

ResultCode QuellarSmartSortedListObject::RemoveAll(InterfaceView* key, ComparatorInterface* comparator)
{
    ContainerLeftovers removed;
    ObjectLock guard(lock());
    return RemoveAllLocked(key, comparator, removed);
}

ResultCode QuellarSmartSortedListObject::Remove(InterfaceView* object)
{
    ContainerLeftovers removed;
    ObjectLock guard(lock());
    // Passes the default comparator explicitly, as null would select the tree's own order.
    return RemoveAllLocked(object, defaultComparator_.get(), removed);
}

ResultCode QuellarSmartSortedListObject::Clear()
{
    ContainerLeftovers removed;
    ObjectLock guard(lock());
    // The old tree goes whole, shared or not: its elements are released after the lock, and a
    // shared one is not copied only to be emptied.
    QuellarPtr<SortedListStorage> empty(
        new (std::nothrow) SortedListStorage(QuellarPtr<ComparatorInterface>(storage_->comparator())));
    // The list keeps its contents when the empty storage cannot be allocated.
    if (!empty)
        return Result::Failed;
    removed.TakeObject(std::exchange(storage_, std::move(empty)));
    return Result::Ok;
}

ResultCode QuellarSmartSortedListObject::SetComparator(ComparatorInterface* comparator)
{
    ContainerLeftovers removed;
    ObjectLock guard(lock());
    ComparatorInterface* order = comparator ? comparator : defaultComparator_.get();
    // With no keys, or with the order already in use, there is nothing to sort. The storage is
    // still made exclusive, as its comparator belongs to the other holders too.
    if (storage_->count() == 0 || order == storage_->comparator()) {
        if (!MakeExclusive(removed))
            return Result::Failed;
        storage_->SetComparator(order);
        return Result::Ok;
    }
    // Re-sorts into a new tree, each key with its value; keys equal under the new order keep
    // their old relative order.
    QuellarPtr<SortedListStorage> sorted(new (std::nothrow) SortedListStorage(QuellarPtr<ComparatorInterface>(order)));
    if (!sorted)
        return Result::Failed;
    // Reads the old tree in order, and Insert puts equal keys last, which keeps the sort stable:
    // 12, 21, 22 sorted by last digit become 21, 12, 22. The list switches over after the loop, so
    // a failure leaves it as it was.
    for (TreeNode* node = Leftmost(storage_->root()); node; node = Successor(node)) {
        if (!sorted->Insert(node->key.get(), node->value.get()))
            return Result::Failed;
    }
    removed.TakeObject(std::exchange(storage_, std::move(sorted)));
    return Result::Ok;
}

QuellarPtr<EnumeratorInterface>& QuellarSmartSortedListObject::EnumerateEqual(QuellarPtr<EnumeratorInterface>& out,
    InterfaceView* key)
{
    out = nullptr;
    ObjectLock guard(lock());
    // Keys before the lower bound cannot be equal to key: the walk starts there.
    TreeNode* first = key ? storage_->LowerBound(key) : nullptr;
    // A null key has no lower bound to start from, so the walk begins at the smallest key.
    auto* iterator = key ? new (std::nothrow) SortedListIterator(storage_, SortedListIterator::Yields::Keys, first)
                         : new (std::nothrow) SortedListIterator(storage_, SortedListIterator::Yields::Keys);
    if (!iterator)
        return out;
    // Owned from here on, so the iterator is freed if the enumerator below cannot be allocated.
    QuellarPtr<SortedListIterator> keys(iterator);
    // The enumerator keeps the order its tree was built with, even if the list changes its
    // comparator later.
    QuellarPtr<ComparatorInterface> order(storage_->comparator());
    if (auto* run = new (std::nothrow) EqualRunEnumerator(std::move(keys), QuellarPtr<>(key), std::move(order)))
        out = QuellarPtr<EnumeratorInterface>(run);
    return out;
}

QuellarPtr<>& QuellarSmartSortedListObject::Find(QuellarPtr<>& out, InterfaceView* key)
{
    out = nullptr;
    ObjectLock guard(lock());
    // Gives the stored key object, which may be a different object from the one passed in that
    // merely compares equal.
    if (TreeNode* node = key ? storage_->Find(key, storage_->comparator()) : nullptr)
        out.Assign(node->key.get());
    return out;
}

} // namespace quellar
