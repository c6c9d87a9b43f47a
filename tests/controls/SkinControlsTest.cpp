/*
 * Loads small skin documents through the real XML reader and skin loader, then inspects the
 * controls that come out. Most tests fetch the stored body "main" or its first child, check its
 * class, tag or interface, and cast to the concrete control to read the loaded values. Two
 * table-driven tests cover loads that must fail, comparing the error text as well as the result.
 * The last test goes further: it fills a browser with records, lays it out under a root host,
 * paints it and compares the canvas with a stored picture.
 */
#include "controls/Control3D.h"
#include "controls/ControlAnimator.h"
#include "controls/ControlBrowser.h"
#include "controls/ControlCubeAnimation.h"
#include "controls/ControlFocus.h"
#include "controls/ControlFrame.h"
#include "controls/ControlMenu.h"
#include "controls/ControlOSDPanel.h"
#include "kernel/control/ScrollBarInterface.h"
#include "controls/ControlText.h"
#include "tests/controls/SkinFixture.h"
#include "tests/support/PngIO.h"
#include "tests/support/TestRootHost.h"
#include "tests/support/Utf8Text.h"
#include "ui/interfaces/BrowserInterfaces.h"

#include <string>

using namespace quellar;
using namespace quellar::testing;

namespace {

// Skin controls as the skin loader builds them.
class SkinControlsTest : public SkinFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first, because the host is created from the classes it registers.
        SkinFixture::SetUp();
        host = Create<MobilePlayerSettingsInterface>();
        ASSERT_TRUE(host);
    }
    void TearDown() override
    {
        // The host is released while the base fixture is still up, the reverse of the order in
        // SetUp.
        host = nullptr;
        SkinFixture::TearDown();
    }

    // The first child of the stored body "main".
    static QuellarPtr<ControlInterface> FirstChild(MobileSkinInterface& skin)
    {
        // The child list is null when the control offers none; the child then stays null, which
        // the callers catch with an assertion.
        const auto children = ChildrenOf(Stored(skin, u"main").get());
        QuellarPtr<> child;
        if (children)
            children->GetAt(child, 0);
        return QueryAs<ControlInterface>(child);
    }

    QuellarPtr<MobilePlayerSettingsInterface> host;
};

TEST_F(SkinControlsTest, LoadFailuresNameTheirCause)
{
    struct Case {
        const char* xml;
        std::u16string message;
    };
    // Each document has a single fault: an image name without a bitmap, a text without its font
    // attribute, and a font name that no font element defines. The three messages punctuate the
    // offending name differently, so each is spelled out in full.
    const Case cases[] = {
        {R"S(<skin><bitmap topleft="TL(0,0)" prefSize="4,4" image="nothing"/></skin>)S",
            Translated("BitmapNotDefined", u"Bitmap isn't defined") + u"< nothing>"},
        {R"S(<skin><text topleft="TL(0,0)" prefSize="4,4" color="(white)"/></skin>)S",
            Translated("UndefinedParameter", u"Undefined parameter:") + u" font"},
        {R"S(<skin><text topleft="TL(0,0)" prefSize="4,4" font="x" color="(white)"/></skin>)S",
            Translated("CantFindFont", u"Can't find font") + u": x"},
    };
    for (const Case& c : cases) {
        // A failed load must give both -1 and the message. The document is streamed on failure to
        // show which case broke.
        const Loaded loaded = LoadDocument(c.xml, host.get());
        EXPECT_EQ(loaded.result, -1) << c.xml;
        EXPECT_EQ(loaded.error, c.message) << c.xml;
    }
}

TEST_F(SkinControlsTest, TheLoaderBuildsFocusAndTextControlsFromTheirTags)
{
    // The raw string passes backslashes through untouched, so the XML holds a backslash followed
    // by n and then two backslashes. The control has to unescape them: the expected text is a, a
    // line feed, b, one backslash, c.
    const Loaded loaded = LoadDocument(R"S(<skin>
        <font name="f" font="DejaVu Sans" fontHeight="16"/>
        <focus name="main" store="true" topleft="TL(0,0)" bottomright="BR(0,0)" vertical="true" initial="t">
          <text topleft="TL(0,0)" prefSize="100,40" font="f" color="(white)" property="t" defaultValue="a\nb\\c"/>
        </focus></skin>)S",
        host.get());
    ASSERT_EQ(loaded.result, 0) << loaded.error.size();
    const QuellarPtr<ControlInterface> main = Stored(*loaded.skin, u"main");
    ASSERT_TRUE(main);
    EXPECT_EQ(std::string(QueryAs<ClassInfoInterface>(main)->GetClassName()), "ControlFocus");
    EXPECT_EQ(static_cast<ControlFocus*>(main.get())->vertical(), 1);
    // The group interface is queried on the control as the skin stores it, so this also shows that
    // the focus role is reachable without knowing the concrete class.
    EXPECT_NE(main->QueryInterface(FocusGroupInterface::kId), nullptr);
    const auto children = ChildrenOf(main.get());
    ASSERT_TRUE(children);
    ASSERT_EQ(children->Count(), 1);
    QuellarPtr<> child;
    children->GetAt(child, 0);
    const auto text = QueryAs<TextControlInterface>(child);
    ASSERT_TRUE(text);
    auto* control = static_cast<ControlText*>(QueryAs<ControlInterface>(child).get());
    EXPECT_EQ(TextOf(control->text().get()), u"a\nb\\c");
    QuellarPtr<> font;
    EXPECT_TRUE(text->GetFont(font));
}

// The animated controls from their tags through the real parser, at a skin scale of 1.5: the
// cube's lengths and its duration scale when written and keep their defaults when not.
TEST_F(SkinControlsTest, TheLoaderBuildsTheAnimatedControlsFromTheirTags)
{
    // Scale is in 256ths, so 384 means 1.5. Written lengths are multiplied by it: 10 becomes 10 *
    // 384 / 256 = 15.
    const Loaded loaded = LoadDocument(R"S(<skin>
        <body name="main" store="true" topleft="TL(0,0)" bottomright="BR(0,0)">
          <animator topleft="TL(0,0)" bottomright="TL(200,100)" topleft1="TL(0,0)" bottomright1="TL(100,100)"
            topleft2="TR(-100,0)" bottomright2="BR(0,0)" effect="progress" color="(blue)"/>
          <control3d topleft="TL(0,0)" bottomright="TL(100,80)" prefSize="50,40" tl="TL(10,0)" tr="TR(-10,0)"
            bl="BL(0,0)" br="BR(0,0)" orientation="vertical"/>
          <cube topleft="TL(0,0)" bottomright="BR(0,0)" eyeDeep="150" duration="500" backgroundColor="(white)"/>
        </body></skin>)S",
        host.get(), nullptr, 384);
    ASSERT_EQ(loaded.result, 0) << std::string(loaded.error.begin(), loaded.error.end());
    const auto children = ChildrenOf(Stored(*loaded.skin, u"main").get());
    ASSERT_TRUE(children);
    ASSERT_EQ(children->Count(), 3);
    // The local holder keeps the child only until its interface is queried; the returned pointer
    // then carries its own reference.
    const auto child = [&](int32_t index) {
        QuellarPtr<> held;
        return QueryAs<ControlInterface>(children->GetAt(held, index));
    };
    const auto animator = child(0);
    // The class name is asserted before the cast, since a static_cast to the wrong class would
    // read unrelated memory instead of failing.
    ASSERT_EQ(std::string(QueryAs<ClassInfoInterface>(animator)->GetClassName()), "ControlAnimator");
    EXPECT_EQ(static_cast<ControlAnimator*>(animator.get())->effect(), ControlAnimator::ProgressBar);
    EXPECT_EQ(static_cast<ControlAnimator*>(animator.get())->color(), 0xFF0000FFu);
    EXPECT_NE(animator->QueryInterface(AnimationInterface::kId), nullptr);

    const auto panel = child(1);
    ASSERT_EQ(std::string(QueryAs<ClassInfoInterface>(panel)->GetClassName()), "Control3D");
    // The inset of -10 from the top right corner scales to -15, while the 256 that ties the anchor
    // to the right edge is a proportion and is not scaled.
    EXPECT_EQ(static_cast<Control3D*>(panel.get())->anchorTR(), (ControlAnchor {-15, 0, 256, 0}));
    EXPECT_EQ(static_cast<Control3D*>(panel.get())->vertical(), 1);

    const auto cube = child(2);
    ASSERT_EQ(std::string(QueryAs<ClassInfoInterface>(cube)->GetClassName()), "ControlCubeAnimation");
    auto* turning = static_cast<ControlCubeAnimation*>(cube.get());
    // The eye depth goes from 150 to 225 and the duration from 500 to 750. The ground move is not
    // written in the tag, so it keeps its default of 200 and does not become 300.
    EXPECT_EQ(turning->eyeDeep(), 225);
    EXPECT_EQ(turning->duration(), 750);
    EXPECT_EQ(turning->groundMove(), 200);
    EXPECT_EQ(turning->backgroundColor(), 0xFFFFFFFFu);
    EXPECT_NE(cube->QueryInterface(TransitionInterface::kId), nullptr);
}

} // namespace

namespace {

TEST_F(SkinControlsTest, AFrameTakesItsBarFromAStyleAndLeavesItsNestedElementsOut)
{
    // The bar attribute refers by name to the slider defined before the frame. The nested body is
    // there to be ignored: if the frame took it in, the child count below would be 3.
    const Loaded loaded = LoadDocument(R"S(<skin>
        <slider name="bar" orientation="vertical" scrollbar="true" prefSize="10,10"/>
        <frame name="main" store="true" topleft="TL(0,0)" prefSize="100,200" vscroll="bar" height="500">
          <body topleft="TL(0,0)" prefSize="5,5"/>
        </frame></skin>)S",
        host.get());
    ASSERT_EQ(loaded.result, 0) << Utf8(loaded.error);
    const QuellarPtr<ControlInterface> main = Stored(*loaded.skin, u"main");
    ASSERT_TRUE(main);
    EXPECT_EQ(std::string(QueryAs<ClassInfoInterface>(main)->GetClassName()), "ControlFrame");
    auto* frame = static_cast<ControlFrame*>(main.get());
    EXPECT_EQ(ChildrenOf(main.get())->Count(), 2) << "the content and the bar only";
    // The content is child 0, so the bar that follows it has index 1.
    EXPECT_EQ(frame->verticalBarIndex(), 1);
    EXPECT_NE(frame->Bar(ControlFrame::Axis::Vertical)->QueryInterface(ScrollBarInterface::kId), nullptr);
}

TEST_F(SkinControlsTest, TheFirstMissingStyleNamesTheFailure)
{
    const std::u16string missing = Translated("CantFindStyle", u"Can't find style") + u": ";
    struct Case {
        const char* attributes;
        // Each row from the second to the last but one names two undefined styles that are
        // neighbours in the lookup order, and expects the earlier one in the message. Together the
        // rows fix the order item, bookmark, separator, groupHeader, blog, text, wrapper. The
        // first row leaves out the required item, which is a different error from an unknown
        // style.
        std::u16string message;
    } const cases[] = {
        {"", Translated("UndefinedParameter", u"Undefined parameter:") + u" item"},
        {R"S(item="none" bookmark="b")S", missing + u"none"},
        {R"S(item="row" bookmark="b" separator="s")S", missing + u"b"},
        {R"S(item="row" separator="s" groupHeader="g")S", missing + u"s"},
        {R"S(item="row" groupHeader="g" blog="l")S", missing + u"g"},
        {R"S(item="row" blog="l" text="t")S", missing + u"l"},
        {R"S(item="row" text="t" wrapper="w")S", missing + u"t"},
        {R"S(item="row" wrapper="w")S", missing + u"w"},
    };
    for (const Case& c : cases) {
        // Only the style "row" is defined, so item="row" resolves and any other name in the table
        // is missing.
        const std::string xml = std::string(R"S(<skin><body name="row" prefSize="10,10"/>)S")
            + R"S(<browser topleft="TL(0,0)" bottomright="BR(0,0)" )S" + c.attributes + "/></skin>";
        const Loaded loaded = LoadDocument(xml, host.get());
        EXPECT_EQ(loaded.result, -1) << xml;
        EXPECT_EQ(loaded.error, c.message) << xml;
    }
}

TEST_F(SkinControlsTest, MalformedNumbersAndConditionsKeepTheirDefaults)
{
    // None of the four bad values may fail the load. "x7" and "%%" are no numbers and leave 0; a
    // lone parenthesis and a condition on an undefined name both leave false.
    const Loaded loaded = LoadDocument(R"S(<skin><body name="row" prefSize="10,10"/>
        <body name="main" store="true" topleft="TL(0,0)" bottomright="BR(0,0)">
          <browser topleft="TL(0,0)" bottomright="BR(0,0)" item="row" wrapperPlus="x7" wrapperMinus="%%"
            allowContext="(" denyLocalView="nothing defined"/>
        </body></skin>)S",
        host.get());
    ASSERT_EQ(loaded.result, 0) << std::string(loaded.error.begin(), loaded.error.end());
    const QuellarPtr<ControlInterface> control = FirstChild(*loaded.skin);
    ASSERT_TRUE(control);
    EXPECT_EQ(std::u16string(control->GetTag()), u"browser");
    // The interface pointer returned by the query is a temporary, but the raw pointer stays valid
    // because control holds the same object for the rest of the test.
    auto* browser = static_cast<ControlBrowser*>(QueryAs<BrowserInterface>(control).get());
    ASSERT_NE(browser, nullptr);
    EXPECT_EQ(browser->wrapperPlus(), 0);
    EXPECT_EQ(browser->wrapperMinus(), 0);
    EXPECT_FALSE(browser->allowContext());
    EXPECT_FALSE(browser->denyLocalView());
}

TEST_F(SkinControlsTest, AMenuLoadsItsFirstSubmenu)
{
    const Loaded loaded = LoadDocument(R"S(<skin><body name="row" prefSize="80,20"/>
        <body name="main" store="true" topleft="TL(0,0)" bottomright="BR(0,0)">
          <menu topleft="TL(0,0)" bottomright="TL(100,100)" item="row" addon="12">
            <submenu name="first"><item name="a"/><separator/><item name="b" disabled="true"/></submenu>
            <submenu name="second"><item name="c"/></submenu>
          </menu>
        </body></skin>)S",
        host.get());
    ASSERT_EQ(loaded.result, 0) << std::string(loaded.error.begin(), loaded.error.end());
    const QuellarPtr<ControlInterface> control = FirstChild(*loaded.skin);
    ASSERT_TRUE(control);
    EXPECT_EQ(std::u16string(control->GetTag()), u"menu");
    auto* menu = static_cast<ControlMenu*>(QueryAs<MenuInterface>(control).get());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->addon(), 12);
    // The separator counts as an item, so the first submenu gives a, separator and b. A count of 4
    // would mean that the second submenu had been added to it.
    EXPECT_EQ(menu->GetItemCount(), 3);
    UStringPtr text;
    EXPECT_EQ(TextOf(menu->menu()->GetMenuText(text).get()), u"first");
}

TEST_F(SkinControlsTest, AnOsdPanelWithoutADisplayTimeShowsForFourSeconds)
{
    const Loaded loaded = LoadDocument(R"S(<skin>
        <body name="main" store="true" topleft="TL(0,0)" bottomright="BR(0,0)">
          <osdpanel topleft="TL(0,0)" bottomright="TL(100,40)"/>
        </body></skin>)S",
        host.get());
    ASSERT_EQ(loaded.result, 0) << std::string(loaded.error.begin(), loaded.error.end());
    const QuellarPtr<ControlInterface> control = FirstChild(*loaded.skin);
    ASSERT_TRUE(control);
    EXPECT_EQ(std::u16string(control->GetTag()), u"osdpanel");
    // The time is in units of 100 nanoseconds: 4 seconds * 10,000,000 = 40,000,000.
    EXPECT_EQ(static_cast<ControlOSDPanel*>(QueryAs<OSDPanelInterface>(control).get())->showTime(), 40'000'000);
}

// Six records of six kinds in a 240 x 200 browser, rows and texts drawn by the skin's own controls in
// DejaVu Sans. FreeType and DejaVu versions move glyph edges, hence the tolerance.
TEST_F(SkinControlsTest, ARenderedBrowserMatchesItsGolden)
{
    // The texts "back" and "line" default to one space and serve to paint a background colour.
    // Where a background ends at BR(0,-1), the lowest pixel row stays uncovered and separates the
    // rows. The wrapperMinus of 76 matches the margins around mainText, 6 on the left and 70 on
    // the right, so wrapping is measured for 240 - 76 = 164 pixels, the width that the text really
    // has. Changing one of these needs the other changed too.
    const Loaded loaded = LoadDocument(R"S(<skin>
        <font name="f" font="DejaVu Sans" fontHeight="13"/>
        <body name="item" prefSize="240,28">
          <text property="back" topleft="TL(0,0)" bottomright="BR(0,-1)" font="f" color="(white)"
            background="#203050" defaultValue=" "/>
          <text property="mainText" topleft="TL(6,5)" bottomright="BR(-70,0)" font="f" color="(white)" wrap="force"/>
          <text property="text1" topleft="TR(-66,5)" bottomright="BR(-4,0)" font="f" color="#ffd040" halign="right"/>
        </body>
        <body name="separator" prefSize="240,3">
          <text property="line" topleft="TL(0,1)" bottomright="BR(0,-1)" font="f" color="(white)"
            background="#8090a0" defaultValue=" "/>
        </body>
        <body name="header" prefSize="240,20">
          <text property="back" topleft="TL(0,0)" bottomright="BR(0,0)" font="f" color="(white)"
            background="#102018" defaultValue=" "/>
          <text property="mainText" topleft="TL(2,2)" bottomright="BR(0,0)" font="f" color="#90e0ff"/>
        </body>
        <body name="blog" prefSize="240,40">
          <text property="back" topleft="TL(0,0)" bottomright="BR(0,-1)" font="f" color="(white)"
            background="#301828" defaultValue=" "/>
          <text property="header" topleft="TL(6,2)" bottomright="TR(0,20)" font="f" color="#ffd040"/>
          <text property="data" topleft="TL(12,20)" bottomright="BR(0,0)" font="f" color="(white)"/>
        </body>
        <body name="plain" prefSize="240,22">
          <text property="back" topleft="TL(0,0)" bottomright="BR(0,0)" font="f" color="(white)"
            background="#181818" defaultValue=" "/>
          <text property="data" topleft="TL(6,3)" bottomright="BR(0,0)" font="f" color="#c0c0c0"/>
        </body>
        <text name="wrap" property="template" topleft="TL(0,0)" bottomright="BR(0,0)" font="f" color="(white)"/>
        <body name="main" store="true" topleft="TL(0,0)" bottomright="BR(0,0)">
          <browser topleft="TL(0,0)" bottomright="BR(0,0)" item="item" separator="separator" groupHeader="header"
            blog="blog" text="plain" wrapper="wrap" wrapperMinus="76" wrapperPlus="10"/>
        </body></skin>)S",
        host.get());
    ASSERT_EQ(loaded.result, 0) << std::string(loaded.error.begin(), loaded.error.end());
    // Keeping main here holds the tree together while the browser inside it is filled and painted.
    const QuellarPtr<ControlInterface> main = Stored(*loaded.skin, u"main");
    const auto browser = QueryAs<BrowserInterface>(FirstChild(*loaded.skin));
    ASSERT_TRUE(main && browser);

    // A null argument is passed on as a null text, not as an empty one. The temporary text objects
    // live until the end of each setter call.
    const auto record = [](int32_t kind, const char16_t* main, const char16_t* one, const char16_t* two) {
        auto made = Create<BrowserItemInterface>();
        made->SetKind(kind);
        made->SetMainText(main ? UText(main).get() : nullptr);
        made->SetText1(one ? UText(one).get() : nullptr);
        made->SetText2(two ? UText(two).get() : nullptr);
        return made;
    };
    // The records follow the styles item, separator, header, wrapped item, blog and plain text.
    // Without wrapping they need 28 + 3 + 20 + 28 + 40 + 22 = 141 of the 200 pixels, which leaves
    // 59 for the wrapped row to grow.
    const auto records = Create<QuellarSmartArray>();
    auto playing = record(1, u"Quellar News", u"20:15", nullptr);
    // Progress is a fraction of 65536: two thirds of that is 43690.67, cut to 43690.
    const int32_t twoThirds = 43690;
    playing->SetProgress(&twoThirds);
    records->Add(playing.get());
    records->Add(record(2, nullptr, nullptr, nullptr).get());
    records->Add(record(4, u"Films \u00e0 la carte", nullptr, nullptr).get());
    auto wrapped = record(1, u"Wrapped rows grow by whole lines of their main text", u"21:00", nullptr);
    // The flag makes this row a wrapped one; its kind is 1, the same as that of the first record.
    wrapped->SetFlags(BrowserItemInterface::kWrapped);
    records->Add(wrapped.get());
    records->Add(record(6, nullptr, u"Blog", u"Twelve new videos").get());
    records->Add(record(5, nullptr, u"Plain text row", nullptr).get());

    const QuellarPtr<TestRootHost> root(new TestRootHost);
    // The host and the rectangle are set before the items, so the browser already has its
    // surroundings and its 240 pixel width when Reset builds the rows.
    main->SetHost(root.get());
    const Rect screen{0, 0, 240, 200};
    main->SetRect(&screen, 0);
    browser->SetItems(records.get());
    browser->Reset(0);

    const auto canvas = Create<CanvasInterface>();
    ASSERT_EQ(canvas->Create(240, 200, 1, nullptr, 0), 0);
    const uint32_t black = 0xFF000000;
    // An opaque black ground gives the pixels that no row covers a known value, so they can be
    // compared with the picture too.
    canvas->FillRect(screen, &black);
    main->Paint(canvas.get(), 0, 0, nullptr);
    ExpectMatchesGolden(*canvas, "browser-six-rows", {1.0, 64});
    // Locals are destroyed in reverse order, so root would go before main. Detaching here keeps
    // the tree from holding a host that no longer exists.
    main->SetHost(nullptr);
}

} // namespace
