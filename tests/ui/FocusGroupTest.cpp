/*
 * Checks how a focus group tracks which of its items has the focus, and how that index follows
 * when items are added, removed or handed to another group. A group lives inside a small container
 * control and refers to focus elements that in turn hold their owner, so tests build both through
 * the fixture, which undoes the cycle afterwards. Results are read from the group's indexes and,
 * in several tests, from the element's own focused flag.
 */
#include "tests/support/TestControls.h"
#include "tests/support/VirtualSlot.h"
#include "tests/ui/UiFixture.h"
#include "ui/controls/ControlFocusGroup.h"

using namespace quellar;
using namespace quellar::testing;

namespace {

TEST(FocusInterfaceSlots, KeepTheirNumbers)
{
    using I = FocusItemInterface;
    using G = FocusGroupInterface;
    // The group's own slots start at 7, right after the item's 2 to 6, so a slot added to the item
    // interface would shift the group's numbers too.
    ExpectSlots({Slot("SetOwner", &I::SetOwner, 2), Slot("OnFocus", &I::OnFocus, 3), Slot("CanFocus", &I::CanFocus, 4),
        Slot("OnBlur", &I::OnBlur, 5), Slot("IsFocused", &I::IsFocused, 6), Slot("SetItems", &G::SetItems, 7),
        Slot("MoveItemsTo", &G::MoveItemsTo, 10), Slot("SetFocusItem", &G::SetFocusItem, 12),
        Slot("FocusNext", &G::FocusNext, 15), Slot("MoveFocus", &G::MoveFocus, 17)});
}

// A group embedded in a test container, as the focus control and the lists embed theirs.
class GroupHolder final : public ControlContainer {
public:
    GroupHolder() = default;
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Both ids get the same FocusGroupInterface view. The owner check in the MoveItemsTo test
        // compares against this very cast; going through another base could give a different
        // address.
        if (id == FocusItemInterface::kId || id == FocusGroupInterface::kId)
            return static_cast<FocusGroupInterface*>(&group);
        return ControlContainer::QueryInterface(id);
    }
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override { return out = nullptr; }
    const char16_t* GetTag() override { return u"group"; }

    ControlFocusGroup group{controlView()};
};

class FocusGroupTest : public UiFixture {
protected:
    void TearDown() override
    {
        // The items hold their owner: clearing breaks the cycle before the controls go.
        for (auto& holder : holders)
            if (holder)
                holder->group.Clear();
        items.clear();
        holders.clear();
        UiFixture::TearDown();
    }

    // The reference stays usable after further calls, as the MoveItemsTo test needs: the vector
    // stores handles, not the controls themselves.
    ControlFocusGroup& NewGroup()
    {
        holders.push_back(MakeControl<GroupHolder>());
        return holders.back()->group;
    }
    // Creation order is the index into items, whichever group an element joins, if any. The
    // rectangle is set here, before the caller adds the element.
    TestFocusElement* NewItem(Rect rect)
    {
        items.push_back(MakeControl<TestFocusElement>());
        items.back()->SetRect(&rect, 0);
        return items.back().get();
    }
    // count items in a row, 20 wide, at x = 0, 30, 60 ...
    void AddRow(ControlFocusGroup& group, int32_t count)
    {
        for (int32_t i = 0; i < count; ++i)
            group.AddItem(NewItem({30 * i, 0, 30 * i + 20, 20})->item(), 0);
    }

    std::vector<HeldControl<GroupHolder>> holders;
    std::vector<HeldControl<TestFocusElement>> items;
};

TEST_F(FocusGroupTest, MoveFocusPrefersTheSameHeightAndTheNearestEdge)
{
    ControlFocusGroup& group = NewGroup();
    group.AddItem(NewItem({0, 0, 20, 20})->item(), 0);
    group.AddItem(NewItem({100, 0, 120, 20})->item(), 0);
    group.AddItem(NewItem({40, 0, 60, 20})->item(), 0);
    group.AddItem(NewItem({40, 0, 60, 20})->item(), 0); // same score, later: loses
    group.AddItem(NewItem({35, 14, 55, 34})->item(), 0); // nearer edge, but lower
    group.AddItem(NewItem({0, 40, 20, 60})->item(), 0); // below: no candidate for (1, 0)
    // From item 0, whose right edge is 20, the gaps are 80 to item 1, 20 to items 2 and 3, and 15
    // to item 4. Item 4 still loses because it sits 14 lower, and the tie goes to the earlier item
    // 2.
    ASSERT_EQ(group.SetFocusItem(items[0]->item(), 0), 0);
    EXPECT_EQ(group.MoveFocus(1, 0), 0);
    EXPECT_EQ(group.current(), 2);
    EXPECT_EQ(items[2]->focused(), 1);
    EXPECT_EQ(items[0]->focused(), 0);
    EXPECT_EQ(group.MoveFocus(0, -1), 1); // nothing above
    EXPECT_EQ(group.current(), 2);
}

TEST_F(FocusGroupTest, SteppingWrapsAroundAndStartsFromIndexZero)
{
    ControlFocusGroup& group = NewGroup();
    AddRow(group, 3);
    // The first step counts from index 0 and so lands on 1. Two more give 2 and then, wrapping, 0;
    // going back from 0 wraps to 2.
    EXPECT_EQ(group.FocusNext(), 0);
    EXPECT_EQ(group.current(), 1);
    group.FocusNext();
    EXPECT_EQ(group.FocusNext(), 0);
    EXPECT_EQ(group.current(), 0);
    EXPECT_EQ(group.FocusPrevious(), 0);
    EXPECT_EQ(group.current(), 2);

    group.SetFocusItem(nullptr, 0);
    EXPECT_EQ(group.current(), -1);
    // With fading in disallowed and nothing focused, stepping in either direction answers 1 and
    // leaves the index at -1.
    group.SetAllowFadeIn(0);
    EXPECT_EQ(group.FocusNext(), 1);
    EXPECT_EQ(group.FocusPrevious(), 1);
    EXPECT_EQ(group.current(), -1);
}

TEST_F(FocusGroupTest, ABlurredGroupRestoresItsItemWithAnimation)
{
    ControlFocusGroup& group = NewGroup();
    AddRow(group, 3);
    group.SetFocusItem(items[2]->item(), 0);
    // Blurring moves the index from current to previous, and OnFocus moves it back and resets
    // previous to -1.
    group.OnBlur();
    EXPECT_EQ(group.IsFocused(), 0);
    EXPECT_EQ(items[2]->focused(), 0);
    EXPECT_EQ(group.current(), -1);
    EXPECT_EQ(group.previous(), 2);
    group.OnFocus(0);
    EXPECT_EQ(group.current(), 2);
    EXPECT_EQ(group.previous(), -1);
    EXPECT_EQ(items[2]->focused(), 1);
}

TEST_F(FocusGroupTest, MoveItemsToPutsThemAheadOfTheOtherGroupsItems)
{
    ControlFocusGroup& first = NewGroup();
    ControlFocusGroup& second = NewGroup();
    AddRow(first, 2);
    second.AddItem(NewItem({0, 40, 20, 60})->item(), 0);
    // Index 0 in the second group becomes 2 once two items are placed ahead of it.
    second.SetFocusItem(items[2]->item(), 0);
    first.MoveItemsTo(&second);
    EXPECT_EQ(first.Count(), 0);
    ASSERT_EQ(second.Count(), 3);
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(second.ItemAt(i).get(), items[static_cast<size_t>(i)]->item()) << i;
    // The focused item moved along with its index.
    EXPECT_EQ(second.current(), 2);
    EXPECT_EQ(static_cast<ControlFocusItem*>(items[0]->item())->owner().get(),
        static_cast<InterfaceView*>(static_cast<FocusGroupInterface*>(&second)));
}

TEST_F(FocusGroupTest, RefusalsAnswerMinusOneOrOne)
{
    ControlFocusGroup& group = NewGroup();
    // The stranger takes items[0], so the row added later is items[1] and items[2]. An item
    // outside the group or a null one gives -1; a request with nothing to change gives 1.
    TestFocusElement* stranger = NewItem({0, 0, 10, 10});
    EXPECT_EQ(group.SetFocusItem(stranger->item(), 0), -1); // no items
    EXPECT_EQ(group.FocusNext(), 1);
    AddRow(group, 2);
    EXPECT_EQ(group.SetFocusItem(stranger->item(), 0), -1);
    EXPECT_EQ(group.RemoveItem(stranger->item()), -1);
    EXPECT_EQ(group.AddItem(nullptr, 0), -1);
    EXPECT_EQ(group.SetFocusItem(items[2]->item(), 0), 0);
    EXPECT_EQ(group.SetFocusItem(items[2]->item(), 0), 1);
    EXPECT_EQ(group.MoveFocus(1, 0), 1); // the focused item is the rightmost
}

TEST_F(FocusGroupTest, RemovingTheFocusedItemLeavesNoneAndShiftsLaterIndexes)
{
    ControlFocusGroup& group = NewGroup();
    AddRow(group, 3);
    group.SetFocusItem(items[2]->item(), 0);
    // Removing an item before the focused one lowers the index from 2 to 1 while the focus stays
    // on the same element.
    EXPECT_EQ(group.RemoveItem(items[0]->item()), 0);
    EXPECT_EQ(group.current(), 1);
    EXPECT_EQ(group.RemoveItem(items[2]->item()), 0);
    EXPECT_EQ(group.current(), -1);
    EXPECT_EQ(items[2]->focused(), 0);
    EXPECT_EQ(group.Count(), 1);
}

TEST_F(FocusGroupTest, SetItemsTakesACopyAndReleasesTheOldItems)
{
    ControlFocusGroup& group = NewGroup();
    AddRow(group, 2);
    group.SetFocusItem(items[0]->item(), 0);
    QuellarPtr<QuellarSmartArray> list = Create<QuellarSmartArray>();
    TestFocusElement* other = NewItem({0, 40, 20, 60});
    list->Add(other->item());
    group.SetItems(list.get());
    EXPECT_EQ(items[0]->focused(), 0);
    // Emptying the caller's list must not empty the group, which keeps its own copy. A null list
    // clears the group.
    list->Clear();
    ASSERT_EQ(group.Count(), 1);
    EXPECT_EQ(group.ItemAt(0).get(), other->item());
    group.SetItems(nullptr);
    EXPECT_EQ(group.Count(), 0);
}

} // namespace
