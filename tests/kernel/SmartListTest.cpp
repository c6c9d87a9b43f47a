/*
 * Tests a linked list whose storage is shared by shallow clones and enumerators until one side
 * changes it. The fixture's list works on six elements in e, and results are compared by address
 * through Contents and Of. ObjectOf reaches the implementation behind the interface, so tests can
 * also look at the storage, its copy count and the lock. Several tests take an enumerator or clone
 * first, change the list next, and then check that the older view still gives the old elements.
 * Reference counts at the end show that dropped storage let its elements go.
 */
#include "kernel/container/SmartListObject.h"
#include "tests/kernel/ContainerTestUtil.h"
#include "tests/support/ServicesFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

QuellarSmartListObject& ObjectOf(const QuellarPtr<QuellarSmartList>& list)
{
    // The downcast is unchecked and relies on the list being a QuellarSmartListObject; it gives
    // access to storage() and lock().
    return *static_cast<QuellarSmartListObject*>(list.get());
}

std::vector<InterfaceView*> Contents(const QuellarPtr<QuellarSmartList>& list)
{
    QuellarPtr<EnumeratorInterface> enumerator;
    list->GetEnumerator(enumerator, 0);
    // The result holds plain pointers without references, so the elements must be kept alive
    // elsewhere, here by e.
    return Drain(enumerator);
}

QuellarPtr<QuellarSmartList> CloneOf(const QuellarPtr<QuellarSmartList>& list, int32_t deep)
{
    QuellarPtr<> copy;
    list->Clone(copy, deep);
    // copy drops its reference on return, and the returned pointer keeps the clone alive.
    return QueryAs<QuellarSmartList>(copy);
}

} // namespace

class SmartList : public ServicesFixture {
protected:
    void SetUp() override
    {
        ServicesFixture::SetUp();
        list = Create<QuellarSmartList>();
        ASSERT_TRUE(list);
    }
    void TearDown() override
    {
        list = nullptr;
        ServicesFixture::TearDown();
    }

    void Fill(std::initializer_list<int> indexes)
    {
        for (int i : indexes)
            list->Add(e[i]);
    }
    std::vector<InterfaceView*> Of(std::initializer_list<int> indexes)
    {
        std::vector<InterfaceView*> elements;
        for (int i : indexes)
            elements.push_back(e[i]);
        return elements;
    }

    // Holds one reference to each element for the whole test, so RefCount 1 means that no list or
    // enumerator has it any more.
    Elements e{6};
    QuellarPtr<QuellarSmartList> list;
};

TEST_F(SmartList, EnumeratesBothWaysAndStartsOver)
{
    Fill({0, 1});
    QuellarPtr<EnumeratorInterface> enumerator;
    list->GetEnumerator(enumerator, 0);
    InterfaceView* current = nullptr;
    EXPECT_EQ(enumerator->MoveNext(), 1);
    EXPECT_EQ(enumerator->Current(current), e[0]);
    EXPECT_EQ(enumerator->MoveNext(), 1);
    EXPECT_EQ(enumerator->Current(current), e[1]);
    EXPECT_EQ(enumerator->MoveNext(), 0);
    // Past the last element there is no current one, and the next MoveNext begins again at the
    // first.
    EXPECT_EQ(enumerator->Current(current), nullptr);
    EXPECT_EQ(enumerator->MoveNext(), 1);
    EXPECT_EQ(enumerator->Current(current), e[0]);

    QuellarPtr<EnumeratorInterface> fresh;
    list->GetEnumerator(fresh, 0);
    auto backwards = QueryAs<BidirectionalEnumeratorInterface>(fresh);
    // On a fresh enumerator MovePrev begins at the last element. It reports success with 0 and the
    // end with -1, whereas MoveNext uses 1 and 0, so the two results can't be tested the same way.
    EXPECT_EQ(backwards->MovePrev(), 0);
    EXPECT_EQ(backwards->Current(current), e[1]);
    EXPECT_EQ(backwards->MovePrev(), 0);
    EXPECT_EQ(backwards->MovePrev(), -1);
    EXPECT_EQ(backwards->Current(current), nullptr);
}

TEST_F(SmartList, EnumeratorMadeBeforeAddSeesTheOldElements)
{
    Fill({0, 1});
    QuellarPtr<EnumeratorInterface> before;
    list->GetEnumerator(before, 0);
    const ListStorage* shared = ObjectOf(list).storage();

    // The first Add finds the storage shared with the enumerator and moves the list to a copy. The
    // second finds that copy unshared and changes it in place, so the old storage counts one copy,
    // not two.
    list->Add(e[2]);
    list->Add(e[3]);

    EXPECT_EQ(Drain(before), Of({0, 1}));
    EXPECT_EQ(Contents(list), Of({0, 1, 2, 3}));
    EXPECT_EQ(shared->copies(), 1);
    // shared points into storage that the enumerator keeps alive, so it must not be used after
    // this. What remains for e[0] is one reference in e and one in the list's new storage.
    before = nullptr;
    EXPECT_EQ(RefCount(e[0]), 2);
}

TEST_F(SmartList, DeepCloneEnumeratorKeepsTheClonesOldElements)
{
    Fill({0, 1});
    auto deep = CloneOf(list, 1);
    EXPECT_NE(ObjectOf(deep).storage(), ObjectOf(list).storage());
    QuellarPtr<EnumeratorInterface> enumerator;
    deep->GetEnumerator(enumerator, 0);
    deep->Add(e[2]);
    EXPECT_EQ(Drain(enumerator), Of({0, 1}));
    EXPECT_EQ(Contents(deep), Of({0, 1, 2}));
    EXPECT_EQ(Contents(list), Of({0, 1}));

    QuellarPtr<EnumeratorInterface> snapshot;
    // With 1 as the second argument the enumerator is again independent of the list, so Clear
    // leaves it both elements.
    list->GetEnumerator(snapshot, 1);
    list->Clear();
    EXPECT_EQ(Drain(snapshot), Of({0, 1}));
}

TEST_F(SmartList, InsertAfterObjectLinksAfterTheFirstIdenticalNode)
{
    Fill({0, 1});
    EXPECT_EQ(list->InsertAfterObject(e[2], e[1]), 0);
    QuellarPtr<> last;
    // Linking behind the last node must also move the tail, or GetLast would still give e[1].
    EXPECT_EQ(list->GetLast(last).get(), e[2]);
    EXPECT_EQ(list->InsertAfterObject(e[3], e[0]), 0);
    EXPECT_EQ(list->InsertAfterObject(e[4], e[5]), -15);
    // Null is looked up like another element: it is not found here, but matches once a null has
    // been added below.
    EXPECT_EQ(list->InsertAfterObject(e[4], nullptr), -15); // no null element yet
    EXPECT_EQ(Contents(list), Of({0, 3, 1, 2}));

    list->Add(nullptr);
    EXPECT_EQ(list->InsertAfterObject(e[4], nullptr), 0);
    // The list is now 0, 3, 1, 2, null, 4, so the null element counts too.
    EXPECT_EQ(list->Count(), 6);
    EXPECT_EQ(list->GetLast(last).get(), e[4]);
}

TEST_F(SmartList, RemoveAllUnlinksEveryMatch)
{
    Fill({0, 1, 0});
    // The matches are the first and the last node, so both ends of the chain have to be relinked
    // around the 1.
    EXPECT_EQ(list->RemoveAll(e[0], nullptr), 0);
    EXPECT_EQ(Contents(list), Of({1}));
    EXPECT_EQ(RefCount(e[0]), 1);
    EXPECT_EQ(list->RemoveAll(e[0], nullptr), -15);

    // Changing a shared chain leaves the sharer's nodes alone.
    Fill({0, 2, 0});
    auto clone = CloneOf(list, 0);
    EXPECT_EQ(list->RemoveAll(e[0], nullptr), 0);
    EXPECT_EQ(Contents(list), Of({1, 2}));
    EXPECT_EQ(Contents(clone), Of({1, 0, 2, 0}));
}

TEST_F(SmartList, QueueAndStackEnds)
{
    QuellarPtr<> out;
    EXPECT_EQ(list->PopFirst(out), nullptr);
    EXPECT_EQ(list->PopLast(out), nullptr);
    EXPECT_EQ(list->GetFirst(out), nullptr);

    Fill({0});
    EXPECT_EQ(list->PopLast(out).get(), e[0]);
    const ListStorage* storage = ObjectOf(list).storage();
    // Removing the only node must reset both ends; a stale tail would make the next Add link
    // behind a node that is gone.
    EXPECT_EQ(storage->head(), nullptr);
    EXPECT_EQ(storage->tail(), nullptr);
    EXPECT_EQ(list->Count(), 0);

    Fill({1, 2, 3});
    EXPECT_EQ(list->GetFirst(out).get(), e[1]);
    EXPECT_EQ(list->PopFirst(out).get(), e[1]);
    EXPECT_EQ(list->PopLast(out).get(), e[3]);
    EXPECT_EQ(Contents(list), Of({2}));
    out = nullptr;
    // out gave up e[1] when PopLast put e[3] there, so a count above 1 would mean the list had
    // kept its reference.
    EXPECT_EQ(RefCount(e[1]), 1);
}

// Every operation that drops an element, or the old value of its out-parameter, does so after
// unlocking: the element's destructor calls back into the list.
TEST_F(SmartList, ElementsAreReleasedAfterTheLock)
{
    struct Case {
        const char* name;
        bool stored; // the element is in the list (else only in out)
        std::function<void(QuellarSmartList&, QuellarPtr<>&, InterfaceView*)> drop;
    };
    const Case cases[] = {
        {"RemoveAll", true, [](QuellarSmartList& l, QuellarPtr<>&, InterfaceView* x) { l.RemoveAll(x, nullptr); }},
        {"Clear", true, [](QuellarSmartList& l, QuellarPtr<>&, InterfaceView*) { l.Clear(); }},
        {"GetFirst", false, [](QuellarSmartList& l, QuellarPtr<>& out, InterfaceView*) { l.GetFirst(out); }},
        {"GetLast", false, [](QuellarSmartList& l, QuellarPtr<>& out, InterfaceView*) { l.GetLast(out); }},
        {"PopFirst", false, [](QuellarSmartList& l, QuellarPtr<>& out, InterfaceView*) { l.PopFirst(out); }},
        {"PopLast", false, [](QuellarSmartList& l, QuellarPtr<>& out, InterfaceView*) { l.PopLast(out); }},
        {"Clone", false, [](QuellarSmartList& l, QuellarPtr<>& out, InterfaceView*) { l.Clone(out, 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list = Create<QuellarSmartList>();
        // -1 stands for a callback that has not run, so the checks below fail both when the
        // element is not destroyed and when a lock is still held.
        int32_t lockersSeen = -1;
        int32_t seenCount = -1;
        QuellarPtr<> out;
        InterfaceView* raw = nullptr;
        {
            // Leaving this block drops the local reference. The list or out then holds the last
            // one, and the destructor runs inside c.drop.
            QuellarPtr<> element = CallbackElement::Make([&] {
                lockersSeen = ObjectOf(list).lock().lockers();
                seenCount = list->Count();
            });
            raw = element.get();
            if (c.stored)
                list->Add(raw);
            else
                out = element;
        }
        // Gives the Get and Pop cases an element to write to out, which pushes out the old value
        // there.
        list->Add(e[0]);
        c.drop(*list, out, raw);
        EXPECT_EQ(lockersSeen, 0);
        EXPECT_GE(seenCount, 0);
    }
}

TEST_F(SmartList, AddAllAppendsInOrderAndClearReleases)
{
    Fill({0, 1});
    auto other = Create<QuellarSmartList>();
    QuellarPtr<EnumeratorInterface> source;
    list->GetEnumerator(source, 0);
    EXPECT_EQ(other->AddAll(source.get()), 0);
    // The first AddAll ran the enumerator to its end, where it starts over, so the second call
    // appends the same two elements again.
    EXPECT_EQ(other->AddAll(source.get()), 0);
    EXPECT_EQ(Contents(other), Of({0, 1, 0, 1}));
    EXPECT_EQ(other->Clear(), 0);
    EXPECT_EQ(other->Count(), 0);
    // One reference is in e and one in the storage that list and source share; other has returned
    // its own.
    EXPECT_EQ(RefCount(e[0]), 2);
}

TEST_F(SmartList, ConcurrentShallowClonesChangeIndependently)
{
    Fill({0, 1, 2});
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                // Both threads clone the same list at once. Each clone shares its storage at
                // first, and the Add that follows must give the clone its own chain without
                // touching the others.
                auto clone = CloneOf(list, 0);
                clone->Add(e[3 + t]);
                QuellarPtr<> first;
                clone->PopFirst(first);
                // For t = 1 the clone goes from 0, 1, 2 to 0, 1, 2, 4 and, after PopFirst, to 1,
                // 2, 4.
                ASSERT_EQ(Contents(clone), Of({1, 2, 3 + t}));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(Contents(list), Of({0, 1, 2}));
    list = nullptr;
    // After 1000 clones a reference taken or dropped once too often would show here as a wrong
    // count.
    EXPECT_TRUE(e.OnlyHeldHere());
}
