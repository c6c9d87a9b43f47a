/*
 * Turns a font description into a size on a FreeType face and loads glyphs from it. The
 * constructor finds the file, takes its shared face and creates an FT_Size of its own there; if a
 * step fails, the object remains but has height 0 and loads nothing. LoadLocked activates that
 * size before each glyph, and its result stays in the face's slot, where AdvanceLocked and the
 * bitmap's drawing code read it.
 */
#include "platform/linux/display/QuellarGDIFont.h"

#include FT_OUTLINE_H
#include FT_SIZES_H

#include <string>

namespace quellar {

namespace {

std::string Utf8Of(const QuellarUString* text)
{
    std::string out;
    for (int32_t i = 0; text && i < text->length(); ++i) {
        const char16_t unit = text->text()[i];
        // Family names of font files are ASCII; anything else matches no file.
        out += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return out;
}

} // namespace

QuellarGDIFont::QuellarGDIFont(Description description)
    : NativeFontInterface(ownRefBlock())
    , description_(std::move(description))
{
    FreeTypeFonts& fonts = FreeTypeFonts::Instance();
    std::lock_guard hold(fonts.mutex());
    const FreeTypeFonts::Match match
        = fonts.Find(Utf8Of(description_.faceName.get()), description_.bold != 0, description_.italic != 0);
    FT_Face face = match.path.empty() ? nullptr : fonts.FaceLocked(match.path);
    if (!face)
        return;
    if (FT_New_Size(face, &faceSize_) != 0) {
        faceSize_ = nullptr;
        return;
    }
    // On failure faceSize_ is kept for the destructor to release, while face_ stays null so that
    // no glyph is loaded.
    if (FT_Activate_Size(faceSize_) != 0)
        return;
    face_ = face;
    emboldened_ = match.emboldened;
    slanted_ = match.slanted;
    // The metrics are in 1/64 pixel and the descender is negative: 832 and -192 give ascender 13
    // and height 16. A size of 0 or less leaves the height 0, which LoadLocked refuses.
    if (description_.size > 0 && FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(description_.size)) == 0) {
        const FT_Size_Metrics& metrics = face_->size->metrics;
        ascender_ = static_cast<int32_t>(metrics.ascender >> 6);
        height_ = static_cast<int32_t>((metrics.ascender - metrics.descender) >> 6);
        size_ = height_;
    }
}

QuellarGDIFont::~QuellarGDIFont()
{
    if (!faceSize_)
        return;
    std::lock_guard hold(FreeTypeFonts::Instance().mutex());
    FT_Done_Size(faceSize_);
}

InterfaceView* QuellarGDIFont::QueryInterface(InterfaceId id)
{
    if (id == FontInterface::kId || id == NativeFontInterface::kId || id == kAnyInterfaceId)
        return static_cast<NativeFontInterface*>(this);
    return nullptr;
}

QuellarPtr<QuellarUString>& QuellarGDIFont::GetFaceName(QuellarPtr<QuellarUString>& out)
{
    out = description_.faceName;
    return out;
}

bool QuellarGDIFont::LoadLocked(char32_t ch, bool render)
{
    // The face is shared with the other fonts of its file: this font's size goes first.
    if (!face_ || height_ == 0 || FT_Activate_Size(faceSize_) != 0)
        return false;
    // The load target has to match the render mode below, so that hinting suits the pixels
    // produced.
    const bool mono = description_.quality == 0;
    if (FT_Load_Char(face_, ch, FT_LOAD_DEFAULT | (mono ? FT_LOAD_TARGET_MONO : FT_LOAD_TARGET_NORMAL)) != 0)
        return false;
    FT_GlyphSlot slot = face_->glyph;
    // Glyphs stored as bitmaps have no outline and keep the file's own style.
    if (slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        // The strength is 1/24 of the em in 1/64 pixel: at 24 pixels per em it is 64, one whole
        // pixel.
        if (emboldened_)
            FT_Outline_Embolden(&slot->outline, face_->size->metrics.x_ppem * 64 / 24);
        if (slanted_) {
            // A shear of about 12 degrees, the usual oblique.
            const FT_Matrix shear {0x10000, 0x0366A, 0, 0x10000};
            // Shifts x by about 0.21 of y: a point 10 pixels above the baseline moves some 2
            // pixels right, and the baseline stays put.
            FT_Outline_Transform(&slot->outline, &shear);
        }
    }
    if (!render)
        return true;
    return FT_Render_Glyph(slot, mono ? FT_RENDER_MODE_MONO : FT_RENDER_MODE_NORMAL) == 0;
}

int32_t QuellarGDIFont::AdvanceLocked(char32_t ch)
{
    if (!LoadLocked(ch, false))
        return 0;
    // Rounds 1/64 pixels to the nearest whole one: 600 gives 9 and 610 gives 10. The made-up
    // styles change the outline, not this advance.
    return static_cast<int32_t>((face_->glyph->advance.x + 32) >> 6);
}

} // namespace quellar
