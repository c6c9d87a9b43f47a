/*
 * Draws decoded YV12 or RGB565 samples into a window area of a virtual display. Connecting the
 * input pin parses the media type into a Picture, and each received sample then goes to Draw,
 * which scales the chosen source part to RGB565, copies the visible part to the display's back
 * plane, fills the border and publishes the area. The window, source and destination setters only
 * change state that the next Draw reads. Setters and Draw take the same recursive lock, so a frame
 * is drawn with one consistent set of rectangles.
 */
#include "platform/linux/dshow/VideoRendererFilter.h"

#include "kernel/log/KernelLog.h"
#include "media/types/FormatBlocks.h"
#include "media/types/MediaGuid.h"
#include "platform/linux/display/VirtualDisplay.h"
#include "platform/linux/dshow/LibavLibrary.h"

#include <algorithm>
#include <cstdlib>

namespace quellar {

using namespace dshow;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Larger pictures are refused rather than allocated for.
constexpr int32_t kLargestSide = 4096;

// Keeps the top 5, 6 and 5 bits of red, green and blue and drops alpha: 0xFFFF8040 gives 31, 32
// and 8, packed as 0xFC08.
uint16_t Rgb565OfArgb(uint32_t argb)
{
    return static_cast<uint16_t>(((argb >> 19) & 0x1F) << 11 | ((argb >> 10) & 0x3F) << 5 | ((argb >> 3) & 0x1F));
}

// Right and bottom are exclusive: 10, 20, 320, 240 becomes {10, 20, 330, 260}.
Rect RectOf(int32_t left, int32_t top, int32_t width, int32_t height)
{
    return Rect {left, top, left + width, top + height};
}

int32_t WidthOf(const Rect& r) { return r.right - r.left; }
int32_t HeightOf(const Rect& r) { return r.bottom - r.top; }

} // namespace

// ---- input pin -----------------------------------------------------------------------------

VideoRendererInput::VideoRendererInput(VideoRendererFilter* filter, std::recursive_mutex& lock)
    : BaseInputPin(filter, lock, u"Input", PinDirection::Input)
    , owner_(filter)
{
}

// Uses the same parser as CompleteConnect, so a type accepted here also yields a picture there;
// the parsed result itself is dropped.
HRESULT VideoRendererInput::CheckMediaType(const MediaTypeRecord* type)
{
    VideoRendererFilter::Picture picture;
    return type && VideoRendererFilter::PictureOf(*type, picture) ? Hr::Ok : Hr::Fail;
}

// The pin proposes no types of its own, so the upstream pin has to offer one.
HRESULT VideoRendererInput::GetMediaType(int32_t position, MediaTypeRecord*)
{
    return position < 0 ? Hr::Fail : Hr::NoMoreItems;
}

HRESULT VideoRendererInput::CompleteConnect(IPin* receivePin)
{
    const HRESULT result = BaseInputPin::CompleteConnect(receivePin);
    VideoRendererFilter::Picture picture;
    // The picture changes only once the base has accepted the connection; a failed attempt leaves
    // the previous one in place.
    if (Succeeded(result) && VideoRendererFilter::PictureOf(connectionType(), picture))
        owner_->SetPicture(picture);
    return result;
}

HRESULT VideoRendererInput::Receive(IMediaSample* sample)
{
    const HRESULT checked = BaseInputPin::Receive(sample);
    // Compared with Ok rather than tested by Succeeded, so a success code other than Ok also stops
    // the sample from being drawn.
    if (checked != Hr::Ok)
        return checked;
    return owner_->Draw(sample);
}

// ---- filter --------------------------------------------------------------------------------

int32_t VideoRendererFilter::Picture::FrameSize() const
{
    // Chroma sides round up, so odd sizes keep their last column and row: 5 x 3 needs 15 + 2 * 3 *
    // 2 = 27 bytes. With sides of at most 4096 the sums fit in 32 bits.
    if (yv12)
        return width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2);
    return width * height * 2;
}

VideoRendererFilter::VideoRendererFilter(VirtualDisplay& display)
    : BaseFilter(u"Video Renderer", lock_, kClassId)
    , input_(this, lock_)
    , display_(display)
{
}

VideoRendererFilter::~VideoRendererFilter()
{
    // A scaler is only ever made through swscale_, so without the library there is none to free.
    if (swscale_)
        swscale_->sws_freeContext(scaler_);
}

FilterRegistration VideoRendererFilter::Registration(VirtualDisplay& display)
{
    FilterRegistration entry;
    entry.classId = kClassId;
    entry.friendlyName = u"Video Renderer";
    entry.merit = kMerit;
    entry.inputTypes.push_back({MediaGuids::MajorVideo, MediaGuids::SubtypeYV12});
    entry.inputTypes.push_back({MediaGuids::MajorVideo, MediaGuids::SubtypeRGB565});
    // The factory keeps a bare pointer, so the display must outlive the registration and every
    // renderer made from it. The factory gives null when memory runs out.
    VirtualDisplay* target = &display;
    entry.factory = [target]() -> IBaseFilter* { return new (std::nothrow) VideoRendererFilter(*target); };
    return entry;
}

void* VideoRendererFilter::Find(const Guid& iid)
{
    // The casts matter because the result travels as void*: each interface base can sit at a
    // different address within the object.
    if (iid == Iid::VideoWindow)
        return static_cast<IVideoWindow*>(this);
    if (iid == Iid::BasicVideo)
        return static_cast<IBasicVideo*>(this);
    return BaseFilter::Find(iid);
}

BasePin* VideoRendererFilter::GetPin(int32_t n)
{
    return n == 0 ? &input_ : nullptr;
}

bool VideoRendererFilter::PictureOf(const MediaTypeRecord& type, Picture& out)
{
    // The length is tested before any header field is read. On false `out` may be partly written,
    // so callers use it only on true.
    if (!(type.majortype == MediaGuids::MajorVideo) || !(type.formattype == MediaGuids::FormatVideoInfo) || !type.pbFormat
        || type.cbFormat < Vih::kHeaderAt + Bih::kSize)
        return false;
    const uint8_t* header = type.pbFormat + Vih::kHeaderAt;
    const int32_t width = LE::I32(header + Bih::Width);
    const int32_t height = LE::I32(header + Bih::Height);
    out.yv12 = type.subtype == MediaGuids::SubtypeYV12;
    if (!out.yv12 && !(type.subtype == MediaGuids::SubtypeRGB565))
        return false;
    if (width <= 0 || width > kLargestSide || height == 0 || std::abs(height) > kLargestSide)
        return false;
    out.width = width;
    out.height = std::abs(height);
    // For RGB a positive height means the last row comes first in memory, a negative one top-down.
    // YV12 is read top-down whatever the sign.
    out.bottomUp = !out.yv12 && height > 0;
    return true;
}

void VideoRendererFilter::SetPicture(const Picture& picture)
{
    Lock guard(lock_);
    picture_ = picture;
    // A new connection may log its first short sample again.
    reportedShortSample_ = false;
}

HRESULT VideoRendererFilter::put_Owner(uintptr_t window)
{
    Lock guard(lock_);
    owner_ = window;
    return Hr::Ok;
}

HRESULT VideoRendererFilter::put_MessageDrain(uintptr_t window)
{
    Lock guard(lock_);
    drain_ = window;
    return Hr::Ok;
}

HRESULT VideoRendererFilter::put_WindowStyle(int32_t style)
{
    Lock guard(lock_);
    style_ = style;
    return Hr::Ok;
}

HRESULT VideoRendererFilter::put_BorderColor(uint32_t colour)
{
    Lock guard(lock_);
    border_ = colour;
    return Hr::Ok;
}

HRESULT VideoRendererFilter::SetWindowForeground(int32_t)
{
    return Hr::Ok;
}

HRESULT VideoRendererFilter::SetWindowPosition(int32_t left, int32_t top, int32_t width, int32_t height)
{
    if (width < 0 || height < 0)
        return Hr::InvalidArg;
    Lock guard(lock_);
    window_ = RectOf(left, top, width, height);
    // A hidden window only remembers its position; put_Visible passes it to the display later.
    if (visible_)
        display_.SetVideoArea(WindowOnDisplay());
    return Hr::Ok;
}

HRESULT VideoRendererFilter::put_Visible(bool visible)
{
    Lock guard(lock_);
    visible_ = visible;
    display_.SetVideoArea(visible ? WindowOnDisplay() : Rect {});
    return Hr::Ok;
}

HRESULT VideoRendererFilter::SetSourcePosition(int32_t left, int32_t top, int32_t width, int32_t height)
{
    // Only the signs are checked here. Draw clips the part to the picture, whose size can change
    // with a later connection.
    if (width <= 0 || height <= 0 || left < 0 || top < 0)
        return Hr::InvalidArg;
    Lock guard(lock_);
    source_ = RectOf(left, top, width, height);
    sourceSet_ = true;
    return Hr::Ok;
}

HRESULT VideoRendererFilter::SetDestinationPosition(int32_t left, int32_t top, int32_t width, int32_t height)
{
    // Left and top may be negative: the destination is relative to the window, and Draw cuts off
    // what falls outside.
    if (width <= 0 || height <= 0)
        return Hr::InvalidArg;
    Lock guard(lock_);
    destination_ = RectOf(left, top, width, height);
    destinationSet_ = true;
    return Hr::Ok;
}

// Window {600, 0, 1000, 300} on a display of {0, 0, 640, 480} gives {600, 0, 640, 300}. Draw
// indexes the back plane with these coordinates, so this clip keeps its writes inside.
Rect VideoRendererFilter::WindowOnDisplay() const
{
    const Rect screen = display_.bounds();
    Rect clipped {};
    Rect::Intersect(&window_, &clipped, &screen);
    return clipped;
}

void VideoRendererFilter::FillBorder(const Rect& window, const Rect& picture)
{
    uint16_t* plane = display_.videoBackPlane();
    const int32_t rowPixels = display_.width();
    const uint16_t colour = Rgb565OfArgb(border_);
    Rect bands[4] {};
    // Leaves up to four bands around the picture; an empty band runs no loop. Window {0, 0, 640,
    // 480} with picture {0, 60, 640, 420} leaves 60 rows above and 60 below. `window` must already
    // be clipped to the display.
    Rect::Subtract(&window, &picture, &bands[0], &bands[1], &bands[2], &bands[3]);
    for (const Rect& band : bands) {
        for (int32_t y = band.top; y < band.bottom; ++y)
            std::fill(plane + ptrdiff_t(y) * rowPixels + band.left, plane + ptrdiff_t(y) * rowPixels + band.right, colour);
    }
}

HRESULT VideoRendererFilter::Draw(IMediaSample* sample)
{
    Lock guard(lock_);
    const Picture picture = picture_;
    uint8_t* data = nullptr;
    sample->GetPointer(&data);
    // The length check keeps the plane arithmetic below inside the sample. Undrawable samples
    // still answer Ok, so the stream goes on, and the log gets one line per connection.
    if (!data || picture.width <= 0 || sample->GetActualDataLength() < picture.FrameSize()) {
        if (!reportedShortSample_)
            LogLine(u"Video Renderer: a sample shorter than its picture is not drawn");
        reportedShortSample_ = true;
        return Hr::Ok;
    }
    const Rect window = WindowOnDisplay();
    if (!visible_ || !HasArea(window) || !display_.videoBackPlane())
        return Hr::Ok;
    const Rect whole {0, 0, picture.width, picture.height};
    Rect source = whole;
    if (sourceSet_)
        Rect::Intersect(&source_, &source, &whole);
    if (picture.yv12) {
        // Chroma is shared by 2 x 2 pixels: the part starts on an even pixel.
        source.left &= ~1;
        // Right and bottom stay put, so a part starting at column 5 starts at 4 and grows one
        // pixel wider.
        source.top &= ~1;
    }
    // The default is the full window size, not the clipped one, so a window partly off the display
    // shows a cut picture instead of a squeezed one.
    const Rect destination = destinationSet_ ? destination_ : Rect {0, 0, WidthOf(window_), HeightOf(window_)};
    if (!HasArea(source) || !HasArea(destination))
        return Hr::Ok;
    const int32_t outWidth = WidthOf(destination);
    const int32_t outHeight = HeightOf(destination);
    // Bounds the size of scaled_, since the setters put no upper limit on the destination.
    if (outWidth > kLargestSide || outHeight > kLargestSide)
        return Hr::Ok;

    // The library is opened at the first picture that needs it, and a failed attempt is not
    // repeated for later ones.
    if (!swscale_ && !reportedNoScaler_) {
        swscale_ = LibavScaleLibrary::Open();
        if (!swscale_)
            LogLine(u"Video Renderer: libswscale is missing; no picture is drawn");
        reportedNoScaler_ = !swscale_;
    }
    if (!swscale_)
        return Hr::Ok;
    const AVPixelFormat from = picture.yv12 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_RGB565LE;
    // Reuses the context while sizes and formats stay the same and otherwise frees it and makes
    // another, so the result must replace scaler_.
    scaler_ = swscale_->sws_getCachedContext(scaler_, WidthOf(source), HeightOf(source), from, outWidth, outHeight,
        AV_PIX_FMT_RGB565LE, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!scaler_)
        return Hr::Ok;
    const uint8_t* planes[4] {};
    int strides[4] {};
    if (picture.yv12) {
        const int32_t chromaWidth = (picture.width + 1) / 2;
        const int32_t chromaHeight = (picture.height + 1) / 2;
        const uint8_t* luma = data;
        // YV12 stores V before U, while YUV420P wants U as plane 1 and V as plane 2, hence the
        // crossed order below.
        const uint8_t* v = luma + ptrdiff_t(picture.width) * picture.height;
        const uint8_t* u = v + ptrdiff_t(chromaWidth) * chromaHeight;
        // In a 320 x 240 picture a part at (16, 8) starts at luma byte 8 * 320 + 16 = 2576 and
        // chroma byte 4 * 160 + 8 = 648.
        planes[0] = luma + ptrdiff_t(source.top) * picture.width + source.left;
        planes[1] = u + ptrdiff_t(source.top / 2) * chromaWidth + source.left / 2;
        planes[2] = v + ptrdiff_t(source.top / 2) * chromaWidth + source.left / 2;
        strides[0] = picture.width;
        strides[1] = strides[2] = chromaWidth;
    } else {
        const int32_t pitch = picture.width * 2;
        // Bottom-up, row 10 of a picture 240 high lies at memory row 229, and the negative stride
        // then walks back towards the start of the buffer.
        const int32_t firstRow = picture.bottomUp ? picture.height - 1 - source.top : source.top;
        planes[0] = data + ptrdiff_t(firstRow) * pitch + ptrdiff_t(source.left) * 2;
        strides[0] = picture.bottomUp ? -pitch : pitch;
    }
    scaled_.resize(size_t(outWidth) * size_t(outHeight));
    uint8_t* out[4] {reinterpret_cast<uint8_t*>(scaled_.data())};
    const int outStrides[4] {outWidth * 2};
    swscale_->sws_scale(scaler_, planes, strides, 0, HeightOf(source), out, outStrides);

    // The picture inside the window, clipped to what of the window lies on the display.
    const Rect placed = RectOf(window_.left + destination.left, window_.top + destination.top, outWidth, outHeight);
    Rect shown {};
    Rect::Intersect(&placed, &shown, &window);
    uint16_t* plane = display_.videoBackPlane();
    const int32_t rowPixels = display_.width();
    if (HasArea(shown)) {
        for (int32_t y = shown.top; y < shown.bottom; ++y) {
            // Skips what was clipped off: with placed.left at -20 and shown.left at 0, copying
            // starts at column 20 of the scaled row.
            const uint16_t* row = scaled_.data() + ptrdiff_t(y - placed.top) * outWidth + (shown.left - placed.left);
            std::copy(row, row + WidthOf(shown), plane + ptrdiff_t(y) * rowPixels + shown.left);
        }
        FillBorder(window, shown);
    } else {
        // None of the picture is visible, so the whole window takes the border colour.
        FillBorder(window, Rect {});
    }
    // Comes last, once picture and border are both in the back plane.
    display_.PublishVideo(window);
    return Hr::Ok;
}

} // namespace quellar
