// The soft-key menu bar's own rules: what its buttons and popups are made of, and what keys and
// the pointer do to them, on a screen of 480 x 640 with a bar below it.
#include "platform/linux/host/SoftKeyBar.h"
#include "platform/linux/host/WindowMessages.h"
#include "services/url/UrlText.h"
#include "tests/support/ServicesFixture.h"
#include "ui/UiClasses.h"
#include "ui/interfaces/MenuInterfaces.h"
#include "ui/menu/MakeMenuEntry.h"

#include <gtest/gtest.h>

namespace quellar::host {
namespace {

using Kind = SoftKeyEntry::Kind;

SoftKeyEntry Line(std::u16string text, uint32_t command, bool enabled = true)
{
    SoftKeyEntry entry;
    entry.text = std::move(text);
    entry.command = command;
    entry.enabled = enabled;
    return entry;
}

SoftKeyEntry PopupOf(std::u16string text, std::vector<SoftKeyEntry> children)
{
    SoftKeyEntry entry;
    entry.kind = Kind::Popup;
    entry.text = std::move(text);
    entry.children = std::move(children);
    return entry;
}

SoftKeyEntry SeparatorLine()
{
    SoftKeyEntry entry;
    entry.kind = Kind::Separator;
    entry.enabled = false;
    return entry;
}

// Left: "Open" sends 783. Right: a popup of One (1), a separator, Off (disabled), More (a submenu
// of Two (3) and Three (4)) and Four (5).
std::vector<SoftKeyEntry> TestButtons()
{
    return {Line(u"Open", 783),
        PopupOf(u"Menu",
            {Line(u"One", 1), SeparatorLine(), Line(u"Off", 2, false),
                PopupOf(u"More", {Line(u"Two", 3), Line(u"Three", 4)}), Line(u"Four", 5)})};
}

class SoftKeyBarTest : public ::testing::Test {
protected:
    SoftKeyBarTest() { bar.SetButtons(TestButtons()); }

    // Keys by letter: 0 and 1 the soft keys, U D L R the arrows, E Return, X Escape.
    std::vector<uint32_t> Keys(std::string_view keys)
    {
        std::vector<uint32_t> commands;
        for (const char key : keys) {
            SoftKeyBar::Outcome outcome;
            if (key == '0' || key == '1') {
                outcome = bar.SoftKey(static_cast<size_t>(key - '0'));
            } else {
                const uint32_t virtualKey = key == 'U' ? kVkUp : key == 'D' ? kVkDown : key == 'L' ? kVkLeft
                    : key == 'R' ? kVkRight : key == 'E' ? kVkReturn : kVkBack;
                outcome = bar.Key(virtualKey, true);
                bar.Key(virtualKey, false);
            }
            if (outcome.command)
                commands.push_back(*outcome.command);
        }
        return commands;
    }
    std::u16string Lit() const
    {
        const auto& popup = bar.popups().back();
        return popup.lit < 0 ? u"" : (*popup.entries)[static_cast<size_t>(popup.lit)].text;
    }
    Point Middle(const Rect& rect) const { return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2}; }
    SoftKeyBar::Outcome Tap(Point at)
    {
        SoftKeyBar::Outcome down = bar.PointerDown(at.x, at.y);
        SoftKeyBar::Outcome up = bar.PointerUp(at.x, at.y);
        up.taken = up.taken && down.taken;
        up.opened += down.opened;
        return up;
    }

    // Every text is 10 pixels a unit wide.
    SoftKeyBar bar {480, 640, [](std::u16string_view text) { return static_cast<int32_t>(text.size()) * 10; }};
};

TEST_F(SoftKeyBarTest, KeysOpenMoveChooseAndClose)
{
    struct Case {
        const char* keys;
        std::vector<uint32_t> commands;
        // Popups open at the end, and the lit line of the innermost.
        size_t open;
        std::u16string lit;
    };
    const Case cases[] = {
        {"0", {783}, 0, u""},
        // Down passes the separator and the disabled line; Right opens the submenu on its first.
        {"1", {}, 1, u"One"},
        {"1D", {}, 1, u"More"},
        {"1DR", {}, 2, u"Two"},
        {"1DRDE", {4}, 0, u""},
        {"1DE", {}, 2, u"Two"},
        {"1U", {}, 1, u"Four"},
        {"1UDE", {1}, 0, u""},
        // Right on an item, Left on the outermost popup: nothing.
        {"1RL", {}, 1, u"One"},
        {"1DRL", {}, 1, u"More"},
        {"1DRX", {}, 1, u"More"},
        {"1DRXX", {}, 0, u""},
        // The soft key closes its own popup, and the other key's goes on to that key.
        {"11", {}, 0, u""},
        {"10", {783}, 0, u""},
    };
    for (const Case& c : cases) {
        bar.SetButtons(TestButtons());
        EXPECT_EQ(Keys(c.keys), c.commands) << c.keys;
        ASSERT_EQ(bar.popups().size(), c.open) << c.keys;
        if (c.open) {
            EXPECT_EQ(Lit(), c.lit) << c.keys;
        }
    }
}

TEST_F(SoftKeyBarTest, AnOpenMenuTakesEveryKeyAndTheReleaseOfTheKeyThatClosedIt)
{
    EXPECT_FALSE(bar.Key('J', true).taken);
    bar.SoftKey(1);
    EXPECT_TRUE(bar.Key('J', true).taken);
    EXPECT_TRUE(bar.Key('J', false).taken);
    const SoftKeyBar::Outcome chosen = bar.Key(kVkReturn, true);
    EXPECT_EQ(chosen.command, 1u);
    EXPECT_FALSE(bar.IsOpen());
    EXPECT_TRUE(bar.Key(kVkReturn, false).taken);
    EXPECT_FALSE(bar.Key(kVkReturn, false).taken) << "taken once";
    EXPECT_FALSE(bar.Key(kVkReturn, true).taken);
}

TEST_F(SoftKeyBarTest, PopupsOpenOverTheirButtonAboveTheBarAndSubmenusBesideTheirLine)
{
    bar.SoftKey(1);
    const Rect root = bar.popups()[0].rect;
    // The right button's popup ends at the screen's right edge and at the bar.
    EXPECT_EQ(root.right, 480);
    EXPECT_EQ(root.bottom, 640);
    EXPECT_EQ(root.bottom - root.top, 2 + 4 * SoftKeyBar::kRowHeight + SoftKeyBar::kSeparatorHeight);
    Keys("DR");
    const SoftKeyBar::Popup& more = bar.popups()[1];
    const Rect& line = bar.popups()[0].rows[3];
    // No room on the right: on the left of its parent, as high as its line.
    EXPECT_LT(more.rect.left, root.left);
    EXPECT_GT(more.rect.right, root.left);
    EXPECT_EQ(more.rect.top, line.top - 1);
    EXPECT_LE(more.rect.bottom, 640);
    for (const Rect& row : more.rows)
        EXPECT_TRUE(row.top >= more.rect.top && row.bottom <= more.rect.bottom);
}

TEST_F(SoftKeyBarTest, TapsOpenChooseAndClose)
{
    const Point menuButton = Middle(bar.ButtonRect(1));
    EXPECT_GE(menuButton.y, 640);
    EXPECT_FALSE(bar.PointerDown(100, 100).taken) << "the display's while nothing is open";
    bar.PointerUp(100, 100);

    SoftKeyBar::Outcome opened = Tap(menuButton);
    EXPECT_TRUE(opened.taken);
    EXPECT_EQ(opened.opened, 1);
    EXPECT_EQ(Lit(), u"") << "a tap lights nothing";
    EXPECT_EQ(Tap(Middle(bar.popups()[0].rows[2])).command, std::nullopt) << "disabled";
    EXPECT_EQ(Tap(Middle(bar.popups()[0].rows[3])).opened, 1);
    ASSERT_EQ(bar.popups().size(), 2u);
    EXPECT_EQ(Tap(Middle(bar.popups()[1].rows[1])).command, 4u);
    EXPECT_FALSE(bar.IsOpen());

    // A tap outside closes the menu and is no one else's; a tap on its button closes it too.
    Tap(menuButton);
    const SoftKeyBar::Outcome outside = Tap({100, 100});
    EXPECT_TRUE(outside.taken);
    EXPECT_FALSE(bar.IsOpen());
    Tap(menuButton);
    Tap(menuButton);
    EXPECT_FALSE(bar.IsOpen());
    EXPECT_EQ(Tap(Middle(bar.ButtonRect(0))).command, 783u);
}

TEST_F(SoftKeyBarTest, ADragChoosesWhereItEndsAndAPressLeavingItsButtonDoesNothing)
{
    Tap(Middle(bar.ButtonRect(1)));
    const auto& rows = bar.popups()[0].rows;
    const Point one = Middle(rows[0]);
    const Point four = Middle(rows[4]);
    EXPECT_TRUE(bar.PointerDown(one.x, one.y).taken);
    EXPECT_TRUE(bar.PointerMove(four.x, four.y).changed);
    EXPECT_EQ(bar.PointerUp(four.x, four.y).command, 5u);

    const Point left = Middle(bar.ButtonRect(0));
    bar.PointerDown(left.x, left.y);
    EXPECT_EQ(bar.ShownPressed(), 0);
    const SoftKeyBar::Outcome away = bar.PointerUp(left.x, 100);
    EXPECT_TRUE(away.taken);
    EXPECT_EQ(away.command, std::nullopt);
    EXPECT_EQ(bar.ShownPressed(), -1);
}

// Twenty lines (commands 100 to 119) do not fit above the bar of a 640-pixel display: the popup
// scrolls, by keys to the lit line and by taps on its arrow strips, and every line can be chosen.
std::vector<SoftKeyEntry> LongLines()
{
    std::vector<SoftKeyEntry> lines;
    for (uint32_t index = 0; index < 20; ++index)
        lines.push_back(Line(u"Line " + std::u16string(1, static_cast<char16_t>(u'A' + index)), 100 + index));
    return lines;
}

TEST_F(SoftKeyBarTest, APopupTallerThanTheDisplayScrollsToEveryLineByKeys)
{
    struct Case {
        const char* name;
        std::vector<SoftKeyEntry> buttons;
        // Keys to the long popup, then up from its first line to its last.
        const char* opening;
    };
    const Case cases[] = {
        {"popup", {Line(u"Open", 783), PopupOf(u"Menu", LongLines())}, "1"},
        {"submenu", {Line(u"Open", 783), PopupOf(u"Menu", {Line(u"One", 1), PopupOf(u"More", LongLines())})}, "1DR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bar.SetButtons(c.buttons);
        Keys(c.opening);
        const SoftKeyBar::Popup& popup = bar.popups().back();
        EXPECT_GE(popup.rect.top, 0);
        EXPECT_LE(popup.rect.bottom, 640);
        EXPECT_EQ(Lit(), u"Line A");
        // Up from the first line goes round to the last, which comes into view.
        Keys("U");
        EXPECT_EQ(Lit(), u"Line T");
        const SoftKeyBar::Popup& scrolled = bar.popups().back();
        const Rect& last = scrolled.rows.back();
        EXPECT_TRUE(HasArea(last));
        EXPECT_GE(last.top, scrolled.rect.top);
        EXPECT_LE(last.bottom, scrolled.rect.bottom);
        EXPECT_EQ(Keys("E"), std::vector<uint32_t> {119});
        // Down through every line, one by one, back to the first.
        bar.SetButtons(c.buttons);
        Keys(c.opening);
        for (int step = 1; step < 20; ++step)
            Keys("D");
        EXPECT_EQ(Lit(), u"Line T");
        Keys("D");
        EXPECT_EQ(Lit(), u"Line A");
        EXPECT_TRUE(HasArea(bar.popups().back().rows.front()));
        EXPECT_EQ(Keys("E"), std::vector<uint32_t> {100});
    }
}

TEST_F(SoftKeyBarTest, APopupTallerThanTheDisplayScrollsByTapsOnItsArrows)
{
    bar.SetButtons({Line(u"Open", 783), PopupOf(u"Menu", LongLines())});
    Tap(Middle(bar.ButtonRect(1)));
    ASSERT_TRUE(bar.popups()[0].scrolls());
    EXPECT_FALSE(HasArea(bar.popups()[0].rows.back())) << "the last line starts out of view";
    EXPECT_FALSE(bar.popups()[0].CanScroll(-1));
    // Each tap on the lower arrow shows more, until the last line is in view.
    int taps = 0;
    while (bar.popups()[0].CanScroll(1) && taps < 20) {
        const Point arrow = Middle(bar.popups()[0].scrollDown);
        const SoftKeyBar::Outcome scrolled = bar.PointerDown(arrow.x, arrow.y);
        EXPECT_TRUE(bar.PointerUp(arrow.x, arrow.y).taken);
        EXPECT_TRUE(scrolled.taken);
        EXPECT_TRUE(scrolled.changed);
        EXPECT_EQ(scrolled.command, std::nullopt);
        ++taps;
    }
    EXPECT_GE(taps, 1);
    EXPECT_LT(taps, 20) << "a tap scrolls by more than a line";
    ASSERT_TRUE(bar.IsOpen());
    const SoftKeyBar::Popup& end = bar.popups()[0];
    ASSERT_TRUE(HasArea(end.rows.back()));
    EXPECT_LE(end.rows.back().bottom, end.scrollDown.top) << "the last line ends above the lower arrow";
    const Point arrow = Middle(end.scrollDown);
    EXPECT_FALSE(bar.PointerDown(arrow.x, arrow.y).changed) << "no further than the last line";
    bar.PointerUp(arrow.x, arrow.y);
    EXPECT_EQ(Tap(Middle(bar.popups()[0].rows.back())).command, 119u);

    // And back up to the first line.
    Tap(Middle(bar.ButtonRect(1)));
    while (bar.popups()[0].CanScroll(1))
        Tap(Middle(bar.popups()[0].scrollDown));
    while (bar.popups()[0].CanScroll(-1))
        Tap(Middle(bar.popups()[0].scrollUp));
    EXPECT_EQ(Tap(Middle(bar.popups()[0].rows.front())).command, 100u);
}

TEST_F(SoftKeyBarTest, AHiddenBarShowsAndTakesNothing)
{
    bar.SoftKey(1);
    bar.SetHidden(true);
    EXPECT_FALSE(bar.IsOpen());
    const Point left = Middle(bar.ButtonRect(0));
    EXPECT_FALSE(bar.PointerDown(left.x, left.y).taken);
    EXPECT_FALSE(bar.SoftKey(0).command);
    EXPECT_FALSE(bar.Key(kVkDown, true).taken);
}

class SoftKeyMenuTest : public testing::ServicesFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override { RegisterUiClasses(registry); }
};

TEST_F(SoftKeyMenuTest, TheBarShowsTheTreesEntriesWithTheirMarks)
{
    auto item = [](const char16_t* text, int32_t command, int32_t enabled, int32_t checked, int32_t radio) {
        return MakeMenuEntry(MakeUString(text).get(), command, nullptr, enabled, checked, radio, nullptr);
    };
    const auto nested = Create<MenuSubmenuInterface>();
    nested->SetMenuText(MakeUString(u"View").get());
    const auto small = item(u"Small", 11, 1, 0, 1);
    const auto large = item(u"Large", 12, 1, 1, 1);
    large->SetShortkey(MakeUString(u"L").get());
    nested->AddEntry(small.get());
    nested->AddEntry(large.get());
    nested->AddEntry(Create<MenuSeparatorInterface>().get());
    nested->AddEntry(item(u"Gone", 13, 0, 0, 0).get());
    const auto menu = Create<MenuSubmenuInterface>();
    menu->AddEntry(item(u"Open", 783, 1, 0, 0).get());
    menu->AddEntry(nested.get());

    SoftKeyEntry view = PopupOf(u"View", {Line(u"Small", 11), Line(u"Large", 12), SeparatorLine(), Line(u"Gone", 13, false)});
    view.children[0].radio = true;
    view.children[1].radio = true;
    view.children[1].checked = true;
    view.children[1].shortcut = u"L";
    EXPECT_EQ(SoftKeyEntriesOf(menu.get()), (std::vector<SoftKeyEntry> {Line(u"Open", 783), view}));
    // One item is one button; nothing is no button.
    EXPECT_EQ(SoftKeyEntriesOf(small.get()), (std::vector<SoftKeyEntry> {view.children[0]}));
    EXPECT_TRUE(SoftKeyEntriesOf(static_cast<InterfaceView*>(nullptr)).empty());
}

TEST(SoftKeyMenuResourceTest, EachPopupOfTheResourceIsAButton)
{
    const auto resource = ParseMenuResource("popup \"1\"\nitem \"11\" 105\npopup \"2\"\nitem \"22\" 106\n");
    ASSERT_TRUE(resource);
    EXPECT_EQ(SoftKeyEntriesOf(*resource),
        (std::vector<SoftKeyEntry> {PopupOf(u"1", {Line(u"11", 105)}), PopupOf(u"2", {Line(u"22", 106)})}));
}

} // namespace
} // namespace quellar::host
