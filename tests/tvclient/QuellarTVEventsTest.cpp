/*
 * Drives the application object with events, input, clicks and properties, then checks what
 * reaches the shown page, the host window, the log and the application's own properties. The
 * fixture swaps in a fake skin and device class before initialization; StartAndLoad brings the
 * application up to a loaded skin, and Show puts a recording page in place of a screen's page. A
 * test sets the page's answer fields first, sends input, then compares what the page recorded. The
 * fakes keep their state in statics shared by the tests, so SetUp resets it. Timed behaviour is
 * tested by advancing the fixture's clock by hand, not by sleeping.
 */
#include "tests/tvclient/AppFixture.h"
#include "tests/tvclient/FakeSkin.h"

#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/services/QuellarServices.h"
#include "tvclient/service/ServiceInterfaces.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sys/stat.h>

using namespace quellar;
using namespace quellar::testing;

namespace {

// A page that records what the application gives it and answers as the test chooses.
class RecordingPage final : public TVPageViewBase {
public:
    RecordingPage()
        : TVPageViewBase(u"recording")
    {
    }

    // Records the event before answering, so events the page does not take are seen too. The
    // result is 0 for ids in `handled` and 1 for others; after a 1 the application may go on with
    // its own reaction, as with 263, which it follows with 146.
    ResultCode OnEvent(int32_t id, InterfaceView* parameter, QuellarPtr<>*, int32_t pressed, int32_t* click,
        int32_t* ask, const char16_t** keyName) override
    {
        events.push_back({id, pressed});
        // The outputs are written just for ids listed in `keys`; for others the caller's initial
        // values stand. The name is handed out as a bare pointer, so it must outlive the call,
        // which the tests' literals do.
        if (const auto found = keys.find(id); found != keys.end()) {
            *keyName = found->second;
            *click = 1;
            *ask = askGate ? 1 : 0;
        }
        (void)parameter;
        return handled.count(id) ? 0 : 1;
    }
    // Answering 1 leaves the click to the application: the tab tests rely on it, since the page
    // records the seal and the application then switches the screen itself.
    ResultCode OnClick(InterfaceView*, QuellarUString* name, InterfaceView*) override
    {
        clicks.emplace_back(TextOf(name));
        return 1;
    }
    // Stores the pointer, not a copy of the text, so a later comparison should rest on the number
    // unless the name is known to live on.
    int32_t KeyRepeat(const char16_t* keyName, int32_t repeating) override
    {
        repeats.push_back({keyName, repeating});
        return 1;
    }
    // A 0 keeps the key from the skin. The tests use it together with `askGate`, through which
    // OnEvent asks for this question to be put.
    int32_t KeyGate(const char16_t*, int32_t) override { return gateAnswer; }
    // The page does not own `focus`: the test must keep the control alive for as long as keys are
    // sent. With the default null the answer is an empty pointer.
    QuellarPtr<InputTargetInterface>& FocusControl(QuellarPtr<InputTargetInterface>& out) override
    {
        return out = QuellarPtr<InputTargetInterface>(focus);
    }
    int32_t AllowProbe() override { return allowProbe; }
    ResultCode AfterInput() override
    {
        ++afterInputs;
        return 0;
    }

    // Keeps the recorded order. One key stroke yields several clicks with the same stem, such as
    // button-play.pressed and button-play.released, so tests pick them by ending.
    std::vector<std::u16string> ClicksEndingIn(std::u16string_view suffix) const
    {
        std::vector<std::u16string> found;
        for (const std::u16string& click : clicks) {
            if (click.ends_with(suffix))
                found.push_back(click);
        }
        return found;
    }

    // Event id and pressed state, in order of arrival; an event sent without a parameter is
    // recorded with 0.
    std::vector<std::pair<int32_t, int32_t>> events;
    std::vector<std::u16string> clicks;
    std::vector<std::pair<const char16_t*, int32_t>> repeats;
    // Key names by event id. An id missing here is a key without a name, which the application may
    // offer to the focus control instead.
    std::map<int32_t, const char16_t*> keys;
    std::set<int32_t> handled;
    bool askGate = false;
    int32_t gateAnswer = 1;
    // Borrowed from the test, never released here.
    ControlInterface* focus = nullptr;
    int32_t allowProbe = 1;
    int32_t afterInputs = 0;
};

class QuellarTVEventsTest : public AppFixture {
protected:
    // The base registers its classes first, so the two replacements made afterwards are the ones
    // that hold.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        AppFixture::BeforeInitialize(registry);
        registry.Replace(MobileSkinSettingsInterface::kId, 0, &MakeObject<FakeSkinSettings>);
        registry.Replace(TVClassInterface::kId, 0, &MakeObject<FakeTVClass>);
    }
    // The recorded settings, the skin and the grade outlive a single test, so they are put back
    // here; a grade left at 1 would change what a speed seal does in the next test.
    void SetUp() override
    {
        AppFixture::SetUp();
        FakeSkinSettings::Recorded() = {};
        FakeSkinSettings::Skin() = QuellarPtr<FakeSkin>(new FakeSkin);
        FakeTVClass::Grade() = 0;
        WriteAppFile("skin/skin.xml", kSkin);
    }
    // The order matters: the test's hold on the page goes first, the application stops while the
    // fake skin still exists, and the static hold on the skin is dropped after that.
    void TearDown() override
    {
        page = nullptr;
        StopApp();
        FakeSkinSettings::Skin() = nullptr;
        AppFixture::TearDown();
    }

    // Valid between SetUp and TearDown, as the pointer is dereferenced without a check. It can be
    // used before the application starts, which is when tests prepare the skin.
    FakeSkin& skin() { return *FakeSkinSettings::Skin(); }

    // Start alone leaves the application without a skin, when a probe still gets the wait cursor;
    // delivering the loaded skin is what opens the first page.
    void StartAndLoad(int32_t width = 480, int32_t height = 640)
    {
        ASSERT_EQ(Start(width, height), 0);
        DeliverSkinLoaded();
    }

    // The recording page stands in for the page of `screen`, which becomes current.
    RecordingPage& Show(int32_t screen)
    {
        page = QuellarPtr<RecordingPage>(new RecordingPage);
        app->SetPageView(screen, page.get());
        // Switching to the current screen changes nothing, so the detour through the dialogs makes
        // the next switch take effect even if `screen` was already shown. Both switches pass 0 and
        // add no history.
        app->SwitchScreen(TVScreen::Dialogs, 0, 1);
        app->SwitchScreen(screen, 0, 1);
        // Clicks from the switching itself are dropped, so a test sees just those it causes. The
        // events list is not cleared.
        page->clicks.clear();
        return *page;
    }

    void Key(int32_t id, bool pressed) { app->OnEvent(id, Pressed(pressed).get(), 0); }

    // Without a token the factory's event is returned as it is. With one, the token travels on a
    // clone, and the clone is what the caller gets.
    QuellarPtr<MediaEventInterface> Command(int32_t code, InterfaceView* payload, InterfaceView* token = nullptr)
    {
        QuellarPtr<MediaEventInterface> event;
        app->eventFactory()->Command(event, code, payload);
        if (token) {
            QuellarPtr<MediaEventInterface> withToken;
            event->CloneWithParam(withToken, token);
            return withToken;
        }
        return event;
    }

    // Counts over the whole log so far, so a second call includes earlier boxes. The closing quote
    // is part of the match: "Update" would not count a box titled "UpdateRequired".
    int MessageBoxes(std::u16string_view caption)
    {
        const std::vector<std::u16string> lines = Logged();
        const std::u16string start = u"Message box \"" + std::u16string(caption) + u"\"";
        return static_cast<int>(std::count_if(
            lines.begin(), lines.end(), [&](const std::u16string& line) { return line.starts_with(start); }));
    }

    // Reads the page made by the last Show, so it must not be called before one.
    std::vector<int32_t> EventIds() const
    {
        std::vector<int32_t> ids;
        for (const auto& [id, pressed] : page->events)
            ids.push_back(id);
        return ids;
    }

    // Null until Show is called; a later Show replaces it, and references returned earlier should
    // no longer be used.
    QuellarPtr<RecordingPage> page;
};

TEST_F(QuellarTVEventsTest, TheSkinJobDefinesAndScalesForTheScreen)
{
    // The last define depends on the memory of the machine running the test, so the expected list
    // is built with this limit instead of being fixed.
    const bool bigMemory = ProcessServices()->GetAvailablePhysical() >= 27'516'928;
    struct Case {
        int32_t width, height;
        bool mobileScreen;
        int32_t scale;
    } cases[] = {{240, 320, true, 192}, {480, 640, true, 256}, {700, 640, true, 256}, {641, 700, false, 256}};
    // Width alone does not decide: 700 x 640, with a shorter side of 640, still gets
    // BASE_MOBILE_SCREEN, while 641 x 700, with 641, does not. The scale counts in 256ths, so 192
    // is 0.75 and 256 is full size.
    for (const Case& c : cases) {
        FakeSkinSettings::Recorded() = {};
        StartAndLoad(c.width, c.height);
        std::vector<std::u16string> expected{u"BASE_MOBILE"};
        if (c.mobileScreen)
            expected.push_back(u"BASE_MOBILE_SCREEN");
        expected.insert(expected.end(), {u"BASE_VERTICAL_GROUND", u"BASE_SLOWTEXTURE"});
        if (bigMemory)
            expected.push_back(u"BASE_OSDBROWSER");
        EXPECT_EQ(FakeSkinSettings::Recorded().defines, expected) << c.width << "x" << c.height;
        EXPECT_EQ(FakeSkinSettings::Recorded().scale, c.scale) << c.width << "x" << c.height;
        StopApp();
    }
}

TEST_F(QuellarTVEventsTest, TheSavedPageIsShownAgainWithAnEmptyHistory)
{
    // Only matrix and list come back as themselves. A saved playback or vod opens the main page,
    // as does having nothing saved.
    const std::pair<const char16_t*, int32_t> cases[] = {{u"matrix", TVScreen::Matrix}, {u"list", TVScreen::List},
        {u"playback", TVScreen::Main}, {u"vod", TVScreen::Main}, {u"main", TVScreen::Main}, {nullptr, TVScreen::Main}};
    for (const auto& [saved, screen] : cases) {
        ASSERT_EQ(Start(), 0);
        if (saved)
            app->SetPropertyString(nullptr, u"currentPageSaved", MakeUString(saved).get(), 1);
        // The saved page has to be set between Start and this call, because loading the skin is
        // what chooses the first screen.
        DeliverSkinLoaded();
        EXPECT_EQ(app->currentScreen(), screen) << (saved ? "saved" : "none");
        EXPECT_EQ(app->historyDepth(), 0u);
        StopApp();
    }
}

TEST_F(QuellarTVEventsTest, ScreensSwitchWithTheirHistory)
{
    StartAndLoad();
    app->SwitchScreen(TVScreen::List, 0, 1);
    app->SwitchScreen(TVScreen::Playback, 1, 1);
    app->SwitchScreen(TVScreen::Dialogs, 1, 1);
    // The second argument asks for history: List was entered with 0 and added nothing, then
    // Playback stored List and Dialogs stored Playback, which makes 2.
    EXPECT_EQ(app->historyDepth(), 2u);
    app->SwitchScreen(TVScreen::Dialogs, 0, 1);
    EXPECT_EQ(app->historyDepth(), 2u) << "switching to the current screen changes nothing";
    app->GoBack();
    EXPECT_EQ(Property(u"screen.state"), u"playback");
    app->GoBack();
    EXPECT_EQ(Property(u"screen.state"), u"list");
    EXPECT_EQ(app->historyDepth(), 0u);
    // With an empty history, going back stays where it is.
    app->GoBack();
    EXPECT_EQ(app->currentScreen(), TVScreen::List);

    app->SwitchScreen(9, 0, 1);
    EXPECT_EQ(Property(u"screen.state"), u"<null>");
    EXPECT_EQ(Property(u"currentPageSaved"), u"list") << "a screen without a page is not remembered";
}

TEST_F(QuellarTVEventsTest, KeyNamesArePressedHeldAndClicked)
{
    StartAndLoad();
    RecordingPage& list = Show(TVScreen::List);
    list.keys[163] = u"button-play";
    Key(163, true);
    // A second press without a release between is the key being held: it adds no second ".pressed"
    // click.
    Key(163, true);
    EXPECT_EQ(list.ClicksEndingIn(u".pressed"), std::vector<std::u16string>{u"button-play.pressed"});
    Key(163, false);
    EXPECT_EQ(list.clicks, (std::vector<std::u16string>{u"button-play.pressed", u"button-play.released",
                               u"button-play.click"}));
    // Two presses and one release together make a single KeyRepeat call, with 0 for repeating.
    ASSERT_EQ(list.repeats.size(), 1u);
    EXPECT_EQ(list.repeats[0].second, 0);

    // A gate that says no keeps the key away from the skin.
    list.clicks.clear();
    // From here OnEvent asks for the gate, and the gate refuses, so not even ".pressed" is
    // recorded.
    list.askGate = true;
    list.gateAnswer = 0;
    Key(163, true);
    EXPECT_TRUE(list.clicks.empty());
}

TEST_F(QuellarTVEventsTest, AKeyTakenByAFocusControlReleasesEveryPressedName)
{
    StartAndLoad();
    RecordingPage& list = Show(TVScreen::List);
    HeldControl<TestElement> focus = MakeControl<TestElement>();
    // A result of 1 means the control took the key.
    focus->input = [](int32_t, int32_t, int32_t, int32_t) { return 1; };
    list.focus = focus.view();
    list.keys[163] = u"button-play";
    Key(163, true);
    Key(150, true);
    // One input for two keys: 163 has a name and goes to the skin as a click, while the nameless
    // 150 is offered to the focus control.
    ASSERT_EQ(focus->inputs.size(), 1u);
    EXPECT_EQ(focus->inputs[0].type, InputEventType::KeyDown);
    EXPECT_EQ(focus->inputs[0].flags, 0x40);
    // Key 163 was never let go. The control's taking 150 releases it, so the skin is not left with
    // a button stuck down.
    EXPECT_EQ(list.ClicksEndingIn(u".released"), std::vector<std::u16string>{u"button-play.released"});
    const std::vector<int32_t> ids = EventIds();
    // 156 is to 150 what 157 is to 151 below: the plain form the page gets when the control
    // declines. Here the control took the key, so it must be absent.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 156), 0);

    // Not taken: the page gets the plain form of the key.
    focus->input = [](int32_t, int32_t, int32_t, int32_t) { return 0; };
    Key(151, true);
    EXPECT_EQ(EventIds().back(), 157);
}

TEST_F(QuellarTVEventsTest, SoftKeysBecomePressAndReleasePairs)
{
    StartAndLoad();
    RecordingPage& list = Show(TVScreen::List);
    app->OnEvent(783, nullptr, 0);
    app->OnEvent(784, nullptr, 0);
    // A soft key arrives as one event without a pressed state, recorded as 0. The application
    // follows it at once with a press and a release: 775 after 783, and 146 after 784.
    const std::vector<std::pair<int32_t, int32_t>> expected{{783, 0}, {775, 1}, {775, 0}, {784, 0}, {146, 1}, {146, 0}};
    EXPECT_EQ(list.events, expected);
}

// Full screen hides the soft-key bar and the device reports its right key, "Back", as F2 (263).
TEST_F(QuellarTVEventsTest, TheRightSoftKeyInFullScreenGoesBackAsTheMenusBack)
{
    StartAndLoad();
    RecordingPage& playback = Show(TVScreen::Playback);
    Key(263, true);
    Key(263, false);
    // The page answers 1 to 263, so the application adds 146 with the same pressed state, once for
    // the press and once for the release.
    const std::vector<std::pair<int32_t, int32_t>> expected{{263, 1}, {146, 1}, {263, 0}, {146, 0}};
    EXPECT_EQ(playback.events, expected);

    // A page that takes F2 itself keeps it.
    playback.events.clear();
    // OnEvent now answers 0 for 263, which stops the application from adding 146.
    playback.handled.insert(263);
    Key(263, true);
    EXPECT_EQ(playback.events, (std::vector<std::pair<int32_t, int32_t>>{{263, 1}}));
}

TEST_F(QuellarTVEventsTest, UpdateNoticesAreShownAsTheirKindAsks)
{
    StartAndLoad();
    const UStringPtr url = MakeUString(u"file:///etc/passwd");
    app->OnEvent(777, url.get(), 0);
    app->OnEvent(777, url.get(), 0);
    // The repeated offer shows no second box, whereas the required update below asks each time:
    // two events give two boxes and two CloseWindow calls.
    EXPECT_EQ(MessageBoxes(u"UpdateProposal"), 1);
    EXPECT_EQ(host->Count("CloseWindow"), 0) << "a declined offer changes nothing";
    app->OnEvent(776, url.get(), 0);
    app->OnEvent(776, url.get(), 0);
    EXPECT_EQ(MessageBoxes(u"UpdateRequired"), 2);
    EXPECT_EQ(host->Count("CloseWindow"), 2) << "a declined required update ends the program";
}

TEST_F(QuellarTVEventsTest, AnAcceptedUpdateOpensOnlyAWebAddressThenCloses)
{
    const std::string opener = folder_ + "opener.sh";
    const std::string record = folder_ + "opened";
    // The script appends each argument followed by a bar, so the record shows how many times it
    // ran, with what, and where each argument ends.
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s|' \"$@\" >> '" << record << "'\n";
    // The script must be executable by its owner, or it could not be started as a program.
    chmod(opener.c_str(), 0700);
    ScopedVariable urlOpener("QUELLAR_URL_OPENER", opener.c_str());
    context.SetMessageBoxAnswer(host::MessageBoxAnswer::Yes);
    StartAndLoad();
    // The file address is not opened, yet the window still closes: two accepted updates give two
    // CloseWindow calls but a single entry in the record.
    app->OnEvent(776, MakeUString(u"file:///etc/passwd").get(), 0);
    app->OnEvent(776, MakeUString(u"http://127.0.0.1/new").get(), 0);
    EXPECT_EQ(ReadHostFile(record), "http://127.0.0.1/new|");
    EXPECT_EQ(host->Count("CloseWindow"), 2);

    // A skin's "goweb:" click opens its address the same way and is kept as a property.
    app->SetProperty(nullptr, MakeUString(u"goweb:http://127.0.0.1/x.click").get(), nullptr);
    app->SetProperty(nullptr, MakeUString(u"goweb:file:///x.click").get(), nullptr);
    // The ".click" ending is cut off before the address is opened, and the file address again adds
    // nothing.
    EXPECT_EQ(ReadHostFile(record), "http://127.0.0.1/new|http://127.0.0.1/x|");
    EXPECT_TRUE(app->HasProperty(MakeUString(u"goweb:http://127.0.0.1/x.click").get()));
}

TEST_F(QuellarTVEventsTest, ALoginRequestWithTheCurrentTokenSwitchesToTheDialogs)
{
    StartAndLoad();
    app->SwitchScreen(TVScreen::List, 0, 1);
    QuellarPtr<> stale;
    // Making the next token is what turns this one stale; nothing has to cancel it.
    app->NewRequestToken(stale, 0, 0);
    QuellarPtr<> current;
    app->NewRequestToken(current, 0, 0);
    const UStringPtr login = MakeUString(u"http://127.0.0.1/login");
    app->HandleEvent(Command(778, login.get(), stale.get()).get());
    EXPECT_EQ(app->currentScreen(), TVScreen::List);
    EXPECT_EQ(Property(u"loginURL"), u"<null>");
    app->HandleEvent(Command(778, login.get(), current.get()).get());
    EXPECT_EQ(app->currentScreen(), TVScreen::Dialogs);
    // The dialogs are entered with history, so going back returns to the list.
    EXPECT_EQ(app->historyDepth(), 1u);
    EXPECT_EQ(Property(u"loginURL"), u"http://127.0.0.1/login");
    // Since the login replaces the token, the same command sent again would be stale.
    EXPECT_EQ(app->IsCurrentRequest(current.get(), 0), 0) << "the login takes a new token";
}

TEST_F(QuellarTVEventsTest, AReopenWithTheCurrentTokenComesBackHalfASecondLater)
{
    StartAndLoad();
    RecordingPage& playback = Show(TVScreen::Playback);
    QuellarPtr<> token;
    app->NewRequestToken(token, 0, 1);
    // The token travels as the first item of an array, which is kept for use again below, once it
    // has gone stale.
    auto payload = Create<QuellarSmartArray>();
    payload->Add(token.get());
    app->OnEvent(794, payload.get(), 0);
    EXPECT_EQ(EventIds(), (std::vector<int32_t>{794, 772, 797}));
    // Dispatching with the clock unmoved must not bring 795 yet. Exactly 500 ms later is enough
    // for it, and it comes once.
    app->eventManager()->DispatchPending(0);
    const std::vector<int32_t> early = host->delegate->Commands();
    EXPECT_EQ(std::count(early.begin(), early.end(), 795), 0);
    clock.Advance(500);
    app->eventManager()->DispatchPending(0);
    const std::vector<int32_t> commands = host->delegate->Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 795), 1);

    // A newer token makes the one in `payload` stale, so the page sees just 794 itself, without
    // 772 and 797.
    QuellarPtr<> newer;
    app->NewRequestToken(newer, 0, 1);
    playback.events.clear();
    app->OnEvent(794, payload.get(), 0);
    EXPECT_EQ(EventIds(), std::vector<int32_t>{794}) << "a stale token does nothing";
}

TEST_F(QuellarTVEventsTest, ASpeedSealChoosesTheGradeOnceAndThenOnlySetsTheSeals)
{
    StartAndLoad();
    RecordingPage& list = Show(TVScreen::List);
    const UStringPtr medium = MakeUString(u"button_speed_med.seal");
    app->SetPropertyInt(medium.get(), 1, 0);
    // The seals count from 0 for slow, so the medium one stores 1.
    EXPECT_EQ(app->GetPropertyInt(MakeUString(u"manual-speed").get(), -1), 1);
    std::vector<int32_t> ids = EventIds();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 797), 1) << "the content is loaded again";
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 798), 1);
    // A fresh object reads the grade the application set, because the fake keeps it in a static.
    // The rest of the test needs it to be 1 already, hence the assertion.
    const auto deviceClass = Create<TVClassInterface>();
    ASSERT_EQ(deviceClass->GetSpeedGrade(deviceClass->GetDeviceClass(nullptr)), 1);

    list.events.clear();
    // 7 is a marker no seal would store. It is still there after the second press, so choosing the
    // grade already in force does not write manual-speed or reload the content.
    app->SetPropertyInt(MakeUString(u"manual-speed").get(), 7, 1);
    app->SetPropertyInt(medium.get(), 1, 0);
    EXPECT_TRUE(EventIds().empty());
    EXPECT_EQ(app->GetPropertyInt(MakeUString(u"manual-speed").get(), -1), 7);
    static constexpr const char16_t* kSeals[] = {u"button_speed_slow.seal", u"button_speed_med.seal",
        u"button_speed_fast.seal"};
    for (int32_t seal = 0; seal < 3; ++seal)
        EXPECT_EQ(app->GetPropertyInt(MakeUString(kSeals[seal]).get(), -1), seal == 1 ? 1 : 0) << seal;
}

TEST_F(QuellarTVEventsTest, ASecondPressOnTheSameControlSoonIsADoubleClick)
{
    // The two children split the 480 wide screen at 240, so x = 10 and x = 300 fall on different
    // controls.
    skin().AddChild({0, 0, 240, 640});
    skin().AddChild({240, 0, 480, 640});
    std::vector<std::pair<int32_t, int32_t>> inputs;
    skin().main->input = [&inputs](int32_t x, int32_t, int32_t type, int32_t) {
        inputs.push_back({x, type});
        return 0;
    };
    StartAndLoad();
    const auto doubleClicks = [&inputs](int32_t x) {
        return std::count(inputs.begin(), inputs.end(), std::pair<int32_t, int32_t>{x, InputEventType::SecondTap});
    };
    // Presses come 100 ms apart. The second becomes a SecondTap and ends the pair, so the third
    // counts as a first press again and the total stays 1.
    for (int press = 0; press < 3; ++press) {
        app->Input(10, 10, InputEventType::Press, 0);
        app->Input(10, 10, InputEventType::Release, 0);
        clock.Advance(100);
    }
    EXPECT_EQ(doubleClicks(10), 1) << "a third press starts a new pair";
    app->Input(300, 10, InputEventType::Press, 0);
    clock.Advance(100);
    // The two presses at 300 are just 200 ms apart, but this press on the other control comes
    // between them and breaks the pair.
    app->Input(10, 10, InputEventType::Press, 0);
    clock.Advance(100);
    app->Input(300, 10, InputEventType::Press, 0);
    EXPECT_EQ(doubleClicks(300), 0);
    clock.Advance(500);
    app->Input(300, 10, InputEventType::Press, 0);
    EXPECT_EQ(doubleClicks(300), 0) << "half a second apart is too late";
}

TEST_F(QuellarTVEventsTest, AProbeTheShownPageRefusesCancelsAndAnswersOne)
{
    std::vector<int32_t> types;
    skin().main->input = [&types](int32_t, int32_t, int32_t type, int32_t) {
        types.push_back(type);
        return 0;
    };
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(app->Input(240, 320, InputEventType::Probe, 0), 0x7F02) << "no skin yet: the wait cursor";
    DeliverSkinLoaded();
    RecordingPage& list = Show(TVScreen::List);
    list.allowProbe = 0;
    EXPECT_EQ(app->Input(240, 320, InputEventType::Probe, 0), 1);
    // Cancel is the whole list, so neither the probe before the skin was loaded nor the refused
    // one reached the main control as a probe.
    EXPECT_EQ(types, std::vector<int32_t>{InputEventType::Cancel});
    EXPECT_EQ(list.afterInputs, 0);
}

TEST_F(QuellarTVEventsTest, PropertiesTheApplicationSetsForTheScreenAndTheSkin)
{
    // Equal sides are the edge case of the landscape rule.
    StartAndLoad(480, 480);
    EXPECT_EQ(Property(u"landscape.state"), u"landscape_on") << "a square screen is landscape";
    EXPECT_EQ(Property(u"landscape"), u"landscape_on");
    // The argument means enabled while the property means disabled, so 1 is stored as "false".
    app->SetEnabledProperty(u"button-play.disabled", 1);
    EXPECT_EQ(Property(u"button-play.disabled"), u"false");
    app->SetEnabledProperty(u"button-play.disabled", 0);
    EXPECT_EQ(Property(u"button-play.disabled"), u"true");
    app->SetTitle(MakeUString(u"List").get());
    EXPECT_EQ(Property(u"window-title.text"), u"Quellar TV - List");
}

TEST_F(QuellarTVEventsTest, TimersRunWhileAControlAsksForThem)
{
    StartAndLoad();
    auto* timers = static_cast<ControlNotifierInterface*>(app->QueryInterface(ControlNotifierInterface::kId));
    timers->OnFirstListener(0);
    timers->OnFirstListener(0);
    timers->OnNoListener(0);
    // The calls are passed on one by one without counting listeners: two first-listener notices
    // for kind 0 start the frame timer twice.
    EXPECT_EQ(host->Count("StartFrameTimer"), 2);
    EXPECT_EQ(host->Count("StopFrameTimer"), 1);
    timers->OnFirstListener(1);
    timers->OnNoListener(1);
    timers->OnFirstListener(7);
    // Kind 1 is the tick timer; the count stays at 1 after kind 7, which does not start it.
    EXPECT_EQ(host->Count("StartTickTimer"), 1);
    EXPECT_EQ(host->Count("StopTickTimer"), 1);
}

TEST_F(QuellarTVEventsTest, ThePointerCountsAsActiveFor350MsAfterAMove)
{
    StartAndLoad();
    app->Input(5, 5, InputEventType::Move, 1);
    clock.Advance(349);
    EXPECT_EQ(app->IsPointerActive(-1, -1), 1);
    // Values of -1 stand for the usual limit of 350 ms. A limit of 300 has already run out at 349
    // ms.
    EXPECT_EQ(app->IsPointerActive(-1, 300), 0);
    // At exactly 350 ms the pointer no longer counts as active, while a limit of 1000 still holds.
    clock.Advance(1);
    EXPECT_EQ(app->IsPointerActive(-1, -1), 0);
    EXPECT_EQ(app->IsPointerActive(1000, -1), 1);
    app->Input(5, 5, InputEventType::Move, 0);
    EXPECT_EQ(app->IsPointerActive(-1, -1), 0) << "a move without flag bit 0 does not count";
}

TEST_F(QuellarTVEventsTest, TheBackgroundIsDrawnAtItsSizeOrEnlargedAndCentred)
{
    // A green picture with a red 10 x 10 corner: doubled, the corner covers (15, 15).
    struct Case {
        int32_t width, height;
        uint32_t at15;
    } cases[] = {{480, 640, 0x00FF00}, {240, 320, 0xFF0000}};
    for (const Case& c : cases) {
        auto background = Create<ImageSurfaceInterface>();
        background->Create(c.width, c.height, 1, nullptr, 0);
        auto painter = Create<CanvasInterface>();
        painter->AttachSurface(background.get());
        const uint32_t green = 0xFF00FF00;
        const uint32_t red = 0xFFFF0000;
        // Green covers the whole picture first, then the red corner is painted over it. At 480 x
        // 640 the corner ends at 10, so (15, 15) is green; at 240 x 320 the picture is doubled,
        // the corner reaches 20 and the pixel is red.
        painter->FillRect(Rect{0, 0, c.width, c.height}, &green);
        painter->FillRect(Rect{0, 0, 10, 10}, &red);
        // Detaches the surface from the painter before the skin takes it over.
        painter->AttachSurface(nullptr);
        skin().background = background;
        StartAndLoad();
        app->SetRedrawMode(1);
        app->PaintScreen(0, 0, 480, 640, 0, 0, nullptr);
        uint32_t pixel = 0;
        EXPECT_EQ(*canvas->GetPixel(&pixel, 15, 15) & 0xFFFFFF, c.at15) << c.width;
        // The last pixel is green in both cases, so the picture fills the screen to its far
        // corner. The mask leaves out the alpha byte.
        EXPECT_EQ(*canvas->GetPixel(&pixel, 479, 639) & 0xFFFFFF, 0x00FF00u) << c.width;
        StopApp();
    }
}

TEST_F(QuellarTVEventsTest, IdleTimeOnABrowsingPageFreezesTheApplication)
{
    // The name must stay spelled this way, as it is the key under which the value is found. The
    // value is in seconds: 59,000 ms on the clock is too early, 60,000 ms freezes.
    skin().SetValue(u"frezeTimeout", u"60");
    StartAndLoad();
    RecordingPage& main = Show(TVScreen::Main);
    QuellarPtr<MediaEventInterface> tick;
    app->eventFactory()->Event447(tick);
    // Moving the clock does nothing by itself; the idle time is judged when the tick is handled.
    clock.Advance(59'000);
    app->HandleEvent(tick.get());
    EXPECT_FALSE(app->frozen());
    clock.Advance(1'000);
    app->HandleEvent(tick.get());
    EXPECT_TRUE(app->frozen());
    EXPECT_EQ(EventIds(), std::vector<int32_t>{167});
    EXPECT_EQ(app->IsForeground(), 0);
    Key(163, true);
    // The key that wakes the application is not lost: 166 comes first, then 163 itself.
    EXPECT_EQ(EventIds(), (std::vector<int32_t>{167, 166, 163}));
    EXPECT_FALSE(app->frozen());
    (void)main;
}

TEST_F(QuellarTVEventsTest, AFreezeTimeOutOfZeroNeverFreezes)
{
    skin().SetValue(u"frezeTimeout", u"0");
    StartAndLoad();
    QuellarPtr<MediaEventInterface> tick;
    app->eventFactory()->Event447(tick);
    // After a full hour the application still runs, so 0 switches freezing off rather than meaning
    // at once.
    clock.Advance(3'600'000);
    app->HandleEvent(tick.get());
    EXPECT_FALSE(app->frozen());
}

TEST_F(QuellarTVEventsTest, ShutdownLogsItsStepsInOrder)
{
    StartAndLoad();
    // Called directly instead of through StopApp, because the application object is still examined
    // afterwards.
    ASSERT_EQ(app->Uninitialize(), 0);
    const std::vector<std::u16string> steps{u"Uninitialization...", u"Saving Settings...", u"Cleaning properties...",
        u"Releasing Skin...", u"Flush Settings", u"Player Stopped"};
    const std::vector<std::u16string> lines = Logged();
    auto at = std::find(lines.begin(), lines.end(), steps[0]);
    std::vector<std::u16string> found;
    for (const std::u16string& step : steps) {
        // Each search starts at the previous match, so a step counts only if it is logged no
        // earlier than the one before it. Other lines may lie between; once a step is missing, the
        // later ones are missing too.
        at = std::find(at, lines.end(), step);
        if (at != lines.end())
            found.push_back(step);
    }
    EXPECT_EQ(found, steps);
    EXPECT_EQ(app->currentScreen(), TVScreen::None);
    EXPECT_FALSE(app->ScreenView(TVScreen::Main));
    // The application has already been shut down by hand, so the host and both references are let
    // go here, ahead of TearDown.
    app->SetHost(nullptr);
    held = nullptr;
    app = nullptr;
}

// The page bar shows over every page, and the skin turns to a tab's page when the tab is pressed:
// on a page that leaves the tabs to the application, the application switches to that page (so
// the playing page is left and its picture stops), without history; letting a tab go does nothing.
TEST_F(QuellarTVEventsTest, ATabPressedOnAPageWithoutTabsSwitchesToTheTabsPage)
{
    StartAndLoad();
    const struct {
        int32_t shown;
        const char16_t* seal;
        int32_t value;
        int32_t expected;
    } cases[] = {
        {TVScreen::Playback, u"sbutton-list.seal", 1, TVScreen::List},
        {TVScreen::Playback, u"sbutton-main.seal", 1, TVScreen::Main},
        {TVScreen::Playback, u"sbutton-matrix.seal", 1, TVScreen::Matrix},
        {TVScreen::Vod, u"sbutton-list.seal", 1, TVScreen::List},
        {TVScreen::Playback, u"sbutton-list.seal", 0, TVScreen::Playback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(&c - cases);
        Show(c.shown);
        // The detour stores the shown page in the history and GoBack takes it out again, so each
        // case begins on a page that was returned to, with no history left.
        app->SwitchScreen(TVScreen::Dialogs, 1, 1);
        app->GoBack();
        ASSERT_EQ(app->currentScreen(), c.shown);
        app->SetPropertyInt(MakeUString(c.seal).get(), c.value, 0);
        // The page answers 1 to the click, which leaves the seal to the application.
        EXPECT_EQ(page->clicks, std::vector<std::u16string> {c.seal}) << "the page is asked first";
        EXPECT_EQ(app->currentScreen(), c.expected);
        EXPECT_EQ(app->historyDepth(), 0u);
    }
}

// A tab pressed while sealed only lets go (seal 0), which switches nothing: over a page without a
// tab of its own, the tab of the page it came from is sealed no longer, so that its press seals it
// and switches back to its page as the other tabs do. Back on a tab page, that page's tab is sealed.
TEST_F(QuellarTVEventsTest, NoTabStaysSealedOverAPageWithoutTabs)
{
    StartAndLoad();
    const auto sealed = [&](const char16_t* tab) {
        return app->GetPropertyInt(MakeUString(std::u16string(tab) + u".sealsilent").get(), -1);
    };
    // One page serves all three screens in turn, and the test's own hold keeps it alive
    // throughout.
    const QuellarPtr<RecordingPage> recording(new RecordingPage);
    for (const int32_t shown : {TVScreen::Playback, TVScreen::Vod, TVScreen::Dialogs}) {
        SCOPED_TRACE(shown);
        app->SwitchScreen(TVScreen::List, 0, 1);
        // The checks below mean something only if the list's tab was sealed before leaving its
        // page.
        ASSERT_EQ(sealed(u"sbutton-list"), 1);
        app->SetPageView(shown, recording.get());
        app->SwitchScreen(shown, 1, 1);
        EXPECT_EQ(sealed(u"sbutton-main"), 0);
        EXPECT_EQ(sealed(u"sbutton-list"), 0);
        EXPECT_EQ(sealed(u"sbutton-matrix"), 0);
        // This is the press that would merely let go if the tab had stayed sealed; here it must
        // switch back to the list.
        app->SetPropertyInt(MakeUString(u"sbutton-list.seal").get(), 1, 0);
        EXPECT_EQ(app->currentScreen(), TVScreen::List);
        EXPECT_EQ(sealed(u"sbutton-list"), 1);
        EXPECT_EQ(sealed(u"sbutton-main"), 0);
    }
}

TEST_F(QuellarTVEventsTest, TheApplicationsOwnClicksReachTheWindow)
{
    StartAndLoad();
    struct Case {
        const char16_t* click;
        std::vector<std::string> calls;
    } cases[] = {
        {u"close.click", {"CloseWindow"}},
        {u"button-exit.click", {"CloseWindow"}},
        {u"minimize.click", {"ShowDesktop"}},
        {u"button_fullscreen.click", {"SetFullScreen(1)"}},
        {u"button_fullscreen.click", {"SetFullScreen(0)"}},
    };
    // The cases share one running application and depend on their order: the second full-screen
    // click undoes the first. The calls are cleared before each, so only its own are compared.
    for (const Case& c : cases) {
        host->calls.clear();
        app->SetProperty(nullptr, MakeUString(c.click).get(), nullptr);
        EXPECT_EQ(host->calls, c.calls) << c.calls.front();
    }
    EXPECT_EQ(Property(u"fullscreen.state"), u"fullscreen_none");
    EXPECT_EQ(Property(u"fullscreen2.state"), u"fullscreen_off");
    EXPECT_TRUE(app->HasProperty(MakeUString(u"minimize.click").get())) << "kept like any other property";
    EXPECT_FALSE(app->HasProperty(MakeUString(u"close.click").get()));

    EXPECT_EQ(app->FireOnStart(), 1);
    EXPECT_EQ(app->FireOnStart(), 0) << "once per run";
}

// This platform has no framed window for a dialog as the main control: the skin runs as usual.
TEST_F(QuellarTVEventsTest, ADialogAsTheMainControlIsSaidOnceAndRunsAsUsual)
{
    // Set before the start, so that it is already in place when the skin is loaded.
    skin().main->dialog = true;
    StartAndLoad();
    EXPECT_TRUE(LoggedLine(u"The main control is a dialog: shown in the application window"));
    EXPECT_EQ(app->currentScreen(), TVScreen::Main);
    EXPECT_EQ(host->presented.size(), 1u);
}

TEST_F(QuellarTVEventsTest, AManualSpeedOfMinusOneLeavesTheDeviceClassAutomatic)
{
    for (const int32_t manual : {-1, 2}) {
        // The grade survives StopApp, so it is cleared for each round; otherwise an unchanged 0
        // for -1 would prove nothing.
        FakeTVClass::Grade() = 0;
        ASSERT_EQ(Start(), 0);
        // Set after Start but before the skin is delivered, since loading applies it: -1 leaves
        // the grade at 0, while 2 is stored and seals the fast button.
        app->SetPropertyInt(MakeUString(u"manual-speed").get(), manual, 1);
        DeliverSkinLoaded();
        EXPECT_EQ(FakeTVClass::Grade(), manual == -1 ? 0 : manual) << manual;
        EXPECT_EQ(app->GetPropertyInt(MakeUString(u"button_speed_fast.seal").get(), -1), manual == 2 ? 1 : 0);
        StopApp();
    }
}

// A display that cannot tell its density.
class UnknownDpiTest : public QuellarTVEventsTest {
protected:
    // Set in the constructor, so the display's facts are changed before SetUp and before a test
    // starts the application.
    UnknownDpiTest() { Facts().dpi = 0; }
};

TEST_F(UnknownDpiTest, TheDensityIsGuessedFromTheShortSide)
{
    StartAndLoad(240, 320);
    // The scale is the arranged factor in 256ths: 0.5 x 256 = 128. With a known density the same
    // 240 x 320 screen gets 192.
    EXPECT_EQ(FakeSkinSettings::Recorded().scale, 128);
    EXPECT_TRUE(LoggedLine(u"SkinSize: unknown dpi, p-size: 240, dpi set as: 130"));
    EXPECT_TRUE(LoggedLine(u"SkinSize: screen: 4.6 sm (0.9 iphones), dpi: 130, dpi-based-k: 0.6, size-k: 0.9, k: 0.6, "
                           u"arranged-k: 0.5"));
}

} // namespace
