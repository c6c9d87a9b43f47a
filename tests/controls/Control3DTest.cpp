/*
 * Checks a control that draws its children into an off-screen cache and stretches that cache over
 * a four-cornered figure inside its rectangle. Load() builds the control with a two-coloured
 * child, Place() sets the rectangle that the corner anchors refer to, and Paint() draws onto a
 * canvas filled with a marker colour. Single pixels then show where the figure begins and ends and
 * which part of the cache landed there. The preferred size sets the cache's size independently of
 * the rectangle, so the usual 50x40 cache is doubled to cover 100x80.
 */
#include "controls/Control3D.h"
#include "tests/controls/PaintFixture.h"

#include <string>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

// A grey that the child never paints: where it survives, the control has drawn nothing.
constexpr uint32_t kMarker = 0xFF808080;

// A child that paints its rectangle in two colours: the left half and the right half.
class HalvesElement final : public MobileGlyphPosition {
public:
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override { return out = nullptr; }
    const char16_t* GetTag() override { return u"halves"; }
    ResultCode Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty) override
    {
        // A non-zero result from the base class means there is nothing to paint, so it is passed
        // on before any fill.
        if (const ResultCode missed = MobileGlyphPosition::Paint(canvas, dx, dy, dirty))
            return missed;
        const Rect r = rect();
        // The split is taken from the child's own rectangle. In a 50 wide cache it falls at column
        // 25, which the stretch to 100 turns into column 50 on the canvas.
        const int32_t middle = (r.left + r.right) / 2;
        canvas->FillRect(Rect {r.left - dx, r.top - dy, middle - dx, r.bottom - dy}, &left);
        canvas->FillRect(Rect {middle - dx, r.top - dy, r.right - dx, r.bottom - dy}, &right);
        return 0;
    }

    uint32_t left = kOpaqueRed;
    uint32_t right = kOpaqueBlue;
};

// A 3D control over a 100x80 rectangle whose cache (and child) is 50x40.
class Control3DTest : public PaintFixture {
protected:
    void SetUp() override
    {
        PaintFixture::SetUp();
        // The first two numbers are pixel offsets and the last two choose the edge, with 0 for
        // left or top and 256 for right or bottom. In a rectangle 100 wide, TR(-25,0) is therefore
        // x = 100 - 25 = 75.
        parser->positions[u"TL(0,0)"] = ControlAnchor {0, 0, 0, 0};
        parser->positions[u"TR(0,0)"] = ControlAnchor {0, 0, 256, 0};
        parser->positions[u"BL(0,0)"] = ControlAnchor {0, 0, 0, 256};
        parser->positions[u"BR(0,0)"] = ControlAnchor {0, 0, 256, 256};
        parser->positions[u"TL(25,0)"] = ControlAnchor {25, 0, 0, 0};
        parser->positions[u"TR(-25,0)"] = ControlAnchor {-25, 0, 256, 0};
        parser->positions[u"TL(0,20)"] = ControlAnchor {0, 20, 0, 0};
        parser->positions[u"BL(0,-20)"] = ControlAnchor {0, -20, 0, 256};
    }
    void TearDown() override
    {
        // The control is detached before it is released, and both happen while the fixture's host
        // still exists.
        if (control)
            control->SetHost(nullptr);
        control = {};
        PaintFixture::TearDown();
    }

    ResultCode Load(const Attributes& attributes, Size pref = {50, 40})
    {
        auto tag = Create<XMLTagInterface>();
        tag->SetName(UText(u"control3d").get());
        for (const auto& [name, value] : attributes)
            tag->SetAttribute(name, UText(value).get());
        // The children hold their host: a control left attached would outlive the test.
        if (control)
            control->SetHost(nullptr);
        control = MakeControl<Control3D>();
        // The result is kept while the setup goes on, so a test can still inspect the anchors
        // after a failed load.
        const ResultCode result = control->LoadAttributes(tag.get(), parser.get());
        control->SetPrefSize(&pref);
        auto child = MakeControl<HalvesElement>();
        // A plain pointer: the child is kept alive by the control it is added to, so it is valid
        // only until the next Load() or TearDown().
        halves = child.get();
        control->AddChild(child.view(), 0, 0, 1, nullptr);
        control->SetHost(host.get());
        return result;
    }
    void Place(const Rect& rect) { control->SetRect(&rect, 0); }
    ResultCode Paint(int32_t dx = 0, int32_t dy = 0)
    {
        FillCanvas(kMarker);
        return control->Paint(canvas.get(), dx, dy, nullptr);
    }

    const Attributes plain {{u"tl", u"TL(0,0)"}, {u"tr", u"TR(0,0)"}, {u"bl", u"BL(0,0)"}, {u"br", u"BR(0,0)"}};
    HeldControl<Control3D> control;
    HalvesElement* halves = nullptr;
};

TEST_F(Control3DTest, CornersAtTheRectanglesCornersStretchTheCacheOverIt)
{
    ASSERT_EQ(Load(plain), 0);
    Place({0, 0, 100, 80});
    ASSERT_NE(control->cache(), nullptr);
    // The cache has the preferred width of 50, not the rectangle's 100.
    EXPECT_EQ(control->cache()->GetWidth(), 50);
    Rect childRect;
    halves->GetRect(&childRect);
    EXPECT_EQ(childRect, (Rect {0, 0, 50, 40})) << "the child lives in the cache's space";
    ASSERT_EQ(Paint(), 0);
    for (const auto [x, y] : {Point {0, 0}, Point {49, 0}, Point {0, 79}, Point {49, 79}})
        EXPECT_EQ(Pixel(x, y), kOpaqueRed) << x << "," << y;
    for (const auto [x, y] : {Point {50, 0}, Point {99, 0}, Point {99, 79}})
        EXPECT_EQ(Pixel(x, y), kOpaqueBlue) << x << "," << y;
    // Right and bottom edges are exclusive: column 99 and row 79 are the last ones drawn.
    EXPECT_EQ(Pixel(100, 0), kMarker);
    EXPECT_EQ(Pixel(0, 80), kMarker);
    Rect content;
    EXPECT_EQ(*control->GetContentRect(&content), (Rect {0, 0, 100, 80}));
}

TEST_F(Control3DTest, NarrowerEdgesGiveTrapezoids)
{
    struct Case {
        Attributes corners;
        Point inside;
        Point outside;
    };
    // Top edge 50 wide over a bottom edge 100 wide; left edge 40 high beside a right edge 80 high.
    const Case cases[] = {
        {{{u"tl", u"TL(25,0)"}, {u"tr", u"TR(-25,0)"}, {u"bl", u"BL(0,0)"}, {u"br", u"BR(0,0)"}}, {25, 0}, {24, 0}},
        {{{u"tl", u"TL(0,20)"}, {u"tr", u"TR(0,0)"}, {u"bl", u"BL(0,-20)"}, {u"br", u"BR(0,0)"},
             {u"orientation", u"vertical"}},
            {0, 20}, {0, 19}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Load(c.corners), 0);
        Place({0, 0, 100, 80});
        ASSERT_EQ(Paint(), 0);
        EXPECT_EQ(Pixel(c.inside.x, c.inside.y), kOpaqueRed) << control->vertical();
        EXPECT_EQ(Pixel(c.outside.x, c.outside.y), kMarker) << control->vertical();
        // The long edges still reach the corners of the rectangle.
        EXPECT_EQ(Pixel(95, 75), kOpaqueBlue) << control->vertical();
    }
}

TEST_F(Control3DTest, AnEmptyPreferredSizePaintsNothing)
{
    ASSERT_EQ(Load(plain, {0, 40}), 0);
    Place({0, 0, 100, 80});
    // A width of 0 leaves no cache at all, and Paint() still succeeds without drawing.
    EXPECT_EQ(control->cache(), nullptr);
    EXPECT_EQ(Paint(), 0);
    EXPECT_EQ(Pixel(10, 10), kMarker);
}

TEST_F(Control3DTest, AControlAwayFromTheOriginShowsItsChildrenWhereverItIsPainted)
{
    ASSERT_EQ(Load(plain), 0);
    Place({50, 30, 150, 110});
    Rect childRect;
    halves->GetRect(&childRect);
    // The child starts at the control's own top-left corner but keeps the cache's size: 50 + 50 =
    // 100 and 30 + 40 = 70.
    EXPECT_EQ(childRect, (Rect {50, 30, 100, 70}));
    ASSERT_EQ(Paint(), 0);
    EXPECT_EQ(Pixel(50, 30), kOpaqueRed);
    EXPECT_EQ(Pixel(149, 109), kOpaqueBlue);
    EXPECT_EQ(Pixel(49, 30), kMarker);
    // Through a canvas whose origin shows the screen point (50, 30).
    ASSERT_EQ(Paint(50, 30), 0);
    EXPECT_EQ(Pixel(0, 0), kOpaqueRed);
    EXPECT_EQ(Pixel(99, 79), kOpaqueBlue);
    EXPECT_EQ(Pixel(100, 79), kMarker);

    // Moved by (10, 5): the figure and the children go along, the cache stays valid.
    Place({60, 35, 160, 115});
    halves->GetRect(&childRect);
    EXPECT_EQ(childRect, (Rect {60, 35, 110, 75}));
    ASSERT_EQ(Paint(), 0);
    EXPECT_EQ(Pixel(60, 35), kOpaqueRed);
    EXPECT_EQ(Pixel(159, 114), kOpaqueBlue);
    EXPECT_EQ(Pixel(59, 35), kMarker);
}

TEST_F(Control3DTest, AChildsRepaintsAndScrollsReachTheCacheAndRepaintTheWholeFigure)
{
    ASSERT_EQ(Load(plain), 0);
    Place({0, 0, 100, 80});
    // This first paint fills the cache, so the later ones show only what the dirty list or the
    // scroll changed in it.
    ASSERT_EQ(Paint(), 0);
    host->invalidated.clear();
    halves->right = kOpaqueGreen;
    halves->Invalidate();
    EXPECT_TRUE(host->invalidated.empty()) << "the area waits in the dirty list";
    ASSERT_EQ(Paint(), 0);
    EXPECT_EQ(Pixel(99, 79), kOpaqueGreen);
    EXPECT_EQ(Pixel(0, 0), kOpaqueRed);
    ASSERT_EQ(host->invalidated.size(), 1u);
    // The child's area is in cache coordinates, which do not match the stretched figure, so the
    // host is told to repaint the full rectangle.
    EXPECT_EQ(host->invalidated[0].rect, (Rect {0, 0, 100, 80}));

    // A scroll inside the child moves the cache's pixels: the red top-left block lands on the
    // blue side, and the figure is repainted.
    host->invalidated.clear();
    const Rect source {0, 0, 10, 10};
    const Point target {30, 0};
    EXPECT_EQ(control->ScrollPixels(halves->controlView(), &source, &target), 0);
    EXPECT_EQ(host->invalidated.size(), 1u);
    ASSERT_EQ(Paint(), 0);
    // The block moves to cache columns 30 to 39, which cover canvas columns 60 to 79. Red at 65
    // proves that pixels were copied, since the child itself would paint that place green; 85 lies
    // beyond the block.
    EXPECT_EQ(Pixel(65, 5), kOpaqueRed);
    EXPECT_EQ(Pixel(85, 5), kOpaqueGreen);
}

TEST_F(Control3DTest, AttributesAndCopies)
{
    ASSERT_EQ(Load({{u"tl", u"TL(25,0)"}, {u"orientation", u"vertical"}}), 0);
    EXPECT_EQ(control->anchorTL(), (ControlAnchor {25, 0, 0, 0}));
    EXPECT_EQ(control->anchorBR(), (ControlAnchor {0, 0, 256, 256})) << "corners not given stay";
    EXPECT_EQ(control->vertical(), 1);
    QuellarPtr<ControlInterface> copy;
    control->Clone(copy);
    ASSERT_TRUE(copy);
    auto* cloned = static_cast<Control3D*>(copy.get());
    EXPECT_EQ(cloned->anchorTL(), (ControlAnchor {25, 0, 0, 0}));
    EXPECT_EQ(cloned->vertical(), 1);
    EXPECT_EQ(std::u16string(copy->GetTag()), u"control3d");
    EXPECT_EQ(std::string(cloned->GetClassName()), "Control3D");
    EXPECT_EQ(copy->IsTransparentIn(nullptr), 1);
    // Releases the copy before Load() replaces the control it was made from.
    copy = nullptr;

    // A corner the parser cannot read fails the load; it and the corners after it land on the
    // top-left.
    ASSERT_EQ(Load({{u"tl", u"TL(0,0)"}, {u"tr", u"somewhere"}, {u"br", u"BR(0,0)"}, {u"orientation", u"sideways"}}),
        -1);
    EXPECT_EQ(control->anchorTR(), (ControlAnchor {0, 0, 0, 0}));
    EXPECT_EQ(control->anchorBR(), (ControlAnchor {0, 0, 0, 0}));
    // The bottom-left corner has no attribute here, so the failure does not touch it and it keeps
    // its default.
    EXPECT_EQ(control->anchorBL(), (ControlAnchor {0, 0, 256, 256}));
    // An orientation other than "vertical" leaves the flag at 0. Load() made a new control, so
    // nothing carries over from the vertical one above.
    EXPECT_EQ(control->vertical(), 0);
}

} // namespace
