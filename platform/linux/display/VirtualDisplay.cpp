/*
 * Builds a screen picture in memory from RGB565 planes: the user interface at the bottom, video
 * inside its area, and overlay pixels on top wherever they differ from the key. Video has two
 * planes, and PublishVideo copies from the back one to the front one, which is what gets composed.
 * Writers clip, change a plane under its mutex, release it and then record the changed rectangle.
 * A reader collects those rectangles with TakeDirtyRects and has ComposeInto rebuild them.
 */
#include "platform/linux/display/VirtualDisplay.h"

#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace quellar {

namespace {

// More separate rectangles than this are noted as their bounding box.
constexpr size_t kMostDirtyRects = 16;

// Writes 3 * count bytes in red, green, blue order, the order of a PNG RGB row.
void ExpandRgb565(const VirtualDisplay::Pixel* pixels, int32_t count, uint8_t* rgb)
{
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t widened = Rgb888Of(pixels[i]);
        rgb[3 * i] = static_cast<uint8_t>(widened >> 16);
        rgb[3 * i + 1] = static_cast<uint8_t>(widened >> 8);
        rgb[3 * i + 2] = static_cast<uint8_t>(widened);
    }
}

// libpng leaves by longjmp on an error: nothing in here may need a destructor.
int WriteRgbRows(FILE* file, png_bytepp rows, uint32_t width, uint32_t height)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        return -1;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return -1;
    }
    // An error in any libpng call below comes back to this line with a nonzero value. png and info
    // are not changed after this point, so both can still be destroyed here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return -1;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
        PNG_FILTER_TYPE_DEFAULT);
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return 0;
}

} // namespace

VirtualDisplay::VirtualDisplay(Size size)
{
    if (size.width <= 0 || size.height <= 0)
        return;
    const size_t pixels = size_t(size.width) * size_t(size.height);
    // calloc zeroes the planes, so the screen starts black.
    userInterface_.reset(static_cast<Pixel*>(std::calloc(pixels, sizeof(Pixel))));
    videoBack_.reset(static_cast<Pixel*>(std::calloc(pixels, sizeof(Pixel))));
    videoFront_.reset(static_cast<Pixel*>(std::calloc(pixels, sizeof(Pixel))));
    overlay_.reset(static_cast<Pixel*>(std::calloc(pixels, sizeof(Pixel))));
    // All planes or none: the size is set only once they all exist, so a display given its size
    // here has every plane.
    if (!userInterface_ || !videoBack_ || !videoFront_ || !overlay_) {
        userInterface_.reset();
        videoBack_.reset();
        videoFront_.reset();
        overlay_.reset();
        return;
    }
    width_ = size.width;
    height_ = size.height;
}

Rect VirtualDisplay::Clipped(const Rect& area) const
{
    const Rect screen = bounds();
    Rect out;
    Rect::Intersect(&area, &out, &screen);
    // Any empty result becomes the same all-zero rectangle, which lets SetVideoArea compare areas
    // byte by byte.
    return HasArea(out) ? out : Rect {};
}

void VirtualDisplay::CopyInto(Pixel* plane, const Rect& clipped, const Rect& area, const Pixel* pixels,
    int32_t rowPixels)
{
    // pixels points at the corner of the uncut area, so the part cut off is skipped. For an area
    // starting at left -3, top -2 with rowPixels 13, copying begins at pixel 2 * 13 + 3 = 29.
    const Pixel* from = pixels + ptrdiff_t(clipped.top - area.top) * rowPixels + (clipped.left - area.left);
    const size_t rowBytes = size_t(clipped.right - clipped.left) * sizeof(Pixel);
    for (int32_t y = clipped.top; y < clipped.bottom; ++y, from += rowPixels)
        std::memcpy(plane + ptrdiff_t(y) * width_ + clipped.left, from, rowBytes);
}

void VirtualDisplay::WriteUserInterface(const Rect& area, const Pixel* pixels, int32_t rowPixels)
{
    const Rect clipped = Clipped(area);
    if (!HasArea(clipped))
        return;
    {
        std::lock_guard guard(userInterfaceMutex_);
        CopyInto(userInterface_.get(), clipped, area, pixels, rowPixels);
    }
    // Marked after the copy: marking first would let a reader take the rectangle, compose the old
    // pixels and never be told of the new ones.
    MarkDirty(clipped);
}

void VirtualDisplay::WriteOverlay(const Rect& area, const Pixel* pixels, int32_t rowPixels)
{
    const Rect clipped = Clipped(area);
    if (!HasArea(clipped))
        return;
    {
        std::lock_guard guard(overlayMutex_);
        CopyInto(overlay_.get(), clipped, area, pixels, rowPixels);
        // Grows to the bounding box of the writes since the last ResetOverlay, and composing looks
        // for overlay pixels only inside it.
        overlayUsed_ = Covering(overlayUsed_, clipped);
    }
    MarkDirty(clipped);
}

void VirtualDisplay::ResetOverlay(Pixel key)
{
    Rect shown;
    {
        std::lock_guard guard(overlayMutex_);
        // The plane is filled and the key changed under one lock, so no reader sees old pixels
        // judged by the new key.
        std::fill_n(overlay_.get(), size_t(width_) * size_t(height_), key);
        overlayKey_ = key;
        shown = overlayUsed_;
        overlayUsed_ = {};
    }
    // Only the part that had been written can have been visible, so only that is redrawn.
    MarkDirty(shown);
}

void VirtualDisplay::PublishVideo(const Rect& area)
{
    const Rect clipped = Clipped(area);
    if (!HasArea(clipped))
        return;
    Rect shown;
    {
        std::lock_guard guard(videoMutex_);
        // The source pointer is already at the clipped corner, so clipped is passed as both
        // rectangles to make CopyInto's own offset zero.
        CopyInto(videoFront_.get(), clipped, clipped, videoBack_.get() + ptrdiff_t(clipped.top) * width_ + clipped.left,
            width_);
        // The front plane is updated even outside the video area, but only the part inside it
        // shows and needs redrawing.
        Rect::Intersect(&clipped, &shown, &videoArea_);
    }
    MarkDirty(shown);
}

void VirtualDisplay::SetVideoArea(const Rect& area)
{
    const Rect clipped = Clipped(area);
    Rect previous;
    {
        std::lock_guard guard(videoMutex_);
        previous = videoArea_;
        videoArea_ = clipped;
    }
    // A move dirties both places: the user interface reappears in the old one and video in the new
    // one. Setting the same area again costs nothing.
    if (std::memcmp(&previous, &clipped, sizeof(Rect)) != 0) {
        MarkDirty(previous);
        MarkDirty(clipped);
    }
}

Rect VirtualDisplay::GetVideoArea() const
{
    std::lock_guard guard(videoMutex_);
    return videoArea_;
}

// The caller holds the three plane mutexes and passes a row and columns within the screen. row is
// indexed by screen column, not from left.
void VirtualDisplay::ComposeSpan(int32_t y, int32_t left, int32_t right, Pixel* row) const
{
    const Pixel* userInterface = userInterface_.get() + ptrdiff_t(y) * width_;
    const Rect& video = videoArea_;
    // The video's columns of this span, empty (from == to) where it has none.
    int32_t from = right;
    int32_t to = right;
    if (y >= video.top && y < video.bottom) {
        // For columns 0 to 100 and video from 20 to 60, this copies user interface up to 20, video
        // up to 60 and user interface to the end. Using from as the lower bound for to keeps the
        // video width from going negative when it lies outside the span.
        from = std::clamp(video.left, left, right);
        to = std::clamp(video.right, from, right);
    }
    std::memcpy(row + left, userInterface + left, size_t(from - left) * sizeof(Pixel));
    std::memcpy(row + from, videoFront_.get() + ptrdiff_t(y) * width_ + from, size_t(to - from) * sizeof(Pixel));
    std::memcpy(row + to, userInterface + to, size_t(right - to) * sizeof(Pixel));
    if (y >= overlayUsed_.top && y < overlayUsed_.bottom) {
        const Pixel* overlay = overlay_.get() + ptrdiff_t(y) * width_;
        for (int32_t x = std::max(left, overlayUsed_.left); x < std::min(right, overlayUsed_.right); ++x) {
            if (overlay[x] != overlayKey_)
                row[x] = overlay[x];
        }
    }
}

void VirtualDisplay::Snapshot(std::vector<Pixel>& out) const
{
    out.resize(size_t(width_) * size_t(height_));
    ComposeInto(out.data(), bounds());
}

// out is laid out as a whole screen, width_ pixels to a row, even for a small area; pixels outside
// the area are left as they were.
void VirtualDisplay::ComposeInto(Pixel* out, const Rect& area) const
{
    const Rect clipped = Clipped(area);
    if (!HasArea(clipped))
        return;
    // Takes the three mutexes together without risk of deadlock, so the planes cannot change
    // between rows.
    std::scoped_lock guard(userInterfaceMutex_, videoMutex_, overlayMutex_);
    for (int32_t y = clipped.top; y < clipped.bottom; ++y)
        ComposeSpan(y, clipped.left, clipped.right, out + ptrdiff_t(y) * width_);
}

void VirtualDisplay::MarkDirty(const Rect& area)
{
    if (!HasArea(area))
        return;
    std::lock_guard guard(dirtyMutex_);
    dirty_.push_back(area);
    // Merges in place, and the count returned becomes the new length of the list.
    dirty_.resize(size_t(MergeRects(dirty_.data(), int32_t(dirty_.size()), 0)));
    if (dirty_.size() > kMostDirtyRects) {
        Rect all = dirty_[0];
        for (const Rect& r : dirty_)
            all = Covering(all, r);
        dirty_.assign(1, all);
    }
}

std::vector<Rect> VirtualDisplay::TakeDirtyRects()
{
    std::lock_guard guard(dirtyMutex_);
    // Emptying the list under the lock hands each entry to one caller only, so two readers would
    // each miss the other's changes.
    return std::exchange(dirty_, {});
}

ResultCode VirtualDisplay::WritePng(const std::string& path) const
{
    if (width_ == 0)
        return Result::Failed;
    std::vector<Pixel> screen;
    Snapshot(screen);
    return WriteRgb565Png(path, screen.data(), width_, height_);
}

ResultCode WriteRgb565Png(const std::string& path, const uint16_t* pixels, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return Result::Failed;
    const size_t rowBytes = size_t(width) * 3;
    std::vector<uint8_t> rgb(rowBytes * size_t(height));
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y) {
        // The row pointers refer into rgb, which must not be resized before the file is written.
        rows[size_t(y)] = rgb.data() + rowBytes * size_t(y);
        ExpandRgb565(pixels + ptrdiff_t(y) * width, width, rows[size_t(y)]);
    }
    // Written beside the target and renamed over it, so a failed write leaves no half picture.
    std::string temporary = path + ".XXXXXX";
    // mkstemp puts the real name into temporary. Being in the target's directory, the file can be
    // renamed over it in one step on the same file system.
    const int descriptor = mkstemp(temporary.data());
    if (descriptor < 0)
        return Result::Failed;
    FILE* file = fdopen(descriptor, "wb");
    if (!file) {
        // The descriptor still has to be closed by hand here; once fdopen succeeds, fclose does
        // it.
        close(descriptor);
        unlink(temporary.c_str());
        return Result::Failed;
    }
    const bool written = WriteRgbRows(file, rows.data(), uint32_t(width), uint32_t(height)) == 0
        && std::fflush(file) == 0 && !std::ferror(file);
    // Closed even when writing failed, and checked because a buffered write may report its error
    // only now.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return Result::Failed;
    }
    return Result::Ok;
}

} // namespace quellar
