/*
 * Checks a menu control inside a test frame: how it measures itself, where it opens, what it tells
 * its rows, and which clicks and keys reach the listener. The fixture stores two recording rows as
 * styles in the parser, so a menu loaded from attributes finds them by name. Several tests hand
 * their entries to Open, which wires model, listener and context before attaching the menu, and
 * then read the outcome from the rows, the current index or the recording listener. The last test
 * goes through a translator instead, which opens the menu at an anchor and passes key steps on to
 * it.
 */
#include "controls/ControlMenu.h"
#include "controls/ControlTranslator.h"
#include "tests/controls/FrameFixture.h"
#include "tests/controls/RecordingRow.h"
#include "tests/support/RecordingListeners.h"
#include "tests/support/VirtualSlot.h"
#include "ui/interfaces/MenuInterfaces.h"

#include <string>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

using Attributes = std::initializer_list<std::pair<const char16_t*, const char16_t*>>;

// Menus whose item rows are 80 x 20 ("row") and separator rows 80 x 4 ("line"), in a frame with
// two pixels of border on each side.
class MenuControlTest : public FrameFixture {
protected:
    // The base goes first, since parser and host come from it. The two positions are the corners
    // LoadMenu names: 2 pixels in from the top left and 2 back from the bottom right, so the
    // border costs a menu 4 pixels in each direction.
    void SetUp() override
    {
        FrameFixture::SetUp();
        row = HeldControl<RecordingRow>(new RecordingRow(Size{80, 20}));
        line = HeldControl<RecordingRow>(new RecordingRow(Size{80, 4}));
        parser->styles[u"row"] = QuellarPtr<ControlInterface>(row.view());
        parser->styles[u"line"] = QuellarPtr<ControlInterface>(line.view());
        parser->positions[u"TL(2,2)"] = ControlAnchor{2, 2, 0, 0};
        parser->positions[u"BR(-2,-2)"] = ControlAnchor{-2, -2, 256, 256};
        listener = QuellarPtr<RecordingMenuListener>(new RecordingMenuListener);
    }
    // Lets go of the menu before the row styles, and of all three before the base takes the frame
    // down, so the fixture holds no control past the frame it was attached to.
    void TearDown() override
    {
        menu = {};
        row = {};
        line = {};
        FrameFixture::TearDown();
    }

    // Gives a loaded menu that is not attached yet. The extra attributes go onto the same tag
    // after the standard ones. A failed load is reported here, but the menu is still returned, so
    // the calling test runs on.
    HeldControl<ControlMenu> LoadMenu(Attributes extra = {})
    {
        HeldControl<ControlMenu> made = MakeControl<ControlMenu>();
        auto tag = Tag({{u"item", u"row"}, {u"separator", u"line"}, {u"itopleft", u"TL(2,2)"},
            {u"ibottomright", u"BR(-2,-2)"}});
        for (const auto& [name, value] : extra)
            tag->SetAttribute(name, UText(value).get());
        EXPECT_EQ(made->LoadAttributes(tag.get(), parser.get()), 0);
        return made;
    }

    // Shows the entries in a menu attached at r.
    void Open(std::initializer_list<QuellarPtr<MenuEntryInterface>> entries, const Rect& r = {0, 0, 100, 200})
    {
        // Callers read rows() and click entries straight after this returns, so the rows have to
        // exist once the notification at the end has been sent.
        menu = LoadMenu();
        const auto model = Create<MenuSubmenuInterface>();
        for (const auto& entry : entries)
            model->AddEntry(entry.get());
        menu->SetMenu(model.get());
        menu->SetMenuListener(listener.get());
        menu->SetContext(host->services.get(), 1);
        Attach(menu, r);
        host->services->Notify(2);
    }

    // The defaults describe an enabled item without a mark. The three flags are plain integers in
    // the order enabled, checked, radio, so (4, 1, 1, 1) after the text means command 4, enabled,
    // checked, radio.
    static QuellarPtr<MenuEntryInterface> Item(const char16_t* text, int32_t command, int32_t enabled = 1,
        int32_t checked = 0, int32_t radio = 0)
    {
        auto item = Create<MenuItemInterface>();
        item->SetMenuText(UText(text).get());
        item->SetCommand(command);
        item->SetEnabled(enabled);
        item->SetChecked(checked);
        item->SetRadio(radio);
        return QuellarPtr<MenuEntryInterface>(item.get());
    }
    static QuellarPtr<MenuEntryInterface> Separator()
    {
        return QuellarPtr<MenuEntryInterface>(Create<MenuSeparatorInterface>().get());
    }
    static QuellarPtr<MenuEntryInterface> Submenu(const char16_t* text)
    {
        auto submenu = Create<MenuSubmenuInterface>();
        submenu->SetMenuText(UText(text).get());
        return QuellarPtr<MenuEntryInterface>(submenu.get());
    }

    // The item control of the row that shows the entry, null when it has none.
    RecordingRow* ItemControl(int32_t index)
    {
        // Looks the row up by the entry index stored with it, not by its place in rows(). The item
        // control is the row's first child, and the cast holds because both styles set by LoadMenu
        // are recording rows. The pointer returned is not counted, so it is good only while the
        // menu keeps that row.
        for (const auto& entry : menu->rows()) {
            QuellarPtr<QuellarSmartArray> children;
            QuellarPtr<> held;
            if (entry.itemIndex == index && QueryAs<ChildListInterface>(entry.row)->GetChildren(children))
                return static_cast<RecordingRow*>(QueryAs<ControlInterface>(children->GetAt(held, 0)).get());
        }
        return nullptr;
    }

    HeldControl<RecordingRow> row;
    HeldControl<RecordingRow> line;
    HeldControl<ControlMenu> menu;
    QuellarPtr<RecordingMenuListener> listener;
};

TEST(MenuControlSlots, MenuInterfaceKeepsItsNumbers)
{
    // Each number is the method's place among the interface's virtual methods. Inserting or
    // reordering a virtual method ahead of one of these shifts it and breaks callers that go by
    // the number.
    ExpectSlots({Slot("SetMenuListener", &MenuInterface::SetMenuListener, 2), Slot("SetMenu", &MenuInterface::SetMenu, 3),
        Slot("PlaceMenu", &MenuInterface::PlaceMenu, 4)});
}

TEST(PlaceMenuRect, OpensBelowAndRightwardsWhereItFitsAndStaysInsideTheBounds)
{
    // For a 54 x 64 menu, the anchor {10,10,30,30} gives left 10 and top 30, its bottom edge. From
    // {280,380,300,400} the menu would reach 334 and 464, so it ends at 300 instead, starting at
    // 246, and sits above the anchor from 380 - 64 = 316.
    const Rect bounds{0, 0, 300, 400};
    struct Case {
        Rect anchor;
        Rect bounds;
        Rect placed;
    } const cases[] = {
        {{10, 10, 30, 30}, bounds, {10, 30, 64, 94}},
        {{280, 380, 300, 400}, bounds, {246, 316, 300, 380}},   // above, leftwards from the right edge
        {{280, 10, 300, 30}, bounds, {246, 30, 300, 94}},
        {{10, 380, 30, 400}, bounds, {10, 316, 64, 380}},
        {{-30, 10, -20, 20}, bounds, {0, 20, 54, 84}},          // pushed in from the left
        {{0, 0, 10, 10}, {0, 0, 40, 40}, {0, 0, 40, 40}},       // larger than the bounds: cut to them
    };
    for (const Case& c : cases)
        EXPECT_EQ(PlaceMenuRect(c.anchor, c.bounds, 54, 64), c.placed) << c.anchor;
}

TEST_F(MenuControlTest, ThreeItemsInABorderedFrameAreSizedToTheirRowsAndPlacedAtTheAnchor)
{
    menu = LoadMenu({{u"addon", u"50"}});
    const auto model = Create<MenuSubmenuInterface>();
    for (int32_t i = 0; i < 3; ++i)
        model->AddEntry(Item(u"x", i).get());
    menu->SetMenu(model.get());
    // An anchor in the bottom right corner makes the menu flip both ways, so the expected place
    // depends on the measured size being right.
    const Rect anchor{280, 380, 300, 400};
    const Rect bounds{0, 0, 300, 400};
    Attach(menu, {0, 0, 100, 100});
    EXPECT_EQ(menu->PlaceMenu(&anchor, &bounds), 0);
    Size pref{0, 0};
    menu->GetPrefSize(&pref);
    // The width is the addon of 50 plus 2 pixels of border on each side; the rows' own 80 does not
    // enter. The height is three rows of 20 plus the same 4.
    EXPECT_EQ(pref, (Size{54, 64}));
    Rect placed{0, 0, 0, 0};
    // CalcRect is given only the bounds, so the anchor must have been kept by PlaceMenu. The
    // result is 300 - 54 = 246 and 380 - 64 = 316.
    menu->CalcRect(&placed, &bounds);
    EXPECT_EQ(placed, (Rect{246, 316, 300, 380}));
}

TEST_F(MenuControlTest, MeasuringStopsAtTheFirstEntryWithoutATemplate)
{
    // Loaded by hand instead of through LoadMenu, which would supply the separator style. With no
    // border either, the height is just the 20 of the first item; skipping the separator and going
    // on would give 40.
    menu = MakeControl<ControlMenu>();
    ASSERT_EQ(menu->LoadAttributes(Tag({{u"item", u"row"}}).get(), parser.get()), 0);
    const auto model = Create<MenuSubmenuInterface>();
    for (const auto& entry : {Item(u"a", 1), Separator(), Item(u"b", 2)})
        model->AddEntry(entry.get());
    menu->SetMenu(model.get());
    Attach(menu, {0, 0, 100, 100});
    const Rect anchor{0, 0, 10, 10};
    const Rect bounds{0, 0, 300, 400};
    menu->PlaceMenu(&anchor, &bounds);
    Size pref{0, 0};
    menu->GetPrefSize(&pref);
    EXPECT_EQ(pref.height, 20) << "no separator style: only the first item counts";
}

TEST_F(MenuControlTest, RowsShowTextTickAndImageOfTheirEntries)
{
    auto pictured = Create<MenuItemInterface>();
    const auto image = Create<ImageSurfaceInterface>();
    pictured->SetMenuText(UText(u"pic").get());
    pictured->SetMenuImage(image.get());
    // The order here fixes the indices used below: the separator is 5 and the item with the
    // picture is 6.
    Open({Item(u"plain", 1), Item(u"ticked", 2, 1, 1), Item(u"radio off", 3, 1, 0, 1), Item(u"radio on", 4, 1, 1, 1),
        Submenu(u"more"), Separator(), QuellarPtr<MenuEntryInterface>(pictured.get())});
    // Only a radio item that is also checked shows the radio mark; unchecked, it looks like a
    // plain unchecked item. A submenu is told its text but no tick state at all.
    struct Case {
        int32_t index;
        const char16_t* text;
        const char16_t* tick;
    } const cases[] = {
        {0, u"plain", u"unchecked"},
        {1, u"ticked", u"checked"},
        {2, u"radio off", u"unchecked"},
        {3, u"radio on", u"radio"},
        {4, u"more", u"<not told>"},
    };
    for (const Case& c : cases) {
        RecordingRow* item = ItemControl(c.index);
        ASSERT_NE(item, nullptr) << c.index;
        EXPECT_EQ(item->Told(u"menu.text"), c.text) << c.index;
        EXPECT_EQ(item->Told(u"menu.tick.state"), c.tick) << c.index;
        EXPECT_EQ(item->Told(u"menu.image"), u"<not told>") << c.index;
    }
    ASSERT_NE(ItemControl(5), nullptr);
    EXPECT_TRUE(ItemControl(5)->heard.empty()) << "a separator is told nothing";
    RecordingRow* withImage = ItemControl(6);
    ASSERT_NE(withImage, nullptr);
    // Must stop the test when nothing was heard, because heard[0] is read next. The picture is
    // expected as the first thing told, and as the very same object that was set on the entry.
    ASSERT_FALSE(withImage->heard.empty());
    EXPECT_EQ(withImage->heard[0].name, u"menu.image");
    EXPECT_EQ(withImage->heard[0].value, static_cast<InterfaceView*>(image.get()));
}

TEST_F(MenuControlTest, KeysStepOverDisabledEntriesAndStayOnATrailingSeparator)
{
    // Entry 1 is disabled and 2 is a separator, so a step from 0 lands on 3. The next step finds
    // only the separator at 4, which is taken as the end and kept on a further step. Going back
    // gives 3, then 0, then 0 again.
    Open({Item(u"a", 1), Item(u"b", 2, 0), Separator(), Item(u"c", 3), Separator()});
    menu->SetCurrentIndex(0, 0, 0, 0);
    std::vector<int32_t> visited;
    for (int32_t i = 0; i < 3; ++i) {
        menu->SelectNext();
        visited.push_back(menu->GetCurrentIndex());
    }
    for (int32_t i = 0; i < 3; ++i) {
        menu->SelectPrevious();
        visited.push_back(menu->GetCurrentIndex());
    }
    EXPECT_EQ(visited, (std::vector<int32_t>{3, 4, 4, 3, 0, 0}));
}

TEST_F(MenuControlTest, OnlyEnabledItemsReportTheirCommand)
{
    // Five entries make 5 and -1 out of range. Such clicks, like those on the disabled item, the
    // submenu and the separator, still answer 0 and just report nothing, which leaves commands 11
    // and 13.
    Open({Item(u"a", 11), Item(u"off", 12, 0), Submenu(u"sub"), Separator(), Item(u"b", 13)});
    for (int32_t index : {0, 1, 2, 3, 4, 5, -1})
        EXPECT_EQ(menu->OnItemClick(index), 0);
    ASSERT_EQ(listener->commands.size(), 2u);
    EXPECT_EQ(listener->commands[0].first, 11);
    EXPECT_EQ(listener->commands[1].first, 13);
    QuellarPtr<QuellarSmartArray> entries;
    menu->menu()->GetEntries(entries);
    QuellarPtr<> held;
    EXPECT_EQ(static_cast<InterfaceView*>(listener->commands[1].second), entries->GetAt(held, 4).get());

    // Without a listener both a click and a list command must pass quietly; the counts show that
    // neither is kept back and delivered once a listener is set again.
    menu->SetMenuListener(nullptr);
    menu->OnItemClick(0);
    menu->IssueListCommand();
    EXPECT_EQ(listener->commands.size(), 2u);
    EXPECT_EQ(listener->listCommands, 0);
    menu->SetMenuListener(listener.get());
    menu->IssueListCommand();
    EXPECT_EQ(listener->listCommands, 1);
}

TEST_F(MenuControlTest, ARowClickReachesTheListenerThroughTheList)
{
    Open({Item(u"a", 21), Item(u"b", 22)});
    ASSERT_EQ(menu->rows().size(), 2u);
    // The property carries no value, so the menu can tell which entry was clicked only from the
    // sender, here the row of the second entry.
    menu->SetLocalProperty(menu->rows()[1].row.get(), UText(u"listItem.click").get(), nullptr);
    ASSERT_EQ(listener->commands.size(), 1u);
    EXPECT_EQ(listener->commands[0].first, 22);
}

// The first submenu has one item and the second has two, so a count of 1 shows which was taken.
// The entries come from LoadGeometry, as the count is checked before LoadAttributes runs.
TEST_F(MenuControlTest, LoadingTakesTheFirstNestedSubmenuAndFailsOnAMissingStyleOrFont)
{
    auto tag = Tag({{u"item", u"row"}, {u"addon", u"7"}});
    const auto document = Create<XMLTagInterface>();
    auto first = Create<XMLTagInterface>();
    first->SetName(UText(u"submenu").get());
    auto item = Create<XMLTagInterface>();
    item->SetName(UText(u"item").get());
    item->SetAttribute(u"name", UText(u"one").get());
    first->Add(item.get());
    auto second = Create<XMLTagInterface>();
    second->SetName(UText(u"submenu").get());
    second->Add(item.get());
    second->Add(item.get());
    tag->Add(first.get());
    tag->Add(second.get());
    menu = MakeControl<ControlMenu>();
    menu->LoadGeometry(tag.get(), parser.get());
    EXPECT_EQ(menu->GetItemCount(), 1);
    EXPECT_EQ(menu->LoadAttributes(tag.get(), parser.get()), 0);
    EXPECT_EQ(menu->addon(), 7);

    // A wrong style gives a message without its name, a wrong font one that ends with it. The
    // addon of 7 serves as a marker for how far loading got.
    struct Case {
        Attributes attributes;
        std::u16string error;
    } const cases[] = {
        {{{u"item", u"nothing"}, {u"addon", u"7"}}, u"Can't find style"},
        {{{u"separator", u"nothing"}, {u"addon", u"7"}}, u"Can't find style"},
        {{{u"item", u"row"}, {u"addon", u"7"}, {u"sampleFont", u"none"}}, u"Can't find font: none"},
    };
    for (const Case& c : cases) {
        // The parser is shared by the cases, so old messages must go before the count of 1 means
        // anything.
        parser->errors.clear();
        auto failing = MakeControl<ControlMenu>();
        EXPECT_LT(failing->LoadAttributes(Tag(c.attributes).get(), parser.get()), 0);
        ASSERT_EQ(parser->errors.size(), 1u);
        EXPECT_EQ(parser->errors[0], c.error);
        if (c.error != u"Can't find font: none") {
            EXPECT_EQ(failing->addon(), 0) << "not read after the failure";
        }
    }
}

TEST_F(MenuControlTest, ACopyHasItsOwnEntriesAndNoListener)
{
    Open({Item(u"a", 1), Separator()});
    QuellarPtr<ControlInterface> cloned;
    ASSERT_TRUE(menu->Clone(cloned));
    // The cast goes through MenuInterface, the base that leads from the cloned control to the menu
    // type.
    auto* copy = static_cast<ControlMenu*>(QueryAs<MenuInterface>(cloned).get());
    EXPECT_EQ(copy->GetItemCount(), 2);
    EXPECT_NE(copy->menu().get(), menu->menu().get());
    EXPECT_EQ(std::u16string(cloned->GetTag()), u"menu");
    copy->OnItemClick(0);
    EXPECT_TRUE(listener->commands.empty());
    // A copy's children are attached to it until it is detached.
    cloned->SetHost(nullptr);
}

TEST_F(MenuControlTest, ATranslatorOpensTheMenuAtTheAnchorAndHearsItsChoice)
{
    HeldControl<ControlTranslator> panel = MakeControl<ControlTranslator>();
    ASSERT_EQ(panel->LoadAttributes(Tag({}).get(), parser.get()), 0);
    Attach(panel, {0, 0, 300, 400});
    panel->SetContext(host->services.get(), 1);
    // This menu only serves as the pattern for the one opened; the control found in openMenus() is
    // the one to examine. Its size is again 54 x 64, from the addon of 50 and three rows, and the
    // panel's 300 x 400 acts as the bounds.
    const HeldControl<ControlMenu> shape = LoadMenu({{u"addon", u"50"}});
    const auto model = Create<MenuSubmenuInterface>();
    for (const auto& entry : {Item(u"a", 31), Item(u"b", 32), Item(u"c", 33)})
        model->AddEntry(entry.get());

    panel->OpenMenu(model.get(), Rect{280, 380, 300, 400}, shape.view(), listener.get());
    ASSERT_EQ(panel->HasOpenMenu(), 1);
    QuellarPtr<> held;
    const auto opened = QueryAs<ControlInterface>(panel->openMenus()->GetAt(held, 0));
    EXPECT_EQ(RectOf(opened.get()), (Rect{246, 316, 300, 380}));
    EXPECT_EQ(panel->GetCurrentIndex(), 0);
    // The step is made on the panel but moves the open menu's index from 0 to 1, which is why the
    // click below reports command 32.
    panel->SelectNext();
    panel->IssueListCommand();
    EXPECT_EQ(listener->listCommands, 1);
    auto* shown = static_cast<ControlMenu*>(QueryAs<MenuInterface>(opened).get());
    shown->OnItemClick(shown->GetCurrentIndex());
    ASSERT_EQ(listener->commands.size(), 1u);
    EXPECT_EQ(listener->commands[0].first, 32);
    // The open menu is closed while the panel still has its host; after that the panel is taken
    // out of the parent and its host cleared, before the local handles go.
    panel->CloseMenus();
    parent->RemoveChild(panel.view(), 0);
    panel->SetHost(nullptr);
}

} // namespace
