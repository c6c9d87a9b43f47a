/*
 * Draws and measures text from glyph masks that are rendered once and then looked up in a hash
 * table of chains. DrawText and MeasureText turn the font into a key; for each character
 * FindLocked finds the kept glyph or has RenderLocked draw it into the scratch bitmap and read its
 * mask back. Buckets, scratch bitmap and counters are shared, so the public methods that use them
 * hold the object lock. Glyphs leave their chains only in the destructor, so a found pointer stays
 * good while the server lives.
 */
#include "ui/canvas/QuellarDDBServer.h"

#include "kernel/services/Create.h"
#include "services/url/UrlText.h"
#include "ui/canvas/CanvasGeometry.h"
#include "ui/canvas/SurfaceLockScope.h"

#include <algorithm>
#include <new>
#include <string>

namespace quellar {

namespace {

// The pixel format of the masks: one coverage byte per pixel.
constexpr int32_t kByteMask = 2;

// Rounds a non-negative size up to a multiple of 32: 1 and 32 give 32, 33 gives 64.
int32_t RoundUp32(int32_t v)
{
    return (v + 31) / 32 * 32;
}

// A null name equals only another null. Lengths are compared first because std::equal reads as
// many units from b as a has.
bool SameName(QuellarUString* a, QuellarUString* b)
{
    if (!a || !b)
        return a == b;
    return a->length() == b->length() && std::equal(a->text(), a->text() + a->length(), b->text());
}

} // namespace

bool QuellarDDBServer::FontKey::operator==(const FontKey& other) const
{
    // The name is compared by its text, so separate font objects with the same attributes share
    // glyphs.
    return std::equal(values, values + 6, other.values) && SameName(name.get(), other.name.get());
}

int32_t QuellarDDBServer::FontKey::Bucket(char16_t ch) const
{
    // Unsigned values keep the shifts defined for negative fields, and the final mask keeps the
    // result within 0 to 4095, the range of buckets_. A nameless font with height 16 and zeros
    // elsewhere gives low 0x800 and high 0, so 'A' (0x41) lands in bucket 0x841.
    const uint32_t s3 = static_cast<uint32_t>(values[0]);
    const uint32_t s4 = static_cast<uint32_t>(values[1]);
    const uint32_t s5 = static_cast<uint32_t>(values[2]);
    const uint32_t s6 = static_cast<uint32_t>(values[3]);
    const uint32_t s7 = static_cast<uint32_t>(values[4]);
    const uint32_t s8 = static_cast<uint32_t>(values[5]);
    const uint32_t nameHash = name ? name->GetHash() : 0;
    const uint32_t low = (s4 ^ ((s3 ^ (s8 << 4)) << 7) ^ nameHash) & 0xFFF;
    const uint32_t high = ((s5 & 0x7FF) ^ (((s6 & 0x3FF) ^ ((s7 & 0x1FF) << 1)) << 1)) << 1;
    // The character spreads one font's glyphs over the buckets: without it every glyph of a font
    // shares one chain, walked on each lookup.
    return static_cast<int32_t>((low ^ high ^ ch) & 0xFFF);
}

QuellarDDBServer::QuellarDDBServer()
    : GlyphServerInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , scratch_(quellar::Create<DeviceBitmapInterface>())
    , lineUtils_(quellar::Create<LineUtilsInterface>())
{
    // Without a scratch bitmap scratchText_ stays null, which RenderLocked and CreateFont test
    // before using it.
    if (!scratch_)
        return;
    scratchText_ = static_cast<CanvasTextInterface*>(scratch_->QueryInterface(CanvasTextInterface::kId));
    if (scratch_->GetWidth() < kMinimumScratchSide || scratch_->GetHeight() < kMinimumScratchSide)
        scratch_->Create(kMinimumScratchSide, kMinimumScratchSide);
}

QuellarDDBServer::~QuellarDDBServer()
{
    // Long chains would recurse through the glyphs' destructors: take them apart one by one.
    for (std::unique_ptr<Glyph>& head : buckets_) {
        // The move empties the old glyph's next before deleting that glyph, so each deletion frees
        // just one.
        while (head)
            head = std::move(head->next);
    }
}

InterfaceView* QuellarDDBServer::QueryInterface(InterfaceId id)
{
    if (id == GlyphServerInterface::kId || id == kAnyInterfaceId)
        return static_cast<GlyphServerInterface*>(this);
    return AnswerClassInfo(id);
}

QuellarDDBServer::FontKey QuellarDDBServer::KeyOf(FontInterface& font)
{
    FontKey key;
    font.GetFaceName(key.name);
    // Bucket reads these by index and shifts each differently, so the order here and there must
    // agree.
    key.values[0] = font.GetHeight();
    key.values[1] = font.IsBold();
    key.values[2] = font.IsItalic();
    key.values[3] = font.IsUnderline();
    key.values[4] = font.GetSize();
    key.values[5] = font.GetQuality();
    return key;
}

std::unique_ptr<QuellarDDBServer::Glyph> QuellarDDBServer::RenderLocked(FontInterface& font, const FontKey& key,
    char16_t ch)
{
    if (!scratch_ || !scratchText_ || !lineUtils_)
        return nullptr;
    const UStringPtr oneChar = MakeUString(std::u16string_view(&ch, 1));
    if (!oneChar)
        return nullptr;
    std::unique_ptr<Glyph> glyph(new (std::nothrow) Glyph);
    if (!glyph)
        return nullptr;
    glyph->font = QuellarPtr<FontInterface>(&font);
    glyph->key = key;
    glyph->ch = ch;
    const int32_t advance = std::clamp(scratchText_->MeasureText(&font, oneChar.get()), 0, 0xFFFF);
    const int32_t height = std::clamp(font.GetHeight(), 0, 0xFFFF);
    // An italic character leans out of its advance, so the mask gets half the height as extra
    // width, split between both sides: height 20 and advance 12 give slant 10, width 22 and
    // xOffset 5.
    const int32_t slant = font.IsItalic() ? height / 2 : 0;
    const int32_t width = std::min(advance + slant, 0xFFFF);
    glyph->advance = static_cast<uint16_t>(advance);
    glyph->height = static_cast<uint16_t>(height);
    glyph->width = static_cast<uint16_t>(width);
    glyph->xOffset = static_cast<uint16_t>(slant / 2);
    const size_t bytes = static_cast<size_t>(width) * height;
    // An empty glyph still gets one byte, so a null mask means only that the allocation failed.
    glyph->mask.reset(new (std::nothrow) uint8_t[bytes > 0 ? bytes : 1]());
    if (!glyph->mask)
        return nullptr;
    pixels_ += bytes;
    if (bytes > 0) {
        const int32_t wide = RoundUp32(std::max(width, kMinimumScratchSide));
        const int32_t high = RoundUp32(std::max(height, kMinimumScratchSide));
        // The bitmap is replaced when either side is too small, and takes this glyph's rounded
        // size, so its other side may shrink.
        if (scratch_->GetWidth() < wide || scratch_->GetHeight() < high)
            scratch_->Create(wide, high);
        // The bitmap is reused between glyphs, so the area read back below is cleared before
        // drawing.
        scratch_->Clear(width, height);
        const uint32_t white = 0xFFFFFFFF;
        const uint32_t black = 0;
        scratchText_->DrawTextEx(glyph->xOffset, 0, &font, oneChar.get(), &white, &black, nullptr);
        lineUtils_->ReadMask(glyph->mask.get(), width, width, height, scratch_.get());
    }
    ++misses_;
    return glyph;
}

// Needs the lock held. A new glyph is linked at the chain's end; when rendering fails the link
// stays null, so the next lookup tries again.
QuellarDDBServer::Glyph* QuellarDDBServer::FindLocked(FontInterface& font, const FontKey& key, char16_t ch)
{
    std::unique_ptr<Glyph>* link = &buckets_[static_cast<size_t>(key.Bucket(ch))];
    while (*link) {
        Glyph* glyph = link->get();
        if (glyph->ch == ch && glyph->key == key) {
            ++hits_;
            return glyph;
        }
        link = &glyph->next;
    }
    *link = RenderLocked(font, key, ch);
    return link->get();
}

ResultCode QuellarDDBServer::DrawText(ImageSurfaceInterface* surface, int32_t x, int32_t y, InterfaceView* font,
    QuellarUString* text, const uint32_t* foreground, const uint32_t* background, const Rect* clip)
{
    const QuellarPtr<FontInterface> face = QueryAs<FontInterface>(font);
    if (!surface || !face || !text || !lineUtils_)
        return Result::Failed;
    ObjectLock hold(lock());
    const FontKey key = KeyOf(*face);
    // Declared after hold, so it is destroyed first, while the server is still locked.
    SurfaceLockScope surfaceLock(static_cast<SurfaceLockInterface*>(surface->QueryInterface(SurfaceLockInterface::kId)));
    Rect limit {0, 0, surface->GetWidth(), surface->GetHeight()};
    if (clip)
        limit = Intersection(limit, *clip);
    int32_t pen = x;
    for (const char16_t* unit = text->text(); *unit; ++unit) {
        const Glyph* glyph = FindLocked(*face, key, *unit);
        if (!glyph)
            continue;
        // The cell starts xOffset left of the pen, undoing the margin added in RenderLocked, so
        // the character itself begins at the pen.
        const Rect cell {pen - glyph->xOffset, y, pen - glyph->xOffset + glyph->width, y + glyph->height};
        const Rect visible = Intersection(cell, limit);
        if (HasArea(visible)) {
            // Skips the clipped rows and columns of the mask, whose rows are width bytes long:
            // with width 22, a cell cut by 2 rows and 3 columns starts at byte 47.
            const uint8_t* mask = glyph->mask.get() + static_cast<ptrdiff_t>(visible.top - cell.top) * glyph->width
                + (visible.left - cell.left);
            lineUtils_->DrawMask(mask, glyph->width, Width(visible), Height(visible), surface, visible.left,
                visible.top, foreground, background, kByteMask);
        }
        // Moves by the advance, not the mask width, so italic cells overlap their neighbours.
        pen += glyph->advance;
    }
    return Result::Ok;
}

QuellarPtr<>& QuellarDDBServer::CreateFont(QuellarPtr<>& out, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4,
    intptr_t p5, intptr_t p6, intptr_t p7)
{
    ObjectLock hold(lock());
    if (!scratchText_) {
        out = nullptr;
        return out;
    }
    scratchText_->CreateFont(out, p1, p2, p3, p4, p5, p6, p7);
    return out;
}

// Sums the same advances DrawText steps by, without the italic margins, and renders characters not
// yet kept. A null text or an unusable font measures 0.
int32_t QuellarDDBServer::MeasureText(InterfaceView* font, QuellarUString* text)
{
    const QuellarPtr<FontInterface> face = QueryAs<FontInterface>(font);
    if (!face || !text)
        return 0;
    ObjectLock hold(lock());
    const FontKey key = KeyOf(*face);
    int32_t width = 0;
    for (const char16_t* unit = text->text(); *unit; ++unit) {
        if (const Glyph* glyph = FindLocked(*face, key, *unit))
            width += glyph->advance;
    }
    return width;
}

QuellarPtr<QuellarUString>& QuellarDDBServer::GetStatistics(QuellarPtr<QuellarUString>& out)
{
    std::string line;
    {
        ObjectLock hold(lock());
        line = "Hit: " + std::to_string(hits_) + ", Miss: " + std::to_string(misses_) + ", Pixels: "
            + std::to_string(pixels_);
    }
    // The line is plain ASCII, so widening it char by char is exact. One 22 by 20 glyph looked up
    // four times reads "Hit: 3, Miss: 1, Pixels: 440".
    out = MakeUString(std::u16string(line.begin(), line.end()));
    return out;
}

} // namespace quellar
