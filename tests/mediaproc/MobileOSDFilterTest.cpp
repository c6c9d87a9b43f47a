/*
 * Drives the on-screen display filter with fakes around it: a root control, panels, focus groups,
 * a property host and scripted overlay filters. A test adds panels to the root, Host then gives
 * the filter its root and its property host, and Report scripts an overlay rectangle and runs the
 * update that lays the root out. The panels write their calls into one shared log, so order can be
 * checked across panels; tests clear it to drop the calls made while setting up. Input goes from a
 * screen point through the overlay's position, offset and scale to the root, and property calls go
 * from the root through the filter to the host.
 */
#include "mediaproc/osd/MobileOSDFilter.h"
#include "kernel/lock/CallsAfterUnlock.h"
#include "mediaproc/scale/MediaSmartResizer.h"
#include "tests/media/FakeOSD.h"
#include "tests/mediaproc/MediaprocTestSupport.h"
#include "tests/support/TestControls.h"
#include "tests/support/TestModule.h"
#include "tests/support/VirtualSlot.h"
#include "ui/controls/MobileGlyphPosition.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

// Null gives an empty string, so in recorded text a null value and an empty one look alike.
std::u16string Text(QuellarUString* text) { return text ? std::u16string(text->text(), static_cast<size_t>(text->length())) : u""; }

// A focus group that records where its items were moved.
class FakeFocusGroup final
    : public ObjectBase
    , public FocusGroupInterface {
public:
    FakeFocusGroup()
        : FocusGroupInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    // Answers as a focus item as well as a group, with the same object.
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == FocusGroupInterface::kId || id == FocusItemInterface::kId ? this : nullptr;
    }
    ResultCode SetOwner(InterfaceView*) override { return 0; }
    ResultCode OnFocus(int32_t) override { return 0; }
    int32_t CanFocus() override { return 1; }
    ResultCode OnBlur() override { return 0; }
    int32_t IsFocused() override { return 0; }
    ResultCode SetItems(QuellarSmartArray*) override { return 0; }
    ResultCode AddItem(FocusItemInterface*, uint8_t) override { return 0; }
    ResultCode RemoveItem(FocusItemInterface*) override { return 0; }
    // Moves nothing and keeps only the bare pointer of the target, for comparing identities
    // afterwards; it holds no reference.
    ResultCode MoveItemsTo(FocusGroupInterface* other) override
    {
        movedTo.push_back(other);
        return 0;
    }
    ResultCode Clear() override { return 0; }
    ResultCode SetFocusItem(FocusItemInterface*, int32_t) override { return 1; }
    QuellarPtr<FocusItemInterface>& GetFocusItem(QuellarPtr<FocusItemInterface>& out) override { return out = nullptr; }
    ResultCode SetAllowFadeIn(uint8_t) override { return 0; }
    ResultCode FocusNext() override { return 1; }
    ResultCode FocusPrevious() override { return 1; }
    ResultCode MoveFocus(int32_t, int32_t) override { return 1; }

    std::vector<FocusGroupInterface*> movedTo;
};

// The OSD root control: a chosen preferred size and the panels it yields; records what reaches it.
class FakeRoot final : public MobileGlyphPosition {
public:
    struct InputCall {
        int32_t x, y, type, flags;
    };

    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override { return out = nullptr; }
    const char16_t* GetTag() override { return u"osd"; }
    // The answer is always "taken", so a 0 coming back from the filter means that the event never
    // got as far as the root.
    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t flags) override
    {
        inputs.push_back({x, y, type, flags});
        return kInputTaken;
    }
    // Copies the rectangle, which must not be null, and then lets the base class do its work so
    // that the control's own state stays in step.
    ResultCode SetRect(const Rect* rect, int32_t flag) override
    {
        rects.push_back(*rect);
        return MobileGlyphPosition::SetRect(rect, flag);
    }
    // The pointer kept here is the view the filter hands to its root, through which tests call the
    // filter as a control would.
    ResultCode SetHost(ControlHostInterface* host) override
    {
        hosts.push_back(host);
        return MobileGlyphPosition::SetHost(host);
    }
    // The value is cast to a text without being asked for its type, so tests may pass only texts
    // through this path.
    ResultCode OnPropertyChanged(QuellarUString* name, InterfaceView* value) override
    {
        heard.push_back(Text(name) + u"=" + Text(static_cast<QuellarUString*>(value)));
        return 0;
    }
    QuellarPtr<QuellarSmartArray>& CollectOsdPanels(QuellarPtr<QuellarSmartArray>& out) override { return out = panels; }

    QuellarPtr<QuellarSmartArray> panels = Create<QuellarSmartArray>();
    std::vector<InputCall> inputs;
    std::vector<Rect> rects;
    std::vector<ControlHostInterface*> hosts;
    std::vector<std::u16string> heard;
};

// An OSD panel control: attributes and answers chosen by the test; every call goes to `log`.
class FakePanel final
    : public MobileGlyphPosition
    , public OSDPanelInterface {
public:
    // The panel's name serves both as the prefix of its log entries and as its control name. It is
    // widened byte by byte, so it must be ASCII, and is read from `tag_` because `name` has been
    // moved from by then.
    FakePanel(std::vector<std::string>& log, std::string name)
        : OSDPanelInterface(ownRefBlock())
        , log_(log)
        , tag_(std::move(name))
    {
        const auto text = UText(std::u16string(tag_.begin(), tag_.end()));
        MobileGlyphPosition::SetName(text.get());
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == OSDPanelInterface::kId)
            return static_cast<OSDPanelInterface*>(this);
        return MobileGlyphPosition::QueryInterface(id);
    }
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override { return out = nullptr; }
    const char16_t* GetTag() override { return u"osdpanel"; }
    // The panel holds its own name and `contains`.
    QuellarPtr<ControlInterface>& FindByName(QuellarPtr<ControlInterface>& out, QuellarUString* name, int32_t all) override
    {
        MobileGlyphPosition::FindByName(out, name, all);
        // Names in `contains` stand for controls nested in the panel and resolve to the panel
        // itself. They count only when the base class has found nothing.
        for (const std::u16string& inner : contains) {
            if (!out && Text(name) == inner)
                out = QuellarPtr<ControlInterface>(controlView());
        }
        return out;
    }

    ResultCode AttachOverlay(OSDFilterInterface* overlay) override
    {
        attached = overlay;
        return Log("AttachOverlay");
    }
    ResultCode DetachOverlay() override { return Log("DetachOverlay"); }
    ResultCode ReleaseOverlay() override { return Log("ReleaseOverlay"); }
    ResultCode Tick() override { return Log("Tick"); }
    void Reposition() override { Log("Reposition"); }
    void Idle() override { }
    // The answers come from fields a test can set. ReleaseHiding and ShowIfAllowed share
    // showAnswer, HideNow and FinishNow share hideAnswer, so the log is what tells them apart.
    int32_t AutoShowRequest(int32_t) override { return Log("AutoShowRequest", autoShowAnswer); }
    int32_t IsAutoHide() override { return autoHide; }
    int32_t ReleaseHiding() override { return Log("ReleaseHiding", showAnswer); }
    int32_t ShowIfAllowed(int32_t) override { return Log("ShowIfAllowed", showAnswer); }
    ResultCode HideNow(int32_t) override { return Log("HideNow", hideAnswer); }
    ResultCode FinishNow() override { return Log("FinishNow", hideAnswer); }
    ResultCode SetVideoState(int32_t a, int32_t b) override
    {
        return Log("SetVideoState " + std::to_string(a) + "," + std::to_string(b));
    }
    QuellarPtr<QuellarUString>& GetSingleShow(QuellarPtr<QuellarUString>& out) override { return out = UText(singleShow); }
    QuellarPtr<QuellarUString>& GetSingleShowGroup(QuellarPtr<QuellarUString>& out) override
    {
        return out = UText(singleShowGroup);
    }
    QuellarPtr<QuellarUString>& GetDepends(QuellarPtr<QuellarUString>& out) override { return out = UText(depends); }
    // Keeps a reference, and a null argument clears it. This is the only place that changes
    // `group`, so a group that becomes null proves that the filter took the panel out.
    ResultCode SetShowGroup(OSDPanelGroupInterface* newGroup) override
    {
        group = QuellarPtr<OSDPanelGroupInterface>(newGroup);
        return 0;
    }
    ResultCode FadeOut() override { return Log("FadeOut"); }
    ResultCode OnGroupPanelShown(OSDPanelInterface*) override { return Log("OnGroupPanelShown"); }
    ResultCode ShowNow() override { return Log("ShowNow"); }
    void RestoreHold() override { }
    QuellarPtr<FocusGroupInterface>& GetFocusGroup(QuellarPtr<FocusGroupInterface>& out) override { return out = focus; }
    int32_t IsSwitchedOn() override { return enabled; }
    // Both hidden queries read one field, so a panel here is either fully shown or fully hidden,
    // never part way through a fade.
    int32_t IsHidden() override { return hidden; }
    int32_t IsFullyHidden() override { return hidden; }
    QuellarPtr<QuellarSmartArray>& GetDependents(QuellarPtr<QuellarSmartArray>& out) override { return out = nullptr; }
    // Replaces the whole list at each call. The static cast is valid because the tests put only
    // FakePanel objects into the root's panels. The bare pointers rely on the fixture keeping
    // those panels alive.
    ResultCode SetDependents(QuellarSmartArray* panels) override
    {
        dependents.clear();
        for (int32_t i = 0; i < panels->Count(); ++i) {
            QuellarPtr<> item;
            dependents.push_back(static_cast<FakePanel*>(QueryAs<OSDPanelInterface>(panels->GetAt(item, i)).get()));
        }
        // Counts calls, so that being given an empty list can be told from not being given one at
        // all.
        ++dependentsSet;
        return 0;
    }
    ResultCode SetOsdScale(const int32_t* scale) override { return Log("SetOsdScale " + std::to_string(*scale)); }
    QuellarPtr<LayerManagerInterface>& GetLayerGroup(QuellarPtr<LayerManagerInterface>& out) override
    {
        return out = nullptr;
    }

    OSDPanelInterface* panel() { return this; }

    std::u16string singleShow, singleShowGroup, depends;
    std::vector<std::u16string> contains;
    QuellarPtr<FocusGroupInterface> focus;
    int32_t hidden = 1, autoHide = 0, enabled = 1;
    int32_t showAnswer = 0, hideAnswer = 0, autoShowAnswer = 1;
    OSDFilterInterface* attached = nullptr;
    QuellarPtr<OSDPanelGroupInterface> group;
    std::vector<FakePanel*> dependents;
    int dependentsSet = 0;

private:
    // Returns the answer so that an override can log and reply in one expression. An entry is the
    // panel's name, a colon and the call, such as "a:Tick".
    int32_t Log(const std::string& call, int32_t answer = 0)
    {
        log_.push_back(tag_ + ":" + call);
        return answer;
    }

    // Refers to the fixture's vector, which must outlive every call on the panel.
    std::vector<std::string>& log_;
    std::string tag_;
};

// The application's property host: records every call with the party it was given.
class RecordingHost final
    : public ObjectBase
    , public PropertyHostInterface {
public:
    RecordingHost()
        : PropertyHostInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override { return id == PropertyHostInterface::kId ? this : nullptr; }
    ResultCode Subscribe(PropertyListenerInterface* listener, QuellarUString* name) override
    {
        return Record("Subscribe", listener, name);
    }
    ResultCode Unsubscribe(PropertyListenerInterface* listener, QuellarUString* name) override
    {
        return Record("Unsubscribe", listener, name);
    }
    QuellarPtr<>& GetProperty(QuellarPtr<>& out, InterfaceView* requester, QuellarUString* name) override
    {
        Record("GetProperty", requester, name);
        return out = QuellarPtr<>(static_cast<InterfaceView*>(UText(u"value").get()));
    }
    ResultCode SetProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override
    {
        return Record("SetProperty", sender, name, value);
    }
    ResultCode PostProperty(InterfaceView* sender, QuellarUString* name, InterfaceView* value) override
    {
        return Record("PostProperty", sender, name, value);
    }

    struct Call {
        std::string op;
        InterfaceView* party;
        std::u16string name;
        // A number value's number as the call came, else -1.
        int32_t number;
    };
    std::vector<Call> calls;

private:
    // The number is read at the moment of the call, so changing the number object afterwards
    // leaves the entry as it was. The answer 7 differs from the 0 used elsewhere, which lets a
    // test see that the host's own answer came back through the filter.
    ResultCode Record(const char* op, InterfaceView* party, QuellarUString* name, InterfaceView* value = nullptr)
    {
        const auto number = QueryAs<QuellarInt>(value);
        calls.push_back({op, party, Text(name), number ? number->Get() : -1});
        return 7;
    }
};

class MobileOSDFilterTest : public MediaprocFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        MediaprocFixture::BeforeInitialize(registry);
        // The fakes keep their script in static members shared by all tests, so both are reset
        // before this fixture scripts anything.
        FakeSoftwareOSD::Reset();
        FakeHardwareOSD::Reset();
        // No usable device overlay: the stage embeds the software OSD filter.
        FakeHardwareOSD::script.capabilities = 0;
        QuellarPtr<TestModule> module(new TestModule);
        module->Add(OSDFilterInterface::kId, FakeSoftwareOSD::Make);
        module->Add(653, FakeHardwareOSD::Make);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }

    // `filter`, `root` and `host` are bare pointers for reaching the concrete classes; the
    // references next to them own the objects.
    void SetUp() override
    {
        MediaprocFixture::SetUp();
        filter = new MobileOSDFilter;
        control = QuellarPtr<MobileOSDFilterInterface>(filter);
        overlay = QueryAs<OverlayControlInterface>(control);
        root = new FakeRoot;
        rootRef = QuellarPtr<ControlInterface>(root->controlView());
        host = new RecordingHost;
        hostRef = QuellarPtr<PropertyHostInterface>(host);
    }

    // Some tests call TearDown and SetUp themselves to start over for each case, so this must
    // leave the fixture ready for another SetUp. `control` may already be null when a test has
    // dropped the filter.
    void TearDown() override
    {
        // The root holds the filter as its host until Detach.
        if (control)
            control->Detach();
        panelRefs.clear();
        overlay = nullptr;
        control = nullptr;
        rootRef = nullptr;
        hostRef = nullptr;
        MediaprocFixture::TearDown();
    }

    // Both `panelRefs` and the root's list hold the panel, so the returned pointer stays valid
    // until TearDown. Panels have to be added before Host, and the order of adding is the list
    // order many expectations rest on.
    FakePanel* AddPanel(std::string name)
    {
        auto* panel = new FakePanel(log, std::move(name));
        panelRefs.emplace_back(panel->panel());
        root->panels->Add(panel->panel());
        return panel;
    }

    // The root at `preferred`, hosted, one panel; the stage reports `rect` and the update lays it out.
    void Host(Size preferred)
    {
        root->SetPrefSize(&preferred);
        // The control alone is not enough: until a host is set as well, the filter answers panel
        // calls as if it had no panels.
        control->SetControl(root->controlView());
        control->SetHost(host);
    }

    void Report(Rect rect)
    {
        // The script is static, so the rectangle stays in force for later updates until another
        // Report replaces it.
        FakeSoftwareOSD::script.overlayRect = rect;
        const uint32_t word = 0;
        overlay->UpdateOverlayWord(&word);
        overlay->Update();
    }

    int Count(const std::string& entry) const { return static_cast<int>(std::count(log.begin(), log.end(), entry)); }

    MobileOSDFilter* filter = nullptr;
    QuellarPtr<MobileOSDFilterInterface> control;
    QuellarPtr<OverlayControlInterface> overlay;
    FakeRoot* root = nullptr;
    QuellarPtr<ControlInterface> rootRef;
    RecordingHost* host = nullptr;
    QuellarPtr<PropertyHostInterface> hostRef;
    std::vector<QuellarPtr<OSDPanelInterface>> panelRefs;
    std::vector<std::string> log;
};

TEST_F(MobileOSDFilterTest, ClassAndSlots)
{
    // Pins the position of each method among its interface's virtual methods. Adding, removing or
    // reordering virtual methods ahead of one of these moves its number and fails here.
    ExpectSlots({
        Slot("SetScale", &MobileOSDFilterMainInterface::SetScale, 17),
        Slot("Reserved18", &MobileOSDFilterMainInterface::Reserved18, 18),
        Slot("SetResolutionSource", &MobileOSDFilterInterface::SetResolutionSource, 5),
        Slot("FindPanelOf", &MobileOSDFilterInterface::FindPanelOf, 16),
        Slot("AttachOverlay", &OSDPanelInterface::AttachOverlay, 2),
        Slot("SetOsdScale", &OSDPanelInterface::SetOsdScale, 29),
        Slot("MergeFocusGroups", &OSDPanelGroupInterface::MergeFocusGroups, 10),
        Slot("MoveItemsTo", &FocusGroupInterface::MoveItemsTo, 10),
        Slot("ScrollPixels", &ControlHostInterface::ScrollPixels, 11),
    });
    const auto made = Create<MobileOSDFilterInterface>();
    ASSERT_TRUE(made);
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(made)->GetClassName(), "MobileOSDFilter");
    for (InterfaceId id : {1, 372, 1155, 591, 314, 19, 417, 415, 414, 617})
        EXPECT_NE(made->QueryInterface(id), nullptr) << id;
}

TEST_F(MobileOSDFilterTest, ScaleAndLayoutFollowTheOverlay)
{
    struct Case {
        Size overlay;
        int32_t scale;
        Size layout;
    };
    // The scale counts in 256ths and the layout is the overlay divided by it, rounded down: 320 *
    // 256 / 192 = 426 and 200 * 256 / 192 = 266. The scale is not always the plain quotient. Of
    // the preferred 240, a side of 200 would be 213 but 192 is expected, 150 would be 160 but 128
    // is expected, while 100 gives 106 and stays so.
    const Case cases[] = {
        {{320, 240}, 256, {320, 240}},
        {{640, 480}, 256, {640, 480}},
        {{320, 200}, 192, {426, 266}},
        {{200, 150}, 128, {400, 300}},
        {{176, 144}, 128, {352, 288}},
        {{100, 100}, 106, {241, 241}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.overlay.width);
        TearDown();
        // TearDown does not empty the log, so it is cleared after the old filter has been detached
        // and before the new one is made.
        log.clear();
        SetUp();
        AddPanel("p");
        Host({240, 320});
        // The overlay starts at (5, 7), yet the root's rectangle is expected at (0, 0): only the
        // size of the overlay goes into the layout.
        Report({5, 7, 5 + c.overlay.width, 7 + c.overlay.height});
        ASSERT_FALSE(root->rects.empty());
        EXPECT_EQ(root->rects.back(), (Rect {0, 0, c.layout.width, c.layout.height}));
        // Panels start out at 256, so they are told about a scale only when it differs from that.
        EXPECT_EQ(Count("p:SetOsdScale " + std::to_string(c.scale)), c.scale == 256 ? 0 : 1);
        EXPECT_EQ(Count("p:Reposition"), 1);
        EXPECT_EQ(Count("p:ReleaseOverlay"), 1);
    }
}

TEST_F(MobileOSDFilterTest, UnchangedScaleStillLaysOutAndEmptyOverlayChangesNothing)
{
    AddPanel("p");
    Host({240, 320});
    Report({0, 0, 200, 150});
    // A side of 160 still gives scale 128, so the panels hear of no new scale, but they are
    // repositioned and the root grows to 210 * 2 = 420 by 160 * 2 = 320.
    Report({0, 0, 210, 160});
    EXPECT_EQ(Count("p:SetOsdScale 128"), 1);
    EXPECT_EQ(Count("p:Reposition"), 2);
    EXPECT_EQ(root->rects.back(), (Rect {0, 0, 420, 320}));

    const size_t rects = root->rects.size();
    Report({});
    EXPECT_EQ(root->rects.size(), rects);
    EXPECT_EQ(Count("p:Reposition"), 2);
    // The stored scale stays, so input still maps (×2 at 128).
    overlay->EnableInputMapping();
    EXPECT_EQ(QueryAs<InputTargetInterface>(control)->Input(10, 20, 1, 0), kInputTaken);
    ASSERT_EQ(root->inputs.size(), 1u);
    EXPECT_EQ(root->inputs[0].x, 20);
    EXPECT_EQ(root->inputs[0].y, 40);
}

TEST_F(MobileOSDFilterTest, StartGivesScaleThenOverlayAndStopTakesItBack)
{
    AddPanel("p");
    Host({240, 320});
    Report({0, 0, 176, 144});
    log.clear();
    auto main = QueryAs<VideoFilterInterface>(control);
    main->Flush();
    // The order matters here: the vectors are compared whole, so the scale must come before the
    // overlay and nothing else may be called.
    EXPECT_EQ(log, (std::vector<std::string> {"p:SetOsdScale 128", "p:AttachOverlay"}));
    // Panels are given the embedded software OSD filter, not the filter under test.
    EXPECT_EQ(static_cast<FakePanel*>(panelRefs[0].get())->attached,
        static_cast<OSDFilterInterface*>(FakeSoftwareOSD::lastMade));

    log.clear();
    main->Disconnect();
    EXPECT_EQ(log, (std::vector<std::string> {"p:DetachOverlay"}));
    // The applied rectangle was zeroed: the same report lays out again.
    Report({0, 0, 176, 144});
    EXPECT_EQ(Count("p:Reposition"), 1);
}

TEST_F(MobileOSDFilterTest, RootWithoutPreferredSizeIsToldTheResolution)
{
    const auto resizer = Create<SmartResizerInterface>();
    struct Case {
        bool source;
        Rect overlay;
        std::u16string heard;
    };
    // The overlay size counts only when a resolution source is set. Without one, the third case
    // hears qVGA for the same 640 x 480 that gives VGA in the first.
    const Case cases[] = {
        {true, {0, 0, 640, 480}, u"fullscreen_osd_resolution.state=VGA"},
        {true, {0, 0, 320, 240}, u"fullscreen_osd_resolution.state=qVGA"},
        {false, {0, 0, 640, 480}, u"fullscreen_osd_resolution.state=qVGA"},
    };
    for (const Case& c : cases) {
        TearDown();
        log.clear();
        SetUp();
        AddPanel("p");
        if (c.source)
            control->SetResolutionSource(resizer.get());
        // A preferred size of 0 x 0 stands for having none.
        Host({0, 0});
        Report(c.overlay);
        // Comparing the whole vector also proves that the root is told exactly once.
        EXPECT_EQ(root->heard, (std::vector<std::u16string> {c.heard}));
        EXPECT_EQ(Count("p:SetOsdScale 256") + Count("p:SetOsdScale 512"), 0);
        // The root gets the overlay's full size unscaled. Right and bottom serve as width and
        // height because these overlays start at 0.
        EXPECT_EQ(root->rects.back(), (Rect {0, 0, c.overlay.right, c.overlay.bottom}));
    }
}

TEST_F(MobileOSDFilterTest, InputMapsIntoTheOSDAndPressesAreAnnounced)
{
    auto target = QueryAs<InputTargetInterface>(control);
    EXPECT_EQ(filter->OnInput(1, 1, 3, 0), 0); // no root yet
    Host({240, 320});
    FakeSoftwareOSD::script.osdOffset = {3, 4};
    Report({100, 50, 300, 200}); // scale 128
    EXPECT_EQ(target->Input(110, 60, 3, 0), 0) << "input not enabled";
    EXPECT_TRUE(root->inputs.empty());

    overlay->EnableInputMapping();
    EXPECT_EQ(target->Input(110, 60, 3, 0), kInputTaken);
    ASSERT_EQ(root->inputs.size(), 2u);
    // The overlay's corner is taken off, the OSD offset added and the result divided by the scale,
    // which doubles it at 128: (110 - 100 + 3) * 2 = 26 and (60 - 50 + 4) * 2 = 28.
    EXPECT_EQ(root->inputs[0].x, 26);
    EXPECT_EQ(root->inputs[0].y, 28);
    // An event of type 3 reaches the root as two calls, first one of type 9 with flags 0 and then
    // the event itself. Type 1, further down, arrives alone.
    EXPECT_EQ(root->inputs[0].type, 9);
    EXPECT_EQ(root->inputs[0].flags, 0);
    EXPECT_EQ(root->inputs[1].type, 3);

    root->inputs.clear();
    // With flag 0x100 the event is not passed on at all, so the root does not get the announcing
    // call either.
    EXPECT_EQ(target->Input(110, 60, 3, 0x100), 0);
    EXPECT_TRUE(root->inputs.empty());
    EXPECT_EQ(target->Input(110, 60, 1, 0), kInputTaken);
    EXPECT_EQ(root->inputs.size(), 1u);
}

TEST_F(MobileOSDFilterTest, DependsNameEarlierPanelsOnly)
{
    FakePanel* a = AddPanel("a");
    AddPanel("x");
    FakePanel* b = AddPanel("b");
    FakePanel* p = AddPanel("p");
    // Blanks around names are trimmed and empty entries skipped. "c" is added only after "p", and
    // "p" is the panel itself, so neither counts as an earlier panel and only a and b remain.
    p->depends = u" a , , b ,c, p";
    FakePanel* c = AddPanel("c");
    FakePanel* q = AddPanel("q");
    q->depends = u" , ";
    Host({240, 320});
    EXPECT_EQ(p->dependents, (std::vector<FakePanel*> {a, b}));
    // Text without any usable name still leads to one call with an empty list, whereas c, which
    // has no text at all, gets no call.
    EXPECT_EQ(q->dependentsSet, 1);
    EXPECT_TRUE(q->dependents.empty());
    EXPECT_EQ(c->dependentsSet, 0);
}

TEST_F(MobileOSDFilterTest, SingleShowGroupsShowAndHideTogether)
{
    FakePanel* a = AddPanel("a");
    FakePanel* x = AddPanel("x");
    FakePanel* b = AddPanel("b");
    FakePanel* c = AddPanel("c");
    a->singleShow = b->singleShow = u"g";
    c->singleShow = u"h";
    Host({240, 320});
    ASSERT_TRUE(a->group);
    EXPECT_EQ(a->group.get(), b->group.get());
    EXPECT_FALSE(x->group);
    EXPECT_NE(c->group.get(), a->group.get());

    log.clear();
    a->group->ShowExclusive(a);
    // Only the other member of the same group fades; x without a group and c in another are left
    // alone.
    EXPECT_EQ(log, (std::vector<std::string> {"b:FadeOut"}));
    log.clear();
    a->group->NotifyShown(a);
    // Unlike the exclusive call above, this goes to every panel in the list except the one shown,
    // whatever its group, in list order.
    EXPECT_EQ(log, (std::vector<std::string> {"x:OnGroupPanelShown", "b:OnGroupPanelShown", "c:OnGroupPanelShown"}));

    // RequestShow: the last visible, non-auto-hiding member goes first.
    log.clear();
    a->hidden = 0;
    b->hidden = 0;
    b->autoHide = 1;
    // b is visible too but hides by itself, so it is passed over and a is asked in its place. The
    // answer 1 tells the requester that another panel went first; with a hidden, b itself is asked
    // and the answer is 0.
    EXPECT_EQ(a->group->RequestShow(b), 1);
    EXPECT_EQ(log, (std::vector<std::string> {"a:ShowIfAllowed"}));
    log.clear();
    a->hidden = 1;
    EXPECT_EQ(a->group->RequestShow(b), 0);
    EXPECT_EQ(log, (std::vector<std::string> {"b:ShowIfAllowed"}));
    // A requester with a focus group gives way to a visible focus panel anywhere in the list.
    log.clear();
    b->hidden = 1;
    b->focus = QuellarPtr<FocusGroupInterface>(new FakeFocusGroup);
    x->focus = QuellarPtr<FocusGroupInterface>(new FakeFocusGroup);
    x->hidden = 0;
    EXPECT_EQ(a->group->RequestShow(b), 1);
    EXPECT_EQ(log, (std::vector<std::string> {"x:ShowIfAllowed"}));

    // Hiding a panel with a sub-group fades that sub-group only; without one, the whole group.
    a->singleShowGroup = u"s";
    log.clear();
    a->group->HideSubgroupOf(a);
    EXPECT_EQ(log, (std::vector<std::string> {"a:FadeOut"}));
    log.clear();
    a->group->HideSubgroupOf(b);
    EXPECT_EQ(log, (std::vector<std::string> {"a:FadeOut", "b:FadeOut"}));
}

TEST_F(MobileOSDFilterTest, FocusGroupsMergeIntoTheLaterSameSubgroupPanel)
{
    FakePanel* m1 = AddPanel("m1");
    FakePanel* m2 = AddPanel("m2");
    FakePanel* m3 = AddPanel("m3");
    auto* f1 = new FakeFocusGroup;
    auto* f2 = new FakeFocusGroup;
    auto* f3 = new FakeFocusGroup;
    m1->focus = QuellarPtr<FocusGroupInterface>(f1);
    m2->focus = QuellarPtr<FocusGroupInterface>(f2);
    m3->focus = QuellarPtr<FocusGroupInterface>(f3);
    // All three share one show group, so the sub-group decides. m1 and the later m3 both have "s",
    // so f1 is moved into f3; m2 has "t" and finds no partner, and m3 has no panel after it.
    m1->singleShow = m2->singleShow = m3->singleShow = u"m";
    m1->singleShowGroup = m3->singleShowGroup = u"s";
    m2->singleShowGroup = u"t";
    Host({240, 320});
    EXPECT_EQ(f1->movedTo, (std::vector<FocusGroupInterface*> {f3}));
    EXPECT_TRUE(f2->movedTo.empty());
    EXPECT_TRUE(f3->movedTo.empty());
}

TEST_F(MobileOSDFilterTest, PanelOperationsAnswerNoneWithoutPanels)
{
    FakePanel* a = AddPanel("a");
    // The panel is made visible so that a "hidden" answer below cannot have come from the panel
    // itself.
    a->hidden = 0;
    control->SetControl(root->controlView());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(control->ShowPanelOf(u"a"), 1);
        EXPECT_EQ(control->HidePanelOf(u"a", 0), 1);
        EXPECT_EQ(control->IsPanelHidden(u"a"), 1);
        EXPECT_EQ(control->AreAllHidden(), 1);
        EXPECT_EQ(control->AutoShowAll(), 1);
        // With no panels, setting conditions and hiding all succeed with 0, while showing or
        // hiding a named panel answers 1.
        EXPECT_EQ(control->SetPanelShowConditions(u"a", 1, 1), 0);
        EXPECT_EQ(control->SetShowConditions(1, 1), 0);
        EXPECT_EQ(control->HideAll(0), 0);
        // Starts out filled, so the empty result proves that a failed search clears what the
        // caller passed in.
        QuellarPtr<OSDPanelInterface> found(a);
        EXPECT_FALSE(control->FindPanelOf(found, u"a"));
        EXPECT_TRUE(log.empty());
        // After a hosting and Detach the answers are the same.
        control->SetHost(host);
        control->Detach();
        // Hosting and detaching make panel calls of their own, which must not count in the second
        // round.
        log.clear();
        control->SetControl(root->controlView());
    }
}

TEST_F(MobileOSDFilterTest, NamedPanelOperationsReachThePanelHoldingTheControl)
{
    FakePanel* a = AddPanel("a");
    FakePanel* b = AddPanel("b");
    // Both panels hold a control of this name and a comes first in the list, but a is switched
    // off, so the search must pass it over and find b.
    b->contains = {u"play"};
    a->contains = {u"play"};
    a->enabled = 0;
    Host({240, 320});
    QuellarPtr<OSDPanelInterface> found;
    EXPECT_EQ(control->FindPanelOf(found, u"play").get(), b->panel());
    EXPECT_EQ(control->IsPanelHidden(u"play"), 1);
    b->hidden = 0;
    EXPECT_EQ(control->IsPanelHidden(u"play"), 0);
    EXPECT_EQ(control->AreAllHidden(), 0);
    log.clear();
    EXPECT_EQ(control->ShowPanelOf(u"play"), 0);
    EXPECT_EQ(control->HidePanelOf(u"play", 1), 0);
    EXPECT_EQ(control->HidePanelOf(u"nothing", 0), 1);
    // Showing arrives as ReleaseHiding, and hiding with a second argument of 1 as FinishNow. The
    // unknown name answers 1 and leaves no entry.
    EXPECT_EQ(log, (std::vector<std::string> {"b:ReleaseHiding", "b:FinishNow"}));
}

TEST_F(MobileOSDFilterTest, HostViewForwardsWithTheFilterAsTheParty)
{
    Host({240, 320});
    ASSERT_EQ(root->hosts.size(), 1u);
    ControlHostInterface* view = root->hosts[0];
    // The filter implements many interfaces, each with its own address in the object. The pointer
    // therefore goes through this particular interface, so that the comparison below is with the
    // same view the host was given.
    auto* filterView = static_cast<MobileOSDFilterInterface*>(control.get());
    const auto name = UText(u"volume");
    // The listener passed is null and the senders below are the root, yet the host must see the
    // filter as the party each time. The 7 is the recording host's own answer.
    EXPECT_EQ(view->Subscribe(nullptr, name.get()), 7);
    EXPECT_EQ(view->SetProperty(root->controlView(), name.get(), nullptr), 7);
    EXPECT_EQ(view->PostProperty(root->controlView(), name.get(), nullptr), 7);
    QuellarPtr<> value;
    EXPECT_TRUE(view->GetProperty(value, root->controlView(), name.get()));
    ASSERT_EQ(host->calls.size(), 4u);
    for (const auto& call : host->calls) {
        EXPECT_EQ(call.name, u"volume");
        EXPECT_EQ(call.party, static_cast<InterfaceView*>(filterView)) << call.op;
    }
    const Rect r {0, 0, 1, 1};
    const Point p {0, 0};
    // Drawing and layout requests have no counterpart in the property host, so nothing can be
    // forwarded there; they are simply answered with 0.
    EXPECT_EQ(view->InvalidateRect(nullptr, &r), 0);
    EXPECT_EQ(view->RefreshRect(nullptr, &r), 0);
    EXPECT_EQ(view->ChildGeometryChanged(nullptr), 0);
    EXPECT_EQ(view->ForwardToRoot(nullptr), 0);
    EXPECT_EQ(view->ScrollPixels(nullptr, &r, &p), 0);
}

// What the OSD's controls set reaches the application only once the filter's locks are let go, and
// each value with the number it was set with, though the control reused one number object for all
// of them (a slider's ".sliding" and positions during a drag: the film once seeked to where it
// played, or to its start, instead of where the finger let go).
TEST_F(MobileOSDFilterTest, NumbersHandedOnLaterKeepTheValuesTheyWereSetWith)
{
    Host({240, 320});
    ASSERT_EQ(root->hosts.size(), 1u);
    ControlHostInterface* view = root->hosts[0];
    const auto number = Create<QuellarInt>();
    {
        // While this object lives, calls to the host are held back. They are delivered in their
        // original order when it goes out of scope at the closing brace.
        CallsAfterUnlock duringInput;
        number->Set(1);
        // The name is a temporary that is gone after this statement, so the waiting call has to
        // keep the text alive itself.
        view->SetProperty(root->controlView(), UText(u"bar.sliding").get(), number.get());
        number->Set(73565);
        view->PostProperty(root->controlView(), UText(u"bar.tempPosition").get(), number.get());
        number->Set(0);
        view->SetProperty(root->controlView(), UText(u"bar.sliding").get(), number.get());
        view->SetProperty(root->controlView(), UText(u"bar.text").get(), UText(u"00:12").get());
        EXPECT_TRUE(host->calls.empty()) << "handed on under the filter's locks";
    }
    ASSERT_EQ(host->calls.size(), 4u);
    // The host reads each number on delivery, when the shared object already holds 0. Without a
    // copy taken at each set, the first two calls would show 0 instead of 1 and 73565.
    EXPECT_EQ(host->calls[0].number, 1);
    EXPECT_EQ(host->calls[1].op, "PostProperty");
    EXPECT_EQ(host->calls[1].number, 73565);
    EXPECT_EQ(host->calls[2].number, 0);
    EXPECT_EQ(host->calls[3].name, u"bar.text");
}

TEST_F(MobileOSDFilterTest, UpdateTicksPanelsAndAClearedWindowFinishesThem)
{
    AddPanel("a");
    Host({240, 320});
    log.clear();
    // No overlay rectangle has been reported yet, so the update ticks the panel and lays nothing
    // out.
    overlay->Update();
    EXPECT_EQ(log, (std::vector<std::string> {"a:Tick"}));
    log.clear();
    overlay->SetWindowParams(nullptr);
    EXPECT_EQ(log, (std::vector<std::string> {"a:FinishNow"}));

    // A stored scale reaches the panels at the next start only; 0 would divide by it later.
    log.clear();
    const int32_t scale = 192;
    const int32_t zero = 0;
    EXPECT_EQ(filter->SetScale(&scale), 0);
    // Zero is refused with a negative result and leaves the stored 192 untouched, as the start
    // below shows.
    EXPECT_LT(filter->SetScale(&zero), 0);
    EXPECT_TRUE(log.empty());
    QueryAs<VideoFilterInterface>(control)->Flush();
    // Only the first entry is checked, since attaching the overlay follows the scale at a start.
    EXPECT_EQ(log.front(), "a:SetOsdScale 192");
}

TEST_F(MobileOSDFilterTest, PropertyChangesReachTheRoot)
{
    Host({240, 320});
    const auto name = UText(u"volume");
    const auto value = UText(u"5");
    EXPECT_EQ(QueryAs<PropertyListenerInterface>(control)->OnPropertyChanged(name.get(), value.get()), 0);
    EXPECT_EQ(root->heard, (std::vector<std::u16string> {u"volume=5"}));
}

TEST_F(MobileOSDFilterTest, DroppingTheFilterTakesThePanelsOutOfTheirGroups)
{
    FakePanel* a = AddPanel("a");
    FakePanel* b = AddPanel("b");
    a->singleShow = b->singleShow = u"g";
    Host({240, 320});
    ASSERT_TRUE(a->group);
    // Detaching is followed by releasing both fixture references, as either would keep the filter
    // alive; the bare `filter` must not be used afterwards. The panels survive through
    // `panelRefs`, so their groups can still be examined.
    control->Detach();
    overlay = nullptr;
    control = nullptr;
    EXPECT_FALSE(a->group);
    EXPECT_FALSE(b->group);
}

// Re-layout (the playback page's update) and input (the user-interface thread) share the overlay
// lock: every event is mapped with one whole layout's scale.
TEST_F(MobileOSDFilterTest, InputAndRelayoutFromTwoThreads)
{
    AddPanel("a");
    Host({240, 320});
    overlay->EnableInputMapping();
    // One layout is made before the thread starts, so even the first event has a scale to be
    // mapped with.
    Report({0, 0, 200, 150});
    auto target = QueryAs<InputTargetInterface>(control);
    std::thread updates([&] {
        // Even rounds report 640 x 480 at scale 256 and odd ones 200 x 150 at scale 128, so the
        // scale changes with each report.
        for (int i = 0; i < 300; ++i)
            Report(i % 2 ? Rect {0, 0, 200, 150} : Rect {0, 0, 640, 480});
    });
    for (int i = 0; i < 300; ++i)
        target->Input(10, 10, 1, 0);
    // The join must stay ahead of the ASSERT: returning from the test with the thread still
    // joinable would end the program through std::terminate.
    updates.join();
    ASSERT_EQ(root->inputs.size(), 300u);
    // Point (10, 10) becomes (20, 20) at 128 and stays (10, 10) at 256. A mixed pair such as (20,
    // 10) would mean that one event had been mapped with two layouts.
    for (const auto& input : root->inputs)
        EXPECT_TRUE((input.x == 20 && input.y == 20) || (input.x == 10 && input.y == 10)) << input.x << "," << input.y;
}

} // namespace
