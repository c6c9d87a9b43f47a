/*
 * Implements a chained hash map whose chains stay sorted by ascending hash, with a pointer to the
 * last node of each chain so that appends need no walk. Operations that take a key first try a
 * side index of boxed-integer keys and, when it cannot answer, hash the key and search its chain.
 * Track and Untrack keep that index in step with the nodes; a comparator or a failed index
 * insertion turns it off. The enumerators hold a reference to the hash, walk its live chains and
 * remove entries through Unlink.
 */
#include "kernel/container/SmartHashObject.h"

#include "kernel/object/KernelInterfaces.h"
#include "kernel/value/BoxedValueObjects.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <new>
#include <typeinfo>
#include <utility>

namespace quellar {

namespace {

// The probe's boxed-integer values, asked of it once per search and only when a node needs them.
class ProbeValues {
public:
    explicit ProbeValues(InterfaceView* probe)
        : probe_(probe)
    {
    }

    // Whether a boxed integer key of this kind and value matches the probe: exactly its Equals,
    // answered without calling it.
    bool Matches(KeyKind kind, int64_t value)
    {
        // A stored 32-bit 5 matches a probe that answers QuellarInt with 5; a probe that answers
        // only QuellarInt64 with 5 does not match it. A null probe matches neither kind.
        if (kind == KeyKind::Int32)
            return Read<QuellarInt>(int32_) && int32_.value == value;
        return Read<QuellarInt64>(int64_) && int64_.value == value;
    }

private:
    // The outcome of one interface query. The asked flag tells "not tried yet" from "tried and
    // absent", so a probe without the interface is not queried again for each node.
    struct Known {
        bool asked = false;
        bool present = false;
        int64_t value = 0;
    };

    template<class Interface>
    bool Read(Known& known)
    {
        if (!known.asked) {
            known.asked = true;
            if (InterfaceView* view = probe_ ? probe_->QueryInterface(Interface::kId) : nullptr) {
                known.present = true;
                known.value = static_cast<Interface*>(view)->Get();
            }
        }
        return known.present;
    }

    InterfaceView* probe_;
    Known int32_;
    Known int64_;
};

// The kind and value of a probe that is one of the kernel's own boxed integers (any view of
// one), whose hash and Equals the index stands for; Other for any other probe. Types are told
// apart by the address of their type information: a second copy of it elsewhere only sends a
// probe the slower way.
struct KernelInteger {
    KeyKind kind = KeyKind::Other;
    int64_t value = 0;
};

// Each cast follows an exact type match, and dynamic_cast to void* yields the start of the whole
// object, so the value is right whichever view of it the probe is. A null probe gives Other and is
// left to the chain search.
inline KernelInteger KernelIntegerOf(InterfaceView* probe)
{
    if (!probe)
        return {};
    const std::type_info& type = typeid(*probe);
    if (&type == &typeid(QuellarIntObject))
        return {KeyKind::Int32, static_cast<QuellarIntObject*>(dynamic_cast<void*>(probe))->Get()};
    if (&type == &typeid(QuellarInt64Object))
        return {KeyKind::Int64, static_cast<QuellarInt64Object*>(dynamic_cast<void*>(probe))->Get()};
    return {};
}

} // namespace

// SmartHashObject

SmartHashObject::SmartHashObject()
    : SmartHash(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

SmartHashObject::~SmartHashObject()
{
    FreeNodes();
}

InterfaceView* SmartHashObject::QueryInterface(InterfaceId id)
{
    switch (id) {
    case SmartHash::kId:
    case CloneableInterface::kId:
    case kAnyInterfaceId:
        return mainView();
    default:
        return AnswerClassInfo(id);
    }
}

namespace {

// n empty chains, or an empty array when the memory cannot be had.
ServicesArray<HashNode*> EmptyChains(int32_t n)
{
    ServicesArray<HashNode*> chains = ServicesArray<HashNode*>::Make(static_cast<size_t>(n));
    if (chains)
        std::fill_n(chains.get(), n, nullptr);
    return chains;
}

} // namespace

// Makes both arrays or neither, since other methods take a non-null buckets_ as the sign that the
// whole table exists. The bucket count is set only after both succeeded, so loops over it do not
// reach arrays that failed.
bool SmartHashObject::MakeTable()
{
    buckets_ = EmptyChains(requestedBuckets_);
    tails_ = EmptyChains(requestedBuckets_);
    if (!buckets_ || !tails_) {
        buckets_.reset();
        tails_.reset();
        return false;
    }
    bucketCount_ = requestedBuckets_;
    return true;
}

// A key without the value interface hashes to the low 32 bits of its address. Different keys can
// therefore share a hash, and a search must still compare them with Matches.
uint32_t SmartHashObject::HashOf(InterfaceView* key) const
{
    if (!key)
        return 0;
    if (auto* value = static_cast<ValueInterface*>(key->QueryInterface(ValueInterface::kId)))
        return value->GetHash();
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
}

// The stored side is the one asked for its value interface, and it comes first in the comparator
// call. ContainsValue uses this for values too, so a comparator must cope with both keys and
// values.
bool SmartHashObject::Matches(InterfaceView* stored, InterfaceView* probe) const
{
    if (comparator_)
        return comparator_->Compare(stored, probe) == 0;
    if (!stored)
        return !probe;
    if (auto* value = static_cast<ValueInterface*>(stored->QueryInterface(ValueInterface::kId)))
        return value->Equals(probe) != 0;
    return stored == probe;
}

HashNode* SmartHashObject::NewNode(InterfaceView* key, uint32_t hash, InterfaceView* value, HashNode* next)
{
    auto* node = new (std::nothrow) HashNode{QuellarPtr<>(key), hash, KeyKind::Other, 0, QuellarPtr<>(value), next};
    if (!node || !key)
        return node;
    // Only the kernel's own boxed integers: another class answering their interfaces may
    // answer Equals otherwise.
    auto* stored = static_cast<ValueInterface*>(key->QueryInterface(ValueInterface::kId));
    // A key without the value interface leaves stored null; dynamic_cast then gives null as well
    // and the node stays Other.
    if (auto* int32 = dynamic_cast<QuellarIntObject*>(stored)) {
        node->kind = KeyKind::Int32;
        node->keyValue = int32->Get();
    } else if (auto* int64 = dynamic_cast<QuellarInt64Object*>(stored)) {
        node->kind = KeyKind::Int64;
        node->keyValue = int64->Get();
    }
    return node;
}

// Needs an existing table. Returns the link that points at the matching node, so that Remove can
// unlink through it, or null when there is none. With 16 buckets, hashes 3, 19 and 35 share chain
// 3: a search for 19 skips 3, compares keys at 19 and stops at 35. Only keys of equal hash are
// compared, so a comparator cannot join keys whose hashes differ.
HashNode** SmartHashObject::Locate(InterfaceView* key, uint32_t hash) const
{
    HashNode** link = &buckets_[hash % static_cast<uint32_t>(bucketCount_)];
    while (*link && (*link)->hash < hash)
        link = &(*link)->next;
    ProbeValues probe(key);
    for (; *link && (*link)->hash == hash; link = &(*link)->next) {
        const HashNode& node = **link;
        const bool matches = !comparator_ && node.kind != KeyKind::Other ? probe.Matches(node.kind, node.keyValue)
                                                                         : Matches(node.key.get(), key);
        if (matches)
            return link;
    }
    return nullptr;
}

// True means the index has given the final answer: found is the entry, or null when the key is
// absent. False means the caller must hash the key and search the chain.
inline bool SmartHashObject::FindIndexed(InterfaceView* key, BoxedKeyIndex::Entry*& found) const
{
    // Without a comparator and without keys that are asked, a kernel boxed integer matches only
    // the node of its own kind and value, which lies in the chain of its own hash.
    if (!indexed_ || askedKeys_ != 0)
        return false;
    const KernelInteger probe = KernelIntegerOf(key);
    if (probe.kind == KeyKind::Other)
        return false;
    found = index_.Find(probe.kind, probe.value);
    return true;
}

// The node must be in the table: the loop has no check for the end of the chain.
HashNode** SmartHashObject::LinkTo(const HashNode& node) const
{
    HashNode** link = &buckets_[node.hash % static_cast<uint32_t>(bucketCount_)];
    while (*link != &node)
        link = &(*link)->next;
    return link;
}

void SmartHashObject::Track(HashNode* node)
{
    // Keys that are neither null nor kernel integers are counted because their own Equals might
    // accept an integer probe, which the index cannot foresee. A stored null key needs no count:
    // without a comparator it matches only a null probe.
    if (node->kind == KeyKind::Other) {
        if (node->key)
            ++askedKeys_;
    } else if (indexed_ && !index_.Insert(node)) {
        DropIndex();
    }
}

// Must run while the node is still alive, because its kind, key and index entry are looked up
// through it.
void SmartHashObject::Untrack(const HashNode* node)
{
    if (node->kind == KeyKind::Other) {
        if (node->key)
            --askedKeys_;
    } else if (indexed_) {
        index_.Erase(node);
    }
}

// The chains hold every entry, so nothing is lost, only the shortcut. Nothing here turns the index
// on again, not even Clear or a null comparator.
void SmartHashObject::DropIndex()
{
    indexed_ = false;
    index_.Release();
}

// Relinks the existing nodes by their stored hashes, so no key is called and the node pointers in
// the index stay valid. When either array cannot be had, the old table stays in use with longer
// chains.
void SmartHashObject::Rehash(int32_t n)
{
    ServicesArray<HashNode*> buckets = EmptyChains(n);
    ServicesArray<HashNode*> tails = EmptyChains(n);
    if (!buckets || !tails)
        return;
    for (int32_t b = 0; b < bucketCount_; ++b) {
        HashNode* node = buckets_[b];
        while (node) {
            HashNode* next = node->next;
            // Before the first node of no smaller hash: equal hashes land in reverse order.
            const uint32_t bucket = node->hash % static_cast<uint32_t>(n);
            HashNode** link = &buckets[bucket];
            while (*link && (*link)->hash < node->hash)
                link = &(*link)->next;
            node->next = *link;
            *link = node;
            if (!node->next)
                tails[bucket] = node;
            node = next;
        }
    }
    buckets_ = std::move(buckets);
    tails_ = std::move(tails);
    bucketCount_ = n;
    requestedBuckets_ = n;
}

void SmartHashObject::FreeNodes()
{
    // The index goes first, since its entries point at the nodes deleted below. The bucket arrays
    // stay, so Clear keeps the table's size.
    index_.Clear();
    askedKeys_ = 0;
    for (int32_t b = 0; b < bucketCount_; ++b) {
        HashNode* node = std::exchange(buckets_[b], nullptr);
        tails_[b] = nullptr;
        while (node)
            delete std::exchange(node, node->next);
    }
    count_ = 0;
}

HashNode* SmartHashObject::LastOf(int32_t bucket) const
{
    HashNode* last = buckets_[bucket];
    while (last && last->next)
        last = last->next;
    return last;
}

void SmartHashObject::Unlink(int32_t bucket, HashNode* previous, HashNode* node)
{
    (previous ? previous->next : buckets_[bucket]) = node->next;
    // If the node was the last of its chain, the one before it becomes the last, or null when the
    // chain is now empty.
    if (tails_[bucket] == node)
        tails_[bucket] = previous;
    Untrack(node);
    --count_;
    delete node;
}

QuellarPtr<>& SmartHashObject::Clone(QuellarPtr<>& out, int32_t)
{
    out = nullptr;
    auto* copy = new (std::nothrow) SmartHashObject;
    if (!copy)
        return out;
    // Held from here on, so that a failing allocation below frees what was copied.
    QuellarPtr<SmartHash> held(copy);
    copy->comparator_ = comparator_;
    if (!indexed_)
        copy->DropIndex();
    copy->loadFactor_ = loadFactor_;
    // The same bucket count lets each chain be copied in order to the same bucket, without hashing
    // or comparing a key.
    copy->requestedBuckets_ = buckets_ ? bucketCount_ : requestedBuckets_;
    if (buckets_) {
        if (!copy->EnsureTable())
            return out;
        for (int32_t b = 0; b < bucketCount_; ++b) {
            HashNode** tail = &copy->buckets_[b];
            for (const HashNode* node = buckets_[b]; node; node = node->next) {
                *tail = new (std::nothrow) HashNode{node->key, node->hash, node->kind, node->keyValue, node->value, nullptr};
                // The failed allocation has left a null at the end of the chain, so the copy's
                // destructor can free the nodes made so far.
                if (!*tail)
                    return out;
                copy->Track(*tail);
                copy->tails_[b] = *tail;
                tail = &(*tail)->next;
                ++copy->count_;
            }
        }
    }
    out = QuellarPtr<>(copy->mainView());
    return out;
}

ResultCode SmartHashObject::SetBucketCount(int32_t n)
{
    if (n < 1 || buckets_)
        return Result::InvalidArgument;
    requestedBuckets_ = n;
    return Result::Ok;
}

ResultCode SmartHashObject::SetLoadFactor(int32_t percent)
{
    if (percent < 1)
        return Result::InvalidArgument;
    loadFactor_ = percent;
    return Result::Ok;
}

InterfaceView*& SmartHashObject::Set(InterfaceView*& out, InterfaceView* key, InterfaceView* value)
{
    // Out of memory: nothing is stored, and out is null.
    out = nullptr;
    if (!EnsureTable())
        return out;
    uint32_t hash = 0;
    bool hashed = false;
    BoxedKeyIndex::Entry* entry = nullptr;
    HashNode* found = nullptr;
    if (FindIndexed(key, entry)) {
        found = entry ? entry->node : nullptr;
    } else {
        hash = HashOf(key);
        hashed = true;
        HashNode** link = Locate(key, hash);
        found = link ? *link : nullptr;
    }
    if (found) {
        if (indexed_ && found->kind != KeyKind::Other) {
            // The chain search found this node, for instance because other kinds of keys are
            // present, but the index still holds an entry for it. That entry has its own value
            // pointer, which Get returns without looking at the node, so it must change too.
            if (!entry)
                entry = index_.Find(found->kind, found->keyValue);
            assert(entry && entry->node == found);
            // Before the old value is released, whose destruction may come back to this hash.
            entry->value = value;
        }
        found->value.Assign(value);
    } else {
        // The index answered that the key is absent, so its hash has not been needed until now.
        if (!hashed)
            hash = HashOf(key);
        // After the nodes of equal hash already there.
        const uint32_t bucket = hash % static_cast<uint32_t>(bucketCount_);
        HashNode* last = tails_[bucket];
        // With hashes 3 and 19 in the chain, 35 is linked straight after the last node; with 3 and
        // 35, adding 19 walks from the head and lands between them.
        HashNode** link = last && last->hash <= hash ? &last->next : &buckets_[bucket];
        while (*link && (*link)->hash <= hash)
            link = &(*link)->next;
        HashNode* added = NewNode(key, hash, value, *link);
        if (!added)
            return out;
        *link = added;
        if (!added->next)
            tails_[bucket] = added;
        Track(added);
        ++count_;
    }
    // In 64 bits: a large load factor must not wrap the threshold, nor the doubling the count.
    if (int64_t{bucketCount_} * loadFactor_ / 100 < count_ && bucketCount_ <= INT32_MAX / 2)
        Rehash(bucketCount_ * 2);
    out = value;
    return out;
}

int32_t SmartHashObject::Remove(InterfaceView* key)
{
    if (!EnsureTable())
        return 0;
    BoxedKeyIndex::Entry* entry = nullptr;
    // An index entry names the node but not the link to it, so LinkTo walks the chain for that.
    HashNode** link = FindIndexed(key, entry) ? (entry ? LinkTo(*entry->node) : nullptr) : Locate(key, HashOf(key));
    if (!link)
        return 0;
    HashNode* node = std::exchange(*link, (*link)->next);
    const auto bucket = static_cast<int32_t>(node->hash % static_cast<uint32_t>(bucketCount_));
    if (tails_[bucket] == node)
        tails_[bucket] = LastOf(bucket);
    Untrack(node);
    --count_;
    // Deleted last, when chain, tail, index and count already agree, because releasing the key and
    // value may run other code.
    delete node;
    return 1;
}

int32_t SmartHashObject::ContainsKey(InterfaceView* key)
{
    if (!EnsureTable())
        return 0;
    BoxedKeyIndex::Entry* entry = nullptr;
    if (FindIndexed(key, entry))
        return entry ? 1 : 0;
    return Locate(key, HashOf(key)) ? 1 : 0;
}

int32_t SmartHashObject::ContainsValue(InterfaceView* value)
{
    for (int32_t b = 0; b < bucketCount_; ++b) {
        for (const HashNode* node = buckets_[b]; node; node = node->next) {
            if (Matches(node->value.get(), value))
                return 1;
        }
    }
    return 0;
}

InterfaceView*& SmartHashObject::Get(InterfaceView*& out, InterfaceView* key)
{
    // The search through the index calls nothing, so it needs no frame of its own.
    BoxedKeyIndex::Entry* entry = nullptr;
    // Without a table the index is not tried; GetByChain then goes through EnsureTable first.
    if (buckets_ && FindIndexed(key, entry)) {
        out = entry ? entry->value : nullptr;
        return out;
    }
    return GetByChain(out, key);
}

InterfaceView*& SmartHashObject::GetByChain(InterfaceView*& out, InterfaceView* key)
{
    out = nullptr;
    if (!EnsureTable())
        return out;
    if (HashNode** link = Locate(key, HashOf(key)))
        out = (*link)->value.get();
    return out;
}

QuellarPtr<HashEnumeratorInterface>& SmartHashObject::Enumerate(QuellarPtr<HashEnumeratorInterface>& out, bool values)
{
    const auto yields = values ? HashEnumerator::Yields::Values : HashEnumerator::Yields::Keys;
    out = nullptr;
    if (auto* enumerator = new (std::nothrow) HashEnumerator(QuellarPtr<SmartHash>(this), yields))
        out = QuellarPtr<HashEnumeratorInterface>(enumerator);
    return out;
}

QuellarPtr<HashEnumeratorInterface>& SmartHashObject::EnumerateKeys(QuellarPtr<HashEnumeratorInterface>& out)
{
    return Enumerate(out, false);
}

QuellarPtr<HashEnumeratorInterface>& SmartHashObject::EnumerateKeysAgain(QuellarPtr<HashEnumeratorInterface>& out)
{
    return Enumerate(out, false);
}

QuellarPtr<HashEnumeratorInterface>& SmartHashObject::EnumerateValues(QuellarPtr<HashEnumeratorInterface>& out)
{
    return Enumerate(out, true);
}

ResultCode SmartHashObject::SetComparator(ComparatorInterface* comparator)
{
    // The index knows only kind and value, while a comparator may decide matches otherwise.
    if (comparator)
        DropIndex();
    comparator_.Assign(comparator);
    return Result::Ok;
}

ResultCode SmartHashObject::Clear()
{
    FreeNodes();
    return Result::Ok;
}

// HashEnumerator

HashEnumerator::HashEnumerator(QuellarPtr<SmartHash> hash, Yields yields)
    : HashEnumeratorInterface(ownRefBlock())
    , hash_(std::move(hash))
    , yields_(yields)
{
}

InterfaceView* HashEnumerator::QueryInterface(InterfaceId id)
{
    switch (id) {
    case HashEnumeratorInterface::kId:
    case HashEnumeratorInterface::kOtherId:
    case EnumeratorInterface::kId:
    case kAnyInterfaceId:
        return static_cast<HashEnumeratorInterface*>(this);
    default:
        return nullptr;
    }
}

// Goes to the first entry at or after bucket_, skipping empty buckets. At the end both node
// pointers are null, so RemoveCurrent refuses and MoveNext keeps returning 0.
int32_t HashEnumerator::EnterBucket()
{
    SmartHashObject& hash = table();
    previous_ = nullptr;
    current_ = nullptr;
    while (bucket_ < hash.bucketCount() && !hash.head(bucket_))
        ++bucket_;
    if (bucket_ >= hash.bucketCount())
        return 0;
    current_ = hash.head(bucket_);
    return 1;
}

int32_t HashEnumerator::MoveNext()
{
    if (bucket_ < 0) {
        bucket_ = 0;
        return EnterBucket();
    }
    if (bucket_ >= table().bucketCount())
        return 0;
    HashNode* next;
    // In a chain A, B, C, removing B leaves previous_ at A, so the next step takes A's successor,
    // C. Removing A leaves previous_ null, and the step takes the new head, B.
    if (current_) {
        previous_ = current_;
        next = current_->next;
    } else {
        // The entry stood on was removed: go on after the node before it.
        next = previous_ ? previous_->next : table().head(bucket_);
    }
    if (next) {
        current_ = next;
        return 1;
    }
    ++bucket_;
    return EnterBucket();
}

ResultCode HashEnumerator::RemoveCurrent()
{
    if (!current_)
        return Result::NotConfigured;
    // current_ is cleared before the node is deleted, while previous_ stays for the next MoveNext.
    table().Unlink(bucket_, previous_, std::exchange(current_, nullptr));
    return Result::Ok;
}

InterfaceView*& HashEnumerator::Current(InterfaceView*& out)
{
    return yields_ == Yields::Keys ? CurrentKey(out) : CurrentValue(out);
}

InterfaceView*& HashEnumerator::CurrentKey(InterfaceView*& out)
{
    out = current_ ? current_->key.get() : nullptr;
    return out;
}

InterfaceView*& HashEnumerator::CurrentValue(InterfaceView*& out)
{
    out = current_ ? current_->value.get() : nullptr;
    return out;
}

} // namespace quellar
