/*
 * Exercises a button that latches: one tap seals it and the next releases it, and the same state
 * can be set through its properties, a global event or the action key. Each test gets its button
 * from a helper that loads it from a tag, normally attaches it and starts watching its outgoing
 * properties. The test then sends input or changes a property and compares what was heard. Reading
 * the record also empties it, so a check sees only what came since the previous reading.
 */
#include "controls/ControlSealButton.h"
#include "tests/controls/SwitchFixture.h"

using namespace quellar;
using namespace quellar::testing;

namespace {

class SealButtonTest : public SwitchFixture {
protected:
    HeldControl<ControlSealButton> Seal(bool attach = true)
    {
        AddLook(u"n");
        AddLook(u"p");
        auto button = Load<ControlSealButton>("<sealbutton property=\"s\" normal=\"n\" pressed=\"p\"/>");
        EXPECT_EQ(loadResult, 0);
        if (attach)
            Attach(button.view());
        // The watch comes after the optional attach step. With attach false the watch is already
        // on when the test attaches the button itself.
        Watch({u"s.down", u"s.up", u"s.cancel", u"s.click", u"s.seal"});
        return button;
    }
    // The heard names with the numbers of ".seal" values appended.
    Names Heard()
    {
        Names names;
        // The digit is made by adding the number to '0', so the label reads properly only for 0 to
        // 9; a seal of 1 becomes "s.seal=1".
        for (const auto& entry : events->heard)
            names.push_back(entry.name == u"s.seal" ? entry.name + u"=" + static_cast<char16_t>(u'0' + entry.number) : entry.name);
        events->heard.clear();
        return names;
    }
    static QuellarPtr<QuellarInt> Number(int32_t value)
    {
        auto number = Create<QuellarInt>();
        number->Set(value);
        return number;
    }
    void Tap(ControlSealButton& button)
    {
        button.Input(10, 10, InputEventType::Press, 1);
        tapPress = Heard();
        button.Input(10, 10, InputEventType::Release, 1);
        // The refresh comes before the second reading, so a click that waits for it still counts
        // as part of the release.
        host->Refresh();
        tapRelease = Heard();
    }

    Names tapPress;
    Names tapRelease;
};

TEST_F(SealButtonTest, ATapSealsAndTheNextReleases)
{
    auto button = Seal();
    Tap(*button);
    // Sealing happens on the press and the click follows the release. The second tap unseals on
    // its press with a cancel, so its release has nothing to tell.
    EXPECT_EQ(tapPress, (Names{u"s.down", u"s.seal=1"}));
    EXPECT_EQ(tapRelease, (Names{u"s.click"}));
    EXPECT_TRUE(button->sealed());
    Tap(*button);
    EXPECT_EQ(tapPress, (Names{u"s.up", u"s.cancel", u"s.seal=0"}));
    EXPECT_TRUE(tapRelease.empty());
    EXPECT_FALSE(button->sealed());
}

TEST_F(SealButtonTest, SealFromTheApplicationSealsAndEchoesSealsilentDoesNot)
{
    auto button = Seal();
    Set(u"s.seal", Number(1).get());
    EXPECT_TRUE(button->sealed());
    // The echo is heard inside the application's own change.
    EXPECT_EQ(Heard(), (Names{u"s.down", u"s.seal=1", u"s.seal=1"}));
    Set(u"s.sealsilent", Number(0).get());
    EXPECT_FALSE(button->sealed());
    Set(u"s.sealsilent", Number(1).get());
    EXPECT_TRUE(button->sealed());
    Names heard = Heard();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), u"s.seal=1"), 0);
    SetText(u"s.seal", u"0"); // not a number
    EXPECT_TRUE(button->sealed());
}

TEST_F(SealButtonTest, UnsealReleasesUnlessDisabled)
{
    auto button = Seal();
    Set(u"s.seal", Number(1).get());
    // Drops what sealing told, so the count below covers the unseal event alone.
    Heard();
    SetText(u"global.event.unseal", u"1");
    EXPECT_FALSE(button->sealed());
    Names heard = Heard();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), u"s.seal=0"), 1);
    SetText(u"s.disabled", u"true");
    SetText(u"global.event.unseal", u"2");
    EXPECT_EQ(button->state(), ButtonState::Disabled);
}

TEST_F(SealButtonTest, AttachingTakesTheStoredSeal)
{
    // The value is stored before the button exists. Loading alone leaves the button unsealed;
    // attaching makes it take the 1.
    Set(u"s.seal", Number(1).get());
    auto button = Seal(false);
    EXPECT_FALSE(button->sealed());
    Attach(button.view());
    EXPECT_TRUE(button->sealed());
}

TEST_F(SealButtonTest, TheActionKeyToggles)
{
    auto button = Seal();
    // The action key reaches the focused button.
    button->focusItem().OnFocus(0);
    // Key down seals, and key up keeps the seal and yields the click after a refresh. A second key
    // down leaves the sealed state for Active.
    button->Input(-1, -1, InputEventType::KeyDown, ControlButton::kActionKey);
    EXPECT_TRUE(button->sealed());
    button->Input(-1, -1, InputEventType::KeyUp, ControlButton::kActionKey);
    EXPECT_TRUE(button->sealed());
    host->Refresh();
    Names heard = Heard();
    EXPECT_EQ(std::count(heard.begin(), heard.end(), u"s.click"), 1);
    EXPECT_EQ(std::count(heard.begin(), heard.end(), u"s.seal=1"), 1);
    button->Input(-1, -1, InputEventType::KeyDown, ControlButton::kActionKey);
    EXPECT_EQ(button->state(), ButtonState::Active);
}

} // namespace
