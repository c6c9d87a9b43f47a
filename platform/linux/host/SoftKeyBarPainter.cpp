/*
 * Draws the soft-key bar and its open popups with ARGB colours on a canvas of its own, then
 * dithers the covered rectangles into a fresh window-sized pixel buffer and hands it to a
 * WindowPicture. Geometry and state come from SoftKeyBar, and nothing here changes them. Paint is
 * the entry point: it calls PaintBar and PaintPopup, which place their texts with Measure and
 * Text.
 */
#include "platform/linux/host/SoftKeyBarPainter.h"

#include "kernel/services/Create.h"
#include "platform/linux/host/WindowPicture.h"
#include "services/url/UrlText.h"
#include "ui/interfaces/GlyphInterfaces.h"

namespace quellar::host {

namespace {

constexpr int32_t kFontSize = 22;

// ARGB colours: a dark bar with light captions, light popups with a blue lit line.
constexpr uint32_t kBarBackground = 0xFF1F2933;
constexpr uint32_t kBarEdge = 0xFF52606D;
constexpr uint32_t kBarPressed = 0xFF3F6FB5;
constexpr uint32_t kBarText = 0xFFFFFFFF;
constexpr uint32_t kBarTextDisabled = 0xFF7B8794;
constexpr uint32_t kPopupBackground = 0xFFF5F7FA;
constexpr uint32_t kPopupBorder = 0xFF52606D;
constexpr uint32_t kPopupLit = 0xFF3F6FB5;
constexpr uint32_t kPopupText = 0xFF1F2933;
constexpr uint32_t kPopupTextLit = 0xFFFFFFFF;
constexpr uint32_t kPopupTextDisabled = 0xFF9AA5B1;
constexpr uint32_t kPopupShortcut = 0xFF616E7C;
constexpr uint32_t kSeparator = 0xFFCBD2D9;
constexpr uint32_t kScrollerBackground = 0xFFE4E7EB;

constexpr char16_t kTick[] = u"\u2713";
constexpr char16_t kRadioMark[] = u"\u25CF";
constexpr char16_t kSubmenuArrow[] = u"\u25B8";
constexpr char16_t kScrollUpArrow[] = u"\u25B2";
constexpr char16_t kScrollDownArrow[] = u"\u25BC";

} // namespace

SoftKeyBarPainter::SoftKeyBarPainter(int32_t width, int32_t height, const DitherTables& tables)
    : width_(width)
    , height_(height)
    , tables_(tables)
    , canvas_(Create<CanvasInterface>())
{
    // Without a canvas Paint draws nothing and publishes an empty covering list.
    if (canvas_ && canvas_->Create(width, height, 0, nullptr, 0) < 0)
        canvas_ = nullptr;
    text_ = QueryAs<CanvasTextInterface>(canvas_);
    if (!text_)
        return;
    const auto face = MakeUString(u"DejaVu Sans");
    text_->CreateFont(font_, reinterpret_cast<intptr_t>(face.get()), kFontSize, 1, 0, 0, 0, 1);
    if (const auto font = QueryAs<FontInterface>(font_))
        fontHeight_ = font->GetHeight();
}

int32_t SoftKeyBarPainter::Measure(std::u16string_view text)
{
    // Without a font every text measures 0, and Text draws nothing either.
    if (!text_ || !font_ || text.empty())
        return 0;
    return text_->MeasureText(font_.get(), MakeUString(text).get());
}

void SoftKeyBarPainter::Text(int32_t x, const Rect& row, std::u16string_view text, uint32_t colour)
{
    // font_ is made only through text_, so testing it covers both.
    if (text.empty() || !font_)
        return;
    // Centres the text in the row's height: a font 26 high in a row of 44 starts 9 below the top.
    const int32_t y = row.top + (row.bottom - row.top - fontHeight_) / 2;
    text_->DrawText(x, y, font_.get(), MakeUString(text).get(), &colour, &row);
}

void SoftKeyBarPainter::PaintBar(const SoftKeyBar& bar)
{
    const Rect area = bar.BarRect();
    canvas_->FillRect(area, &kBarBackground);
    canvas_->FillRect({area.left, area.top, area.right, area.top + 1}, &kBarEdge);
    const auto& buttons = bar.buttons();
    for (size_t index = 0; index < buttons.size(); ++index) {
        const Rect button = bar.ButtonRect(index);
        // Starts one pixel down so that the bar's edge line stays visible above a pressed button.
        if (bar.ShownPressed() == static_cast<int32_t>(index))
            canvas_->FillRect({button.left, button.top + 1, button.right, button.bottom}, &kBarPressed);
        // The divider belongs to the left edge of each button after the first, and is drawn after
        // the pressed fill so that it is not covered.
        if (index > 0)
            canvas_->FillRect({button.left, button.top + 8, button.left + 1, button.bottom - 8}, &kBarEdge);
        const SoftKeyEntry& entry = buttons[index];
        const int32_t width = Measure(entry.text);
        // A caption of 50 in a button of 120 starts 35 in; one wider than its button starts at the
        // button's left edge instead of running into its neighbour on the left.
        Text(button.left + std::max(0, (button.right - button.left - width) / 2), button, entry.text,
            entry.enabled ? kBarText : kBarTextDisabled);
    }
}

void SoftKeyBarPainter::PaintScroller(const Rect& strip, bool up, bool enabled)
{
    canvas_->FillRect(strip, &kScrollerBackground);
    // The dividing line lies on the side that faces the popup's lines: the bottom of the upper
    // strip, the top of the lower one.
    const Rect edge = up ? Rect {strip.left, strip.bottom - 1, strip.right, strip.bottom}
                         : Rect {strip.left, strip.top, strip.right, strip.top + 1};
    canvas_->FillRect(edge, &kSeparator);
    const std::u16string_view arrow = up ? kScrollUpArrow : kScrollDownArrow;
    Text(strip.left + (strip.right - strip.left - Measure(arrow)) / 2, strip, arrow,
        enabled ? kPopupText : kPopupTextDisabled);
}

void SoftKeyBarPainter::PaintPopup(const SoftKeyBar::Popup& popup)
{
    const Rect& box = popup.rect;
    canvas_->FillRect(box, &kPopupBorder);
    // Filling one pixel inside the border colour leaves a frame one pixel wide.
    canvas_->FillRect({box.left + 1, box.top + 1, box.right - 1, box.bottom - 1}, &kPopupBackground);
    if (popup.scrolls()) {
        PaintScroller(popup.scrollUp, true, popup.CanScroll(-1));
        PaintScroller(popup.scrollDown, false, popup.CanScroll(1));
    }
    for (size_t index = 0; index < popup.rows.size(); ++index) {
        const Rect& row = popup.rows[index];
        // Lines scrolled out of view, or without room to be shown whole, have an empty rect.
        if (!HasArea(row))
            continue;
        const SoftKeyEntry& entry = (*popup.entries)[index];
        if (entry.kind == SoftKeyEntry::Kind::Separator) {
            const int32_t middle = (row.top + row.bottom) / 2;
            canvas_->FillRect({row.left + 6, middle, row.right - 6, middle + 1}, &kSeparator);
            continue;
        }
        // The bar stores whichever line was pressed as lit, a separator included, so whether it
        // can be selected is tested again here.
        const bool lit = popup.lit == static_cast<int32_t>(index) && entry.selectable();
        if (lit)
            canvas_->FillRect(row, &kPopupLit);
        // Disabled goes before lit.
        const uint32_t ink = !entry.enabled ? kPopupTextDisabled : lit ? kPopupTextLit : kPopupText;
        if (entry.checked) {
            const std::u16string_view mark = entry.radio ? kRadioMark : kTick;
            // The mark is centred in the tick's column: 14 wide in 34 starts 10 in.
            Text(row.left + (SoftKeyBar::kTickWidth - Measure(mark)) / 2, row, mark, ink);
        }
        Text(row.left + SoftKeyBar::kTickWidth, row, entry.text, ink);
        if (entry.kind == SoftKeyEntry::Kind::Popup) {
            // Centred in the last kArrowWidth pixels: an arrow 12 wide starts (28 + 12) / 2 = 20
            // before the right edge and ends 8 before it.
            Text(row.right - (SoftKeyBar::kArrowWidth + Measure(kSubmenuArrow)) / 2, row, kSubmenuArrow, ink);
        } else if (!entry.shortcut.empty()) {
            // Shortcuts are aligned on the right and have their own grey only on an enabled, unlit
            // line; otherwise they share the caption's colour.
            Text(row.right - SoftKeyBar::kPadding - Measure(entry.shortcut), row, entry.shortcut,
                entry.enabled && !lit ? kPopupShortcut : ink);
        }
    }
}

void SoftKeyBarPainter::Paint(const SoftKeyBar& bar, WindowPicture& picture)
{
    std::vector<Rect> covering;
    if (!bar.hidden() && canvas_) {
        covering.push_back(bar.BarRect());
        PaintBar(bar);
        // Outermost first, so a submenu is painted over the parent it overlaps.
        for (const SoftKeyBar::Popup& popup : bar.popups()) {
            covering.push_back(popup.rect);
            PaintPopup(popup);
        }
    }
    // Starts zeroed, and pixels outside the covering rectangles stay so. The cast makes the
    // product a size_t rather than an int32_t.
    std::vector<WindowPicture::Pixel> pixels(static_cast<size_t>(width_) * height_);
    for (const Rect& rect : covering) {
        // Copied after all painting is done, so where rectangles overlap each copy takes the
        // finished canvas. The list has entries only when canvas_ is set, which makes these calls
        // on it valid.
        DitherBlit(tables_, canvas_->GetBits(), canvas_->GetStride(), pixels.data(), width_ * 2, width_, height_,
            canvas_->IsTopDown() != 0, rect.left, rect.top, rect.right, rect.bottom);
    }
    // Also reached with a hidden bar, which publishes an empty covering list.
    picture.Publish(std::move(pixels), std::move(covering));
}

} // namespace quellar::host
