/*
 * Tests a reference-counted array that shares its storage with enumerators and shallow clones and
 * copies it when a change meets another holder. The fixture gives each test a new array and a pool
 * of six elements. Tests work through the interface, compare contents by pointer and read
 * reference counts to see who still holds an element. Where contents cannot show it, they look
 * into the implementing object at its storage, lock and cached enumerator. Result codes are plain
 * numbers, 0 for success and negative for a refusal.
 */
#include "kernel/container/Comparators.h"
#include "kernel/container/SmartArrayObject.h"
#include "tests/kernel/ContainerTestUtil.h"
#include "tests/support/ServicesFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>
#include <thread>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

QuellarSmartArrayObject& ObjectOf(const QuellarPtr<QuellarSmartArray>& array)
{
    return *static_cast<QuellarSmartArrayObject*>(array.get());
}

// Reads by index rather than through an enumerator, so that the check itself neither shares the
// storage nor takes the cached enumerator. The pointers returned hold no reference; something else
// must keep the elements alive.
std::vector<InterfaceView*> Contents(const QuellarPtr<QuellarSmartArray>& array)
{
    std::vector<InterfaceView*> contents;
    for (int32_t i = 0; i < array->Count(); ++i) {
        QuellarPtr<> element;
        contents.push_back(array->GetAt(element, i).get());
    }
    return contents;
}

// With deep 0 the clone shares the storage until one side changes, with 1 it gets its own copy.
// The untyped reference ends on return, leaving the result as the clone's holder.
QuellarPtr<QuellarSmartArray> CloneOf(const QuellarPtr<QuellarSmartArray>& array, int32_t deep)
{
    QuellarPtr<> copy;
    array->Clone(copy, deep);
    return QueryAs<QuellarSmartArray>(copy);
}

} // namespace

class SmartArray : public ServicesFixture {
protected:
    void SetUp() override
    {
        ServicesFixture::SetUp();
        array = Create<QuellarSmartArray>();
        ASSERT_TRUE(array);
    }
    // The array goes first, so that it and its references to the elements end while the services
    // are still up.
    void TearDown() override
    {
        array = nullptr;
        ServicesFixture::TearDown();
    }

    void Fill(std::initializer_list<int> indexes)
    {
        for (int i : indexes)
            array->Add(e[i]);
    }
    // A negative index stands for a null slot: Of({0, 1, -1, -1}) describes two elements followed
    // by two empty slots.
    std::vector<InterfaceView*> Of(std::initializer_list<int> indexes)
    {
        std::vector<InterfaceView*> elements;
        for (int i : indexes)
            elements.push_back(i < 0 ? nullptr : e[i]);
        return elements;
    }

    Elements e{6};
    QuellarPtr<QuellarSmartArray> array;
};

// The enumerator holds the storage, so the first Add must give the array a copy and leave the old
// table with two elements. The second Add finds that copy unshared and changes it in place.
TEST_F(SmartArray, EnumeratorKeepsTheOldElementsAndTheStorageIsCopiedOnce)
{
    Fill({0, 1});
    QuellarPtr<EnumeratorInterface> enumerator;
    array->GetEnumerator(enumerator, 0);
    // Taken before the changes, because the array then moves to another storage; the enumerator
    // keeps this one alive for the check of copies() below.
    const ArrayStorage* shared = ObjectOf(array).storage();

    array->Add(e[2]);
    array->Add(e[3]);

    EXPECT_EQ(Drain(enumerator), Of({0, 1}));
    EXPECT_EQ(Contents(array), Of({0, 1, 2, 3}));
    EXPECT_EQ(shared->copies(), 1);
    EXPECT_EQ(ObjectOf(array).storage()->copies(), 0);
}

TEST_F(SmartArray, DeepCloneAndSnapshotEnumeratorOwnTheirCopies)
{
    Fill({0, 1});
    auto deep = CloneOf(array, 1);
    EXPECT_NE(ObjectOf(deep).storage(), ObjectOf(array).storage());
    QuellarPtr<EnumeratorInterface> snapshot;
    array->GetEnumerator(snapshot, 1);
    const int32_t copiesBefore = ObjectOf(array).storage()->copies();

    array->Add(e[2]); // nothing else holds the storage: changed in place
    EXPECT_EQ(ObjectOf(array).storage()->copies(), copiesBefore);
    EXPECT_EQ(Drain(snapshot), Of({0, 1}));
    EXPECT_EQ(Contents(deep), Of({0, 1}));
    EXPECT_EQ(RefCount(e[0]), 4); // test, array, deep clone, snapshot
}

// Past either end there is no current element, and the next step enters from the other side.
// MoveNext answers 1 or 0 but MovePrev 0 or -5, so 0 means failure from one and success from the
// other.
TEST_F(SmartArray, EnumerationWrapsAroundInBothDirections)
{
    Fill({0, 1});
    QuellarPtr<EnumeratorInterface> forward;
    array->GetEnumerator(forward, 0);
    auto both = QueryAs<BidirectionalEnumeratorInterface>(forward);
    ASSERT_TRUE(both);
    InterfaceView* current = nullptr;

    EXPECT_EQ(both->Current(current), nullptr);
    EXPECT_EQ(both->MoveNext(), 1);
    EXPECT_EQ(both->MoveNext(), 1);
    EXPECT_EQ(both->Current(current), e[1]);
    EXPECT_EQ(both->MoveNext(), 0);
    EXPECT_EQ(both->Current(current), nullptr);
    EXPECT_EQ(both->MoveNext(), 1);
    EXPECT_EQ(both->Current(current), e[0]);

    // The walk stands on e[0]: one step back leaves the elements with -5, the next comes in from
    // the far end at e[1].
    EXPECT_EQ(both->MovePrev(), -5);
    EXPECT_EQ(both->MovePrev(), 0);
    EXPECT_EQ(both->Current(current), e[1]);
    EXPECT_EQ(both->Reset(), 0);
    EXPECT_EQ(both->Current(current), nullptr);
}

TEST_F(SmartArray, EmptyArrayEnumeratorHasNothingEitherWay)
{
    QuellarPtr<EnumeratorInterface> enumerator;
    array->GetEnumerator(enumerator, 0);
    auto both = QueryAs<BidirectionalEnumeratorInterface>(enumerator);
    EXPECT_EQ(both->MoveNext(), 0);
    EXPECT_EQ(both->MovePrev(), -5);
}

// While first is in use the array has to make another enumerator; after both are released it is
// the second that comes back, rewound to the start.
TEST_F(SmartArray, CachedEnumeratorIsReusedOnlyWhenNobodyHoldsIt)
{
    Fill({0, 1});
    QuellarPtr<EnumeratorInterface> first;
    QuellarPtr<EnumeratorInterface> second;
    array->GetEnumerator(first, 0);
    array->GetEnumerator(second, 0);
    EXPECT_NE(first.get(), second.get());
    second->MoveNext();
    // A bare address for comparing after the release. A counted pointer would be a holder itself
    // and keep the array from handing the enumerator out again.
    EnumeratorInterface* secondView = second.get();

    first = nullptr;
    second = nullptr;
    QuellarPtr<EnumeratorInterface> third;
    array->GetEnumerator(third, 0);
    EXPECT_EQ(third.get(), secondView);
    InterfaceView* current = nullptr;
    EXPECT_EQ(third->Current(current), nullptr); // reset
    EXPECT_EQ(Drain(third), Of({0, 1}));
}

// A released enumerator stays with the array but lets go of the storage, so Add finds no sharer
// and works in place.
TEST_F(SmartArray, IdleCachedEnumeratorNeverForcesACopy)
{
    Fill({0});
    {
        QuellarPtr<EnumeratorInterface> used;
        array->GetEnumerator(used, 0);
        Drain(used);
    }
    const ArrayStorage* storage = ObjectOf(array).storage();
    array->Add(e[1]);
    EXPECT_EQ(ObjectOf(array).storage(), storage);
    EXPECT_EQ(storage->copies(), 0);
    EXPECT_EQ(ObjectOf(array).cachedEnumerator()->storage(), nullptr);

    // Destroying the array takes its idle enumerator along: nothing keeps the elements.
    array = nullptr;
    EXPECT_TRUE(e.OnlyHeldHere());
}

// Walk, remove the current element, release the walk: the element dies with the walk, not when
// the array next changes.
TEST_F(SmartArray, ReleasedEnumeratorLetsGoOfRemovedElements)
{
    std::atomic<int> destroyed{0};
    {
        QuellarPtr<> walked(static_cast<FakeView*>(new FakeObject("Walked", 900, {}, &destroyed)));
        array->Add(walked.get());
    }
    Fill({0});
    QuellarPtr<EnumeratorInterface> enumerator;
    array->GetEnumerator(enumerator, 0);
    ASSERT_EQ(enumerator->MoveNext(), 1);
    InterfaceView* current = nullptr;
    // The enumerator shares the storage, so the removal works on a copy and the old table still
    // holds the element. Current gives a bare pointer, which adds no reference that would delay
    // the destruction.
    ASSERT_EQ(array->RemoveAt(array->IndexOf(enumerator->Current(current), nullptr)), 0);
    EXPECT_EQ(destroyed.load(), 0); // the walk still shows it
    enumerator = nullptr;
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(ObjectOf(array).cachedEnumerator()->storage(), nullptr);

    // The idle enumerator is handed out again, on the current elements.
    array->GetEnumerator(enumerator, 0);
    EXPECT_EQ(Drain(enumerator), Of({0}));
    enumerator = nullptr;
    array = nullptr;
    EXPECT_TRUE(e.OnlyHeldHere());
}

// Every operation that drops an element, or the old value of its out-parameter, does so after
// unlocking: the element's destructor calls back into the array.
TEST_F(SmartArray, ElementsAreReleasedAfterTheLock)
{
    struct Case {
        const char* name;
        bool stored; // the element is in the array (else only in out)
        std::function<void(QuellarSmartArray&, QuellarPtr<>&)> drop;
    };
    // The stored cases start with the callback element in slot 0 and e[0] in slot 1, the others
    // with e[0] alone and the callback element as the old value of out. RemoveAll gets its
    // argument as a bare pointer from GetBuffer, so the array's reference is still the last.
    const Case cases[] = {
        {"RemoveAt", true, [](QuellarSmartArray& a, QuellarPtr<>&) { a.RemoveAt(0); }},
        {"RemoveRange", true, [](QuellarSmartArray& a, QuellarPtr<>&) { a.RemoveRange(0, 2); }},
        {"SetCount", true, [](QuellarSmartArray& a, QuellarPtr<>&) { a.SetCount(0); }},
        {"SetAt", true, [](QuellarSmartArray& a, QuellarPtr<>&) { a.SetAt(0, nullptr); }},
        {"RemoveAll", true, [](QuellarSmartArray& a, QuellarPtr<>&) { a.RemoveAll(a.GetBuffer()[0], nullptr); }},
        {"Clear", true, [](QuellarSmartArray& a, QuellarPtr<>&) { a.Clear(); }},
        {"GetAt", false, [](QuellarSmartArray& a, QuellarPtr<>& out) { a.GetAt(out, 0); }},
        {"GetFirst", false, [](QuellarSmartArray& a, QuellarPtr<>& out) { a.GetFirst(out); }},
        {"GetLast", false, [](QuellarSmartArray& a, QuellarPtr<>& out) { a.GetLast(out); }},
        {"PopFirst", false, [](QuellarSmartArray& a, QuellarPtr<>& out) { a.PopFirst(out); }},
        {"PopLast", false, [](QuellarSmartArray& a, QuellarPtr<>& out) { a.PopLast(out); }},
        {"Clone", false, [](QuellarSmartArray& a, QuellarPtr<>& out) { a.Clone(out, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        array = Create<QuellarSmartArray>();
        // Stays -1 if the destructor does not run during the operation, so that a kept element
        // fails both checks below.
        int32_t seenCount = -1;
        int32_t lockersSeen = -1;
        QuellarPtr<> out;
        {
            QuellarPtr<> element = CallbackElement::Make([&] {
                lockersSeen = ObjectOf(array).lock().lockers();
                seenCount = array->Count();
            });
            if (c.stored)
                array->Add(element.get());
            else
                out = element;
        }
        // Needed by both kinds: RemoveRange(0, 2) must find a second slot, and the getters and
        // pops need an element that displaces the old value of out.
        array->Add(e[0]);
        c.drop(*array, out);
        EXPECT_EQ(lockersSeen, 0);
        EXPECT_GE(seenCount, 0);
    }
}

// A count whose table does not fit a block fails with nothing changed, instead of wrapping into
// a small table that the null slots overrun.
TEST_F(SmartArray, SetCountBeyondAnyTableFails)
{
    Fill({0, 1});
    // With 8-byte slots, 268,435,456 of them take 2^31 bytes, one more than a signed 32-bit size
    // can hold. INT32_MAX is the largest count a caller can pass.
    for (int32_t count : {268'435'456, INT32_MAX}) {
        EXPECT_EQ(array->SetCount(count), -1) << count;
        EXPECT_EQ(Contents(array), Of({0, 1})) << count;
    }
}

TEST_F(SmartArray, EnumeratorInUseOutlivesItsArray)
{
    Fill({0, 1});
    QuellarPtr<EnumeratorInterface> enumerator;
    array->GetEnumerator(enumerator, 0);
    array = nullptr;
    EXPECT_EQ(Drain(enumerator), Of({0, 1}));
    enumerator = nullptr;
    EXPECT_TRUE(e.OnlyHeldHere());
}

// Valid indexes run from -1, the front, to Count() - 1, the end. With two elements, 1 appends and
// 2 is already refused with -5.
TEST_F(SmartArray, InsertAfterAcceptsMinusOneToLastIndex)
{
    struct Case {
        int32_t index;
        ResultCode result;
        std::vector<int> after;
    };
    const Case cases[] = {
        {1, 0, {0, 1, 5}},
        {-1, 0, {5, 0, 1}},
        {0, 0, {0, 5, 1}},
        {2, -5, {0, 1}},
        {-2, -5, {0, 1}},
    };
    for (const Case& c : cases) {
        array->Clear();
        Fill({0, 1});
        EXPECT_EQ(array->InsertAfter(e[5], c.index), c.result) << c.index;
        std::vector<InterfaceView*> expected;
        for (int i : c.after)
            expected.push_back(e[i]);
        EXPECT_EQ(Contents(array), expected) << c.index;
    }
    array->Clear();
    EXPECT_EQ(array->InsertAfter(e[0], -1), 0);
    EXPECT_EQ(Contents(array), Of({0}));
}

TEST_F(SmartArray, RangeChecksOfIndexedOperations)
{
    Fill({0, 1, 2});
    EXPECT_EQ(array->RemoveRange(0, 0), 0);
    // Three elements from index 1 would reach index 3, past the last slot 2; RemoveRange(1, 2)
    // further down ends exactly on it and succeeds.
    EXPECT_EQ(array->RemoveRange(1, 3), -5);
    EXPECT_EQ(array->RemoveRange(-1, 1), -5);
    EXPECT_EQ(array->RemoveRange(0, -1), -5);
    EXPECT_EQ(array->RemoveAt(3), -5);
    EXPECT_EQ(array->RemoveAt(-1), -5);
    EXPECT_EQ(array->SetAt(3, e[4]), -5);
    QuellarPtr<> out = QuellarPtr<>(e[5]);
    EXPECT_EQ(array->GetAt(out, 3), nullptr);
    EXPECT_EQ(array->GetAt(out, -1), nullptr);
    EXPECT_EQ(Contents(array), Of({0, 1, 2}));

    EXPECT_EQ(array->RemoveRange(1, 2), 0);
    EXPECT_EQ(array->SetAt(0, e[4]), 0);
    EXPECT_EQ(Contents(array), Of({4}));
    EXPECT_EQ(RefCount(e[0]), 1);
    EXPECT_EQ(RefCount(e[2]), 1);
}

// Two elements grow to four with null slots, then shrink to one, which drops the array's reference
// to e[1]. A negative count is a bad argument, -13, while one too large fails with -1.
TEST_F(SmartArray, SetCountGrowsWithNullsAndReleasesWhenShrinking)
{
    Fill({0, 1});
    EXPECT_EQ(array->SetCount(4), 0);
    EXPECT_EQ(Contents(array), Of({0, 1, -1, -1}));
    EXPECT_EQ(array->SetCount(1), 0);
    EXPECT_EQ(Contents(array), Of({0}));
    EXPECT_EQ(RefCount(e[1]), 1);
    EXPECT_EQ(array->SetCount(-1), -13);
}

TEST_F(SmartArray, IndexOfGivesTheFirstMatch)
{
    EXPECT_EQ(array->IndexOf(e[0], nullptr), -1);
    Fill({1, 0, 2, 0});
    EXPECT_EQ(array->IndexOf(e[0], nullptr), 1);
    EXPECT_EQ(array->IndexOf(e[3], nullptr), -1);

    // Two boxes of 7 are separate objects, so identity would miss; the integer comparator finds
    // the stored one by value at index 1.
    auto ints = Create<ComparatorInterface>(QuellarIntComparator::kPrimaryId);
    array->Clear();
    array->Add(Boxed(4).get());
    array->Add(Boxed(7).get());
    EXPECT_EQ(array->IndexOf(Boxed(7).get(), ints.get()), 1);
}

TEST_F(SmartArray, RemoveAllKeepsTheOrderOfTheOthers)
{
    Fill({0, 1, 0, 2});
    EXPECT_EQ(array->RemoveAll(e[0], nullptr), 0);
    EXPECT_EQ(Contents(array), Of({1, 2}));
    EXPECT_EQ(RefCount(e[0]), 1);
    EXPECT_EQ(array->RemoveAll(e[0], nullptr), -15);
}

// The new element is the first argument, the existing one the second, and null there means the
// front. {0, 1} becomes {0, 2, 1}, then {3, 0, 2, 1}; e[5] is not stored, so e[4] is not added.
TEST_F(SmartArray, InsertAfterObjectFindsExistingByIdentity)
{
    Fill({0, 1});
    EXPECT_EQ(array->InsertAfterObject(e[2], e[0]), 0);
    EXPECT_EQ(array->InsertAfterObject(e[3], nullptr), 0);
    EXPECT_EQ(array->InsertAfterObject(e[4], e[5]), -15);
    EXPECT_EQ(Contents(array), Of({3, 0, 2, 1}));
}

TEST_F(SmartArray, QueueAndStackEnds)
{
    QuellarPtr<> out;
    EXPECT_EQ(array->PopFirst(out), nullptr);
    EXPECT_EQ(array->PopLast(out), nullptr);
    EXPECT_EQ(array->GetFirst(out), nullptr);
    EXPECT_EQ(array->GetLast(out), nullptr);

    Fill({0, 1, 2});
    EXPECT_EQ(array->GetFirst(out).get(), e[0]);
    EXPECT_EQ(array->GetLast(out).get(), e[2]);
    EXPECT_EQ(array->PopFirst(out).get(), e[0]);
    EXPECT_EQ(RefCount(e[0]), 2); // the test and out: the array let go
    EXPECT_EQ(array->PopLast(out).get(), e[2]);
    EXPECT_EQ(Contents(array), Of({1}));
    out = nullptr;
    EXPECT_EQ(RefCount(e[0]), 1);
    EXPECT_EQ(RefCount(e[2]), 1);
}

// The same enumerator serves two AddAll calls and yields its elements both times. Sharing the
// array's table, it adds no references of its own.
TEST_F(SmartArray, BufferShowsTheSlotsAndAddAllReadsAnyEnumerator)
{
    Fill({0, 1});
    auto other = Create<QuellarSmartArray>();
    QuellarPtr<EnumeratorInterface> source;
    array->GetEnumerator(source, 0);
    EXPECT_EQ(other->AddAll(source.get()), 0);
    EXPECT_EQ(other->AddAll(source.get()), 0);
    // Has to be fatal: the lines below read four slots straight from the buffer and would overrun
    // a shorter table.
    ASSERT_EQ(other->Count(), 4);
    InterfaceView* const* slots = other->GetBuffer();
    EXPECT_EQ(std::vector<InterfaceView*>(slots, slots + 4), Of({0, 1, 0, 1}));
    EXPECT_EQ(RefCount(e[0]), 4); // the test, the array and twice the other array
}

TEST_F(SmartArray, SortOrdersBoxedIntegers)
{
    auto ints = Create<ComparatorInterface>(QuellarIntComparator::kPrimaryId);
    for (int v : {3, 1, 2})
        array->Add(Boxed(v).get());
    EXPECT_EQ(array->Sort(ints.get()), 0);
    EXPECT_EQ(ValuesOf(Contents(array)), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(array->Sort(nullptr), -13);
}

// The fixed seed repeats the same input on each run. 10,000 draws from the 2,000 values between
// -1,000 and 999 must contain duplicates, so equal elements get compared too.
TEST_F(SmartArray, SortOfManyRandomValuesKeepsEveryReference)
{
    auto ints = Create<ComparatorInterface>(QuellarIntComparator::kPrimaryId);
    std::mt19937 random(7);
    std::vector<QuellarPtr<QuellarInt>> values;
    for (int i = 0; i < 10'000; ++i) {
        values.push_back(Boxed(static_cast<int32_t>(random() % 2'000) - 1'000));
        array->Add(values.back().get());
    }
    // Already sorted and all-equal runs are the classic worst cases of a quicksort.
    for (int i = 0; i < 500; ++i)
        array->Add(values[0].get());

    ASSERT_EQ(array->Sort(ints.get()), 0);
    const std::vector<int32_t> sorted = ValuesOf(Contents(array));
    EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
    ASSERT_EQ(array->Sort(ints.get()), 0);
    EXPECT_EQ(ValuesOf(Contents(array)), sorted);
    // One reference in values, one from the first loop and 500 from the repeats make 502; each
    // other box has one in values and one in the array.
    EXPECT_EQ(RefCount(values[0].get()), 502);
    for (size_t i = 1; i < values.size(); ++i)
        ASSERT_EQ(RefCount(values[i].get()), 2) << i;
}

// The clone shares the storage, so Clear must detach the array from it instead of emptying it in
// place.
TEST_F(SmartArray, ClearLeavesSharersTheirElements)
{
    Fill({0, 1});
    auto clone = CloneOf(array, 0);
    EXPECT_EQ(array->Clear(), 0);
    EXPECT_EQ(array->Count(), 0);
    EXPECT_EQ(Contents(clone), Of({0, 1}));
    clone = nullptr;
    EXPECT_TRUE(e.OnlyHeldHere());
}

// Clearing an empty array is a routine housekeeping step: it keeps the table it has.
TEST_F(SmartArray, ClearOfAnEmptyArrayKeepsItsStorage)
{
    const ArrayStorage* storage = ObjectOf(array).storage();
    EXPECT_EQ(array->Clear(), 0);
    EXPECT_EQ(ObjectOf(array).storage(), storage);

    Fill({0});
    ASSERT_EQ(array->RemoveAt(0), 0);
    // Read again, because adding and removing may have replaced the storage.
    storage = ObjectOf(array).storage();
    EXPECT_EQ(array->Clear(), 0);
    EXPECT_EQ(ObjectOf(array).storage(), storage);
    EXPECT_EQ(array->Count(), 0);
}

// Four threads add while four others enumerate and release their enumerators; the cached
// enumerator changes hands all the time.
TEST_F(SmartArray, ConcurrentAddsAndEnumerations)
{
    constexpr int kPerThread = 2'000;
    Elements pool(4);
    std::atomic<bool> adding{true};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i)
                array->Add(pool[static_cast<size_t>(t)]);
        });
    }
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Runs at least once, even if the adders finish before this thread starts.
            do {
                QuellarPtr<EnumeratorInterface> enumerator;
                array->GetEnumerator(enumerator, 0);
                for (InterfaceView* element : Drain(enumerator))
                    ASSERT_NE(element, nullptr);
            } while (adding.load());
        });
    }
    // Adders first, then the flag, then the readers: joining a reader while adding is still true
    // would wait forever.
    for (int t = 0; t < 4; ++t)
        threads[static_cast<size_t>(t)].join();
    adding = false;
    for (size_t t = 4; t < threads.size(); ++t)
        threads[t].join();

    EXPECT_EQ(array->Count(), 4 * kPerThread);
    array = nullptr;
    EXPECT_TRUE(pool.OnlyHeldHere());
}

// The array is only read here; each thread changes its own clone, which must copy first. Thread 0
// turns {0, 1, 2} into {1, 2, 3} and thread 1 into {1, 2, 4}, while both start from the same
// storage.
TEST_F(SmartArray, ConcurrentShallowClonesChangeIndependently)
{
    Fill({0, 1, 2});
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                auto clone = CloneOf(array, 0);
                clone->Add(e[3 + t]);
                clone->RemoveAt(0);
                ASSERT_EQ(Contents(clone), Of({1, 2, 3 + t}));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(Contents(array), Of({0, 1, 2}));
    array = nullptr;
    EXPECT_TRUE(e.OnlyHeldHere());
}
