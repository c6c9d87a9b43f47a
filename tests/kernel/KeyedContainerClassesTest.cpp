/*
 * Checks two promises of the keyed containers: each operation sits at its agreed slot, and each
 * class can be created by its id and answers the expected interface ids. The slot test needs only
 * the declarations, while the second test runs with the services started and compares the objects
 * with the class registry.
 */
#include "kernel/container/QuellarSmartBank.h"
#include "kernel/container/QuellarSmartCache.h"
#include "kernel/container/QuellarSmartHeap.h"
#include "kernel/container/SmartHash.h"
#include "kernel/module/ClassRegistry.h"
#include "kernel/services/Create.h"
#include "tests/support/ServicesFixture.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace quellar;
using namespace quellar::testing;

// Other subsystems reach the simple bank and the cache through the bank interface (692) on the
// same view, so the bank's operations, Count and Clear included, must be the first slots of both.
TEST(KeyedContainerInterfaces, OperationsSitInTheirNumberedSlots)
{
    using B = BankInterface;
    ExpectSlots({Slot("Clone", &B::Clone, 2), Slot("Set", &B::Set, 3), Slot("Remove", &B::Remove, 4),
        Slot("Get", &B::Get, 5), Slot("EnumerateKeys", &B::EnumerateKeys, 6),
        Slot("EnumerateValues", &B::EnumerateValues, 7), Slot("SetKeyComparator", &B::SetKeyComparator, 8),
        Slot("Count", &B::Count, 9), Slot("Clear", &B::Clear, 10)});

    using S = QuellarSmartSimpleBank;
    // Count is asked for through the derived class and must still be 9, the bank's slot.
    // Operations of its own may begin only at 11, behind Clear at 10.
    ExpectSlots({Slot("Simple Count", &S::Count, 9), Slot("GetCheckpoint", &S::GetCheckpoint, 11),
        Slot("TruncateTo", &S::TruncateTo, 12)});

    using C = QuellarSmartCache;
    ExpectSlots({Slot("Cache Clear", &C::Clear, 10), Slot("SetEvictionSink", &C::SetEvictionSink, 11),
        Slot("SetPolicy", &C::SetPolicy, 12), Slot("SetLimit", &C::SetLimit, 13),
        Slot("SetValueOrder", &C::SetValueOrder, 14)});

    using H = QuellarSmartHeap;
    // The labels Push and PushAll stand for the members Add and AddAll.
    ExpectSlots({Slot("Clone", &H::Clone, 2), Slot("Peek", &H::Peek, 3), Slot("Pop", &H::Pop, 4),
        Slot("SetComparator", &H::SetComparator, 5), Slot("Push", &H::Add, 6), Slot("PushAll", &H::AddAll, 7),
        Slot("Count", &H::Count, 8), Slot("GetEnumerator", &H::GetEnumerator, 9), Slot("Clear", &H::Clear, 10),
        Slot("RemoveAll", &H::RemoveAll, 11)});

    using T = SmartHash;
    // The hash does not follow the bank's order: Set is 5 here and 3 there, Get is 9 and not 5.
    ExpectSlots({Slot("Clone", &T::Clone, 2), Slot("SetBucketCount", &T::SetBucketCount, 3),
        Slot("SetLoadFactor", &T::SetLoadFactor, 4), Slot("Set", &T::Set, 5), Slot("Remove", &T::Remove, 6),
        Slot("ContainsKey", &T::ContainsKey, 7), Slot("ContainsValue", &T::ContainsValue, 8),
        Slot("Get", &T::Get, 9), Slot("EnumerateKeys", &T::EnumerateKeys, 10),
        Slot("EnumerateKeysAgain", &T::EnumerateKeysAgain, 11), Slot("EnumerateValues", &T::EnumerateValues, 12),
        Slot("SetComparator", &T::SetComparator, 13), Slot("Count", &T::Count, 14), Slot("Clear", &T::Clear, 15)});

    using E = HashEnumeratorInterface;
    ExpectSlots({Slot("Current", &E::Current, 2), Slot("MoveNext", &E::MoveNext, 3),
        Slot("RemoveCurrent", &E::RemoveCurrent, 4), Slot("CurrentKey", &E::CurrentKey, 5),
        Slot("CurrentValue", &E::CurrentValue, 6)});
}

class KeyedContainerClasses : public ServicesFixture { };

TEST_F(KeyedContainerClasses, EachIsMadeByItsIdAndAnswersItsViews)
{
    struct Case {
        InterfaceId id;
        std::initializer_list<InterfaceId> mainIds;
    };
    // The first id of each list is the class's own; 693 and 694 also answer 692, the bank
    // interface.
    const Case cases[] = {{692, {692, 25, 1}}, {693, {693, 692, 25, 1}}, {694, {694, 692, 25, 1}},
        {699, {699, 25, 1}}, {689, {689, 25, 1}}};
    for (const Case& c : cases) {
        auto made = Create<InterfaceView>(c.id);
        ASSERT_TRUE(made) << c.id;
        // Compares pointers, not just success: callers use the bank's slots on the very pointer
        // they were given.
        for (InterfaceId id : c.mainIds)
            EXPECT_EQ(made->QueryInterface(id), made.get()) << c.id << " answers " << id;
        EXPECT_EQ(made->QueryInterface(kSharedInstanceId), nullptr) << c.id;
        auto info = QueryAs<ClassInfoInterface>(made);
        ASSERT_TRUE(info) << c.id;
        // The name an object reports must agree with the registry's entry 0 for the id it was made
        // by.
        EXPECT_STREQ(info->GetClassName(), ClassTableName(*ClassRegistry::EntryFor(c.id), 0)) << c.id;
        EXPECT_EQ(info->GetPrimaryInterfaceId(), c.id);
    }
    // The relation runs one way: 693 answers 692, but 692 does not answer 693.
    EXPECT_EQ(Create<InterfaceView>(692)->QueryInterface(693), nullptr);
}
