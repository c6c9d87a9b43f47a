/*
 * Checks how a gradient control reads its corner colours from a skin tag, paints them, and answers
 * questions about input and transparency. Load builds the tag, lets the control read it through a
 * fake parser and then gives the control its rectangle; tests then paint into a zeroed canvas and
 * look at single pixels, or ask the control directly. Tests that load more than once make a new
 * control each time, so no attribute carries over from an earlier load.
 */
#include "controls/ControlGradient.h"
#include "controls/ControlsClasses.h"
#include "kernel/module/ClassRegistry.h"
#include "tests/support/TestControls.h"
#include "tests/ui/UiFixture.h"

#include <algorithm>
#include <string>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

using Attributes = std::vector<std::pair<const char16_t*, const char16_t*>>;

// Alpha is the top byte, then red, green and blue.
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlue = 0xFF0000FF;

class GradientTest : public UiFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        UiFixture::BeforeInitialize(registry);
        RegisterControlsClasses(registry);
    }
    void SetUp() override
    {
        UiFixture::SetUp();
        canvas = Create<CanvasInterface>();
        ASSERT_EQ(canvas->Create(64, 48, 1, nullptr, 0), 0);
        // Every pixel starts at 0, so a pixel that still reads 0 after a paint shows that the
        // control left it alone.
        for (int32_t y = 0; y < canvas->GetHeight(); ++y)
            std::fill_n(canvas->GetScanline(y), canvas->GetWidth(), 0u);
        parser = QuellarPtr<FakeSkinParser>(new FakeSkinParser);
        // The members run blue, green, red, alpha, the reverse of how the pixel constants are
        // written: {0, 0, 255, 255} loads as 0xFFFF0000.
        parser->colors[u"red"] = SkinColor {0, 0, 255, 255};
        parser->colors[u"blue"] = SkinColor {255, 0, 0, 255};
        parser->colors[u"clear"] = SkinColor {0, 0, 0, 0};
        gradient = MakeControl<ControlGradient>();
    }
    void TearDown() override
    {
        gradient = {};
        parser = nullptr;
        canvas = nullptr;
        UiFixture::TearDown();
    }

    // The rectangle is set even when loading fails, and the result is handed back so that a test
    // can expect a failure. The default rectangle covers x from 4 to 35 and y from 4 to 27; its
    // right and bottom edges are outside.
    ResultCode Load(const Attributes& attributes, Rect rect = {4, 4, 36, 28})
    {
        auto tag = Create<XMLTagInterface>();
        tag->SetName(UText(u"gradient").get());
        for (const auto& [name, value] : attributes)
            tag->SetAttribute(name, UText(value).get());
        const ResultCode result = gradient->LoadAttributes(tag.get(), parser.get());
        gradient->SetRect(&rect, 0);
        return result;
    }
    uint32_t Pixel(int32_t x, int32_t y)
    {
        uint32_t pixel = 0;
        // The value is read through the returned pointer before the local goes out of scope.
        return *canvas->GetPixel(&pixel, x, y);
    }
    // The order is top left, top right, bottom left, bottom right, and the expected lists in the
    // tests rely on it.
    std::vector<uint32_t> Corners() const
    {
        return {gradient->topLeftColor(), gradient->topRightColor(), gradient->bottomLeftColor(),
            gradient->bottomRightColor()};
    }

    QuellarPtr<CanvasInterface> canvas;
    QuellarPtr<FakeSkinParser> parser;
    HeldControl<ControlGradient> gradient;
};

TEST_F(GradientTest, AbsentCornersTakeTheColourAboveOrToTheLeft)
{
    struct Case {
        Attributes attributes;
        std::vector<uint32_t> corners;
    };
    // Top right and bottom left fall back to top left, and bottom right falls back to top right.
    // The third case tells the last rule apart: with a blue bottom left, the bottom right is still
    // red, taken from above and not from the left.
    const Case cases[] = {
        {{{u"tl", u"red"}}, {kRed, kRed, kRed, kRed}},
        {{{u"tl", u"red"}, {u"tr", u"blue"}}, {kRed, kBlue, kRed, kBlue}},
        {{{u"tl", u"red"}, {u"bl", u"blue"}}, {kRed, kRed, kBlue, kRed}},
        {{{u"tl", u"red"}, {u"br", u"blue"}}, {kRed, kRed, kRed, kBlue}},
    };
    for (const Case& c : cases) {
        gradient = MakeControl<ControlGradient>();
        ASSERT_EQ(Load(c.attributes), 0);
        EXPECT_EQ(Corners(), c.corners);
    }
}

TEST_F(GradientTest, AHorizontalGradientRunsFromLeftToRightOnEveryRow)
{
    ASSERT_EQ(Load({{u"tl", u"red"}, {u"tr", u"blue"}}), 0);
    ASSERT_EQ(gradient->Paint(canvas.get(), 0, 0, nullptr), 0);
    EXPECT_EQ(Pixel(4, 4), kRed);
    EXPECT_EQ(Pixel(4, 27), kRed);
    // Rows 4 and 27 are the first and last painted. The bottom corners take the colours above
    // them, so a column has one colour from top to bottom.
    EXPECT_EQ(Pixel(20, 4), Pixel(20, 27));
    EXPECT_NE(Pixel(20, 4), kRed);
    // These three pixels lie just past the left, right and bottom edges.
    EXPECT_EQ(Pixel(3, 4), 0u);
    EXPECT_EQ(Pixel(36, 4), 0u);
    EXPECT_EQ(Pixel(4, 28), 0u);
}

TEST_F(GradientTest, PaintingKeepsToTheDirtyRectangleAndTheCanvasOffset)
{
    // One colour in all corners makes each painted pixel exactly red, so the checks below are
    // about position alone.
    ASSERT_EQ(Load({{u"tl", u"red"}}), 0);
    const Rect dirty {20, 10, 60, 20};
    ASSERT_EQ(gradient->Paint(canvas.get(), 10, 2, &dirty), 0);
    // The control lands at {-6, 2, 26, 26}, the dirty area at {10, 8, 50, 18}.
    EXPECT_EQ(Pixel(10, 8), kRed);
    // The two areas overlap in {10, 8, 26, 18}, which makes this the last painted pixel. The next
    // three checks step just over its left, right and bottom edges.
    EXPECT_EQ(Pixel(25, 17), kRed);
    EXPECT_EQ(Pixel(9, 8), 0u);
    EXPECT_EQ(Pixel(26, 8), 0u);
    EXPECT_EQ(Pixel(10, 18), 0u);
    // Inside the moved control but outside the dirty area.
    EXPECT_EQ(Pixel(0, 2), 0u);
    const Rect away {40, 40, 50, 50};
    // This area misses the control's rectangle altogether, and Paint answers 1 instead of 0.
    EXPECT_EQ(gradient->Paint(canvas.get(), 0, 0, &away), 1);
}

TEST_F(GradientTest, ATransparentGradientIsNoInputTarget)
{
    QuellarPtr<ControlInterface> target;
    ASSERT_EQ(Load({{u"tl", u"clear"}}), 0);
    EXPECT_FALSE(gradient->GetInputTarget(target, 10, 10));
    // Painting still succeeds with nothing to show; the canvas just stays as it was.
    ASSERT_EQ(gradient->Paint(canvas.get(), 0, 0, nullptr), 0);
    EXPECT_EQ(Pixel(10, 10), 0u);

    gradient = MakeControl<ControlGradient>();
    ASSERT_EQ(Load({{u"tl", u"clear"}, {u"br", u"red"}}), 0);
    // One visible corner makes the whole rectangle a target, even the top left pixel, whose own
    // corner is clear.
    EXPECT_TRUE(gradient->GetInputTarget(target, 4, 4));
    EXPECT_TRUE(gradient->GetInputTarget(target, 35, 27));
    EXPECT_FALSE(gradient->GetInputTarget(target, 36, 27));
    EXPECT_FALSE(gradient->GetInputTarget(target, 35, 28));
}

// An answer of 0 means that the control covers the area with opaque pixels. Only plain opaque
// corners give that, and only for an area wholly inside the control; a null area always counts as
// transparent here.
TEST_F(GradientTest, RoundingBlendingOrSmoothingMakeItTransparent)
{
    const Rect inside {10, 10, 20, 20};
    // Starts at 0, left of and above the control's edge at 4, so part of it is not covered.
    const Rect outside {0, 0, 20, 20};
    struct Case {
        Attributes attributes;
        int32_t insideAnswer;
    };
    const Case cases[] = {
        {{{u"tl", u"red"}}, 0},
        {{{u"tl", u"red"}, {u"round", u"3"}}, 1},
        {{{u"tl", u"red"}, {u"alpha", u"true"}}, 1},
        {{{u"tl", u"red"}, {u"antialiasing", u"true"}}, 1},
    };
    for (const Case& c : cases) {
        gradient = MakeControl<ControlGradient>();
        ASSERT_EQ(Load(c.attributes), 0);
        gradient->UpdateVisibleRect();
        EXPECT_EQ(gradient->IsTransparentIn(&inside), c.insideAnswer);
        EXPECT_EQ(gradient->IsTransparentIn(&outside), 1);
        EXPECT_EQ(gradient->IsTransparentIn(nullptr), 1);
    }
}

TEST_F(GradientTest, AMissingTopLeftFailsAndLeavesEveryCornerTransparent)
{
    // The red top right is dropped along with the rest, so a failed load never leaves a
    // half-coloured control. The radius is still read.
    EXPECT_EQ(Load({{u"tr", u"red"}, {u"round", u"2"}}), -1);
    ASSERT_FALSE(parser->errors.empty());
    EXPECT_EQ(parser->errors[0], u"Undefined parameter: tl");
    EXPECT_EQ(Corners(), (std::vector<uint32_t> {0, 0, 0, 0}));
    EXPECT_EQ(gradient->radius(), 2);
}

TEST_F(GradientTest, ClonesKeepTheAttributesAndTheClassAnswersItsIndex)
{
    ASSERT_EQ(Load({{u"tl", u"red"}, {u"bl", u"blue"}, {u"round", u"5"}, {u"antialiasing", u"true"}}), 0);
    QuellarPtr<ControlInterface> copy;
    gradient->Clone(copy);
    ASSERT_TRUE(copy);
    const auto* cloned = static_cast<ControlGradient*>(copy.get());
    EXPECT_EQ(cloned->bottomLeftColor(), kBlue);
    EXPECT_EQ(cloned->radius(), 5);
    EXPECT_EQ(cloned->antialiasing(), 1);
    // The alpha attribute was not in the tag, so the copy must show it as off.
    EXPECT_EQ(cloned->alpha(), 0);

    const auto made = Create<ControlInterface>(ControlInterface::kId, 2);
    ASSERT_TRUE(made);
    EXPECT_EQ(std::u16string(made->GetTag()), u"gradient");
    QuellarPtr<QuellarSmartArray> watched;
    EXPECT_FALSE(made->GetWatchedProperties(watched));
}

} // namespace
