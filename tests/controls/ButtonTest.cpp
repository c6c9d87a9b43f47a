/*
 * Drives a button with simulated pointer, key and property input and checks the code it returns,
 * the state it ends in and the ordered names of the events it raises. Button() registers the
 * looks, loads the markup, attaches the control and lists the names to watch. Heard() hands over
 * what was recorded since its last call, so a bare call discards the earlier steps. Clicks are
 * posted rather than raised at once: they appear only after host->Refresh(), so a test that
 * expects none must refresh before it looks.
 */
#include "controls/ControlButton.h"
#include "controls/ControlFocus.h"
#include "tests/controls/SwitchFixture.h"

using namespace quellar;
using namespace quellar::testing;

namespace {

constexpr int32_t kPrimary = 1;

// A look whose silhouette covers only its left half.
class HalfShape final : public MobileGlyphPosition {
public:
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override { return out = nullptr; }
    const char16_t* GetTag() override { return u"half"; }
    ResultCode PaintShape(CanvasInterface* canvas, int32_t dx, int32_t dy) override
    {
        const uint32_t opaque = 0xFF000000;
        // The rectangle is shifted by the canvas offset on both edges. The fill stops at the
        // middle column, so the right half stays transparent for the hit test.
        const Rect r = rect();
        return canvas->FillRect({r.left - dx, r.top - dy, (r.left + r.right) / 2 - dx, r.bottom - dy}, &opaque);
    }
};

class ButtonTest : public SwitchFixture {
protected:
    // The looks must be registered before the load, because the markup names them and a name that
    // isn't found fails it. The watch list also holds names that belong to other controls or
    // should not occur, so an unexpected event breaks the exact comparisons.
    HeldControl<ControlButton> Button(std::string_view attributes = "")
    {
        normal = AddLook(u"n");
        active = AddLook(u"act");
        pressed = AddLook(u"p");
        disabled = AddLook(u"d");
        std::string xml = "<button property=\"b\" normal=\"n\" active=\"act\" pressed=\"p\" disabled=\"d\" ";
        xml += attributes;
        xml += "/>";
        auto button = Load<ControlButton>(xml);
        EXPECT_EQ(loadResult, 0);
        Attach(button.view());
        Watch({u"b.down", u"b.up", u"b.activated", u"b.cancel", u"b.click", u"showPanelLocal", u"b2.click", u"sw.state"});
        return button;
    }
    // Sends a pointer event with the primary button held. The default point lies inside the
    // button; the tests use x = 200 for one outside.
    static int32_t In(ControlButton& button, int32_t type, int32_t x = 10, int32_t y = 10)
    {
        return button.Input(x, y, type, kPrimary);
    }

    TestElement* normal = nullptr;
    TestElement* active = nullptr;
    TestElement* pressed = nullptr;
    TestElement* disabled = nullptr;
};

TEST_F(ButtonTest, PressLeaveReturnReleaseReportsEachStepAndPostsTheClick)
{
    auto button = Button("noHighlight=\"true\"");
    EXPECT_EQ(In(*button, InputEventType::Press), kInputTaken);
    EXPECT_EQ(button->state(), ButtonState::Pressed);
    EXPECT_EQ(Heard(), (Names{u"b.activated", u"b.down"}));
    EXPECT_EQ(In(*button, InputEventType::Move, 200, 10), kInputTaken);
    EXPECT_EQ(button->state(), ButtonState::PressedOutside);
    // Leaving raises b.up but no b.cancel, because the press is still alive and coming back renews
    // it with b.down.
    EXPECT_EQ(Heard(), (Names{u"b.up"}));
    In(*button, InputEventType::Move);
    EXPECT_EQ(Heard(), (Names{u"b.activated", u"b.down"}));
    EXPECT_EQ(In(*button, InputEventType::Release), kInputTaken);
    EXPECT_EQ(Heard(), (Names{u"showPanelLocal", u"b.up"}));
    EXPECT_EQ(button->state(), ButtonState::Active);
    // The release has only queued the click; the refresh delivers it, after b.up.
    host->Refresh();
    EXPECT_EQ(Heard(), (Names{u"b.click"}));
}

TEST_F(ButtonTest, ReleasingOutsideCancelsWithoutAClick)
{
    auto focus = MakeControl<ControlFocus>();
    auto button = Button();
    // In a focus group, the press focuses the button, so it ends active.
    focus->group().AddItem(&button->focusItem(), 0);
    In(*button, InputEventType::Press);
    In(*button, InputEventType::Move, 200, 10);
    // Drops the events of the press and the move, so the next check sees the release alone.
    Heard();
    // Unlike a release inside, this one is not taken, and b.cancel closes the press in place of a
    // click.
    EXPECT_EQ(In(*button, InputEventType::Release, 200, 10), 0);
    EXPECT_EQ(Heard(), (Names{u"showPanelLocal", u"b.activated", u"b.cancel"}));
    host->Refresh();
    EXPECT_TRUE(Heard().empty());
    // Locals are destroyed in reverse order, so the button goes before the focus control. The
    // group has to give up its entry while the focus item still exists.
    focus->group().Clear();
}

TEST_F(ButtonTest, AButtonWithoutLooksStillTakesInputInItsRectangle)
{
    auto button = Load<ControlButton>("<button property=\"b\"/>");
    ASSERT_EQ(loadResult, 0);
    Attach(button.view());
    Watch({u"b.down", u"b.up", u"b.click"});
    QuellarPtr<QuellarSmartArray> children;
    button->GetChildren(children);
    // The five children exist even though the markup names no look, and the first is a hollow
    // element that fills the place of the normal look.
    ASSERT_EQ(children->Count(), 5);
    QuellarPtr<> look;
    EXPECT_EQ(std::u16string(QueryAs<ControlInterface>(children->GetAt(look, 0))->GetTag()), u"hollow");
    EXPECT_EQ(In(*button, InputEventType::Press), kInputTaken);
    In(*button, InputEventType::Release);
    host->Refresh();
    EXPECT_EQ(Heard(), (Names{u"b.down", u"b.up", u"b.click"}));
}

TEST_F(ButtonTest, Property2NamesTheClickAndALinkedSwitchFollowsIt)
{
    AddPage(u"main", u"x");
    AddPage(u"list", u"y");
    auto sw = Load<ControlSwitcher>("<switch property=\"sw\"><state name=\"main\"/><state name=\"list\"/></switch>");
    Attach(sw.view());
    auto button = Button("property2=\"b2\" linkedSwitch=\"sw\" linkedState=\"list\"");
    In(*button, InputEventType::Press);
    In(*button, InputEventType::Release);
    // The release leaves the switch at state 0 (main). It moves to state 1 (list) in the refresh,
    // together with the click.
    EXPECT_EQ(sw->current(), 0);
    Heard();
    host->Refresh();
    // b.click is watched as well, so this exact list shows that property2 replaces the click's
    // name instead of adding a second event.
    EXPECT_EQ(Heard(), (Names{u"b2.click", u"sw.state"}));
    EXPECT_EQ(sw->current(), 1);
}

TEST_F(ButtonTest, MovesHighlightOnlyPlainButtons)
{
    struct Case {
        const char* attributes;
        int32_t state;
    } cases[] = {{"", ButtonState::Active}, {"noHighlight=\"true\"", ButtonState::Normal},
        {"doubleClick=\"true\"", ButtonState::Normal}, {"doubleClick=\"real\"", ButtonState::Normal}};
    for (const Case& c : cases) {
        auto button = Button(c.attributes);
        // The last argument 0 means no button is held, which makes this a plain hover; In() would
        // send a move with the primary button down.
        button->Input(10, 10, InputEventType::Move, 0);
        EXPECT_EQ(button->state(), c.state) << c.attributes;
    }
}

TEST_F(ButtonTest, DoubleClickTrueClicksOnTheSecondTap)
{
    auto button = Button("doubleClick=\"true\"");
    In(*button, InputEventType::Press);
    In(*button, InputEventType::Release);
    EXPECT_EQ(button->state(), ButtonState::Active);
    // The refresh would deliver a posted click, so a count of 0 afterwards means the first tap
    // posted none. Counting one name keeps the other press and release events out of the check.
    host->Refresh();
    Names heard = Heard();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), u"b.click"), 0);
    In(*button, InputEventType::Press);
    In(*button, InputEventType::Release);
    host->Refresh();
    heard = Heard();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), u"b.click"), 1);
}

TEST_F(ButtonTest, DoubleClickTrueTreatsAPressSoonAfterFocusAsAFirstTap)
{
    auto button = Button("doubleClick=\"true\"");
    // Focus alone makes the button active, just as a first tap does, so the state cannot tell the
    // two apart. The time since the focus does: a tap 100 after it gives no click, and the next
    // one, 600 after it, does.
    button->focusItem().OnFocus(0);
    EXPECT_EQ(button->state(), ButtonState::Active);
    clock.Advance(100);
    In(*button, InputEventType::Press);
    In(*button, InputEventType::Release);
    host->Refresh();
    Names heard = Heard();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), u"b.click"), 0);
    clock.Advance(500);
    In(*button, InputEventType::Press);
    In(*button, InputEventType::Release);
    host->Refresh();
    heard = Heard();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), u"b.click"), 1);
}

TEST_F(ButtonTest, DoubleClickRealNeedsASecondTapDuringThePress)
{
    auto button = Button("doubleClick=\"real\"");
    // The click depends on a SecondTap event between Press and Release; the plain tap of the first
    // pass posts nothing.
    for (bool secondTap : {false, true}) {
        In(*button, InputEventType::Press);
        if (secondTap)
            In(*button, InputEventType::SecondTap);
        In(*button, InputEventType::Release);
        host->Refresh();
        const Names heard = Heard();
        EXPECT_EQ(std::count(heard.begin(), heard.end(), u"b.click"), secondTap ? 1 : 0);
    }
}

TEST_F(ButtonTest, DisabledWhilePressedCancelsAndThenIgnoresInput)
{
    auto button = Button();
    In(*button, InputEventType::Press);
    Heard();
    SetText(u"b.disabled", u"true");
    EXPECT_EQ(button->state(), ButtonState::Disabled);
    // Disabling ends the press at once: b.up answers the earlier b.down, and b.cancel replaces the
    // click.
    EXPECT_EQ(Heard(), (Names{u"b.up", u"b.cancel"}));
    EXPECT_EQ(In(*button, InputEventType::Press), kInputTaken);
    EXPECT_EQ(In(*button, InputEventType::Release), kInputTaken);
    // For keys the last argument carries the key code, and the point is given as (-1, -1).
    EXPECT_EQ(button->Input(-1, -1, InputEventType::KeyDown, ControlButton::kActionKey), kInputTaken);
    EXPECT_EQ(button->state(), ButtonState::Disabled);
    EXPECT_TRUE(Heard().empty());
    SetText(u"b.disabled", u"false");
    // Enabling starts over from normal; the press that was cut off is not resumed.
    EXPECT_EQ(button->state(), ButtonState::Normal);
}

TEST_F(ButtonTest, EnabledOtherThanTrueHidesTheButton)
{
    auto button = Button();
    const Rect place{50, 60, 150, 100};
    button->SetRect(&place, 0);
    for (const char16_t* value : {u"false", u"yes", u"1"}) {
        // Each pass shows the button first, so that hiding it is a real change that must repaint.
        // Note that "yes" and "1" hide it too.
        SetText(u"b.enabled", u"true");
        EXPECT_EQ(button->IsVisible(), 1);
        host->invalidated.clear();
        SetText(u"b.enabled", value);
        EXPECT_EQ(button->IsVisible(), 0);
        // The area it covered is repainted.
        ASSERT_EQ(host->invalidated.size(), 1u);
        EXPECT_EQ(host->invalidated[0].rect, place);
        // The point lies inside the rectangle, but a hidden button returns 0, whereas a disabled
        // one reports the input as taken.
        EXPECT_EQ(In(*button, InputEventType::Press, 60, 70), 0);
    }
}

TEST_F(ButtonTest, AShapedButtonIsHitOnlyWhereItsLooksAreDrawn)
{
    auto shape = MakeControl<HalfShape>();
    // The parser finds looks by name in this map, so the shape must be in it before the load.
    parser->styles[u"shape"] = QuellarPtr<ControlInterface>(shape.view());
    auto button = Load<ControlButton>("<button property=\"b\" normal=\"shape\" shaped=\"true\"/>");
    ASSERT_EQ(loadResult, 0);
    Attach(button.view());
    // At x = 80 the shape has painted nothing, so the press passes through and the state stays
    // normal; x = 20 lies on the painted half.
    EXPECT_EQ(button->Input(80, 10, InputEventType::Press, kPrimary), 0);
    EXPECT_EQ(button->state(), ButtonState::Normal);
    EXPECT_EQ(button->Input(20, 10, InputEventType::Press, kPrimary), kInputTaken);
    EXPECT_EQ(button->state(), ButtonState::Pressed);
}

TEST_F(ButtonTest, TheActionKeyPressesAndClicks)
{
    auto button = Button();
    button->focusItem().OnFocus(0);
    Heard();
    EXPECT_EQ(button->Input(-1, -1, InputEventType::KeyDown, ControlButton::kActionKey), kInputTaken);
    EXPECT_EQ(button->state(), ButtonState::Pressed);
    // There is no b.activated because the focus had already made the button active.
    EXPECT_EQ(Heard(), (Names{u"b.down", u"showPanelLocal"}));
    EXPECT_EQ(button->Input(-1, -1, InputEventType::KeyUp, ControlButton::kActionKey), kInputTaken);
    EXPECT_EQ(button->state(), ButtonState::Active);
    EXPECT_EQ(Heard(), (Names{u"showPanelLocal", u"b.up", u"showPanelLocal"}));
    host->Refresh();
    EXPECT_EQ(Heard(), (Names{u"b.click"}));
    EXPECT_EQ(button->Input(-1, -1, InputEventType::KeyDown, 0x10), 0);
}

TEST_F(ButtonTest, PressedReleasedAndClearChangeTheLookWithoutEvents)
{
    auto button = Button();
    SetText(u"b.pressed", u"1");
    EXPECT_EQ(button->state(), ButtonState::Pressed);
    SetText(u"b.released", u"1");
    EXPECT_EQ(button->state(), ButtonState::Normal);
    SetText(u"b.pressed", u"1");
    // The handler is called directly with a null value: the name b.clear is enough to reset the
    // look.
    button->OnPropertyChanged(UText(u"b.clear").get(), nullptr);
    EXPECT_EQ(button->state(), ButtonState::Normal);
    EXPECT_TRUE(Heard().empty());
}

TEST_F(ButtonTest, SetfocusFocusesTheButtonInItsGroupAndSetFocusDoesNot)
{
    auto focus = MakeControl<ControlFocus>();
    auto button = Button();
    focus->group().AddItem(&button->focusItem(), 0);
    // The two spellings differ only in the case of one letter, and only the lower-case name moves
    // the focus.
    SetText(u"b.setFocus", u"1");
    EXPECT_EQ(button->focusItem().IsFocused(), 0);
    SetText(u"b.setfocus", u"1");
    EXPECT_EQ(button->focusItem().IsFocused(), 1);
    EXPECT_EQ(button->state(), ButtonState::Active);
    focus->group().Clear();
}

TEST_F(ButtonTest, AMissingLookIsTheParsersErrorAndLeavesTheButtonUnset)
{
    AddLook(u"n");
    auto button = Load<ControlButton>("<button property=\"b\" normal=\"n\" pressed=\"gone\"/>");
    EXPECT_LT(loadResult, 0);
    EXPECT_EQ(parser->errors, (Names{u"Can't find style"}));
    // One look that cannot be found fails the whole load although "n" was found, and the state
    // keeps its initial -1, which is none of the button's states.
    EXPECT_EQ(button->state(), -1);
}

} // namespace
