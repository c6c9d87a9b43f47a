#pragma once

#include "kernel/geometry/Geometry.h"
#include "kernel/object/ResultCode.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quellar {

// The bounding box of the two, either of which may be empty.
inline Rect Covering(const Rect& a, const Rect& b)
{
    if (!HasArea(a))
        return b;
    if (!HasArea(b))
        return a;
    Rect out;
    Rect::Union(&a, &out, &b);
    return out;
}

// The screen the platform layer draws into: width x height pixels of RGB565 (red in bits 11-15),
// composed from three planes of that size, each behind its own mutex:
// - the user-interface plane, written by the back-buffer presentation;
// - the video plane, double-buffered: the video thread writes the back plane without a lock and
//   publishes what it wrote into the front plane, so composition never sees half a frame;
// - the overlay plane, whose pixels equal to its colour key are transparent.
// The composed screen shows the front video plane inside the video area and the user-interface
// plane elsewhere, with the overlay over both. Every change is noted as a dirty rectangle for the
// host backends, which take them together with a composed snapshot.
class VirtualDisplay {
public:
    using Pixel = uint16_t;
    // The "PPC VGA" profile of the device the display stands in for.
    static constexpr Size kDefaultSize { 480, 640 };

    // A negative size, or one whose planes cannot be allocated, gives an empty display.
    explicit VirtualDisplay(Size size = kDefaultSize);

    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    Rect bounds() const { return { 0, 0, width_, height_ }; }

    // Copy `area`, clipped to the screen, from rows `rowPixels` pixels apart whose first pixel is
    // the area's top-left.
    void WriteUserInterface(const Rect& area, const Pixel* pixels, int32_t rowPixels);
    void WriteOverlay(const Rect& area, const Pixel* pixels, int32_t rowPixels);
    // Every overlay pixel becomes `key`, the new transparent colour. The key starts as 0.
    void ResetOverlay(Pixel key);

    // Width x height pixels, rows 2 x width bytes apart; null for an empty display. Only the
    // thread that publishes the video uses it.
    Pixel* videoBackPlane() { return videoBack_.get(); }
    // Copies `area` (clipped) of the back plane into the front plane.
    void PublishVideo(const Rect& area);
    void SetVideoArea(const Rect& area);
    Rect GetVideoArea() const;

    // The composed screen into `out`: width x height pixels, row by row.
    void Snapshot(std::vector<Pixel>& out) const;
    // The composed `area` (clipped to the screen) into the same place of `out`, a screen of width x
    // height pixels, row by row; the rest of `out` is left as it was.
    void ComposeInto(Pixel* out, const Rect& area) const;
    // What changed since the last call, merged into a few rectangles.
    std::vector<Rect> TakeDirtyRects();
    // A PNG of the composed screen, each channel expanded to 8 bits by bit replication: 0, or -1
    // when it cannot be written.
    ResultCode WritePng(const std::string& path) const;

private:
    struct FreeBlock {
        void operator()(Pixel* block) const { std::free(block); }
    };
    // calloc'd: the zero pages of a plane nobody writes cost no memory.
    using PlaneBuffer = std::unique_ptr<Pixel[], FreeBlock>;

    Rect Clipped(const Rect& area) const;
    void CopyInto(Pixel* plane, const Rect& clipped, const Rect& area, const Pixel* pixels, int32_t rowPixels);
    // Columns [left, right) of row y into the same columns of `row`.
    void ComposeSpan(int32_t y, int32_t left, int32_t right, Pixel* row) const;
    void MarkDirty(const Rect& area);

    int32_t width_ = 0;
    int32_t height_ = 0;

    mutable std::mutex userInterfaceMutex_;
    PlaneBuffer userInterface_;

    PlaneBuffer videoBack_;
    mutable std::mutex videoMutex_;
    PlaneBuffer videoFront_;
    Rect videoArea_ {};

    mutable std::mutex overlayMutex_;
    PlaneBuffer overlay_;
    Pixel overlayKey_ = 0;
    // Where the overlay may hold other pixels than the key; composition looks nowhere else.
    Rect overlayUsed_ {};

    std::mutex dirtyMutex_;
    std::vector<Rect> dirty_;
};

// An RGB565 pixel as 0x00RRGGBB, each channel widened to 8 bits by bit replication (31 gives 255).
inline uint32_t Rgb888Of(uint16_t pixel)
{
    const uint32_t red = pixel >> 11;
    const uint32_t green = (pixel >> 5) & 0x3F;
    const uint32_t blue = pixel & 0x1F;
    return (red << 3 | red >> 2) << 16 | (green << 2 | green >> 4) << 8 | (blue << 3 | blue >> 2);
}

// A PNG of width x height RGB565 pixels, row by row, each channel expanded to 8 bits by bit
// replication: 0, or -1 when it cannot be written. It replaces the file only once complete.
ResultCode WriteRgb565Png(const std::string& path, const uint16_t* pixels, int32_t width, int32_t height);

} // namespace quellar
