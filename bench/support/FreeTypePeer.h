/*
 * Opens one font face at a fixed pixel size, then draws or measures lines of UTF-16 text through
 * it. If the library or the font cannot be opened, the face stays null, so ready() has to hold
 * before lineHeight, Draw or Measure is called, as they use the face unchecked. Draw and Measure
 * load characters into the face's single glyph slot, where each load replaces the one before, and
 * both round an advance the same way.
 */
#pragma once

// The speed peer of the text benchmarks: FreeType loading and rendering each character itself,
// its coverage blended onto the surface, with no cache in between.

#include "kernel/geometry/ImageSurfaceInterface.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace quellar {

class FreeTypePeer {
public:
    FreeTypePeer(const char* fontFile, int32_t pixels)
    {
        if (FT_Init_FreeType(&library_) == 0 && FT_New_Face(library_, fontFile, 0, &face_) == 0)
            FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixels));
    }
    ~FreeTypePeer()
    {
        // The face goes first, because FT_Done_FreeType also destroys the faces still open in its
        // library.
        if (face_)
            FT_Done_Face(face_);
        if (library_)
            FT_Done_FreeType(library_);
    }
    FreeTypePeer(const FreeTypePeer&) = delete;
    FreeTypePeer& operator=(const FreeTypePeer&) = delete;

    bool ready() const { return face_ != nullptr; }
    // FreeType's metrics are in 1/64 pixel, so the shift gives whole pixels: 1216 becomes 19.
    int32_t lineHeight() const { return static_cast<int32_t>(face_->size->metrics.height >> 6); }

    // Draws the text with its pen starting at x and the line's top at y.
    void Draw(ImageSurfaceInterface& surface, int32_t x, int32_t y, const std::u16string& text, uint32_t ink)
    {
        const int32_t baseline = y + static_cast<int32_t>(face_->size->metrics.ascender >> 6);
        const int32_t width = surface.GetWidth();
        const int32_t height = surface.GetHeight();
        int32_t pen = x;
        for (const char16_t c : text) {
            // A character that fails to load draws nothing and leaves the pen where it is.
            if (FT_Load_Char(face_, c, FT_LOAD_RENDER) != 0)
                continue;
            const FT_GlyphSlot glyph = face_->glyph;
            const FT_Bitmap& bitmap = glyph->bitmap;
            for (unsigned row = 0; row < bitmap.rows; ++row) {
                const int32_t py = baseline - glyph->bitmap_top + static_cast<int32_t>(row);
                if (py < 0 || py >= height)
                    continue;
                uint32_t* pixels = surface.GetScanline(py);
                const uint8_t* coverage = bitmap.buffer + static_cast<ptrdiff_t>(row) * bitmap.pitch;
                for (unsigned column = 0; column < bitmap.width; ++column) {
                    const int32_t px = pen + glyph->bitmap_left + static_cast<int32_t>(column);
                    if (px < 0 || px >= width || coverage[column] == 0)
                        continue;
                    const uint32_t weight = coverage[column];
                    uint32_t mixed = 0xFF000000;
                    for (int shift = 0; shift < 24; shift += 8) {
                        const uint32_t under = (pixels[px] >> shift) & 0xFF;
                        const uint32_t over = (ink >> shift) & 0xFF;
                        // The two weights add up to 256, so the shift replaces a division: 0 under
                        // 200 at weight 128 gives 25600 >> 8 = 100.
                        mixed |= ((under * (256 - weight) + over * weight) >> 8) << shift;
                    }
                    pixels[px] = mixed;
                }
            }
            // Adding 32 rounds to the nearest pixel: an advance of 607 moves the pen 9, and 608
            // moves it 10.
            pen += static_cast<int32_t>((glyph->advance.x + 32) >> 6);
        }
    }

    int64_t Measure(const std::u16string& text)
    {
        int64_t width = 0;
        for (const char16_t c : text) {
            if (FT_Load_Char(face_, c, FT_LOAD_DEFAULT) == 0)
                width += (face_->glyph->advance.x + 32) >> 6;
        }
        return width;
    }

private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

} // namespace quellar
