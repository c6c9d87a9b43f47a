/*
 * Tests a cache that evicts entries once their total weight passes a limit, hands evicted values
 * to an optional sink and tells values that ask for it. Its storage is shared with clones and
 * enumerators and copied on change, while the copies go on sharing the records inside; many tests
 * check that a change through one holder stays invisible to the others. The fixture moves a test
 * clock between stores, so that age order is certain, and reads the storage directly for totals,
 * limits and hits.
 */
#include "kernel/container/Comparators.h"
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/container/QuellarSmartList.h"
#include "kernel/container/SmartCacheObject.h"
#include "tests/kernel/ContainerTestUtil.h"
#include "tests/support/StringFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

// A cache value with a weight that counts what the cache tells it.
class WeighedItem final
    : public ObjectBase
    , public CacheItemInterface {
public:
    // Hands the object's own reference block to the interface part, so both count as one object.
    // ObjectBase is first in the base list and therefore already built when ownRefBlock() is
    // called.
    explicit WeighedItem(int32_t weight)
        : CacheItemInterface(ownRefBlock())
        , weight_(weight)
    {
    }

    void Destroy() override { DestroyObject(this); }
    // Answers for its own interface and for the general id, null for others. It returns a plain
    // pointer and counts no reference here.
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == CacheItemInterface::kId || id == kAnyInterfaceId ? static_cast<CacheItemInterface*>(this)
                                                                         : nullptr;
    }

    int32_t OnStored() override { return ++stored; }
    int32_t GetWeight() override { return weight_; }
    int32_t OnRemoved(int32_t reason) override
    {
        removedReasons.push_back(reason);
        return 0;
    }

    int stored = 0;
    std::vector<int32_t> removedReasons;

private:
    int32_t weight_;
};

QuellarPtr<QuellarSmartCache> CloneOf(QuellarSmartCache& cache, int32_t deep)
{
    QuellarPtr<> copy;
    return QueryAs<QuellarSmartCache>(cache.Clone(copy, deep));
}

// Fetch it anew after a change: the cache may have moved to another storage, and the reference
// keeps nothing alive.
const CacheStorage& StorageOf(const QuellarPtr<QuellarSmartCache>& cache)
{
    return *static_cast<QuellarSmartCacheObject*>(cache.get())->storage();
}

} // namespace

class SmartCache : public StringFixture {
protected:
    void SetUp() override
    {
        StringFixture::SetUp();
        cache = Create<QuellarSmartCache>();
        ASSERT_TRUE(cache);
    }
    void TearDown() override
    {
        cache = nullptr;
        StringFixture::TearDown();
    }

    // Stores e[i] under k[i] for each i, one millisecond apart, so that the stamps differ.
    void Store(QuellarSmartCache& into, std::initializer_list<int> indexes)
    {
        for (int i : indexes) {
            clock.Advance(1);
            ASSERT_EQ(into.Set(k[i], e[i]), 0);
        }
    }
    void Store(std::initializer_list<int> indexes) { Store(*cache, indexes); }

    // Uses Get, so asking counts as a hit on the record, which matters wherever hits are compared.
    bool Holds(QuellarSmartCache& in, int i)
    {
        QuellarPtr<> value;
        return in.Get(value, k[i]).get() == e[i];
    }

    std::vector<InterfaceView*> Of(std::initializer_list<int> indexes) const
    {
        std::vector<InterfaceView*> elements;
        for (int i : indexes)
            elements.push_back(e[i]);
        return elements;
    }

    QuellarPtr<QuellarSmartArray> NewSink()
    {
        auto sink = Create<QuellarSmartArray>();
        EXPECT_EQ(cache->SetEvictionSink(sink.get()), 0);
        return sink;
    }

    static std::vector<InterfaceView*> Contents(QuellarSmartArray& array)
    {
        QuellarPtr<EnumeratorInterface> elements;
        return Drain(array.GetEnumerator(elements, 0));
    }

    // The hits of the record of k[i] in the cache's storage.
    int32_t HitsOf(QuellarSmartCache& in, int i)
    {
        // Walks the records, which serve as keys of the storage's bank, instead of calling Get,
        // which would add a hit to the number being read. Keys are compared by address, and -1
        // means no record.
        auto& storage = const_cast<CacheStorage&>(*static_cast<QuellarSmartCacheObject&>(in).storage());
        QuellarPtr<EnumeratorInterface> records;
        for (InterfaceView* record : Drain(storage.keys().EnumerateKeys(records, 0))) {
            if (CacheRecord::From(record).key() == k[static_cast<size_t>(i)])
                return CacheRecord::From(record).hits();
        }
        return -1;
    }

    Elements k{6};
    Elements e{6};
    QuellarPtr<QuellarSmartCache> cache;
};

// A store evicts down to the limit before it adds, so the cache may stand above it afterwards.
// With limit 2 the third store finds 2 and leaves 3; the fourth evicts entry 0, back to 2, and
// adds itself, 3 again.
TEST_F(SmartCache, AStoreAboveTheLimitIsEvictedByTheNextOneOldestFirst)
{
    cache->SetLimit(2);
    Store({0, 1, 2});
    EXPECT_EQ(cache->Count(), 3);
    EXPECT_EQ(StorageOf(cache).total(), 3);

    Store({3});

    EXPECT_EQ(cache->Count(), 3);
    EXPECT_FALSE(Holds(*cache, 0));
    for (int i : {1, 2, 3})
        EXPECT_TRUE(Holds(*cache, i)) << i;
    EXPECT_EQ(RefCount(e[0]), 1);
    EXPECT_EQ(RefCount(k[0]), 1);
}

// An entry's place in the eviction order is fixed when it is stored. The two hits on entry 0 come
// later and do not help it: it is still the first to go.
TEST_F(SmartCache, HitsAfterThePushDoNotReorderTheEviction)
{
    ASSERT_EQ(cache->SetPolicy(QuellarSmartCache::kPolicyFewestHits), 0);
    cache->SetLimit(2);
    Store({0, 1, 2});
    EXPECT_TRUE(Holds(*cache, 0));
    EXPECT_TRUE(Holds(*cache, 0));

    Store({3});

    EXPECT_FALSE(Holds(*cache, 0));
    EXPECT_EQ(cache->Count(), 3);
}

TEST_F(SmartCache, ZeroLimitEvictsEverythingIntoTheSinkInEvictionOrder)
{
    auto sink = NewSink();
    Store({2, 0, 1});

    // Unlike a store, lowering the limit evicts at once. The sink receives the values oldest
    // first, in the order 2, 0, 1 of the stores.
    EXPECT_EQ(cache->SetLimit(0), 0);

    EXPECT_EQ(cache->Count(), 0);
    EXPECT_EQ(Contents(*sink), Of({2, 0, 1}));
    EXPECT_EQ(StorageOf(cache).total(), 0);
}

// Limit 8: the second item is stored while the total is 5 and raises it to 10. The next store
// evicts the older item, leaving 5, and adds a value without a weight of its own, which counts as
// 1, for a total of 6.
TEST_F(SmartCache, ValuesWithAWeightFillTheLimitAndAreToldWhenEvicted)
{
    cache->SetLimit(8);
    QuellarPtr<WeighedItem> older(new WeighedItem(5));
    QuellarPtr<WeighedItem> newer(new WeighedItem(5));
    clock.Advance(1);
    cache->Set(k[0], older.get());
    clock.Advance(1);
    cache->Set(k[1], newer.get());
    EXPECT_EQ(cache->Count(), 2);
    EXPECT_EQ(StorageOf(cache).total(), 10);
    EXPECT_EQ(older->stored, 1);

    Store({2});

    EXPECT_EQ(older->removedReasons, std::vector<int32_t>{0});
    EXPECT_TRUE(newer->removedReasons.empty());
    EXPECT_EQ(StorageOf(cache).total(), 6);
    // A stored key keeps the weight it was stored with.
    cache->Set(k[1], e[1]);
    EXPECT_EQ(StorageOf(cache).total(), 6);
    EXPECT_TRUE(Holds(*cache, 1));
}

// The item outlives the cache in the test's own pointer, so its list of reasons can still be read
// after the cache is gone.
TEST_F(SmartCache, ClearTellsNobodyButDroppingTheCacheDoes)
{
    QuellarPtr<WeighedItem> item(new WeighedItem(1));
    cache->Set(k[0], item.get());
    EXPECT_EQ(cache->Clear(), 0);
    EXPECT_EQ(cache->Count(), 0);
    EXPECT_TRUE(item->removedReasons.empty());

    cache->Set(k[0], item.get());
    cache = nullptr;
    EXPECT_EQ(item->removedReasons, std::vector<int32_t>{0});
}

TEST_F(SmartCache, RefusesBadArguments)
{
    EXPECT_EQ(cache->SetPolicy(2), -13);
    EXPECT_EQ(cache->SetPolicy(-1), -13);
    EXPECT_EQ(cache->SetLimit(-1), -13);
    EXPECT_EQ(cache->SetEvictionSink(e[0]), -13);
    EXPECT_EQ(cache->Remove(k[0]), -15);
    QuellarPtr<> value;
    EXPECT_EQ(cache->Get(value, k[0]), nullptr);
}

// The age order used to compare the low 32 bits of the stamps: 300 s (3 x 10^9 units) apart, the
// older entry looked newer and the newest was evicted first.
TEST_F(SmartCache, EntriesStampedMinutesApartEvictOldestFirst)
{
    auto sink = NewSink();
    Store({0});
    // The gap has to be this wide: 3 x 10^9 is more than 2^31 - 1 = 2,147,483,647, so a signed
    // 32-bit difference would turn negative and swap old and new. A shorter gap would pass either
    // way.
    clock.Advance(300'000);
    Store({1});

    cache->SetLimit(1);

    EXPECT_EQ(Contents(*sink), Of({0}));
    EXPECT_TRUE(Holds(*cache, 1));
}

// Remove takes the entry out of the eviction order and the total as well, and does not pass its
// value to the sink, which ends with 0 and 2.
TEST_F(SmartCache, RemovedEntriesAreNoLongerEvicted)
{
    auto sink = NewSink();
    Store({0, 1, 2});
    EXPECT_EQ(cache->Remove(k[1]), 0);
    EXPECT_EQ(cache->Count(), 2);
    EXPECT_EQ(StorageOf(cache).total(), 2);

    cache->SetLimit(0);

    EXPECT_EQ(Contents(*sink), Of({0, 2}));
}

// The numbers serve as both key and value. Keys enumerate as 10, 20, 30 whatever the order of
// storing, and the value order replaces age for eviction: limit 1 drops 10 and 20, though 30 was
// stored first.
TEST_F(SmartCache, KeyAndValueOrders)
{
    auto byValue = Create<ComparatorInterface>(QuellarIntComparator::kPrimaryId);
    std::vector<QuellarPtr<QuellarInt>> numbers;
    for (int32_t n : {30, 10, 20})
        numbers.push_back(Boxed(n));
    EXPECT_EQ(cache->SetKeyComparator(byValue.get()), 0);
    EXPECT_EQ(cache->SetValueOrder(byValue.get()), 0);
    for (const auto& number : numbers)
        cache->Set(number.get(), number.get());

    QuellarPtr<EnumeratorInterface> keys;
    EXPECT_EQ(ValuesOf(Drain(cache->EnumerateKeys(keys, 0))), (std::vector<int32_t>{10, 20, 30}));
    auto backwards = QueryAs<BidirectionalEnumeratorInterface>(keys);
    ASSERT_TRUE(backwards);
    InterfaceView* last = nullptr;
    // After the full walk the enumerator is back at its start, so one step back enters at the last
    // key.
    EXPECT_EQ(backwards->MovePrev(), 0);
    EXPECT_EQ(ValuesOf({backwards->Current(last)}), std::vector<int32_t>{30});
    QuellarPtr<> found;
    EXPECT_EQ(cache->Get(found, Boxed(20).get()).get(), numbers[2].get());

    auto sink = Create<QuellarSmartList>();
    cache->SetEvictionSink(sink.get());
    cache->SetLimit(1);
    QuellarPtr<EnumeratorInterface> evicted;
    EXPECT_EQ(ValuesOf(Drain(sink->GetEnumerator(evicted, 0))), (std::vector<int32_t>{10, 20}));
}

// One enumerator shares the storage, the other is a snapshot. The two stores evict entries 0 and 1
// from the cache, yet both walks must still show the three entries present when they were made.
TEST_F(SmartCache, EnumeratorsKeepTheEntriesTheySawThroughLaterEvictions)
{
    cache->SetLimit(2);
    Store({0, 1, 2});
    QuellarPtr<EnumeratorInterface> keys;
    cache->EnumerateKeys(keys, 0);
    QuellarPtr<EnumeratorInterface> values;
    cache->EnumerateValues(values, 1);
    const CacheStorage* before = &StorageOf(cache);

    Store({3, 4});

    EXPECT_NE(&StorageOf(cache), before);
    auto seen = Drain(keys);
    // Sorted on both sides, as the test relies on no key order when the cache has no comparator.
    std::sort(seen.begin(), seen.end());
    auto expected = std::vector<InterfaceView*>{k[0], k[1], k[2]};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(Drain(values).size(), 3u);
    EXPECT_EQ(cache->Count(), 3);
}

// Copies of a storage share their records: an eviction in one copy must not clear a record that
// the other still holds, and a limit set on one is not the other's.
TEST_F(SmartCache, ShallowClonesStayIndependent)
{
    cache->SetLimit(3);
    Store({0, 1, 2});
    auto clone = CloneOf(*cache, 0);
    ASSERT_TRUE(clone);
    EXPECT_EQ(&StorageOf(clone), &StorageOf(cache));

    // With limit 3 the first store brings the clone to 4 and the second evicts entry 0 before
    // adding, 4 again. Limit 0 then empties the clone, while the cache must keep its three
    // entries.
    Store(*clone, {3, 4});
    EXPECT_EQ(clone->SetLimit(0), 0);

    EXPECT_EQ(clone->Count(), 0);
    EXPECT_EQ(cache->Count(), 3);
    for (int i : {0, 1, 2})
        EXPECT_TRUE(Holds(*cache, i)) << i;
    EXPECT_EQ(StorageOf(cache).limit(), 3);

    auto other = CloneOf(*cache, 0);
    // The limit belongs to the storage, so setting it has to separate the sharers first, even
    // though no entry changes.
    EXPECT_EQ(other->SetLimit(10), 0);
    EXPECT_EQ(StorageOf(cache).limit(), 3);
    EXPECT_NE(&StorageOf(other), &StorageOf(cache));
}

// The clone evicts both entries into its own copy of the sink, so the sink the test holds stays
// empty.
TEST_F(SmartCache, DeepCloneCopiesTheStorageAndTheSink)
{
    auto sink = NewSink();
    Store({0, 1});
    auto clone = CloneOf(*cache, 1);
    ASSERT_TRUE(clone);
    EXPECT_NE(&StorageOf(clone), &StorageOf(cache));

    clone->SetLimit(0);

    EXPECT_EQ(cache->Count(), 2);
    EXPECT_TRUE(Contents(*sink).empty());
}

TEST_F(SmartCache, StringKeysMatchByTextWithTheirComparator)
{
    auto byText = Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId);
    cache->SetKeyComparator(byText.get());
    cache->Set(Make16(u"page").get(), e[0]);
    cache->Set(Make16(u"page").get(), e[1]);

    EXPECT_EQ(cache->Count(), 1);
    QuellarPtr<> value;
    EXPECT_EQ(cache->Get(value, Make16(u"page").get()).get(), e[1]);
    // Back to identity: the entry is still there, but a new string object with the same text does
    // not find it.
    EXPECT_EQ(cache->SetKeyComparator(nullptr), 0);
    EXPECT_EQ(cache->Get(value, Make16(u"page").get()), nullptr);
}

// Copies share records, so two caches count hits on one record from two threads without a common
// lock: the hit and stamp words must be atomic, and no hit may be lost.
TEST_F(SmartCache, HitsOnSharedRecordsFromTwoThreads)
{
    Store({0});
    auto clone = CloneOf(*cache, 0);
    Store({1}); // copies the storage; both copies hold the record of k[0]
    constexpr int kGets = 2000;
    auto reader = [this](QuellarSmartCache* from) {
        for (int i = 0; i < kGets; ++i) {
            QuellarPtr<> value;
            from->Get(value, k[0]);
        }
    };
    std::thread first(reader, cache.get());
    std::thread second(reader, clone.get());
    first.join();
    second.join();
    EXPECT_TRUE(Holds(*clone, 0));
    // 2,000 hits from each thread and one from Holds make 4,001. Both caches report the same
    // number because they read the same record.
    EXPECT_EQ(HitsOf(*cache, 0), 2 * kGets + 1);
    EXPECT_EQ(HitsOf(*clone, 0), 2 * kGets + 1);
}

// A copy of the storage (a clone, an enumeration) shares its records: a value replaced through
// one is not replaced under the other, whose walk may still hand the old value out.
TEST_F(SmartCache, ReplacingASharedValueLeavesTheOtherCopyItsOwn)
{
    struct Case {
        const char* name;
        // Makes the other holder of the storage's records; its view of k[0] comes back as a
        // function that reads it.
        std::function<std::function<InterfaceView*()>(QuellarSmartCache&)> share;
    };
    const Case cases[] = {
        {"snapshot enumeration", [](QuellarSmartCache& c) {
             // The returned function may be copied and outlives this lambda; the shared pointer
             // keeps the one enumerator alive in it. The function is called twice, so the walk
             // must start over each time.
             auto values = std::make_shared<QuellarPtr<EnumeratorInterface>>();
             c.EnumerateValues(*values, 1);
             return std::function<InterfaceView*()>([values] {
                 std::vector<InterfaceView*> seen = Drain(*values);
                 return seen.size() == 1 ? seen[0] : nullptr;
             });
         }},
        {"enumeration", [](QuellarSmartCache& c) {
             auto values = std::make_shared<QuellarPtr<EnumeratorInterface>>();
             c.EnumerateValues(*values, 0);
             return std::function<InterfaceView*()>([values] {
                 std::vector<InterfaceView*> seen = Drain(*values);
                 return seen.size() == 1 ? seen[0] : nullptr;
             });
         }},
        {"shallow clone", [this](QuellarSmartCache& c) {
             auto clone = CloneOf(c, 0);
             return std::function<InterfaceView*()>([clone, this] {
                 QuellarPtr<> value;
                 return clone->Get(value, k[0]).get();
             });
         }},
        {"deep clone", [this](QuellarSmartCache& c) {
             auto clone = CloneOf(c, 1);
             return std::function<InterfaceView*()>([clone, this] {
                 QuellarPtr<> value;
                 return clone->Get(value, k[0]).get();
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cache = Create<QuellarSmartCache>();
        Store({0});
        auto other = c.share(*cache);
        // The record is shared at this point, so the cache must put a new one in its place instead
        // of changing the value inside it.
        ASSERT_EQ(cache->Set(k[0], e[1]), 0);
        QuellarPtr<> now;
        EXPECT_EQ(cache->Get(now, k[0]).get(), e[1]);
        EXPECT_EQ(other(), e[0]);
        // A second store changes the record this cache now owns alone.
        ASSERT_EQ(cache->Set(k[0], e[2]), 0);
        EXPECT_EQ(cache->Get(now, k[0]).get(), e[2]);
        EXPECT_EQ(other(), e[0]);
    }
}

// An item is told it is no longer held when the last copy of the storage lets go of its record,
// not when a copy that shared it dies.
TEST_F(SmartCache, ItemsAreToldOnlyWhenTheLastCopyLetsGo)
{
    struct Case {
        const char* name;
        std::function<void(QuellarSmartCache&)> shareAndRelease;
    };
    const Case cases[] = {
        {"snapshot enumeration released", [](QuellarSmartCache& c) {
             QuellarPtr<EnumeratorInterface> keys;
             c.EnumerateKeys(keys, 1);
         }},
        {"enumeration released after a change", [this](QuellarSmartCache& c) {
             // The enumerator holds the old storage while Set moves the cache to a copy. The old
             // storage then dies with the enumerator, but its record of k[0] lives on in the
             // cache, so the item must hear nothing.
             QuellarPtr<EnumeratorInterface> keys;
             c.EnumerateKeys(keys, 0);
             c.Set(k[1], e[1]);
         }},
        {"shallow clone changed and released", [this](QuellarSmartCache& c) {
             auto clone = CloneOf(c, 0);
             clone->Set(k[2], e[2]);
         }},
        {"deep clone released", [](QuellarSmartCache& c) { CloneOf(c, 1); }},
        {"shallow clone evicting it", [](QuellarSmartCache& c) {
             // The clone evicts the item from its own copy while the cache still holds the record;
             // an eviction alone is no reason to tell it.
             auto clone = CloneOf(c, 0);
             clone->SetLimit(0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cache = Create<QuellarSmartCache>();
        QuellarPtr<WeighedItem> item(new WeighedItem(1));
        cache->Set(k[0], item.get());
        c.shareAndRelease(*cache);
        EXPECT_TRUE(item->removedReasons.empty());
        QuellarPtr<> value;
        EXPECT_EQ(cache->Get(value, k[0]).get(), item.get());
        value = nullptr;
        cache = nullptr;
        EXPECT_EQ(item->removedReasons, std::vector<int32_t>{0});
    }
}

// A writer and a snapshot reader, and a cache and its clone storing the same keys, on separate
// threads: every value handed out stays alive while it is used, and each cache ends with what it
// stored last.
TEST_F(SmartCache, StoresAndSnapshotsOnSeveralThreads)
{
    constexpr int kRounds = 300;
    Store({0, 1, 2});
    // Both writers start from one storage, so each has to separate from the other while the reader
    // takes snapshots of the cache.
    auto clone = CloneOf(*cache, 0);
    std::atomic<bool> writing{true};
    auto writer = [this](QuellarSmartCache* into, int offset) {
        for (int round = 0; round < kRounds; ++round) {
            for (int key = 0; key < 3; ++key)
                ASSERT_EQ(into->Set(k[static_cast<size_t>(key)], e[static_cast<size_t>((key + round + offset) % 6)]), 0);
        }
    };
    std::thread reader([&] {
        while (writing.load()) {
            QuellarPtr<EnumeratorInterface> values;
            cache->EnumerateValues(values, 1);
            // The snapshot stays in scope for the whole loop and holds the values, whatever the
            // writer replaces meanwhile. The test's reference and the snapshot's make at least 2.
            for (InterfaceView* value : Drain(values))
                ASSERT_GE(RefCount(value), 2); // the test's and the snapshot's
        }
    });
    std::thread first(writer, cache.get(), 0);
    std::thread second(writer, clone.get(), 3);
    first.join();
    second.join();
    // Cleared once both writers are joined; the reader loops until it sees this, so it is joined
    // last.
    writing = false;
    reader.join();
    for (int key = 0; key < 3; ++key) {
        QuellarPtr<> value;
        // The last round is 299 and 299 % 6 is 5, so keys 0, 1, 2 end with e[5], e[0], e[1]. The
        // clone's writer is 3 ahead, 302 % 6 is 2, and ends with e[2], e[3], e[4].
        EXPECT_EQ(cache->Get(value, k[static_cast<size_t>(key)]).get(), e[static_cast<size_t>((key + kRounds - 1) % 6)]);
        EXPECT_EQ(clone->Get(value, k[static_cast<size_t>(key)]).get(), e[static_cast<size_t>((key + kRounds + 2) % 6)]);
    }
    // Both caches hold keys and values, so they must go before the pools can be the last holders.
    clone = nullptr;
    cache = nullptr;
    EXPECT_TRUE(e.OnlyHeldHere());
    EXPECT_TRUE(k.OnlyHeldHere());
}
