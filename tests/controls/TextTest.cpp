/*
 * Loads text controls from skin attributes, lays them out in a rectangle, and compares the
 * resulting lines, alignment, glyph draws and canvas pixels with values worked out by hand. Fixed
 * glyph widths and font heights keep those values predictable. A test normally calls Load, which
 * also triggers the layout, then reads the lines or paints and inspects what the glyph server
 * recorded. Table tests replace the fixture's control for each case but keep sharing its canvas,
 * parser and glyph server.
 */
#include "controls/ControlText.h"
#include "kernel/value/BoxedValues.h"
#include "tests/support/TestControls.h"
#include "tests/support/TestRootHost.h"
#include "tests/ui/CanvasTestDoubles.h"

#include <string>

using namespace quellar;
using namespace quellar::testing;

namespace {

using Attributes = std::vector<std::pair<const char16_t*, const char16_t*>>;
using Texts = std::vector<std::u16string>;

// Text controls over a real canvas whose glyph server measures every unit 10 pixels wide and
// records what is drawn; fonts are 20 pixels high.
class TextTest : public RecordingGlyphsFixture {
protected:
    void SetUp() override
    {
        RecordingGlyphsFixture::SetUp();
        canvas = Create<CanvasInterface>();
        ASSERT_EQ(canvas->Create(300, 200, 1, nullptr, 0), 0);
        // The pointer is read only after the canvas has been created, and a null here stops the
        // set-up before the width is set. It is a plain pointer that the fixture never releases.
        glyphs = RecordingGlyphServer::last;
        ASSERT_NE(glyphs, nullptr);
        glyphs->unitWidth = 10;
        parser = QuellarPtr<FakeSkinParser>(new FakeSkinParser);
        parser->fonts[u"f"] = QuellarPtr<>(static_cast<FontInterface*>(new FakeFont(20)));
        parser->colors[u"white"] = SkinColor{255, 255, 255, 255};
        parser->colors[u"blue"] = SkinColor{255, 0, 0, 255};
        parser->colors[u"black"] = SkinColor{0, 0, 0, 255};
        parser->colors[u"clear"] = SkinColor{0, 0, 0, 0};
        parser->textCanvas = QueryAs<CanvasTextInterface>(canvas);
        host = QuellarPtr<TestRootHost>(new TestRootHost);
        text = MakeControl<ControlText>();
    }
    // The control is detached from its host and dropped first, while the host, parser and canvas
    // still exist. The base fixture goes last, mirroring SetUp.
    void TearDown() override
    {
        // GoogleTest runs TearDown even when an assertion in SetUp has failed, and in that case no
        // control has been made yet.
        if (text)
            text->SetHost(nullptr);
        text = {};
        parser = nullptr;
        host = nullptr;
        canvas = nullptr;
        RecordingGlyphsFixture::TearDown();
    }

    // Loads a text element with font "f" and colour "white" unless the attributes say otherwise,
    // and places it at rect.
    ResultCode Load(const Attributes& attributes, Rect rect = {0, 0, 200, 100}, bool withDefaults = true)
    {
        auto tag = Create<XMLTagInterface>();
        tag->SetName(UText(u"text").get());
        if (withDefaults) {
            tag->SetAttribute(u"font", UText(u"f").get());
            tag->SetAttribute(u"color", UText(u"white").get());
        }
        for (const auto& [name, value] : attributes)
            tag->SetAttribute(name, UText(value).get());
        // The result is kept rather than checked, so tests of failing loads can use this helper
        // too. Placement and measuring still run after a failure.
        const ResultCode result = text->LoadAttributes(tag.get(), parser.get());
        text->SetRect(&rect, 0);
        Size size;
        // The size is thrown away. The call matters because Lines() reads the control's lines
        // without painting first, so the layout has to be done by the time Load returns.
        text->GetPrefSize(&size);
        return result;
    }
    Texts Lines() const
    {
        Texts out;
        for (const ControlText::TextLine& line : text->lines())
            out.push_back(FakeSkinParser::Text(line.text.get()));
        return out;
    }
    void Paint()
    {
        // Without the clear, draws from an earlier paint would be counted again. The assertion
        // below leaves only this helper, not the test that called it.
        glyphs->draws.clear();
        ASSERT_EQ(text->Paint(canvas.get(), 0, 0, nullptr), 0);
    }

    QuellarPtr<CanvasInterface> canvas;
    RecordingGlyphServer* glyphs = nullptr;
    QuellarPtr<FakeSkinParser> parser;
    QuellarPtr<TestRootHost> host;
    HeldControl<ControlText> text;
};

TEST_F(TextTest, LinesFollowTheWrapMode)
{
    struct Case {
        const char16_t* wrap;
        const char16_t* value;
        Rect rect;
        Texts lines;
    };
    // The doubled backslashes are C++ escapes: the control receives a backslash and an "n" and
    // makes a line feed of them. "none" keeps that line feed inside one line, while "lines" splits
    // there and drops the empty lines at the end. At zero width "force" still keeps one character
    // of each word before the dots. In the 55 pixel case "aa bb" takes 50, and adding " cc" would
    // take 80.
    const Case cases[] = {
        {u"none", u"a\\nb", {0, 0, 200, 100}, {u"a\nb"}},
        {u"lines", u"a\\nb\\n\\n", {0, 0, 200, 100}, {u"a", u"b"}},
        // Three lines in 60 pixels: only (1 + 1) x 20 + 1 = 41 fits, and the line shows the cut.
        {u"forceHeight", u"aaaa\\nbbbb\\ncccc", {0, 0, 200, 60}, {u"a..."}},
        {u"force", u"ab cd", {0, 0, 0, 100}, {u"a...", u"c..."}},
        // Break characters at a line's end go: "abc--" and "def//" fit 60 pixels.
        {u"force", u"abc-- def//", {0, 0, 60, 100}, {u"abc", u"def"}},
        // Greedy: the longest run of words that fits.
        {u"force", u"aa bb cc dd", {0, 0, 55, 100}, {u"aa bb", u"cc dd"}},
        // A single line wider than the rectangle is cut to fit with "...".
        {u"lines", u"abcdefgh", {0, 0, 60, 100}, {u"abc..."}},
        // A backslash pair is one backslash.
        {u"none", u"a\\\\b", {0, 0, 200, 100}, {u"a\\b"}},
        // An escaped backslash before an "n" is a backslash and an "n", not a line feed.
        {u"none", u"a\\\\nb\\\\\\nc", {0, 0, 200, 100}, {u"a\\nb\\\nc"}},
    };
    for (const Case& c : cases) {
        // A new control for each case keeps attributes and lines of the previous case from leaking
        // into this one.
        text = MakeControl<ControlText>();
        ASSERT_EQ(Load({{u"wrap", c.wrap}, {u"defaultValue", c.value}}, c.rect), 0);
        // The failure message narrows each UTF-16 unit to a char, which works because the table's
        // values are plain ASCII.
        EXPECT_EQ(Lines(), c.lines) << std::string(c.value, c.value + std::char_traits<char16_t>::length(c.value));
    }
}

// The longest line has 4 units, so the block is 4 x 10 + 1 = 41 wide, and two lines of 20 make it
// 2 x 20 + 1 = 41 high. Right and bottom alignment put its corner at 210 - 41 = 169 and 110 - 41 =
// 69. Only this block takes input, not the whole rectangle: the right edge 210 is already outside,
// and so is a press at 20, 20.
TEST_F(TextTest, TheBlockIsTheLaidOutSizeAlignedInTheRectangle)
{
    ASSERT_EQ(Load({{u"defaultValue", u"aa\\nbbbb"}, {u"halign", u"right"}, {u"valign", u"bottom"}}, {10, 10, 210, 110}), 0);
    Size size;
    text->GetPrefSize(&size);
    EXPECT_EQ(size.width, 41);
    EXPECT_EQ(size.height, 41);
    EXPECT_EQ(text->visibleRect(), (Rect{169, 69, 210, 110}));
    QuellarPtr<ControlInterface> target;
    EXPECT_EQ(text->GetInputTarget(target, 169, 69).get(), text.view());
    EXPECT_FALSE(text->GetInputTarget(target, 210, 100));
    EXPECT_EQ(text->Input(20, 20, InputEventType::Press, 0), 0);
}

TEST_F(TextTest, LinesAreAlignedByHalign)
{
    struct Case {
        const char16_t* halign;
        std::vector<int32_t> xs;
    };
    // Lines of 20 and 40 pixels in a rectangle 200 wide: the block is 41 wide.
    const Case cases[] = {
        {u"left", {0, 0}},
        {u"justify", {79, 79}}, // the block is centred, its lines start at its left
        {u"center", {90, 80}},
        {u"right", {180, 160}}, // each line's right edge at the rectangle's
    };
    // The starts follow from the widths: "justify" gives (200 - 41) / 2 = 79 for both lines,
    // "center" gives (200 - 20) / 2 = 90 and (200 - 40) / 2 = 80, and "right" gives 200 - 20 = 180
    // and 200 - 40 = 160. The extra pixel of the block counts only when the block as a whole is
    // placed.
    for (const Case& c : cases) {
        text = MakeControl<ControlText>();
        ASSERT_EQ(Load({{u"defaultValue", u"aa\\nbbbb"}, {u"halign", c.halign}}), 0);
        Paint();
        std::vector<int32_t> xs;
        for (const auto& draw : glyphs->draws)
            xs.push_back(draw.x);
        EXPECT_EQ(xs, c.xs) << std::string(c.halign, c.halign + std::char_traits<char16_t>::length(c.halign));
        ASSERT_EQ(glyphs->draws.size(), 2u);
        // The second line starts one font height below the first, whatever the horizontal
        // alignment.
        EXPECT_EQ(glyphs->draws[1].y, 20);
    }
}

TEST_F(TextTest, AShadowIsDrawnOnlyWhenItDiffersFromTheBackground)
{
    struct Case {
        Attributes attributes;
        std::vector<std::pair<uint32_t, uint32_t>> draws; // foreground, background
    };
    // Whichever draw comes first carries the background. With a shadow that is the shadow's draw,
    // and the text follows with background 0, so it does not paint over the shadow. A clear shadow
    // equals the missing background, and a blue one equals the blue background, so both leave a
    // single draw.
    const Case cases[] = {
        {{}, {{0xFFFFFFFF, 0}}},
        {{{u"shadow", u"clear"}}, {{0xFFFFFFFF, 0}}},
        {{{u"shadow", u"black"}}, {{0xFF000000, 0}, {0xFFFFFFFF, 0}}},
        {{{u"background", u"blue"}, {u"shadow", u"blue"}}, {{0xFFFFFFFF, 0xFF0000FF}}},
        {{{u"background", u"blue"}, {u"shadow", u"black"}}, {{0xFF000000, 0xFF0000FF}, {0xFFFFFFFF, 0}}},
    };
    for (const Case& c : cases) {
        text = MakeControl<ControlText>();
        Attributes attributes = c.attributes;
        attributes.push_back({u"defaultValue", u"ab"});
        ASSERT_EQ(Load(attributes), 0);
        Paint();
        std::vector<std::pair<uint32_t, uint32_t>> draws;
        for (const auto& draw : glyphs->draws)
            draws.push_back({draw.foreground, draw.background});
        EXPECT_EQ(draws, c.draws) << attributes.size();
        // The shadow comes first and sits one pixel right of and below the text, whose own
        // position is 0, 0 here.
        if (draws.size() == 2) {
            EXPECT_EQ(glyphs->draws[0].x, 1);
            EXPECT_EQ(glyphs->draws[0].y, 1);
        }
    }
}

TEST_F(TextTest, TheTextPropertyRepaintsOnlyOnAChange)
{
    ASSERT_EQ(Load({{u"property", u"title"}, {u"defaultValue", u"ab"}}), 0);
    // The host is attached after the load, so its record starts with the property changes below.
    text->SetHost(host.get());
    const UStringPtr name = UText(u"title.text");
    EXPECT_EQ(text->OnPropertyChanged(name.get(), UText(u"abc").get()), 0);
    // Both the old block and the new one are invalidated: "ab" covers 2 x 10 + 1 = 21 pixels and
    // "abc" covers 31. With the new block alone, a shorter text would leave the end of the old one
    // on screen.
    EXPECT_EQ(host->InvalidatedRects(), (std::vector<Rect>{{0, 0, 21, 21}, {0, 0, 31, 21}}));
    host->invalidated.clear();
    EXPECT_EQ(text->OnPropertyChanged(name.get(), UText(u"abc").get()), 0);
    EXPECT_TRUE(host->invalidated.empty());

    // A text that is too long is cut to the limit and still accepted, not refused.
    EXPECT_EQ(text->OnPropertyChanged(name.get(), UText(std::u16string(5000, u'x')).get()), 0);
    ASSERT_TRUE(text->text());
    EXPECT_EQ(text->text()->length(), ControlText::kMaxText);

    // Not a text: the text goes.
    QuellarPtr<QuellarInt> number = Create<QuellarInt>();
    EXPECT_EQ(text->OnPropertyChanged(name.get(), number.get()), 0);
    EXPECT_FALSE(text->text());

    host->invalidated.clear();
    // The colour travels as the bits of a signed 32-bit number, hence the cast here and the
    // unsigned comparison below.
    number->Set(static_cast<int32_t>(0xFF00FF00));
    EXPECT_EQ(text->OnPropertyChanged(UText(u"title.color").get(), number.get()), 0);
    EXPECT_EQ(text->color(), 0xFF00FF00u);
    EXPECT_EQ(host->invalidated.size(), 1u);
    // A value of the wrong kind leaves the colour as it was, whereas the text property above drops
    // its text in that case. Both answer 0; -1 is the answer to a name that belongs to another
    // property.
    EXPECT_EQ(text->OnPropertyChanged(UText(u"title.color").get(), UText(u"red").get()), 0);
    EXPECT_EQ(text->color(), 0xFF00FF00u);
    EXPECT_EQ(text->OnPropertyChanged(UText(u"other.text").get(), number.get()), -1);
}

TEST_F(TextTest, RequiredAttributesFailTheLoad)
{
    struct Case {
        Attributes attributes;
        std::u16string message;
    };
    const Case cases[] = {
        {{{u"color", u"white"}}, u"Undefined parameter: font"},
        {{{u"font", u"x"}, {u"color", u"white"}}, u"Can't find font: x"},
        {{{u"font", u"f"}}, u"Undefined parameter: color"},
    };
    for (const Case& c : cases) {
        // The parser outlives the cases, so an old message would otherwise still be at index 0.
        parser->errors.clear();
        text = MakeControl<ControlText>();
        EXPECT_EQ(Load(c.attributes, {0, 0, 200, 100}, false), -1);
        ASSERT_FALSE(parser->errors.empty());
        EXPECT_EQ(parser->errors[0], c.message);
    }
}

TEST_F(TextTest, AttributesDecodeAndClonesKeepThem)
{
    ASSERT_EQ(Load({{u"defaultValue", u"ab"}, {u"forceAlpha", u"%50"}, {u"valign", u"middle"}, {u"wrap", u"odd"},
                  {u"halign", u"Center"}}),
        0);
    // Percentages scale to 256, so "%50" is 128. The unknown wrap mode falls back to Lines, and
    // "Center" falls back to Left because its capital letter does not match "center".
    EXPECT_EQ(text->forceAlpha(), 128);
    EXPECT_EQ(text->valign(), ControlText::Middle);
    EXPECT_EQ(text->wrap(), ControlText::Lines);
    EXPECT_EQ(text->halign(), ControlText::Left);
    QuellarPtr<ControlInterface> copy;
    text->Clone(copy);
    ASSERT_TRUE(copy);
    auto* cloned = static_cast<ControlText*>(copy.get());
    EXPECT_EQ(cloned->forceAlpha(), 128);
    // A clone takes the settings but not the laid-out lines, and it shares the font object instead
    // of copying it, as the pointer comparison below shows.
    EXPECT_TRUE(cloned->lines().empty());
    auto* view = static_cast<TextControlInterface*>(copy->QueryInterface(TextControlInterface::kId));
    ASSERT_NE(view, nullptr);
    QuellarPtr<> font;
    EXPECT_EQ(view->GetFont(font).get(), parser->fonts[u"f"].get());
    EXPECT_EQ(std::u16string(copy->GetTag()), u"text");
}

TEST_F(TextTest, WithoutTextOnlyTheBackgroundIsFilled)
{
    ASSERT_EQ(Load({{u"background", u"blue"}}, {10, 10, 20, 20}), 0);
    Paint();
    EXPECT_TRUE(glyphs->draws.empty());
    uint32_t pixel = 0;
    EXPECT_EQ(*canvas->GetPixel(&pixel, 15, 15), 0xFF0000FFu);
    EXPECT_EQ(*canvas->GetPixel(&pixel, 25, 15), 0u);
}

TEST_F(TextTest, ForceAlphaKeepsTheAlphaUnderTheBlockOrDrawsAWhiteGlow)
{
    // Zero: the alpha found under the block's centre before painting is put back over the block.
    const uint32_t translucent = 0x80102030;
    canvas->FillRect(Rect{0, 0, 300, 200}, &translucent);
    ASSERT_EQ(Load({{u"defaultValue", u"ab"}, {u"forceAlpha", u"%0"}, {u"background", u"blue"}}, {0, 0, 100, 50}), 0);
    Paint();
    uint32_t pixel = 0;
    // The background is opaque blue, but the alpha 0x80 from the earlier fill comes back over the
    // block, which gives 0x800000FF. The recording glyph server leaves no glyph pixels here, so
    // the background's colour can be read directly.
    EXPECT_EQ(*canvas->GetPixel(&pixel, 5, 5), 0x800000FFu);   // inside the 21 x 21 block
    EXPECT_EQ(*canvas->GetPixel(&pixel, 50, 40), 0xFF0000FFu); // background outside it

    // Above zero: the text is drawn white, whatever its colour.
    text = MakeControl<ControlText>();
    ASSERT_EQ(Load({{u"defaultValue", u"ab"}, {u"forceAlpha", u"%100"}}), 0);
    EXPECT_EQ(text->forceAlpha(), 256);
    Paint();
    ASSERT_EQ(glyphs->draws.size(), 1u);
    EXPECT_EQ(glyphs->draws[0].foreground, 0xFFFFFFFFu);
}

} // namespace
