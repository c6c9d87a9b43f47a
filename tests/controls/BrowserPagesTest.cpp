/*
 * Drives the browser pages control through fakes and checks the pages it opens, the paths it
 * reports and the icons it asks for. The fixture registers the control classes and a root
 * location, then stores a pages style and a row template under the names that the test markup
 * uses. A test loads and attaches the control with a recording delegate, opens a location, and
 * adds one page per child location. Selecting a page then makes the control call the delegate,
 * whose records the test reads back. The delegate must be set and the styles stored before a
 * location is opened.
 */
#include "controls/ControlBrowserPages.h"
#include "controls/ControlPages.h"
#include "controls/ControlsClasses.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/object/ClassInfo.h"
#include "tests/controls/SwitchFixture.h"
#include "tests/support/FakeContentLocation.h"

#include <string>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

// The application's root location, as the browser pages make one to start a path.
class FakeRootLocation final
    : public FakeContentLocation
    , public ClassInfoView<"ContentLocationRoot", LocationPathInterface::kId> {
public:
    FakeRootLocation()
        : ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    // The cast picks one base, so that a request for any interface yields the location view. Other
    // ids go to the class info base, which lets the path test read the class name of the root.
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == ContentLocationInterface::kId || id == kAnyInterfaceId)
            return static_cast<ContentLocationInterface*>(this);
        return AnswerClassInfo(id);
    }
    const char16_t* GetTypeName() override { return u"root"; }
};

// A location whose enumeration counts how far it was walked.
class CountingLocation final : public FakeContentLocation {
public:
    class Entries final
        : public ObjectBase
        , public EnumeratorInterface {
    public:
        explicit Entries(CountingLocation& owner)
            : EnumeratorInterface(ownRefBlock())
            , owner_(owner)
        {
        }
        void Destroy() override { DestroyObject(this); }
        InterfaceView* QueryInterface(InterfaceId id) override
        {
            return id == EnumeratorInterface::kId || id == kAnyInterfaceId ? this : nullptr;
        }
        InterfaceView*& Current(InterfaceView*& out) override { return out = nullptr; }
        // Counts before comparing: calls one to three return 1 and the fourth returns 0, so a
        // complete walk leaves steps at 4.
        int32_t MoveNext() override { return ++owner_.steps <= 3 ? 1 : 0; }

    private:
        // A plain reference that keeps nothing alive, so the location must outlive its
        // enumerators.
        CountingLocation& owner_;
    };

    void Destroy() override { DestroyObject(this); }
    // The arguments are ignored. A new enumerator is made per call, but the count stays with the
    // location, so a second walk after a complete one would end at its first step.
    QuellarPtr<EnumeratorInterface>& GetSublocations(QuellarPtr<EnumeratorInterface>& out, QuellarUString*, uint8_t,
        LocationHostInterface*) override
    {
        return out = QuellarPtr<EnumeratorInterface>(new Entries(*this));
    }

    int32_t steps = 0;
};

class RecordingDelegate final
    : public ObjectBase
    , public BrowserPagesDelegate {
public:
    RecordingDelegate()
        : BrowserPagesDelegate(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override { return id == kAnyInterfaceId ? this : nullptr; }

    ResultCode OnPathChanged(PagesInterface* pages, QuellarSmartArray* path) override
    {
        // Kept as a bare pointer for identity checks only; the test has to hold the pages itself.
        innermost.push_back(pages);
        // The root is made for the call alone: the record keeps it alive for the test to read.
        std::vector<QuellarPtr<>> entries;
        for (int32_t i = 0; i < path->Count(); ++i) {
            QuellarPtr<> entry;
            entries.push_back(path->GetAt(entry, i));
        }
        paths.push_back(entries);
        return 0;
    }
    ResultCode GetTabIcon(ContentLocationInterface* location, QuellarPtr<ImageSurfaceInterface>& out) override
    {
        iconsAsked.push_back(location);
        // Null until a test assigns an icon, and the call still reports success.
        out = icon;
        return 0;
    }

    // Gains one entry per reported path, in step with paths. A test that clears only paths breaks
    // that pairing and should read the last entry here instead.
    std::vector<PagesInterface*> innermost;
    std::vector<std::vector<QuellarPtr<>>> paths;
    std::vector<ContentLocationInterface*> iconsAsked;
    QuellarPtr<ImageSurfaceInterface> icon;
};

class BrowserPagesTest : public SwitchFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        SwitchFixture::BeforeInitialize(registry);
        RegisterControlsClasses(registry);
        // Without this registration the path test would not get the fake as its first entry, which
        // it recognises by class name.
        registry.Register<FakeRootLocation>(LocationPathInterface::kId, 0);
    }

    void SetUp() override
    {
        SwitchFixture::SetUp();
        parser->positions[u"TL(0,0)"] = ControlAnchor {0, 0, 0, 0};
        parser->positions[u"BR(0,0)"] = ControlAnchor {0, 0, 256, 256};
        // The pages template: pages without pages of their own, whose tabs are test elements.
        tab = AddLook(u"tab");
        // The browser the pages show needs its row template.
        AddLook(u"row");
        tab->SetPrefSize(&kTabSize);
        auto pages = Load<ControlPages>(R"(<pages tabStyle="tab"/>)");
        // A fatal failure here ends the setup, and the test framework then skips the test body, so
        // no test runs without the style.
        ASSERT_EQ(loadResult, 0);
        // The key has to match the pages attribute in the markup of the tests; a name that is not
        // stored makes the load fail.
        parser->styles[u"tabs"] = QuellarPtr<ControlInterface>(pages.view());
        delegate = QuellarPtr<RecordingDelegate>(new RecordingDelegate);
    }
    void TearDown() override
    {
        // Released ahead of the base teardown because its records hold counted references to
        // locations and an icon.
        delegate = nullptr;
        SwitchFixture::TearDown();
    }

    HeldControl<ControlBrowserPages> LoadBrowserPages()
    {
        // The load result is checked with a non-fatal expectation, since a fatal one can't be used
        // in a function that returns a value.
        auto control = Load<ControlBrowserPages>(R"(<browserpages property="mainBrowser" position="parent" pages="tabs" item="row"/>)");
        EXPECT_EQ(loadResult, 0);
        control->SetDelegate(delegate.get());
        Attach(control.view(), {0, 0, 200, 200});
        return control;
    }

    // Opens the location and gives the new pages one page (a body) per child location.
    QuellarPtr<PagesInterface> Open(ControlBrowserPages& control, ContentLocationInterface* location,
        std::vector<QuellarPtr<FakeContentLocation>> children)
    {
        QuellarPtr<PagesInterface> pages;
        EXPECT_EQ(control.OpenLocation(location, 0, &pages, 0), 0);
        // If opening failed, pages is null and the loop is skipped; callers get the null back and
        // assert on it before going on.
        for (size_t i = 0; pages && i < children.size(); ++i) {
            auto page = MakeControl<ControlBody>();
            // The title takes a single digit, page 0 to page 9, so it suits at most ten children.
            // The child is handed over as the location of the page, which is how a later open
            // finds this page as its target.
            pages->AddPage(page.view(), UText(u"page " + std::u16string(1, u'0' + i)).get(), children[i].get());
        }
        // Done once after the loop, so the tabs are refreshed with all the pages in place.
        if (pages)
            pages->RefreshTabs();
        return pages;
    }

    static QuellarPtr<FakeContentLocation> NewLocation() { return QuellarPtr<FakeContentLocation>(new FakeContentLocation); }

    static constexpr Size kTabSize {40, 20};
    TestElement* tab = nullptr;
    QuellarPtr<RecordingDelegate> delegate;
};

TEST_F(BrowserPagesTest, TheControlAndItsBrowserTakeTheirNamesFromTheGeometry)
{
    auto control = Load<ControlBrowserPages>(R"(<browserpages property="mainBrowser" position="parent" pages="tabs" item="row"/>)");
    ASSERT_EQ(loadResult, 0);
    const auto tag = ParseDocument(R"(<browserpages property="mainBrowser" position="parent" pages="tabs" item="row"/>)");
    // The names are read only after this call, because they come from the property attribute in
    // the geometry: mainBrowser names the browser itself and, with the class name in front, the
    // control.
    ASSERT_GE(control->LoadGeometry(tag.get(), parser.get()), 0);
    QuellarPtr<QuellarUString> name;
    EXPECT_EQ(FakeSkinParser::Text(control->GetName(name).get()), u"ControlBrowserPages_mainBrowser");
    ASSERT_TRUE(control->browserTemplate());
    EXPECT_EQ(FakeSkinParser::Text(control->browserTemplate()->GetName(name).get()), u"mainBrowser");
    const auto made = Create<ControlInterface>(ControlInterface::kId, 16);
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(made)->GetClassName(), "ControlBrowserPages");
    EXPECT_TRUE(QueryAs<BrowserPagesInterface>(made));
}

TEST_F(BrowserPagesTest, ALoadWithoutAPagesStyleFails)
{
    // Covers a missing pages attribute and one that names an unknown style; both must end in the
    // same error.
    for (const char* xml : {R"(<browserpages position="parent"/>)", R"(<browserpages position="parent" pages="nowhere"/>)"}) {
        SCOPED_TRACE(xml);
        // Cleared per case so that the count of one below belongs to this load alone.
        parser->errors.clear();
        Load<ControlBrowserPages>(xml);
        EXPECT_LT(loadResult, 0);
        ASSERT_EQ(parser->errors.size(), 1u);
        // A search that may match only at position 0, which makes this a prefix test; the rest of
        // the message is left open.
        EXPECT_EQ(parser->errors[0].rfind(u"Can't find style", 0), 0u);
    }
}

// Painted with an offset, as inside an off-screen panel, the black still covers the control.
TEST_F(BrowserPagesTest, AnEmptyControlPaintsBlackWhereItIs)
{
    auto control = LoadBrowserPages();
    const Rect place {20, 20, 60, 60};
    control->SetRect(&place, 0);
    const auto canvas = Create<CanvasInterface>();
    ASSERT_EQ(canvas->Create(100, 100, 1, nullptr, 0), 0);
    const uint32_t white = 0xFFFFFFFF;
    canvas->FillRect(Rect {0, 0, 100, 100}, &white);
    // The offset is subtracted from the place: 20 to 60 becomes 10 to 50 on the canvas. Pixels 10
    // and 49 are the first and last inside. Pixel 55 would be black if the offset were ignored, so
    // its white shows the shift.
    ASSERT_EQ(control->Paint(canvas.get(), 10, 10, nullptr), 0);
    EXPECT_EQ(canvas->GetScanline(10)[10], 0xFF000000u);
    EXPECT_EQ(canvas->GetScanline(49)[49], 0xFF000000u);
    EXPECT_EQ(canvas->GetScanline(55)[55], white);
    EXPECT_EQ(canvas->GetScanline(5)[5], white);
}

TEST_F(BrowserPagesTest, OpeningPutsPagesIntoTheControlThenIntoThePageOfTheLocation)
{
    auto control = LoadBrowserPages();
    const QuellarPtr<CountingLocation> top(new CountingLocation);
    const auto first = NewLocation();
    const auto second = NewLocation();
    // Nothing is shown yet, so the control itself takes these pages, although no page belongs to
    // the location.
    const auto outer = Open(*control, top.get(), {first, second});
    ASSERT_TRUE(outer);
    EXPECT_EQ(top->steps, 4) << "the enumeration ran to its end";
    QuellarPtr<QuellarSmartArray> children;
    control->GetChildren(children);
    ASSERT_EQ(children->Count(), 1);
    QuellarPtr<> only;
    // Both sides are compared as the same interface, since views of one object can have different
    // addresses.
    EXPECT_EQ(QueryAs<PagesInterface>(children->GetAt(only, 0)).get(), outer.get());
    EXPECT_EQ(control->innerPages(), outer.get());

    // A location nobody shows has no target, and an occupied page needs replace.
    EXPECT_EQ(control->OpenLocation(NewLocation().get(), 0, nullptr, 1), -1);
    const auto inner = Open(*control, second.get(), {NewLocation()});
    ASSERT_TRUE(inner);
    QuellarPtr<PagesInterface> again;
    EXPECT_EQ(control->OpenLocation(second.get(), 0, &again, 0), -1);
    EXPECT_FALSE(again);
    EXPECT_EQ(control->OpenLocation(second.get(), 0, &again, 1), 0);
    // The old pages are still held by inner, so their address can't be reused and the comparison
    // is reliable.
    EXPECT_NE(again.get(), inner.get());
    // A null location is refused even when replacing is allowed.
    EXPECT_EQ(control->OpenLocation(nullptr, 0, &again, 1), -1);
}

TEST_F(BrowserPagesTest, SelectingATabReportsThePathFromANewRootInwards)
{
    auto control = LoadBrowserPages();
    const auto first = NewLocation();
    const auto second = NewLocation();
    const auto inside = NewLocation();
    const auto deeper = NewLocation();
    const auto outer = Open(*control, NewLocation().get(), {first, second});
    // Makes the page of second the current one in the outer pages, so the path runs through it.
    outer->SelectPage(1, 0);
    // Drops whatever the selection above reported; the single path expected below must come from
    // the inner selection.
    delegate->paths.clear();
    const auto inner = Open(*control, second.get(), {inside, deeper});
    ASSERT_TRUE(inner);
    inner->SelectPage(1, 0);
    ASSERT_EQ(delegate->paths.size(), 1u);
    const auto& path = delegate->paths[0];
    // Root, second and deeper. The location that the outer pages were opened for is absent, as a
    // new root stands in its place.
    ASSERT_EQ(path.size(), 3u);
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(path[0].get())->GetClassName(), "ContentLocationRoot");
    EXPECT_EQ(path[1].get(), static_cast<InterfaceView*>(second.get()));
    EXPECT_EQ(path[2].get(), static_cast<InterfaceView*>(deeper.get()));
    EXPECT_EQ(delegate->innermost.back(), inner.get());
}

TEST_F(BrowserPagesTest, ABoundTabShowsTheDelegatesIcon)
{
    auto control = LoadBrowserPages();
    // Has to be set before the open, which already asks the delegate for the tab's icon.
    delegate->icon = Create<ImageSurfaceInterface>();
    const auto first = NewLocation();
    const auto pages = Open(*control, NewLocation().get(), {first});
    ASSERT_TRUE(pages);
    ASSERT_EQ(delegate->iconsAsked.size(), 1u);
    EXPECT_EQ(delegate->iconsAsked[0], first.get());
    auto* bar = static_cast<ControlPages*>(pages.get())->tabBar();
    ASSERT_EQ(bar->rows().size(), 1u);
    // The list keeps each row inside a translator of its own.
    QuellarPtr<QuellarSmartArray> inside;
    QueryAs<ChildListInterface>(bar->rows()[0].row)->GetChildren(inside);
    ASSERT_TRUE(inside);
    QuellarPtr<> held;
    // The cast is unchecked and relies on the tab template being a test element. The array entry
    // in held keeps the row alive once the temporary pointer is gone.
    auto* row = static_cast<TestElement*>(QueryAs<ControlInterface>(inside->GetAt(held, 0)).get());
    ASSERT_STREQ(row->GetClassName(), "MobileGlyphPosition");
    const auto heard = std::find_if(row->heard.begin(), row->heard.end(),
        [](const TestElement::Heard& h) { return h.name == u"tabIcon.image"; });
    // Fatal, because the next line dereferences the iterator.
    ASSERT_NE(heard, row->heard.end());
    EXPECT_EQ(heard->value, static_cast<InterfaceView*>(delegate->icon.get()));
}

TEST_F(BrowserPagesTest, LeavingTheHostForgetsTheDelegateAndTheTemplates)
{
    auto control = LoadBrowserPages();
    const auto first = NewLocation();
    const auto pages = Open(*control, NewLocation().get(), {first});
    control->SetHost(nullptr);
    // Drops the fixture's own list of attached controls; control and pages are still held here, so
    // the calls below reach live objects.
    attached.clear();
    EXPECT_FALSE(control->browserTemplate());
    EXPECT_EQ(control->innerPages(), nullptr);
    // Called directly to imitate a selection after the host is gone. The paths were not cleared
    // earlier, so the empty list also shows that opening reported nothing.
    control->OnPageSelected(pages.get(), 0);
    EXPECT_TRUE(delegate->paths.empty());
    // With the template gone, showing the browser still returns 0.
    EXPECT_EQ(control->ShowBrowser(), 0);
}

} // namespace
