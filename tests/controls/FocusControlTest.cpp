/*
 * Sends arrow keys and host properties to a focus control and checks which of its buttons holds
 * the focus. Build adds the buttons first and attaches the control afterwards, since attaching is
 * what fills the focus group; detaching empties it again. The tests then compare two things that
 * have to agree: the group's current index and the mark on the buttons themselves. An answer of 0
 * to a key means that it was left to whoever holds the control.
 */
#include "controls/ControlFocus.h"
#include "controls/KeyFlags.h"
#include "tests/support/TestControls.h"
#include "tests/support/TestRootHost.h"
#include "tests/ui/UiFixture.h"

using namespace quellar;
using namespace quellar::testing;

namespace {

// A focus control holding test buttons placed by their anchors, attached to a root host.
class FocusControlTest : public UiFixture {
protected:
    void SetUp() override
    {
        UiFixture::SetUp();
        parser = QuellarPtr<FakeSkinParser>(new FakeSkinParser);
        host = QuellarPtr<TestRootHost>(new TestRootHost);
    }
    void TearDown() override
    {
        // Detaching empties the group, which lets the buttons go of their owner.
        if (focus)
            focus->SetHost(nullptr);
        focus = {};
        buttons.clear();
        parser = nullptr;
        host = nullptr;
        UiFixture::TearDown();
    }

    // Loads a focus control with the attributes and the buttons at the given rectangles, named
    // a, b, c ..., then attaches it at {0, 0, 300, 300}.
    void Build(std::vector<Rect> places, std::initializer_list<std::pair<const char16_t*, const char16_t*>> attributes = {})
    {
        focus = MakeControl<ControlFocus>();
        auto tag = Create<XMLTagInterface>();
        tag->SetName(UText(u"focus").get());
        for (const auto& [name, value] : attributes)
            tag->SetAttribute(name, UText(value).get());
        ASSERT_EQ(focus->LoadAttributes(tag.get(), parser.get()), 0);
        char16_t name[] = u"a";
        for (const Rect& place : places) {
            buttons.push_back(MakeControl<TestFocusElement>());
            // Only the first number of each pair of coordinates is used, so the anchors amount to
            // a fixed rectangle inside the control.
            buttons.back()->SetAnchors({place.left, place.top, 0, 0}, {place.right, place.bottom, 0, 0});
            buttons.back()->SetName(UText(name).get());
            ++name[0];
            // The children must be in place before SetHost below, because the group takes its
            // items from them at that moment.
            focus->AddChild(buttons.back().view(), 0, 0, 0, nullptr);
        }
        focus->SetHost(host.get());
        const Rect whole{0, 0, 300, 300};
        focus->SetRect(&whole, 0);
    }
    // Buttons 30 wide with gaps of 10 between them: for a count of 3 they start at 0, 40 and 80.
    // They share one line, so nothing lies above or below any of them.
    static std::vector<Rect> Row(int32_t count)
    {
        std::vector<Rect> places;
        for (int32_t i = 0; i < count; ++i)
            places.push_back({40 * i, 0, 40 * i + 30, 30});
        return places;
    }
    // A key has no pointer position, hence -1 for both coordinates. The key itself travels in the
    // flags.
    int32_t Key(int32_t flags, int32_t type = InputEventType::KeyDown) { return focus->Input(-1, -1, type, flags); }
    // An index into the group, or -1 while no item is current.
    int32_t Focused() { return focus->group().current(); }
    // Takes a button's index and asks the group by item. The index equals the one Focused returns
    // as long as the buttons entered the group in the order they were built.
    void Focus(int32_t index) { ASSERT_EQ(focus->group().SetFocusItem(buttons[static_cast<size_t>(index)]->item(), 0), 0); }

    QuellarPtr<FakeSkinParser> parser;
    QuellarPtr<TestRootHost> host;
    HeldControl<ControlFocus> focus;
    std::vector<HeldControl<TestFocusElement>> buttons;
};

// Walks 1, 2, 0 with the right arrow and back from 0 to 2 with the left one, so both ends wrap.
TEST_F(FocusControlTest, AHorizontalControlStepsWithLeftAndRightAndWraps)
{
    Build(Row(3));
    EXPECT_EQ(Focused(), 0); // the first focusable child takes the focus on attach
    Focus(1);
    EXPECT_EQ(Key(kKeyRight), kInputTaken);
    EXPECT_EQ(Focused(), 2);
    EXPECT_EQ(buttons[2]->focused(), 1);
    EXPECT_EQ(Key(kKeyRight), kInputTaken);
    EXPECT_EQ(Focused(), 0);
    EXPECT_EQ(Key(kKeyLeft), kInputTaken);
    EXPECT_EQ(Focused(), 2);
    EXPECT_EQ(Key(kKeyDown), 0); // nothing below
    // The release of a key that was taken on its way down is not taken and moves nothing.
    EXPECT_EQ(Key(kKeyRight, InputEventType::KeyUp), 0);
    EXPECT_EQ(Key(0x80), 0);
    EXPECT_EQ(Focused(), 2);
}

TEST_F(FocusControlTest, WithoutCyclingTheArrowAtAnEndIsLeftToTheHolder)
{
    Build(Row(3), {{u"cycled", u"false"}});
    Focus(2);
    // With cycling off, the arrow at the last item answers 0 and the focus stays, so the holder
    // can use the key to leave the control.
    EXPECT_EQ(Key(kKeyRight), 0);
    EXPECT_EQ(Focused(), 2);
    EXPECT_EQ(Key(kKeyLeft), kInputTaken);
    EXPECT_EQ(Key(kKeyLeft), kInputTaken);
    EXPECT_EQ(Focused(), 0);
    EXPECT_EQ(Key(kKeyLeft), 0);
    EXPECT_EQ(Focused(), 0);
}

// Builds the control by hand because the items have to be marked before they are attached, which
// Build leaves no room for.
TEST_F(FocusControlTest, FillingTheGroupLeavesOneItemMarked)
{
    focus = MakeControl<ControlFocus>();
    auto tag = Create<XMLTagInterface>();
    tag->SetName(UText(u"focus").get());
    ASSERT_EQ(focus->LoadAttributes(tag.get(), parser.get()), 0);
    for (int32_t i = 0; i < 3; ++i) {
        buttons.push_back(MakeControl<TestFocusElement>());
        buttons.back()->SetAnchors({40 * i, 0, 0, 0}, {40 * i + 30, 30, 0, 0});
        // Items such as lists come focused on their own.
        buttons.back()->item()->OnFocus(0);
        focus->AddChild(buttons.back().view(), 0, 0, 0, nullptr);
    }
    focus->SetHost(host.get());
    // Attaching makes the first item current and takes the marks off the other two; otherwise
    // three buttons would look focused at once.
    EXPECT_EQ(Focused(), 0);
    EXPECT_EQ(buttons[0]->focused(), 1);
    EXPECT_EQ(buttons[1]->focused(), 0);
    EXPECT_EQ(buttons[2]->focused(), 0);
}

TEST_F(FocusControlTest, ABlurredControlRefilledMarksNothingUntilFocusedAgain)
{
    Build(Row(3));
    Focus(1);
    // Blurring takes the mark away, but the group remembers index 1. Refilling must not set a mark
    // while the control is blurred, and focusing the group later brings back the remembered item.
    focus->group().OnBlur();
    EXPECT_EQ(buttons[1]->focused(), 0);
    focus->UpdateFocusItems();
    for (const auto& button : buttons)
        EXPECT_EQ(button->focused(), 0);
    focus->group().OnFocus(0);
    EXPECT_EQ(Focused(), 1);
    EXPECT_EQ(buttons[1]->focused(), 1);
}

TEST_F(FocusControlTest, AVerticalControlStepsWithUpAndDownAndMovesSpatiallyAcross)
{
    // The second button lies below the first, and the third lies to the right of the second. Down
    // steps from 0 to 1, and right finds 2 by its position.
    Build({{0, 0, 30, 30}, {0, 40, 30, 70}, {100, 40, 130, 70}}, {{u"vertical", u"true"}});
    EXPECT_EQ(focus->vertical(), 1);
    EXPECT_EQ(Key(kKeyDown), kInputTaken);
    EXPECT_EQ(Focused(), 1);
    EXPECT_EQ(Key(kKeyRight), kInputTaken);
    EXPECT_EQ(Focused(), 2);
    EXPECT_EQ(Key(kKeyRight), 0); // nothing further right, and right is no step here
    // Up goes back one place in the order, from 2 to 1, although button 1 lies to the left and not
    // above.
    EXPECT_EQ(Key(kKeyUp), kInputTaken);
    EXPECT_EQ(Focused(), 1);
}

TEST_F(FocusControlTest, AKeyTheFocusedItemTakesNeverMovesTheFocus)
{
    Build(Row(3));
    // The focused item is offered the key first. Once it answers that it took the key, the control
    // does not step, even though a neighbour exists on the right.
    buttons[0]->keyAnswer = kInputTaken;
    EXPECT_EQ(Key(kKeyRight), kInputTaken);
    EXPECT_EQ(Focused(), 0);
    EXPECT_EQ(buttons[0]->keys, (std::vector<int32_t>{kKeyRight}));
}

TEST_F(FocusControlTest, ResetFocusGoesToTheInitialControlOrTheFirst)
{
    struct Case {
        const char16_t* initial;
        int32_t focused;
    };
    // The initial control is found by name: "b" is the second button, index 1, while "zz" matches
    // none and the first button is used.
    for (const Case& c : {Case{u"b", 1}, Case{u"zz", 0}}) {
        // A second pass still has the control of the first one attached. It is detached, and the
        // old buttons are dropped, since Build appends to the list and Focus(2) would otherwise
        // reach an old button.
        if (focus)
            focus->SetHost(nullptr);
        buttons.clear();
        Build(Row(3), {{u"autoreset", u"true"}, {u"initial", c.initial}});
        // Index 2 is neither of the expected results, so the reset itself has to move the focus.
        Focus(2);
        host->SetProperty(nullptr, UText(u"resetFocus").get(), nullptr);
        EXPECT_EQ(Focused(), c.focused);
    }
}

TEST_F(FocusControlTest, ResetFocusWithoutAutoresetRemovesTheFocusOnlyWithFocusremove)
{
    Build(Row(2), {{u"focusremove", u"true"}});
    // With focusremove the usual first focus on attach is skipped, and a reset later clears both
    // the index and the button's mark.
    EXPECT_EQ(Focused(), -1); // nothing is focused on attach either
    Focus(1);
    host->SetProperty(nullptr, UText(u"resetFocus").get(), nullptr);
    EXPECT_EQ(Focused(), -1);
    EXPECT_EQ(buttons[1]->focused(), 0);
}

TEST_F(FocusControlTest, UpdateSubFocusesKeepsTheFocusedItemWhileItStays)
{
    Build(Row(3));
    Focus(2);
    QuellarPtr<ControlHostInterface> inner;
    // The host that the control gives to its children. A property set on it by a child reaches the
    // focus control, which then collects its items again.
    buttons[0]->GetHost(inner);
    ASSERT_TRUE(inner);
    inner->SetProperty(buttons[0].view(), UText(u"updateSubFocuses").get(), nullptr);
    EXPECT_EQ(Focused(), 2);
    EXPECT_EQ(buttons[2]->focused(), 1);

    // Once it is gone, the first child takes the focus.
    focus->RemoveChild(buttons[2].view(), 0);
    inner->SetProperty(buttons[0].view(), UText(u"updateSubFocuses").get(), nullptr);
    // The removed button held the focus, so after the update two items remain and the index falls
    // back to 0.
    EXPECT_EQ(focus->group().Count(), 2);
    EXPECT_EQ(Focused(), 0);
}

TEST_F(FocusControlTest, DetachingEmptiesTheGroupAndAFocusControlNestsAsAnItem)
{
    Build(Row(2), {{u"allowFadeIn", u"false"}});
    EXPECT_EQ(focus->group().allowFadeIn(), 0);
    EXPECT_NE(focus->QueryInterface(FocusGroupInterface::kId), nullptr);
    // One object answers for both ids with the same pointer, so a group can be an item of an outer
    // group.
    EXPECT_EQ(focus->QueryInterface(FocusItemInterface::kId), focus->QueryInterface(FocusGroupInterface::kId));
    QuellarPtr<QuellarSmartArray> watched;
    focus->GetWatchedProperties(watched);
    ASSERT_TRUE(watched);
    EXPECT_EQ(watched->Count(), 1);
    QuellarPtr<ControlInterface> copy;
    focus->Clone(copy);
    ASSERT_TRUE(copy);
    // The copy is not attached to a host, so its group is still empty although it was made from a
    // filled one.
    EXPECT_EQ(static_cast<ControlFocus*>(copy.get())->group().Count(), 0);
    EXPECT_EQ(std::u16string(copy->GetTag()), u"focus");
    focus->SetHost(nullptr);
    EXPECT_EQ(focus->group().Count(), 0);
    EXPECT_EQ(buttons[0]->focused(), 0);
}

} // namespace
