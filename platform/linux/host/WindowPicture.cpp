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
    return std::exchange(changed_, false);
}

void WindowPicture::Compose(std::vector<Pixel>& out) const
{
    // The display's rows first, then the strip, black: `out` keeps its memory from one picture to
    // the next.
    display_.Snapshot(out);
    out.resize(static_cast<size_t>(width_) * height_, 0);
    std::lock_guard lock(mutex_);
    if (pixels_.size() != out.size())
        return;
    for (const Rect& rect : covering_) {
        const Rect clipped {std::max(rect.left, 0), std::max(rect.top, 0), std::min(rect.right, width_),
            std::min(rect.bottom, height_)};
        if (!HasArea(clipped))
            continue;
        for (int32_t y = clipped.top; y < clipped.bottom; ++y) {
            const size_t at = static_cast<size_t>(y) * width_ + clipped.left;
            std::memcpy(&out[at], &pixels_[at], static_cast<size_t>(clipped.right - clipped.left) * sizeof(Pixel));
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
