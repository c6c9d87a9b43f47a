#pragma once

#include "kernel/geometry/Geometry.h"
#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"

#include <cstdint>

namespace quellar {

// Interface 242: a font made by the platform's font creation. It never changes after creation.
class FontInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 242;

    virtual QuellarPtr<QuellarUString>& GetFaceName(QuellarPtr<QuellarUString>& out) = 0; // 2
    // The cell height in pixels.
    virtual int32_t GetHeight() = 0;                                                     // 3
    virtual int32_t IsBold() = 0;                                                        // 4
    virtual int32_t IsItalic() = 0;                                                      // 5
    virtual int32_t IsUnderline() = 0;                                                   // 6
    virtual int32_t GetSize() = 0;                                                       // 7
    // 0 non-antialiased, 1 default, 2 ClearType.
    virtual int32_t GetQuality() = 0;                                                    // 8

protected:
    using InterfaceView::InterfaceView;
    ~FontInterface() = default;
};

// Interface 249: the platform's 16-bit device bitmap in which glyphs are rendered (RGB565, rows
// stored bottom-up). Its text operations are on its CanvasTextInterface view.
class DeviceBitmapInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 249;

    virtual int32_t GetWidth() = 0;                                                          // 2
    virtual int32_t GetHeight() = 0;                                                         // 3
    // 0, or -1 when a size is negative or the bitmap cannot be made.
    virtual ResultCode Create(int32_t width, int32_t height) = 0;                            // 4
    // Fills {0, 0, width, height} with black.
    virtual ResultCode Clear(int32_t width, int32_t height) = 0;                             // 5
    // The pixel format: 1 (16 bits per pixel).
    virtual int32_t GetFormat() = 0;                                                         // 6
    // The address of rect's top-left pixel and the signed byte distance to the next row down
    // (either out may be null); -1 without pixels or when rect is not inside the bitmap.
    virtual ResultCode GetPixelAddress(const Rect* rect, uint8_t** pixels, int32_t* pitch) = 0; // 7
    // Ends the pixel access of GetPixelAddress: 0.
    virtual ResultCode UnlockBits() = 0;                                                     // 8

protected:
    using InterfaceView::InterfaceView;
    ~DeviceBitmapInterface() = default;
};

// Interface 241: the shared glyph cache that draws and measures text for every canvas. Each
// operation takes the cache's own lock.
class GlyphServerInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 241;

    // Draws the text with its pen starting at x and its glyph cells' top at y, clipped to clip
    // when given; -1 when the surface, the font or the text is missing.
    virtual ResultCode DrawText(ImageSurfaceInterface* surface, int32_t x, int32_t y, InterfaceView* font,
        QuellarUString* text, const uint32_t* foreground, const uint32_t* background, const Rect* clip)
        = 0;                                                                                 // 2
    // Passes its words unchanged to the platform's font creation; answers `out`.
    virtual QuellarPtr<>& CreateFont(QuellarPtr<>& out, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4,
        intptr_t p5, intptr_t p6, intptr_t p7)
        = 0;                                                                                 // 3
    // The sum of the characters' advances.
    virtual int32_t MeasureText(InterfaceView* font, QuellarUString* text) = 0;              // 4
    // "Hit: h, Miss: m, Pixels: p".
    virtual QuellarPtr<QuellarUString>& GetStatistics(QuellarPtr<QuellarUString>& out) = 0;  // 5

protected:
    using InterfaceView::InterfaceView;
    ~GlyphServerInterface() = default;
};

} // namespace quellar
