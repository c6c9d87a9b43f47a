#include "controls/ControlCubeAnimation.h"
#include "controls/ControlList.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "tests/controls/FrameFixture.h"
#include "tests/support/PngIO.h"
#include "ui/canvas/CanvasGeometry.h"

using namespace quellar;
using namespace quellar::testing;

namespace {

// A row that shows a stripe of its item's own colour, with a darker band along its bottom.
class StripeRow final : public MobileGlyphPosition {
public:
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override { return out = nullptr; }
    const char16_t* GetTag() override { return u"stripe"; }
    ResultCode Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty) override
    {
        if (MobileGlyphPosition::Paint(canvas, dx, dy, dirty) == 1)
            return 1;
        const Rect r = Moved(rect(), -dx, -dy);
        const uint32_t shade = static_cast<uint32_t>(index * 23 % 256);
        const uint32_t stripe = 0xFF000000 | shade << 16 | (255 - shade) << 8 | (index % 2 ? 0xC0 : 0x40);
        const uint32_t band = 0xFF202020;
        canvas->FillRect(Rect {r.left, r.top, r.right, r.bottom - 4}, &stripe);
        canvas->FillRect(Rect {r.left, r.bottom - 4, r.right, r.bottom}, &band);
        return 0;
    }

    int32_t index = 0;
};

// Forty 20-pixel stripes.
class StripeList final : public ControlList {
public:
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override { return out = nullptr; }
    int32_t GetItemCount() override { return 40; }
    int32_t GetRowExtent(int32_t, int32_t*) override { return 20; }
    QuellarPtr<ControlInterface>& CreateRow(QuellarPtr<ControlInterface>& out, int32_t) override
    {
        auto* row = new (std::nothrow) StripeRow;
        out = QuellarPtr<ControlInterface>(row ? row->controlView() : nullptr);
        return out;
    }
    void BindRow(int32_t index, ControlInterface* item, int32_t) override
    {
        static_cast<StripeRow*>(item)->index = index;
    }
};

// A list whose animator is a cube: the whole list turns from its first rows to rows further down,
// painted at the start, half way and once the turn has ended (the list itself again).
TEST_F(FrameFixture, AListsCubeTransitionMatchesItsGolden)
{
    parser->colors[u"frame"] = SkinColor {0xF0, 0xF0, 0xF0, 0xFF};
    parser->colors[u"back"] = SkinColor {0x30, 0x10, 0x10, 0xFF};
    auto cube = MakeControl<ControlCubeAnimation>();
    ASSERT_EQ(cube->LoadAttributes(Tag({{u"eyeDeep", u"160"}, {u"duration", u"600"}, {u"borderSize", u"2"},
                                           {u"borderColor", u"frame"}, {u"backgroundColor", u"back"}})
                                       .get(),
                  parser.get()),
        0);
    // Where the skin defined the style does not matter: the list lays its animator over itself.
    const Rect elsewhere {30, 200, 50, 220};
    cube->SetRect(&elsewhere, 0);
    parser->styles[u"cube"] = QuellarPtr<ControlInterface>(cube.view());
    auto list = MakeControl<StripeList>();
    ASSERT_EQ(list->LoadAttributes(Tag({{u"animator", u"cube"}}).get(), parser.get()), 0);
    list->SetContext(host->services.get(), 1);
    Attach(list, {0, 0, 120, 160});
    host->services->Notify(2);
    Rect placed {};
    cube->GetRect(&placed);
    EXPECT_TRUE(SameRect(placed, Rect {0, 0, 120, 160}));

    auto strip = Create<CanvasInterface>();
    ASSERT_EQ(strip->Create(360, 160, 1, nullptr, 0), 0);
    const uint32_t clear = 0xFF000000;
    strip->FillRect(Rect {0, 0, 360, 160}, &clear);

    auto* selection = static_cast<ListSelectionInterface*>(list.get());
    ASSERT_EQ(selection->PrepareTransition(0, 1), 0);
    list->SetLocalProperty(nullptr, UText(u"vertical.position").get(), Number(8 * 20).get());
    ASSERT_EQ(selection->StartTransition(1), 0);
    ASSERT_EQ(cube->IsRunning(), 1);
    // Each picture lands 120 pixels further right in the strip.
    const int64_t steps[] = {0, 300, 300};
    for (int32_t index = 0; index < 3; ++index) {
        clock.Advance(steps[index]);
        host->services->Notify(ContextTween::kFastTimer);
        EXPECT_EQ(list->Paint(strip.get(), -120 * index, 0, nullptr), 0);
    }
    EXPECT_EQ(cube->IsRunning(), 0);
    ExpectMatchesGolden(*strip, "list-cube-turn");

    // A list that is resized or moved takes its animator along.
    const Rect resized {10, 20, 110, 140};
    list->SetRect(&resized, 0);
    cube->GetRect(&placed);
    EXPECT_TRUE(SameRect(placed, resized));
    parent->RemoveAllChildren(0);
}

} // namespace
