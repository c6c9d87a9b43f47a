/*
 * Lays a text out in lines that fit a rectangle and paints them with optional background, shadow
 * or glow. Loading or a changed property sets the text and style, then forces Relayout, which
 * fills lines_, stores the block size as the preferred size and updates the visible rectangle.
 * GetPrefSize, OnResized and Paint ask for an unforced Relayout, which does work only when the
 * size differs from layoutRect_. GetContentRect aligns the stored block inside the rectangle, and
 * Paint draws from there. Nothing can be laid out until text, font and text canvas are all
 * present.
 */
#include "controls/ControlText.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "kernel/value/BoxedValues.h"
#include "services/xml/XMLInterfaces.h"
#include "ui/canvas/CanvasGeometry.h"
#include "ui/properties/PropertyNames.h"
#include "ui/interfaces/GlyphInterfaces.h"
#include "ui/interfaces/SkinParserInterface.h"

#include <algorithm>
#include <string_view>
#include <new>
#include <string>

namespace quellar {

namespace {

constexpr const char16_t* kTextSuffix = u".text";
constexpr const char16_t* kColorSuffix = u".color";
constexpr char16_t kEllipsis[] = u"...";

// Serves both to find places where a line may be broken and to trim line ends in AddLine. Besides
// white space it accepts hyphens, underscores and slashes, so a long path or file name can be
// wrapped: "some_name" may break after "some".
bool IsBreak(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'-' || c == u'_' || c == u'/' || c == u'\\';
}

// Two missing texts count as the same.
bool SameText(const QuellarUString* a, const QuellarUString* b)
{
    return a == b || SameName(a, b);
}

UStringPtr MakeText(const char16_t* units, int32_t length)
{
    UStringPtr out;
    UString::Create(out, units, length);
    return out;
}

// "defaultValue" as written: backslash-n is a line feed, a double backslash one backslash. One
// pass from the left, so that an escaped backslash before an "n" stays a backslash and an "n".
UStringPtr Unescape(const QuellarUString* text)
{
    const std::u16string_view written(text->text(), static_cast<size_t>(text->length()));
    std::u16string value;
    value.reserve(written.size());
    for (size_t at = 0; at < written.size(); ++at) {
        // A backslash in the last position has no partner, so the bounds test leaves it as it is.
        // One before any character other than "n" or a backslash is also copied unchanged.
        const bool escape = written[at] == u'\\' && at + 1 < written.size();
        if (escape && written[at + 1] == u'n') {
            value += u'\n';
            ++at;
        } else {
            value += written[at];
            if (escape && written[at + 1] == u'\\')
                ++at;
        }
    }
    return MakeText(value.data(), static_cast<int32_t>(value.size()));
}

// Null when the element has no "defaultValue". Escapes are resolved before the parameters are
// expanded, so backslashes that come in with a parameter's value are not unescaped here.
UStringPtr ReadDefaultValue(XMLTagInterface* element, SkinParserInterface* parser)
{
    UStringPtr expanded;
    if (const QuellarUString* written = element->GetAttribute(u"defaultValue", -1))
        parser->ExpandParameters(expanded, Unescape(written).get(), 1);
    return expanded;
}

// Takes the bytes from the lowest up, with the top byte, the alpha, last: 0xFF102030 becomes {48,
// 32, 16, 255}.
SkinColor ToSkinColor(uint32_t pixel)
{
    return SkinColor{static_cast<int16_t>(pixel & 0xFF), static_cast<int16_t>((pixel >> 8) & 0xFF),
        static_cast<int16_t>((pixel >> 16) & 0xFF), static_cast<int16_t>(pixel >> 24)};
}

} // namespace

// MobileGlyphPosition must stay the first base: bases are constructed in the order of declaration,
// and ownRefBlock() is called on this object while the second one is being built.
ControlText::ControlText()
    : TextControlInterface(ownRefBlock())
{
}

// The laid-out lines and layoutRect_ are not copied. The copy starts with a layout size of 0 by 0,
// so its first Relayout at another size builds its own lines. It also takes its own reference
// block, not the source's.
ControlText::ControlText(const ControlText& source)
    : MobileGlyphPosition(source)
    , TextControlInterface(ownRefBlock())
    , font_(source.font_)
    , text_(source.text_)
    , forceAlpha_(source.forceAlpha_)
    , halign_(source.halign_)
    , valign_(source.valign_)
    , wrap_(source.wrap_)
    , color_(source.color_)
    , background_(source.background_)
    , shadow_(source.shadow_)
    , textView_(source.textView_)
{
}

InterfaceView* ControlText::QueryInterface(InterfaceId id)
{
    // The second base lies at another address inside the object, so the cast is needed to hand out
    // the right pointer.
    if (id == TextControlInterface::kId)
        return static_cast<TextControlInterface*>(this);
    return AnswerElementViews(id);
}

int32_t ControlText::Input(int32_t x, int32_t y, int32_t, int32_t) { return HitInput(x, y); }

QuellarPtr<ControlInterface>& ControlText::GetInputTarget(QuellarPtr<ControlInterface>& out, int32_t x, int32_t y)
{
    // Tests the visible rectangle, not the control's whole rectangle. Right and bottom edges are
    // exclusive: with left 10 and right 20, x = 19 hits and x = 20 misses.
    const Rect& v = visibleRect();
    const bool inside = x >= v.left && x < v.right && y >= v.top && y < v.bottom;
    out = inside ? QuellarPtr<ControlInterface>(controlView()) : nullptr;
    return out;
}

QuellarPtr<>& ControlText::GetFont(QuellarPtr<>& out) { return out = font_; }

// 0 without a usable font, which makes the block one pixel high however many lines there are.
int32_t ControlText::LineHeight() const
{
    const QuellarPtr<FontInterface> font = QueryAs<FontInterface>(font_);
    return font ? font->GetHeight() : 0;
}

// Dereferences textView_ without a test. The layout helpers may call it because Relayout returns
// early when the text canvas is missing.
int32_t ControlText::Measure(QuellarUString* text) const { return textView_->MeasureText(font_.get(), text); }

Size* ControlText::GetPrefSize(Size* out)
{
    Relayout(false);
    return MobileGlyphPosition::GetPrefSize(out);
}

// Works from the stored preferred size and does not lay out, so a caller that needs the block for
// a new size runs Relayout first, as Paint does. With a rectangle from 100 to 300 and a block 80
// wide, 120 pixels are spare: Left starts at 100, Center at 160, Right at 220. Justify positions
// the block like Center. A block larger than the rectangle makes the spare space negative and can
// start outside it.
Rect* ControlText::GetContentRect(Rect* out)
{
    if (!out)
        return out;
    Size block;
    MobileGlyphPosition::GetPrefSize(&block);
    const Rect& r = rect();
    const int32_t spareX = r.right - r.left - block.width;
    const int32_t spareY = r.bottom - r.top - block.height;
    const int32_t x = halign_ == Right ? spareX : halign_ == Left ? 0 : spareX / 2;
    const int32_t y = valign_ == Bottom ? spareY : valign_ == Middle ? spareY / 2 : 0;
    *out = Rect{r.left + x, r.top + y, r.left + x + block.width, r.top + y + block.height};
    return out;
}

// The text block is the visible rectangle: laid out again at once, so that whoever asks for it
// next (a switch that shows the page, the repaint it asks for) gets the block of the new size,
// not the one of the size the text had before.
ResultCode ControlText::OnResized(const Rect* newRect, const Rect* oldRect)
{
    MobileGlyphPosition::OnResized(newRect, oldRect);
    Relayout(false);
    return Result::Ok;
}

void ControlText::Relayout(bool force)
{
    const Rect& r = rect();
    const int32_t width = r.right - r.left;
    const int32_t height = r.bottom - r.top;
    // When one of these is missing, the lines and sizes of the last layout stay in place. Paint
    // therefore tests text_ itself before it uses lines_.
    if (!text_ || !font_ || !textView_)
        return;
    // Only the size is compared, so moving the control does not break the text again. A change of
    // text or font at the same size needs force.
    if (!force && width == layoutRect_.right - layoutRect_.left && height == layoutRect_.bottom - layoutRect_.top)
        return;
    lines_.clear();
    const char16_t* units = text_->text();
    const int32_t length = text_->length();
    // Without wrapping, the whole text is one line, line feeds included, and an empty text still
    // yields one empty line. In the other modes an empty text yields no lines, "a\n\nb" gives
    // three, the middle one empty, and a single line feed at the end adds none.
    if (wrap_ == None) {
        BreakParagraph(units, length, width);
    } else {
        for (int32_t start = 0; start < length;) {
            int32_t end = start;
            while (end < length && units[end] != u'\n')
                ++end;
            BreakParagraph(units + start, end - start, width);
            start = end + 1;
        }
    }
    if (wrap_ == ForceHeight)
        CutToHeight(height);
    // Runs before the block is measured, so blank lines at the end do not add to its height or
    // shift a text aligned to the middle or bottom.
    DropTrailingBlankLines();

    layoutRect_ = r;
    int32_t widest = 0;
    for (const TextLine& line : lines_)
        widest = std::max(widest, line.width);
    // One pixel more than the text each way, as far as the shadow's offset in DrawLine reaches:
    // three lines of height 12, the widest 80, give 81 by 37. GetContentRect reads this size, so
    // it has to be stored before the visible rectangle is updated.
    const Size block{widest + 1, LineHeight() * static_cast<int32_t>(lines_.size()) + 1};
    SetPrefSize(&block);
    UpdateVisibleRect();
}

// Greedy wrapping: each line takes as many words as fit. With every character one pixel wide and a
// width of 7, "aaa bbb ccc" becomes "aaa bbb" and "ccc".
void ControlText::BreakParagraph(const char16_t* units, int32_t length, int32_t width)
{
    const auto fits = [&](int32_t start, int32_t end) { return Measure(MakeText(units + start, end - start).get()) <= width; };
    const auto nextBreak = [&](int32_t from) {
        while (from < length && !IsBreak(units[from]))
            ++from;
        return from;
    };
    // A paragraph that fits, has no break character or is not in a forcing mode goes to AddLine
    // whole, which shortens it if it is too wide.
    const bool breakable = (wrap_ == Force || wrap_ == ForceHeight) && nextBreak(0) < length && !fits(0, length);
    if (!breakable) {
        AddLine(units, length, width);
        return;
    }
    for (int32_t start = 0; start < length;) {
        int32_t end = nextBreak(start);
        int32_t chosen = end;
        // If even the first word is too wide, it gets a line of its own and AddLine cuts it with
        // an ellipsis.
        if (fits(start, end)) {
            while (end != length) {
                const int32_t lastFit = end;
                end = nextBreak(end + 1);
                if (!fits(start, end)) {
                    chosen = lastFit;
                    break;
                }
                chosen = end;
            }
        }
        AddLine(units + start, chosen - start, width);
        // Skips the break character and any that follow it, so they belong to neither line. Since
        // chosen is never before start, each round advances and the loop ends.
        start = chosen + 1;
        while (start < length && IsBreak(units[start]))
            ++start;
    }
}

void ControlText::AddLine(const char16_t* units, int32_t length, int32_t width)
{
    // Trimmed before measuring, so the carriage return of a CR LF pair or a trailing space takes
    // up no width.
    while (length > 0 && IsBreak(units[length - 1]))
        --length;
    TextLine line{MakeText(units, length), 0};
    line.width = Measure(line.text.get());
    if (line.width > width) {
        // Binary search for the longest beginning that leaves room for the ellipsis; it relies on
        // widths growing with length. With one pixel per character, width 10 and 12 characters,
        // the limit is 7: it tries 6, 9 and 7, and keeps 7 plus the dots. One character is kept
        // even if it does not fit.
        const int32_t limit = width - Measure(MakeText(kEllipsis, 3).get());
        int32_t keep = 1;
        for (int32_t low = 1, high = length; low <= high;) {
            const int32_t middle = low + (high - low) / 2;
            const int32_t measured = Measure(MakeText(units, middle).get());
            if (measured <= limit)
                keep = middle;
            if (measured == limit)
                break;
            if (measured < limit)
                low = middle + 1;
            else
                high = middle - 1;
        }
        std::u16string shortened(units, static_cast<size_t>(std::min(keep, length)));
        shortened += kEllipsis;
        line.text = MakeText(shortened.data(), static_cast<int32_t>(shortened.size()));
        line.width = Measure(line.text.get());
    }
    lines_.push_back(std::move(line));
}

void ControlText::CutToHeight(int32_t height)
{
    const int64_t lineHeight = LineHeight();
    // The test counts one line more than the list holds: with line height 10 and height 41, four
    // lines need 51 and lose one, while three need exactly 41 and stay. A line marked with an
    // ellipsis in one round is dropped whole in the next, so only the last remaining line keeps
    // it.
    while (!lines_.empty() && (static_cast<int64_t>(lines_.size()) + 1) * lineHeight + 1 > height) {
        lines_.pop_back();
        if (lines_.empty())
            break;
        TextLine& last = lines_.back();
        std::u16string cut(last.text->text(), static_cast<size_t>(last.text->length()));
        cut.resize(cut.size() > 3 ? cut.size() - 3 : 0);
        cut += kEllipsis;
        // The width stays as measured before: the cut line is no wider than it was.
        last.text = MakeText(cut.data(), static_cast<int32_t>(cut.size()));
    }
}

void ControlText::DropTrailingBlankLines()
{
    // The first line is kept even when blank. Only spaces count as blank here, up to the end or a
    // line feed.
    while (lines_.size() > 1) {
        const QuellarUString* text = lines_.back().text.get();
        int32_t at = 0;
        const int32_t length = text ? text->length() : 0;
        while (at < length && text->text()[at] == u' ')
            ++at;
        const bool blank = at == length || text->text()[at] == u'\n';
        if (!blank)
            break;
        lines_.pop_back();
    }
}

ResultCode ControlText::Paint(CanvasInterface* canvas, int32_t dx, int32_t dy, const Rect* dirty)
{
    if (const ResultCode missed = MobileGlyphPosition::Paint(canvas, dx, dy, dirty))
        return missed;
    if (!canvas)
        return 0;
    const Rect area = Moved(rect(), -dx, -dy);
    const bool filled = (background_ >> 24) != 0;
    // Without a text the background is still painted, and neither the clip nor the layout is
    // touched.
    if (!text_) {
        if (filled)
            canvas->FillRect(area, &background_);
        return 0;
    }
    Rect outerClip;
    canvas->GetClip(&outerClip);
    Rect clip = outerClip;
    if (dirty) {
        const Rect moved = Moved(*dirty, -dx, -dy);
        Rect::Intersect(&moved, &clip, &outerClip);
        canvas->SetClip(clip);
    }
    const uint32_t colour = forceAlpha_ > 0 ? 0xFFFFFFFFu : color_;
    Relayout(false);
    Rect block;
    GetContentRect(&block);
    block = Moved(block, -dx, -dy);

    // With forceAlpha_ 0 the block ends with the alpha it had before. The pixel at its centre
    // stands for all of it, and must be read before the background and text are drawn. If the
    // centre lies off the canvas, 255 is used.
    uint32_t keptAlpha = 255;
    if (forceAlpha_ == 0) {
        const int32_t cx = (block.left + block.right) / 2;
        const int32_t cy = (block.top + block.bottom) / 2;
        if (cx >= 0 && cy >= 0 && cx < canvas->GetWidth() && cy < canvas->GetHeight()) {
            uint32_t pixel = 0;
            keptAlpha = *canvas->GetPixel(&pixel, cx, cy) >> 24;
        }
    }

    Rect innerClip;
    Rect::Intersect(&area, &innerClip, &clip);
    canvas->SetClip(innerClip);
    if (filled)
        canvas->FillRect(area, &background_);

    const QuellarPtr<CanvasTextInterface> textOut = QueryAs<CanvasTextInterface>(canvas);
    const int32_t lineHeight = LineHeight();
    const int32_t width = area.right - area.left;
    for (size_t i = 0; textOut && i < lines_.size(); ++i) {
        const TextLine& line = lines_[i];
        const int32_t y = block.top + static_cast<int32_t>(i) * lineHeight;
        // Skips lines wholly outside the clip. The 2 extra pixels keep a line whose shadow still
        // reaches into it.
        if (y + lineHeight + 2 <= innerClip.top || y >= innerClip.bottom)
            continue;
        // Centred and right-aligned lines are placed one by one against the control's area, each
        // by its own width. Left and Justify lines all start at the block's left edge.
        const int32_t x = halign_ == Center ? area.left + width / 2 - line.width / 2
            : halign_ == Right             ? area.left + width - line.width
                                           : block.left;
        DrawLine(textOut.get(), line, x, y, colour, innerClip);
    }

    if (forceAlpha_ > 0) {
        const Rect glow{block.left - 2, block.top - 2, block.right + 2, block.bottom + 2};
        const SkinColor tint = ToSkinColor(colour);
        canvas->AlphaFromLuma(glow, 0, 255);
        canvas->BlurAlpha(glow, 1);
        canvas->ScaleAlpha(glow, 512);
        canvas->ScaleAlpha(glow, forceAlpha_);
        canvas->Colorize(glow, &tint, &tint, 128, 255);
    } else if (forceAlpha_ == 0) {
        canvas->SetAlpha(block, static_cast<int32_t>(keptAlpha));
    }
    canvas->SetClip(outerClip);
    return 0;
}

void ControlText::DrawLine(CanvasTextInterface* textOut, const TextLine& line, int32_t x, int32_t y, uint32_t colour,
    const Rect& clip)
{
    // Equal colours mean no shadow: LoadAttributes sets shadow_ to the background when the skin
    // names none.
    const bool shadowed = shadow_ != background_;
    if ((background_ >> 24) == 0) {
        if (shadowed)
            textOut->DrawText(x + 1, y + 1, font_.get(), line.text.get(), &shadow_, nullptr);
        textOut->DrawText(x, y, font_.get(), line.text.get(), &colour, nullptr);
    } else if (shadowed) {
        // The background goes in with the shadow, the lower layer. The text then follows without
        // one, so that it does not cover the shadow.
        textOut->DrawTextEx(x + 1, y + 1, font_.get(), line.text.get(), &shadow_, &background_, &clip);
        textOut->DrawText(x, y, font_.get(), line.text.get(), &colour, nullptr);
    } else {
        textOut->DrawTextEx(x, y, font_.get(), line.text.get(), &colour, &background_, &clip);
    }
}

ResultCode ControlText::LoadGeometry(XMLTagInterface* element, SkinParserInterface* parser)
{
    const ResultCode result = MobileGlyphPosition::LoadGeometry(element, parser);
    if (element && parser) {
        // Replaces the text only when the element has a default, whereas LoadAttributes clears it
        // when there is none.
        if (UStringPtr text = ReadDefaultValue(element, parser))
            text_ = std::move(text);
    }
    return result;
}

ResultCode ControlText::LoadAttributes(XMLTagInterface* element, SkinParserInterface* parser)
{
    int32_t error = MobileGlyphPosition::LoadAttributes(element, parser);
    if (error < 0)
        return error;
    UStringPtr fontName;
    UStringPtr colourText;
    parser->ReadParameter(fontName, element, u"font", &error);
    parser->ReadParameter(colourText, element, u"color", &error);
    QuellarUString* backgroundText = element->GetAttribute(u"background", -1);
    QuellarUString* shadowText = element->GetAttribute(u"shadow", -1);
    const QuellarUString* halignText = element->GetAttribute(u"halign", -1);
    const QuellarUString* valignText = element->GetAttribute(u"valign", -1);
    const QuellarUString* wrapText = element->GetAttribute(u"wrap", -1);
    text_ = ReadDefaultValue(element, parser);

    parser->FindFont(font_, fontName.get(), &error);
    SkinColor colour{0, 0, 0, 0};
    color_ = PackSkinColor(*parser->ReadColor(&colour, colourText.get(), &error));
    background_ = 0;
    if (backgroundText)
        background_ = PackSkinColor(*parser->ReadColor(&colour, backgroundText, &error));
    shadow_ = background_;
    if (shadowText)
        shadow_ = PackSkinColor(*parser->ReadColor(&colour, shadowText, &error));
    halign_ = DecodeKeyword(halignText, {{u"center", Center}, {u"justify", Justify}, {u"right", Right}}, Left);
    valign_ = DecodeKeyword(valignText, {{u"middle", Middle}, {u"bottom", Bottom}}, Top);
    wrap_ = DecodeKeyword(wrapText, {{u"none", None}, {u"force", Force}, {u"forceHeight", ForceHeight}}, Lines);
    forceAlpha_ = parser->ReadPercent(element, u"forceAlpha", -1, &error);

    parser->GetTextCanvas(textView_);
    // Comes last, since it needs the font, the wrap mode and the text canvas read above. It is
    // forced because the rectangle may have kept its size.
    Relayout(true);
    return error;
}

QuellarPtr<ControlInterface>& ControlText::Clone(QuellarPtr<ControlInterface>& out)
{
    auto* copy = new (std::nothrow) ControlText(*this);
    out = QuellarPtr<ControlInterface>(copy ? copy->controlView() : nullptr);
    return out;
}

// These suffixes must match the ones OnPropertyChanged tests, so a new property has to be added in
// both places.
QuellarPtr<QuellarSmartArray>& ControlText::GetWatchedProperties(QuellarPtr<QuellarSmartArray>& out)
{
    return OwnNames(out, {kTextSuffix, kColorSuffix});
}

void ControlText::InvalidateVisible()
{
    if (host())
        host()->InvalidateRect(controlView(), &visibleRect());
}

ResultCode ControlText::OnPropertyChanged(QuellarUString* name, InterfaceView* value)
{
    if (IsOwnProperty(name, kTextSuffix)) {
        UStringPtr text = value ? QueryAs<QuellarUString>(value) : nullptr;
        // Cut before the comparison, so that setting the same overlong text again matches the
        // stored one and causes no new layout. A value that is null or not a string removes the
        // text.
        if (text && text->length() > kMaxText)
            text = MakeText(text->text(), kMaxText);
        if (SameText(text.get(), text_.get()))
            return 0;
        // Called before and after the layout: the old area must be repainted where the new text no
        // longer covers it, and the new area where it has grown.
        InvalidateVisible();
        text_ = std::move(text);
        Relayout(true);
        InvalidateVisible();
        return 0;
    }
    if (IsOwnProperty(name, kColorSuffix)) {
        const QuellarPtr<QuellarInt> number = value ? QueryAs<QuellarInt>(value) : nullptr;
        // Colours arrive as signed numbers, so opaque ones are negative: -1 is 0xFFFFFFFF. A value
        // that is not a number leaves the colour alone. No layout is needed, as the colour does
        // not affect measuring.
        if (number && static_cast<uint32_t>(number->Get()) != color_) {
            color_ = static_cast<uint32_t>(number->Get());
            InvalidateVisible();
        }
        return 0;
    }
    return -1;
}

} // namespace quellar
