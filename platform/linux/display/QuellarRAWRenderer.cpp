#include "platform/linux/display/QuellarRAWRenderer.h"

#include "platform/linux/PlatformContext.h"

#include <algorithm>

namespace quellar {

namespace {

// The video plane is RGB565.
constexpr int32_t kBitsPerPixel = 16;
constexpr int32_t kPixelStride = 2;

// The display's own 5-6-5 layout. (Writing 5-5-5 here, as into a 15-bit frame buffer, would turn
// every colour but black wrong: opaque red would become 0x7C00.)
uint16_t Rgb565(uint32_t argb)
{
    const uint32_t red = (argb >> 16) & 0xFF;
    const uint32_t green = (argb >> 8) & 0xFF;
    const uint32_t blue = argb & 0xFF;
    return static_cast<uint16_t>((red >> 3) << 11 | (green >> 2) << 5 | blue >> 3);
}

} // namespace

QuellarRAWRenderer::QuellarRAWRenderer()
    : RawRendererInterface(ownRefBlock())
    , RenderFlagsInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
}

InterfaceView* QuellarRAWRenderer::QueryInterface(InterfaceId id)
{
    if (id == RawRendererInterface::kId || id == kAnyInterfaceId)
        return static_cast<RawRendererInterface*>(this);
    if (id == RenderFlagsInterface::kId)
        return static_cast<RenderFlagsInterface*>(this);
    return AnswerClassInfo(id);
}

VirtualDisplay* QuellarRAWRenderer::Display() const
{
    PlatformContext* context = PlatformContext::Of(services());
    return context && context->display().width() > 0 ? &context->display() : nullptr;
}

void QuellarRAWRenderer::Forget()
{
    display_ = nullptr;
    size_ = {};
    frame_ = nullptr;
    originOffset_ = 0;
    lockedArea_ = {};
    filled_ = {};
}

// The screen renderer hands over the first word of its window parameters; one window covers the
// display on this host, whatever the word.
ResultCode QuellarRAWRenderer::SetWindow(uintptr_t)
{
    return Result::Ok;
}

ResultCode QuellarRAWRenderer::GetClientRect(Rect* out)
{
    if (!out)
        return Result::MissingArgument;
    VirtualDisplay* display = Display();
    *out = display ? display->bounds() : Rect {};
    return Result::Ok;
}

ResultCode QuellarRAWRenderer::GetClientOrigin(Point* out)
{
    if (!out)
        return Result::MissingArgument;
    *out = {};
    return Result::Ok;
}

ResultCode QuellarRAWRenderer::Lock(int32_t left, int32_t top, int32_t right, int32_t bottom, Size* size,
    int32_t* bitsPerPixel, int32_t* rowStride, int32_t* pixelStride)
{
    VirtualDisplay* display = Display();
    // A position off the screen would hand out an address outside the frame buffer.
    if (!display || left < 0 || top < 0 || left >= display->width() || top >= display->height()) {
        Forget();
        return Result::Failed;
    }
    display_ = display;
    size_ = { display->width(), display->height() };
    const int32_t stride = kPixelStride * size_.width;
    frame_ = reinterpret_cast<uint8_t*>(display->videoBackPlane());
    originOffset_ = ptrdiff_t(kPixelStride) * left + ptrdiff_t(stride) * top;
    // Without a right or bottom edge the frames may reach the screen's.
    lockedArea_ = { left, top, right > left ? right : size_.width, bottom > top ? bottom : size_.height };
    if (size)
        *size = size_;
    if (bitsPerPixel)
        *bitsPerPixel = kBitsPerPixel;
    if (rowStride)
        *rowStride = stride;
    if (pixelStride)
        *pixelStride = kPixelStride;
    return Result::Ok;
}

ResultCode QuellarRAWRenderer::Fill(const uint32_t& colour, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    if (!frame_)
        return Result::Ok;
    const Rect wanted { left, top, right, bottom };
    const Rect frame { 0, 0, size_.width, size_.height };
    Rect area;
    Rect::Intersect(&wanted, &area, &frame);
    if (!HasArea(area))
        return Result::Ok;
    const uint16_t pixel = Rgb565(colour);
    auto* plane = reinterpret_cast<uint16_t*>(frame_);
    for (int32_t y = area.top; y < area.bottom; ++y)
        std::fill(plane + ptrdiff_t(y) * size_.width + area.left, plane + ptrdiff_t(y) * size_.width + area.right, pixel);
    filled_ = Covering(filled_, area);
    return Result::Ok;
}

uint8_t* QuellarRAWRenderer::GetAddress()
{
    return frame_ ? frame_ + originOffset_ : nullptr;
}

ResultCode QuellarRAWRenderer::Present()
{
    if (display_) {
        display_->PublishVideo(lockedArea_);
        display_->PublishVideo(filled_);
    }
    filled_ = {};
    return Result::Ok;
}

ResultCode QuellarRAWRenderer::GetRenderFlags(uint32_t* flags)
{
    if (flags)
        *flags = size_.width >= kLargeSide && size_.height >= kLargeSide ? kLargeFrameFlag : 0;
    return Result::Ok;
}

} // namespace quellar
