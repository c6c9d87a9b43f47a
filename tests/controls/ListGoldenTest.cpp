/*
 * Renders a list of 1000 captions through the registered platform classes and compares the pixels
 * with a stored picture. CaptionList answers the item count, the row height and the making of
 * rows, while ControlList decides which rows exist and calls BindRow to hand each one its item.
 * The font is created on the canvas first, because binding copies it from the list into the rows.
 * Only then is the list attached, laid out, scrolled and painted.
 */
#include "controls/ControlList.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "platform/linux/PlatformClasses.h"
#include "tests/controls/FrameFixture.h"
#include "tests/support/CheckoutPath.h"
#include "tests/support/PngIO.h"
#include "ui/canvas/CanvasGeometry.h"

#include <fstream>
#include <string>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

// A row that shows one caption on a stripe of its item's colour.
class CaptionRow final : public MobileGlyphPosition {
public:
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override { return out = nullptr; }
    const char16_t* GetTag() override { return u"caption"; }
    ResultCode Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty) override
    {
        // An answer of 1 from the base ends the painting here and is passed on, so no stripe or
        // text is drawn.
        if (MobileGlyphPosition::Paint(canvas, dx, dy, dirty) == 1)
            return 1;
        // The offsets are subtracted, so a row whose top is 96 painted with dy 112 lands at -16
        // and shows only its lower half.
        const Rect r = Moved(rect(), -dx, -dy);
        const uint32_t stripe = index % 2 ? 0xFF203040 : 0xFF304860;
        const uint32_t ink = 0xFFF0F0E0;
        // The fill stops one pixel short of the bottom, so the canvas's black shows through as a
        // line between rows.
        canvas->FillRect(Rect{r.left, r.top, r.right, r.bottom - 1}, &stripe);
        if (const auto text = QueryAs<CanvasTextInterface>(canvas))
            text->DrawText(r.left + 6, r.top + 7, font, caption.get(), &ink, nullptr);
        return 0;
    }

    int32_t index = 0;
    UStringPtr caption;
    // A plain pointer: the list's own font reference has to outlive the rows bound to it.
    InterfaceView* font = nullptr;
};

// A list over the captions, one 32-pixel row each.
class CaptionList final : public ControlList {
public:
    QuellarPtr<ControlInterface>& Clone(QuellarPtr<ControlInterface>& out) override { return out = nullptr; }
    int32_t GetItemCount() override { return static_cast<int32_t>(captions.size()); }
    int32_t GetRowExtent(int32_t, int32_t*) override { return 32; }
    QuellarPtr<ControlInterface>& CreateRow(QuellarPtr<ControlInterface>& out, int32_t) override
    {
        auto* row = new (std::nothrow) CaptionRow;
        out = QuellarPtr<ControlInterface>(row ? row->controlView() : nullptr);
        return out;
    }
    void BindRow(int32_t index, ControlInterface* item, int32_t) override
    {
        // The cast holds because CreateRow makes no other kind of row.
        auto* row = static_cast<CaptionRow*>(item);
        row->index = index;
        row->caption = captions[static_cast<size_t>(index)];
        row->font = font.get();
    }

    std::vector<UStringPtr> captions;
    QuellarPtr<> font;
};

class ListGoldenTest : public FrameFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        FrameFixture::BeforeInitialize(registry);
        RegisterPlatformClasses(registry);
    }
};

// The captions were written by tools/make-list-captions.py; FreeType and DejaVu versions move
// glyph edges, hence the text tolerance.
TEST_F(ListGoldenTest, TheCaptionListScrolledThreeAndAHalfRowsMatchesItsGolden)
{
    auto list = MakeControl<CaptionList>();
    std::ifstream file(CheckoutPath("tests/controls/fixtures/list-captions.txt"));
    for (std::string line; std::getline(file, line);) {
        UStringPtr caption;
        UString::FromMultiByte(caption, line.data(), 65001, static_cast<int32_t>(line.size()));
        list->captions.push_back(caption);
    }
    // A fixture file that could not be opened reads as zero lines and stops the test here.
    ASSERT_EQ(list->captions.size(), 1000u);

    auto canvas = Create<CanvasInterface>();
    ASSERT_EQ(canvas->Create(240, 320, 0, nullptr, 0), 0);
    const auto name = UText(u"DejaVu Sans");
    QueryAs<CanvasTextInterface>(canvas)->CreateFont(list->font, reinterpret_cast<intptr_t>(name.get()), 16, 1, 0, 0,
        0, 1);
    ASSERT_TRUE(list->font);

    ASSERT_EQ(list->LoadAttributes(Tag({}).get(), parser.get()), 0);
    list->SetContext(host->services.get(), 1);
    Attach(list, {0, 0, 240, 320});
    host->services->Notify(2);
    list->SetLocalProperty(nullptr, UText(u"vertical.position").get(), Number(3 * 32 + 16).get());
    // The offset is 3 * 32 + 16 = 112, so the view covers 112 to 432. Item 3 (96 to 128) and item
    // 13 (416 to 448) are both cut in half, which makes 11 rows.
    EXPECT_EQ(list->rows().size(), 11u) << "only the rows in view exist";

    const uint32_t black = 0xFF000000;
    canvas->FillRect(Rect{0, 0, 240, 320}, &black);
    EXPECT_EQ(list->Paint(canvas.get(), 0, 0, nullptr), 0);
    ExpectMatchesGolden(*canvas, "list-captions-scrolled", {1.0, 64});
    parent->RemoveAllChildren(0);
}

} // namespace
