/*
 * Tests a sorted list of key and value pairs that is kept in a height-balanced tree with
 * copy-on-change storage. The fixture orders the list by integer value; AddInt fills it, Keys
 * reads it in order, and Balanced walks the nodes through StorageOf to check the structure itself.
 * Small tests pin down equal keys, identity removal, iterators, locking and re-sorting. Two long
 * random tests then mix operations and check the list after each step against a record of what it
 * should hold.
 */
#include "kernel/container/Comparators.h"
#include "kernel/container/SortedListObject.h"
#include "tests/kernel/ContainerTestUtil.h"
#include "tests/support/ServicesFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

const SortedListStorage& StorageOf(const QuellarPtr<QuellarSmartSortedList>& list)
{
    // Gives the storage the list uses at this moment. A change to a list that shares its storage
    // can move it to another one, so the reference is worth keeping only while nothing else shares
    // it or an iterator holds it.
    return *static_cast<QuellarSmartSortedListObject*>(list.get())->storage();
}

int32_t ChunksInUse(const ChunkPool& pool)
{
    // Sums over the blocks of the pool, so an Add that leaves the total unchanged took no new
    // chunk.
    int32_t used = 0;
    for (int32_t block = 0; block < pool.blockCount(); ++block)
        used += pool.usedCount(block);
    return used;
}

// Checks links, heights and balance below node and collects its keys' values in order; returns
// its height, or -1 on a violation.
int32_t CheckSubtree(const TreeNode* node, const TreeNode* parent, std::vector<int32_t>& inOrder)
{
    if (!node)
        return 0;
    // A wrong parent link ends the walk here, before the subtree's keys are collected; the caller
    // sees -1 and does not use the values.
    if (node->parent != parent)
        return -1;
    const int32_t left = CheckSubtree(node->left, node, inOrder);
    // Taking the key between the two subtrees yields the values in tree order, which Balanced then
    // tests for sortedness.
    inOrder.push_back(static_cast<QuellarInt*>(node->key.get())->Get());
    const int32_t right = CheckSubtree(node->right, node, inOrder);
    // An empty subtree has height 0 and a leaf 1. Children of heights 2 and 1 require a stored
    // height of 3; heights 2 and 0 differ by too much and give -1. A -1 from either side is passed
    // up, so one fault anywhere reaches the root's result.
    if (left < 0 || right < 0 || std::abs(left - right) > 1 || node->height != std::max(left, right) + 1)
        return -1;
    return node->height;
}

} // namespace

class SortedList : public ServicesFixture {
protected:
    void SetUp() override
    {
        ServicesFixture::SetUp();
        list = Create<QuellarSmartSortedList>();
        ints = Create<ComparatorInterface>(QuellarIntComparator::kPrimaryId);
        ASSERT_TRUE(list && ints);
        // Tests start with a list ordered by value; one created without this call sorts by
        // address.
        ASSERT_EQ(list->SetComparator(ints.get()), 0);
    }
    void TearDown() override
    {
        list = nullptr;
        ints = nullptr;
        ServicesFixture::TearDown();
    }

    // Adds a newly boxed key, so two calls with the same value give equal but distinct objects.
    // The returned pointer lets a test tell them apart; a caller that ignores it leaves the list
    // as the key's holder.
    QuellarPtr<QuellarInt> AddInt(int32_t value, InterfaceView* with = nullptr)
    {
        auto key = Boxed(value);
        EXPECT_EQ(list->Add(key.get(), with), 0);
        return key;
    }
    std::vector<InterfaceView*> Keys()
    {
        QuellarPtr<EnumeratorInterface> keys;
        // The pointers carry no references: they stay usable only while the list or the test still
        // holds the keys.
        return Drain(list->EnumerateKeys(keys, 0));
    }
    ::testing::AssertionResult Balanced()
    {
        // Suits only a tree ordered by value, because the last check wants ascending values. Equal
        // neighbours pass it, so repeated keys are allowed.
        const SortedListStorage& storage = StorageOf(list);
        std::vector<int32_t> values;
        if (CheckSubtree(storage.root(), nullptr, values) < 0)
            return ::testing::AssertionFailure() << "links, heights or balance broken";
        if (static_cast<int32_t>(values.size()) != storage.count())
            return ::testing::AssertionFailure() << values.size() << " nodes, count " << storage.count();
        if (!std::is_sorted(values.begin(), values.end()))
            return ::testing::AssertionFailure() << "keys out of order";
        return ::testing::AssertionSuccess();
    }

    QuellarPtr<QuellarSmartSortedList> list;
    QuellarPtr<ComparatorInterface> ints;
};

TEST_F(SortedList, EqualKeysKeepTheirInsertionOrder)
{
    auto firstFive = AddInt(5);
    auto three = AddInt(3);
    auto secondFive = AddInt(5);
    EXPECT_EQ(Keys(), (std::vector<InterfaceView*>{three.get(), firstFive.get(), secondFive.get()}));

    QuellarPtr<EnumeratorInterface> equal;
    // The probe is a new object, so the keys are matched by the comparator and not by identity.
    list->EnumerateEqual(equal, Boxed(5).get());
    InterfaceView* current = nullptr;
    ASSERT_EQ(equal->MoveNext(), 1);
    EXPECT_EQ(equal->Current(current), firstFive.get());
    ASSERT_EQ(equal->MoveNext(), 1);
    EXPECT_EQ(equal->Current(current), secondFive.get());
    EXPECT_EQ(equal->MoveNext(), 0);
}

TEST_F(SortedList, EqualRunWalksBackwardsToo)
{
    for (int v : {1, 5, 5, 9})
        AddInt(v);
    QuellarPtr<EnumeratorInterface> equal;
    list->EnumerateEqual(equal, Boxed(5).get());
    auto run = QueryAs<BidirectionalEnumeratorInterface>(equal);
    InterfaceView* current = nullptr;
    // A fresh run is entered from its end, so this stands on the second 5.
    EXPECT_EQ(run->MovePrev(), 0);
    EXPECT_EQ(static_cast<QuellarInt*>(run->Current(current))->Get(), 5);
    EXPECT_EQ(run->MovePrev(), 0);
    // The run has only two 5s. The walk must stop there and not go on to the 1, which precedes
    // them in the tree.
    EXPECT_EQ(run->MovePrev(), -5);
    EXPECT_EQ(run->Reset(), 0);
    EXPECT_EQ(ValuesOf(Drain(run.get())), (std::vector<int32_t>{5, 5}));

    QuellarPtr<EnumeratorInterface> none;
    // 4 would lie between 1 and 5, so the search ends at a position with no equal key and the run
    // is empty.
    list->EnumerateEqual(none, Boxed(4).get());
    EXPECT_EQ(none->MoveNext(), 0);
}

TEST_F(SortedList, AscendingInsertsStayBalanced)
{
    for (int v = 1; v <= 7; ++v)
        AddInt(v);
    const TreeNode* root = StorageOf(list).root();
    // Seven keys exactly fill a tree of height 3 with 4 at the top. Without rebalancing, ascending
    // inserts would form a chain of height 7.
    EXPECT_EQ(root->height, 3);
    EXPECT_EQ(static_cast<QuellarInt*>(root->key.get())->Get(), 4);
    EXPECT_TRUE(Balanced());
}

TEST_F(SortedList, RemovedLeafBecomesTheSpareAndIsReused)
{
    for (int v : {1, 2, 3})
        AddInt(v);
    // Makes sure that the key removed next is the root with two children, where another node has
    // to take its place.
    ASSERT_EQ(static_cast<QuellarInt*>(StorageOf(list).root()->key.get())->Get(), 2);
    EXPECT_EQ(list->RemoveAll(Boxed(2).get(), nullptr), 0);
    EXPECT_EQ(list->Count(), 2);
    QuellarPtr<> found;
    EXPECT_EQ(list->Find(found, Boxed(2).get()), nullptr);
    EXPECT_TRUE(Balanced());

    const SortedListStorage& storage = StorageOf(list);
    EXPECT_TRUE(storage.hasSpare());
    // Counted after the removal, with the spare still among the used chunks. Adding 4 must then
    // consume the spare, so the number stays the same and hasSpare turns false.
    const int32_t chunks = ChunksInUse(storage.pool());
    AddInt(4);
    EXPECT_EQ(ChunksInUse(storage.pool()), chunks);
    EXPECT_FALSE(storage.hasSpare());
}

TEST_F(SortedList, RemoveAllTakesEveryEqualKey)
{
    for (int v : {7, 3, 7, 9, 7})
        AddInt(v);
    // With a null comparator the tree's own order decides, so a newly boxed 7 takes out all three
    // 7s.
    EXPECT_EQ(list->RemoveAll(Boxed(7).get(), nullptr), 0);
    EXPECT_EQ(ValuesOf(Keys()), (std::vector<int32_t>{3, 9}));
    // -15 reports that nothing matched, while the null key below is refused with -13.
    EXPECT_EQ(list->RemoveAll(Boxed(7).get(), nullptr), -15);
    EXPECT_EQ(list->RemoveAll(nullptr, nullptr), -13);
    EXPECT_TRUE(Balanced());
}

// Every operation that drops a key or value, or the old value of its out-parameter, does so after
// unlocking: the object's destructor calls back into the list.
TEST_F(SortedList, KeysAndValuesAreReleasedAfterTheLock)
{
    struct Case {
        const char* name;
        bool stored; // the object is a value in the list (else only in out)
        std::function<void(QuellarSmartSortedList&, QuellarPtr<>&, InterfaceView* key)> drop;
    };
    const Case cases[] = {
        {"RemoveAll", true, [](QuellarSmartSortedList& l, QuellarPtr<>&, InterfaceView* k) { l.RemoveAll(k, nullptr); }},
        {"Remove", true, [](QuellarSmartSortedList& l, QuellarPtr<>&, InterfaceView* k) { l.Remove(k); }},
        {"Clear", true, [](QuellarSmartSortedList& l, QuellarPtr<>&, InterfaceView*) { l.Clear(); }},
        {"GetValue", false, [](QuellarSmartSortedList& l, QuellarPtr<>& out, InterfaceView* k) { l.GetValue(out, k); }},
        {"Find", false, [](QuellarSmartSortedList& l, QuellarPtr<>& out, InterfaceView* k) { l.Find(out, k); }},
        {"Clone", false, [](QuellarSmartSortedList& l, QuellarPtr<>& out, InterfaceView*) { l.Clone(out, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list = Create<QuellarSmartSortedList>();
        list->SetComparator(ints.get());
        // Stays -1 if the callback does not run, which fails the check below just as a held lock
        // would.
        int32_t lockersSeen = -1;
        int32_t seenCount = -1;
        QuellarPtr<> out;
        auto key = Boxed(1);
        {
            // The block's end drops the local reference, so the last one is the list's or out's
            // and the callback fires during c.drop.
            QuellarPtr<> value = CallbackElement::Make([&] {
                lockersSeen = static_cast<QuellarSmartSortedListObject*>(list.get())->lock().lockers();
                seenCount = list->Count();
            });
            if (c.stored)
                list->Add(key.get(), value.get());
            else
                out = value;
        }
        list->Add(Boxed(2).get());
        // For GetValue and Find the key is not in the list, so out must lose its old value,
        // outside the lock, even when the lookup finds nothing.
        c.drop(*list, out, key.get());
        EXPECT_EQ(lockersSeen, 0);
        EXPECT_GE(seenCount, 0);
    }
}

TEST_F(SortedList, NullKeysAreRefused)
{
    EXPECT_EQ(list->Add(nullptr, Boxed(1).get()), -13);
    EXPECT_EQ(list->AddKey(nullptr), -13);
    EXPECT_EQ(list->Remove(nullptr), -13);
    QuellarPtr<> out;
    EXPECT_EQ(list->Find(out, nullptr), nullptr);
    EXPECT_EQ(list->GetValue(out, nullptr), nullptr);
    // A refused Add must leave no node behind, with or without a value.
    EXPECT_EQ(list->Count(), 0);
}

TEST_F(SortedList, ValuesFollowTheirKeys)
{
    auto a = Boxed(100);
    auto b = Boxed(200);
    AddInt(2, b.get());
    AddInt(1, a.get());
    // Stored without a value: GetValue gives null for it, and EnumerateValues still yields a null
    // in its place.
    AddInt(3);
    QuellarPtr<> value;
    EXPECT_EQ(list->GetValue(value, Boxed(2).get()).get(), b.get());
    EXPECT_EQ(list->GetValue(value, Boxed(3).get()), nullptr);
    QuellarPtr<EnumeratorInterface> values;
    // Values come in key order 1, 2, 3, not in the order 2, 1, 3 in which they were added.
    EXPECT_EQ(Drain(list->EnumerateValues(values, 0)), (std::vector<InterfaceView*>{a.get(), b.get(), nullptr}));
}

TEST_F(SortedList, IteratorsKeepTheTreeTheyWereMadeOn)
{
    for (int v : {2, 1, 3})
        AddInt(v);
    QuellarPtr<EnumeratorInterface> before;
    list->EnumerateKeys(before, 0);
    QuellarPtr<EnumeratorInterface> snapshot;
    // The 1 asks for a copy of the tree, whereas before shares the list's storage.
    list->EnumerateKeys(snapshot, 1);
    const SortedListStorage* shared = &StorageOf(list);

    // Since before still uses the tree, the list must leave it behind. It does so without copying,
    // so copies() below counts the snapshot alone, and before keeps shared valid.
    EXPECT_EQ(list->Clear(), 0);
    EXPECT_EQ(list->Count(), 0);
    AddInt(8);

    EXPECT_EQ(ValuesOf(Drain(before)), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(ValuesOf(Drain(snapshot)), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(shared->copies(), 1); // only the snapshot copied it

    auto backwards = QueryAs<BidirectionalEnumeratorInterface>(before);
    InterfaceView* current = nullptr;
    // Drain left this iterator past the last key, and stepping back from there lands on 3.
    EXPECT_EQ(backwards->MovePrev(), 0);
    EXPECT_EQ(static_cast<QuellarInt*>(backwards->Current(current))->Get(), 3);
}

TEST_F(SortedList, FreshIteratorOnAnEmptyListHasNothingBehindIt)
{
    QuellarPtr<EnumeratorInterface> keys;
    auto iterator = QueryAs<BidirectionalEnumeratorInterface>(list->EnumerateKeys(keys, 0));
    EXPECT_EQ(iterator->MovePrev(), -1);
    EXPECT_EQ(iterator->MoveNext(), 0);
}

TEST_F(SortedList, NewComparatorResortsKeysWithTheirValues)
{
    auto byAddress = Create<QuellarSmartSortedList>();
    std::vector<QuellarPtr<QuellarInt>> keys;
    std::vector<QuellarPtr<QuellarInt>> values;
    for (int v : {4, 1, 3, 2}) {
        keys.push_back(Boxed(v));
        values.push_back(Boxed(10 * v));
        ASSERT_EQ(byAddress->Add(keys.back().get(), values.back().get()), 0);
    }
    const SortedListStorage* before = &StorageOf(byAddress);
    EXPECT_EQ(byAddress->SetComparator(nullptr), 0); // the default order already holds
    // The same storage object shows that the list was not rebuilt.
    EXPECT_EQ(&StorageOf(byAddress), before);

    // Re-sorting must move each value along with its key: key 4 still leads to 40, although it now
    // stands last.
    EXPECT_EQ(byAddress->SetComparator(ints.get()), 0);
    QuellarPtr<EnumeratorInterface> sorted;
    EXPECT_EQ(ValuesOf(Drain(byAddress->EnumerateKeys(sorted, 0))), (std::vector<int32_t>{1, 2, 3, 4}));
    for (size_t i = 0; i < keys.size(); ++i) {
        QuellarPtr<> value;
        EXPECT_EQ(byAddress->GetValue(value, keys[i].get()).get(), values[i].get()) << i;
    }
    // One reference is in keys and one in the list; a third would mean that the tree from before
    // the re-sort still held the key.
    EXPECT_EQ(RefCount(keys[0].get()), 2);
}

// Remove matches by identity, an order the tree is not sorted by: every key must still be found,
// wherever it sits. The keys' addresses run opposite to their values, so an identity probe that
// gives up on the smaller side would miss keys in left subtrees.
TEST_F(SortedList, RemoveFindsEveryIdenticalKeyWhateverTheTreeOrder)
{
    std::vector<QuellarPtr<QuellarInt>> keys;
    for (int i = 0; i < 31; ++i)
        keys.push_back(Boxed(0));
    // std::greater is used because the built-in > gives no specified order for pointers to
    // unrelated objects.
    std::sort(keys.begin(), keys.end(),
        [](const auto& a, const auto& b) { return std::greater<QuellarInt*>()(a.get(), b.get()); });
    for (size_t i = 0; i < keys.size(); ++i) {
        // The value is set before the key goes in, since the tree places it by that value. The key
        // at the highest address gets 0 and the one at the lowest 30.
        keys[i]->Set(static_cast<int32_t>(i));
        list->AddKey(keys[i].get());
    }
    for (const auto& key : keys)
        ASSERT_EQ(list->Remove(key.get()), 0) << key->Get();
    EXPECT_EQ(list->Count(), 0);
    EXPECT_EQ(list->Remove(keys[0].get()), -15);
}

// Remove looks for the object in its run of equal keys first; an object whose value changed after
// it was added lies outside that run and must still be found, and every copy of it goes.
TEST_F(SortedList, RemoveTakesTheIdenticalKeyInsideOrOutsideItsRun)
{
    std::vector<QuellarPtr<QuellarInt>> keys;
    for (int v : {1, 5, 5, 5, 9})
        keys.push_back(AddInt(v));
    // The same object is now stored twice, with another 5 between: 1, first, middle, last, middle,
    // 9. One Remove must take both copies and leave the other two 5s.
    ASSERT_EQ(list->AddKey(keys[2].get()), 0); // the middle 5 twice
    EXPECT_EQ(list->Remove(keys[2].get()), 0);
    EXPECT_EQ(Keys(), (std::vector<InterfaceView*>{keys[0].get(), keys[1].get(), keys[3].get(), keys[4].get()}));
    keys[4]->Set(5); // now sorts among the 5s, but sits after them in the tree
    EXPECT_EQ(list->Remove(keys[4].get()), 0);
    // The object still sits in front of the 5s, but a search for 7 leads behind them, so the run
    // of equal keys does not contain it.
    keys[0]->Set(7);
    EXPECT_EQ(list->Remove(keys[0].get()), 0);
    EXPECT_EQ(Keys(), (std::vector<InterfaceView*>{keys[1].get(), keys[3].get()}));
    EXPECT_EQ(list->Remove(keys[0].get()), -15);
    EXPECT_TRUE(Balanced());
}

TEST_F(SortedList, EqualRunAtEitherEndOrBeyondTheKeys)
{
    for (int v : {2, 2, 4, 6, 6})
        AddInt(v);
    // The probes cover a run at the front, one at the back, a value below and one above the keys,
    // and the gap between 4 and 6.
    const struct {
        int32_t probe;
        std::vector<int32_t> run;
    } cases[] = {{2, {2, 2}}, {6, {6, 6}}, {1, {}}, {7, {}}, {5, {}}};
    for (const auto& c : cases) {
        QuellarPtr<EnumeratorInterface> run;
        list->EnumerateEqual(run, Boxed(c.probe).get());
        InterfaceView* current = nullptr;
        // Before the first MoveNext there is no current element, even if the run has some.
        EXPECT_EQ(run->Current(current), nullptr) << c.probe;
        EXPECT_EQ(ValuesOf(Drain(run.get())), c.run) << c.probe;
    }
}

TEST_F(SortedList, RandomInsertsAndRemovalsKeepTheTreeBalancedAndOrdered)
{
    std::mt19937 random(11);
    std::vector<QuellarPtr<QuellarInt>> present;
    for (int step = 0; step < 20'000; ++step) {
        // Inserting at 52 percent makes the list grow by about 0.04 keys a step, to roughly 800
        // after 20,000 steps. With only 400 possible values, equal keys become common.
        const bool insert = present.size() < 8 || random() % 100 < 52;
        if (insert) {
            present.push_back(AddInt(static_cast<int32_t>(random() % 400)));
        } else {
            const size_t victim = random() % present.size();
            // Remove takes every copy of an object, but AddInt boxes a new one each time, so
            // exactly one key goes and the counts stay in step.
            ASSERT_EQ(list->Remove(present[victim].get()), 0) << step;
            // The order of present does not matter, so the last entry fills the gap and nothing
            // has to be shifted.
            present[victim] = std::move(present.back());
            present.pop_back();
        }
        ASSERT_TRUE(Balanced()) << "step " << step;
        ASSERT_EQ(list->Count(), static_cast<int32_t>(present.size())) << step;
    }
}

// RemoveAll against a std::multimap model, with the tree ordered by value or by address and each
// removal matching by value, by identity or by the tree's own order: every key equal under the
// given comparator goes, wherever the tree's order put it. Key objects are reused, so one object
// can be stored several times.
TEST_F(SortedList, RemoveAllUnderAnyComparatorMatchesAMultimapModel)
{
    auto addresses = Create<ComparatorInterface>(QuellarPointerComparator::kPrimaryId);
    ASSERT_TRUE(addresses);
    std::vector<QuellarPtr<QuellarInt>> objects;
    // Each value from 0 to 5 belongs to four different objects, so matching by value and by
    // identity give different results.
    for (int32_t i = 0; i < 24; ++i)
        objects.push_back(Boxed(i % 6));
    // The model files each key under its value, and one object may appear in several entries.
    std::multimap<int32_t, InterfaceView*> model;
    bool byValue = true;
    const auto modelKeys = [&] {
        std::vector<InterfaceView*> keys;
        for (const auto& [value, key] : model)
            keys.push_back(key);
        return keys;
    };

    std::mt19937 random(7);
    for (int step = 0; step < 4'000; ++step) {
        // Out of 100 steps about 55 add a key, 42 remove and 3 switch the tree's order.
        const uint32_t action = random() % 100;
        QuellarInt* key = objects[random() % objects.size()].get();
        if (action < 55) {
            ASSERT_EQ(list->AddKey(key), 0);
            model.emplace(key->Get(), key);
        } else if (action < 97) {
            ComparatorInterface* const orders[] = {nullptr, ints.get(), addresses.get()};
            ComparatorInterface* order = orders[random() % 3];
            // A given comparator decides by itself: ints matches by value, addresses by identity.
            // Null falls back on the order the tree has at the moment.
            const bool matchValue = order ? order == ints.get() : byValue;
            // A fresh object with the same value is equal by value, never by identity.
            auto fresh = Boxed(key->Get());
            // About a quarter of the removals use the fresh object: by identity it matches nothing
            // and -15 is expected, by value it takes out the same keys as key would.
            InterfaceView* probe = random() % 4 == 0 ? static_cast<InterfaceView*>(fresh.get()) : key;
            const size_t before = model.size();
            std::erase_if(model, [&](const auto& entry) {
                return matchValue ? entry.first == key->Get() : entry.second == probe;
            });
            const ResultCode expected = model.size() < before ? 0 : -15;
            ASSERT_EQ(list->RemoveAll(probe, order), expected)
                << "step " << step << (byValue ? ", tree by value" : ", tree by address") << ", removal by "
                << (matchValue ? "value " : "identity ") << key->Get();
        } else {
            byValue = !byValue;
            ASSERT_EQ(list->SetComparator(byValue ? ints.get() : nullptr), 0);
        }
        ASSERT_EQ(list->Count(), static_cast<int32_t>(model.size())) << step;
        std::vector<InterfaceView*> keys = Keys();
        if (byValue) {
            // Only the values are compared in order; which of several equal keys comes first is
            // left open here.
            ASSERT_EQ(ValuesOf(keys), ValuesOf(modelKeys())) << step;
            // Balanced expects ascending values, so it can't be used while the tree is ordered by
            // address.
            ASSERT_TRUE(Balanced()) << step;
        }
        std::vector<InterfaceView*> expected = modelKeys();
        // Sorting both sides by address removes the difference in order, so the comparison shows
        // whether the list holds the same objects, each as many times as the model.
        std::sort(keys.begin(), keys.end());
        std::sort(expected.begin(), expected.end());
        ASSERT_EQ(keys, expected) << step;
    }
}
