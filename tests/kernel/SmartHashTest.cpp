/*
 * Drives a hash table through its public interface and then looks at its buckets and chains
 * directly, so that both the answers and the layout are checked. The tests share a fixture that
 * owns one table, the boxed keys put into it and four plain objects used mostly as values. Bucket
 * count and load factor have to be chosen before the entries whose growth they steer, and
 * reference counts show whether the table let go of what it held. Enumerators and clones are
 * checked against the same table, including removal in the middle of a walk.
 */
#include "kernel/container/Comparators.h"
#include "kernel/container/SmartHashObject.h"
#include "tests/kernel/ContainerTestUtil.h"
#include "tests/support/StringFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The cast is unchecked: it holds only for tables whose object really is a SmartHashObject, as
// those from Create and Clone are here. The reference owns nothing and ends with the object behind
// the pointer.
SmartHashObject& ObjectOf(const QuellarPtr<SmartHash>& hash)
{
    return *static_cast<SmartHashObject*>(hash.get());
}

// Every node lies in the bucket of its hash, and every chain is ordered by hash.
::testing::AssertionResult ChainsAreOrdered(const SmartHashObject& hash)
{
    // An unused table has no buckets, so the loop is skipped, the modulo below never divides by
    // zero and the result is success.
    for (int32_t b = 0; b < hash.bucketCount(); ++b) {
        uint32_t previous = 0;
        for (const HashNode* node = hash.head(b); node; node = node->next) {
            if (node->hash % static_cast<uint32_t>(hash.bucketCount()) != static_cast<uint32_t>(b))
                return ::testing::AssertionFailure() << "node of hash " << node->hash << " in bucket " << b;
            // Equal neighbours pass, since different keys may share a hash; only a step down
            // fails. The comparison starts afresh at 0 in each bucket.
            if (node->hash < previous)
                return ::testing::AssertionFailure() << "bucket " << b << " out of order";
            previous = node->hash;
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<InterfaceView*> Walk(HashEnumeratorInterface& enumerator)
{
    return Drain(&enumerator);
}

} // namespace

// Holds the table under test and second references to its keys, so a key object stays valid after
// the table has dropped it.
class Hash : public StringFixture {
protected:
    void SetUp() override
    {
        StringFixture::SetUp();
        hash = Create<SmartHash>();
        ASSERT_TRUE(hash);
    }
    void TearDown() override
    {
        // Members are destroyed only after TearDown has run, so the table and the keys are
        // released here, before the base fixture takes down its part.
        hash = nullptr;
        keys.clear();
        StringFixture::TearDown();
    }

    // Boxed integers 0 .. n-1 as keys, each mapped to e[i % e.size()].
    void Fill(int32_t n)
    {
        for (int32_t i = 0; i < n; ++i) {
            // Each call appends new key objects, even for numbers stored earlier. So keys[i] is
            // the box of i only for the first Fill of a test; after Fill(6) and Fill(7) the list
            // holds 13 boxes.
            keys.push_back(Boxed(i));
            InterfaceView* out = nullptr;
            hash->Set(out, keys.back().get(), e[i % e.size()]);
        }
    }

    // Null means that no entry was found, which is clear only as long as a test stores no null
    // value.
    InterfaceView* ValueOf(InterfaceView* key)
    {
        InterfaceView* out = nullptr;
        return hash->Get(out, key);
    }

    // Looks the table up through the pointer at each call, so it follows when a test assigns a new
    // table to hash.
    SmartHashObject& table() { return ObjectOf(hash); }

    Elements e{4};
    std::vector<QuellarPtr<QuellarInt>> keys;
    QuellarPtr<SmartHash> hash;
};

TEST_F(Hash, TheSeventhEntryDoublesTheDefaultTable)
{
    // Buckets are not allocated until the first Set.
    EXPECT_EQ(table().bucketCount(), 0);
    Fill(6);
    // Six entries are exactly 75 percent of 8 buckets, so the table is full but has not grown yet.
    EXPECT_EQ(table().bucketCount(), 8);
    Fill(7);
    EXPECT_EQ(table().bucketCount(), 16);
    EXPECT_EQ(hash->Count(), 7); // the second Fill stored 0 .. 5 again, in place
    for (int32_t i = 0; i < 7; ++i)
        EXPECT_EQ(ValueOf(Boxed(i).get()), e[i % e.size()]) << i;
    EXPECT_TRUE(ChainsAreOrdered(table()));
}

TEST_F(Hash, ManyKeysStayReachableThroughGrowthAndRemoval)
{
    hash->SetLoadFactor(200);
    Fill(500);
    // At 200 percent, 128 buckets would take only 256 entries, while 256 take 512, enough for the
    // 500.
    EXPECT_EQ(table().bucketCount(), 256);
    // Removal goes through newly boxed numbers, so it has to match by value. The 250 odd keys
    // remain, which is why i % 2 is the expected answer below.
    for (int32_t i = 0; i < 500; i += 2)
        EXPECT_EQ(hash->Remove(Boxed(i).get()), 1);
    EXPECT_EQ(hash->Count(), 250);
    EXPECT_TRUE(ChainsAreOrdered(table()));
    for (int32_t i = 0; i < 500; ++i)
        EXPECT_EQ(hash->ContainsKey(Boxed(i).get()), i % 2) << i;
}

TEST_F(Hash, EqualTextsAreOneKeyUntilAComparatorSaysOtherwise)
{
    InterfaceView* out = nullptr;
    hash->Set(out, Make16(u"key").get(), e[0]);
    EXPECT_EQ(hash->Set(out, Make16(u"key").get(), e[1]), e[1]);
    EXPECT_EQ(hash->Count(), 1);
    EXPECT_EQ(ValueOf(Make16(u"key").get()), e[1]);
    // Replacing the value released e[0]; the one reference left is the fixture's own.
    EXPECT_EQ(RefCount(e[0]), 1);

    auto identity = Create<ComparatorInterface>(QuellarPointerComparator::kPrimaryId);
    EXPECT_EQ(hash->SetComparator(identity.get()), 0);
    hash->Set(out, Make16(u"key").get(), e[2]);
    // The comparator is accepted while an entry is stored. The new text object is not the stored
    // one, so it becomes a second entry, and a third object with the same text finds neither.
    EXPECT_EQ(hash->Count(), 2);
    EXPECT_EQ(ValueOf(Make16(u"key").get()), nullptr);
}

TEST_F(Hash, KeysWithoutValueInterfaceMatchByIdentity)
{
    InterfaceView* out = nullptr;
    hash->Set(out, e[0], e[1]);
    EXPECT_EQ(ValueOf(e[0]), e[1]);
    EXPECT_EQ(ValueOf(e[1]), nullptr);
    EXPECT_EQ(hash->ContainsValue(e[1]), 1);
    EXPECT_EQ(hash->ContainsValue(e[0]), 0);
    // e[1] is in the table only as a value, so removing it as a key finds nothing.
    EXPECT_EQ(hash->Remove(e[1]), 0);
    EXPECT_EQ(hash->Remove(e[0]), 1);
    EXPECT_EQ(hash->Count(), 0);
    EXPECT_TRUE(e.OnlyHeldHere());
}

TEST_F(Hash, ValuesMatchByTheirValueInterface)
{
    auto seven = Boxed(7);
    InterfaceView* out = nullptr;
    hash->Set(out, e[0], seven.get());
    EXPECT_EQ(hash->ContainsValue(Boxed(7).get()), 1);
    EXPECT_EQ(hash->ContainsValue(Boxed(8).get()), 0);
}

TEST_F(Hash, BoxedIntegersOfOneHashAreToldApartByKindAndValue)
{
    // 37 and 256 hash alike, as 32 and as 64 bits: four keys in one chain, none equal to another.
    auto int64 = [](int64_t value) {
        auto boxed = Create<QuellarInt64>();
        boxed->Set(value);
        return boxed;
    };
    QuellarPtr<> stored[] = {Boxed(37), Boxed(256), int64(37), int64(256)};
    // If the hashes differed, the lookups below would no longer test keys that collide. The pair
    // compared differs in both width and value.
    ASSERT_EQ(static_cast<ValueInterface*>(stored[0].get())->GetHash(), static_cast<ValueInterface*>(stored[3].get())->GetHash());
    InterfaceView* out = nullptr;
    for (size_t i = 0; i < std::size(stored); ++i)
        hash->Set(out, stored[i].get(), e[i]);
    EXPECT_EQ(hash->Count(), 4);
    EXPECT_EQ(ValueOf(Boxed(37).get()), e[0]);
    EXPECT_EQ(ValueOf(Boxed(256).get()), e[1]);
    EXPECT_EQ(ValueOf(int64(37).get()), e[2]);
    EXPECT_EQ(ValueOf(int64(256).get()), e[3]);
    EXPECT_EQ(ValueOf(Boxed(293).get()), nullptr);
    EXPECT_EQ(ValueOf(nullptr), nullptr);
    // e[0] is stored as a value here, never as a key.
    EXPECT_EQ(ValueOf(e[0]), nullptr);
    EXPECT_EQ(hash->Remove(int64(37).get()), 1);
    EXPECT_EQ(ValueOf(Boxed(37).get()), e[0]);
    EXPECT_EQ(ValueOf(int64(37).get()), nullptr);

    // The copy tells them apart as well; a comparator decides alone.
    QuellarPtr<> copy;
    // Copied after the removal, so the clone holds three entries. The reference in copy keeps it
    // alive; cloned is only a plain pointer to it.
    hash->Clone(copy, 0);
    auto* cloned = static_cast<SmartHash*>(copy.get());
    EXPECT_EQ(cloned->Get(out, int64(256).get()), e[3]);
    EXPECT_EQ(cloned->Get(out, Boxed(256).get()), e[1]);
    auto identity = Create<ComparatorInterface>(QuellarPointerComparator::kPrimaryId);
    hash->SetComparator(identity.get());
    EXPECT_EQ(ValueOf(Boxed(256).get()), nullptr);
    // Under the identity comparator only the stored object itself finds its entry, so the test
    // needs its own reference to it.
    EXPECT_EQ(ValueOf(stored[1].get()), e[1]);
}

TEST_F(Hash, BucketCountAndLoadFactorSettings)
{
    EXPECT_EQ(hash->SetBucketCount(0), -13);
    EXPECT_EQ(hash->SetLoadFactor(0), -13);
    EXPECT_EQ(hash->SetBucketCount(64), 0);
    Fill(1);
    EXPECT_EQ(table().bucketCount(), 64);
    // The bucket count can be set only until the first Set has built the table; after that the
    // call is refused and the 64 buckets stay.
    EXPECT_EQ(hash->SetBucketCount(128), -13);
    EXPECT_EQ(table().bucketCount(), 64);
}

TEST_F(Hash, ClearKeepsTheTableSoTheNextSetDoesNotRehash)
{
    Fill(7);
    ASSERT_EQ(table().bucketCount(), 16);
    EXPECT_EQ(hash->Clear(), 0);
    EXPECT_EQ(hash->Count(), 0);
    EXPECT_EQ(table().bucketCount(), 16);
    Fill(1);
    EXPECT_EQ(table().bucketCount(), 16);
    // This key came from the first Fill and was not stored again, so a count of 1 shows that Clear
    // released it although the buckets were kept.
    EXPECT_EQ(RefCount(keys[2].get()), 1);
}

// A large table that doubles as it fills frees its old arrays at every step. From the C heap,
// those went back to the system and every growth faulted in fresh pages (the time of one set
// grew with the table); from the services' banks, which stay mapped, a second table of the same
// size finds its memory already there.
TEST_F(Hash, GrowthTakesItsTablesFromTheServicesWhoseBanksServeTheNextTable)
{
    constexpr int32_t kKeys = 100'000;
    // The keys are boxed before counting starts, so their own allocations do not blur the figures.
    for (int32_t i = 0; i < kKeys; ++i)
        keys.push_back(Boxed(i));
    auto fill = [&] {
        hash = Create<SmartHash>();
        for (const QuellarPtr<QuellarInt>& key : keys) {
            InterfaceView* out = nullptr;
            hash->Set(out, key.get(), key.get());
        }
        return table().bucketCount();
    };
    // The first round only warms the banks. Its table must be released before the counters are
    // read, or the second would find no freed memory to reuse.
    fill();
    hash = nullptr;
    MemoryManager& memory = services().memory();
    const int32_t callsBefore = memory.allocationCalls();
    const int32_t bankBytesBefore = services().GetBankBytes();
    const int32_t buckets = fill();
    const int32_t calls = memory.allocationCalls() - callsBefore;
    ASSERT_EQ(hash->Count(), kKeys);
    // The chains' arrays at each doubling and the index's: a few calls per growth, none per key.
    int32_t doublings = 0;
    // 131072 buckets at 75 percent take 98304 entries, too few for 100000, so the table ends at
    // 262144. From 8 that is 15 doublings, which allows 30 to 120 calls.
    for (int32_t n = SmartHashObject::kDefaultBucketCount; n < buckets; n *= 2)
        ++doublings;
    EXPECT_GE(calls, 2 * doublings);
    EXPECT_LE(calls, 8 * doublings);
    EXPECT_EQ(services().GetBankBytes(), bankBytesBefore);
    EXPECT_TRUE(ChainsAreOrdered(table()));
}

TEST_F(Hash, NullKeyLivesInBucketZero)
{
    InterfaceView* out = nullptr;
    hash->Set(out, nullptr, e[3]);
    // Stops the test before the next line would read through a null head.
    ASSERT_NE(table().head(0), nullptr);
    EXPECT_EQ(table().head(0)->key, nullptr);
    EXPECT_EQ(ValueOf(nullptr), e[3]);
    EXPECT_EQ(hash->ContainsKey(nullptr), 1);
    EXPECT_EQ(hash->Remove(nullptr), 1);
}

TEST_F(Hash, RemovingTheCurrentEntryContinuesWithTheNextInItsBucket)
{
    hash->SetBucketCount(1);
    Fill(3);
    QuellarPtr<HashEnumeratorInterface> first;
    // This untouched walk records the order that the second walker must follow.
    const auto order = Walk(*hash->EnumerateKeys(first));
    ASSERT_EQ(order.size(), 3u);

    QuellarPtr<HashEnumeratorInterface> walker;
    hash->EnumerateKeysAgain(walker);
    InterfaceView* current = nullptr;
    // Nothing is current before the first MoveNext, so there is nothing to remove. The same
    // refusal comes back after a removal, until the walker moves on.
    EXPECT_EQ(walker->RemoveCurrent(), -11);
    EXPECT_EQ(walker->MoveNext(), 1);
    EXPECT_EQ(walker->Current(current), order[0]);
    EXPECT_EQ(walker->RemoveCurrent(), 0);
    EXPECT_EQ(walker->CurrentKey(current), nullptr);
    EXPECT_EQ(walker->RemoveCurrent(), -11);
    // The removal must not cost a step: the next move lands on order[1] and does not skip to
    // order[2].
    EXPECT_EQ(walker->MoveNext(), 1);
    EXPECT_EQ(walker->Current(current), order[1]);
    EXPECT_EQ(walker->CurrentValue(current), ValueOf(order[1]));
    EXPECT_EQ(walker->MoveNext(), 1);
    EXPECT_EQ(walker->MoveNext(), 0);
    EXPECT_EQ(walker->MoveNext(), 0);
    EXPECT_EQ(hash->Count(), 2);
    // The removed key can still be used for this lookup because the fixture's list holds it.
    EXPECT_EQ(hash->ContainsKey(order[0]), 0);
}

TEST_F(Hash, AnEnumerationCanRemoveEveryEntryAcrossBuckets)
{
    Fill(40);
    QuellarPtr<HashEnumeratorInterface> walker;
    hash->EnumerateKeys(walker);
    std::vector<int32_t> seen;
    while (walker->MoveNext()) {
        InterfaceView* key = nullptr;
        // The number is read before the removal, after which the walker has no current key.
        seen.push_back(static_cast<QuellarInt*>(walker->Current(key))->Get());
        ASSERT_EQ(walker->RemoveCurrent(), 0);
    }
    // The walk follows the buckets, not the numbers, so the result is sorted before it is
    // compared.
    std::sort(seen.begin(), seen.end());
    std::vector<int32_t> expected(40);
    for (int32_t i = 0; i < 40; ++i)
        expected[i] = i;
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(hash->Count(), 0);
    EXPECT_TRUE(e.OnlyHeldHere());
}

TEST_F(Hash, ValueEnumerationAndAnEnumerationOfAnUnusedHash)
{
    QuellarPtr<HashEnumeratorInterface> empty;
    EXPECT_EQ(hash->EnumerateValues(empty)->MoveNext(), 0);
    EXPECT_EQ(empty->MoveNext(), 0);
    EXPECT_EQ(empty->QueryInterface(HashEnumeratorInterface::kOtherId), empty.get());
    EXPECT_EQ(empty->QueryInterface(EnumeratorInterface::kId), empty.get());

    InterfaceView* out = nullptr;
    hash->Set(out, e[0], e[1]);
    QuellarPtr<HashEnumeratorInterface> values;
    // The entry maps e[0] to e[1]; a walk over values has to yield the second, not the key.
    EXPECT_EQ(Walk(*hash->EnumerateValues(values)), (std::vector<InterfaceView*>{e[1]}));
}

TEST_F(Hash, CloneCopiesEveryChainAndTheSettings)
{
    QuellarPtr<> copy;
    auto unused = QueryAs<SmartHash>(hash->Clone(copy, 0));
    ASSERT_TRUE(unused);
    // Cloning an unused table copies the wish for 8 buckets without allocating them.
    EXPECT_EQ(ObjectOf(unused).requestedBucketCount(), 8);
    EXPECT_EQ(ObjectOf(unused).bucketCount(), 0);

    auto identity = Create<ComparatorInterface>(QuellarPointerComparator::kPrimaryId);
    hash->SetComparator(identity.get());
    hash->SetLoadFactor(50);
    Fill(5);
    auto clone = QueryAs<SmartHash>(hash->Clone(copy, 0));
    ASSERT_TRUE(clone);
    // At 50 percent, 8 buckets take four entries, so the fifth doubled the original to 16 and the
    // clone has the same size.
    EXPECT_EQ(ObjectOf(clone).bucketCount(), 16);
    EXPECT_EQ(clone->Count(), 5);
    InterfaceView* out = nullptr;
    for (const auto& key : keys)
        EXPECT_EQ(clone->Get(out, key.get()), ValueOf(key.get()));
    EXPECT_EQ(clone->Get(out, Boxed(1).get()), nullptr); // the comparator came along
    EXPECT_TRUE(ChainsAreOrdered(ObjectOf(clone)));

    clone->Remove(keys[0].get());
    EXPECT_EQ(hash->Count(), 5);
    // The three holders are the fixture's list, the original and the clone: the clone shares the
    // key objects and has its own entries.
    EXPECT_EQ(RefCount(keys[1].get()), 3);
}
