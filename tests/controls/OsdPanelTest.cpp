/*
 * Drives an on-screen panel through its life with a clock the test moves by hand and a fake
 * overlay host that records calls, layers and placements. A test builds a panel from attributes,
 * adds children, attaches it with its video on, shows it, and then steps time with At, which ticks
 * the panel and returns its hide level: 0 is fully shown, 256 fully hidden. Further tests cover
 * groups, input, movable children in layers of their own, and a second thread that ticks the panel
 * while the test thread works on it. The fixture keeps the panels and groups it makes, because
 * they must be unhooked in a set order at the end.
 */
#include "controls/ControlBody.h"
#include "controls/ControlOSDPanel.h"
#include "controls/ControlTranslator.h"
#include "controls/OsdLayerGroup.h"
#include "controls/ControlVideo.h"
#include "kernel/lock/OsdTreeLock.h"
#include "kernel/event/EventSink.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "media/MediaClasses.h"
#include "media/events/MediaEventInterfaces.h"
#include "services/xml/XMLInterfaces.h"
#include "tests/support/FakeOsdShowGroup.h"
#include "tests/support/CheckoutPath.h"
#include "tests/support/FakeOverlayHost.h"
#include "tests/support/PngIO.h"
#include "tests/support/TestControls.h"
#include "tests/support/TestRootHost.h"
#include "tests/support/VirtualSlot.h"
#include "tests/ui/UiFixture.h"

#include <mutex>
#include <thread>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The application's event handler: it keeps the panels' command events.
class RecordingHandler final
    : public ObjectBase
    , public EventSinkInterface {
public:
    // The event interface is given the object's own reference block, so references taken through
    // the interface count for the whole object.
    RecordingHandler()
        : EventSinkInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    // Answers for the event interface and for the general id; any other id gives null.
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == EventSinkInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }
    // Runs on whichever thread sent the event, so the list is changed under the mutex. Events
    // other than commands are turned away unrecorded. The answer is called with the mutex still
    // held and the mutex is not recursive, so an answer must not send this handler another event
    // on the same thread.
    ResultCode HandleEvent(InterfaceView* event) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        const auto command = QueryAs<MediaObjectCodeEventInterface>(event);
        if (!command)
            return kNotHandled;
        QuellarPtr<> payload;
        command->GetPayload(payload);
        commands.push_back({command->GetCode(), payload.get()});
        if (answer)
            answer();
        return kHandled;
    }

    struct Command {
        int32_t code;
        // Not counted: the reference taken in HandleEvent ends with that call. It serves for
        // comparing identities, not for calling into the object.
        InterfaceView* payload;
    };
    std::vector<Command> commands;
    // Optional reply to a command. It is set before a render thread starts and cleared after the
    // join, as HandleEvent reads it from that thread too.
    std::function<void()> answer;
    std::mutex mutex;
};

// Holds what an attached panel needs: a root host with its services, a 480 x 320 parent control
// and the parser. The handler and the overlay are new for each test.
class OsdPanelTest : public UiFixture {
protected:
    // Adds the media classes to those the base registers, before the registry is put to use.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        UiFixture::BeforeInitialize(registry);
        RegisterMediaClasses(registry);
    }
    void SetUp() override
    {
        UiFixture::SetUp();
        parser = QuellarPtr<FakeSkinParser>(new FakeSkinParser);
        // The parser's one known size, which the tests name in the groundDelta attribute.
        parser->sizes = {{u"0,40", Size{0, 40}}};
        host = QuellarPtr<TestRootHost>(new TestRootHost);
        host->services->SetHandler(handler.get());
        parent = MakeControl<ControlBody>();
        parent->SetContext(host->services.get(), 1);
        parent->SetHost(host.get());
        const Rect screen{0, 0, 480, 320};
        parent->SetRect(&screen, 0);
    }
    // Groups go first, then each panel loses its dependants, its parent and its host, and only
    // then do the parent and the root host go. Some tests have already taken their panel out, so
    // removing a panel and clearing its host a second time has to do no harm.
    void TearDown() override
    {
        for (const auto& group : groups)
            group->Clear();
        groups.clear();
        for (const auto& panel : panels) {
            panel->SetDependents(nullptr);
            parent->RemoveChild(panel.view(), 0);
            panel->SetHost(nullptr);
        }
        panels.clear();
        parent->SetHost(nullptr);
        parent = {};
        host->services->SetHandler(nullptr);
        host = nullptr;
        parser = nullptr;
        overlay = nullptr;
        handler = nullptr;
        UiFixture::TearDown();
    }

    // A panel loaded from attributes, named, in the parent at r, its video attached and active.
    HeldControl<ControlOSDPanel> Panel(std::initializer_list<std::pair<const char16_t*, const char16_t*>> attributes,
        const Rect& r = {40, 200, 240, 280}, const char16_t* name = u"panel")
    {
        HeldControl<ControlOSDPanel> panel = MakeControl<ControlOSDPanel>();
        auto tag = Create<XMLTagInterface>();
        tag->SetName(UText(u"osdpanel").get());
        for (const auto& [attribute, value] : attributes)
            tag->SetAttribute(attribute, UText(value).get());
        EXPECT_EQ(panel->LoadAttributes(tag.get(), parser.get()), 0);
        panel->SetName(UText(name).get());
        // The zeros tie both corners to the parent's top left, so r holds plain parent
        // coordinates. With the default r a point (60,220) lies at (20,20) inside the panel, which
        // is how the input tests hit a child at {10,10,50,40}.
        panel->SetAnchors({r.left, r.top, 0, 0}, {r.right, r.bottom, 0, 0});
        panel->SetContext(host->services.get(), 1);
        // Remembered for TearDown, which has to unhook the panel even if the test stops early.
        panels.push_back(panel);
        return panel;
    }
    // Pass false for a panel whose picture state must wait, as for the one that needs an overlay
    // before its video is switched on.
    void Attach(const HeldControl<ControlOSDPanel>& panel, bool video = true)
    {
        parent->AddChild(panel.view(), 0, 0, 1, nullptr);
        if (video)
            panel->SetVideoState(1, 1);
    }
    template<typename T>
    HeldControl<T> Child(const HeldControl<ControlOSDPanel>& panel, const Rect& r, const char16_t* name)
    {
        // The rectangle is in panel coordinates. The flag given to AddChild is 1 only if the panel
        // already has a host, since children added earlier come into the tree together with the
        // panel. Callers may ignore the result; the panel keeps the child.
        HeldControl<T> child = MakeControl<T>();
        child->SetAnchors({r.left, r.top, 0, 0}, {r.right, r.bottom, 0, 0});
        child->SetName(UText(name).get());
        panel->AddChild(child.view(), 0, 0, panel->host() ? 1 : 0, nullptr);
        return child;
    }
    // Steps the clock to ms after the present reading and ticks the panel.
    int32_t At(const HeldControl<ControlOSDPanel>& panel, int64_t ms)
    {
        // Steps add up over successive calls. The clock is common to all panels but only the given
        // one is ticked, so others keep their old level until their own tick. A step of 0 ticks
        // without letting time pass.
        clock.Advance(ms);
        panel->Tick();
        return panel->hideLevel();
    }
    QuellarPtr<FakeOsdShowGroup> Group(std::initializer_list<const HeldControl<ControlOSDPanel>*> members)
    {
        // Makes the panels known to each other through their panel interface. The group is kept so
        // that TearDown can clear it before the panels go.
        QuellarPtr<FakeOsdShowGroup> group(new FakeOsdShowGroup);
        for (const auto* member : members)
            group->AddPanel((*member)->osdView());
        groups.push_back(group);
        return group;
    }
    // The OSD filter's render thread: it ticks, places, shows and hides the panel.
    static std::thread RenderThread(const HeldControl<ControlOSDPanel>& panel)
    {
        // The panel is captured by reference, so the caller's handle must stay in place until the
        // thread is joined. Shows fall on multiples of 7 and hides on multiples of 11; on rounds
        // 0, 77, 154 and 231 both happen, the show first. The clock is not moved here, that is
        // left to the calling thread.
        return std::thread([&panel] {
            for (int32_t round = 0; round < 300; ++round) {
                panel->Tick();
                panel->Reposition();
                if (round % 7 == 0)
                    panel->ShowIfAllowed(0);
                if (round % 11 == 0)
                    panel->HideNow(0);
            }
        });
    }
    int32_t Subscribed(const HeldControl<ControlOSDPanel>& panel, int32_t id)
    {
        // CheckSubscription answers 0 for an existing subscription; this turns it into 1 for yes
        // and 0 for no.
        return host->services->CheckSubscription(panel->notifyView(), id) == 0 ? 1 : 0;
    }

    QuellarPtr<FakeSkinParser> parser;
    QuellarPtr<TestRootHost> host;
    QuellarPtr<RecordingHandler> handler{new RecordingHandler};
    QuellarPtr<FakeOverlayHost> overlay{new FakeOverlayHost};
    HeldControl<ControlBody> parent;
    std::vector<HeldControl<ControlOSDPanel>> panels;
    std::vector<QuellarPtr<FakeOsdShowGroup>> groups;
};

TEST(OsdPanelSlots, PanelAndGroupInterfacesKeepTheirNumbers)
{
    using P = OSDPanelInterface;
    using G = OSDPanelGroupInterface;
    // Pins selected methods of five interfaces to their places in the virtual table. A method
    // added in front of any of them would move it and show up here.
    ExpectSlots({Slot("AttachOverlay", &P::AttachOverlay, 2), Slot("Tick", &P::Tick, 5),
        Slot("AutoShowRequest", &P::AutoShowRequest, 8), Slot("ShowIfAllowed", &P::ShowIfAllowed, 11),
        Slot("SetVideoState", &P::SetVideoState, 14), Slot("SetShowGroup", &P::SetShowGroup, 18),
        Slot("RestoreHold", &P::RestoreHold, 22), Slot("IsHidden", &P::IsHidden, 25),
        Slot("SetOsdScale", &P::SetOsdScale, 29), Slot("GetLayerGroup", &P::GetLayerGroup, 30),
        Slot("AreOthersHidden", &G::AreOthersHidden, 5),
        Slot("RequestShow", &G::RequestShow, 9), Slot("CreateLayer", &OSDFilterInterface::CreateLayer, 5),
        Slot("ClipToImage", &OSDFilterInterface::ClipToImage, 18),
        Slot("GetCapabilities", &OSDFilterInterface::GetCapabilities, 20),
        Slot("Redraw", &OSDLayerInterface::Redraw, 6), Slot("SetVideoPicture", &OSDLayerInterface::SetVideoPicture, 7),
        Slot("SetPosition", &OSDPlacementInterface::SetPosition, 3)});
}

// Fade timing ------------------------------------------------------------------------------------

TEST_F(OsdPanelTest, ADefaultCycleFadesInOver499MsHoldsUntil3001MsAndHidesAt4000Ms)
{
    auto panel = Panel({});
    // The two ramps sit at the ends of a cycle of 4000 ms: in until 499, out from 3001, as 4000 -
    // 999 = 3001.
    EXPECT_EQ(panel->fadeInMs(), 499);
    EXPECT_EQ(panel->fadeOutMs(), 999);
    Attach(panel);
    EXPECT_EQ(panel->hideLevel(), 256);
    ASSERT_EQ(panel->ShowIfAllowed(0), 0);
    // At time zero the ramp would still stand at 256, but that value means hidden, so a panel that
    // has just been shown starts at 255.
    EXPECT_EQ(panel->hideLevel(), 255);
    EXPECT_EQ(Subscribed(panel, 0), 1);

    // The steps add up to 498, 499, 3001, 3002, 3990 and 4000 ms. Fractions count as a full step:
    // 1 ms into the fade-out is 256 / 999, about 0.26, and gives 1; 989 ms is about 253.4 and
    // gives 254.
    EXPECT_EQ(At(panel, 498), 1);
    EXPECT_EQ(At(panel, 1), 0);
    EXPECT_EQ(At(panel, 3001 - 499), 0);
    EXPECT_EQ(At(panel, 1), 1);
    EXPECT_EQ(At(panel, 3990 - 3002), 254);
    EXPECT_EQ(Subscribed(panel, 0), 1);
    EXPECT_EQ(At(panel, 10), 256);
    // The timer subscription must end with the cycle, otherwise a hidden panel would go on being
    // ticked.
    EXPECT_EQ(Subscribed(panel, 0), 0);
    EXPECT_EQ(Subscribed(panel, 1), 0);
}

TEST_F(OsdPanelTest, FadeInAndFadeOutReplaceTheRampsAndFinishNowHidesAtOnce)
{
    auto panel = Panel({{u"dynamicStep", u"2000"}, {u"fadeIn", u"200"}, {u"fadeOut", u"300"}});
    // Times are kept in units of 100 ns, so 2000 ms become 20'000'000.
    EXPECT_EQ(panel->showTime(), 20'000'000);
    Attach(panel);
    panel->ShowIfAllowed(0);
    // With 200 ms in and 300 ms out of 2000, the readings are at 100, 200, 1700 and 1850 ms. The
    // first is half of the fade-in, 1700 is the last moment of the plateau, and 1850 is half of
    // the fade-out, so both halves give 128.
    EXPECT_EQ(At(panel, 100), 128);
    EXPECT_EQ(At(panel, 100), 0);
    EXPECT_EQ(At(panel, 1500), 0);
    EXPECT_EQ(At(panel, 150), 128);

    panel->FinishNow();
    EXPECT_EQ(panel->hideLevel(), 256);
    EXPECT_EQ(panel->IsFullyHidden(), 1);
    EXPECT_EQ(Subscribed(panel, 0), 0);
}

TEST_F(OsdPanelTest, APanelTheUserTouchesHoldsItsPlateau)
{
    // With the default times the panel would be gone 4000 ms after it was shown. Here the button
    // is held for another 6000 ms after the first 600, and the level has to stay 0 throughout.
    auto panel = Panel({});
    auto button = Child<TestElement>(panel, {10, 10, 50, 40}, u"button");
    Attach(panel);
    panel->ShowIfAllowed(0);
    EXPECT_EQ(At(panel, 600), 0);
    EXPECT_NE(panel->Input(60, 220, 3, 0), 0); // pressed and held
    ASSERT_EQ(button->inputs.size(), 1u);

    // Past the middle of the plateau the clock goes back to its start, again and again.
    for (int32_t step = 0; step < 6; ++step)
        EXPECT_EQ(At(panel, 1000), 0);
    EXPECT_EQ(Subscribed(panel, 0), 1);

    EXPECT_NE(panel->Input(60, 220, 4, 0), 0); // released
    // Once released the cycle is no longer set back, so 4000 ms are enough for it to end wherever
    // in the plateau it stood.
    EXPECT_EQ(At(panel, 4000), 256);
}

// Show and hide ----------------------------------------------------------------------------------

TEST_F(OsdPanelTest, HideNowFallsFromThePresentLevelAndRefusesShowingUntilHidden)
{
    auto panel = Panel({{u"fadeIn", u"400"}, {u"fadeOut", u"400"}});
    Attach(panel);
    panel->ShowIfAllowed(0);
    // A quarter of the 400 ms fade-in is done: 256 - 64 = 192.
    EXPECT_EQ(At(panel, 100), 192);
    panel->HideNow(0);
    // Hiding starts from the level reached, without a jump to fully shown. The fade-out adds 256 *
    // 50 / 400 = 32 for each 50 ms, so from 192 the panel needs only 100 ms to reach 256.
    EXPECT_EQ(panel->hideLevel(), 192);
    EXPECT_EQ(panel->IsHidden(), 1);
    EXPECT_EQ(At(panel, 50), 256 - 32);
    // While a requested hide runs, showing is refused with 1 and changes nothing, which the tick
    // without elapsed time confirms. It is accepted again once the level is 256.
    EXPECT_EQ(panel->ShowIfAllowed(0), 1);
    EXPECT_EQ(At(panel, 0), 256 - 32);
    EXPECT_EQ(At(panel, 50), 256);

    EXPECT_EQ(panel->ShowIfAllowed(0), 0);
    EXPECT_EQ(panel->hiding(), 0);
}

TEST_F(OsdPanelTest, ShowingFromHiddenSetsShowedOnceAndResetsTheChildrensFocus)
{
    auto panel = Panel({});
    auto child = Child<TestElement>(panel, {10, 10, 20, 20}, u"child");
    // The child listens at the panel itself, while the listener below subscribes at the host's
    // properties, under the panel's name followed by ".showed".
    panel->Subscribe(child->listenerView(), UText(u"resetFocus").get());
    Attach(panel);
    auto listener = MakeControl<TestElement>();
    host->properties->Subscribe(listener->listenerView(), UText(u"panel.showed").get());

    panel->ShowIfAllowed(0);
    At(panel, 1000);
    // The second call finds the panel already up, so neither notice may be sent again. Only a show
    // that starts from the hidden state sends them, as after FinishNow below.
    panel->ShowIfAllowed(0);
    ASSERT_EQ(listener->heard.size(), 1u);
    EXPECT_EQ(listener->heard[0].value, static_cast<InterfaceView*>(panel.view()));
    ASSERT_EQ(child->heard.size(), 1u);
    EXPECT_EQ(child->heard[0].name, u"resetFocus");
    EXPECT_EQ(child->heard[0].value, nullptr);

    panel->FinishNow();
    panel->ShowIfAllowed(0);
    EXPECT_EQ(listener->heard.size(), 2u);
    // The listener is a local of this test, so its subscription must not stay behind in the host's
    // properties.
    host->properties->Unsubscribe(listener->listenerView(), UText(u"panel.showed").get());
}

TEST_F(OsdPanelTest, AutoHideHoldsOnlyWithoutAutoShow)
{
    struct Case {
        const char16_t* autoshow;
        const char16_t* autohide;
        int32_t expected;
    };
    // Auto-hide needs both words exactly: autoshow "false" and autohide "true". A missing autoshow
    // counts as on and so rules auto-hide out, and "1" is not accepted as a yes.
    for (const Case& c : {Case{u"true", u"true", 0}, Case{nullptr, u"true", 0}, Case{u"false", u"true", 1},
             Case{u"false", u"1", 0}, Case{u"false", nullptr, 0}}) {
        auto panel = MakeControl<ControlOSDPanel>();
        auto tag = Create<XMLTagInterface>();
        if (c.autoshow)
            tag->SetAttribute(u"autoshow", UText(c.autoshow).get());
        if (c.autohide)
            tag->SetAttribute(u"autohide", UText(c.autohide).get());
        ASSERT_EQ(panel->LoadAttributes(tag.get(), parser.get()), 0);
        EXPECT_EQ(panel->IsAutoHide(), c.expected);
    }
}

TEST_F(OsdPanelTest, AShownPanelReplacesTheOtherSubgroupsOfItsGroupAndShowsItsDependants)
{
    // All three share the singleshow name; a and b are in one subgroup and c is in another.
    auto a = Panel({{u"singleshow", u"bar"}, {u"singleshowGroup", u"top"}}, {0, 0, 100, 40}, u"a");
    auto b = Panel({{u"singleshow", u"bar"}, {u"singleshowGroup", u"top"}}, {0, 50, 100, 90}, u"b");
    auto c = Panel({{u"singleshow", u"bar"}, {u"singleshowGroup", u"bottom"}}, {0, 100, 100, 140}, u"c");
    auto dependant = Panel({}, {0, 200, 100, 240}, u"d");
    for (const auto* panel : {&a, &b, &c, &dependant})
        Attach(*panel);
    Group({&a, &b, &c});
    c->ShowIfAllowed(0);
    At(c, 1000);
    EXPECT_EQ(c->hideLevel(), 0);

    auto dependants = Create<QuellarSmartArray>();
    dependants->Add(dependant->osdView());
    // The dependant is no member of the group, so it can come up only through this list. TearDown
    // clears the list again before the panels go.
    a->SetDependents(dependants.get());
    EXPECT_EQ(a->ShowIfAllowed(0), 0);
    EXPECT_EQ(b->hideLevel(), 255); // shown with a
    EXPECT_EQ(c->hiding(), 1);      // the other subgroup fades out
    EXPECT_EQ(dependant->hideLevel(), 255);
    EXPECT_EQ(At(a, 1000), 0);
}

TEST_F(OsdPanelTest, AnAutoHidingPanelNeverPushesAVisibleMemberAside)
{
    auto visible = Panel({{u"singleshow", u"bar"}}, {0, 0, 100, 40}, u"visible");
    // These two attributes together are what make the panel auto-hiding; see the cases in
    // AutoHideHoldsOnlyWithoutAutoShow.
    auto shy = Panel({{u"singleshow", u"bar"}, {u"autoshow", u"false"}, {u"autohide", u"true"}}, {0, 50, 100, 90},
        u"shy");
    Attach(visible);
    Attach(shy);
    auto group = Group({&visible, &shy});
    visible->ShowIfAllowed(0);

    EXPECT_EQ(shy->ShowIfAllowed(0), 1);
    // The refusal comes from asking the group once. The visible panel must not have started to
    // hide in the course of it.
    EXPECT_EQ(group->mayShowCalls, 1);
    EXPECT_EQ(shy->hideLevel(), 256);
    EXPECT_EQ(visible->hiding(), 0);

    // With the other member fully hidden nothing stands in the way, so the same call now succeeds.
    visible->FinishNow();
    EXPECT_EQ(shy->ShowIfAllowed(0), 0);
    EXPECT_EQ(shy->hideLevel(), 255);
}

TEST_F(OsdPanelTest, LosingTheVideoEndsTheCycleAndTheDrawingStateAndSwitchedMustBeANumber)
{
    auto panel = Panel({});
    Attach(panel);
    panel->AttachOverlay(overlay.get());
    panel->ShowIfAllowed(0);
    At(panel, 1000);
    ASSERT_EQ(overlay->placements.size(), 1u);

    // The level goes to 256 at once, with no fade, and both the placement and the drawing surface
    // are released. Until the video is back, showing is refused.
    panel->SetVideoState(0, 1);
    EXPECT_EQ(panel->hideLevel(), 256);
    EXPECT_TRUE(overlay->placements.empty());
    EXPECT_FALSE(panel->surface());
    EXPECT_EQ(panel->ShowIfAllowed(0), 1);

    panel->SetVideoState(1, 1);
    EXPECT_EQ(panel->ShowIfAllowed(0), 0);
    // The text "1" is not a number object, so it does not count as on: the panel is switched off
    // and its cycle ends. The same value as a QuellarInt switches it on.
    panel->OnPropertyChanged(UText(u"switched").get(), UText(u"1").get());
    EXPECT_EQ(panel->IsSwitchedOn(), 0);
    EXPECT_EQ(panel->hideLevel(), 256);
    auto on = Create<QuellarInt>();
    on->Set(1);
    panel->OnPropertyChanged(UText(u"switched").get(), on.get());
    EXPECT_EQ(panel->IsSwitchedOn(), 1);
    EXPECT_EQ(panel->ShowIfAllowed(0), 0);
}

// Input ------------------------------------------------------------------------------------------

TEST_F(OsdPanelTest, KeysGoToTheFocusControlOnlyWhileThePanelShows)
{
    auto panel = Panel({});
    auto focus = Child<TestFocusElement>(panel, {10, 10, 20, 20}, u"focus");
    focus->keyAnswer = 1;
    Attach(panel);
    // The focus control is picked while the geometry is loaded, so this has to follow adding the
    // child.
    panel->LoadGeometry(nullptr, parser.get());
    ASSERT_TRUE(panel->focusControl());

    // A hidden panel leaves the key alone, although its focus control would have answered 1.
    EXPECT_EQ(panel->Input(-1, -1, 7, 0x10), 0);
    EXPECT_TRUE(focus->keys.empty());

    panel->ShowIfAllowed(0);
    // At 3500 ms the default fade-out has been running since 3001. The key puts the cycle back to
    // its start, and 499 ms later the fade-in is just complete.
    At(panel, 3500);
    EXPECT_GT(panel->hideLevel(), 0);
    EXPECT_EQ(panel->Input(-1, -1, 7, 0x10), 1);
    EXPECT_EQ(focus->keys, (std::vector<int32_t>{0x10}));
    EXPECT_EQ(At(panel, 499), 0); // the cycle started again
}

TEST_F(OsdPanelTest, ATapOnTheVideoKeepsOnlyANoHideScreenAreaPanel)
{
    for (const bool keep : {true, false}) {
        auto panel = keep ? Panel({{u"noHideScreenArea", u"true"}}) : Panel({});
        // The point (5,5) used below lies outside the panel at {40,200,240,280}.
        Attach(panel);
        EXPECT_EQ(panel->Input(5, 5, 9, 0), 0); // hidden: nothing to keep
        panel->ShowIfAllowed(0);
        At(panel, 3500);
        EXPECT_EQ(panel->Input(5, 5, 9, 0), keep ? 0x7F00 : 0);
        // Counted from the show this is 4100 ms, past the end of a default cycle. A panel that
        // kept itself up began a new cycle at the tap and is past its fade-in instead.
        EXPECT_EQ(At(panel, 600), keep ? 0 : 256);
    }
}

TEST_F(OsdPanelTest, APressOnAHiddenAutoShowPanelOnlyBringsItBack)
{
    auto panel = Panel({});
    auto button = Child<TestElement>(panel, {10, 10, 50, 40}, u"button");
    Attach(panel);

    EXPECT_EQ(panel->Input(300, 300, 3, 0), 0); // nothing of the panel there
    EXPECT_EQ(panel->hideLevel(), 256);
    // The press is taken by the panel and starts the show, but must not reach the button: the user
    // could not see what was under the finger. Other kinds of input may still arrive there, so
    // only type 3 is ruled out.
    EXPECT_NE(panel->Input(60, 220, 3, 0), 0);
    EXPECT_EQ(panel->hideLevel(), 255);
    EXPECT_TRUE(std::none_of(button->inputs.begin(), button->inputs.end(), [](const auto& i) { return i.type == 3; }));

    // A press with the flag 0x100, or on a panel that does not show of itself, is not taken.
    panel->FinishNow();
    EXPECT_EQ(panel->Input(60, 220, 3, 0x100), 0);
    // Same place and same button as before, so the difference in outcome comes from autoshow
    // alone.
    auto quiet = Panel({{u"autoshow", u"false"}}, {40, 200, 240, 280}, u"quiet");
    Child<TestElement>(quiet, {10, 10, 50, 40}, u"button");
    Attach(quiet);
    EXPECT_EQ(quiet->Input(60, 220, 3, 0), 0);
    EXPECT_EQ(quiet->hideLevel(), 256);
}

// A panel fades out on request when another of its group comes up (the channel strip over the
// picture's first panels) or on Back. A tap on one of its buttons while it fades keeps it up as a
// tap during its own fade does: the user is using it, and the next tap (Play after Pause) must
// find it. Moving over it does not bring it back.
TEST_F(OsdPanelTest, ATapOnAPanelFadingOnRequestKeepsItUpForTheNextTap)
{
    for (const bool tapped : {true, false}) {
        auto panel = Panel({});
        auto button = Child<TestElement>(panel, {10, 10, 50, 40}, u"button");
        Attach(panel);
        panel->AttachOverlay(overlay.get());
        panel->ShowIfAllowed(0);
        At(panel, 1000);
        panel->FadeOut();
        // 300 of 999 ms into the fade-out the level is about 77, so the panel is still partly
        // visible when it is touched.
        At(panel, 300);
        ASSERT_GT(panel->hideLevel(), 0);
        ASSERT_LT(panel->hideLevel(), 256);
        // The move is accepted by the panel, yet on its own it leaves the hide running, as the
        // untapped round shows.
        EXPECT_NE(panel->Input(60, 220, 1, 0), 0);
        if (tapped) {
            EXPECT_NE(panel->Input(60, 220, 3, 0), 0);
            EXPECT_NE(panel->Input(60, 220, 4, 0), 0);
        }
        EXPECT_EQ(panel->hiding(), tapped ? 0 : 1) << tapped;
        // Without the tap 2500 ms have passed since FadeOut, far more than its 999, so the level
        // is 256. With it the panel is within a new cycle and still visible.
        EXPECT_EQ(At(panel, 2200) < 256, tapped) << tapped;
        // Both rounds use the same overlay, so the first panel's picture is taken off before the
        // next one is attached.
        panel->DetachOverlay();
    }
}

// A tap on a button the overlay draws reaches it at every fade level and whatever the overlay
// says of itself (the software filter reports 2, a device overlay 0x20 or 0x60): fading in, at the
// plateau's end, fading out by itself and during a requested hide.
TEST_F(OsdPanelTest, ATapOnADrawnPanelReachesTheButtonAtEveryFadeLevel)
{
    struct Case {
        const char* what;
        int64_t atMs;
        bool hideNow;
    };
    // Default times apply: 100 ms falls in the fade-in, 1000 on the plateau and 3500 in the
    // fade-out that begins at 3001. The last case asks for a hide while the panel is still fading
    // in.
    const Case cases[] = {
        {"fading in", 100, false},
        {"shown", 1000, false},
        {"fading out", 3500, false},
        {"hiding on request", 100, true},
    };
    for (const uint32_t kind : {0u, 2u, 0x20u, 0x60u}) {
        for (const Case& c : cases) {
            overlay->osdKind = kind;
            auto panel = Panel({});
            auto button = Child<TestElement>(panel, {10, 10, 50, 40}, u"button");
            Attach(panel);
            panel->AttachOverlay(overlay.get());
            panel->ShowIfAllowed(0);
            At(panel, c.atMs);
            if (c.hideNow)
                panel->HideNow(0);
            ASSERT_LT(panel->hideLevel(), 256) << c.what;
            EXPECT_NE(panel->Input(60, 220, 3, 0), 0) << c.what << " " << kind;
            EXPECT_NE(panel->Input(60, 220, 4, 0), 0) << c.what << " " << kind;
            std::vector<int32_t> types;
            for (const auto& input : button->inputs) {
                // Hit tests depend on how the panel looks for its target; what must match is
                // exactly one press followed by one release.
                if (input.type != 6) // a hit test only
                    types.push_back(input.type);
            }
            EXPECT_EQ(types, (std::vector<int32_t> {3, 4})) << c.what << " " << kind;
            panel->DetachOverlay();
        }
    }
}

} // namespace

namespace {

// Rendering, position and opacity ----------------------------------------------------------------

TEST_F(OsdPanelTest, TheFirstRenderMakesLayerAndPlacementAndLaterOnesRedrawOnlyTheDirtyArea)
{
    auto panel = Panel({});
    auto child = Child<FillElement>(panel, {10, 10, 50, 40}, u"child");
    Attach(panel);
    panel->AttachOverlay(overlay.get());
    panel->ShowIfAllowed(0);
    // Showing draws at once, without a tick. The layer is made first, then its placement at the
    // panel's own top left, and that is added last.
    EXPECT_EQ(overlay->calls, (std::vector<std::string>{"CreateLayer(null,1)", "CreatePlacement(40,200)", "AddPlacement"}));
    ASSERT_EQ(overlay->layers.size(), 1u);
    // The layer shows the panel's surface itself, not a copy, so later changes need only a redraw
    // of the changed area.
    EXPECT_EQ(overlay->layers[0]->image.get(), panel->surface().get());
    uint32_t pixel = 0;
    EXPECT_EQ(*panel->surface()->GetPixel(&pixel, 10, 10), child->colour);
    EXPECT_EQ(*panel->surface()->GetPixel(&pixel, 9, 9), 0u);

    // From here on the layer and the placement are reused: a tick clips the dirty area and redraws
    // it, in panel coordinates. A tick with nothing dirty must not draw, which the unchanged count
    // at the end checks.
    overlay->calls.clear();
    child->colour = 0xFF00FF00;
    child->Invalidate();
    EXPECT_TRUE(overlay->layers[0]->redraws.empty()); // waits for the tick
    At(panel, 100);
    EXPECT_EQ(overlay->calls, (std::vector<std::string>{"ClipToImage"}));
    EXPECT_EQ(overlay->layers[0]->redraws, (std::vector<Rect>{{10, 10, 50, 40}}));
    EXPECT_EQ(*panel->surface()->GetPixel(&pixel, 10, 10), 0xFF00FF00u);
    At(panel, 100);
    EXPECT_EQ(overlay->layers[0]->redraws.size(), 1u);
}

TEST_F(OsdPanelTest, AHidingPanelSlidesByItsGroundDeltaAndTellsTheApplicationOnceItIsHidden)
{
    auto panel = Panel({{u"groundDelta", u"0,40"}, {u"fadeIn", u"256"}, {u"fadeOut", u"256"}});
    Attach(panel);
    panel->AttachOverlay(overlay.get());
    panel->ShowIfAllowed(0);
    At(panel, 300);
    ASSERT_EQ(overlay->placements.size(), 1u);
    // These references stay good through the hide because the placement and its layer are moved
    // and faded, not replaced.
    const FakeOSDPlacement& placement = *overlay->placements[0];
    const FakeOSDLayer& layer = *overlay->layers[0];
    EXPECT_EQ(placement.position.y, 200);
    EXPECT_EQ(layer.alpha, 255);
    // Earlier commands may be in the list already, so the checks below count from here.
    const size_t before = handler->commands.size();

    panel->HideNow(0);
    EXPECT_EQ(At(panel, 128), 128);
    // The slide follows the level: 40 * 128 / 256 = 20 below the resting 200, and the full 40 at
    // level 256. The opacity falls alongside, from 255 over 128 to 0.
    EXPECT_EQ(placement.position.y, 220);
    EXPECT_EQ(placement.position.x, 40);
    EXPECT_EQ(layer.alpha, 128);
    EXPECT_EQ(handler->commands.size(), before);

    EXPECT_EQ(At(panel, 128), 256);
    EXPECT_EQ(placement.position.y, 240);
    EXPECT_EQ(layer.alpha, 0);
    ASSERT_EQ(handler->commands.size(), before + 1);
    EXPECT_EQ(handler->commands.back().code, 525);
    EXPECT_EQ(handler->commands.back().payload, static_cast<InterfaceView*>(panel.view()));
    // A further tick after the panel is hidden must not repeat the notice.
    At(panel, 100);
    EXPECT_EQ(handler->commands.size(), before + 1);
    EXPECT_EQ(panel->hidden(), 1);
    EXPECT_TRUE(std::none_of(overlay->calls.begin(), overlay->calls.end(),
        [](const std::string& call) { return call.find("Origin") != std::string::npos; }));

    // The application answers with RestoreHold: the hold follows the hidden state.
    auto listener = MakeControl<TestElement>();
    host->properties->Subscribe(listener->listenerView(), UText(u"updateSubFocuses").get());
    panel->RestoreHold();
    EXPECT_EQ(panel->holding(), 1);
    EXPECT_EQ(listener->heard.size(), 1u);
    host->properties->Unsubscribe(listener->listenerView(), UText(u"updateSubFocuses").get());
}

TEST_F(OsdPanelTest, AHalfScaleDrawsAHalfSizePictureAtHalvedPositions)
{
    // Odd coordinates are chosen on purpose: halved, 41 and 201 give fractions and show how
    // positions are rounded.
    auto panel = Panel({}, {41, 201, 241, 281});
    auto child = Child<FillElement>(panel, {0, 0, 20, 20}, u"child");
    Attach(panel);
    panel->AttachOverlay(overlay.get());
    panel->ShowIfAllowed(0);
    // The scale is in 256ths, so 128 is one half.
    const int32_t half = 128;
    // A new scale takes the old picture away at once; the next Reposition builds the layer and
    // placement anew.
    panel->SetOsdScale(&half);
    EXPECT_TRUE(overlay->placements.empty());
    overlay->calls.clear();
    panel->Reposition();

    // 20.5 and 100.5 round away from zero.
    EXPECT_EQ(overlay->calls, (std::vector<std::string>{"CreateLayer(null,1)", "CreatePlacement(21,101)", "AddPlacement"}));
    ASSERT_TRUE(panel->scaledSurface());
    EXPECT_EQ(overlay->layers.back()->image.get(), panel->scaledSurface().get());
    Rect clip{0, 0, 0, 0};
    // The 200 x 80 panel becomes 100 x 40, and the 20 x 20 child covers pixels 0 to 9, so (10,10)
    // is the first one outside it.
    EXPECT_EQ(*panel->scaledSurface()->GetClip(&clip), (Rect{0, 0, 100, 40}));
    uint32_t pixel = 0;
    EXPECT_EQ(*panel->scaledSurface()->GetPixel(&pixel, 9, 9), child->colour);
    EXPECT_EQ(*panel->scaledSurface()->GetPixel(&pixel, 10, 10), 0u);
}

TEST_F(OsdPanelTest, AReattachedPanelBuildsItsPictureAgainAndADroppedOneTakesItAway)
{
    auto panel = Panel({});
    Attach(panel);
    panel->AttachOverlay(overlay.get());
    panel->ShowIfAllowed(0);
    const CanvasInterface* firstSurface = panel->surface().get();
    panel->DetachOverlay();
    EXPECT_TRUE(overlay->placements.empty());
    panel->AttachOverlay(overlay.get());
    panel->Reposition();
    // The list of layers keeps earlier ones too, so 2 means one for each attachment. The
    // placements hold only what is on show, which is 1.
    EXPECT_EQ(overlay->layers.size(), 2u);
    EXPECT_EQ(overlay->placements.size(), 1u);
    EXPECT_NE(panel->surface().get(), firstSurface);

    // Dropped without releasing its drawing state first.
    HeldControl<ControlOSDPanel> other = MakeControl<ControlOSDPanel>();
    // This panel gets its rectangle directly and is neither given a parent nor entered in the
    // fixture's list, so the local handle is the one the test drops.
    const Rect r{0, 0, 50, 20};
    other->SetRect(&r, 0);
    other->SetVideoState(1, 1);
    other->AttachOverlay(overlay.get());
    other->Reposition();
    EXPECT_EQ(overlay->placements.size(), 2u);
    // With overlay and picture still attached, the panel's end has to take its placement out of
    // the overlay; the first panel's placement stays.
    other = {};
    EXPECT_EQ(overlay->placements.size(), 1u);
}

TEST_F(OsdPanelTest, AVideoControlInsideIsPlacedAndFedThroughThePanelsLayer)
{
    // The attribute names the child that delivers the picture, so the panel's own video state is
    // not enough to let it show.
    auto panel = Panel({{u"controlvideo", u"video"}});
    auto video = Child<ControlVideo>(panel, {20, 10, 180, 70}, u"video");
    Attach(panel, false);
    panel->AttachOverlay(overlay.get());
    // Switched on only now, after the overlay is in place, which is why Attach was told to leave
    // it.
    panel->SetVideoState(1, 1);
    EXPECT_EQ(panel->ShowIfAllowed(0), 1); // no video arrives yet
    uint8_t frame[8] = {};
    // One received frame counts as running video; its contents do not matter here. The frame sent
    // after showing is the one that lands in the layer, at the child's place within the panel.
    video->videoView()->Receive(frame, sizeof frame, 0, 0);
    EXPECT_EQ(panel->ShowIfAllowed(0), 0);

    ASSERT_EQ(overlay->placements.size(), 1u);
    const FakeOSDLayer& layer = *overlay->placements[0]->layer;
    video->videoView()->Receive(frame, sizeof frame, 0, 0);
    ASSERT_EQ(layer.pictures.size(), 1u);
    EXPECT_EQ(layer.pictures[0].target, (Rect{20, 10, 180, 70}));

    clock.Advance(2000);
    // No frame has come for 2000 ms, and giving the state again makes the panel look at that and
    // end its cycle.
    panel->SetVideoState(1, 1);
    EXPECT_EQ(panel->hideLevel(), 256); // video stopped: the cycle ended
}

} // namespace

namespace {

// The OSD filter's render thread drives the panel while the user-interface thread gives it input
// and properties; run under ThreadSanitizer, this shows the two never touch the panel at once.
TEST_F(OsdPanelTest, TheRenderThreadAndTheUserInterfaceThreadShareThePanelSafely)
{
    // Short ramps let many fades start and end: the loop below moves the clock by 3 ms a round,
    // 900 ms in all, so a ramp takes about 17 rounds.
    auto panel = Panel({{u"fadeIn", u"50"}, {u"fadeOut", u"50"}});
    auto child = Child<FillElement>(panel, {10, 10, 50, 40}, u"child");
    auto button = Child<TestElement>(panel, {60, 10, 100, 40}, u"button");
    Attach(panel);
    panel->AttachOverlay(overlay.get());
    // The application answers the hidden notice at once, from whichever thread sent it.
    handler->answer = [&] { panel->RestoreHold(); };
    auto on = Create<QuellarInt>();
    on->Set(1);
    auto off = Create<QuellarInt>();
    off->Set(0);

    std::thread render = RenderThread(panel);
    for (int32_t round = 0; round < 300; ++round) {
        panel->Input(70, 220, round % 2 ? 4 : 3, 0);
        panel->Input(-1, -1, 7, 0x10);
        // Even rounds press and odd ones release, and each multiple of 13 switches the panel off,
        // so its drawing state is dropped and made again while the other thread ticks.
        panel->OnPropertyChanged(UText(u"switched").get(), round % 13 == 0 ? off.get() : on.get());
        child->Invalidate();
        clock.Advance(3);
    }
    render.join();
    // Only after the join, since until then the other thread may be calling the answer.
    handler->answer = nullptr;

    // Round 299 is 13 * 23, so the loop ends with the panel switched off. It is switched on again
    // so that FinishNow meets it in its normal state.
    panel->OnPropertyChanged(UText(u"switched").get(), on.get());
    panel->FinishNow();
    EXPECT_EQ(panel->hideLevel(), 256);
    EXPECT_LE(overlay->placements.size(), 1u);
    // The two threads started and stopped the fade's timer in turn: the last word holds, or the
    // application's services would keep the panel (and it them) for good.
    EXPECT_EQ(Subscribed(panel, 0) + Subscribed(panel, 1), 0);
}

} // namespace

namespace {

// A child that shows a picture at its top-left.
class PictureElement final : public MobileGlyphPosition {
public:
    // Gives null, so this element cannot take part in a copied panel.
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override { return out = nullptr; }
    const char16_t* GetTag() override { return u"picture"; }
    ResultCode Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect*) override
    {
        // dx and dy are where the canvas begins in the element's coordinates; taking them off puts
        // the picture at the right pixel when only part of the parent is drawn.
        return canvas->DrawImageAlpha(rect().left - dx, rect().top - dy, picture.get());
    }
    QuellarPtr<ImageSurfaceInterface> picture;
};

// The panel over ffmpeg's frame, as the overlay host composes it, shown, half faded and slid,
// and hidden.
TEST_F(OsdPanelTest, ThePanelOverTheVideoFrameMatchesItsGoldenAtEachLevel)
{
    const auto fixture = [](const char* name) { return ReadPng(CheckoutPath(std::string("tests/controls/fixtures/osd/") + name)); };
    const auto frame = fixture("frame.png");
    ASSERT_TRUE(frame);
    auto panel = Panel({{u"groundDelta", u"0,40"}, {u"fadeIn", u"256"}, {u"fadeOut", u"256"}});
    auto background = Child<PictureElement>(panel, {0, 0, 200, 80}, u"background");
    background->picture = fixture("panel-background.png");
    auto badge = Child<PictureElement>(panel, {16, 24, 48, 56}, u"badge");
    badge->picture = fixture("badge.png");
    // Stops here if a picture could not be read, rather than failing later on a golden comparison.
    ASSERT_TRUE(background->picture && badge->picture);
    Attach(panel);
    panel->AttachOverlay(overlay.get());
    panel->ShowIfAllowed(0);

    // Starts each shot from a new canvas with the bare frame, so nothing of the previous level
    // shows through. It returns nothing because ASSERT_EQ leaves the function it stands in, which
    // here is just the shot.
    const auto shot = [&](const char* golden) {
        auto screen = Create<CanvasInterface>();
        ASSERT_EQ(screen->Create(480, 320, 1, nullptr, 0), 0);
        screen->DrawImage(0, 0, frame.get());
        overlay->Compose(screen.get());
        ExpectMatchesGolden(*screen, golden);
    };
    // 300 ms is past the 256 ms fade-in. The half shot then has opacity 128 and a shift of 20
    // pixels, and the last one has the panel at opacity 0.
    EXPECT_EQ(At(panel, 300), 0);
    shot("osd-panel-shown");
    panel->HideNow(0);
    EXPECT_EQ(At(panel, 128), 128);
    shot("osd-panel-half");
    EXPECT_EQ(At(panel, 128), 256);
    shot("osd-panel-hidden");
}

} // namespace

namespace {

TEST_F(OsdPanelTest, APanelWithFocusFadesWhenAnotherSubgroupShowsAndHandsItsFocusToTheGroup)
{
    struct Case {
        const char16_t* own;
        const char16_t* other;
        uint8_t fades;
    };
    // Only an equal subgroup name on both sides keeps the panel up. A missing name on either side
    // counts as a different subgroup.
    for (const Case& c : {Case{u"top", u"top", 0}, Case{u"top", u"bottom", 1}, Case{nullptr, u"top", 1},
             Case{u"top", nullptr, 1}}) {
        auto panel = c.own ? Panel({{u"singleshowGroup", c.own}}, {0, 0, 100, 40}, u"own") : Panel({}, {0, 0, 100, 40}, u"own");
        auto other = c.other ? Panel({{u"singleshowGroup", c.other}}, {0, 50, 100, 90}, u"other")
                             : Panel({}, {0, 50, 100, 90}, u"other");
        Child<TestFocusElement>(panel, {0, 0, 10, 10}, u"focus");
        Attach(panel);
        Attach(other);
        panel->LoadGeometry(nullptr, parser.get());
        panel->ShowIfAllowed(0);
        // Called directly, with no group in between, so the case tests the panel's own decision.
        panel->OnGroupPanelShown(other->osdView());
        EXPECT_EQ(panel->hiding(), c.fades);
        QuellarPtr<FocusGroupInterface> focusGroup;
        panel->GetFocusGroup(focusGroup);
        // The focus group handed out is the focus control itself, seen through another interface.
        EXPECT_EQ(focusGroup.get(), QueryAs<FocusGroupInterface>(panel->focusControl()).get());
    }

    // Without a focus control a panel stays.
    auto plain = Panel({{u"singleshowGroup", u"top"}}, {0, 100, 100, 140}, u"plain");
    auto shown = Panel({{u"singleshow", u"bar"}}, {0, 150, 100, 190}, u"shown");
    Child<TestFocusElement>(shown, {0, 0, 10, 10}, u"focus");
    Attach(plain);
    Attach(shown);
    shown->LoadGeometry(nullptr, parser.get());
    plain->ShowIfAllowed(0);
    // The subgroups differ here as well, so it is the lack of a focus control that keeps this
    // panel up.
    plain->OnGroupPanelShown(shown->osdView());
    EXPECT_EQ(plain->hiding(), 0);
    auto group = Group({&shown});
    // Brings the panel to a known hidden state first, so that the following show is a real one and
    // passes its focus to the group once.
    shown->FinishNow();
    shown->ShowIfAllowed(0);
    EXPECT_EQ(group->focused, (std::vector<OSDPanelInterface*>{shown->osdView()}));
}

TEST_F(OsdPanelTest, ACopyTakesTheSettingsAndStartsHidden)
{
    auto panel = Panel({{u"dynamicStep", u"2000"}, {u"fadeIn", u"100"}, {u"singleshow", u"bar"}, {u"autoshow", u"false"},
        {u"autohide", u"true"}});
    Attach(panel);
    panel->AttachOverlay(overlay.get());
    panel->ShowIfAllowed(0);
    QuellarPtr<ControlInterface> copied;
    panel->Clone(copied);
    auto copy = QueryAs<OSDPanelInterface>(copied);
    ASSERT_TRUE(copy);
    // The copy is taken from an attached panel with a running overlay, but none of that state
    // comes along.
    EXPECT_EQ(copy->IsFullyHidden(), 1);
    EXPECT_EQ(copy->IsAutoHide(), 1);
    QuellarPtr<QuellarUString> singleshow;
    copy->GetSingleShow(singleshow);
    EXPECT_TRUE(singleshow && NameIs(singleshow.get(), u"bar"));
    auto* typed = static_cast<ControlOSDPanel*>(copy.get());
    // Again in units of 100 ns: 2000 ms and 100 ms. The fade has to carry the copied values too,
    // not just the attribute behind it.
    EXPECT_EQ(typed->showTime(), 20'000'000);
    EXPECT_EQ(typed->fade().rampIn(), 1'000'000);
    EXPECT_EQ(typed->fade().duration(), 20'000'000);
}

TEST_F(OsdPanelTest, ShowPanelLocalFromAChildShowsThePanelAndCollectingFindsOnlyIt)
{
    auto panel = Panel({});
    // The nested panel is there to show that collecting stops at the outer one and does not look
    // for more inside it.
    auto inner = Child<ControlOSDPanel>(panel, {0, 0, 10, 10}, u"inner");
    auto child = Child<TestElement>(panel, {10, 0, 20, 10}, u"child");
    Attach(panel);
    // The sender is the child, the value is null; the name alone asks the panel to show.
    panel->SetProperty(child->listenerView(), UText(u"showPanelLocal").get(), nullptr);
    EXPECT_EQ(panel->hideLevel(), 255);

    QuellarPtr<QuellarSmartArray> collected;
    panel->CollectOsdPanels(collected);
    ASSERT_TRUE(collected);
    ASSERT_EQ(collected->Count(), 1);
    EXPECT_EQ(collected->GetBuffer()[0], static_cast<InterfaceView*>(panel->osdView()));

    QuellarPtr<QuellarSmartArray> watched;
    panel->GetWatchedProperties(watched);
    ASSERT_TRUE(watched);
    EXPECT_EQ(watched->Count(), 3);
    auto unnamed = MakeControl<ControlOSDPanel>();
    // Passes the array filled just before, so the check also shows that a panel without a name
    // clears the result instead of leaving the old one.
    unnamed->GetWatchedProperties(watched);
    EXPECT_FALSE(watched);
}

} // namespace

namespace {

TEST_F(OsdPanelTest, APanelTakenOutOfTheTreeLetsGoOfTheAnimationTimer)
{
    auto panel = Panel({});
    Attach(panel);
    panel->ShowIfAllowed(0);
    // Confirms that there is a timer to let go of; otherwise the check after the removal would
    // prove nothing. The cycle is cut short at once, without a fade.
    EXPECT_EQ(Subscribed(panel, 0), 1);
    parent->RemoveChild(panel.view(), 0);
    panel->SetHost(nullptr);
    EXPECT_EQ(Subscribed(panel, 0), 0);
    EXPECT_EQ(panel->hideLevel(), 256);
}

} // namespace

namespace {

// Layer group and movable controls ----------------------------------------------------------------

std::pair<int32_t, int32_t> XY(const Point& point) { return {point.x, point.y}; }

// A movable control: a panel holding one filled child.
HeldControl<FillElement> Fill(const HeldControl<ControlTranslator>& movable, const Rect& r)
{
    // Like the fixture's Child, but for a movable as the parent. The rectangle is in the movable's
    // coordinates, and the movable keeps the child when the result is ignored.
    HeldControl<FillElement> child = MakeControl<FillElement>();
    child->SetAnchors({r.left, r.top, 0, 0}, {r.right, r.bottom, 0, 0});
    movable->AddChild(child.view(), 0, 0, movable->host() ? 1 : 0, nullptr);
    return child;
}

TEST_F(OsdPanelTest, MovableChildrenBecomeChainedLayersOfThePanelsGroupUntilThePanelLeavesTheTree)
{
    auto panel = Panel({{u"movable", u"a,b"}, {u"movableEmulation", u"true"}});
    auto a = Child<ControlTranslator>(panel, {10, 10, 60, 40}, u"a");
    auto b = Child<ControlTranslator>(panel, {100, 10, 150, 40}, u"b");
    Fill(a, {0, 0, 50, 30});
    Attach(panel);
    // The names are looked up when the panel comes into the tree, so the children must have been
    // added and named before that.
    ASSERT_EQ(panel->movables()->Count(), 2);
    EXPECT_EQ(a->accelerated(), 1);
    EXPECT_EQ(b->accelerated(), 1);

    panel->AttachOverlay(overlay.get());
    // Attaching the overlay is enough to build the movables' layers; the panel has not been shown
    // yet, which is why their opacity is 0.
    ASSERT_EQ(panel->layerGroup().LayerCount(), 2u);
    ASSERT_TRUE(a->layer());
    // Both show through the overlay host at their own places, hidden with the panel.
    ASSERT_EQ(overlay->placements.size(), 2u);
    // Panel origin plus child offset: 40 + 10 and 200 + 10 for a, 40 + 100 and 200 + 10 for b.
    EXPECT_EQ(XY(overlay->placements[0]->position), std::make_pair(50, 210));
    EXPECT_EQ(XY(overlay->placements[1]->position), std::make_pair(140, 210));
    EXPECT_EQ(overlay->placements[0]->layer->alpha, 0);
    uint32_t pixel = 0;
    EXPECT_EQ(*overlay->placements[0]->layer->image->GetPixel(&pixel, 5, 5), 0xFF2040C0u);

    // b listens to a: rebuilding a rebuilds b's layer too.
    const size_t made = overlay->layers.size();
    a->RebuildAccelerated(0);
    // Two new layers come from one call, while the group and the overlay still hold two: the old
    // ones were replaced, not added to.
    EXPECT_EQ(overlay->layers.size(), made + 2);
    EXPECT_EQ(panel->layerGroup().LayerCount(), 2u);
    EXPECT_EQ(overlay->placements.size(), 2u);

    // Leaving the tree undoes the whole arrangement, although the children themselves stay in the
    // panel.
    parent->RemoveChild(panel.view(), 0);
    panel->SetHost(nullptr);
    EXPECT_FALSE(panel->movables());
    EXPECT_EQ(a->accelerated(), 0);
    EXPECT_EQ(b->accelerated(), 0);
    EXPECT_EQ(panel->layerGroup().LayerCount(), 0u);
    // Only the panel's own picture may stay: it still has its overlay host.
    for (const auto& placement : overlay->placements)
        EXPECT_EQ(placement->layer->image.get(), panel->surface().get());
}

TEST_F(OsdPanelTest, MovableNamesNeedTheEmulationWithoutADisplayAccelerator)
{
    struct Case {
        const char16_t* emulation;
        int32_t accelerated;
    };
    // One listed name has no child behind it and is passed over. So the count equals the flag for
    // a: 1 with the emulation set to "true", 0 otherwise.
    for (const Case& c : {Case{nullptr, 0}, Case{u"false", 0}, Case{u"true", 1}}) {
        auto panel = c.emulation ? Panel({{u"movable", u"a,missing"}, {u"movableEmulation", c.emulation}})
                                 : Panel({{u"movable", u"a,missing"}});
        auto a = Child<ControlTranslator>(panel, {10, 10, 60, 40}, u"a");
        Attach(panel);
        EXPECT_EQ(a->accelerated(), c.accelerated);
        EXPECT_EQ(panel->movables() ? panel->movables()->Count() : 0, c.accelerated);
        parent->RemoveChild(panel.view(), 0);
        panel->SetHost(nullptr);
    }
}

TEST_F(OsdPanelTest, TheMovablesFadeWithThePanel)
{
    auto panel = Panel({{u"movable", u"a"}, {u"movableEmulation", u"true"}, {u"fadeIn", u"256"},
        {u"fadeOut", u"256"}});
    auto a = Child<ControlTranslator>(panel, {10, 10, 60, 40}, u"a");
    Fill(a, {0, 0, 50, 30});
    Attach(panel);
    panel->AttachOverlay(overlay.get());
    panel->ShowIfAllowed(0);
    At(panel, 300);
    // The movable's placement is the first, because it is made when the overlay is attached and
    // the panel's own only when it shows.
    const FakeOSDLayer& layer = *overlay->placements[0]->layer;
    EXPECT_EQ(panel->layerGroup().alpha(), 255);
    // The opacity is applied twice, once for the group and once for the layer, so it is a product:
    // 255 * 255 >> 8 is 254, and at half level 128 * 128 >> 8 is 64.
    EXPECT_EQ(layer.alpha, 255 * 255 >> 8);
    panel->HideNow(0);
    At(panel, 128);
    EXPECT_EQ(panel->layerGroup().alpha(), 128);
    EXPECT_EQ(layer.alpha, 128 * 128 >> 8);
    At(panel, 128);
    EXPECT_EQ(layer.alpha, 0);
}

// Works on a layer group alone, with no panel around it, so that the calls it makes to the overlay
// host can be checked one by one.
class OsdLayerGroupTest : public UiFixture {
protected:
    // The group goes before the overlay, since it holds on to the overlay it was given.
    void TearDown() override
    {
        group = nullptr;
        overlay = nullptr;
        UiFixture::TearDown();
    }
    // Gives a canvas filled with one colour, so a single pixel is enough to tell where a scaled
    // picture ends up.
    QuellarPtr<CanvasInterface> Canvas(int32_t width, int32_t height, uint32_t colour)
    {
        auto canvas = Create<CanvasInterface>();
        canvas->Create(width, height, 1, nullptr, 0);
        Rect whole{0, 0, width, height};
        canvas->FillRect(whole, &colour);
        return canvas;
    }
    // Gives null when the group cannot make a layer, as when it has no overlay host, so a test has
    // to check it before use.
    QuellarPtr<LayerInterface> Layer(const Rect& r, const Size* view = nullptr)
    {
        QuellarPtr<LayerInterface> layer;
        group->CreateLayer(layer, &r, view);
        return layer;
    }

    QuellarPtr<FakeOverlayHost> overlay{new FakeOverlayHost};
    QuellarPtr<OsdLayerGroup> group{new OsdLayerGroup};
};

TEST_F(OsdLayerGroupTest, ALayerIsPlacedWhenPresentedAndDropsItsPlacementWhenResized)
{
    QuellarPtr<LayerInterface> none;
    // Without an overlay host there is no layer to be had. The cast only allows the address of a
    // temporary to be taken; it lives until the call is over.
    EXPECT_FALSE(group->CreateLayer(none, &static_cast<const Rect&>(Rect{0, 0, 10, 10}), nullptr));
    group->SetOverlayHost(overlay.get());
    group->SetAlpha(128);
    auto layer = Layer({20, 30, 70, 60});
    ASSERT_TRUE(layer);
    EXPECT_EQ(layer->SetMode(1), -2);
    auto canvas = Canvas(50, 30, 0xFF00FF00);
    const Rect empty{0, 0, 0, 0};
    // Without a canvas, presenting does nothing yet and still answers 0: layer and placement wait
    // for the first real picture.
    EXPECT_EQ(layer->Present(nullptr, &empty), 0);
    EXPECT_TRUE(overlay->calls.empty());

    layer->Present(canvas.get(), nullptr);
    EXPECT_EQ(overlay->calls, (std::vector<std::string>{"ClipToImage", "CreateLayer(null,1)", "CreatePlacement(20,30)", "AddPlacement"}));
    ASSERT_EQ(overlay->placements.size(), 1u);
    EXPECT_EQ(overlay->layers[0]->image.get(), canvas.get());
    // The layer is made after the group's opacity was set and starts at 255 itself: 128 * 255 >> 8
    // is 127. Setting the group's opacity later changes both factors, so 200 gives 200 * 200 >> 8,
    // which is 156.
    EXPECT_EQ(overlay->layers[0]->alpha, 128 * 255 >> 8);
    group->SetAlpha(200);
    EXPECT_EQ(overlay->layers[0]->alpha, 200 * 200 >> 8);

    const Rect dirty{5, 5, 15, 10};
    layer->Present(canvas.get(), &dirty);
    // With the placement in place, a dirty area leads to a redraw of just that area instead of a
    // new layer.
    EXPECT_EQ(overlay->layers[0]->redraws, (std::vector<Rect>{dirty}));
    layer->SetPosition(25, 35, 0);
    EXPECT_EQ(XY(overlay->placements[0]->position), std::make_pair(25, 35));

    // A picture of the old size no longer fits, so the placement goes at once. The next Present
    // builds a new one, at the position set in the meantime.
    layer->SetSize(60, 30);
    EXPECT_TRUE(overlay->placements.empty());
    overlay->calls.clear();
    layer->Present(Canvas(60, 30, 0xFF0000FF).get(), nullptr);
    EXPECT_EQ(overlay->calls, (std::vector<std::string>{"ClipToImage", "CreateLayer(null,1)", "CreatePlacement(25,35)", "AddPlacement"}));

    group->RemoveLayer(layer.get());
    EXPECT_EQ(group->LayerCount(), 0u);
    // The group has already forgotten the layer; once the last reference goes as well, its
    // placement must be gone from the overlay.
    layer = nullptr;
    EXPECT_TRUE(overlay->placements.empty());
}

TEST_F(OsdLayerGroupTest, AtHalfScaleALayerShowsAHalfSizePictureAtTheRoundedPosition)
{
    group->SetOverlayHost(overlay.get());
    group->SetOsdScale(128);
    const Size view{20, 20};
    // Half of 21 and 31 is 10.5 and 15.5, which become 11 and 16, and the 40 x 20 picture shrinks
    // to 20 x 10. Pixel (19,9) is the last one inside it.
    auto layer = Layer({21, 31, 61, 51}, &view);
    layer->Present(Canvas(40, 20, 0xFF00FF00).get(), nullptr);
    EXPECT_EQ(overlay->calls, (std::vector<std::string>{"ClipToImage", "CreateLayer(null,1)", "CreatePlacement(11,16)", "AddPlacement"}));
    Rect clip{0, 0, 0, 0};
    EXPECT_EQ(*overlay->layers[0]->image->GetClip(&clip), (Rect{0, 0, 20, 10}));
    uint32_t pixel = 0;
    EXPECT_EQ(*overlay->layers[0]->image->GetPixel(&pixel, 19, 9), 0xFF00FF00u);
    layer->SetPosition(-3, 5, 0);
    // Halves go away from zero on both sides: -1.5 becomes -2 and 2.5 becomes 3.
    EXPECT_EQ(XY(overlay->placements[0]->position), std::make_pair(-2, 3));
}

// The render thread fades the panel and with it the movables' layers while the user-interface
// thread repaints a movable into its layer; run under ThreadSanitizer.
TEST_F(OsdPanelTest, TheRenderThreadFadesTheLayerGroupWhileTheUserInterfaceThreadRepaintsAMovable)
{
    auto panel = Panel({{u"movable", u"a"}, {u"movableEmulation", u"true"}, {u"fadeIn", u"50"},
        {u"fadeOut", u"50"}});
    auto a = Child<ControlTranslator>(panel, {10, 10, 60, 40}, u"a");
    auto fill = Fill(a, {0, 0, 50, 30});
    Attach(panel);
    panel->AttachOverlay(overlay.get());
    // The layer has to exist before the second thread starts, as the test is about fading and
    // repainting the same one.
    ASSERT_TRUE(a->layer());

    std::thread render = RenderThread(panel);
    for (int32_t round = 0; round < 300; ++round) {
        panel->Input(70, 220, round % 2 ? 4 : 3, 0);
        fill->colour = round % 2 ? 0xFF00FF00 : 0xFFFF0000;
        fill->Invalidate();
        // Presents the repainted area from this thread at once, so it meets the opacity changes
        // that the ticks make to the same layer.
        a->FlushDirty();
        clock.Advance(3);
    }
    render.join();

    panel->FinishNow();
    // FinishNow fades the movables out together with the panel but keeps their layer, ready for
    // the next show.
    EXPECT_EQ(panel->layerGroup().alpha(), 0);
    EXPECT_EQ(panel->layerGroup().LayerCount(), 1u);
}

} // namespace
