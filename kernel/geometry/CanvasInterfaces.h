/*
 * Declares the tables of virtual calls through which software drawing is reached: a lock around
 * pixel access, text output, and the canvas itself, plus the 16-bit colour that tinting takes.
 * Nothing here draws; apart from one inline packing function these are contracts for
 * implementations elsewhere. The number after a declaration is its place in the call table,
 * starting at 2, so order matters as much as signature. Inserting, removing or moving a
 * declaration shifts those after it, and callers and implementations built against the old order
 * would then meet in the wrong method.
 */
#pragma once

#include "kernel/geometry/Geometry.h"
#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/object/QuellarPtr.h"
#include "kernel/string/QuellarString.h"

#include <cstdint>

namespace quellar {

// A skin colour: four signed 16-bit values, blue, green, red, alpha, clamped to 0-255 when
// packed into a pixel.
struct SkinColor {
    // Blue comes first, as in a pixel's memory order, but each channel is two bytes wide, so the
    // struct takes 8 bytes and cannot be copied over a 32-bit pixel. The signed range leaves room
    // for values below 0 or above 255 until PackSkinColor clamps them.
    int16_t blue;
    int16_t green;
    int16_t red;
    int16_t alpha;
};

// The 32-bit ARGB pixel of a skin colour, each channel clamped to 0-255.
inline uint32_t PackSkinColor(const SkinColor& c)
{
    // Clamping has to come before the conversion to unsigned: -1 would otherwise become 0xFFFFFFFF
    // and fill the neighbouring channels once the parts are joined, and 256 would carry into the
    // next channel.
    const auto channel = [](int16_t v) { return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    // For alpha 255, red 300, green -20 and blue 16 the clamped channels are 255, 255, 0 and 16,
    // which gives 0xFFFF0010.
    return channel(c.alpha) << 24 | channel(c.red) << 16 | channel(c.green) << 8 | channel(c.blue);
}

// Interface 245: brackets pixel work on a surface that someone else may also touch.
class SurfaceLockInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 245;

    // Lock and Unlock share one parameter list, both pointer-sized integers. Code that returns
    // early between the two has to pass through Unlock as well, or the bracket stays open.
    virtual ResultCode Lock(intptr_t a, intptr_t b) = 0;   // 2
    virtual ResultCode Unlock(intptr_t a, intptr_t b) = 0; // 3

protected:
    using InterfaceView::InterfaceView;
    // Protected and not virtual: code holding only this interface cannot delete the object through
    // it, and the destructor takes no place in the call table, which would otherwise move the
    // numbered methods.
    ~SurfaceLockInterface() = default;
};

// Interface 240: fonts and text on a canvas.
class CanvasTextInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 240;

    // The font comes back through out as an untyped pointer object. The text calls below take a
    // font as a plain InterfaceView pointer, so a caller has to keep its reference for as long as
    // it goes on drawing with that font.
    virtual QuellarPtr<>& CreateFont(QuellarPtr<>& out, intptr_t p1, intptr_t p2, intptr_t p3, intptr_t p4,
        intptr_t p5, intptr_t p6, intptr_t p7)
        = 0;                                                                                          // 2
    // Returns a bare number and not a ResultCode, so the result must not be tested as a status.
    virtual int32_t MeasureText(InterfaceView* font, QuellarUString* text) = 0;                       // 3
    virtual ResultCode DrawText(int32_t x, int32_t y, InterfaceView* font, QuellarUString* text,
        const uint32_t* colour, const Rect* clip)
        = 0;                                                                                          // 4
    // Same parameters as DrawText with a second colour added before the clip. Foreground and
    // background have the same type, so the compiler does not notice when they are swapped.
    virtual ResultCode DrawTextEx(int32_t x, int32_t y, InterfaceView* font, QuellarUString* text,
        const uint32_t* foreground, const uint32_t* background, const Rect* clip)
        = 0;                                                                                          // 5

protected:
    using InterfaceView::InterfaceView;
    ~CanvasTextInterface() = default;
};

// Interface 238: the software drawing surface. Its first seven operations are those of the image
// surface it draws into (243), so the canvas is itself usable as one. Declared beside the image
// surface so that the media-processing code below the user interface (the OSD layers) can draw
// through one. Images are image surfaces or, where the canvas resolves them, any object the picture
// decoder manager turns into one; colours point at 32-bit ARGB values; drawing is limited to the clip.
class CanvasInterface : public ImageSurfaceInterface {
public:
    // Hides the 243 inherited from ImageSurfaceInterface, so code that reads kId through this type
    // asks for 238. IsAliasId is inherited unchanged and still accepts 961 alone.
    static constexpr InterfaceId kId = 238;

    // Numbering goes on at 9 because the seven inherited image surface calls, GetWidth to Create,
    // take 2 to 8. A method added to ImageSurfaceInterface would therefore move every entry from
    // here on.
    virtual ResultCode AttachSurface(InterfaceView* surface) = 0;                                     // 9
    virtual ResultCode DrawImage(int32_t x, int32_t y, InterfaceView* image) = 0;                     // 10
    virtual ResultCode DrawImageAlpha(int32_t x, int32_t y, InterfaceView* image) = 0;                // 11
    virtual ResultCode MakeGlow(int32_t shift, int32_t yOffset, InterfaceView* image) = 0;            // 12
    // Only the two low bits of an Orientation count, so 5 means the same as 1. An odd value swaps
    // width and height, which a caller must allow for when reserving room for the result.
    virtual ResultCode DrawImageRotated(int32_t x, int32_t y, InterfaceView* image, const Rect* part,
        Orientation orientation)
        = 0;                                                                                          // 13
    // The angle and both scales are passed by address although they are single integers, while
    // blend and smooth are passed by value.
    virtual ResultCode DrawImageTransformed(int32_t centreX, int32_t centreY, InterfaceView* image,
        const int32_t* angle, const int32_t* scaleX, const int32_t* scaleY, int32_t blend, int32_t smooth)
        = 0;                                                                                          // 14
    // The source rectangle is a copy and stands before the image; in StretchImage it is a pointer
    // and stands last.
    virtual ResultCode DrawImagePart(int32_t x, int32_t y, Rect source, InterfaceView* image, int32_t blend) = 0; // 15
    virtual ResultCode DrawImageHalf(int32_t x, int32_t y, InterfaceView* image) = 0;                 // 16
    // The destination is a whole rectangle, not a point, so the drawn size comes from the caller
    // and not from the image. Its right and bottom are exclusive: 0 to 10 covers ten pixels.
    virtual ResultCode StretchImage(Rect destination, InterfaceView* image, int32_t blend, const Rect* source) = 0; // 17
    virtual ResultCode StretchImageFast(Rect destination, InterfaceView* image, int32_t blend) = 0;   // 18
    // The vertical alignment flag precedes the horizontal one, the reverse of the usual x, y
    // order, and both are plain integers, so a swap compiles silently.
    virtual ResultCode TileImage(Rect rect, InterfaceView* image, int32_t blend, int32_t bottomAlign,
        int32_t rightAlign)
        = 0;                                                                                          // 19
    // Orientation is an alias of uint32_t, so orientation and alpha convert into each other
    // without an error; check their order at each call.
    virtual ResultCode CopyImagePartAlpha(int32_t x, int32_t y, Rect source, InterfaceView* image,
        Orientation orientation, int32_t alpha)
        = 0;                                                                                          // 20
    virtual ResultCode Grayscale(Rect rect) = 0;                                                      // 21
    virtual ResultCode AdjustLevels(Rect rect, int32_t bias, int32_t gain) = 0;                       // 22
    // These two colours are SkinColor structs with 16-bit channels, unlike the ARGB words that the
    // other colour parameters point at. PackSkinColor converts one to such a word.
    virtual ResultCode Colorize(Rect rect, const SkinColor* colourA, const SkinColor* colourB, int32_t lumaFrom,
        int32_t lumaTo)
        = 0;                                                                                          // 23
    virtual int32_t IsAlphaUniform(const Rect* rect) = 0;                                             // 24
    // Corners are given row by row, top left, top right, bottom left, bottom right, and not
    // clockwise around the rectangle.
    virtual ResultCode FillGradient(Rect rect, const uint32_t* topLeft, const uint32_t* topRight,
        const uint32_t* bottomLeft, const uint32_t* bottomRight, const Rect* extraClip, int32_t radius,
        int32_t blend, int32_t antialias)
        = 0;                                                                                          // 25
    virtual ResultCode FillRect(Rect rect, const uint32_t* colour) = 0;                               // 26
    virtual ResultCode BlendRect(Rect rect, const uint32_t* colour) = 0;                              // 27
    virtual ResultCode ReplaceColor(Rect rect, const uint32_t* from, const uint32_t* to) = 0;         // 28
    virtual ResultCode DropShadow(Rect rect, int32_t dx, int32_t dy, const uint32_t* colour, int32_t alpha) = 0; // 29
    virtual ResultCode DrawOutline(Rect rect, int32_t width, const uint32_t* colour) = 0;             // 30
    virtual ResultCode AlphaFromLuma(Rect rect, int32_t alphaAtBlack, int32_t alphaAtWhite) = 0;      // 31
    virtual ResultCode AlphaFromColorKey(Rect rect, const uint32_t* key) = 0;                         // 32
    virtual ResultCode SetAlpha(Rect rect, int32_t alpha) = 0;                                        // 33
    virtual ResultCode BlurAlpha(Rect rect, int32_t shift) = 0;                                       // 34
    virtual ResultCode DilateAlpha(Rect rect, int32_t radius) = 0;                                    // 35
    virtual ResultCode ScaleAlpha(Rect rect, int32_t factor) = 0;                                     // 36
    // Unlike the calls that work on the canvas in place, this hands back an object through out,
    // and the caller's QuellarPtr holds it.
    virtual QuellarPtr<>& MakeShadowMask(QuellarPtr<>& out, int32_t shift, int32_t dx, int32_t dy, Rect rect) = 0; // 37
    virtual ResultCode ApplyAlphaMask(InterfaceView* mask, Rect rect) = 0;                            // 38
    // Three groups follow the rectangle, for background, foreground and save, each made of an
    // image, a rectangle in it and a point. The groups have identical types, so only their order
    // tells them apart.
    virtual ResultCode ComposeImages(Rect rect, InterfaceView* background, Rect backgroundSource,
        Point backgroundPoint, InterfaceView* foreground, Rect foregroundSource, Point foregroundPoint,
        InterfaceView* save, Rect saveSource, Point savePoint)
        = 0;                                                                                          // 39
    virtual ResultCode CrossFade(int32_t x, int32_t y, InterfaceView* imageA, InterfaceView* imageB, int32_t weight) = 0; // 40
    // Four canvas corners but only two image positions: s0, t0 and s1, t1 have to describe the
    // image area for all four corners. DrawImageTriangle instead gives every corner its own
    // position, and takes the image last.
    virtual ResultCode DrawImageQuad(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
        int32_t x3, int32_t y3, InterfaceView* image, int32_t s0, int32_t t0, int32_t s1, int32_t t1)
        = 0;                                                                                          // 41
    virtual ResultCode DrawImageTriangle(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
        int32_t s0, int32_t t0, int32_t s1, int32_t t1, int32_t s2, int32_t t2, InterfaceView* image)
        = 0;                                                                                          // 42
    virtual ResultCode DrawPerspectiveColumns(int32_t x0, int32_t y0, int32_t height0, int32_t x1, int32_t y1,
        int32_t height1, InterfaceView* image, Rect source)
        = 0;                                                                                          // 43
    virtual ResultCode DrawPerspectiveRows(int32_t x0, int32_t y0, int32_t width0, int32_t x1, int32_t y1,
        int32_t width1, InterfaceView* image, Rect source)
        = 0;                                                                                          // 44
    // DrawLineColor and DrawLine have the same parameters but separate places in the table, as do
    // the Color and plain forms of SetPixel and GetPixel below. Choosing the wrong one of a pair
    // still compiles.
    virtual ResultCode DrawLineColor(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint32_t* colour) = 0; // 45
    virtual ResultCode DrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint32_t* colour) = 0; // 46
    // The horizon pointer is not const, so the callee may write through it: pass writable storage,
    // and do not share it between unrelated drawings.
    virtual ResultCode DrawHorizonLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const uint32_t* colour,
        int32_t* horizon, const uint32_t* hiddenColour)
        = 0;                                                                                          // 47
    virtual ResultCode SetPixelColor(int32_t x, int32_t y, const uint32_t* colour) = 0;               // 48
    virtual ResultCode SetPixel(int32_t x, int32_t y, const uint32_t* colour) = 0;                    // 49
    // The colour is delivered through out; the return value is an address, so comparing it with a
    // colour or with 0 says nothing about the pixel.
    virtual uint32_t* GetPixelColor(uint32_t* out, int32_t x, int32_t y) = 0;                         // 50
    virtual uint32_t* GetPixel(uint32_t* out, int32_t x, int32_t y) = 0;                              // 51
    // The clip is state of the canvas and outlasts the call. Code that narrows it for a while
    // should read the old one with GetClip first and set it again afterwards.
    virtual ResultCode SetClip(Rect rect) = 0;                                                        // 52
    virtual Rect* GetClip(Rect* out) = 0;                                                             // 53

protected:
    using ImageSurfaceInterface::ImageSurfaceInterface;
    ~CanvasInterface() = default;
};

} // namespace quellar
