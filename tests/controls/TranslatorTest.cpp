/*
 * Checks a translator control from outside: each test loads it from XML attributes, gives it
 * children and a rectangle, drives it through its public calls and compares what comes back.
 * Answers are read from rectangles, from pixels on real canvases, and from recorders standing in
 * for the root host, menus, lists, textures and layers. The shared fixture keeps one parent body
 * on a recording host, so a test normally runs Load, Child and Attach in that order, and Detach
 * before it loads a second panel into the same parent. The second half covers the cache surface,
 * then panels shown through layers, where a fixture of its own puts a fake display accelerator
 * into the class registry.
 */
#include "controls/ControlTranslator.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "services/xml/XMLInterfaces.h"
#include "tests/support/RecordingLayers.h"
#include "tests/support/RecordingListeners.h"
#include "tests/support/TestControls.h"
#include "tests/support/TestModule.h"
#include "tests/support/TestRootHost.h"
#include "tests/support/VirtualSlot.h"
#include "tests/ui/UiFixture.h"
#include "ui/canvas/CanvasGeometry.h"
#include "ui/interfaces/MenuInterfaces.h"

using namespace quellar;
using namespace quellar::testing;

namespace {

// A list that records the requests passed on to it.
class FakeList : public ObjectBase, public ListSelectionInterface {
public:
    // The interface base shares this object's own reference block, so references taken through
    // either view count for the same object.
    FakeList()
        : ListSelectionInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // An unknown id is answered with null, and the list offers no way back to a menu that
        // hands it out.
        return id == ListSelectionInterface::kId ? static_cast<ListSelectionInterface*>(this) : nullptr;
    }
    ResultCode SetPreloadMargin(int32_t) override { return 0; }
    int32_t GetCurrentIndex() override { return current; }
    ResultCode SetCurrentIndex(int32_t index, int32_t, int32_t, int32_t) override
    {
        // Just the index is stored; the other three arguments are dropped and no range is checked,
        // so a test sees exactly the number the panel passed on.
        current = index;
        return 0;
    }
    ResultCode SelectPrevious() override { return 0; }
    ResultCode SelectNext() override
    {
        ++current;
        return 0;
    }
    ResultCode IssueListCommand() override { return 0; }
    ResultCode ClickCurrentInfo() override { return 0; }
    ResultCode PressCurrent(int32_t) override { return 0; }
    ResultCode ReleaseCurrent() override { return 0; }
    // 5 here and 6 in StartTransition differ from each other and from the panel's own answer of
    // -1, so a result shows which method of the list was reached.
    int32_t PrepareTransition(int32_t, int32_t) override { return 5; }
    int32_t StartTransition(int32_t) override { return 6; }

    // Starting at 3 makes a forwarded SelectNext visible as 4, a number the panel does not give
    // when it has no list.
    int32_t current = 3;
};

// A menu control: it covers the rectangle it was placed at and selects with a list of its own.
class FakeMenu final
    : public MobileGlyphPosition
    , public MenuInterface {
public:
    FakeMenu()
        : MenuInterface(ownRefBlock())
    {
        // A fresh menu has nothing selected. When the panel later reports 0 for it, something must
        // have moved the selection from -1 to the first entry.
        list->current = -1;
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == MenuInterface::kId)
            return static_cast<MenuInterface*>(this);
        // The selection view belongs to a separate object, the menu's own list. Code that asks a
        // menu for it holds a reference to that list and not to the menu.
        if (id == ListSelectionInterface::kId)
            return list.get();
        return AnswerElementViews(id);
    }
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override
    {
        // A clone starts empty: it gets a new list at -1 and takes over neither model nor
        // listener. What an opened menu holds was therefore set by the panel afterwards. A failed
        // allocation yields a null control.
        auto* copy = new (std::nothrow) FakeMenu;
        out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
        return out;
    }
    const char16_t* GetTag() override { return u"menu"; }
    int32_t Input(int32_t x, int32_t y, int32_t type, int32_t) override
    {
        // The type is noted before the hit test, so a press that misses the menu's rectangle would
        // be recorded too.
        types.push_back(type);
        return HitInput(x, y);
    }

    ResultCode SetMenuListener(MenuListenerInterface* listener) override
    {
        this->listener = listener;
        return 0;
    }
    ResultCode SetMenu(MenuSubmenuInterface* menu) override
    {
        model = menu;
        return 0;
    }
    ResultCode PlaceMenu(const Rect* anchor, const Rect*) override
    {
        // The corners become plain offsets with zero fractions, so anchor {10, 10, 60, 60} gives
        // exactly that rectangle when the parent starts at {0, 0}. The second rectangle is
        // ignored.
        SetAnchors({anchor->left, anchor->top, 0, 0}, {anchor->right, anchor->bottom, 0, 0});
        return 0;
    }

    const QuellarPtr<FakeList> list{new FakeList};
    // Model and listener are plain pointers without a reference. A test has to keep both objects
    // alive for as long as the menu may be asked about them.
    MenuSubmenuInterface* model = nullptr;
    MenuListenerInterface* listener = nullptr;
    std::vector<int32_t> types;
};

// A translator loaded from attributes, inside a body that is attached to a root host at
// {0, 0, 300, 200}.
class TranslatorTest : public UiFixture {
protected:
    // The parent gets its host first and its rectangle second, and it stays empty until a test
    // calls Attach.
    void SetUp() override
    {
        UiFixture::SetUp();
        parser = QuellarPtr<FakeSkinParser>(new FakeSkinParser);
        host = QuellarPtr<TestRootHost>(new TestRootHost);
        parent = MakeControl<ControlBody>();
        parent->SetHost(host.get());
        const Rect screen{0, 0, 300, 200};
        parent->SetRect(&screen, 0);
    }
    void TearDown() override
    {
        // The body is taken off the host while both still exist. The handles are dropped after
        // that, and the base fixture is torn down last because the objects were made in its
        // environment.
        parent->SetHost(nullptr);
        panel = {};
        parent = {};
        parser = nullptr;
        host = nullptr;
        UiFixture::TearDown();
    }

    // Builds a new panel and drops the handle to the former one, so a second Load in a test starts
    // from default state. A panel still in the parent has to be detached first.
    void Load(std::initializer_list<std::pair<const char16_t*, const char16_t*>> attributes)
    {
        panel = MakeControl<ControlTranslator>();
        auto tag = Create<XMLTagInterface>();
        tag->SetName(UText(u"translator").get());
        for (const auto& [name, value] : attributes)
            tag->SetAttribute(name, UText(value).get());
        // A failed assertion in this helper leaves only the helper; the calling test goes on, with
        // a panel that has no name.
        ASSERT_EQ(panel->LoadAttributes(tag.get(), parser.get()), 0);
        // The name shows up in property names the panel makes up itself: reported input is heard
        // under "panel.blockedAction".
        panel->SetName(UText(u"panel").get());
    }
    // Places the panel at r in the parent and attaches it.
    void Attach(const Rect& r)
    {
        // The rectangle is given as offsets from the parent's corner, which lies at {0, 0}, so r
        // is also the place on the host. An empty r such as {200, 150, 200, 150} is allowed and
        // serves as a point to grow from.
        panel->SetAnchors({r.left, r.top, 0, 0}, {r.right, r.bottom, 0, 0});
        parent->AddChild(panel.view(), 0, 0, 1, nullptr);
    }
    // Removed without invalidation, a child keeps its host: the panel lets go of it and its
    // children so that nothing holds on to the panel.
    void Detach()
    {
        parent->RemoveChild(panel.view(), 0);
        panel->SetHost(nullptr);
    }
    // The rectangle is relative to the panel: {0, 0, 10, 10} in a panel at {10, 20} ends up at
    // {10, 20, 20, 30} on the host. Children added later lie above earlier ones.
    template<typename T>
    HeldControl<T> Child(const Rect& r, const char16_t* name)
    {
        HeldControl<T> child = MakeControl<T>();
        child->SetAnchors({r.left, r.top, 0, 0}, {r.right, r.bottom, 0, 0});
        child->SetName(UText(name).get());
        // The fourth argument is 1 only if the panel has a host already. Children added before
        // Attach get their place when the panel itself is attached.
        panel->AddChild(child.view(), 0, 0, panel->host() ? 1 : 0, nullptr);
        return child;
    }
    Rect RectOf(ControlInterface* control)
    {
        Rect r{0, 0, 0, 0};
        control->GetRect(&r);
        return r;
    }
    // A recorder of what the root host's properties tell about name.
    HeldControl<TestElement> Listen(const char16_t* name)
    {
        // The recorder is not part of the panel, so it hears just what reaches the host's
        // properties. It has to be created before the action under test, or the change is missed.
        HeldControl<TestElement> listener = MakeControl<TestElement>();
        host->properties->Subscribe(listener->listenerView(), UText(name).get());
        return listener;
    }

    QuellarPtr<FakeSkinParser> parser;
    QuellarPtr<TestRootHost> host;
    HeldControl<ControlBody> parent;
    HeldControl<ControlTranslator> panel;
};

// Pins virtual methods to their positions in the interface tables. A method inserted between
// OpenMenu (18) and SetListTarget (23) would move the latter to 24 and break callers built against
// the old layout, so the gaps between the listed numbers are held as well.
TEST(TranslatorSlots, PanelInterfaceKeepsItsNumbers)
{
    using P = PanelInterface;
    ExpectSlots({Slot("GetCurrentIndex", &P::GetCurrentIndex, 3), Slot("StartTransition", &P::StartTransition, 12),
        Slot("SetPlacement", &P::SetPlacement, 13), Slot("OpenMenu", &P::OpenMenu, 18),
        Slot("SetListTarget", &P::SetListTarget, 23), Slot("SetInputDelegate", &P::SetInputDelegate, 24),
        Slot("AddChild", &P::AddChild, 28), Slot("RemoveChild", &P::RemoveChild, 29),
        Slot("PostUpdateSubFocuses", &P::PostUpdateSubFocuses, 31), Slot("SetDirtyTracking", &P::SetDirtyTracking, 32),
        Slot("FlushDirty", &P::FlushDirty, 33), Slot("PlaceMenu", &MenuInterface::PlaceMenu, 4),
        Slot("SetHandled", &PanelInputEventInterface::SetHandled, 4)});
}

TEST_F(TranslatorTest, GrowsAwayFromTheArrangedCornerByTheContainedChildAndMeasuresAgainOnItsProperties)
{
    Load({{u"contains", u"label"}, {u"arrange", u"bottomright"}});
    auto label = Child<TestElement>({0, 0, 10, 10}, u"label");
    const Size measured{40, 20};
    label->SetPrefSize(&measured);
    // The rectangle has no area, so the panel's size comes from the label alone. With the bottom
    // right corner held, 40 by 20 gives left 200 - 40 = 160 and top 150 - 20 = 130.
    Attach({200, 150, 200, 150});
    EXPECT_EQ(RectOf(panel.view()), (Rect{160, 130, 200, 150}));

    // A measured size stays in use until one of the child's properties passes the panel.
    const Size longer{70, 30};
    label->SetPrefSize(&longer);
    // Another layout pass is not enough to measure again: the panel stays 40 by 20 although the
    // label now prefers 70 by 30.
    parent->LayoutChild(panel.view());
    EXPECT_EQ(RectOf(panel.view()), (Rect{160, 130, 200, 150}));
    // The label is named as the sender, which is what makes the panel drop its measured size. The
    // new corner is 200 - 70 = 130 and 150 - 30 = 120, with no further layout call by the test.
    panel->SetProperty(label->listenerView(), UText(u"label.text").get(), UText(u"longer").get());
    EXPECT_EQ(RectOf(panel.view()), (Rect{130, 120, 200, 150}));
    EXPECT_EQ(panel->arrange(), ControlTranslator::BottomRight);
}

TEST_F(TranslatorTest, LaysTheChildrenOutInTheMinimumSizeButKeepsAndClipsToItsOwnRectangle)
{
    // The fake parser looks sizes up by the exact attribute text, so this entry has to exist
    // before Load reads it.
    parser->sizes[u"100x50"] = Size{100, 50};
    Load({{u"minSize", u"100x50"}});
    auto fill = Child<FillElement>({0, 0, 0, 0}, u"fill");
    // A fraction of 256 stands for the whole extent, so this child fills whatever area the panel
    // lays its children out in.
    fill->SetAnchors({0, 0, 0, 0}, {0, 0, 256, 256});
    Attach({10, 10, 90, 40});
    EXPECT_EQ(RectOf(panel.view()), (Rect{10, 10, 90, 40}));
    // The panel is 80 by 30, smaller than its minimum in both directions. The child gets the
    // minimum of 100 by 50 instead, from {10, 10} to {110, 60}, and so reaches past the panel's
    // own edges.
    EXPECT_EQ(RectOf(fill.view()), (Rect{10, 10, 110, 60}));

    auto canvas = Create<CanvasInterface>();
    ASSERT_EQ(canvas->Create(120, 80, 1, nullptr, 0), 0);
    const uint32_t black = 0xFF000000;
    // The canvas is painted black first, so a pixel that the panel left alone can be told from one
    // the child filled.
    canvas->FillRect(Rect{0, 0, 120, 80}, &black);
    EXPECT_EQ(panel->Paint(canvas.get(), 0, 0, nullptr), 0);
    uint32_t pixel = 0;
    // Right and bottom edges are exclusive: (89, 39) is the last pixel inside {10, 10, 90, 40},
    // while x 90 and y 40 are already outside, although the child covers both.
    EXPECT_EQ(*canvas->GetPixel(&pixel, 89, 39), fill->colour);
    EXPECT_EQ(*canvas->GetPixel(&pixel, 90, 20), black);
    EXPECT_EQ(*canvas->GetPixel(&pixel, 50, 40), black);
    Rect clip;
    EXPECT_EQ(*canvas->GetClip(&clip), (Rect{0, 0, 120, 80})); // restored
}

TEST_F(TranslatorTest, ForcedAlphaReplacesOrScalesTheAlphaOfThePaintedArea)
{
    struct Case {
        const char16_t* relative;
        uint32_t colour;
        uint32_t expectedAlpha;
    };
    // The three cases tell replacing from scaling. Replacing turns 255 into 128. Scaling by
    // 128/256 turns 0x80 into 64 and 255 into 127 after rounding down. The last case gives no
    // relative attribute and expects 127, so scaling is the default.
    for (const Case& c : {Case{u"false", 0xFF2040C0, 128}, Case{u"true", 0x802040C0, 64}, Case{nullptr, 0xFF2040C0, 127}}) {
        if (c.relative)
            Load({{u"forceAlpha", u"%50"}, {u"forceAlphaRelative", c.relative}});
        else
            Load({{u"forceAlpha", u"%50"}});
        auto fill = Child<FillElement>({0, 0, 20, 20}, u"fill");
        fill->colour = c.colour;
        Attach({0, 0, 20, 20});
        auto canvas = Create<CanvasInterface>();
        ASSERT_EQ(canvas->Create(30, 30, 1, nullptr, 0), 0);
        const uint32_t clear = 0xFF000000;
        canvas->FillRect(Rect{0, 0, 30, 30}, &clear);
        // The dirty area covers only the left half of the 20 by 20 child, which puts one tested
        // pixel on each side of its edge at x 10.
        const Rect dirty{0, 0, 10, 20};
        EXPECT_EQ(panel->Paint(canvas.get(), 0, 0, &dirty), 0);
        uint32_t pixel = 0;
        EXPECT_EQ(*canvas->GetPixel(&pixel, 5, 5) >> 24, c.expectedAlpha) << (c.relative ? "given" : "default");
        // The canvas was cleared to alpha 255, so reading 0x80 here in the second case shows that
        // the child did paint beyond the dirty area. Only the change of alpha stops at its edge.
        EXPECT_EQ(*canvas->GetPixel(&pixel, 15, 5) >> 24, c.colour >> 24) << "outside the dirty area";
        // The next round's Load replaces the panel, so this one has to leave the parent first.
        Detach();
    }
}

TEST_F(TranslatorTest, AnswersTheHitTestProbeInsideAndIsTransparentWhenAsked)
{
    Load({{u"hittest", u"drag"}});
    // The child is far larger than the panel, so (100, 100) misses the panel's {10, 10, 50, 50}
    // and still hits the child.
    auto child = Child<TestElement>({0, 0, 300, 200}, u"child");
    Attach({10, 10, 50, 50});
    // The panel answers the probe for its own area before its children are asked, although the
    // child covers this point as well.
    EXPECT_EQ(panel->Input(20, 20, InputEventType::Probe, 0), 0x7FFFFC1C);
    child->input = [](int32_t, int32_t, int32_t, int32_t) { return 77; };
    EXPECT_EQ(panel->Input(100, 100, InputEventType::Probe, 0), 77) << "outside the panel, the children answer";

    Detach();
    Load({{u"transparent", u"true"}});
    auto under = Child<TestElement>({0, 0, 300, 200}, u"under");
    Attach({10, 10, 50, 50});
    // The types cover pointer, probe and keyboard input. The point lies on both panel and child,
    // so the zero answer and the empty record come from the attribute and not from a miss.
    for (int32_t type : {InputEventType::Press, InputEventType::Probe, InputEventType::KeyDown})
        EXPECT_EQ(panel->Input(20, 20, type, 0), 0);
    EXPECT_TRUE(under->inputs.empty());
}

TEST_F(TranslatorTest, APressOutsideAnOpenMenuClosesItAndListRequestsGoToTheNewestMenu)
{
    Load({});
    Attach({0, 0, 200, 100});
    const auto list = QuellarPtr<FakeList>(new FakeList);
    // With neither a menu nor a list target, index and transition requests answer -1, while a
    // selection step counts as done and answers 0.
    EXPECT_EQ(panel->GetCurrentIndex(), -1);
    EXPECT_EQ(panel->PrepareTransition(0, 0), -1);
    EXPECT_EQ(panel->SelectNext(), 0);
    panel->SetListTarget(static_cast<ListSelectionInterface*>(list.get()));
    EXPECT_EQ(panel->StartTransition(1), 6);
    panel->SelectNext();
    EXPECT_EQ(list->current, 4);

    auto menuTemplate = MakeControl<FakeMenu>();
    const auto model = Create<MenuSubmenuInterface>();
    const QuellarPtr<RecordingMenuListener> menuListener(new RecordingMenuListener);
    // The recorder is in place before the first menu opens, so the single event counted at the end
    // covers the opening as well as the closing.
    auto unseal = Listen(u"global.event.unseal");
    panel->OpenMenu(nullptr, Rect{10, 10, 60, 60}, menuTemplate.view(), nullptr);
    EXPECT_EQ(panel->HasOpenMenu(), 0) << "no model";
    panel->OpenMenu(model.get(), Rect{10, 10, 60, 60}, menuTemplate.view(), menuListener.get());
    ASSERT_EQ(panel->HasOpenMenu(), 1);
    QuellarPtr<> held;
    // The raw pointer stays valid because held keeps a reference after the panel has let the menu
    // go, and the listener is read after that. The downcast is right only because the menu was
    // opened from a FakeMenu template.
    auto* menu = static_cast<FakeMenu*>(QueryAs<MenuInterface>(panel->openMenus()->GetAt(held, 0)).get());
    EXPECT_EQ(menu->model, model.get());
    EXPECT_EQ(menu->listener, menuListener.get());
    EXPECT_EQ(RectOf(menu->controlView()), (Rect{10, 10, 60, 60}));
    // The menu's list began at -1 and now reads 0, while the list target still stands at 4. The
    // answer therefore comes from the open menu.
    EXPECT_EQ(panel->GetCurrentIndex(), 0) << "the menu took the request and selected its first entry";

    EXPECT_EQ(panel->Input(20, 20, InputEventType::Press, 0), kInputTaken);
    EXPECT_EQ(menu->types.back(), InputEventType::Press) << "a press inside reaches the menu";
    // The point (100, 80) is inside the panel but outside the menu's {10, 10, 60, 60}. The press
    // closes the menu and is used up by that.
    EXPECT_EQ(panel->Input(100, 80, InputEventType::Press, 0), kInputTaken);
    EXPECT_EQ(panel->HasOpenMenu(), 0);
    EXPECT_EQ(menu->listener, nullptr);
    EXPECT_EQ(unseal->heard.size(), 1u);
    EXPECT_EQ(panel->GetCurrentIndex(), 4) << "back at the list target";
}

TEST_F(TranslatorTest, ReportedInputIsPostedAsBlockedActionAndStopsWhereTheApplicationHandledIt)
{
    Load({});
    auto child = Child<TestElement>({0, 0, 100, 100}, u"child");
    Attach({0, 0, 100, 100});
    panel->SetReportInput(1);
    auto report = Listen(u"panel.blockedAction");
    // Posting the report does not stop the input: the application hears it, and the child still
    // receives the press afterwards.
    EXPECT_EQ(panel->Input(5, 6, InputEventType::Press, 2), kInputTaken);
    ASSERT_EQ(report->heard.size(), 1u);
    // This pointer plays the application that keeps an event. As long as it is held, the panel has
    // to use another object for the next report.
    const auto first = QueryAs<PanelInputEventInterface>(report->heard[0].value);
    ASSERT_TRUE(first);
    Point point;
    Point typeAndFlags;
    EXPECT_EQ(first->GetPoint(&point)->x, 5);
    EXPECT_EQ(first->GetTypeAndFlags(&typeAndFlags)->y, 2);
    EXPECT_EQ(child->inputs.size(), 1u);

    // The host's store lets go of each event, so that only the application can keep one. Held
    // by the application, the first event is not filled again; the second, kept by nobody, is.
    const auto forget = [&] { host->properties->SetProperty(nullptr, UText(u"panel.blockedAction").get(), nullptr); };
    // Clearing the property is itself heard as a change, which explains the indices: press is 0,
    // this call 1, release 2, the next clearing 3 and move 4.
    forget();
    panel->Input(7, 7, InputEventType::Release, 0);
    const InterfaceView* second = report->heard[2].value;
    EXPECT_NE(second, report->heard[0].value);
    EXPECT_EQ(first->GetPoint(&point)->x, 5);
    forget();
    panel->Input(8, 8, InputEventType::Move, 0);
    EXPECT_EQ(report->heard[4].value, second) << "nobody kept it, so it is reused";
    EXPECT_EQ(QueryAs<PanelInputEventInterface>(report->heard[4].value)->GetPoint(&point)->x, 8);

    // The application handles the next one as it arrives.
    child->inputs.clear();
    // Marks the event as handled while it is being delivered. The panel looks at that mark after
    // posting, so the decision has to be made inside the callback.
    struct Handler final : public ObjectBase, public PropertyListenerInterface {
        Handler()
            : PropertyListenerInterface(ownRefBlock())
        {
        }
        void Destroy() override { DestroyObject(this); }
        InterfaceView* QueryInterface(InterfaceId id) override
        {
            return id == PropertyListenerInterface::kId ? static_cast<PropertyListenerInterface*>(this) : nullptr;
        }
        ResultCode OnPropertyChanged(QuellarUString*, InterfaceView* value) override
        {
            return QueryAs<PanelInputEventInterface>(value)->SetHandled(1);
        }
    };
    const QuellarPtr<Handler> stop(new Handler);
    host->properties->Subscribe(stop.get(), UText(u"panel.blockedAction").get());
    // The answer is 1 instead of kInputTaken, and the child, whose record was emptied just before,
    // is not reached.
    EXPECT_EQ(panel->Input(9, 9, InputEventType::Press, 0), 1);
    EXPECT_TRUE(child->inputs.empty());
    // The handler is a local object and goes at the end of the test, while the host lives until
    // TearDown, so the subscription is ended here.
    host->properties->Unsubscribe(stop.get(), UText(u"panel.blockedAction").get());
}

TEST_F(TranslatorTest, AliasesForwardingAndActivePropertiesRouteTheChildrensNames)
{
    Load({{u"activeProperties", u"true"}});
    // Both calls answer -1, so the result does not tell an accepted alias from a refused one. The
    // difference shows in the routing below, where "inner" arrives as "outer" and "other" keeps
    // its own name.
    EXPECT_EQ(panel->AddPropertyAlias(UText(u"outer").get(), UText(u"inner").get()), -1);
    EXPECT_EQ(panel->AddPropertyAlias(UText(u"outer").get(), UText(u"other").get()), -1);
    auto child = Child<TestElement>({0, 0, 10, 10}, u"child");
    panel->SetHost(host.get());
    panel->SetProperty(child->listenerView(), UText(u"inner").get(), UText(u"a").get());
    panel->SetProperty(child->listenerView(), UText(u"other").get(), UText(u"b").get());
    QuellarPtr<> value;
    host->properties->GetProperty(value, nullptr, UText(u"outer").get());
    EXPECT_EQ(TestRootHost::Text(QueryAs<QuellarUString>(value).get()), u"a") << "the second alias was refused";
    host->properties->GetProperty(value, nullptr, UText(u"other").get());
    EXPECT_EQ(TestRootHost::Text(QueryAs<QuellarUString>(value).get()), u"b");

    // A child subscribed to its own name hears the outside name's changes under its own.
    panel->hostView()->Subscribe(child->listenerView(), UText(u"inner").get());
    // The way back is mapped too: a change of "outer" at the host reaches the child under "inner".
    host->properties->SetProperty(nullptr, UText(u"outer").get(), UText(u"c").get());
    ASSERT_FALSE(child->heard.empty());
    EXPECT_EQ(child->heard.back().name, u"inner");
    // This name is taken back so that "child.text" is the only one left to be subscribed again on
    // attaching.
    panel->hostView()->Unsubscribe(child->listenerView(), UText(u"inner").get());

    // A re-attached panel subscribes its children's names at the new host.
    panel->hostView()->Subscribe(child->listenerView(), UText(u"child.text").get());
    host->subscribeCalls.clear();
    panel->AttachHost(host.get());
    EXPECT_EQ(host->subscribeCalls, (std::vector<std::u16string>{u"child.text"}));

    panel->SetForwardProperties(1);
    // The host appends a sender for each change, so the current count is the index at which the
    // next call will be recorded.
    const size_t before = host->senders.size();
    EXPECT_EQ(panel->SetProperty(child->listenerView(), UText(u"inner").get(), nullptr), 0);
    EXPECT_EQ(host->senders.at(before), child->listenerView()) << "passed unchanged";
    panel->SetHost(nullptr);
    EXPECT_EQ(panel->SetProperty(child->listenerView(), UText(u"inner").get(), nullptr), -1);
    EXPECT_EQ(panel->PostProperty(child->listenerView(), UText(u"inner").get(), nullptr), -1);
}

TEST_F(TranslatorTest, OffersItsChildrensFocusItemsOnlyWhenTranslatingFocus)
{
    Load({});
    // The returned handle is dropped at once; the panel keeps the child.
    Child<TestFocusElement>({0, 0, 10, 10}, u"a");
    QuellarPtr<QuellarSmartArray> items;
    EXPECT_FALSE(panel->GetFocusItems(items));
    Load({{u"translateFocus", u"true"}});
    auto a = Child<TestFocusElement>({0, 0, 10, 10}, u"a");
    Child<TestElement>({0, 0, 10, 10}, u"plain");
    ASSERT_TRUE(panel->GetFocusItems(items));
    // Two children and one item: the plain element adds nothing to the list.
    ASSERT_EQ(items->Count(), 1);
    QuellarPtr<> first;
    EXPECT_EQ(items->GetAt(first, 0).get(), static_cast<InterfaceView*>(a->item()));
}

TEST_F(TranslatorTest, DirtyTrackingMergesInvalidationsLeavesOutTheExcludedRectAndFollowsScrolls)
{
    Load({});
    auto child = Child<TestElement>({0, 0, 10, 10}, u"child");
    // The panel is attached to the host directly, without the parent, so repaint requests arrive
    // at the recorder unchanged by a body in between. It also has to be taken off again at the end
    // of the test.
    panel->SetHost(host.get());
    const Rect place{0, 0, 160, 160};
    panel->SetRect(&place, 0);
    const auto invalidate = [&](Rect r) { EXPECT_EQ(panel->hostView()->InvalidateRect(child.view(), &r), 0); };
    // The record is emptied before the flush, so the result holds only what this one flush sent.
    const auto flushed = [&] {
        host->invalidated.clear();
        EXPECT_EQ(panel->FlushDirty(), 0);
        return host->InvalidatedRects();
    };
    invalidate({0, 0, 5, 5});
    EXPECT_EQ(host->InvalidatedRects(), (std::vector<Rect>{{0, 0, 5, 5}})) << "tracking is off";

    EXPECT_EQ(panel->SetDirtyTracking(1, nullptr, nullptr, nullptr), 0);
    host->invalidated.clear();
    invalidate({10, 10, 50, 50});
    invalidate({30, 30, 70, 70});
    invalidate({80, 80, 80, 90}); // no area
    EXPECT_TRUE(host->invalidated.empty());
    // The two areas overlap and are sent as their bounding rectangle, from the smaller corner {10,
    // 10} to the larger {70, 70}. The third had no width and left no trace.
    EXPECT_EQ(flushed(), (std::vector<Rect>{{10, 10, 70, 70}}));
    EXPECT_TRUE(flushed().empty()) << "the list was emptied";

    EXPECT_EQ(panel->SetExcludedRect({100, 100, 150, 150}), 0);
    invalidate({110, 110, 140, 140});
    EXPECT_TRUE(flushed().empty()) << "inside the excluded rectangle";
    invalidate({90, 100, 120, 150});
    // Only the part left of the excluded rectangle remains: x from 90 up to 100, at full height
    // because both cover y 100 to 150.
    EXPECT_EQ(flushed(), (std::vector<Rect>{{90, 100, 100, 150}}));

    // A scroll the host carried out takes the pending repaints along.
    invalidate({10, 10, 20, 20});
    const Rect source{0, 0, 40, 40};
    const Point target{0, 5};
    EXPECT_EQ(panel->hostView()->ScrollPixels(child.view(), &source, &target), 0);
    // The pending area {10, 10, 20, 20} moves down by 5 to {10, 15, 20, 25}. Old and new place are
    // both repainted, which merges to {10, 10, 20, 25}.
    EXPECT_EQ(flushed(), (std::vector<Rect>{{10, 10, 20, 25}}));
    host->scrollAnswer = 1;
    invalidate({10, 10, 20, 20});
    EXPECT_EQ(panel->hostView()->ScrollPixels(child.view(), &source, &target), 1);
    EXPECT_EQ(flushed(), (std::vector<Rect>{{10, 10, 20, 20}})) << "not moved, so not shifted";

    // Values that are no surfaces give no compose mode.
    QuellarPtr<> surface = UText(u"surface");
    // A string is passed where a surface is expected. The call still succeeds and tracking stays
    // on, but no cache is set up.
    EXPECT_EQ(panel->SetDirtyTracking(1, nullptr, surface.get(), surface.get()), 0);
    EXPECT_FALSE(panel->cache());
    EXPECT_EQ(panel->SetDirtyTracking(0, nullptr, nullptr, nullptr), 0);
    host->invalidated.clear();
    invalidate({1, 1, 2, 2});
    EXPECT_EQ(host->InvalidatedRects(), (std::vector<Rect>{{1, 1, 2, 2}}));
    panel->SetHost(nullptr);
}

TEST_F(TranslatorTest, SetPlacementStoresAnchorsWithoutLayingOut)
{
    Load({});
    Attach({0, 0, 50, 50});
    const ControlAnchor topLeft{5, 5, 0, 0};
    const ControlAnchor bottomRight{25, 25, 0, 0};
    // The anchors take effect at the parent's next layout pass; until then the old rectangle
    // stands. The last two arguments become the preferred size.
    EXPECT_EQ(panel->SetPlacement(&topLeft, &bottomRight, 7, 8), 0);
    EXPECT_EQ(RectOf(panel.view()), (Rect{0, 0, 50, 50}));
    parent->LayoutChild(panel.view());
    EXPECT_EQ(RectOf(panel.view()), (Rect{5, 5, 25, 25}));
    Size preferred;
    EXPECT_EQ(panel->GetPrefSize(&preferred)->width, 7);
}

} // namespace

namespace {


// Makes a surface with each pixel set to fill. It is written row by row through GetScanline, so
// nothing is assumed about how the rows follow each other in memory.
QuellarPtr<ImageSurfaceInterface> Surface(int32_t width, int32_t height, uint32_t fill)
{
    auto surface = Create<ImageSurfaceInterface>();
    surface->Create(width, height, 0, nullptr, 0);
    for (int32_t y = 0; y < height; ++y)
        std::fill_n(surface->GetScanline(y), width, fill);
    return surface;
}

// Reads one pixel without a range check, so x and y have to lie inside the surface. The panel's
// cache can be passed as well, since a canvas converts to an image surface.
uint32_t PixelOf(ImageSurfaceInterface* surface, int32_t x, int32_t y)
{
    return surface->GetScanline(y)[x];
}

} // namespace

TEST_F(TranslatorTest, TheCacheFollowsThePreferredSizeAndStartsTransparent)
{
    Load({});
    EXPECT_EQ(panel->EnsureCacheSurface(), 0) << "no size, no cache";
    EXPECT_FALSE(panel->cache());
    const Size size{40, 30};
    panel->SetPrefSize(&size);
    // The result says whether a surface was made by this call: 1 for a new one, 0 when the
    // existing one fits or there is no size.
    EXPECT_EQ(panel->EnsureCacheSurface(), 1);
    // Holding the first cache keeps its memory in use, so the replacement cannot turn up at the
    // same address and the comparison at the end is reliable.
    const QuellarPtr<CanvasInterface> first = panel->cache();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetWidth(), 40);
    EXPECT_EQ(first->GetHeight(), 30);
    EXPECT_EQ(PixelOf(first.get(), 39, 29), 0u);
    EXPECT_EQ(panel->EnsureCacheSurface(), 0);
    EXPECT_EQ(panel->cache(), first);
    const Size larger{50, 30};
    panel->SetPrefSize(&larger);
    EXPECT_EQ(panel->EnsureCacheSurface(), 1);
    EXPECT_NE(panel->cache(), first);
}

TEST_F(TranslatorTest, RedrawingTheCacheStartsAtTheTopmostOpaqueChildAndPutsThePanelAtTheOrigin)
{
    Load({});
    Attach({10, 20, 50, 50});
    // The order of the two children matters: the one added last lies on top, and it covers only a
    // 10 by 10 corner of the other.
    auto bottom = Child<FillElement>({0, 0, 40, 30}, u"bottom");
    bottom->colour = 0xFFFF0000;
    auto top = Child<FillElement>({0, 0, 10, 10}, u"top");
    top->colour = 0xFF00FF00;
    const Size size{40, 30};
    panel->SetPrefSize(&size);
    ASSERT_EQ(panel->EnsureCacheSurface(), 1);
    panel->RedrawCache(nullptr);
    EXPECT_EQ(bottom->paints, 1);
    EXPECT_EQ(top->paints, 1);
    // Cache pixel (0, 0) stands for the host's (10, 20), the panel's corner. Pixel (10, 10) is the
    // first one past the small child in both directions, so the larger one shows.
    EXPECT_EQ(PixelOf(panel->cache().get(), 0, 0), 0xFF00FF00u);
    EXPECT_EQ(PixelOf(panel->cache().get(), 10, 10), 0xFFFF0000u);

    top->opaque = true;
    // The area is given in host coordinates and matches the upper child exactly: {0, 0, 10, 10}
    // moved by the panel's corner (10, 20).
    const Rect dirty{10, 20, 20, 30};
    panel->RedrawCache(&dirty);
    EXPECT_EQ(bottom->paints, 1) << "hidden under an opaque child";
    EXPECT_EQ(top->paints, 2);
    Detach();
}

TEST_F(TranslatorTest, ComposeModeLaysTheCacheOverTheBackgroundIntoTheTarget)
{
    Load({});
    Attach({0, 0, 40, 30});
    auto child = Child<FillElement>({0, 0, 10, 10}, u"child");
    child->colour = 0xFFFF0000;
    // Background blue, target clear and cache clear: each later pixel can then be traced to the
    // surface it came from.
    const auto background = Surface(40, 30, 0xFF0000FF);
    const auto target = Surface(40, 30, 0);
    const auto cacheSurface = Surface(40, 30, 0);
    ASSERT_EQ(panel->SetDirtyTracking(1, background.get(), target.get(), cacheSurface.get()), 0);
    ASSERT_TRUE(panel->cache());
    const Rect area{0, 0, 20, 20};
    // The panel is painted onto its own cache, and that call also composes the area into the
    // target. The three pixels below lie on the child, beside it, and outside the area.
    EXPECT_EQ(panel->Paint(panel->cache().get(), 0, 0, &area), 0);
    EXPECT_EQ(PixelOf(target.get(), 5, 5), 0xFFFF0000u) << "the child, from the cache";
    EXPECT_EQ(PixelOf(target.get(), 15, 15), 0xFF0000FFu) << "the background where the cache is clear";
    EXPECT_EQ(PixelOf(target.get(), 25, 25), 0u) << "outside the painted area";
    Detach();
}

TEST_F(TranslatorTest, ScrollingInsideTheCacheMovesItsPixelsBothWaysAndTheDirtyAreasWithThem)
{
    Load({});
    Attach({10, 20, 50, 30});
    const auto cacheSurface = Surface(40, 10, 0);
    const auto target = Surface(40, 10, 0);
    for (int32_t y = 0; y < 10; ++y) {
        // Each column carries its own number in the low byte, so after a move a pixel tells which
        // column it came from.
        for (int32_t x = 0; x < 40; ++x)
            cacheSurface->GetScanline(y)[x] = 0xFF000000u | static_cast<uint32_t>(x);
    }
    ASSERT_EQ(panel->SetDirtyTracking(1, nullptr, target.get(), cacheSurface.get()), 0);
    // This covers cache columns 0 to 3. The scroll below carries it 5 to the right to {15, 20, 19,
    // 24}; merged with the old place it becomes {10, 20, 19, 24}.
    const Rect pending{10, 20, 14, 24};
    panel->hostView()->InvalidateRect(panel.view(), &pending);

    // Thirty columns five to the right, over themselves.
    const Rect right{10, 20, 40, 30};
    const Point rightTarget{15, 20};
    EXPECT_EQ(panel->hostView()->ScrollPixels(panel.view(), &right, &rightTarget), 0);
    // Source columns 0 to 29 land on 5 to 34 and overlap. Column 10 has to hold 5; a copy running
    // from left to right would already have overwritten column 5 and leave 0 there.
    for (int32_t x = 5; x < 35; ++x)
        EXPECT_EQ(PixelOf(cacheSurface.get(), x, 3) & 0xFF, static_cast<uint32_t>(x - 5)) << x;
    host->invalidated.clear();
    EXPECT_EQ(panel->FlushDirty(), 0);
    EXPECT_EQ(host->InvalidatedRects(), (std::vector<Rect>{{10, 20, 19, 24}}));

    // And back to the left.
    const Rect left{15, 20, 45, 30};
    // The opposite direction needs the opposite copy order. Columns 5 to 34 go back to 0 to 29, so
    // each of these ends with its own number again.
    const Point leftTarget{10, 20};
    EXPECT_EQ(panel->hostView()->ScrollPixels(panel.view(), &left, &leftTarget), 0);
    for (int32_t x = 0; x < 30; ++x)
        EXPECT_EQ(PixelOf(cacheSurface.get(), x, 3) & 0xFF, static_cast<uint32_t>(x)) << x;
    Detach();
}

namespace {

// A texture whose picture and placed size a test chooses.
class FakeTexture final
    : public MobileGlyphPosition
    , public TexturePlacementInterface {
public:
    FakeTexture()
        : TexturePlacementInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == TexturePlacementInterface::kId)
            return static_cast<TexturePlacementInterface*>(this);
        return AnswerElementViews(id);
    }
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override { return out = nullptr; }
    const char16_t* GetTag() override { return u"texture"; }

    void SetPictureListener(PictureChangeListenerInterface* value) override
    {
        // The texture keeps a reference to its listener, and the panel has to pass null when it
        // lets the texture go. Otherwise the two would hold on to each other.
        listener = QuellarPtr<PictureChangeListenerInterface>(value);
    }
    QuellarPtr<>& GetImage(QuellarPtr<>& out) override { return out = picture; }
    int32_t GetMode() override { return 2; }
    void SetFlags(int32_t) override { }
    // The whole picture shows, at its own size.
    Size* ComputePlacedSize(Size* out, const Size*, const Size* size, int32_t, Size* crop) override
    {
        *out = *size;
        if (crop)
            *crop = *size;
        return out;
    }

    // The picture is stored before the listener hears of it, so a listener that calls GetImage
    // from the callback gets the new one. Without a listener it simply waits to be fetched.
    void ShowPicture(int32_t width, int32_t height)
    {
        auto image = Create<ImageSurfaceInterface>();
        image->Create(width, height, 0, nullptr, 0);
        picture = QuellarPtr<>(image.get());
        if (listener)
            listener->OnPictureChanged(picture.get());
    }

    QuellarPtr<> picture;
    QuellarPtr<PictureChangeListenerInterface> listener;
};

// Translators with a display accelerator present, whose layers the test's manager records.
class AcceleratedPanelTest : public TranslatorTest {
protected:
    // The accelerator's class has to be in a module before the registry is initialized, so this
    // happens here and not in SetUp.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        TranslatorTest::BeforeInitialize(registry);
        auto module = QuellarPtr<TestModule>(new TestModule);
        module->Add(DisplayAcceleratorInterface::kId, &MakeObject<TestDisplayAccelerator>);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }
    void SetUp() override
    {
        TranslatorTest::SetUp();
        // The accelerator is created through the registry, where the test cannot hand it anything,
        // so its settings are static. They are set anew for each test because one of them adds a
        // capability.
        TestDisplayAccelerator::manager = manager.get();
        TestDisplayAccelerator::capabilities = DisplayAcceleratorInterface::kAcceleratedPanels;
    }
    void TearDown() override
    {
        // Setting the flag makes the panel give its layer back while the manager can still be
        // reached. A test whose panel was not loaded skips this.
        if (panel)
            panel->SetLayoutFlag(host.get(), 1, 0);
        TestDisplayAccelerator::manager = nullptr;
        TranslatorTest::TearDown();
    }

    // An accelerated panel at place, attached and hidden (layout flag 1) until a test shows it.
    void LoadAccelerated(std::initializer_list<std::pair<const char16_t*, const char16_t*>> attributes,
        const Rect& place = {10, 10, 110, 60})
    {
        Load(attributes);
        ASSERT_EQ(panel->accelerated(), 1);
        // The services come before attaching, because the panel subscribes its refresh and rebuild
        // notifications there once it has a layer.
        panel->SetContext(host->services.get(), 1);
        Attach(place);
        panel->SetLayoutFlag(host.get(), 1, 0);
    }
    bool Subscribed(int32_t id)
    {
        return host->services->CheckSubscription(panel->notifyView(), id) == 0;
    }
    // Sets the rectangle directly and leaves the anchors alone, so the parent's layout has no part
    // in the move.
    void MoveTo(const Rect& place) { panel->SetRect(&place, 0); }

    const QuellarPtr<RecordingLayerManager> manager{new RecordingLayerManager};
};

} // namespace

TEST_F(TranslatorTest, WithoutADisplayAcceleratorAPanelIsNotAccelerated)
{
    // This fixture registers no accelerator module, so the attribute alone does not turn the
    // feature on.
    Load({{u"accelerated", u"1"}});
    EXPECT_EQ(panel->accelerated(), 0);
}

TEST_F(AcceleratedPanelTest, ALayerExistsExactlyWhileTheLayoutFlagIsClear)
{
    LoadAccelerated({{u"accelerated", u"1"}});
    ASSERT_TRUE(manager->made.empty());
    const struct {
        uint8_t flag;
        size_t made;
        size_t removed;
        // The counts are running totals: showing makes the first layer, hiding removes it, and
        // showing again makes a second one instead of reusing the first.
        bool subscribed;
    } steps[] = {{0, 1, 0, true}, {1, 1, 1, false}, {0, 2, 1, true}};
    for (const auto& step : steps) {
        panel->SetLayoutFlag(host.get(), step.flag, 0);
        EXPECT_EQ(manager->made.size(), step.made) << int(step.flag);
        EXPECT_EQ(manager->removed.size(), step.removed) << int(step.flag);
        EXPECT_EQ(Subscribed(ControlTranslator::kRefreshNotification), step.subscribed);
        EXPECT_EQ(Subscribed(ControlTranslator::kRebuildNotification), step.subscribed);
    }
    RecordingLayer* layer = manager->Last();
    EXPECT_EQ(layer->rect, (Rect{10, 10, 110, 60}));
    EXPECT_EQ(layer->mode, 1);
    // Presented areas are in cache coordinates: {10, 10, 110, 60} on the host is 100 by 50,
    // starting at {0, 0}.
    EXPECT_EQ(layer->presented, (std::vector<Rect>{{0, 0, 100, 50}})) << "the whole cache is shown";
    EXPECT_EQ(panel->layerClip(), 0);
    const auto canvas = Create<CanvasInterface>();
    EXPECT_EQ(panel->Paint(canvas.get(), 0, 0, nullptr), 1) << "the layer shows the panel";

    // The rebuild notification replaces the layer.
    host->services->Notify(ControlTranslator::kRebuildNotification);
    EXPECT_EQ(manager->made.size(), 3u);
    EXPECT_EQ(manager->removed.size(), 2u);
    // Of the three layers, the one removed last has to be the second, which was showing before the
    // notification.
    EXPECT_EQ(manager->removed.back(), static_cast<LayerInterface*>(layer));
}

TEST_F(AcceleratedPanelTest, WithClippedLayersLeavingTheManagersAreaReleasesTheLayer)
{
    // The capability is added before the panel is loaded and shown, so the layer is made in
    // clipped mode.
    TestDisplayAccelerator::capabilities |= DisplayAcceleratorInterface::kDropOutsideLayers;
    LoadAccelerated({{u"accelerated", u"1"}});
    panel->SetLayoutFlag(host.get(), 0, 0);
    ASSERT_EQ(panel->layerClip(), 1);
    ASSERT_EQ(manager->made.size(), 1u);

    // The size stays 100 by 50, so the existing layer is only told its new corner.
    MoveTo({20, 20, 120, 70});
    EXPECT_EQ(manager->made.size(), 1u) << "moved in place";
    EXPECT_EQ(manager->Last()->positions, (std::vector<std::pair<int32_t, int32_t>>{{20, 20}}));

    MoveTo({400, 20, 500, 70});
    EXPECT_EQ(manager->removed.size(), 1u);
    EXPECT_FALSE(panel->layer());
    EXPECT_FALSE(Subscribed(ControlTranslator::kRefreshNotification));

    // The size is still the same, yet the old layer is gone. Coming back therefore takes a new
    // one, and the whole cache is presented instead of a position being sent.
    MoveTo({30, 20, 130, 70});
    ASSERT_EQ(manager->made.size(), 2u);
    EXPECT_EQ(manager->Last()->rect, (Rect{30, 20, 130, 70}));
    EXPECT_EQ(manager->Last()->presented, (std::vector<Rect>{{0, 0, 100, 50}})) << "repainted whole";
    EXPECT_TRUE(Subscribed(ControlTranslator::kRefreshNotification));
}

TEST_F(AcceleratedPanelTest, DirtyAreasAreMergedAndKeepOutOfTheExcludedRectangle)
{
    LoadAccelerated({{u"accelerated", u"1"}}, {0, 0, 160, 160});
    auto child = Child<FillElement>({0, 0, 160, 160}, u"child");
    panel->SetLayoutFlag(host.get(), 0, 0);
    RecordingLayer* layer = manager->Last();
    ASSERT_NE(layer, nullptr);
    // Showing the panel already painted and presented everything. Both records are reset so that
    // they count only what the invalidations cause.
    layer->presented.clear();
    child->paints = 0;
    const auto invalidate = [&](Rect r) { panel->hostView()->InvalidateRect(child.view(), &r); };

    invalidate({10, 10, 50, 50});
    invalidate({30, 30, 70, 70});
    invalidate({200, 200, 210, 210}); // outside the panel
    EXPECT_TRUE(layer->presented.empty()) << "nothing before the flush";
    host->services->Notify(ControlTranslator::kRefreshNotification);
    EXPECT_EQ(layer->presented, (std::vector<Rect>{{10, 10, 70, 70}}));
    // The overlapping areas were merged before painting, so the child paints once and not twice.
    EXPECT_EQ(child->paints, 1);

    layer->presented.clear();
    panel->SetExcludedRect({100, 100, 150, 150});
    invalidate({110, 110, 140, 140});
    invalidate({90, 20, 120, 60});
    panel->FlushDirty();
    // The first area lies inside the excluded rectangle and disappears. The second ends at y 60,
    // above the excluded y 100, so it passes uncut.
    EXPECT_EQ(layer->presented, (std::vector<Rect>{{90, 20, 120, 60}}));
    layer->presented.clear();
    invalidate({90, 100, 120, 150});
    panel->FlushDirty();
    EXPECT_EQ(layer->presented, (std::vector<Rect>{{90, 100, 100, 150}}));
}

TEST_F(AcceleratedPanelTest, AnAccelSizeLaysTheChildrenOutInItAndTheLayerShowsThePanelsPart)
{
    parser->sizes[u"300,200"] = Size{300, 200};
    // The accelerated size is larger than the panel in both directions, so the panel shows only
    // its upper left part.
    LoadAccelerated({{u"accelerated", u"1"}, {u"accelSize", u"300,200"}});
    auto child = MakeControl<TestElement>();
    child->SetAnchors({0, 0, 0, 0}, {0, 0, 256, 256});
    panel->AddChild(child.view(), 0, 0, 1, nullptr);
    panel->SetLayoutFlag(host.get(), 0, 0);
    MoveTo({10, 10, 110, 70});
    EXPECT_EQ(RectOf(child.view()), (Rect{10, 10, 310, 210}));
    RecordingLayer* layer = manager->Last();
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(layer->rect, (Rect{10, 10, 310, 210}));
    // Layer and cache have the full 300 by 200, while the visible part follows the panel: 110 - 10
    // = 100 and 70 - 10 = 60.
    EXPECT_EQ(layer->view, (Size{100, 60}));
    EXPECT_EQ(panel->cache()->GetWidth(), 300);
    EXPECT_EQ(panel->cache()->GetHeight(), 200);
}

TEST_F(AcceleratedPanelTest, ATexturePictureOfAnotherSizeResizesTheCacheInAnUnchangedRectangle)
{
    LoadAccelerated({{u"accelerated", u"1"}, {u"accelTexture", u"tex"}});
    // Until the named texture supplies a picture, the size stands at 1 by 1.
    EXPECT_EQ(panel->accelSize(), (Size{1, 1}));
    auto texture = MakeControl<FakeTexture>();
    texture->SetName(UText(u"tex").get());
    texture->ShowPicture(40, 30);
    auto child = MakeControl<TestElement>();
    child->SetAnchors({0, 0, 0, 0}, {0, 0, 256, 256});
    panel->AddChild(texture.view(), 0, 0, 0, nullptr);
    panel->AddChild(child.view(), 0, 0, 0, nullptr);
    // The children were added without a layout and after the panel was attached. Attaching it once
    // more makes it find "tex" among them, register as listener and take over the 40 by 30 picture
    // shown earlier.
    Detach();
    Attach({10, 10, 110, 60});
    ASSERT_TRUE(texture->listener);
    EXPECT_EQ(panel->accelSize(), (Size{40, 30}));

    child->resized.clear();
    texture->ShowPicture(80, 60);
    EXPECT_EQ(panel->accelSize(), (Size{80, 60}));
    ASSERT_EQ(child->resized.size(), 1u);
    // The children are laid out in the new picture's size, 10 + 80 = 90 and 10 + 60 = 70, although
    // the panel's own rectangle stays as it was.
    EXPECT_EQ(child->resized[0].first, (Rect{10, 10, 90, 70}));
    EXPECT_EQ(RectOf(panel.view()), (Rect{10, 10, 110, 60}));
    texture->ShowPicture(80, 60);
    EXPECT_EQ(child->resized.size(), 1u) << "the same size changes nothing";

    Detach();
    EXPECT_FALSE(texture->listener);
}

TEST_F(AcceleratedPanelTest, AScrollInsideTheLayersCacheMovesItsPixelsAndShowsThem)
{
    LoadAccelerated({{u"accelerated", u"1"}});
    panel->SetLayoutFlag(host.get(), 0, 0);
    RecordingLayer* layer = manager->Last();
    ASSERT_NE(layer, nullptr);
    layer->presented.clear();
    const Rect source{10, 10, 50, 20};
    const Point target{20, 10};
    EXPECT_EQ(panel->hostView()->ScrollPixels(panel.view(), &source, &target), 0);
    // The 40 by 10 source lands at {20, 10, 60, 20} on the host. Less the panel's corner (10, 10)
    // that is {10, 0, 50, 10} in the cache, and just this target area is presented.
    EXPECT_EQ(layer->presented, (std::vector<Rect>{{10, 0, 50, 10}}));
    EXPECT_TRUE(host->scrolled.empty()) << "the host's screen is not involved";
}

TEST_F(TranslatorTest, ACopyTakesItsOwnCopiesOfTheOpenMenus)
{
    Load({});
    Attach({0, 0, 200, 100});
    auto menuTemplate = MakeControl<FakeMenu>();
    const auto model = Create<MenuSubmenuInterface>();
    panel->OpenMenu(model.get(), Rect{10, 10, 60, 60}, menuTemplate.view(), nullptr);
    ASSERT_EQ(panel->HasOpenMenu(), 1);
    QuellarPtr<ControlInterface> copy;
    panel->Clone(copy);
    const auto copyPanel = QueryAs<PanelInterface>(copy);
    ASSERT_TRUE(copyPanel);
    EXPECT_EQ(copyPanel->HasOpenMenu(), 1);
    auto* copied = static_cast<ControlTranslator*>(copyPanel.get());
    QuellarPtr<> original;
    QuellarPtr<> mapped;
    panel->openMenus()->GetAt(original, 0);
    copied->openMenus()->GetAt(mapped, 0);
    // Copying the panel also copies its menu, so neither panel refers to the other's. That is why
    // closing the copy's menus below leaves the original's open.
    EXPECT_NE(original.get(), mapped.get());
    QuellarPtr<QuellarSmartArray> children;
    copied->GetChildren(children);
    // The copy's menu list has to point at the menu among its own children. A list that still
    // named the original's would fail here.
    EXPECT_GE(children->IndexOf(mapped.get(), nullptr), 0) << "the open menu is one of the copy's children";
    copyPanel->CloseMenus();
    EXPECT_EQ(copyPanel->HasOpenMenu(), 0);
    EXPECT_EQ(panel->HasOpenMenu(), 1);
    panel->CloseMenus();
}

TEST_F(TranslatorTest, AnAcceleratorSourceLendsItsLayerManagerWithoutADisplayAccelerator)
{
    Load({});
    panel->SetContext(host->services.get(), 1);
    Attach({10, 10, 110, 60});
    const auto manager = QuellarPtr<RecordingLayerManager>(new RecordingLayerManager);
    const auto next = QuellarPtr<CountingAccelerated>(new CountingAccelerated);
    // The lent manager takes the place of the one an accelerator would supply and is enough to
    // switch the panel to accelerated.
    panel->SetAcceleratorSource(static_cast<LayerManagerInterface*>(manager.get()));
    panel->SetAcceleratorListener(next.get());
    EXPECT_EQ(panel->accelerated(), 1);
    // The flag is set and then cleared so that the panel goes from hidden to shown, which is the
    // step that makes a layer.
    panel->SetLayoutFlag(host.get(), 1, 0);
    panel->SetLayoutFlag(host.get(), 0, 0);
    ASSERT_EQ(manager->made.size(), 1u);
    EXPECT_EQ(panel->layerClip(), 1) << "clipped without an accelerator to ask";

    panel->RebuildAccelerated(0);
    EXPECT_EQ(manager->made.size(), 2u);
    EXPECT_EQ(manager->removed.size(), 1u);
    // The panel replaces its own layer and also passes the rebuild on to the listener behind it.
    EXPECT_EQ(next->rebuilds, 1);

    // The layer is given back before its manager is taken away. The manager is a local of this
    // test and would be gone by TearDown.
    panel->SetLayoutFlag(host.get(), 1, 0);
    EXPECT_EQ(manager->removed.size(), 2u);
    panel->SetAcceleratorSource(nullptr);
    EXPECT_EQ(panel->accelerated(), 0);
}
