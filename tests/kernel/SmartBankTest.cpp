/*
 * Tests two key-value containers that share most of their interface but differ in order. The first
 * replaces a value under its key and, given a comparator, enumerates by key order; the second
 * keeps insertion order, which lets it return to an earlier checkpoint by cutting off its tail.
 * The template helpers read keys, values and clones from both, and the tests compare them by
 * pointer or by boxed value.
 */
#include "kernel/container/Comparators.h"
#include "kernel/container/QuellarSmartBank.h"
#include "tests/kernel/ContainerTestUtil.h"
#include "tests/support/StringFixture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

template<class Bank>
std::vector<InterfaceView*> Keys(Bank& bank)
{
    QuellarPtr<EnumeratorInterface> keys;
    return Drain(bank.EnumerateKeys(keys, 0));
}

template<class Bank>
std::vector<InterfaceView*> Values(Bank& bank)
{
    QuellarPtr<EnumeratorInterface> values;
    return Drain(bank.EnumerateValues(values, 0));
}

// Gives null for an absent key. The result holds no reference, so the bank or the test must keep
// the value alive.
template<class Bank>
InterfaceView* ValueOf(Bank& bank, InterfaceView* key)
{
    QuellarPtr<> value;
    return bank.Get(value, key).get();
}

template<class Bank>
QuellarPtr<Bank> CloneOf(Bank& bank, int32_t deep)
{
    QuellarPtr<> copy;
    bank.Clone(copy, deep);
    return QueryAs<Bank>(copy);
}

} // namespace

class SmartBank : public StringFixture {
protected:
    void SetUp() override
    {
        StringFixture::SetUp();
        bank = Create<BankInterface>();
        ASSERT_TRUE(bank);
    }
    void TearDown() override
    {
        bank = nullptr;
        StringFixture::TearDown();
    }

    Elements e{6};
    QuellarPtr<BankInterface> bank;
};

TEST_F(SmartBank, SetOfAPresentKeyReplacesItsValue)
{
    EXPECT_EQ(bank->Set(e[0], e[1]), 0);
    EXPECT_EQ(bank->Set(e[0], e[2]), 0);
    EXPECT_EQ(bank->Count(), 1);
    EXPECT_EQ(ValueOf(*bank, e[0]), e[2]);
    EXPECT_EQ(RefCount(e[1]), 1); // the replaced value was released
    EXPECT_EQ(ValueOf(*bank, e[3]), nullptr);
}

// The comparator decides both identity and order: the second "pear" is a different object but
// replaces the first one's value, and "apple" comes first although it was stored later. Values
// follow the order of their keys.
TEST_F(SmartBank, StringKeysMatchByTextAndEnumerateInTextOrder)
{
    auto order = Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId);
    EXPECT_EQ(bank->SetKeyComparator(order.get()), 0);
    auto pear = Make16(u"pear");
    auto apple = Make16(u"apple");
    bank->Set(pear.get(), e[0]);
    bank->Set(apple.get(), e[1]);
    bank->Set(Make16(u"pear").get(), e[2]); // another object with the same text

    EXPECT_EQ(bank->Count(), 2);
    EXPECT_EQ(ValueOf(*bank, Make16(u"pear").get()), e[2]);
    const auto keys = Keys(*bank);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(TextOf(UStringPtr(static_cast<QuellarUString*>(keys[0]))), u"apple");
    EXPECT_EQ(TextOf(UStringPtr(static_cast<QuellarUString*>(keys[1]))), u"pear");
    EXPECT_EQ(Values(*bank), (std::vector<InterfaceView*>{e[1], e[2]}));
}

// Two kinds of refusal: -15 for a key that is not stored, -13 for a null key, whatever the bank
// holds.
TEST_F(SmartBank, AbsentAndNullKeysAreRefused)
{
    bank->Set(e[0], e[1]);
    EXPECT_EQ(bank->Remove(e[2]), -15);
    EXPECT_EQ(bank->Set(nullptr, e[1]), -13);
    EXPECT_EQ(bank->Remove(nullptr), -13);
    EXPECT_EQ(bank->Remove(e[0]), 0);
    EXPECT_EQ(bank->Count(), 0);
}

// The comparator arrives after the entries, so the bank has to reorder what it already holds and
// move the values along: 3, 1, 2 becomes 1, 2, 3 with e[1], e[2], e[3].
TEST_F(SmartBank, ANewKeyOrderKeepsEachValueWithItsKey)
{
    auto three = Boxed(3);
    auto one = Boxed(1);
    auto two = Boxed(2);
    bank->Set(three.get(), e[3]);
    bank->Set(one.get(), e[1]);
    bank->Set(two.get(), e[2]);

    auto order = Create<ComparatorInterface>(QuellarIntComparator::kPrimaryId);
    bank->SetKeyComparator(order.get());

    EXPECT_EQ(ValuesOf(Keys(*bank)), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(Values(*bank), (std::vector<InterfaceView*>{e[1], e[2], e[3]}));
    EXPECT_EQ(ValueOf(*bank, Boxed(2).get()), e[2]);
}

// The clone and the enumerator both start on the bank's contents; a change to either bank must
// reach neither the other bank nor the running walk.
TEST_F(SmartBank, ShallowCloneAndEnumeratorKeepTheirContents)
{
    bank->Set(e[0], e[1]);
    auto clone = CloneOf(*bank, 0);
    ASSERT_TRUE(clone);
    QuellarPtr<EnumeratorInterface> before;
    bank->EnumerateKeys(before, 0);

    clone->Set(e[2], e[3]);
    bank->Remove(e[0]);

    EXPECT_EQ(bank->Count(), 0);
    EXPECT_EQ(clone->Count(), 2);
    EXPECT_EQ(ValueOf(*clone, e[0]), e[1]);
    EXPECT_EQ(Drain(before), (std::vector<InterfaceView*>{e[0]}));
    EXPECT_EQ(bank->Clear(), 0);
}

class SimpleBank : public StringFixture {
protected:
    void SetUp() override
    {
        StringFixture::SetUp();
        bank = Create<QuellarSmartSimpleBank>();
        ASSERT_TRUE(bank);
    }
    void TearDown() override
    {
        bank = nullptr;
        StringFixture::TearDown();
    }

    std::vector<InterfaceView*> Of(std::initializer_list<int> indexes)
    {
        std::vector<InterfaceView*> elements;
        for (int i : indexes)
            elements.push_back(e[i]);
        return elements;
    }

    Elements e{8};
    QuellarPtr<QuellarSmartSimpleBank> bank;
};

// A checkpoint is the entry count, meaningful as long as entries are only appended. Setting e[0]
// again takes it from the front and appends it, {0, 1, 2} becoming {1, 2, 0}, so a count no longer
// tells old from new: GetCheckpoint gives -1 and even TruncateTo(3) is refused.
TEST_F(SimpleBank, SetOfAPresentKeyMovesItToTheEndAndSpoilsTheCheckpoint)
{
    EXPECT_EQ(bank->GetCheckpoint(), 0);
    bank->Set(e[0], e[4]);
    bank->Set(e[1], e[5]);
    bank->Set(e[2], e[6]);
    EXPECT_EQ(bank->GetCheckpoint(), 3);

    EXPECT_EQ(bank->Set(e[0], e[7]), 0);

    EXPECT_EQ(Keys(*bank), Of({1, 2, 0}));
    EXPECT_EQ(Values(*bank), Of({5, 6, 7}));
    EXPECT_EQ(ValueOf(*bank, e[0]), e[7]);
    EXPECT_EQ(bank->GetCheckpoint(), -1);
    EXPECT_EQ(bank->TruncateTo(3), -1);
    EXPECT_EQ(bank->Count(), 3);
}

TEST_F(SimpleBank, TruncateDropsWhatWasAddedSinceTheCheckpoint)
{
    bank->Set(e[0], e[4]);
    bank->Remove(e[0]);
    EXPECT_EQ(bank->GetCheckpoint(), -1);
    // A removal spoils checkpoints just as a replacement does; Clear makes them usable again,
    // starting from 0.
    EXPECT_EQ(bank->Clear(), 0);
    EXPECT_EQ(bank->GetCheckpoint(), 0);

    bank->Set(e[1], e[5]);
    const int32_t checkpoint = bank->GetCheckpoint();
    bank->Set(e[2], e[6]);
    bank->Set(e[3], e[7]);

    struct Case {
        int32_t checkpoint;
        ResultCode result;
    };
    // With three entries, 5 lies beyond the end and -1 is what GetCheckpoint returns when spoiled,
    // so both are refused; 3 is the present count and succeeds without dropping anything.
    for (const Case& c : {Case{5, -1}, Case{-1, -1}, Case{3, 0}}) {
        EXPECT_EQ(bank->TruncateTo(c.checkpoint), c.result) << c.checkpoint;
        EXPECT_EQ(bank->Count(), 3) << c.checkpoint;
    }
    EXPECT_EQ(bank->TruncateTo(checkpoint), 0);
    EXPECT_EQ(Keys(*bank), Of({1}));
    EXPECT_EQ(Values(*bank), Of({5}));
    EXPECT_EQ(bank->TruncateTo(0), 0);
    EXPECT_EQ(bank->Count(), 0);
    EXPECT_EQ(RefCount(e[7]), 1);
}

TEST_F(SimpleBank, KeysMatchByTheChosenComparator)
{
    // An absent key gives -1 here, where the other bank answers -15.
    EXPECT_EQ(bank->Remove(e[0]), -1);
    auto pear = Make16(u"pear");
    bank->Set(pear.get(), e[4]);
    EXPECT_EQ(ValueOf(*bank, Make16(u"pear").get()), nullptr); // identity by default

    auto order = Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId);
    EXPECT_EQ(bank->SetKeyComparator(order.get()), 0);
    EXPECT_EQ(ValueOf(*bank, Make16(u"pear").get()), e[4]);
    EXPECT_EQ(bank->Remove(Make16(u"pear").get()), 0);

    // Null brings identity back, so an equal text in another object no longer matches.
    EXPECT_EQ(bank->SetKeyComparator(nullptr), 0);
    bank->Set(pear.get(), e[5]);
    EXPECT_EQ(ValueOf(*bank, Make16(u"pear").get()), nullptr);
    EXPECT_EQ(ValueOf(*bank, pear.get()), e[5]);
}

// The second Set replaces the first, which spoils the checkpoint. A clone of either depth must
// report that same -1, match keys by text without being given the comparator, and leave the bank's
// count alone when it grows.
TEST_F(SimpleBank, CloneTakesTheComparatorAndTheModifiedState)
{
    auto order = Create<ComparatorInterface>(QuellarUStringComparator::kPrimaryId);
    bank->SetKeyComparator(order.get());
    bank->Set(Make16(u"a").get(), e[4]);
    bank->Set(Make16(u"a").get(), e[5]);

    for (int32_t deep : {0, 1}) {
        auto clone = CloneOf(*bank, deep);
        ASSERT_TRUE(clone);
        EXPECT_EQ(clone->GetCheckpoint(), -1) << deep;
        EXPECT_EQ(ValueOf(*clone, Make16(u"a").get()), e[5]) << deep;
        clone->Set(Make16(u"b").get(), e[6]);
        EXPECT_EQ(bank->Count(), 1) << deep;
        EXPECT_EQ(QueryAs<BankInterface>(clone).get(), static_cast<BankInterface*>(clone.get()));
    }
}
