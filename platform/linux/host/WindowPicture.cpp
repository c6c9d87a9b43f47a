/*
 * Lays the host's own pixels over the display's picture. Publish replaces the pixels and their
 * rectangles together under the mutex, and Compose copies from them under the same mutex, so a
 * composed picture never mixes two publications. The display's part is drawn before that lock is
 * taken.
 */
#include "platform/linux/host/WindowPicture.h"

#include "platform/linux/display/VirtualDisplay.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quellar::host {

WindowPicture::WindowPicture(const VirtualDisplay& display, int32_t stripHeight)
    : display_(display)
    , width_(display.width())
    , height_(display.height() + stripHeight)
{
}

void WindowPicture::Publish(std::vector<Pixel> pixels, std::vector<Rect> covering)
{
    std::lock_guard lock(mutex_);
    pixels_ = std::move(pixels);
    covering_ = std::move(covering);
    changed_ = true;
}

bool WindowPicture::TakeChanged()
{
    std::lock_guard lock(mutex_);
    // Several publications between two calls are reported once. The flag starts out true, so the
    // first call reports a change even before any Publish.
    return std::exchange(changed_, false);
}

void WindowPicture::Compose(std::vector<Pixel>& out) const
{
    // `out` keeps its memory from one picture to the next.
    out.resize(static_cast<size_t>(width_) * height_);
    Compose(out.data(), {0, 0, width_, height_});
}

void WindowPicture::Compose(Pixel* out, const Rect& area) const
{
    const Rect whole {0, 0, width_, height_};
    Rect clipped;
    // The result is the middle argument.
    Rect::Intersect(&area, &clipped, &whole);
    if (!HasArea(clipped))
        return;
    // The display's rows, then the strip's, black.
    display_.ComposeInto(out, clipped);
    const size_t columns = static_cast<size_t>(clipped.right - clipped.left);
    // With a display 320 rows high, an area of rows 300 to 339 is blackened from 320 on.
    for (int32_t y = std::max(clipped.top, display_.height()); y < clipped.bottom; ++y)
        std::fill_n(out + static_cast<size_t>(y) * width_ + clipped.left, columns, Pixel {0});
    std::lock_guard lock(mutex_);
    // True before the first Publish, when there are no pixels; the display and the black strip
    // then stand alone.
    if (pixels_.size() != static_cast<size_t>(width_) * height_)
        return;
    for (const Rect& rect : covering_) {
        Rect shown;
        Rect::Intersect(&rect, &shown, &clipped);
        if (!HasArea(shown))
            continue;
        for (int32_t y = shown.top; y < shown.bottom; ++y) {
            // Both buffers have rows of width_ pixels, so one index serves source and target.
            const size_t at = static_cast<size_t>(y) * width_ + shown.left;
            std::memcpy(&out[at], &pixels_[at], static_cast<size_t>(shown.right - shown.left) * sizeof(Pixel));
        }
    }
}

ResultCode WindowPicture::WritePng(const std::string& path) const
{
    std::vector<Pixel> picture;
    Compose(picture);
    return WriteRgb565Png(path, picture.data(), width_, height_);
}

} // namespace quellar::host
