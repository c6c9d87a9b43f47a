#include "controls/ControlFocus.h"
#include "controls/ControlFrame.h"
#include "kernel/control/ScrollBarInterface.h"
#include "controls/ControlText.h"
#include "tests/controls/SkinFixture.h"
#include "tests/support/Utf8Text.h"

using namespace quellar;
using namespace quellar::testing;

namespace {

// The bitmap, text and focus controls as the skin loader builds them.
class SkinControlsTest : public SkinFixture {
protected:
    void SetUp() override
    {
        SkinFixture::SetUp();
        host = Create<MobilePlayerSettingsInterface>();
        ASSERT_TRUE(host);
    }
    void TearDown() override
    {
        host = nullptr;
        SkinFixture::TearDown();
    }

    QuellarPtr<MobilePlayerSettingsInterface> host;
};

TEST_F(SkinControlsTest, LoadFailuresNameTheirCause)
{
    struct Case {
        const char* xml;
        std::u16string message;
    };
    const Case cases[] = {
        {R"S(<skin><bitmap topleft="TL(0,0)" prefSize="4,4" image="nothing"/></skin>)S",
            Translated("BitmapNotDefined", u"Bitmap isn't defined") + u"< nothing>"},
        {R"S(<skin><text topleft="TL(0,0)" prefSize="4,4" color="(white)"/></skin>)S",
            Translated("UndefinedParameter", u"Undefined parameter:") + u" font"},
        {R"S(<skin><text topleft="TL(0,0)" prefSize="4,4" font="x" color="(white)"/></skin>)S",
            Translated("CantFindFont", u"Can't find font") + u": x"},
    };
    for (const Case& c : cases) {
        const Loaded loaded = LoadDocument(c.xml, host.get());
        EXPECT_EQ(loaded.result, -1) << c.xml;
        EXPECT_EQ(loaded.error, c.message) << c.xml;
    }
}

TEST_F(SkinControlsTest, TheLoaderBuildsFocusAndTextControlsFromTheirTags)
{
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

} // namespace

namespace {

TEST_F(SkinControlsTest, AFrameTakesItsBarFromAStyleAndLeavesItsNestedElementsOut)
{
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
    EXPECT_EQ(frame->verticalBarIndex(), 1);
    EXPECT_NE(frame->Bar(ControlFrame::Axis::Vertical)->QueryInterface(ScrollBarInterface::kId), nullptr);
}

} // namespace
