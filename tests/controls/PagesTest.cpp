/*
 * Checks the tabbed pages control from outside: how it loads from skin markup, splits its
 * rectangle with the tab bar, sizes its tabs, keeps added pages in step with their objects, and
 * selects a page by tap or by property. Most tests follow one path: define the tab style, load the
 * markup, look at loadResult, attach the control to give it a rectangle, then act on it. What the
 * control reports goes into a recording listener whose vectors the test reads afterwards. The
 * fixture's parser, held list and host are shared state, so the style and fonts must be set before
 * the load that looks them up.
 */
#include "controls/ControlBody.h"
#include "controls/ControlPages.h"
#include "controls/ControlsClasses.h"
#include "tests/controls/SwitchFixture.h"
#include "tests/support/FakeContentLocation.h"
#include "tests/support/FakeObject.h"
#include "tests/ui/CanvasTestDoubles.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

// Hears what a pages control tells its listener.
class RecordingPagesListener final
    : public ObjectBase
    , public PagesListenerInterface {
public:
    // ObjectBase is listed first among the bases and so is constructed first; its reference block
    // is therefore ready when it is passed on to the interface base.
    RecordingPagesListener()
        : PagesListenerInterface(ownRefBlock())
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // Both accepted ids give the same pointer, and no reference is added here.
        return id == PagesListenerInterface::kId || id == kAnyInterfaceId ? this : nullptr;
    }

    ResultCode OnPageSelected(PagesInterface* pages, int32_t index) override
    {
        selectedBy.push_back(pages);
        selected.push_back(index);
        return 0;
    }
    ResultCode OnTabBound(PagesInterface*, int32_t index, ControlInterface*, int32_t) override
    {
        bound.push_back(index);
        return 0;
    }

    // Filled in step with selected, one entry per notification. The pointers are raw and hold no
    // reference, so they are good for comparing only.
    std::vector<PagesInterface*> selectedBy;
    std::vector<int32_t> selected;
    std::vector<int32_t> bound;
};

// Pages "one" and "two" under a tab bar whose tabs are plain bodies of a chosen preferred size.
class PagesTest : public SwitchFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        SwitchFixture::BeforeInitialize(registry);
        RegisterControlsClasses(registry);
    }

    void SetUp() override
    {
        SwitchFixture::SetUp();
        AddPage(u"one", u"a");
        AddPage(u"two", u"b");
        listener = QuellarPtr<RecordingPagesListener>(new RecordingPagesListener);
    }
    void TearDown() override
    {
        // The test's own reference to the listener goes before the base fixture is torn down.
        listener = nullptr;
        SwitchFixture::TearDown();
    }

    // Replaces the "tab" style on each call, so a loop over cases can call it again with another
    // size. It must run before the load, because the markup finds the style by this name.
    void AddTab(Size preferred)
    {
        auto tab = MakeControl<ControlBody>();
        tab->SetPrefSize(&preferred);
        parser->styles[u"tab"] = QuellarPtr<ControlInterface>(tab.view());
        held.push_back(QuellarPtr<ControlInterface>(tab.view()));
    }

    // Only loads: the outcome is left in loadResult, and the control has no rectangle until the
    // test attaches it. Attributes passed in replace the default, so they must name the tab style
    // themselves.
    HeldControl<ControlPages> LoadPages(std::string_view attributes = R"(tabStyle="tab")")
    {
        return Load<ControlPages>("<pages " + std::string(attributes) + R"(><state name="one"/><state name="two"/></pages>)");
    }

    // Taps the tab of the item, as its row's button reports it to the tab bar.
    ResultCode Tap(ControlTabBar& bar, int32_t index)
    {
        // Rows are matched by their item index, not by their position in the list. A row must
        // already exist for the tap to work, so the tabs have to be refreshed first.
        for (const auto& entry : bar.rows()) {
            if (entry.itemIndex == index)
                return bar.SetProperty(entry.row.get(), UText(u"listItem.click").get(), nullptr);
        }
        // The tests ignore the returned -1, so this recorded failure is what makes a missing row
        // show up.
        ADD_FAILURE() << "no tab row for " << index;
        return -1;
    }

    QuellarPtr<RecordingPagesListener> listener;
};

TEST_F(PagesTest, TheSkinMakesPagesAtTheirIndex)
{
    // Asks by index instead of by type, so moving the class to another index fails here.
    const auto made = Create<ControlInterface>(ControlInterface::kId, 17);
    ASSERT_TRUE(made);
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(made)->GetClassName(), "ControlPages");
    EXPECT_EQ(std::u16string(made->GetTag()), u"pages");
    EXPECT_TRUE(QueryAs<PagesInterface>(made));
    EXPECT_TRUE(made->QueryInterface(SwitcherInterface::kId));
}

TEST_F(PagesTest, TappingAnotherTabSelectsItsPageAndTheCurrentTabNothing)
{
    AddTab({40, 20});
    auto pages = LoadPages();
    ASSERT_EQ(loadResult, 0);
    pages->SetListener(listener.get());
    Attach(pages.view(), {0, 0, 200, 100});
    pages->RefreshTabs();
    ControlTabBar& bar = *pages->tabBar();
    // The tabs exist now but none is current yet; -1 stands for that.
    EXPECT_EQ(bar.GetCurrentIndex(), -1);
    ASSERT_EQ(pages->SelectPage(0, 0), 0);
    // Forgets what selecting page 0 from code may have reported, so that only taps count below.
    // The bound list is kept for the last check.
    listener->selected.clear();
    listener->selectedBy.clear();

    Tap(bar, 0);
    EXPECT_TRUE(listener->selected.empty());
    Tap(bar, 1);
    EXPECT_EQ(listener->selected, (std::vector<int32_t> {1}));
    EXPECT_EQ(listener->selectedBy, (std::vector<PagesInterface*> {pages->pagesView()}));
    EXPECT_EQ(bar.GetCurrentIndex(), 1);
    EXPECT_EQ(pages->GetCurrentPage(), 1);
    EXPECT_FALSE(listener->bound.empty()) << "the listener hears of the tabs being bound";
}

// The loader hands a control its context before its attributes, and nothing calls RefreshTabs
// for a skin's pages: their tabs come with the refresh after the layout, like any list's rows.
TEST_F(PagesTest, PagesFromTheSkinShowTheirTabsAfterLayoutAndRefresh)
{
    AddTab({40, 20});
    auto pages = MakeControl<ControlPages>();
    pages->SetContext(host->services.get(), 0);
    const auto tag = ParseDocument(R"(<pages tabStyle="tab"><state name="one"/><state name="two"/></pages>)");
    ASSERT_EQ(pages->LoadAttributes(tag.get(), parser.get()), 0);
    held.push_back(QuellarPtr<ControlInterface>(pages.view()));
    Attach(pages.view(), {0, 0, 200, 100});
    host->Refresh();

    std::vector<int32_t> tabs;
    for (const auto& entry : pages->tabBar()->rows())
        tabs.push_back(entry.itemIndex);
    // Only the set of bound items matters here, not the order in which the rows are listed.
    std::sort(tabs.begin(), tabs.end());
    EXPECT_EQ(tabs, (std::vector<int32_t> {0, 1}));
}

TEST_F(PagesTest, TheTabBarTakesTheTopAndThePagesTheRest)
{
    // The bar's height is the style's preferred height if there is one, else the font's, else 30.
    // With 24, the attached rectangle from 10 to 110 splits into a bar from 10 to 34 and pages
    // from 34 to 110.
    struct Case {
        const char* name;
        int32_t preferredHeight;
        bool font;
        int32_t barHeight;
    };
    const Case cases[] = {
        {"the style's height", 24, true, 24},
        {"no height and no font", 0, false, 30},
        {"no height: the font's", 0, true, 20},
    };
    parser->fonts[u"f"] = QuellarPtr<>(static_cast<FontInterface*>(new FakeFont(20)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddTab({40, c.preferredHeight});
        auto pages = LoadPages(c.font ? R"(tabStyle="tab" tabFont="f")" : R"(tabStyle="tab")");
        ASSERT_EQ(loadResult, 0);
        Attach(pages.view(), {0, 10, 200, 110});
        EXPECT_EQ(pages->tabBar()->rect(), (Rect {0, 10, 200, 10 + c.barHeight}));
        EXPECT_EQ(pages->rect(), (Rect {0, 10 + c.barHeight, 200, 110}));
        Rect content {};
        pages->GetContentRect(&content);
        // The content rectangle still starts at the top of the whole area, above the pages' own
        // rectangle, so it takes in the bar.
        EXPECT_EQ(content.top, 10);
    }
}

// With a tab font the caption's width plus the add-on makes a tab; without, the style's width.
// Pages that were never attached go with their last reference, the added page's object with them.
TEST_F(PagesTest, TabWidthsComeFromCaptionsOrTheStyle)
{
    struct Case {
        const char* name;
        const char* attributes;
        int32_t preferredWidth;
        int32_t width;
    };
    // The 10 stands in for a width of nothing and is not a margin: an empty caption with an add-on
    // of 12 gives 12, not 22. Without a font the caption plays no part, and the style's 40 is used
    // as it is.
    const Case cases[] = {
        {"an empty caption without add-on", R"(tabStyle="tab" tabFont="f")", 40, 10},
        {"an empty caption with add-on", R"(tabStyle="tab" tabFont="f" tabTextSizeAddon="12")", 40, 12},
        {"no font: the style's width", R"(tabStyle="tab")", 40, 40},
        {"no font, no width", R"(tabStyle="tab")", 0, 10},
    };
    parser->fonts[u"f"] = QuellarPtr<>(static_cast<FontInterface*>(new FakeFont(20)));
    std::atomic<int> objectsGone {0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddTab({c.preferredWidth, 20});
        {
            auto pages = LoadPages(c.attributes);
            ASSERT_EQ(loadResult, 0);
            const QuellarPtr<> object((new FakeObject("PageObject", 0, {}, &objectsGone))->mainView());
            ASSERT_EQ(pages->AddPage(nullptr, UText(u"").get(), object.get()), 0);
            // The markup's two states take indexes 0 and 1, so the page just added, with its empty
            // caption, is 2.
            EXPECT_EQ(pages->tabBar()->GetRowExtent(2, nullptr), c.width);
            // Takes the pages out of the fixture's list, so that the end of this block drops the
            // last reference.
            std::erase(held, QuellarPtr<ControlInterface>(pages.view()));
        }
        // The loop variable is a reference into the array, so the difference is the case's index:
        // one object must be gone after the first case and four after the last.
        EXPECT_EQ(objectsGone.load(), &c - cases + 1) << "the pages outlived their last reference";
    }
}

TEST_F(PagesTest, AddedPagesKeepTheirObjectsAlignedWithTheNames)
{
    AddTab({40, 20});
    auto pages = LoadPages();
    ASSERT_EQ(loadResult, 0);
    const QuellarPtr<FakeContentLocation> location(new FakeContentLocation);
    // An object that is no content location, to tell the two lookups apart: page 3 has an object
    // but yields no location.
    const auto other = Create<QuellarSmartArray>();
    ASSERT_EQ(pages->AddPage(nullptr, UText(u"three").get(), location.get()), 0);
    ASSERT_EQ(pages->AddPage(nullptr, UText(u"four").get(), other.get()), 0);
    EXPECT_EQ(pages->GetPageCount(), 4);

    QuellarPtr<> object;
    EXPECT_FALSE(pages->GetPageObject(object, 0)) << "a page of the skin has none";
    EXPECT_EQ(pages->GetPageObject(object, 2).get(), static_cast<InterfaceView*>(location.get()));
    EXPECT_EQ(pages->GetPageObject(object, 3).get(), static_cast<InterfaceView*>(other.get()));
    EXPECT_FALSE(pages->GetPageObject(object, 4));
    QuellarPtr<ContentLocationInterface> asLocation;
    EXPECT_EQ(pages->GetPageLocation(asLocation, 2).get(), location.get());
    EXPECT_FALSE(pages->GetPageLocation(asLocation, 3));

    UStringPtr caption;
    EXPECT_EQ(FakeSkinParser::Text(pages->GetCaption(caption, 3).get()), u"four");
    // Index 4 is one past the last page; the caption falls back to a question mark where the
    // object lookup gives null.
    EXPECT_EQ(FakeSkinParser::Text(pages->GetCaption(caption, 4).get()), u"?");

    // The new pages are clones of the tab style, before nothing else.
    QuellarPtr<QuellarSmartArray> children;
    pages->GetChildren(children);
    // Four children for four pages: the tab bar is not counted among them.
    ASSERT_EQ(children->Count(), 4);
    QuellarPtr<> third;
    EXPECT_STREQ(QueryAs<ClassInfoInterface>(children->GetAt(third, 2))->GetClassName(), "ControlBody");

    ASSERT_EQ(pages->RemoveAllPages(), 0);
    EXPECT_EQ(pages->GetPageCount(), 0);
    EXPECT_FALSE(pages->GetPageObject(object, 2));
}

// The names are replaced by their translations at load; without a translator a name is its own
// key, which survives the round trip through the 8-bit code page.
TEST_F(PagesTest, TheStatePropertySelectsByTheNamesAfterTheLoad)
{
    AddTab({40, 20});
    AddPage(u"Über", u"c");
    auto pages = Load<ControlPages>(R"(<pages tabStyle="tab"><state name="one"/><state name="Über"/></pages>)");
    ASSERT_EQ(loadResult, 0);
    UStringPtr caption;
    EXPECT_EQ(FakeSkinParser::Text(pages->GetCaption(caption, 1).get()), u"Über");
    // The name is the first part of the property key used below, "p.state".
    pages->SetName(UText(u"p").get());
    Attach(pages.view());
    SetText(u"p.state", u"Über");
    EXPECT_EQ(pages->GetCurrentPage(), 1);
}

TEST_F(PagesTest, ALoadWithoutAUsableTabStyleFails)
{
    auto missing = LoadPages("");
    EXPECT_EQ(loadResult, -1);
    // A missing attribute fails without a parser error, so the list is still empty and the next
    // load's message is the only one in it.
    EXPECT_TRUE(parser->errors.empty());

    auto undefined = LoadPages(R"(tabStyle="nowhere")");
    EXPECT_LT(loadResult, 0);
    ASSERT_EQ(parser->errors.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the message and leaves its ending open.
    EXPECT_EQ(parser->errors[0].rfind(u"Can't find style", 0), 0u);
}

TEST_F(PagesTest, LeavingTheHostDropsTheTabBarAndTheListener)
{
    AddTab({40, 20});
    auto pages = LoadPages();
    pages->SetListener(listener.get());
    Attach(pages.view());
    ASSERT_NE(pages->tabBar(), nullptr);
    pages->SetHost(nullptr);
    attached.clear();
    EXPECT_EQ(pages->tabBar(), nullptr);
    EXPECT_FALSE(pages->listener());
    // With the tab bar gone a refresh has nothing to do and still reports success.
    EXPECT_EQ(pages->RefreshTabs(), 0);
}

} // namespace
