/*
 * Tests a heap of boxed integers that is ordered by a comparator: pop order, result codes without
 * a comparator, re-ordering, removal, cloning and clearing. The fixture creates the heap and an
 * ascending comparator but does not join them, so a test calls SetComparator before it pushes.
 * PushAll boxes values and keeps its own reference to each in held; PopAll empties a heap into a
 * vector whose order is then checked. RefCount shows whether the heap took a reference or gave it
 * back.
 */
#include "kernel/container/Comparators.h"
#include "kernel/container/QuellarSmartHeap.h"
#include "tests/kernel/ContainerTestUtil.h"
#include "tests/support/ServicesFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

int32_t Descending(InterfaceView* a, InterfaceView* b)
{
    // The swapped arguments turn the order round: for a = 7 and b = 4 this compares 4 with 7, so 7
    // comes out first.
    return CompareInts(b, a);
}

using DescendingIntComparator = ComparatorObject<"DescendingIntComparator", 9001, &Descending>;

} // namespace

class SmartHeap : public ServicesFixture {
protected:
    void SetUp() override
    {
        ServicesFixture::SetUp();
        heap = Create<QuellarSmartHeap>();
        ascending = Create<ComparatorInterface>(QuellarIntComparator::kPrimaryId);
        ASSERT_TRUE(heap && ascending);
    }
    void TearDown() override
    {
        // The fixture gives up its references before the base TearDown runs.
        heap = nullptr;
        ascending = nullptr;
        held.clear();
        ServicesFixture::TearDown();
    }

    void PushAll(std::initializer_list<int32_t> values) { PushAll(std::vector<int32_t>(values)); }
    void PushAll(const std::vector<int32_t>& values)
    {
        for (int32_t value : values) {
            // The reference in held outlives the heap's own, so a count of 1 later means the heap
            // has let go of the value.
            held.push_back(Boxed(value));
            ASSERT_EQ(heap->Push(held.back().get()), 0);
        }
    }

    // Pops until the heap gives null.
    static std::vector<int32_t> PopAll(QuellarSmartHeap& from)
    {
        std::vector<int32_t> values;
        for (;;) {
            QuellarPtr<> top;
            if (!from.Pop(top))
                return values;
            // The cast is unchecked, so this helper fits only heaps that hold boxed integers.
            values.push_back(static_cast<QuellarInt*>(top.get())->Get());
        }
    }

    QuellarPtr<QuellarSmartHeap> heap;
    QuellarPtr<ComparatorInterface> ascending;
    std::vector<QuellarPtr<QuellarInt>> held;
};

TEST_F(SmartHeap, PopsInComparatorOrderThenNull)
{
    heap->SetComparator(ascending.get());
    PushAll({5, 3, 8, 1});
    QuellarPtr<> top;
    EXPECT_EQ(ValuesOf({heap->Peek(top).get()}), std::vector<int32_t>{1});
    EXPECT_EQ(heap->Count(), 4);
    // Enumeration shows the array, in heap order.
    QuellarPtr<EnumeratorInterface> elements;
    // Pushing 5, 3, 8, 1 gives 5, then 3 5, then 3 5 8; the 1 lands behind the 5 and moves up past
    // 5 and 3, which leaves 1 3 8 5.
    EXPECT_EQ(ValuesOf(Drain(heap->GetEnumerator(elements, 0))), (std::vector<int32_t>{1, 3, 8, 5}));

    EXPECT_EQ(PopAll(*heap), (std::vector<int32_t>{1, 3, 5, 8}));
    EXPECT_EQ(heap->Count(), 0);
    EXPECT_EQ(heap->Peek(top), nullptr);
}

TEST_F(SmartHeap, RandomValuesWithRepeatsComeOutSorted)
{
    heap->SetComparator(ascending.get());
    std::mt19937 random(7);
    std::vector<int32_t> values;
    // 200 draws from 50 possible values must contain repeats, and the fixed seed makes each run
    // draw the same ones.
    for (int i = 0; i < 200; ++i)
        values.push_back(static_cast<int32_t>(random() % 50));
    PushAll(values);
    std::sort(values.begin(), values.end());
    EXPECT_EQ(PopAll(*heap), values);
}

TEST_F(SmartHeap, WithoutComparatorOnlyCountAndSetComparatorWork)
{
    auto value = Boxed(1);
    EXPECT_EQ(heap->Push(value.get()), -11);
    EXPECT_EQ(heap->Count(), 0);
    EXPECT_EQ(heap->PushAll(nullptr), -11);
    EXPECT_EQ(heap->Clear(), -11);
    EXPECT_EQ(heap->RemoveAll(value.get(), nullptr), -11);
    QuellarPtr<> out;
    EXPECT_EQ(heap->Peek(out), nullptr);
    EXPECT_EQ(heap->Pop(out), nullptr);
    EXPECT_EQ(heap->Clone(out, 0), nullptr);
    QuellarPtr<EnumeratorInterface> elements;
    EXPECT_EQ(heap->GetEnumerator(elements, 0), nullptr);
    // A refused Push takes no reference, so only the local one is left.
    EXPECT_EQ(RefCount(value.get()), 1);
}

TEST_F(SmartHeap, ANewComparatorReordersAndTheSameOneDoesNot)
{
    EXPECT_EQ(heap->SetComparator(ascending.get()), -1); // nothing to re-order
    EXPECT_EQ(heap->SetComparator(ascending.get()), -1);
    PushAll({2, 7, 4});

    QuellarPtr<ComparatorInterface> descending(new DescendingIntComparator);
    // 0 reports that elements were re-ordered, unlike the -1 from the empty heap above.
    EXPECT_EQ(heap->SetComparator(descending.get()), 0);

    EXPECT_EQ(heap->Count(), 3);
    EXPECT_EQ(PopAll(*heap), (std::vector<int32_t>{7, 4, 2}));
}

// Dropping the comparator used to empty the heap: the re-ordering path cleared the array and
// could not push the elements back without a comparator.
TEST_F(SmartHeap, DroppingTheComparatorKeepsTheElementsForTheNextOne)
{
    heap->SetComparator(ascending.get());
    PushAll({2, 7, 4});

    EXPECT_EQ(heap->SetComparator(nullptr), -1);
    EXPECT_EQ(heap->Count(), 3);
    // The three elements stay counted, but a new one has no order to be placed by and is refused.
    EXPECT_EQ(heap->Push(held[0].get()), -11);

    QuellarPtr<ComparatorInterface> descending(new DescendingIntComparator);
    EXPECT_EQ(heap->SetComparator(descending.get()), 0);
    EXPECT_EQ(PopAll(*heap), (std::vector<int32_t>{7, 4, 2}));
}

TEST_F(SmartHeap, RemoveAllTakesEveryMatchAndKeepsTheOrder)
{
    heap->SetComparator(ascending.get());
    std::vector<int32_t> values(30);
    // 17 and 30 share no factor, so each value from 0 to 29 appears once, in mixed order: 0, 17,
    // 4, 21 and so on.
    for (int32_t i = 0; i < 30; ++i)
        values[i] = (i * 17) % 30;
    PushAll(values);
    auto twice = Boxed(13);
    heap->Push(twice.get());
    heap->Push(twice.get());
    // One reference is the local one, and each of the two pushes added another.
    ASSERT_EQ(RefCount(twice.get()), 3);

    // A null comparator matches by identity: both pushes of this object go, while the other boxed
    // 13 stays among the 30.
    EXPECT_EQ(heap->RemoveAll(twice.get(), nullptr), 0);
    EXPECT_EQ(RefCount(twice.get()), 1);
    EXPECT_EQ(heap->RemoveAll(twice.get(), nullptr), -15);
    EXPECT_EQ(heap->Count(), 30);

    // With a comparator, elements of equal value match: the boxed 13 among the values goes.
    EXPECT_EQ(heap->RemoveAll(twice.get(), ascending.get()), 0);
    std::vector<int32_t> expected;
    for (int32_t i = 0; i < 30; ++i) {
        if (i != 13)
            expected.push_back(i);
    }
    EXPECT_EQ(PopAll(*heap), expected);
}

TEST_F(SmartHeap, ShallowCloneTakesTheComparatorAndCopiesOnChange)
{
    heap->SetComparator(ascending.get());
    PushAll({5, 3});
    QuellarPtr<> copy;
    auto clone = QueryAs<QuellarSmartHeap>(heap->Clone(copy, 0));
    ASSERT_TRUE(clone);

    auto one = Boxed(1);
    EXPECT_EQ(clone->Push(one.get()), 0);

    // Popping the original down to empty must not take elements from the clone, which is drained
    // only afterwards.
    EXPECT_EQ(PopAll(*heap), (std::vector<int32_t>{3, 5}));
    EXPECT_EQ(PopAll(*clone), (std::vector<int32_t>{1, 3, 5}));
}

TEST_F(SmartHeap, ClearAndLastPopEmptyTheHeap)
{
    heap->SetComparator(ascending.get());
    PushAll({4});
    QuellarPtr<> top;
    EXPECT_EQ(ValuesOf({heap->Pop(top).get()}), std::vector<int32_t>{4});
    EXPECT_EQ(heap->Count(), 0);
    PushAll({6, 2});
    EXPECT_EQ(heap->Clear(), 0);
    EXPECT_EQ(heap->Count(), 0);
    // top still holds the popped 4, which would raise its count to 2 in the check below.
    top = nullptr;
    EXPECT_TRUE(std::all_of(held.begin(), held.end(), [](const auto& value) { return RefCount(value.get()) == 1; }));
}
