/*
 * Checks the reference-counted object model: one object shows several interface views, each a
 * vtable pointer plus a pointer to a shared reference block, and smart pointers hold the object
 * through whichever view they have. ThreeViews is the specimen, and it bumps an outside counter
 * when destroyed so that tests can see the moment the last reference goes. A plain QueryInterface
 * call leaves the count alone, while QueryAs returns a holder. The tests move from memory layout
 * and vtable slots to counting, null handling, threads and id checks.
 */
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/QuellarPtr.h"
#include "tests/support/VirtualSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace quellar;
using quellar::testing::VirtualSlot;

namespace {

// The destructor is protected and not virtual, so code that holds a view cannot delete through it;
// an object ends through Destroy.
class FirstView : public InterfaceView {
public:
    static constexpr InterfaceId kId = 901;
    virtual int32_t First() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~FirstView() = default;
};

class SecondView : public InterfaceView {
public:
    static constexpr InterfaceId kId = 902;
    virtual int32_t Second() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~SecondView() = default;
};

// LockableObjectBase has to stay first in the base list: bases are constructed in that order, and
// the three views are handed its reference block by their constructors.
class ThreeViews final
    : public LockableObjectBase
    , public FirstView
    , public SecondView
    , public ClassInfoView<"ThreeViews", FirstView::kId> {
public:
    explicit ThreeViews(std::atomic<int>* destroyed)
        : FirstView(ownRefBlock())
        , SecondView(ownRefBlock())
        , ClassInfoView(ownRefBlock())
        , destroyed_(destroyed)
    {
    }
    ~ThreeViews() override { destroyed_->fetch_add(1); }

    void Destroy() override { DestroyObject(this); }
    // The "any interface" id gives the first view no matter which view was asked, so two views can
    // be compared for belonging to the same object. The casts matter, because each view lies at a
    // different address inside the object.
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == FirstView::kId || id == kAnyInterfaceId)
            return static_cast<FirstView*>(this);
        if (id == SecondView::kId)
            return static_cast<SecondView*>(this);
        return AnswerClassInfo(id);
    }

    int32_t First() override { return 1; }
    int32_t Second() override { return 2; }

private:
    std::atomic<int>* destroyed_;
};

// Widens a view to the common base. A ThreeViews pointer could not be converted directly, since it
// contains that base several times and the conversion would be ambiguous.
InterfaceView* AsView(FirstView* v) { return v; }

} // namespace

TEST(ObjectModel, ViewsAreTwoWordsSharingOneRefBlock)
{
    static_assert(sizeof(InterfaceView) == 16);
    static_assert(sizeof(QuellarPtr<>) == 8);

    std::atomic<int> destroyed{0};
    auto* object = new ThreeViews(&destroyed);
    QuellarPtr<FirstView> holder(object);

    InterfaceView* views[] = {
        static_cast<FirstView*>(object), static_cast<SecondView*>(object), static_cast<ClassInfoInterface*>(object)};
    for (InterfaceView* view : views) {
        // Reads the view as raw words: word 0 is the vtable pointer, word 1 the reference block.
        EXPECT_EQ(reinterpret_cast<void* const*>(view)[1], object->ownRefBlock());
        EXPECT_EQ(view->QueryInterface(1), views[0]);
        EXPECT_EQ(view->QueryInterface(19), views[2]);
    }
    EXPECT_EQ(object->referenceCount(), 1);
    EXPECT_EQ(views[1]->QueryInterface(777), nullptr);
    EXPECT_EQ(views[0]->QueryInterface(21), nullptr);
    EXPECT_EQ(object->referenceCount(), 1);

    auto info = QueryAs<ClassInfoInterface>(AsView(holder.get()));
    EXPECT_STREQ(info->GetClassName(), "ThreeViews");
    EXPECT_EQ(info->GetPrimaryInterfaceId(), 901);
    EXPECT_EQ(info->GetSharingKind(), 0);
    // Starts from the class info view, which shows that a query can cross from one view to a
    // sibling.
    EXPECT_EQ(QueryAs<SecondView>(info)->Second(), 2);
}

TEST(ObjectModel, DestroyAndQueryInterfaceLeadEveryVtable)
{
    // Destroy and QueryInterface take slots 0 and 1, so an interface's own operations begin at 2.
    // A virtual method added ahead of them would shift the numbers.
    EXPECT_EQ(VirtualSlot(&InterfaceView::Destroy), 0u);
    EXPECT_EQ(VirtualSlot(&InterfaceView::QueryInterface), 1u);
    EXPECT_EQ(VirtualSlot(&FirstView::First), 2u);
    EXPECT_EQ(VirtualSlot(&SecondView::Second), 2u);
    EXPECT_EQ(VirtualSlot(&ClassInfoInterface::GetClassName), 2u);
    EXPECT_EQ(VirtualSlot(&ClassInfoInterface::GetPrimaryInterfaceId), 3u);
    EXPECT_EQ(VirtualSlot(&ClassInfoInterface::GetSharingKind), 4u);

    // The slots hold for every view of a real object, not only for the declarations.
    std::atomic<int> destroyed{0};
    QuellarPtr<FirstView> holder(new ThreeViews(&destroyed));
    auto* second = static_cast<SecondView*>(holder->QueryInterface(SecondView::kId));
    auto vtableOf = [](const void* view) { return *static_cast<void* const* const*>(view); };
    using QueryFn = InterfaceView* (*)(InterfaceView*, InterfaceId);
    // Calls slot 1 as a plain function with the view as its first argument, the way a caller that
    // knows just the slot number would. The call enters at the second view's address and must
    // still come back with the first view.
    auto query = reinterpret_cast<QueryFn>(vtableOf(second)[1]);
    EXPECT_EQ(query(second, 1), static_cast<InterfaceView*>(holder.get()));
}

TEST(ObjectModel, ReferenceProtocol)
{
    std::atomic<int> destroyed{0};
    auto* object = new ThreeViews(&destroyed);
    // A new object starts with no references; the first holder brings the count to 1.
    EXPECT_EQ(object->referenceCount(), 0);
    EXPECT_EQ(object->ownRefBlock()->spin.load(), 0);

    QuellarPtr<FirstView> first(object);
    EXPECT_EQ(object->referenceCount(), 1);

    // Dropping the old reference before taking the new one would destroy the object here, as both
    // are the same last reference. Assign with the holder's own raw pointer runs the same risk.
    first = first; // self-assignment while holding the last reference
    EXPECT_EQ(destroyed.load(), 0);
    first.Assign(first.get());
    EXPECT_EQ(destroyed.load(), 0);
    EXPECT_EQ(object->referenceCount(), 1);

    QuellarPtr<FirstView> copy = first;
    QuellarPtr<FirstView> moved = std::move(copy);
    EXPECT_EQ(copy, nullptr);
    // The copy raised the count to 2 and the move passed that reference on, leaving the source
    // null. The widened holder then makes 3; clearing it and resetting the moved one leads back to
    // 1.
    EXPECT_EQ(object->referenceCount(), 2);
    QuellarPtr<> widened = moved;
    EXPECT_EQ(object->referenceCount(), 3);
    widened = nullptr;
    moved.Reset();
    EXPECT_EQ(destroyed.load(), 0);

    first = nullptr;
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(first.get(), nullptr);
}

TEST(ObjectModel, NullIsAcceptedEverywhere)
{
    QuellarPtr<FirstView> empty;
    QuellarPtr<FirstView> other(nullptr);
    empty = other;
    empty.Reset();
    empty.Assign(nullptr);
    EXPECT_FALSE(empty);
    EXPECT_FALSE(QueryAs<SecondView>(static_cast<InterfaceView*>(nullptr)));
    EXPECT_FALSE(QuellarPtr<>::Adopt(nullptr));
}

TEST(ObjectModel, AdoptTakesOverAnExistingReference)
{
    std::atomic<int> destroyed{0};
    auto* object = new ThreeViews(&destroyed);
    // The count is raised to 1 by hand and Adopt must leave it there. If Adopt added a reference
    // of its own, the end of the scope would leave 1 and the object would leak.
    TakeReference(static_cast<FirstView*>(object));
    {
        auto held = QuellarPtr<FirstView>::Adopt(object);
        EXPECT_EQ(object->referenceCount(), 1);
    }
    EXPECT_EQ(destroyed.load(), 1);
}

TEST(ObjectModel, ConcurrentReferencesLeaveTheCountUnchanged)
{
    std::atomic<int> destroyed{0};
    QuellarPtr<FirstView> holder(new ThreeViews(&destroyed));
    // Captures the raw pointer, so that the loops alone change the count. The outer holder keeps
    // it from reaching zero between rounds; a lost update would show as a count other than 1 or an
    // early destruction.
    auto churn = [view = holder.get()] {
        for (int i = 0; i < 1'000'000; ++i) {
            QuellarPtr<FirstView> local(view);
        }
    };
    std::thread a(churn);
    std::thread b(churn);
    a.join();
    b.join();
    EXPECT_EQ(static_cast<ThreeViews*>(holder.get())->referenceCount(), 1);
    EXPECT_EQ(destroyed.load(), 0);
}

// A wrong constant id for a typed request does not compile; these are the ids that do.
static_assert(IsIdOf<FirstView>(901) && !IsIdOf<FirstView>(902));
// Class info accepts 19 and its alias 21, but not the general id 1.
static_assert(IsIdOf<ClassInfoInterface>(19) && IsIdOf<ClassInfoInterface>(21) && !IsIdOf<ClassInfoInterface>(1));
static_assert(IsIdOf<InterfaceView>(902));

TEST(ObjectModel, TypedQueriesTakeOnlyTheirOwnIdsOrDeclaredAliases)
{
    EXPECT_EQ(IdFor<FirstView>::Checked(901).value(), 901);
    EXPECT_EQ(IdFor<InterfaceView>::Checked(902).value(), 902);
#ifdef NDEBUG
    GTEST_SKIP() << "the run-time id check is an assert, and asserts are off in this build";
#endif
    // The threadsafe style runs the test again in a fresh process instead of continuing from a
    // bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // An id known only at run time is checked when it is used.
    const InterfaceId runTimeId = 902;
    EXPECT_DEATH(IdFor<FirstView>::Checked(runTimeId), "not of the requested view type");
}
