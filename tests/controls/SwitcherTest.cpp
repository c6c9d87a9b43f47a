/*
 * Checks how a switch chooses, shows and feeds one of several pages. Most tests load a switch "sw"
 * over two pages through TwoPages, attach it to the root host and change the page by the
 * "sw.state" property or by SetState; they then look at the page index, the host's repaints, the
 * property names heard and what the test elements inside the pages received. Loading and attaching
 * cause traffic of their own, so the records are cleared before the step under test.
 */
#include "tests/controls/SwitchFixture.h"

using namespace quellar;
using namespace quellar::testing;

namespace {

class SwitcherTest : public SwitchFixture {
protected:
    // A switch "sw" over pages "main" (child "a") and "list" (child "b").
    HeldControl<ControlSwitcher> TwoPages(std::string_view attributes = "")
    {
        a = AddPage(u"main", u"a");
        b = AddPage(u"list", u"b");
        std::string xml = "<switch property=\"sw\" ";
        xml += attributes;
        xml += "><state name=\"main\"/><state name=\"list\"/></switch>";
        return Load<ControlSwitcher>(xml);
    }

    // The children of the pages made by the latest TwoPages call, which replaces both. The
    // fixture's `held` keeps their pages until TearDown.
    TestElement* a = nullptr;
    TestElement* b = nullptr;
};

TEST_F(SwitcherTest, StatePropertyShowsTheNamedPageOnceAndIgnoresOtherValues)
{
    auto sw = TwoPages();
    ASSERT_EQ(loadResult, 0);
    EXPECT_EQ(sw->current(), 0);
    Attach(sw.view());
    Watch({u"updateSubFocuses"});
    // Attaching repaints, so the count has to start again here.
    host->invalidated.clear();

    SetText(u"sw.state", u"main"); // already shown
    SetText(u"sw.state", u"nothing");
    Set(u"sw.state", Create<QuellarInt>().get()); // not a text
    EXPECT_EQ(sw->current(), 0);
    EXPECT_TRUE(host->invalidated.empty());
    EXPECT_TRUE(Heard().empty());

    SetText(u"sw.state", u"list");
    EXPECT_EQ(sw->current(), 1);
    // One change gives exactly one repaint and one focus notification.
    EXPECT_EQ(host->invalidated.size(), 1u);
    EXPECT_EQ(Heard(), (Names{u"updateSubFocuses"}));
}

TEST_F(SwitcherTest, TwoNamesOfOneControlAreOnePage)
{
    AddPage(u"main", u"a");
    // Both names lead to the same control object, not to two equal ones.
    parser->styles[u"alias"] = parser->styles[u"main"];
    auto sw = Load<ControlSwitcher>("<switch property=\"sw\"><state name=\"main\"/><state name=\"alias\"/></switch>");
    Attach(sw.view());
    host->invalidated.clear();
    SetText(u"sw.state", u"alias");
    // The index follows the name, but the control on screen is the same, so nothing is repainted.
    EXPECT_EQ(sw->current(), 1);
    EXPECT_TRUE(host->invalidated.empty());
}

// The attribute selects the starting page at load, before any host is attached.
TEST_F(SwitcherTest, AStateAttributeNamingNoPageLeavesTheFirstPage)
{
    auto sw = TwoPages("state=\"list\"");
    EXPECT_EQ(sw->current(), 1);
    auto other = TwoPages("state=\"none\"");
    EXPECT_EQ(other->current(), 0);
}

TEST_F(SwitcherTest, ASwitchWithoutPagesShowsOnlyItsGroundAndTakesNoInput)
{
    auto ground = AddLook(u"ground");
    ground->transparent = 0;
    auto sw = Load<ControlSwitcher>("<switch property=\"sw\" ground=\"ground\"/>");
    ASSERT_EQ(loadResult, 0);
    QuellarPtr<QuellarSmartArray> watched;
    // Without pages there is no state to follow, so the switch reports no watched properties.
    EXPECT_FALSE(sw->GetWatchedProperties(watched));
    Attach(sw.view());
    EXPECT_EQ(sw->Input(5, 5, InputEventType::Press, 1), 0);
    const Rect all{0, 0, 100, 40};
    // The opaque ground alone decides this, since there is no page to cover it.
    EXPECT_EQ(sw->IsTransparentIn(&all), 0);
    // An index without a child shows no page.
    auto paged = TwoPages();
    Attach(paged.view());
    // The switch has pages 0 and 1; with index 7 input goes untaken and painting still succeeds.
    paged->SetState(7, 1);
    EXPECT_EQ(paged->Input(5, 5, InputEventType::Press, 1), 0);
    EXPECT_EQ(paged->Paint(nullptr, 0, 0, &all), 1);
}

TEST_F(SwitcherTest, AttachingRedoesTheSwitchWithNotificationsAndInvalidation)
{
    auto sw = TwoPages();
    a->heard.clear();
    // Subscribed before attaching, because the notification is sent during it.
    Watch({u"updateSubFocuses"});
    Attach(sw.view());
    // The page is the same as before, yet attaching notifies and repaints as if it had changed;
    // the shortcut for a page already shown does not apply.
    EXPECT_EQ(sw->current(), 0);
    EXPECT_FALSE(host->invalidated.empty());
    EXPECT_EQ(Heard(), (Names{u"updateSubFocuses"}));
}

TEST_F(SwitcherTest, KeysReachTheCurrentPagesChildrenTopmostFirst)
{
    auto sw = TwoPages();
    Attach(sw.view());
    // The child takes key presses only, so the answer below can come from nowhere but this
    // element.
    a->input = [](int32_t, int32_t, int32_t type, int32_t) { return type == InputEventType::KeyDown ? kInputTaken : 0; };
    EXPECT_EQ(sw->Input(-1, -1, InputEventType::KeyDown, 0x80), kInputTaken);
    ASSERT_FALSE(a->inputs.empty());
    EXPECT_EQ(a->inputs.back().type, InputEventType::KeyDown);
    EXPECT_TRUE(b->inputs.empty());
}

TEST_F(SwitcherTest, APageReleasesThePointerCaptureWhenAChildTakesAKey)
{
    auto sw = TwoPages();
    Attach(sw.view());
    QuellarPtr<ControlHostInterface> pageHost;
    a->GetHost(pageHost);
    // The page is reached as its child's host. The downcast is valid because AddPage builds each
    // page as a ControlState.
    auto* page = static_cast<ControlState*>(QueryAs<ChildListInterface>(pageHost).get());
    auto keys = MakeControl<TestElement>();
    keys->input = [](int32_t, int32_t, int32_t type, int32_t) { return type == InputEventType::KeyDown ? kInputTaken : 0; };
    page->AddChild(keys.view(), 0, 0, 1, nullptr);
    // The two children split the work: this one takes the pointer press and refuses the key, so
    // the key has to go to the other child while this one holds the capture.
    a->input = [](int32_t, int32_t, int32_t type, int32_t) { return type == InputEventType::Press ? kInputTaken : 0; };
    const Rect whole{0, 0, 100, 40};
    // The element needs an area containing (5, 5), or the press would miss it.
    a->SetRect(&whole, 0);
    ASSERT_EQ(sw->Input(5, 5, InputEventType::Press, 1), kInputTaken);
    ASSERT_TRUE(page->captured());
    EXPECT_EQ(sw->Input(-1, -1, InputEventType::KeyDown, 0x80), kInputTaken);
    EXPECT_FALSE(page->captured());
    // The child that loses the capture is told so by a Cancel, the last input it gets.
    EXPECT_EQ(a->inputs.back().type, InputEventType::Cancel);
}

// While held, the switch keeps its page and remembers the state; on release only the last value
// counts. The sequence ends on "list", since ending on "main" would look the same as doing
// nothing.
TEST_F(SwitcherTest, AHeldSwitchAppliesTheLatestStateWhenReleased)
{
    auto sw = TwoPages();
    Attach(sw.view());
    sw->HoldNotifications(1);
    SetText(u"sw.state", u"list");
    SetText(u"sw.state", u"main");
    SetText(u"sw.state", u"list");
    EXPECT_EQ(sw->current(), 0);
    sw->HoldNotifications(0);
    EXPECT_EQ(sw->current(), 1);
}

// A hidden page normally hears nothing and, when shown, gets just the latest value: of "1" and "2"
// only "2" arrives. With active states it hears both at once and nothing is repeated when it is
// shown.
TEST_F(SwitcherTest, HiddenPagesGetHeldPropertiesWhenShownUnlessActiveStates)
{
    struct Case {
        const char* attributes;
        size_t heardWhileHidden;
    } cases[] = {{"", 0}, {"activeStates=\"true\"", 2}};
    for (const Case& c : cases) {
        auto sw = TwoPages(c.attributes);
        // Set before attaching, so that the element already wants the property when the switch is
        // connected.
        b->watchSuffixes = {u".value"};
        Attach(sw.view());
        b->heard.clear();
        SetText(u"b.value", u"1");
        SetText(u"b.value", u"2");
        EXPECT_EQ(b->heard.size(), c.heardWhileHidden) << c.attributes;
        b->heard.clear();
        SetText(u"sw.state", u"list");
        std::vector<std::u16string> values;
        for (const auto& heard : b->heard) {
            // Showing a page may bring other properties too; only this one is compared.
            if (heard.name == u"b.value")
                values.push_back(FakeSkinParser::Text(QueryAs<QuellarUString>(heard.value).get()));
        }
        EXPECT_EQ(values, c.heardWhileHidden ? Names{} : Names{u"2"}) << c.attributes;
        sw->SetHost(nullptr);
        // The switch has just been detached by hand, so TearDown need not do it again.
        attached.clear();
    }
}

TEST_F(SwitcherTest, HiddenPagesCannotRepaint)
{
    auto sw = TwoPages();
    Attach(sw.view());
    host->invalidated.clear();
    QuellarPtr<ControlHostInterface> pageHost;
    b->GetHost(pageHost);
    ASSERT_TRUE(pageHost);
    // The request goes through the hidden page, which has to drop it; the same call through the
    // shown page below does reach the root host.
    pageHost->InvalidateRect(b->controlView(), nullptr);
    EXPECT_TRUE(host->invalidated.empty());
    a->GetHost(pageHost);
    pageHost->InvalidateRect(a->controlView(), nullptr);
    EXPECT_EQ(host->invalidated.size(), 1u);
}

TEST_F(SwitcherTest, FindByNameSearchesTheCurrentPageUnlessAllIsSet)
{
    auto sw = TwoPages();
    // A control named like a state is still found inside the page.
    a->SetName(UText(u"main").get());
    QuellarPtr<ControlInterface> found;
    // The result has to be the child, not the page that is registered under the same name.
    EXPECT_EQ(sw->FindByName(found, UText(u"main").get(), 0).get(), a->controlView());
    EXPECT_FALSE(sw->FindByName(found, UText(u"b").get(), 0));
    EXPECT_EQ(sw->FindByName(found, UText(u"b").get(), 1).get(), b->controlView());
}

TEST_F(SwitcherTest, FocusItemsAreTheCurrentPagesItems)
{
    auto page = MakeControl<ControlState>();
    auto item = MakeControl<TestFocusElement>();
    page->AddChild(item.view(), 0, 0, 0, nullptr);
    // This page is built by hand because the elements AddPage makes offer no focus item.
    parser->styles[u"main"] = QuellarPtr<ControlInterface>(page.view());
    AddPage(u"list", u"b");
    auto sw = Load<ControlSwitcher>("<switch property=\"sw\"><state name=\"main\"/><state name=\"list\"/></switch>");
    QuellarPtr<QuellarSmartArray> items;
    sw->GetFocusItems(items);
    ASSERT_TRUE(items);
    ASSERT_EQ(items->Count(), 1);
    QuellarPtr<> first;
    EXPECT_EQ(items->GetAt(first, 0).get(), static_cast<InterfaceView*>(item->item()));
    sw->SetState(1, 0);
    sw->GetFocusItems(items);
    // The second call replaces the array's contents: the item of the page now hidden is gone and
    // the new page has none.
    EXPECT_EQ(items->Count(), 0);
}

// 300 pages need indexes above 255, so one kept in a single byte would show the wrong page.
TEST_F(SwitcherTest, ThreeHundredPagesEachShowTheirOwnControl)
{
    std::string xml = "<switch property=\"sw\">";
    std::vector<TestElement*> children;
    for (int32_t i = 0; i < 300; ++i) {
        // Two letters count in base 26: page 299 is 11 * 26 + 13, which gives "L" and "n", hence
        // the name "pLn" used below.
        const std::u16string name = u"p" + std::u16string(1, static_cast<char16_t>(u'A' + i / 26)) + static_cast<char16_t>(u'a' + i % 26);
        children.push_back(AddPage(name.c_str(), name.c_str()));
        xml += "<state name=\"" + std::string(name.begin(), name.end()) + "\"/>";
    }
    xml += "</switch>";
    auto sw = Load<ControlSwitcher>(xml);
    ASSERT_EQ(loadResult, 0);
    Attach(sw.view());
    sw->SetState(299, 1);
    QuellarPtr<ControlInterface> found;
    EXPECT_EQ(sw->FindByName(found, UText(u"pLn").get(), 0).get(), children[299]->controlView());
    const Rect all{0, 0, 100, 40};
    // Reset so that only the single Paint call that follows is counted.
    children[299]->paints = 0;
    sw->Paint(nullptr, 0, 0, &all);
    EXPECT_EQ(children[299]->paints, 1);
}

TEST_F(SwitcherTest, AMissingPageIsTheParsersError)
{
    AddPage(u"main", u"a");
    auto sw = Load<ControlSwitcher>("<switch property=\"sw\"><state name=\"main\"/><state name=\"gone\"/><state/></switch>");
    EXPECT_LT(loadResult, 0);
    // Exactly one error is recorded, although a state without a name follows the missing one.
    EXPECT_EQ(parser->errors, (Names{u"Can't find style"}));
    EXPECT_EQ(sw->current(), 0);
}

} // namespace
