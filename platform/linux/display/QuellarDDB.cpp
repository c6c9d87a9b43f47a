/*
 * Holds a pixel buffer in memory and draws FreeType text into it. Create sets the size and buffer
 * together, and the drawing and address methods reach rows through RowLocked. For text, NativeFont
 * first turns whatever font was passed into a QuellarGDIFont, then the advances are summed to get
 * the extent, and DrawTextEx fills that extent with the background before blending glyphs over it.
 * The text methods take the bitmap's lock first and the FreeType mutex second; keep that order.
 */
#include "platform/linux/display/QuellarDDB.h"

#include "platform/linux/display/QuellarGDIFont.h"
#include "ui/canvas/CanvasGeometry.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace quellar {

namespace {

uint16_t ToRgb565(uint32_t r, uint32_t g, uint32_t b)
{
    // Keeps the top 5, 6 and 5 bits of the channels: r 255, g 128, b 0 gives 31, 32 and 0, which
    // pack to 0xFC00.
    return static_cast<uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

uint32_t Channel(uint32_t colour, int shift)
{
    return (colour >> shift) & 0xFF;
}

// Coverage c of 255 mixes the background into the foreground per 8-bit channel, then packs.
uint16_t Mix(uint32_t background, uint32_t foreground, uint32_t c)
{
    // The weights add up to 255, so c 0 gives the exact background and 255 the exact foreground.
    // Background 200, foreground 100 and c 51 give (200 * 204 + 100 * 51) / 255 = 180.
    auto mix = [&](int shift) { return (Channel(background, shift) * (255 - c) + Channel(foreground, shift) * c) / 255; };
    return ToRgb565(mix(16), mix(8), mix(0));
}

} // namespace

QuellarDDB::QuellarDDB()
    : DeviceBitmapInterface(ownRefBlock())
    , CanvasTextInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

QuellarDDB::~QuellarDDB() = default;

InterfaceView* QuellarDDB::QueryInterface(InterfaceId id)
{
    if (id == DeviceBitmapInterface::kId || id == ImageSurfaceInterface::kDrawingSurfaceId || id == kAnyInterfaceId)
        return static_cast<DeviceBitmapInterface*>(this);
    if (id == CanvasTextInterface::kId)
        return static_cast<CanvasTextInterface*>(this);
    return AnswerClassInfo(id);
}

int32_t QuellarDDB::GetWidth()
{
    ObjectLock hold(lock());
    return width_;
}

int32_t QuellarDDB::GetHeight()
{
    ObjectLock hold(lock());
    return height_;
}

ResultCode QuellarDDB::Create(int32_t width, int32_t height)
{
    ObjectLock hold(lock());
    // The old bitmap goes before the arguments are checked, so a failed Create leaves an empty
    // bitmap and not a size without a buffer.
    bits_.reset();
    width_ = 0;
    height_ = 0;
    if (width < 0 || height < 0)
        return Result::Failed;
    // Rounds each row up to 4 bytes: width 3 needs 6 bytes and takes 8. The sum is done in 64
    // bits, where even the largest arguments fit, and the limit below also keeps Stride's 32-bit
    // arithmetic in range for a bitmap that has pixels.
    const int64_t bytes = (2 * int64_t {width} + 3) / 4 * 4 * height;
    if (bytes > std::numeric_limits<int32_t>::max())
        return Result::Failed;
    // A zero width or height succeeds without a buffer, which is why the other methods test bits_
    // and not the size.
    if (bytes > 0) {
        // The trailing parentheses zero the buffer, so a new bitmap starts black.
        bits_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]());
        if (!bits_)
            return Result::Failed;
    }
    width_ = width;
    height_ = height;
    return Result::Ok;
}

// Needs the lock held, a buffer, and y from 0 to height_ - 1. With width 3 and height 4 the stride
// is 8, so row 0 starts at byte 24 and row 3 at byte 0.
uint16_t* QuellarDDB::RowLocked(int32_t y)
{
    return reinterpret_cast<uint16_t*>(bits_.get() + static_cast<ptrdiff_t>(height_ - y - 1) * Stride());
}

ResultCode QuellarDDB::Clear(int32_t width, int32_t height)
{
    ObjectLock hold(lock());
    const int32_t w = std::min(width, width_);
    // Clears from the top left corner, cut to the bitmap. With no buffer or a negative size the
    // loop does not run, and the call still succeeds.
    for (int32_t y = 0; bits_ && w > 0 && y < std::min(height, height_); ++y)
        std::memset(RowLocked(y), 0, static_cast<size_t>(w) * 2);
    return Result::Ok;
}

ResultCode QuellarDDB::GetPixelAddress(const Rect* rect, uint8_t** pixels, int32_t* pitch)
{
    ObjectLock hold(lock());
    // A rectangle reaching past an edge is refused, not clipped. The address handed out outlives
    // the lock but not the next Create, which frees the buffer.
    if (!bits_ || rect->left < 0 || rect->top < 0 || rect->right > width_ || rect->bottom > height_)
        return Result::Failed;
    if (pixels)
        *pixels = reinterpret_cast<uint8_t*>(RowLocked(rect->top) + rect->left);
    // Negative because the next row down lies earlier in memory: at width 3, adding -8 bytes moves
    // one row down.
    if (pitch)
        *pitch = -Stride();
    return Result::Ok;
}

QuellarPtr<>& QuellarDDB::CreateFont(QuellarPtr<>& out, intptr_t faceName, intptr_t size, intptr_t, intptr_t bold,
    intptr_t italic, intptr_t underline, intptr_t quality)
{
    QuellarGDIFont::Description description;
    description.faceName = QuellarPtr<QuellarUString>(reinterpret_cast<QuellarUString*>(faceName));
    description.size = static_cast<int32_t>(size);
    description.bold = static_cast<int32_t>(bold);
    description.italic = static_cast<int32_t>(italic);
    description.underline = static_cast<int32_t>(underline);
    description.quality = static_cast<int32_t>(quality);
    out = nullptr;
    // Out stays null only when memory runs out. A face name without a usable file still gives a
    // font, with height 0 and no glyphs.
    if (auto* font = new (std::nothrow) QuellarGDIFont(std::move(description)))
        out.Assign(static_cast<NativeFontInterface*>(font));
    return out;
}

QuellarPtr<QuellarGDIFont> QuellarDDB::NativeFont(InterfaceView* font)
{
    const QuellarPtr<FontInterface> face = QueryAs<FontInterface>(font);
    if (!face)
        return {};
    // The downcast is unchecked: it relies on QuellarGDIFont being the class behind any object
    // that answers to this id.
    if (face->QueryInterface(NativeFontInterface::kId))
        return QuellarPtr<QuellarGDIFont>(static_cast<QuellarGDIFont*>(static_cast<NativeFontInterface*>(
            face->QueryInterface(NativeFontInterface::kId))));
    // Another kind of font is rebuilt from what it reports, anew on each call, and lives only as
    // long as the returned pointer.
    QuellarGDIFont::Description description;
    face->GetFaceName(description.faceName);
    description.size = face->GetHeight();
    description.bold = face->IsBold();
    description.italic = face->IsItalic();
    description.underline = face->IsUnderline();
    description.quality = face->GetQuality();
    auto* made = new (std::nothrow) QuellarGDIFont(std::move(description));
    return made ? QuellarPtr<QuellarGDIFont>(made) : QuellarPtr<QuellarGDIFont>();
}

int32_t QuellarDDB::MeasureText(InterfaceView* font, QuellarUString* text)
{
    // Declared ahead of both guards, so a font made just for this call is built before they are
    // taken and destroyed after they are released. Its constructor and destructor lock the
    // FreeType mutex themselves.
    const QuellarPtr<QuellarGDIFont> native = NativeFont(font);
    ObjectLock hold(lock());
    if (!native || !text || !bits_)
        return 0;
    std::lock_guard freeType(FreeTypeFonts::Instance().mutex());
    int32_t width = 0;
    for (int32_t i = 0; i < text->length(); ++i)
        width += native->AdvanceLocked(text->text()[i]);
    return width;
}

ResultCode QuellarDDB::DrawTextEx(int32_t x, int32_t y, InterfaceView* font, QuellarUString* text,
    const uint32_t* foreground, const uint32_t* background, const Rect* clip)
{
    const QuellarPtr<QuellarGDIFont> native = NativeFont(font);
    ObjectLock hold(lock());
    if (!native || !text || !bits_)
        return Result::Failed;
    std::lock_guard freeType(FreeTypeFonts::Instance().mutex());
    int32_t extent = 0;
    for (int32_t i = 0; i < text->length(); ++i)
        extent += native->AdvanceLocked(text->text()[i]);
    // Keeps all later writes inside the buffer. On a bitmap 100 wide, x -5 with extent 30 leaves
    // columns 0 to 25; clip can only narrow this further.
    Rect area = Intersection({x, y, x + extent, y + native->GetHeight()}, {0, 0, width_, height_});
    if (clip)
        area = Intersection(area, *clip);
    if (!HasArea(area))
        return Result::Ok;
    const uint16_t ground = ToRgb565(Channel(*background, 16), Channel(*background, 8), Channel(*background, 0));
    // The whole background goes down before any glyph, since a glyph may overhang its neighbour's
    // cell and a fill per glyph would erase the overhang.
    for (int32_t row = area.top; row < area.bottom; ++row)
        std::fill_n(RowLocked(row) + area.left, area.right - area.left, ground);

    // Not null here: a font without a face has extent 0 and was turned away above.
    FT_Face face = static_cast<FT_Face>(native->GetHandle());
    const int32_t baseline = y + native->ascender();
    int32_t pen = x;
    for (int32_t i = 0; i < text->length(); ++i) {
        if (!native->LoadLocked(text->text()[i], true))
            continue;
        // The slot belongs to the shared face and is overwritten by the next load, so the mutex
        // must stay held until the glyph is copied.
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        const bool mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
        for (uint32_t r = 0; r < bitmap.rows; ++r) {
            // bitmap_top counts upwards from the baseline: with y 10, ascender 12 and bitmap_top
            // 9, the first glyph row lands on row 13.
            const int32_t py = baseline - slot->bitmap_top + static_cast<int32_t>(r);
            if (py < area.top || py >= area.bottom)
                continue;
            const uint8_t* source = bitmap.buffer + static_cast<ptrdiff_t>(r) * bitmap.pitch;
            uint16_t* target = RowLocked(py);
            for (uint32_t c = 0; c < bitmap.width; ++c) {
                const int32_t px = pen + slot->bitmap_left + static_cast<int32_t>(c);
                if (px < area.left || px >= area.right)
                    continue;
                // A mono row packs 8 pixels to a byte, leftmost in the high bit: column 10 is byte
                // 1 shifted right by 5. Scaling the bit to 0 or 255 lets both formats share Mix.
                const uint32_t coverage = mono ? ((source[c >> 3] >> (7 - (c & 7))) & 1) * 255 : source[c];
                if (coverage)
                    target[px] = Mix(*background, *foreground, coverage);
            }
        }
        // Must round as AdvanceLocked does, or the glyphs would drift away from the background
        // measured with it.
        pen += static_cast<int32_t>((slot->advance.x + 32) >> 6);
    }
    return Result::Ok;
}

} // namespace quellar
