#pragma once

#include "kernel/geometry/Geometry.h"
#include "kernel/object/ResultCode.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace quellar {

class VirtualDisplay;

namespace host {

// What the host window shows: the display, with the host's own pictures over it and in a strip
// below it (the soft-key menu bar and its popups). The host publishes those on its thread; the
// window and a headless run's shots compose the whole picture from any thread.
class WindowPicture {
public:
    using Pixel = uint16_t;

    WindowPicture(const VirtualDisplay& display, int32_t stripHeight);

    int32_t width() const { return width_; }
    // The display's height and the strip's.
    int32_t height() const { return height_; }

    // The host's pixels (width x height RGB565, row by row) and the rectangles where they show;
    // the display shows elsewhere, and the strip is black where nothing covers it.
    void Publish(std::vector<Pixel> pixels, std::vector<Rect> covering);
    // True once after each Publish.
    bool TakeChanged();
    // The composed picture into `out`: width x height pixels, row by row.
    void Compose(std::vector<Pixel>& out) const;
    // The composed `area` (clipped to the picture) into the same place of `out`, a picture of width x
    // height pixels; the rest of `out` is left as it was.
    void Compose(Pixel* out, const Rect& area) const;
    // A PNG of the composed picture: 0, or -1 when it cannot be written.
    ResultCode WritePng(const std::string& path) const;

private:
    const VirtualDisplay& display_;
    const int32_t width_;
    const int32_t height_;
    mutable std::mutex mutex_;
    std::vector<Pixel> pixels_;
    std::vector<Rect> covering_;
    bool changed_ = true;
};

} // namespace host

} // namespace quellar
