/*
 * Drives a browser, a scrolling list whose rows are copies of skin templates bound to item
 * records. Show loads a browser, gives it a listener and records, resets it and sends the host
 * notification after which rows are examined. The recording rows note the properties pushed to
 * them, so a test can compare names, order and values, while row heights tell which template was
 * chosen. Other tests cover wrapped text heights, row pooling, scrolling, peers that repeat calls,
 * and copies. Browsers created next to the fixture's own must be detached by the test that made
 * them.
 */
#include "controls/ControlBrowser.h"
#include "controls/ControlText.h"
#include "controls/ControlTranslator.h"
#include "kernel/control/ScrollBarInterface.h"
#include "tests/controls/FrameFixture.h"
#include "tests/controls/RecordingRow.h"
#include "tests/support/FakeContentLocation.h"
#include "tests/support/RecordingListeners.h"
#include "tests/ui/CanvasTestDoubles.h"

#include <string>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

using Attributes = std::initializer_list<std::pair<const char16_t*, const char16_t*>>;
using Names = std::vector<std::u16string>;

// The wrapper style: a text control whose font is 10 pixels high and whose preferred height is
// 10 pixels a line of the "template.text" it was given.
class FakeWrapper final
    : public MobileGlyphPosition
    , public TextControlInterface {
public:
    // The text interface is built on the reference block of the first base, so both faces of the
    // object share one count. That needs MobileGlyphPosition to stay first in the base list, since
    // bases are constructed in that order.
    FakeWrapper()
        : TextControlInterface(ownRefBlock())
        , font_(static_cast<FontInterface*>(new FakeFont(10)))
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == TextControlInterface::kId)
            return static_cast<TextControlInterface*>(this);
        return MobileGlyphPosition::QueryInterface(id);
    }
    // There is no copy to be had: the tests read heard and rects from this very object, so the
    // browser has to measure with the style itself.
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override { return out = nullptr; }
    const char16_t* GetTag() override { return u"text"; }
    ResultCode SetRect(const Rect* r, int32_t flag) override
    {
        rects.push_back(*r);
        return MobileGlyphPosition::SetRect(r, flag);
    }
    // Logs the call as name=value, with "<null>" for a null value or one that is not a string. The
    // browser's handling of the wrapper can then be compared as a list.
    ResultCode OnPropertyChanged(QuellarUString* name, InterfaceView* value) override
    {
        const auto text = QueryAs<QuellarUString>(value);
        heard.push_back(FakeSkinParser::Text(name) + u"=" + (text ? FakeSkinParser::Text(text.get()) : u"<null>"));
        lines_ = 0;
        // Adds one at every line feed and one at the end of the text: "one\ntwo\nthree" gives 3
        // and an empty string 1. A null text skips the loop and leaves 0.
        for (int32_t i = 0; text && i <= text->length(); ++i)
            lines_ += i == text->length() || text->text()[i] == u'\n' ? 1 : 0;
        return 0;
    }
    Size* GetPrefSize(Size* out) override
    {
        *out = Size{150, lines_ * 10};
        return out;
    }
    QuellarPtr<>& GetFont(QuellarPtr<>& out) override { return out = font_; }

    std::vector<Rect> rects;
    Names heard;

private:
    QuellarPtr<> font_;
    int32_t lines_ = 0;
};

// A scroll bar that may be told to be moving; it counts the stops.
class MovingBar final
    : public MobileGlyphPosition
    , public ScrollBarInterface {
public:
    MovingBar()
        : ScrollBarInterface(ownRefBlock())
    {
        const Size pref{10, 0};
        SetPrefSize(&pref);
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == ScrollBarInterface::kId)
            return static_cast<ScrollBarInterface*>(this);
        return MobileGlyphPosition::QueryInterface(id);
    }
    // A copy starts afresh with moving and stops at 0. A test that wants to move the bar must
    // therefore fetch the one the browser shows, not the fixture's.
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override
    {
        auto* copy = new (std::nothrow) MovingBar;
        out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
        return out;
    }
    const char16_t* GetTag() override { return u"slider"; }
    int32_t IsMoving() override { return moving; }
    ResultCode Stop() override
    {
        ++stops;
        return 0;
    }
    int32_t GetCurrentPosition() override { return 0; }
    int32_t IsArrowsOnly() override { return 0; }

    int32_t moving = 0;
    int32_t stops = 0;
};

// Browsers at {0, 0, 200, 100} whose rows are RecordingRows: "row" 200 x 30, "sep" 200 x 5,
// "head" 200 x 12, "text" 200 x 25, "blog" 200 x 40, "mark" 200 x 35, with the wrapper "wrap"; the
// glyph server measures every unit 10 pixels wide.
class BrowserControlTest : public FrameFixture {
protected:
    // Offers the recording glyph server through an extra module, so that text is measured in fixed
    // widths and the measurements are counted. Tests reach the instance through
    // RecordingGlyphServer::last.
    void BeforeInitialize(ClassRegistry& registry) override
    {
        FrameFixture::BeforeInitialize(registry);
        auto module = QuellarPtr<TestModule>(new TestModule);
        module->Add(GlyphServerInterface::kId, &MakeObject<RecordingGlyphServer>);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }
    void SetUp() override
    {
        FrameFixture::SetUp();
        for (const auto& [name, height] : {std::pair{u"row", 30}, {u"sep", 5}, {u"head", 12}, {u"text", 25},
                 {u"blog", 40}, {u"mark", 35}, {u"other", 17}, {u"own", 50}}) {
            auto shape = HeldControl<RecordingRow>(new RecordingRow(Size{200, height}));
            // The parser's reference keeps the template alive after the local handle goes at the
            // end of the loop body.
            parser->styles[name] = QuellarPtr<ControlInterface>(shape.view());
        }
        wrapper = HeldControl<FakeWrapper>(new FakeWrapper);
        parser->styles[u"wrap"] = QuellarPtr<ControlInterface>(wrapper.view());
        parser->styles[u"vmoving"] = QuellarPtr<ControlInterface>(bar.view());
        listener = QuellarPtr<RecordingBrowserListener>(new RecordingBrowserListener);
    }
    // The browser goes first, then the styles it was loaded with, and the base fixture last.
    void TearDown() override
    {
        browser = {};
        wrapper = {};
        bar = {};
        FrameFixture::TearDown();
    }

    // Loads and attaches a browser but gives it no records and no listener. It is also used for a
    // second browser next to the fixture's own, which the test must detach itself.
    HeldControl<ControlBrowser> LoadBrowser(Attributes extra = {}, const Rect& r = {0, 0, 200, 100})
    {
        HeldControl<ControlBrowser> made = MakeControl<ControlBrowser>();
        auto tag = Tag({{u"item", u"row"}, {u"separator", u"sep"}, {u"groupHeader", u"head"}, {u"text", u"text"},
            {u"blog", u"blog"}, {u"bookmark", u"mark"}, {u"wrapper", u"wrap"}, {u"wrapperPlus", u"6"},
            {u"wrapperMinus", u"4"}});
        // Comes after the defaults, so a test can override one of them, as the copy test does with
        // wrapperPlus.
        for (const auto& [name, value] : extra)
            tag->SetAttribute(name, UText(value).get());
        EXPECT_EQ(made->LoadAttributes(tag.get(), parser.get()), 0);
        made->SetContext(host->services.get(), 1);
        Attach(made, r);
        return made;
    }
    // A browser showing the records.
    void Show(const std::vector<QuellarPtr<BrowserItemInterface>>& records, Attributes extra = {})
    {
        browser = LoadBrowser(extra);
        browser->SetListener(listener.get());
        browser->SetItems(Array(records).get());
        // New records need the reset and then notification 2 from the host's services; the tests
        // look at the rows after both.
        browser->Reset(0);
        host->services->Notify(2);
    }
    static QuellarPtr<QuellarSmartArray> Array(const std::vector<QuellarPtr<BrowserItemInterface>>& records)
    {
        auto array = Create<QuellarSmartArray>();
        for (const auto& record : records)
            array->Add(record.get());
        return array;
    }
    // The defaults make a plain item that cannot be focused. Group -1 means that the record
    // belongs to no group.
    static QuellarPtr<BrowserItemInterface> Record(int32_t kind = 1, int32_t flags = 0, int32_t group = -1)
    {
        auto record = Create<BrowserItemInterface>();
        record->SetKind(kind);
        record->SetFlags(flags);
        record->SetGroup(group);
        return record;
    }
    // A null argument is passed on as null, not as an empty string, so a test can tell the two
    // apart in what the row is told.
    static QuellarPtr<BrowserItemInterface> Texts(int32_t kind, const char16_t* main, const char16_t* one = nullptr,
        const char16_t* two = nullptr)
    {
        auto record = Record(kind);
        record->SetMainText(main ? UText(main).get() : nullptr);
        record->SetText1(one ? UText(one).get() : nullptr);
        record->SetText2(two ? UText(two).get() : nullptr);
        return record;
    }
    static QuellarPtr<ControlInterface> Style(FakeSkinParser& parser, const char16_t* name)
    {
        return parser.styles[name];
    }

    // The item control of the row that shows the record, null when it has none.
    RecordingRow* RowItem(ControlBrowser& shown, int32_t index)
    {
        for (const auto& entry : shown.rows()) {
            QuellarPtr<QuellarSmartArray> children;
            QuellarPtr<> held;
            // The first child of a list row is the copy of the template. The cast relies on the
            // templates in this fixture being RecordingRows. The pointer returned holds no
            // reference and is good only while the browser keeps that row.
            if (entry.itemIndex == index && QueryAs<ChildListInterface>(entry.row)->GetChildren(children))
                return static_cast<RecordingRow*>(QueryAs<ControlInterface>(children->GetAt(held, 0)).get());
        }
        return nullptr;
    }
    RecordingRow* RowItem(int32_t index) { return RowItem(*browser, index); }
    // The height of the row for a record. Pass alone to learn as well whether the row takes a line
    // to itself.
    int32_t Extent(int32_t index, int32_t* alone = nullptr)
    {
        int32_t ignored = 1;
        return browser->GetRowExtent(index, alone ? alone : &ignored);
    }

    HeldControl<FakeWrapper> wrapper;
    HeldControl<MovingBar> bar{new MovingBar};
    HeldControl<ControlBrowser> browser;
    QuellarPtr<RecordingBrowserListener> listener;
};

TEST_F(BrowserControlTest, ANewRecordBindsItsTextsAndStatesWithoutProgressOrColours)
{
    Show({Record()});
    RecordingRow* row = RowItem(0);
    ASSERT_NE(row, nullptr);
    // The list is compared in order. With no progress and no colours in the record,
    // progress.duration, progress.position and the .color names must be missing, not sent as
    // zeros.
    EXPECT_EQ(row->Names(), (Names{u"thumbnail.mode", u"thumbnail.image", u"thumbnail.image2", u"thumbnail3.image",
        u"progress-epg.state", u"mainText.text", u"highlighted.state", u"listInfo.enabled", u"listPlay.enabled",
        u"text1.text", u"text2.text", u"group.flags"}));
    EXPECT_EQ(row->Told(u"progress-epg.state"), u"off");
    EXPECT_EQ(row->Told(u"mainText.text"), u"<null>");
    EXPECT_EQ(row->Told(u"highlighted.state"), u"false");
    EXPECT_EQ(row->Number(u"group.flags"), 0);
}

TEST_F(BrowserControlTest, ProgressFlagsAndColoursArePushedAsTheRecordHasThem)
{
    auto record = Texts(1, u"main", u"one", u"two");
    // Progress is a share of 65536, which is pushed as the duration, so 32768 stands for half.
    const int32_t half = 32768;
    record->SetProgress(&half);
    record->SetFlags(BrowserItemInterface::kHighlighted | BrowserItemInterface::kPlayEnabled);
    const uint32_t opaqueWhite = 0xFFFFFFFFu;
    const uint32_t unset = 0xFFFFFFu;
    const uint32_t red = 0xFFFF0000u;
    // The colours are for the main text, text1 and text2. 0x00FFFFFF counts as not set, so
    // text1.color is missing from the names below while opaque white is pushed.
    record->SetColors(&opaqueWhite, &unset, &red);
    Show({record});
    RecordingRow* row = RowItem(0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->Names(), (Names{u"thumbnail.mode", u"thumbnail.image", u"thumbnail.image2", u"thumbnail3.image",
        u"progress-epg.state", u"progress.duration", u"progress.position", u"mainText.text", u"highlighted.state",
        u"listInfo.enabled", u"listPlay.enabled", u"text1.text", u"text2.text", u"mainText.color", u"text2.color",
        u"group.flags"}));
    EXPECT_EQ(row->Told(u"progress-epg.state"), u"on");
    EXPECT_EQ(row->Number(u"progress.duration"), 65536);
    EXPECT_EQ(row->Number(u"progress.position"), 32768);
    EXPECT_EQ(row->Told(u"mainText.text"), u"main");
    EXPECT_EQ(row->Told(u"text1.text"), u"one");
    EXPECT_EQ(row->Told(u"highlighted.state"), u"true");
    EXPECT_EQ(row->Told(u"listInfo.enabled"), u"false");
    EXPECT_EQ(row->Told(u"listPlay.enabled"), u"true");
    // Colours travel as signed numbers, so 0xFFFFFFFF arrives as -1 and the expected value needs
    // the same conversion.
    EXPECT_EQ(row->Number(u"mainText.color"), static_cast<int32_t>(opaqueWhite));
    EXPECT_EQ(row->Number(u"text2.color"), static_cast<int32_t>(red));
}

TEST_F(BrowserControlTest, BlogAndTextRowsGetTheirTwoTextsOnly)
{
    // Kind 6 uses text1 as header and text2 as data. Kind 5 sends text1 as data and drops text2.
    // Neither pushes the main text.
    Show({Texts(6, u"main", u"header", u"body"), Texts(5, u"main", u"data", u"unused")});
    ASSERT_NE(RowItem(0), nullptr);
    ASSERT_NE(RowItem(1), nullptr);
    EXPECT_EQ(RowItem(0)->Names(), (Names{u"header.text", u"data.text"}));
    EXPECT_EQ(RowItem(0)->Told(u"header.text"), u"header");
    EXPECT_EQ(RowItem(0)->Told(u"data.text"), u"body");
    EXPECT_EQ(RowItem(1)->Names(), (Names{u"data.text"}));
    EXPECT_EQ(RowItem(1)->Told(u"data.text"), u"data");
}

TEST_F(BrowserControlTest, GroupsAreOutlinedAlongTheListsAxis)
{
    struct Case {
        const char16_t* orientation;
        std::vector<int32_t> groups;
        // In a vertical list an inner row of a group has 28; the first row adds 1 and the last
        // adds 2. In a horizontal list an inner row has 19; the first adds 4 and the last adds 8.
        // A group of one is both first and last: 28 + 1 + 2 = 31. Group 0 is a real group, -1
        // gives 0.
        std::vector<int32_t> flags;
    } const cases[] = {
        {u"vertical", {5, 5, 5}, {29, 28, 30}},
        {u"horizontal", {5, 5, 5}, {23, 19, 27}},
        {u"vertical", {0}, {31}},
        {u"vertical", {-1, 2, -1}, {0, 31, 0}},
    };
    for (const Case& c : cases) {
        std::vector<QuellarPtr<BrowserItemInterface>> records;
        for (int32_t group : c.groups)
            records.push_back(Record(1, 0, group));
        Show(records, {{u"orientation", c.orientation}});
        for (size_t i = 0; i < c.flags.size(); ++i) {
            // Bound directly: a horizontal list shows only its first row of 200.
            auto row = HeldControl<RecordingRow>(new RecordingRow(Size{200, 30}));
            browser->BindRow(static_cast<int32_t>(i), row.view(), 1);
            EXPECT_EQ(row->Number(u"group.flags"), c.flags[i])
                << (std::u16string_view(c.orientation) == u"horizontal" ? "horizontal" : "vertical") << " row " << i;
        }
        // The next round's Show replaces the browser, so this one is taken off the parent and its
        // host first.
        parent->RemoveChild(browser.view(), 0);
        browser->SetHost(nullptr);
    }
}

TEST_F(BrowserControlTest, EachKindHasItsTemplateAndOnlySeparatorsAndOwnViewsTakeALineAlone)
{
    auto own = HeldControl<RecordingRow>(new RecordingRow(Size{200, 50}));
    auto withView = Record(1);
    withView->SetOwnView(own.view());
    auto ownKind = Record(3);
    ownKind->SetOwnView(own.view());
    // Positions 0 to 8 hold the kinds of the same number, 9 an unknown kind, and 10 and 11 the
    // records with a view of their own. Index 12 in the table is past the end and gets no height.
    Show({Record(0), Record(1), Record(2), Record(3), Record(4), Record(5), Record(6), Record(7), Record(8), Record(42),
        withView, ownKind});
    // Kinds 0, 1, 8 and the unknown 42 fall back to the item template of 30. Kind 3 has no
    // template, so without a view its height is 0, and with one it is the view's 50. A plain item
    // with its own view takes the view's height but does not stand alone.
    struct Case {
        int32_t index;
        int32_t extent;
        int32_t alone;
    } const cases[] = {
        {0, 30, 0}, {1, 30, 0}, {2, 5, 1}, {3, 0, 1}, {4, 12, 0}, {5, 25, 0}, {6, 40, 0}, {7, 35, 0}, {8, 30, 0},
        {9, 30, 0}, {10, 50, 0}, {11, 50, 1}, {12, 0, 1},
    };
    for (const Case& c : cases) {
        // Starts at 1, so an expected 0 proves that the call wrote the value.
        int32_t alone = 1;
        EXPECT_EQ(Extent(c.index, &alone), c.extent) << c.index;
        EXPECT_EQ(alone, c.alone) << c.index;
    }
    QuellarPtr<ControlInterface> row;
    EXPECT_FALSE(browser->CreateRow(row, 3)) << "kind 3 without a view of its own gets no row";
    ASSERT_TRUE(browser->CreateRow(row, 10));
    // Two records here name the same view, which could not stand in two places of the list at
    // once.
    EXPECT_NE(row.get(), own.view()) << "rows are copies, never the view itself";
}

TEST_F(BrowserControlTest, DeniedLocalViewsShowTheKindsTemplateExceptForKindThree)
{
    auto own = HeldControl<RecordingRow>(new RecordingRow(Size{200, 50}));
    auto withView = Record(4);
    withView->SetOwnView(own.view());
    auto ownKind = Record(3);
    ownKind->SetOwnView(own.view());
    Show({withView, ownKind, Record(1), Record(2)}, {{u"denyLocalView", u"true"}});
    // Both run-time templates are 17 high. With local views denied they must have no effect, so
    // the item stays at 30 and the separator at 5.
    browser->SetTemplate(1, Style(*parser, u"other").get());
    browser->SetTemplate(0, Style(*parser, u"other").get());
    // The header ignores its own view of 50 and uses the "head" template. Kind 3 has no template
    // to fall back on and keeps its view.
    EXPECT_EQ(Extent(0), 12);
    EXPECT_EQ(Extent(1), 50);
    EXPECT_EQ(Extent(2), 30) << "overrides count only where local views are allowed";
    EXPECT_EQ(Extent(3), 5);
}

TEST_F(BrowserControlTest, RunTimeTemplatesReplaceTheSkinsUntilCleared)
{
    Show({Record(1), Record(2)});
    browser->SetTemplate(1, Style(*parser, u"other").get());
    EXPECT_EQ(Extent(0), 17);
    EXPECT_EQ(Extent(1), 5);
    // These slots are not the kinds: slot 0 replaces the separator's template, which kind 2 uses,
    // and slot 1 the item's.
    browser->SetTemplate(0, Style(*parser, u"other").get());
    EXPECT_EQ(Extent(1), 17);
    browser->SetTemplate(0, nullptr);
    // Clearing a slot that is not in use changes nothing; the item override from slot 1 is still
    // there two lines on.
    browser->SetTemplate(7, nullptr);
    EXPECT_EQ(Extent(1), 5);
    EXPECT_EQ(Extent(0), 17);
    browser->SetTemplate(1, nullptr);
    EXPECT_EQ(Extent(0), 30);
}

TEST_F(BrowserControlTest, WrappedRowsCountTheirLinesOrAskTheWrapper)
{
    // Set before Show, because laying out the rows already measures the texts.
    RecordingGlyphServer::last->unitWidth = 10;
    const auto wrapped = [](const char16_t* text) {
        auto record = Texts(1, text);
        record->SetFlags(BrowserItemInterface::kWrapped);
        return record;
    };
    // 196 pixels are available (200 less wrapperMinus 4); lines are 10 high and wrapperPlus is 6.
    Show({wrapped(u"ab cd"), wrapped(u"a wwwwwwwwwwwwwwwwwwwwwwwww b"), wrapped(nullptr),
        wrapped(u"one two three four five six seven"), wrapped(u"one\ntwo\nthree")});
    // "ab cd" is 50 pixels wide and fits on one line: 10 + 6 = 16. A null text also counts as one
    // line.
    EXPECT_EQ(Extent(0), 16);
    EXPECT_EQ(Extent(1), 36) << "the word wider than the line stands alone";
    EXPECT_EQ(Extent(2), 16);
    // "one two three four" has 18 units, 180 of the 196 pixels, and " five" would pass the limit.
    // That makes two lines, 2 × 10 + 6 = 26.
    EXPECT_EQ(Extent(3), 26);

    // Show has already measured the rows once, so the records of those calls are dropped to see a
    // single one.
    wrapper->heard.clear();
    wrapper->rects.clear();
    // A text with line feeds goes to the wrapper, which answers 10 a line: 3 × 10 + 6 = 36. The
    // browser gives it the available width first, and afterwards sets its text back to null so
    // that it does not hold on to the record's text.
    EXPECT_EQ(Extent(4), 36);
    EXPECT_EQ(wrapper->heard, (Names{u"template.text=one\ntwo\nthree", u"template.text=<null>"}));
    ASSERT_EQ(wrapper->rects.size(), 1u);
    EXPECT_EQ(wrapper->rects[0], (Rect{0, 0, 196, 100}));
}

TEST_F(BrowserControlTest, AShortTextIsNotMeasuredWordByWord)
{
    RecordingGlyphServer::last->unitWidth = 10;
    auto record = Texts(1, u"ab cd");
    record->SetFlags(BrowserItemInterface::kWrapped);
    Show({record});
    // Read after Show, whose layout may have measured something. From here on the height must come
    // out without a single further measurement.
    const int before = RecordingGlyphServer::last->measures;
    EXPECT_EQ(Extent(0), 16);
    EXPECT_EQ(RecordingGlyphServer::last->measures, before);
}

TEST_F(BrowserControlTest, TheProbeAsksForAContextMenuOnlyWhereAllowedAndNotWhileABarGlides)
{
    Show({Record(1, BrowserItemInterface::kFocusable)}, {{u"allowContext", u"true"}, {u"vscroll", u"vmoving"}});
    EXPECT_EQ(browser->Input(20, 20, InputEventType::Probe, 0), ControlTranslator::kContextMenuRequest);
    // x = 250 lies outside the 200 pixel wide browser.
    EXPECT_NE(browser->Input(250, 20, InputEventType::Probe, 0), ControlTranslator::kContextMenuRequest);
    // The browser shows a copy of the "vmoving" style, so the flag has to be set on this object;
    // changing the fixture's bar would have no effect.
    auto* shownBar = static_cast<MovingBar*>(browser->Bar(ControlFrame::Axis::Vertical).get());
    ASSERT_NE(shownBar, nullptr);
    shownBar->moving = 1;
    EXPECT_NE(browser->Input(20, 20, InputEventType::Probe, 0), ControlTranslator::kContextMenuRequest);
    browser->StopScrolling();
    EXPECT_EQ(shownBar->stops, 1);

    // This browser is loaded without allowContext, so the same probe is an ordinary one.
    Show({Record(1)});
    EXPECT_NE(browser->Input(20, 20, InputEventType::Probe, 0), ControlTranslator::kContextMenuRequest);
}

TEST_F(BrowserControlTest, RowEventsReachTheListenerWithTheirRecords)
{
    const auto first = Record(1, BrowserItemInterface::kFocusable);
    const auto second = Record(1, BrowserItemInterface::kFocusable);
    Show({first, second});
    ASSERT_EQ(browser->rows().size(), 2u);
    // A reference of its own keeps the row alive while its events are handled.
    const QuellarPtr<ControlInterface> row = browser->rows()[1].row;
    // The order of the names matters: the action number reported to the listener is the position
    // in this list, from 0 for a click on the item to 3 for its activation.
    for (const char16_t* name : {u"listItem.click", u"listInfo.click", u"listPlay.click", u"listItem.activated"})
        browser->SetLocalProperty(row.get(), UText(name).get(), nullptr);
    ASSERT_EQ(listener->actions.size(), 4u);
    for (int32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(listener->actions[i].action, i);
        EXPECT_EQ(listener->actions[i].index, 1);
        EXPECT_EQ(listener->actions[i].item, second.get());
        EXPECT_EQ(listener->actions[i].browser, browser->browserView());
    }
    // The events came from the second row, and that row is now the current one as well.
    EXPECT_EQ(browser->GetCurrentIndex(), 1);
    browser->IssueListCommand();
    ASSERT_EQ(listener->listCommands.size(), 1u);
    EXPECT_EQ(listener->listCommands[0], browser->browserView());

    // Without a listener both calls still work and simply reach nobody, so the counts stay as they
    // were.
    browser->SetListener(nullptr);
    browser->OnItemClick(0);
    browser->IssueListCommand();
    EXPECT_EQ(listener->actions.size(), 4u);
    EXPECT_EQ(listener->listCommands.size(), 1u);
}

// The list hands a pooled row to whichever record takes one, so only rows of the item template
// are pooled: a group header's row has a template of its own.
TEST_F(BrowserControlTest, OnlyRowsThatCanShowAnotherRecordArePooled)
{
    auto own = HeldControl<RecordingRow>(new RecordingRow(Size{200, 50}));
    auto withView = Record(1);
    withView->SetOwnView(own.view());
    Show({Record(1), Record(2), Record(3), withView, Record(4)});
    // In order: plain item, separator, kind 3, item with its own view, group header, and an index
    // past the end, which is answered like a plain item.
    const std::vector<int32_t> expected{1, 0, 0, 0, 0, 1};
    for (int32_t index = 0; index < 6; ++index) {
        EXPECT_EQ(browser->CanTakeFromPool(index), expected[index]) << index;
        EXPECT_EQ(browser->CanRecycleRow(index, nullptr), expected[index]) << index;
    }
    // Five records were shown, but only one of their rows may wait for another record; the others
    // are dropped.
    browser->ReleaseAllRows();
    EXPECT_EQ(browser->pooledRows(), 1u) << "the row of the plain item";
}

// Rows that leave the view are reused for the records that enter it, while scrolling and after
// new records replace the old ones: each row still shows its own kind's template ("row" is 30
// high, "head" 12).
TEST_F(BrowserControlTest, ReusedRowsKeepTheTemplateOfTheirRecordsKind)
{
    // Compares the height of the control really shown with the height computed from the record, so
    // a row reused with the wrong template gives 30 against 12 or the reverse. An ASSERT in here
    // leaves just this lambda, and the calling loop goes on to the next position.
    const auto expectTemplates = [&](const char* when) {
        ASSERT_FALSE(browser->rows().empty()) << when;
        for (const auto& entry : browser->rows()) {
            RecordingRow* item = RowItem(entry.itemIndex);
            ASSERT_TRUE(item) << when;
            Size pref{0, 0};
            item->GetPrefSize(&pref);
            EXPECT_EQ(pref.height, Extent(entry.itemIndex)) << when << ", record " << entry.itemIndex;
        }
    };
    std::vector<QuellarPtr<BrowserItemInterface>> records;
    for (int32_t i = 0; i < 24; ++i)
        records.push_back(Record(i % 4 == 0 ? BrowserItemInterface::kGroupHeader : BrowserItemInterface::kItem));
    Show(records);
    // A step of 20 is less than an item's 30, so rows leave and enter a few at a time. Six headers
    // and 18 items are 6 × 12 + 18 × 30 = 612 high, so 500 comes close to the end of the scroll
    // range for a view of 100.
    for (int32_t position = 0; position <= 500; position += 20) {
        browser->SetLocalProperty(nullptr, UText(u"vertical.position").get(), Number(position).get());
        expectTemplates("scrolled");
    }
    std::vector<QuellarPtr<BrowserItemInterface>> shifted;
    // Headers now fall on every third record from index 1 instead of every fourth from 0. Record 0
    // turns from header to item and record 1 from item to header, so keeping a row by its index
    // would show the wrong template.
    for (int32_t i = 0; i < 24; ++i)
        shifted.push_back(Record(i % 3 == 1 ? BrowserItemInterface::kGroupHeader : BrowserItemInterface::kItem));
    browser->SetItems(Array(shifted).get());
    browser->Reset(0);
    host->services->Notify(2);
    for (int32_t position = 0; position <= 500; position += 20) {
        browser->SetLocalProperty(nullptr, UText(u"vertical.position").get(), Number(position).get());
        expectTemplates("with new records");
    }
}

TEST_F(BrowserControlTest, OnlyFocusableRecordsMayBecomeCurrent)
{
    Show({Record(1), Record(1, BrowserItemInterface::kFocusable), Record(2)});
    EXPECT_EQ(browser->CanFocusItem(0), 0);
    EXPECT_EQ(browser->CanFocusItem(1), 1);
    EXPECT_EQ(browser->CanFocusItem(3), 0);
    // Record 0 cannot be focused, so the request ends at the next record that can.
    browser->SetCurrentIndex(0, 0, 0, 0);
    EXPECT_EQ(browser->GetCurrentIndex(), 1);
}

TEST_F(BrowserControlTest, TheCellComesFromTheRecordsLocation)
{
    // The three locations answer with a size and flags, with flags but size 0, and with nothing.
    // The fourth record has no location.
    const QuellarPtr<FakeContentLocation> sized(new FakeContentLocation);
    sized->cell = LocationViewItems{120, 1};
    const QuellarPtr<FakeContentLocation> flagsOnly(new FakeContentLocation);
    flagsOnly->cell = LocationViewItems{0, 5};
    const QuellarPtr<FakeContentLocation> silent(new FakeContentLocation);
    std::vector<QuellarPtr<BrowserItemInterface>> records;
    for (ContentLocationInterface* location : {static_cast<ContentLocationInterface*>(sized.get()),
             static_cast<ContentLocationInterface*>(flagsOnly.get()), static_cast<ContentLocationInterface*>(silent.get()),
             static_cast<ContentLocationInterface*>(nullptr)}) {
        records.push_back(Record(1));
        records.back()->SetLocation(location);
    }
    Show(records, {{u"multiRow", u"64"}});
    struct Case {
        int32_t index;
        ListCell cell;
    } const cases[] = {{0, {120, 1}}, {1, {64, 5}}, {2, {64, 3}}, {3, {64, 3}}, {9, {64, 3}}};
    for (const Case& c : cases) {
        // Filled with values that no case expects, so a cell left unwritten fails the checks.
        ListCell cell{-1, 99};
        browser->GetItemCell(c.index, &cell);
        EXPECT_EQ(cell.size, c.cell.size) << c.index;
        EXPECT_EQ(cell.flags, c.cell.flags) << c.index;
    }
    // Proves that the silent location was really asked, and that its default cell is not the
    // result of skipping it.
    EXPECT_GT(silent->cellQueries, 0);
}

TEST_F(BrowserControlTest, TheVisibleRangeFollowsTheScrollPosition)
{
    std::vector<QuellarPtr<BrowserItemInterface>> records(10);
    for (auto& record : records)
        record = Record(1);
    Show(records);
    int32_t first = -1;
    int32_t last = -1;
    browser->GetVisibleRange(&first, &last);
    EXPECT_EQ(first, 0);
    // The last index is one past the visible rows: row 3 covers 90 to 120 and is partly in the
    // view of 100.
    EXPECT_EQ(last, 4);
    browser->SetLocalProperty(nullptr, UText(u"vertical.position").get(), Number(45).get());
    browser->GetVisibleRange(&first, &last);
    EXPECT_EQ(first, 1);
    // The view now covers 45 to 145. Row 1 (30 to 60) is the first it touches and row 4 (120 to
    // 150) the last, so the range ends at 5.
    EXPECT_EQ(last, 5);
}

TEST_F(BrowserControlTest, StateChangesAreRepeatedOnThePeerButNotThePeerItself)
{
    Show({Record(1, BrowserItemInterface::kFocusable), Record(1, BrowserItemInterface::kFocusable)});
    HeldControl<ControlBrowser> other = LoadBrowser({}, {0, 100, 200, 200});
    // The link goes one way: calls on browser are repeated on other, and other gets no peer from
    // it, as checked below.
    browser->SetPeer(other->browserView());
    const auto records = Array({Record(1, BrowserItemInterface::kFocusable), Record(1, BrowserItemInterface::kFocusable),
        Record(1, BrowserItemInterface::kFocusable)});
    browser->SetItems(records.get());
    browser->SetListener(listener.get());
    browser->Reset(0);
    host->services->Notify(2);
    QuellarPtr<QuellarSmartArray> shown;
    // The peer shares the very same array of records, not a copy.
    EXPECT_EQ(other->GetItems(shown).get(), records.get());
    EXPECT_EQ(other->listener().get(), listener.get());
    EXPECT_EQ(other->rows().size(), 3u);
    EXPECT_FALSE(other->peer());

    const auto rowOf = [&](int32_t index) {
        QuellarPtr<ControlInterface> found;
        for (const auto& entry : other->rows())
            found = entry.itemIndex == index ? entry.row : found;
        return found;
    };
    // Holding the old row keeps its memory in use, so the new row cannot get the same address and
    // the comparison of pointers below is meaningful.
    const QuellarPtr<ControlInterface> before = rowOf(2);
    ASSERT_TRUE(before);
    browser->RefreshItem(2, 0);
    EXPECT_TRUE(rowOf(2));
    EXPECT_NE(rowOf(2).get(), before.get()) << "the peer made the row anew";
    browser->Reload(1, 0, 0, 0);
    EXPECT_EQ(other->GetCurrentIndex(), 1);

    // Two browsers that name each other do not pass a call back and forth for ever.
    other->SetPeer(browser->browserView());
    browser->Reset(0);
    // The call is made on the other side this time and must reach browser through the second link.
    other->SetListener(nullptr);
    EXPECT_FALSE(browser->listener());
    // Takes the link back out before the second browser is detached, so that it no longer names
    // the first.
    other->SetPeer(nullptr);
    parent->RemoveChild(other.view(), 0);
    other->SetHost(nullptr);
}

TEST_F(BrowserControlTest, ACopyKeepsTemplatesAndCopiesOfTheRecordsButNoListenerOrPeer)
{
    const auto record = Texts(1, u"main");
    Show({record, Record(2)}, {{u"wrapperPlus", u"9"}, {u"allowContext", u"true"}});
    HeldControl<ControlBrowser> other = LoadBrowser({}, {0, 100, 200, 200});
    browser->SetPeer(other->browserView());
    browser->SetTemplate(1, Style(*parser, u"other").get());

    QuellarPtr<ControlInterface> cloned;
    ASSERT_TRUE(browser->Clone(cloned));
    // The class is reached through its own browser interface rather than cast from the control
    // pointer. The pointer holds no reference; cloned keeps the object alive.
    auto* copy = static_cast<ControlBrowser*>(QueryAs<BrowserInterface>(cloned).get());
    EXPECT_EQ(std::u16string(cloned->GetTag()), u"browser");
    EXPECT_FALSE(copy->listener());
    EXPECT_FALSE(copy->peer());
    EXPECT_EQ(copy->wrapperPlus(), 9);
    EXPECT_TRUE(copy->allowContext());
    QuellarPtr<QuellarSmartArray> items;
    copy->GetItems(items);
    ASSERT_EQ(items->Count(), 2);
    QuellarPtr<> held;
    const auto copied = QueryAs<BrowserItemInterface>(items->GetAt(held, 0));
    ASSERT_TRUE(copied);
    // The records are duplicated, so a later change to one browser's record does not show up in
    // the other, although the texts start out equal.
    EXPECT_NE(copied.get(), record.get());
    UStringPtr text;
    EXPECT_EQ(FakeSkinParser::Text(copied->GetMainText(text).get()), u"main");
    int32_t alone = 0;
    EXPECT_EQ(copy->GetRowExtent(0, &alone), 30) << "the skin's item template, not the run-time one";
    EXPECT_EQ(copy->GetRowExtent(1, &alone), 5);
    // A copy's children are attached to it until it is detached.
    cloned->SetHost(nullptr);
    // The second browser is a local of this test and is not covered by TearDown, so it is detached
    // here while parent and host exist.
    parent->RemoveChild(other.view(), 0);
    other->SetHost(nullptr);
}

TEST_F(BrowserControlTest, AnEmptyBrowserHasNoRowsAndCallsNobody)
{
    Show({});
    EXPECT_TRUE(browser->rows().empty());
    // Index 0 is already past the end of an empty list and -1 is before its start; both must be
    // dropped without reaching the listener.
    browser->OnItemClick(0);
    browser->OnItemActivated(-1);
    EXPECT_TRUE(listener->actions.empty());
    // Tells whether the browser is subscribed to the host's services at the moment. Subscribing by
    // hand changes the answer to 1, and the subscription is undone again before the fixture is
    // torn down.
    EXPECT_EQ(browser->IsServiceListener(), 0);
    host->services->Subscribe(browser->notifyView(), 0);
    EXPECT_EQ(browser->IsServiceListener(), 1);
    host->services->Unsubscribe(browser->notifyView(), 0);
}

} // namespace
