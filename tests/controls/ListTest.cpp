/*
 * Drives a whole ControlList, through its TestList subclass, inside a hosted frame. Load attaches
 * a list and sends the layout notification that creates the rows; after that the tests scroll,
 * send keys, raise row events or change the selection, and read back the rows, the offset and the
 * recorded calls. Rows are 40 pixels long, so the usual 200 pixel view shows five. Selecting,
 * focusing and scrolling affect one another, which is why many tests check more than one of them.
 */
#include "controls/ControlFocus.h"
#include "controls/ControlList.h"
#include "controls/KeyFlags.h"
#include "os/testing/ManualClock.h"
#include "tests/controls/FrameFixture.h"
#include "tests/controls/TestList.h"
#include "tests/support/VirtualSlot.h"
#include "ui/canvas/CanvasGeometry.h"

#include <algorithm>

using namespace quellar;
using namespace quellar::testing;

namespace {

using Attributes = std::initializer_list<std::pair<const char16_t*, const char16_t*>>;

// A test list in the body, attached to the root host with the host's control services as its
// skin context.
class ListTest : public FrameFixture {
protected:
    void TearDown() override
    {
        // The list is let go while the host and parent of the fixture still exist.
        list = {};
        FrameFixture::TearDown();
    }

    // Loads a list of count items at r; the rows come with the first layout notification.
    void Load(Attributes attributes, int32_t count, const Rect& r = {0, 0, 100, 200})
    {
        list = MakeControl<TestList>();
        // The count must be in place before the layout notification below, since that is when the
        // rows are made for it.
        list->count = count;
        ASSERT_EQ(list->LoadAttributes(Tag(attributes).get(), parser.get()), 0);
        // Properties such as list.orientation reach the control through this name.
        list->SetName(UText(u"list").get());
        list->SetContext(host->services.get(), 1);
        Attach(list, r);
        host->services->Notify(2);
    }
    void Scroll(int32_t offset)
    {
        list->SetLocalProperty(nullptr, UText(u"vertical.position").get(), Number(offset).get());
    }
    int32_t Key(int32_t flags, int32_t type = InputEventType::KeyDown)
    {
        // The position -1, -1 lies outside the list, so a key event cannot be taken for one that
        // hits a row.
        return list->Input(-1, -1, type, flags);
    }

    HeldControl<TestList> list;
};

// Pins the place of four methods in the virtual table. Inserting or reordering virtual methods
// ahead of them shifts the numbers and fails here.
TEST(ListSlots, SelectionInterfaceKeepsItsNumbers)
{
    using L = ListSelectionInterface;
    ExpectSlots({Slot("SetPreloadMargin", &L::SetPreloadMargin, 2), Slot("SetCurrentIndex", &L::SetCurrentIndex, 4),
        Slot("PressCurrent", &L::PressCurrent, 9), Slot("StartTransition", &L::StartTransition, 12)});
}

TEST_F(ListTest, ItemsThatShareTheirLineAreStretchedOverTheWidth)
{
    // Loaded empty on purpose: sharing is switched on before there are items to measure. Rebuild
    // then lays out four items, three to a line with edges at 320 / 3 steps, and the fourth below
    // the first.
    Load({{u"multiRow", u"100"}}, 0, {0, 0, 320, 200});
    list->shareLines = true;
    list->count = 4;
    list->Rebuild(0, 0);
    std::vector<Rect> rects;
    for (int32_t i = 0; i < 4; ++i)
        rects.push_back(RectOf(list->Row(i).get()));
    EXPECT_EQ(rects, (std::vector<Rect>{{0, 0, 106, 40}, {106, 0, 213, 40}, {213, 0, 320, 40}, {0, 40, 106, 80}}));
}

TEST_F(ListTest, AListWithoutItemsHasNoRowsAndAContentOfTheViewportsSize)
{
    Load({{u"vscroll", u"vbar"}}, 0);
    EXPECT_TRUE(list->rows().empty());
    EXPECT_EQ(list->created, 0);
    // The content does not shrink to nothing, and takes the full width of 100 as well.
    EXPECT_EQ(RectOf(list->content().get()), (Rect{0, 0, 100, 200}));
}

TEST_F(ListTest, ScrollingByOneRowRecyclesTheRowThatLeftForTheItemThatEntered)
{
    Load({{u"vscroll", u"vbar"}}, 100);
    EXPECT_EQ(list->RowIndexes(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(list->created, 5);
    RowButton* first = list->ButtonOf(0);
    ASSERT_NE(first, nullptr);
    // Forgets what the button heard while the list was loading, so that only the recycling is
    // recorded.
    first->heard.clear();

    list->bound.clear();
    // Moving by 40 pushes item 0 out at the top and brings item 5 in at the bottom. The row of
    // item 0 is told to clear, bound to item 5 and placed at 160, so the pool is empty again
    // afterwards. Its right edge is 90 because the bar takes 10 pixels.
    Scroll(40);
    EXPECT_EQ(list->RowIndexes(), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(list->created, 5) << "the row was reused, not made";
    EXPECT_EQ(list->bound, (std::vector<TestList::Bound>{{5, 0}}));
    EXPECT_EQ(list->ButtonOf(5), first);
    EXPECT_EQ(first->heard, std::vector<std::u16string>{u"listItem.clear"});
    EXPECT_EQ(RectOf(list->Row(5).get()), (Rect{0, 160, 90, 200}));
    EXPECT_EQ(list->pooledRows(), 0u);
}

TEST_F(ListTest, GrowingTheItemsKeepsOneRowPerItemAndARefusedRowIsAskedForAgain)
{
    Load({{u"vscroll", u"vbar"}}, 3);
    list->count = 10;
    list->UpdateRows();
    EXPECT_EQ(list->RowIndexes(), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    // Three rows came from loading and two from growing; had the old ones been replaced, the count
    // would be 8.
    EXPECT_EQ(list->created, 5);

    // Released rows wait in the pool for reuse until notification 4 drops them, so the rows of the
    // next update have to be created anew.
    list->ReleaseAllRows();
    EXPECT_EQ(list->pooledRows(), 5u);
    host->services->Notify(4);
    EXPECT_EQ(list->pooledRows(), 0u) << "notification 4 empties the pool";
    list->refusals = 1;
    list->UpdateRows();
    EXPECT_EQ(list->RowIndexes(), (std::vector<int32_t>{1, 2, 3, 4})) << "item 0's row was refused";
    list->UpdateRows();
    // The late row is appended, so the order of the rows is the order of their making and not that
    // of the items.
    EXPECT_EQ(list->RowIndexes(), (std::vector<int32_t>{1, 2, 3, 4, 0})) << "and asked for again";
}

TEST_F(ListTest, OptimizedCreationKeepsReleasedRowsAttachedAndAResizeBringsRowsBackWithTheNextLayout)
{
    Load({{u"vscroll", u"vbar"}, {u"optimize_creation", u"true"}}, 100);
    // This reference lets the same row be examined while it is pooled and again after its reuse.
    const QuellarPtr<ControlInterface> row = list->Row(0);
    list->ReleaseAllRows();
    QuellarPtr<ControlHostInterface> rowHost;
    row->GetHost(rowHost);
    EXPECT_TRUE(rowHost) << "a pooled row keeps its host";
    EXPECT_EQ(static_cast<MobileGlyphPosition*>(row.get())->layoutFlag(), 1);
    list->UpdateRows();
    EXPECT_EQ(list->pooledRows(), 0u);
    EXPECT_EQ(static_cast<MobileGlyphPosition*>(row.get())->layoutFlag(), 0) << "reused";

    // The new height of 240 empties the rows at once and only marks a layout as pending. The
    // notification then rebuilds once, with 240 / 40 = 6 rows.
    list->SetAnchors({0, 0, 0, 0}, {100, 240, 0, 0});
    parent->LayoutChild(list.view());
    EXPECT_TRUE(list->rows().empty());
    EXPECT_TRUE(list->layoutPending());
    const int32_t rebuilt = list->rebuilt;
    host->services->Notify(2);
    EXPECT_EQ(list->RowIndexes(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(list->rebuilt, rebuilt + 1);
}

TEST_F(ListTest, APreloadMarginMakesRowsAheadOnlyWithOptimizedVisible)
{
    struct Case {
        const char16_t* optimizedVisible;
        int32_t span;
        std::vector<int32_t> rows;
    };
    // The margin of 80 counts on both sides, hence the span of 160. At offset 0 the rows reach
    // down to 200 + 80 = 280, which is seven rows of 40. After scrolling to 40, item 0 ends at the
    // top edge and stays only because the margin covers it.
    for (const Case& c : {Case{u"false", 0, {0, 1, 2, 3, 4}}, Case{u"true", 160, {0, 1, 2, 3, 4, 5, 6}}}) {
        Load({{u"vscroll", u"vbar"}, {u"optimizedVisible", c.optimizedVisible}}, 100);
        EXPECT_EQ(list->SetPreloadMargin(80), 0);
        EXPECT_EQ(list->preloadSpan(), c.span);
        EXPECT_EQ(list->RowIndexes(), c.rows);
        // Rows within the span outside the view stay when the list scrolls.
        Scroll(40);
        EXPECT_EQ(list->RowIndexes().front(), c.span > 0 ? 0 : 1);
        // Takes the list out of the parent before the next round attaches a new one.
        parent->RemoveAllChildren(0);
    }
}

TEST_F(ListTest, TheOrientationFollowsItsPropertyAndTheAspectWithAutoOrientation)
{
    Load({{u"autoOrientation", u"true"}}, 20, {0, 0, 200, 100});
    EXPECT_FALSE(list->vertical()) << "wider than high";
    EXPECT_FALSE(list->verticalFocus());
    host->services->Notify(2);
    // Items now run along x, 40 pixels each, and fill the height of 100.
    EXPECT_EQ(RectOf(list->Row(1).get()), (Rect{40, 0, 80, 100}));
    parent->RemoveAllChildren(0);

    Load({{u"orientation", u"horizontal"}}, 20, {0, 0, 200, 100});
    EXPECT_FALSE(list->verticalFocus()) << "the key orientation follows the layout's";
    // Setting the focus orientation separates the two: the keys turn vertical while the layout
    // stays horizontal.
    host->properties->SetProperty(nullptr, UText(u"list.orientationFocus").get(), UText(u"vertical").get());
    EXPECT_TRUE(list->verticalFocus());
    EXPECT_FALSE(list->vertical());
    host->properties->SetProperty(nullptr, UText(u"list.orientation").get(), UText(u"vertical").get());
    EXPECT_TRUE(list->vertical());
    // The orientation flag changes at once, but the rows are placed by the next layout
    // notification.
    host->services->Notify(2);
    EXPECT_EQ(RectOf(list->Row(1).get()), (Rect{0, 40, 200, 80}));
}

TEST_F(ListTest, TheFocusGroupAndTheCurrentItemFollowEachOther)
{
    Load({}, 10);
    list->SetCurrentIndex(1, 0, 0, 0);
    // Focusing a button inside the group, as a tap or key could, has to move the current index
    // along.
    list->group().SetFocusItem(QueryAs<FocusItemInterface>(list->ButtonOf(3)->controlView()).get(), 0);
    EXPECT_EQ(list->GetCurrentIndex(), 3);

    // Focused again, the group shows the current item, not the row it had before its blur.
    list->group().OnBlur();
    list->SetCurrentIndex(4, 0, 0, 0);
    // While the group is blurred a selection only moves the index; no button gains focus until
    // OnFocus.
    EXPECT_FALSE(list->ButtonOf(4)->focused());
    list->group().OnFocus(0);
    EXPECT_TRUE(list->ButtonOf(4)->focused());
    EXPECT_FALSE(list->ButtonOf(3)->focused());
}

TEST_F(ListTest, SelectionStopsAtTheEndsUnlessCycledAndSkipsRefusedItems)
{
    struct Case {
        const char16_t* cycled;
        int32_t from;
        int32_t afterNext;
    };
    // From item 9 the next index is 10. Without cycling the selection stays at 9; with it the
    // search starts over at 0, which is refused, and ends on 1.
    for (const Case& c : {Case{u"false", 9, 9}, Case{u"true", 9, 1}}) {
        Load({{u"cycled", c.cycled}}, 10);
        list->blocked = {0};
        list->SetCurrentIndex(c.from, 0, 0, 0);
        list->SelectNext();
        EXPECT_EQ(list->GetCurrentIndex(), c.afterNext);
        // The subclass is never asked about an index outside the items, even when the request
        // itself was outside.
        EXPECT_TRUE(std::all_of(list->asked.begin(), list->asked.end(), [](int32_t i) { return i >= 0 && i < 10; }));
        parent->RemoveAllChildren(0);
    }
    Load({}, 10);
    list->blocked = {0, 9};
    // A jump beyond the end searches downward from 9, one before the start upward from 0; both
    // ends are refused, leaving 8 and 1.
    list->SetCurrentIndex(25, 0, 0, 0);
    EXPECT_EQ(list->GetCurrentIndex(), 8);
    list->SetCurrentIndex(-3, 0, 0, 0);
    EXPECT_EQ(list->GetCurrentIndex(), 1);
}

TEST_F(ListTest, SelectionScrollsTheItemIntoViewThroughTheBarOfTheMainAxis)
{
    Load({{u"vscroll", u"vbar"}}, 100);
    // Item 5 spans 200 to 240, just below the view, and is brought to its top at offset 200. Item
    // 4 then lies above and is aligned with the bottom: 160 + 40 - 200 = 0.
    list->SetCurrentIndex(5, 0, 1, 0);
    EXPECT_EQ(list->scrollY(), 200) << "stepping past the bottom brings the item to the top";
    list->SetCurrentIndex(4, 0, 1, 0);
    EXPECT_EQ(list->scrollY(), 0) << "stepping past the top brings it to the bottom";
    EXPECT_TRUE(list->ButtonOf(4)->focused());

    parent->RemoveAllChildren(0);
    Load({{u"vscroll", u"vbar"}, {u"iphone", u"true"}}, 100);
    // Item 10 has its middle at 420, and half the view is 100, so the offset is 320. For item 1
    // the same sum is 60 - 100 = -40, which the list clamps to 0.
    list->SetCurrentIndex(10, 0, 1, 0);
    EXPECT_EQ(list->scrollY(), 320) << "centred";
    list->SetCurrentIndex(1, 0, 1, 0);
    EXPECT_EQ(list->scrollY(), 0) << "clamped";

    parent->RemoveAllChildren(0);
    Load({}, 100);
    list->SetCurrentIndex(20, 0, 1, 0);
    EXPECT_EQ(list->scrollY(), 0) << "no bar, no scrolling";
}

TEST_F(ListTest, AnimatedSelectionMovesTheBarAndPlainSelectionSetsThePositionAtTheList)
{
    Load({{u"vscroll", u"vbar"}, {u"keepVisible", u"true"}}, 100);
    vbar->told.clear();
    // The second argument asks for animation. The bar is given a start of 240 + 40 - 200 = 80, the
    // first offset that shows item 6 whole, and the item's own position 240 as the goal.
    list->SetCurrentIndex(6, 1, 1, 0);
    EXPECT_EQ(vbar->told, (std::vector<FakeBar::Told>{{u"vertical.dynamicPositionStart", 80},
                              {u"vertical.dynamicPosition", 240}}));
    EXPECT_EQ(list->scrollY(), 0) << "the bar moves the offset";

    // Subscribed so that the bar also records the stop, which must come before the position is
    // set; a movement still under way could otherwise overwrite it.
    list->Subscribe(vbar->listenerView(), UText(u"vertical.stop").get());
    vbar->told.clear();
    // Item 6 is already current; selecting it again must still scroll.
    list->SetCurrentIndex(6, 0, 1, 0);
    const std::vector<std::u16string> names = vbar->Names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), u"vertical.stop");
    EXPECT_EQ(list->scrollY(), 240);
}

TEST_F(ListTest, KeysMoveTheSelectionAlongTheKeyOrientationAndTheRestGoesToTheFocusedRow)
{
    Load({{u"vscroll", u"vbar"}}, 10);
    list->SetCurrentIndex(2, 0, 0, 0);
    RowButton* button = list->ButtonOf(2);
    ASSERT_NE(button, nullptr);
    // A distinct answer from the button shows that the list returns the row's result unchanged.
    button->keyAnswer = 1;
    EXPECT_EQ(Key(kKeyRight), 1);
    EXPECT_EQ(button->keys, std::vector<int32_t>{kKeyRight});
    EXPECT_EQ(list->GetCurrentIndex(), 2);

    EXPECT_EQ(Key(kKeyDown), ControlList::kKeyConsumed);
    EXPECT_EQ(list->GetCurrentIndex(), 3);
    // The release of an arrow that moved the selection is consumed too, so it does not reach
    // anything else.
    EXPECT_EQ(Key(kKeyDown, InputEventType::KeyUp), ControlList::kKeyConsumed);
    EXPECT_EQ(list->GetCurrentIndex(), 3) << "only key down moves";

    const size_t sets = host->senders.size();
    EXPECT_EQ(Key(0x100), ControlList::kKeyConsumed);
    EXPECT_EQ(host->senders.size(), sets + 1) << "showPanelLocal reached the root";
    EXPECT_EQ(list->GetCurrentIndex(), 3);
}

TEST_F(ListTest, AnArrowPastTheEndOfAListThatDoesNotCycleIsLeftToTheEnclosingFocus)
{
    struct Case {
        bool cycled;
        int32_t start;
        int32_t key;
        int32_t answer;
        int32_t current;
    };
    // An answer of 0 leaves the key unhandled. That happens only where no step is possible: from 1
    // up to 0 is still consumed, and a cycled list wraps and consumes at both ends.
    const Case cases[] = {
        {false, 0, kKeyUp, 0, 0},
        {false, 9, kKeyDown, 0, 9},
        {false, 1, kKeyUp, ControlList::kKeyConsumed, 0},
        {true, 0, kKeyUp, ControlList::kKeyConsumed, 9},
        {true, 9, kKeyDown, ControlList::kKeyConsumed, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "cycled " << c.cycled << " from " << c.start);
        Load({{u"vscroll", u"vbar"}, {u"cycled", c.cycled ? u"true" : u"false"}}, 10);
        list->SetCurrentIndex(c.start, 0, 0, 0);
        EXPECT_EQ(Key(c.key), c.answer);
        EXPECT_EQ(list->GetCurrentIndex(), c.current);
    }
}

TEST_F(ListTest, RowEventsReachTheSubclassWithTheRowsItem)
{
    Load({{u"vscroll", u"vbar"}, {u"keepVisible", u"true"}, {u"iphone", u"true"}}, 10);
    // The row's event is reported with the item the row is bound to, not with its place on the
    // screen.
    list->ButtonOf(3)->Raise(u".click");
    list->ButtonOf(1)->Raise(u".activated");
    EXPECT_EQ(list->calls, (std::vector<TestList::Call>{{u"click", 3}, {u"activated", 1}}));
    EXPECT_EQ(list->GetCurrentIndex(), 1);

    auto info = list->ButtonOf(4);
    // The name of the sender decides the call: a click from a button named listInfo arrives as
    // info instead of click.
    info->SetName(UText(u"listInfo").get());
    info->Raise(u".click");
    EXPECT_EQ(list->calls.back(), (TestList::Call{u"info", 4}));

    // A finger that travelled 11 pixels chose nothing.
    const Rect moved = Moved(RectOf(list->content().get()), 0, -11);
    list->DragChild(list->content().get(), &moved);
    list->ButtonOf(2)->Raise(u".up");
    EXPECT_EQ(list->GetCurrentIndex(), 1);
    // Cancel ends the drag, so the same event from the same button selects its item this time.
    list->Input(0, 0, InputEventType::Cancel, 0);
    list->ButtonOf(2)->Raise(u".up");
    EXPECT_EQ(list->GetCurrentIndex(), 2);
}

TEST_F(ListTest, PressCurrentReleasesTheRowsButtonAndClicksItThroughTheList)
{
    Load({}, 10);
    list->SetCurrentIndex(2, 0, 0, 0);
    RowButton* button = list->ButtonOf(2);
    button->heard.clear();
    // Pressing only changes the look of the button; the click comes with the release.
    EXPECT_EQ(list->PressCurrent(1), 0);
    EXPECT_EQ(list->PressCurrent(0), 0);
    EXPECT_EQ(button->heard, (std::vector<std::u16string>{u"listItem.pressed", u"listItem.released"}));
    EXPECT_EQ(list->calls, (std::vector<TestList::Call>{{u"click", 2}}));
    list->SetCurrentIndex(-1, 0, 0, 0);
    // With every item refused no index can be picked, so there is no current row. PressCurrent
    // still answers 0.
    list->blocked = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    list->SetCurrentIndex(0, 0, 0, 0);
    EXPECT_EQ(list->PressCurrent(0), 0) << "no current row";
}

TEST_F(ListTest, APressInsideTheListFocusesItsGroupInTheGroupThatOwnsIt)
{
    Load({}, 10);
    const auto focus = MakeControl<ControlFocus>();
    ControlFocusGroup& outer = focus->group();
    auto other = MakeControl<TestFocusElement>();
    outer.AddItem(other->item(), 0);
    // The list's own group becomes item 1 of the outer group, next to the element that holds the
    // focus at first.
    outer.AddItem(&list->group(), 0);
    outer.SetFocusItem(other->item(), 0);
    list->Input(10, 10, InputEventType::Press, 1);
    EXPECT_EQ(outer.current(), 1);
    list->Input(10, 10, InputEventType::Cancel, 0);
    // Empties the outer group while its items still exist. Locals are destroyed in reverse order,
    // so other goes before focus.
    outer.Clear();
}

} // namespace
