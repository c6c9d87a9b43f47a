#pragma once

#include "kernel/container/BoxedKeyIndex.h"
#include "kernel/container/HashNode.h"
#include "kernel/container/SmartHash.h"
#include "kernel/memory/ServicesArray.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"

#include <cstdint>

namespace quellar {

// SmartHash (699). Every chain is ordered by hash, so a search stops at the first greater hash
// and asks Equals or the comparator only of nodes with an equal hash. The bucket table is made by
// the first operation that needs it and doubles when the count exceeds the load factor. Keys that
// are kernel boxed integers are also found through an index by kind and value, whenever that
// answers exactly as the chains would.
class SmartHashObject final
    : public ObjectBase
    , public SmartHash
    , public ClassInfoView<"SmartHash", SmartHash::kId> {
public:
    static constexpr int32_t kDefaultBucketCount = 8;
    static constexpr int32_t kDefaultLoadFactor = 75;

    SmartHashObject();
    ~SmartHashObject() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<>& Clone(QuellarPtr<>& out, int32_t deep) override;
    ResultCode SetBucketCount(int32_t n) override;
    ResultCode SetLoadFactor(int32_t percent) override;
    InterfaceView*& Set(InterfaceView*& out, InterfaceView* key, InterfaceView* value) override;
    int32_t Remove(InterfaceView* key) override;
    int32_t ContainsKey(InterfaceView* key) override;
    int32_t ContainsValue(InterfaceView* value) override;
    InterfaceView*& Get(InterfaceView*& out, InterfaceView* key) override;
    QuellarPtr<HashEnumeratorInterface>& EnumerateKeys(QuellarPtr<HashEnumeratorInterface>& out) override;
    QuellarPtr<HashEnumeratorInterface>& EnumerateKeysAgain(QuellarPtr<HashEnumeratorInterface>& out) override;
    QuellarPtr<HashEnumeratorInterface>& EnumerateValues(QuellarPtr<HashEnumeratorInterface>& out) override;
    ResultCode SetComparator(ComparatorInterface* comparator) override;
    int32_t Count() override { return count_; }
    ResultCode Clear() override;

    InterfaceView* mainView() { return static_cast<SmartHash*>(this); }

    // The table as its enumerators walk it: 0 buckets until it exists.
    int32_t bucketCount() const { return bucketCount_; }
    int32_t requestedBucketCount() const { return requestedBuckets_; }
    HashNode* head(int32_t bucket) const { return buckets_[bucket]; }
    // Unlinks node from its bucket's chain, after previous (null: the chain's head), and frees it.
    void Unlink(int32_t bucket, HashNode* previous, HashNode* node);

private:
    // False when the table could not be allocated.
    bool EnsureTable() { return buckets_ || MakeTable(); }
    bool MakeTable();
    uint32_t HashOf(InterfaceView* key) const;
    bool Matches(InterfaceView* stored, InterfaceView* probe) const;
    static HashNode* NewNode(InterfaceView* key, uint32_t hash, InterfaceView* value, HashNode* next);
    // The link that points at the node whose key matches, or null.
    HashNode** Locate(InterfaceView* key, uint32_t hash) const;
    // Whether the index answers for key exactly as Locate would; if so, found is its entry or null.
    bool FindIndexed(InterfaceView* key, BoxedKeyIndex::Entry*& found) const;
    HashNode** LinkTo(const HashNode& node) const;
    InterfaceView*& GetByChain(InterfaceView*& out, InterfaceView* key);
    // Keep the index and the count of asked keys in step with a node linked or unlinked.
    void Track(HashNode* node);
    void Untrack(const HashNode* node);
    // For good: the chains alone answer from now on.
    void DropIndex();
    // Keeps the old table when the new one cannot be allocated: lookups stay right, only slower.
    void Rehash(int32_t n);
    void FreeNodes();
    HashNode* LastOf(int32_t bucket) const;
    QuellarPtr<HashEnumeratorInterface>& Enumerate(QuellarPtr<HashEnumeratorInterface>& out, bool values);

    ServicesArray<HashNode*> buckets_;
    // The last node of each chain: a new node whose hash is no smaller than the last one's is
    // linked without walking the chain. The boxed integers' hash gives many keys of a dense range
    // one hash, so their chains grow with the table.
    ServicesArray<HashNode*> tails_;
    int32_t requestedBuckets_ = kDefaultBucketCount;
    int32_t bucketCount_ = 0;
    int32_t count_ = 0;
    QuellarPtr<ComparatorInterface> comparator_;
    int32_t loadFactor_ = kDefaultLoadFactor;
    // The index holds every node of a boxed-integer key until a comparator is set (which may
    // let equal keys coexist) or it cannot grow.
    BoxedKeyIndex index_;
    bool indexed_ = true;
    // Nodes whose non-null key would be asked Equals or compared by identity: any of them might
    // match a boxed-integer probe the index knows nothing of.
    int32_t askedKeys_ = 0;
};

// Walks the live table of a hash it keeps alive, yielding keys or values.
class HashEnumerator final
    : public ObjectBase
    , public HashEnumeratorInterface {
public:
    enum class Yields { Keys, Values };

    HashEnumerator(QuellarPtr<SmartHash> hash, Yields yields);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    InterfaceView*& Current(InterfaceView*& out) override;
    int32_t MoveNext() override;
    ResultCode RemoveCurrent() override;
    InterfaceView*& CurrentKey(InterfaceView*& out) override;
    InterfaceView*& CurrentValue(InterfaceView*& out) override;

private:
    SmartHashObject& table() { return *static_cast<SmartHashObject*>(hash_.get()); }
    // Stands on the head of the first non-empty bucket from bucket_ on, or at the end.
    int32_t EnterBucket();

    QuellarPtr<SmartHash> hash_;
    const Yields yields_;
    int32_t bucket_ = -1;
    HashNode* previous_ = nullptr;
    HashNode* current_ = nullptr;
};

} // namespace quellar
