#include "controls/Control3D.h"
#include "controls/ControlAnimator.h"
#include "controls/ControlCubeAnimation.h"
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

// The animated controls from their tags through the real parser, at a skin scale of 1.5: the
// cube's lengths and its duration scale when written and keep their defaults when not.
TEST_F(SkinControlsTest, TheLoaderBuildsTheAnimatedControlsFromTheirTags)
{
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
    const auto child = [&](int32_t index) {
        QuellarPtr<> held;
        return QueryAs<ControlInterface>(children->GetAt(held, index));
    };
    const auto animator = child(0);
    ASSERT_EQ(std::string(QueryAs<ClassInfoInterface>(animator)->GetClassName()), "ControlAnimator");
    EXPECT_EQ(static_cast<ControlAnimator*>(animator.get())->effect(), ControlAnimator::ProgressBar);
    EXPECT_EQ(static_cast<ControlAnimator*>(animator.get())->color(), 0xFF0000FFu);
    EXPECT_NE(animator->QueryInterface(AnimationInterface::kId), nullptr);

    const auto panel = child(1);
    ASSERT_EQ(std::string(QueryAs<ClassInfoInterface>(panel)->GetClassName()), "Control3D");
    EXPECT_EQ(static_cast<Control3D*>(panel.get())->anchorTR(), (ControlAnchor {-15, 0, 256, 0}));
    EXPECT_EQ(static_cast<Control3D*>(panel.get())->vertical(), 1);

    const auto cube = child(2);
    ASSERT_EQ(std::string(QueryAs<ClassInfoInterface>(cube)->GetClassName()), "ControlCubeAnimation");
    auto* turning = static_cast<ControlCubeAnimation*>(cube.get());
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
