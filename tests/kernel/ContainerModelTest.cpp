/*
 * Tests the smart containers, their storages and their comparators from the vtable layout up to
 * use from several threads. The slot checks fix the order of the interfaces' virtual methods, and
 * the class checks go through creation by id. The copy tests cast a container to its implementing
 * object to see which storage it uses. Reference counts are checked through Elements, whose
 * OnlyHeldHere must be true once the containers are gone, so containers have to be released before
 * that call. The comparator tests fix signs, null order and full-width address comparison.
 */
#include "kernel/container/Comparators.h"
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/container/QuellarSmartBank.h"
#include "kernel/container/QuellarSmartCache.h"
#include "kernel/container/QuellarSmartHeap.h"
#include "kernel/container/QuellarSmartList.h"
#include "kernel/container/QuellarSmartSortedList.h"
#include "kernel/container/SmartArrayObject.h"
#include "kernel/container/SmartListObject.h"
#include "kernel/container/SortedListObject.h"
#include "kernel/module/ClassRegistry.h"
#include "kernel/string/StringConstructorInterface.h"
#include "kernel/value/QuellarRandom.h"
#include "tests/kernel/ContainerTestUtil.h"
#include "tests/support/ServicesFixture.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <random>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

// Plug-ins and other subsystems call container operations by number: operation n of each main
// view must be vtable slot n.
TEST(ContainerInterfaces, OperationsSitInTheirNumberedSlots)
{
    using A = QuellarSmartArray;
    // Each entry gives a name, a method and the slot it must have. A virtual method added between
    // existing ones moves those after it and fails here, so a new one has to follow the last.
    ExpectSlots({Slot("Clone", &A::Clone, 2), Slot("SetCount", &A::SetCount, 3),
        Slot("InsertAfter", &A::InsertAfter, 4), Slot("RemoveAt", &A::RemoveAt, 5), Slot("IndexOf", &A::IndexOf, 6),
        Slot("RemoveRange", &A::RemoveRange, 7), Slot("GetBuffer", &A::GetBuffer, 8), Slot("Count", &A::Count, 9),
        Slot("GetEnumerator", &A::GetEnumerator, 10), Slot("GetAt", &A::GetAt, 11), Slot("Add", &A::Add, 12),
        Slot("AddAll", &A::AddAll, 13), Slot("SetAt", &A::SetAt, 14), Slot("RemoveAll", &A::RemoveAll, 15),
        Slot("InsertAfterObject", &A::InsertAfterObject, 16), Slot("Sort", &A::Sort, 17),
        Slot("Clear", &A::Clear, 18), Slot("GetFirst", &A::GetFirst, 19), Slot("PopFirst", &A::PopFirst, 20),
        Slot("GetLast", &A::GetLast, 21), Slot("PopLast", &A::PopLast, 22)});

    using L = QuellarSmartList;
    // Numbers have meaning only together with their interface: Add is slot 12 of the array but
    // slot 5 of the list.
    ExpectSlots({Slot("Clone", &L::Clone, 2), Slot("Count", &L::Count, 3),
        Slot("GetEnumerator", &L::GetEnumerator, 4), Slot("Add", &L::Add, 5), Slot("AddAll", &L::AddAll, 6),
        Slot("RemoveAll", &L::RemoveAll, 7), Slot("Clear", &L::Clear, 8),
        Slot("InsertAfterObject", &L::InsertAfterObject, 9), Slot("GetFirst", &L::GetFirst, 10),
        Slot("PopFirst", &L::PopFirst, 11), Slot("GetLast", &L::GetLast, 12), Slot("PopLast", &L::PopLast, 13)});

    using S = QuellarSmartSortedList;
    using AddPair = ResultCode (S::*)(InterfaceView*, InterfaceView*);
    using AddKey = ResultCode (S::*)(InterfaceView*);
    // Add is overloaded, so the casts choose the form: key and value in slot 4, key alone in slot
    // 8. Walking the keys is GetEnumerator under another label.
    ExpectSlots({Slot("Clone", &S::Clone, 2), Slot("EnumerateValues", &S::EnumerateValues, 3),
        Slot("Add(key, value)", static_cast<AddPair>(&S::Add), 4), Slot("GetValue", &S::GetValue, 5),
        Slot("Count", &S::Count, 6), Slot("EnumerateKeys", &S::GetEnumerator, 7),
        Slot("AddKey", static_cast<AddKey>(&S::Add), 8), Slot("AddAll", &S::AddAll, 9),
        Slot("RemoveAll", &S::RemoveAll, 10), Slot("Clear", &S::Clear, 11),
        Slot("SetComparator", &S::SetComparator, 12), Slot("EnumerateEqual", &S::EnumerateEqual, 13),
        Slot("Find", &S::Find, 14), Slot("Remove", &S::Remove, 15)});

    using E = BidirectionalEnumeratorInterface;
    ExpectSlots({Slot("Current", &E::Current, 2), Slot("MoveNext", &E::MoveNext, 3),
        Slot("MovePrev", &E::MovePrev, 4), Slot("Reset", &E::Reset, 5),
        Slot("Compare", &ComparatorInterface::Compare, 2)});

    // The boxed values have Set in slot 4 and Get in slot 5, whereas the methods of the random
    // generator begin at slot 2.
    ExpectSlots({Slot("QuellarInt::Set", &QuellarInt::Set, 4), Slot("QuellarInt::Get", &QuellarInt::Get, 5),
        Slot("QuellarInt64::Set", &QuellarInt64::Set, 4), Slot("QuellarInt64::Get", &QuellarInt64::Get, 5),
        Slot("QuellarGUID::Set", &QuellarGUID::Set, 4), Slot("QuellarGUID::Get", &QuellarGUID::Get, 5),
        Slot("QuellarGUID::ToHexText", &QuellarGUID::ToHexText, 6),
        Slot("QuellarGUID::ToText", &QuellarGUID::ToText, 7), Slot("QuellarGUID::Parse", &QuellarGUID::Parse, 8),
        Slot("QuellarGUID::ParseHex", &QuellarGUID::ParseHex, 9),
        Slot("QuellarRandom::Seed", &QuellarRandom::Seed, 2), Slot("QuellarRandom::Next", &QuellarRandom::Next, 3),
        Slot("QuellarRandom::NextBelow", &QuellarRandom::NextBelow, 4),
        Slot("QuellarRandom::RandomString", &QuellarRandom::RandomString, 5)});
}

class ContainerClasses : public ServicesFixture { };

TEST_F(ContainerClasses, EveryClassIsMadeByItsIdUnderItsTableName)
{
    struct Case {
        InterfaceId id;
        bool shared;
    };
    // The flag says whether the object must answer kSharedInstanceId. It is true for the
    // comparator ids that the tests below create.
    const Case cases[] = {{696, false}, {690, false}, {691, false}, {682, true}, {688, true}, {680, true},
        {1073, true}, {687, true}, {685, true}, {1078, true}, {683, false}, {1077, false}, {686, false},
        {681, false}, {756, true}};
    for (const Case& c : cases) {
        auto made = Create<InterfaceView>(c.id);
        ASSERT_TRUE(made) << c.id;
        // Asking for any interface must return the very pointer that creation gave.
        EXPECT_EQ(made->QueryInterface(kAnyInterfaceId), made.get()) << c.id;
        auto info = QueryAs<ClassInfoInterface>(made);
        ASSERT_TRUE(info) << c.id;
        // The name must be the one at index 0, the first implementation listed for the id.
        EXPECT_STREQ(info->GetClassName(), ClassTableName(*ClassRegistry::EntryFor(c.id), 0)) << c.id;
        EXPECT_EQ(info->GetPrimaryInterfaceId(), c.id);
        EXPECT_EQ(made->QueryInterface(kSharedInstanceId) != nullptr, c.shared) << c.id;
        if (c.shared) {
            EXPECT_EQ(info->GetSharingKind(), 1) << c.id;
        }
    }
}

TEST_F(ContainerClasses, ContainersAnswerCloneableAndReachSubInterfacesByConversion)
{
    // Before the array: the array's last references on the elements go when it does.
    Elements e(2);
    auto array = Create<QuellarSmartArray>();
    EXPECT_EQ(array->QueryInterface(CloneableInterface::kId), array.get());
    // The array is also a comparator; the address test below calls it as one.
    EXPECT_NE(array->QueryInterface(ComparatorInterface::kId), nullptr);
    EXPECT_EQ(array->QueryInterface(QuellarSmartList::kId), nullptr);

    // The views are reached by plain conversion to a base. All of them lead to the same object, so
    // elements added through this one show up in the queue and in the count.
    SmartAppendInterface* append = array.get();
    append->Add(e[0]);
    append->Add(e[1]);
    SmartQueueInterface* queue = array.get();
    QuellarPtr<> first;
    EXPECT_EQ(queue->GetFirst(first).get(), e[0]);
    SmartCountInterface* counter = array.get();
    EXPECT_EQ(counter->Count(), 2);

    auto list = Create<QuellarSmartList>();
    EXPECT_EQ(list->QueryInterface(CloneableInterface::kId), list.get());
    auto sorted = Create<QuellarSmartSortedList>();
    EXPECT_EQ(sorted->QueryInterface(CloneableInterface::kId), sorted.get());
}

namespace {

// Sorts the elements by address, because the containers enumerate in different orders and only the
// membership is compared. Expected lists have to be sorted in the same way.
template<class Interface>
std::vector<InterfaceView*> SortedContents(const QuellarPtr<Interface>& container)
{
    QuellarPtr<EnumeratorInterface> elements;
    std::vector<InterfaceView*> contents = Drain(container->GetEnumerator(elements, 0));
    std::sort(contents.begin(), contents.end());
    return contents;
}

// A shallow clone shares the storage until it changes: its first change copies the storage once,
// the next ones change the copy in place, and the original keeps its elements.
template<class Interface, class Object>
void ExpectCopyOnFirstChangeOnly(const Elements& e)
{
    // Interface is what callers use; Object is the implementing class, needed for storage().
    auto original = Create<Interface>();
    original->Add(e[0]);
    original->Add(e[1]);
    QuellarPtr<> made;
    auto clone = QueryAs<Interface>(original->Clone(made, 0));
    ASSERT_TRUE(clone);
    const auto storageOf = [](const QuellarPtr<Interface>& c) { return static_cast<Object*>(c.get())->storage(); };
    // A plain pointer that holds no reference. It stays valid because the original is not changed
    // and keeps using this storage to the end.
    const auto* shared = storageOf(original);
    EXPECT_EQ(storageOf(clone), shared);

    // The first change must move the clone to a storage of its own, leaving the original with e[0]
    // and e[1].
    clone->Add(e[2]);
    const auto* copied = storageOf(clone);
    EXPECT_NE(copied, shared);
    // The second change finds a storage that nobody shares, so it must work in place; the pointer
    // comparison at the end confirms it.
    EXPECT_EQ(clone->RemoveAll(e[0], nullptr), 0);

    std::vector<InterfaceView*> expected{e[0], e[1]};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SortedContents(original), expected);
    expected = {e[1], e[2]};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(SortedContents(clone), expected);
    // The count is kept by the storage that was copied from: one for the Add, none for the
    // RemoveAll. The clone's storage was never a source, so its count is 0.
    EXPECT_EQ(shared->copies(), 1);
    EXPECT_EQ(storageOf(clone), copied);
    EXPECT_EQ(copied->copies(), 0);
}

} // namespace

TEST_F(ContainerClasses, ShallowCloneCopiesOnItsFirstChangeOnly)
{
    Elements e(3);
    {
        SCOPED_TRACE("QuellarSmartArray");
        ExpectCopyOnFirstChangeOnly<QuellarSmartArray, QuellarSmartArrayObject>(e);
    }
    {
        SCOPED_TRACE("QuellarSmartList");
        ExpectCopyOnFirstChangeOnly<QuellarSmartList, QuellarSmartListObject>(e);
    }
    {
        SCOPED_TRACE("QuellarSmartSortedList");
        ExpectCopyOnFirstChangeOnly<QuellarSmartSortedList, QuellarSmartSortedListObject>(e);
    }
    // The containers were local to the helper and are gone by now, so a reference still held would
    // be a leak.
    EXPECT_TRUE(e.OnlyHeldHere());
}

namespace {

// A class whose constructor could not allocate one of its parts.
class PartlyMade final
    : public ObjectBase
    , public ClassInfoView<"PartlyMade", 900> {
public:
    // The view receives the reference block of ObjectBase. Bases are constructed in the order they
    // are declared, so ObjectBase has to stay first.
    PartlyMade()
        : ClassInfoView(ownRefBlock())
    {
    }
    ~PartlyMade() override { ++destroyed; }

    // Reads a static switch, so one class can play both the failed and the successful
    // construction.
    bool IsComplete() const { return complete; }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override { return AnswerClassInfo(id); }

    // Static members keep their values between objects and tests, so the test sets both before
    // using them.
    static inline bool complete = false;
    static inline int destroyed = 0;
};

} // namespace

// The factory of a class whose parts did not all arrive gives null and frees what was made,
// rather than handing out an object that fails later.
TEST_F(ContainerClasses, AnIncompleteObjectIsNotHandedOut)
{
    PartlyMade::complete = false;
    PartlyMade::destroyed = 0;
    EXPECT_EQ(MakeObject<PartlyMade>(), nullptr);
    // The destructor has already run inside MakeObject, so the caller has nothing to free after a
    // null result.
    EXPECT_EQ(PartlyMade::destroyed, 1);

    PartlyMade::complete = true;
    QuellarPtr<> made(MakeObject<PartlyMade>());
    EXPECT_NE(made, nullptr);
    // This was the last reference, so the object is destroyed at once and the counter goes from 1
    // to 2.
    made = nullptr;
    EXPECT_EQ(PartlyMade::destroyed, 2);
}

// Every locked container used from four threads at once, each thread mixing changes, reads,
// clones and enumerations. Under the thread sanitizer this shows that no operation touches
// shared state outside its locks; in every build, that no reference is lost or leaked. (SmartHash
// has no lock and is not shared between threads.)
TEST_F(ContainerClasses, MixedUseFromSeveralThreads)
{
    constexpr int kThreads = 4;
    constexpr int kSteps = 300;
    // Eight elements for four threads make it likely that threads work on the same element. They
    // are declared outside the loop and outlive every container.
    Elements e(8);
    using Random = std::mt19937;
    using Step = std::function<void(InterfaceView*, Random&)>;
    const auto any = [&e](Random& random) { return e[random() % e.size()]; };
    // The enumerator can be null, in which case there is nothing to walk.
    const auto drain = [](const QuellarPtr<EnumeratorInterface>& walk) {
        if (walk)
            Drain(walk);
    };
    // Returns the reference that keeps the clone alive until the caller's full expression ends.
    const auto clone = [](CloneableInterface& container) {
        QuellarPtr<> copy;
        container.Clone(copy, 0);
        return copy;
    };

    // Runs one random operation. Results are ignored, because another thread may change the array
    // between any two calls. References taken into the local pointers are released when the step
    // ends.
    const Step arrayStep = [&](InterfaceView* view, Random& random) {
        auto array = QueryAs<QuellarSmartArray>(view);
        QuellarPtr<> out;
        QuellarPtr<EnumeratorInterface> walk;
        switch (random() % 7) {
        case 0: array->Add(any(random)); break;
        case 1: array->RemoveAll(any(random), nullptr); break;
        // The index goes up to 3 and may lie past the end, since the array can be shorter or empty
        // at that moment.
        case 2: array->GetAt(out, static_cast<int32_t>(random() % 4)); break;
        case 3: array->PopFirst(out); break;
        case 4: array->SetAt(0, any(random)); break;
        case 5: drain(array->GetEnumerator(walk, static_cast<int32_t>(random() % 2))); break;
        // Changing a fresh clone forces the copy of a shared storage while other threads may be
        // changing the original.
        default: QueryAs<QuellarSmartArray>(clone(*array))->Add(any(random)); break;
        }
    };
    const Step listStep = [&](InterfaceView* view, Random& random) {
        auto list = QueryAs<QuellarSmartList>(view);
        QuellarPtr<> out;
        QuellarPtr<EnumeratorInterface> walk;
        switch (random() % 7) {
        case 0: list->Add(any(random)); break;
        case 1: list->RemoveAll(any(random), nullptr); break;
        case 2: list->GetFirst(out); break;
        case 3: list->PopLast(out); break;
        // The element to insert after may not be in the list; that case is part of the mix.
        case 4: list->InsertAfterObject(any(random), any(random)); break;
        case 5: drain(list->GetEnumerator(walk, static_cast<int32_t>(random() % 2))); break;
        default: QueryAs<QuellarSmartList>(clone(*list))->Add(any(random)); break;
        }
    };
    const Step sortedStep = [&](InterfaceView* view, Random& random) {
        auto sorted = QueryAs<QuellarSmartSortedList>(view);
        QuellarPtr<> out;
        QuellarPtr<EnumeratorInterface> walk;
        switch (random() % 7) {
        case 0: sorted->Add(any(random), any(random)); break;
        case 1: sorted->RemoveAll(any(random), nullptr); break;
        case 2: sorted->GetValue(out, any(random)); break;
        case 3: sorted->Find(out, any(random)); break;
        case 4: drain(sorted->EnumerateEqual(walk, any(random))); break;
        case 5: drain(sorted->EnumerateValues(walk, static_cast<int32_t>(random() % 2))); break;
        default: QueryAs<QuellarSmartSortedList>(clone(*sorted))->Add(any(random)); break;
        }
    };
    // Two of the five choices add and one removes, so the heap tends to grow and Pop usually finds
    // something.
    const Step heapStep = [&](InterfaceView* view, Random& random) {
        auto heap = QueryAs<QuellarSmartHeap>(view);
        QuellarPtr<> out;
        QuellarPtr<EnumeratorInterface> walk;
        switch (random() % 5) {
        case 0:
        case 1: heap->Add(any(random)); break;
        case 2: heap->Pop(out); break;
        case 3: drain(heap->GetEnumerator(walk, static_cast<int32_t>(random() % 2))); break;
        default: QueryAs<QuellarSmartHeap>(clone(*heap))->Add(any(random)); break;
        }
    };
    // Serves all three bank classes through BankInterface. As in the heap step, the doubled case
    // makes insertion more likely than removal.
    const Step bankStep = [&](InterfaceView* view, Random& random) {
        auto bank = QueryAs<BankInterface>(view);
        QuellarPtr<> out;
        QuellarPtr<EnumeratorInterface> walk;
        switch (random() % 7) {
        case 0:
        case 1: bank->Set(any(random), any(random)); break;
        case 2: bank->Remove(any(random)); break;
        case 3: bank->Get(out, any(random)); break;
        case 4: drain(bank->EnumerateValues(walk, static_cast<int32_t>(random() % 2))); break;
        case 5:
            // Only the cache has a limit, which is moved between 2 and 7 while other threads
            // insert. The other banks walk their keys instead.
            if (auto cache = QueryAs<QuellarSmartCache>(view))
                cache->SetLimit(static_cast<int32_t>(random() % 6) + 2);
            else
                drain(bank->EnumerateKeys(walk, 0));
            break;
        default: QueryAs<BankInterface>(clone(*bank))->Set(any(random), any(random)); break;
        }
    };

    struct Kind {
        const char* name;
        InterfaceId id;
        // A reference to one of the step functions above, which live until the test ends.
        const Step& step;
    };
    const Kind kinds[] = {
        {"QuellarSmartArray", QuellarSmartArray::kId, arrayStep},
        {"QuellarSmartList", QuellarSmartList::kId, listStep},
        {"QuellarSmartSortedList", QuellarSmartSortedList::kId, sortedStep},
        {"QuellarSmartHeap", QuellarSmartHeap::kId, heapStep},
        {"QuellarSmartBank", BankInterface::kId, bankStep},
        {"QuellarSmartSimpleBank", QuellarSmartSimpleBank::kId, bankStep},
        {"QuellarSmartCache", QuellarSmartCache::kId, bankStep},
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        QuellarPtr<> container = Create<InterfaceView>(kind.id);
        ASSERT_TRUE(container);
        // The heap is the one kind that is given a comparator here, and it gets it before the
        // threads start, so the order does not change under them.
        if (auto heap = QueryAs<QuellarSmartHeap>(container))
            heap->SetComparator(Create<ComparatorInterface>(QuellarPointerComparator::kPrimaryId).get());
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The thread number is captured by value because the loop goes on changing it. The
            // rest is captured by reference, which holds because the threads are joined before
            // those variables end.
            threads.emplace_back([&, t] {
                // Each thread has its own engine, seeded 1 to 4, so its choices repeat from run to
                // run although the interleaving does not.
                Random random(static_cast<uint32_t>(t + 1));
                for (int i = 0; i < kSteps; ++i)
                    kind.step(container.get(), random);
            });
        }
        // The container must not be released while a thread still uses it through the plain
        // pointer.
        for (auto& thread : threads)
            thread.join();
        // Drops the container and with it its references on the elements, so the check that
        // follows sees only those that were lost track of.
        container = nullptr;
        EXPECT_TRUE(e.OnlyHeldHere());
    }
}

TEST_F(ContainerClasses, StoragesAnswerOnlyTheInternalIdAndOne)
{
    auto array = Create<QuellarSmartArray>();
    const ArrayStorage* storage = static_cast<QuellarSmartArrayObject*>(array.get())->storage();
    // storage() gives a pointer to const, but QueryInterface is not a const method.
    auto* view = const_cast<ArrayStorage*>(storage);
    // The cast gives the address of that base within the storage, which is the pointer the answer
    // must match.
    EXPECT_EQ(view->QueryInterface(InternalObjectInterface::kId), static_cast<InternalObjectInterface*>(view));
    EXPECT_EQ(view->QueryInterface(kAnyInterfaceId), static_cast<InternalObjectInterface*>(view));
    EXPECT_EQ(view->QueryInterface(ClassInfoInterface::kId), nullptr);
    EXPECT_EQ(view->QueryInterface(CloneableInterface::kId), nullptr);
}

// Comparators

class Comparators : public ServicesFixture {
protected:
    // Makes a new string object from a literal; S below does the same for 8-bit text.
    QuellarPtr<QuellarUString> U(const char16_t* text)
    {
        QuellarPtr<QuellarUString> out;
        return Create<StringConstructorInterface>()->FromText16(out, text, -1);
    }
    QuellarPtr<QuellarString> S(const char* text)
    {
        QuellarPtr<QuellarString> out;
        return Create<StringConstructorInterface>()->FromText8(out, text, -1);
    }
};

TEST_F(Comparators, UStringOrderAndNulls)
{
    auto order = Create<ComparatorInterface>(680);
    auto ab = U(u"ab");
    auto abc = U(u"abc");
    auto abcAgain = U(u"abc");
    // The objects must be distinct, or the equal result below could come from comparing addresses.
    ASSERT_NE(abc.get(), abcAgain.get());

    EXPECT_EQ(order->Compare(ab.get(), abc.get()), -1); // the stored lengths' difference
    // The result is the value of 'c', 99, and not the mirror image of the -1 above. Callers may
    // rely on the sign but not on the size.
    EXPECT_EQ(order->Compare(abc.get(), ab.get()), 'c');
    EXPECT_EQ(order->Compare(abc.get(), abcAgain.get()), 0);
    // Null orders after a string, and two nulls are equal.
    EXPECT_GT(order->Compare(nullptr, ab.get()), 0);
    EXPECT_LT(order->Compare(ab.get(), nullptr), 0);
    EXPECT_EQ(order->Compare(nullptr, nullptr), 0);
    // Units are unsigned: U+FF21 orders after 'A'.
    EXPECT_GT(order->Compare(U(u"\xFF21").get(), U(u"A").get()), 0);
}

TEST_F(Comparators, StringBytesAreSigned)
{
    auto order = Create<ComparatorInterface>(688);
    // The first byte, 0xC3, is -61 as a signed char and so orders before 'A', which is 65.
    // Unsigned bytes would give the opposite order.
    EXPECT_LT(order->Compare(S("\xC3\xA9t\xC3\xA9").get(), S("A").get()), 0);
    EXPECT_EQ(order->Compare(S("ab").get(), S("abc").get()), -1);
    EXPECT_EQ(order->Compare(S("abc").get(), S("abc").get()), 0);
    EXPECT_GT(order->Compare(nullptr, S("").get()), 0);
}

TEST_F(Comparators, NoCaseFoldsOnlyAsciiLetters)
{
    auto order = Create<ComparatorInterface>(1073);
    EXPECT_EQ(order->Compare(U(u"Abc").get(), U(u"aBC").get()), 0);
    EXPECT_EQ(order->Compare(nullptr, nullptr), 0);
    EXPECT_GT(order->Compare(nullptr, U(u"a").get()), 0);
    // Without folding, 'a' (97) would order after 'B' (66).
    EXPECT_LT(order->Compare(U(u"a").get(), U(u"B").get()), 0);
    // '[' sits between 'Z' and 'a': after folding, "z" orders after it.
    EXPECT_GT(order->Compare(U(u"Z").get(), U(u"[").get()), 0);
    // These two letters differ by 0x20, just as ASCII letters do between cases, so folding by that
    // bit alone would wrongly make them equal.
    EXPECT_NE(order->Compare(U(u"\u00C4").get(), U(u"\u00E4").get()), 0);
}

TEST_F(Comparators, BoxedIntegersOrderNumerically)
{
    auto ints = Create<ComparatorInterface>(685);
    // The difference of these two does not fit in 32 bits, so a comparator that subtracted would
    // get the sign wrong.
    EXPECT_EQ(ints->Compare(Boxed(INT32_MAX).get(), Boxed(-1).get()), 1);
    EXPECT_EQ(ints->Compare(Boxed(-1).get(), Boxed(INT32_MAX).get()), -1);
    EXPECT_EQ(ints->Compare(Boxed(7).get(), Boxed(7).get()), 0);
    EXPECT_EQ(ints->Compare(nullptr, Boxed(7).get()), 1);

    auto int64s = Create<ComparatorInterface>(1078);
    auto smallest = Create<QuellarInt64>();
    // Subtracting the smallest value from 0 or more overflows 64 bits, which makes it the hardest
    // case for the order.
    smallest->Set(INT64_MIN);
    for (int64_t other : {int64_t{0}, int64_t{1}, INT64_MAX}) {
        auto value = Create<QuellarInt64>();
        value->Set(other);
        EXPECT_EQ(int64s->Compare(smallest.get(), value.get()), -1) << other;
        EXPECT_EQ(int64s->Compare(value.get(), smallest.get()), 1) << other;
    }
}

TEST_F(Comparators, GuidsCompareAsUnsignedBytesInMemoryOrder)
{
    auto order = Create<ComparatorInterface>(687);
    uint8_t low[16] = {};
    uint8_t high[16] = {};
    // The arrays differ in the last byte alone, so all 16 bytes have to be compared. As signed
    // bytes 0x80 would be -128 and the order would turn round.
    low[15] = 0x7F;
    high[15] = 0x80;
    auto a = Create<QuellarGUID>();
    auto b = Create<QuellarGUID>();
    a->Set(low);
    b->Set(high);
    EXPECT_EQ(order->Compare(a.get(), b.get()), -1);
    b->Set(low);
    EXPECT_EQ(order->Compare(a.get(), b.get()), 0);
}

// Two objects whose addresses differ only above bit 31 must never compare equal.
class PinnedObject final
    : public ObjectBase
    , public FakeView {
public:
    // The view shares the reference block of ObjectBase, which is therefore the first base.
    PinnedObject()
        : FakeView(ownRefBlock())
    {
    }
    // Lives in memory the test maps itself: references never free it.
    void Destroy() override { }
    InterfaceView* QueryInterface(InterfaceId id) override { return id == kAnyInterfaceId ? this : nullptr; }
};

// Maps two pages exactly 2^32 bytes apart, so that the same offset in both has equal low 32
// address bits. If this fails, both pointers stay null and the test is skipped.
class TwoPagesFourGigabytesApart {
public:
    TwoPagesFourGigabytesApart()
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // The kernel chooses the lower page, and the address 2^32 above it may be taken, so
        // several places are tried.
        for (int attempt = 0; attempt < 16 && !second_; ++attempt) {
            void* low = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (low == MAP_FAILED)
                continue;
            auto* wanted = static_cast<uint8_t*>(low) + (uint64_t{1} << 32);
            // The flag makes the call fail where something is already mapped. With plain MAP_FIXED
            // the existing mapping would be replaced.
            void* high = mmap(wanted, page, PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            // A kernel that does not know the flag treats the address as a hint and may map
            // elsewhere, so the result is compared and a misplaced page is given back.
            if (high == wanted) {
                first_ = low;
                second_ = high;
            } else {
                if (high != MAP_FAILED)
                    munmap(high, page);
                munmap(low, page);
            }
        }
        page_ = page;
    }
    ~TwoPagesFourGigabytesApart()
    {
        // Both pointers are set together, so testing one covers both.
        if (second_) {
            munmap(first_, page_);
            munmap(second_, page_);
        }
    }

    void* first() const { return first_; }
    void* second() const { return second_; }

private:
    void* first_ = nullptr;
    void* second_ = nullptr;
    size_t page_ = 0;
};

TEST_F(Comparators, AddressesDifferingAboveBit31AreDistinct)
{
    // Declared first, so the pages are unmapped after everything that lives in them or points to
    // them.
    TwoPagesFourGigabytesApart pages;
    if (!pages.second())
        GTEST_SKIP() << "no two pages 2^32 bytes apart could be mapped";
    // Built in the mapped memory by placement new, so the destructors have to be called by hand at
    // the end.
    auto* first = new (pages.first()) PinnedObject;
    auto* second = new (pages.second()) PinnedObject;
    InterfaceView* a = static_cast<FakeView*>(first);
    InterfaceView* b = static_cast<FakeView*>(second);
    // Confirms the setup: cut to 32 bits, the two addresses are the same number.
    ASSERT_EQ(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(a)), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b)));

    {
        // The inner block ends the array and the pointers before the objects are destroyed, since
        // the array still holds a reference on the first one.
        auto pointers = Create<ComparatorInterface>(682);
        EXPECT_EQ(pointers->Compare(a, b), -1);
        EXPECT_EQ(pointers->Compare(b, a), 1);

        auto array = Create<QuellarSmartArray>();
        auto own = QueryAs<ComparatorInterface>(array);
        EXPECT_EQ(own->Compare(a, b), -1);
        EXPECT_EQ(own->Compare(a, a), 0);
        array->Add(a);
        array->Add(b);
        // A comparison of the low halves would already match a and give 0.
        EXPECT_EQ(array->IndexOf(b, nullptr), 1);
        EXPECT_EQ(array->IndexOf(b, pointers.get()), 1);
        // Must remove b and leave a; with shortened addresses both would go and the count would be
        // 0.
        EXPECT_EQ(array->RemoveAll(b, nullptr), 0);
        QuellarPtr<> left;
        EXPECT_EQ(array->GetAt(left, 0).get(), a);
        EXPECT_EQ(array->Count(), 1);
    }
    // Has to happen while the pages are still mapped, before the local variable that owns them
    // ends.
    first->~PinnedObject();
    second->~PinnedObject();
}
