/*
 * Keeps a picture with alpha as premultiplied YV12 planes and blends them into video frames.
 * SetImage draws the picture into canvas_, SetupConverter turns that into converted_, ExtractAlpha
 * fills the full-size and half-size alpha planes, and Prepare multiplies colour by alpha for
 * Blend. Redraw repeats these steps for one rectangle, while SetVideoPicture writes scaled video
 * straight into converted_ and leaves the alpha alone. Prepare has to come last after a change of
 * colour, alpha or opacity, because Blend reads only its results and the alpha planes. The private
 * helpers count on the caller holding the object's lock.
 */
#include "mediaproc/osd/OSDLayer.h"

#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "media/types/FormatBlocks.h"
#include "media/types/MediaGuid.h"
#include "mediaproc/convert/ConverterChainInterfaces.h"
#include "mediaproc/scale/ByteLanes.h"
#include "mediaproc/scale/YV12Scalers.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quellar {

namespace {

// MakeScaler creates the resizer by this name and needs three interfaces from the object:
// converter, quality switch and media node.
constexpr const char* kVideoResizerClassName = "QuellarVideoResizerYV12_YV12_Linear";
// A layer never exceeds what the picture decoders accept: 16,384 a side, 2^25 pixels.
constexpr int64_t kMaxSide = 16384;
// Tested on the padded buffer size. For large pictures this is the tighter limit: 16,384 x 16,384
// would be 2^28 pixels, while 8,192 x 4,096 just reaches 2^25. Products of the buffer's width and
// height therefore fit in int32_t.
constexpr int64_t kMaxPixels = int64_t(1) << 25;

Rect Clipped(const Rect& rect, const Rect& bounds)
{
    Rect out {};
    Rect::Intersect(&rect, &out, &bounds);
    return out;
}

// destination = source x alpha >> 8 over a region; four samples per word, the rest one by one.
void PremultiplyPlane(uint8_t* destination, const uint8_t* source, const uint8_t* alpha, int32_t pitch,
    const Rect& region)
{
    const int32_t width = region.right - region.left;
    if (width <= 0 || region.bottom <= region.top)
        return;
    // A region as wide as the plane is one run.
    const bool oneRun = width == pitch;
    // In a plane 104 wide, a region of columns 0 to 104 and rows 10 to 20 becomes one pass of
    // 1,040 samples. This relies on the region lying within the plane, where full width implies
    // that left is 0.
    const int32_t rows = oneRun ? 1 : region.bottom - region.top;
    const int64_t count = oneRun ? int64_t(width) * (region.bottom - region.top) : width;
    for (int32_t row = 0; row < rows; ++row) {
        const size_t at = size_t(region.top + row) * size_t(pitch) + size_t(region.left);
        // The shift divides by 256, not 255, so full alpha costs a level: 235 x 255 >> 8 is 234.
        for (int64_t i = 0; i < count; ++i)
            destination[at + i] = static_cast<uint8_t>((source[at + i] * alpha[at + i]) >> 8);
    }
}

// destination = source x factor >> 8 over a region, row by row.
void ScaleBytes(uint8_t* destination, const uint8_t* source, int32_t factor, int32_t pitch, const Rect& region)
{
    for (int32_t row = region.top; row < region.bottom; ++row) {
        const size_t at = size_t(row) * size_t(pitch);
        for (int32_t column = region.left; column < region.right; ++column)
            destination[at + column] = static_cast<uint8_t>((source[at + column] * factor) >> 8);
    }
}

} // namespace

namespace {

// One row: d = s + ((255 - a) x d >> 8) where a is not 0 (at 255 that is s); 16 samples at a time
// in 16-bit lanes ((255 - a) x d fits), the rest one by one.
QUELLAR_ROW_CLONES void BlendRow(uint8_t* d, const uint8_t* s, const uint8_t* a,
    int32_t width)
{
    using namespace lanes;
    int32_t column = 0;
    for (; column + 16 <= width; column += 16) {
        const U16x16 alpha = __builtin_convertvector(LoadBytes<U8x16>(a + column), U16x16);
        const U16x16 frame = __builtin_convertvector(LoadBytes<U8x16>(d + column), U16x16);
        const U16x16 layer = __builtin_convertvector(LoadBytes<U8x16>(s + column), U16x16);
        // The sum stays below 256 only if s was premultiplied with this same a. With alpha 128, a
        // source sample of 200 and a frame sample of 50, s is 100 and the result is 100 + (127 x
        // 50 >> 8) = 124.
        U16x16 blended = layer + (((255 - alpha) * frame) >> 8);
        // The formula alone would darken the frame where alpha is 0, since 255 x 200 >> 8 is 199,
        // so those lanes take the frame sample back. The loop below gets the same effect by
        // skipping them.
        blended = alpha == 0 ? frame : blended;
        StoreBytes(d + column, __builtin_convertvector(blended, U8x16));
    }
    for (; column < width; ++column)
        if (a[column] != 0)
            d[column] = static_cast<uint8_t>(s[column] + (((255 - a[column]) * d[column]) >> 8));
}

} // namespace

void BlendPlane(uint8_t* destination, int32_t destinationPitch, const uint8_t* premultiplied, const uint8_t* alpha,
    int32_t sourcePitch, int32_t width, int32_t height)
{
    // The premultiplied plane and its alpha share one pitch and layout. Offsets are computed in
    // size_t, row by row, so the two pitches may differ.
    for (int32_t row = 0; row < height; ++row)
        BlendRow(destination + size_t(row) * size_t(destinationPitch), premultiplied + size_t(row) * size_t(sourcePitch),
            alpha + size_t(row) * size_t(sourcePitch), width);
}

OSDLayer::OSDLayer(QuellarPtr<OSDSharedState> shared)
    : OSDLayerInterface(ownRefBlock())
    , shared_(std::move(shared))
    , ops_(Create<MediaOpsInterface>())
    , formats_(Create<MediaTypeConstructorInterface>())
    , types_(Create<DSTypeConstructorInterface>())
{
    // The layer enters the shared sum with its starting alpha of 255, even before it has a
    // picture. SetAlpha adds differences, and the destructor takes out what is left.
    shared_->AddAlpha(alpha_);
}

OSDLayer::~OSDLayer()
{
    shared_->AddAlpha(-alpha_);
}

InterfaceView* OSDLayer::QueryInterface(InterfaceId id)
{
    return id == OSDLayerInterface::kId || id == kAnyInterfaceId ? static_cast<OSDLayerInterface*>(this) : nullptr;
}

ResultCode OSDLayer::SetAlpha(int32_t alpha)
{
    ObjectLock guard(lock());
    // Clamping comes before the comparison, so a request for 300 on a layer already at 255 changes
    // nothing.
    alpha = std::clamp(alpha, 0, 255);
    if (alpha != alpha_) {
        shared_->AddAlpha(alpha - alpha_);
        alpha_ = alpha;
        // Opacity is part of the premultiplied planes, so the whole buffer is prepared again. At 0
        // Prepare returns at once and leaves the old planes, which Blend does not use at that
        // opacity.
        Prepare(true, nullptr);
    }
    return Result::Ok;
}

QuellarPtr<ImageSurfaceInterface> OSDLayer::PictureOf(ImageSurfaceInterface* image, const Rect& part)
{
    const Rect whole {0, 0, image->GetWidth(), image->GetHeight()};
    const int32_t width = part.right - part.left;
    const int32_t height = part.bottom - part.top;
    // A part with zero width or height, such as {0, 0, 0, 0}, stands for the whole image. In that
    // case, and when the part covers the image exactly, no copy is made.
    if (width == 0 || height == 0
        || (part.left == 0 && part.top == 0 && part.right == whole.right && part.bottom == whole.bottom))
        return QuellarPtr<ImageSurfaceInterface>(image);
    if (width < 0 || height < 0 || width > kMaxSide || height > kMaxSide)
        return nullptr;
    auto picture = Create<ImageSurfaceInterface>();
    auto copier = Create<CanvasInterface>();
    if (!picture || !copier || picture->Create(width, height, 1, nullptr, 0) < 0 || copier->AttachSurface(picture.get()) < 0)
        return nullptr;
    // Clearing first makes every pixel that the drawing below does not touch transparent.
    for (int32_t row = 0; row < height; ++row)
        if (uint32_t* scanline = picture->GetScanline(row))
            std::memset(scanline, 0, size_t(width) * 4);
    copier->DrawImagePart(0, 0, part, image, 0);
    return picture;
}

bool OSDLayer::PrepareCanvas(int32_t width, int32_t height)
{
    if (!canvas_)
        canvas_ = Create<CanvasInterface>();
    if (!canvas_)
        return false;
    // The canvas is kept while the padded size stays the same, so old pixels can still be in it.
    if (canvas_->GetWidth() != bufferWidth_ || canvas_->GetHeight() != bufferHeight_) {
        if (canvas_->Create(bufferWidth_, bufferHeight_, -1, nullptr, 0) < 0)
            return false;
    }
    // Whatever the picture does not cover stays transparent.
    for (int32_t row = 0; row < bufferHeight_; ++row) {
        uint32_t* scanline = canvas_->GetScanline(row);
        if (!scanline)
            return false;
        // Rows of the picture are cleared from its right edge on, rows below it from column 0. A
        // picture 101 wide in a buffer of 104 has three pixels, or 12 bytes, cleared per row. The
        // covered area is left to the drawing in SetImage.
        const int32_t from = row < height ? width : 0;
        std::memset(scanline + from, 0, size_t(bufferWidth_ - from) * 4);
    }
    // The converter is handed a bare pointer to the bits, so the rows must follow each other
    // without padding.
    return canvas_->GetStride() == bufferWidth_ * 4;
}

ResultCode OSDLayer::SetImage(InterfaceView* image, int32_t left, int32_t top, int32_t right, int32_t bottom,
    int32_t aspectNumerator, int32_t aspectDenominator, int32_t fromWidth, int32_t fromHeight, int32_t toWidth,
    int32_t toHeight, int32_t transparentPixels)
{
    auto surface = QueryAs<ImageSurfaceInterface>(image);
    if (!surface)
        return Result::Failed;
    ObjectLock guard(lock());
    QuellarPtr<ImageSurfaceInterface> picture = PictureOf(surface.get(), {left, top, right, bottom});
    if (!picture)
        return Result::Failed;
    const int32_t width = picture->GetWidth();
    const int32_t height = picture->GetHeight();

    // The from and to sizes scale the picture only when all four are non-zero: a width of 360 with
    // fromWidth 720 and toWidth 1920 gives 960. The products are 64-bit so that they cannot
    // overflow.
    int64_t w = width, h = height;
    if (fromWidth != 0 && fromHeight != 0 && toWidth != 0 && toHeight != 0) {
        w = int64_t(toWidth) * width / fromWidth;
        h = int64_t(height) * toHeight / fromHeight;
    }
    // An aspect once given is remembered: a later call that passes 0 reuses it, and so does
    // Redraw.
    if (aspectNumerator != 0 && aspectDenominator != 0) {
        aspectNumerator_ = aspectNumerator;
        aspectDenominator_ = aspectDenominator;
    }
    if (aspectNumerator_ == 0 || aspectDenominator_ == 0)
        aspectNumerator_ = aspectDenominator_ = 1;
    h = h * aspectNumerator_ / aspectDenominator_;
    // Rounding the width up to 8 makes the chroma width a multiple of 4, and an even height gives
    // every chroma row two luma rows. A 101 x 50 picture at aspect 4:3 gets h = 50 x 4 / 3 = 66
    // and a buffer of 104 x 66.
    const int64_t bufferWidth = (w + 7) & ~int64_t(7);
    const int64_t bufferHeight = (h + 1) & ~int64_t(1);
    // Checked before the sizes are stored, so a refused picture leaves the earlier sizes, canvas
    // and planes as they were.
    if (w <= 0 || h <= 0 || bufferWidth > kMaxSide || bufferHeight > kMaxSide || bufferWidth * bufferHeight > kMaxPixels)
        return Result::InvalidArgument;
    pictureWidth_ = width;
    pictureHeight_ = height;
    bufferWidth_ = static_cast<int32_t>(bufferWidth);
    bufferHeight_ = static_cast<int32_t>(bufferHeight);
    if (!PrepareCanvas(int32_t(w), int32_t(h)))
        return Result::Failed;

    if (w == width && h == height) {
        canvas_->DrawImage(0, 0, picture.get());
    } else if (transparentPixels) {
        // A pixel with alpha 0 can still carry a colour. Setting it to 0 keeps that hidden colour
        // from mixing into visible neighbours when the picture is stretched.
        for (int32_t row = 0; row < height; ++row) {
            uint32_t* scanline = picture->GetScanline(row);
            for (int32_t column = 0; scanline && column < width; ++column)
                if ((scanline[column] >> 24) == 0)
                    scanline[column] = 0;
        }
        canvas_->StretchImage({0, 0, int32_t(w), int32_t(h)}, picture.get(), 0, nullptr);
    } else {
        canvas_->StretchImageFast({0, 0, int32_t(w), int32_t(h)}, picture.get(), 0);
    }

    // The canvas must be finished by now, because SetupConverter also runs the first conversion.
    SetupConverter();
    // The scaler writes into the plane layout of the previous buffer, so SetVideoPicture has to
    // build a new one.
    scaler_.reset();
    const int32_t pixels = bufferWidth_ * bufferHeight_;
    if (!alphaPlane_.Resize(pixels) || !chromaAlpha_.Resize(pixels / 4))
        return Result::Failed;
    // Alpha is extracted before Prepare, which multiplies by it. A null rectangle means the whole
    // buffer in both calls.
    ExtractAlpha(nullptr);
    Prepare(true, nullptr);
    shared_->SetChanged();
    return Result::Ok;
}

ResultCode OSDLayer::SetupConverter()
{
    uint8_t header[Bih::kSize];
    ops_->BuildBitmapHeader(header, Compression::Rgb, 32, bufferWidth_, bufferHeight_, 0);
    QuellarPtr<MediaTypeInterface> rgb;
    types_->NewVideoTypeFromHeader(rgb, LE::U32(header + Bih::SizeImage), header, 0, 0);
    VideoPictureRecord planar {};
    ops_->FillPictureSimple(&planar, bufferWidth_, bufferHeight_, 0, 0, 0, 0);
    QuellarPtr<VideoFormatInterface> yv12;
    formats_->NewVideoFormat(yv12, &planar);
    if (!rgb || !yv12)
        return Result::Failed;

    // Only the first picture asks the manager for a converter. Later ones keep it and set new
    // types, clearing the output type first so that the old one is not in force while the input
    // changes.
    if (!converter_) {
        auto manager = Create<SVCManagerInterface>();
        auto node = QueryAs<MediaNodeInterface>(manager);
        if (!node || node->SetInputType(rgb.get()) < 0 || manager->SetOutputType(yv12.get()) < 0
            || !manager->GetConverter(converter_))
            return Result::Failed;
        regionConverter_ = QueryAs<RegionConverterInterface>(converter_);
        // Here 0 is the answer that means regions are supported.
        regionSupport_ = regionConverter_ && regionConverter_->IsRegionSupported() == 0;
    } else {
        auto node = QueryAs<MediaNodeInterface>(converter_);
        converter_->SetOutputType(nullptr);
        ResultCode result = node ? node->SetInputType(rgb.get()) : Result::Failed;
        if (result >= 0)
            result = converter_->SetOutputType(yv12.get());
        if (result < 0) {
            // A converter that refused the new types is dropped, so the next SetImage asks for a
            // fresh one. Until then Convert and Redraw stop at their test of converter_.
            converter_ = nullptr;
            regionConverter_ = nullptr;
            return result;
        }
    }
    // The converter decides the size, but Prepare finds the planes through the offsets in the
    // planar record, so the buffer must be large enough for that record too.
    if (!converted_.Resize(converter_->GetOutputSampleSize()) || converted_.size() < planar.frameSize) {
        converted_.Free();
        return Result::Failed;
    }
    convertedRecord_ = planar;
    return converter_->Convert(static_cast<const uint8_t*>(canvas_->GetBits()), converted_.data());
}

ResultCode OSDLayer::Convert(const Rect& rect)
{
    if (!converter_)
        return Result::NotConfigured;
    const auto* bits = static_cast<const uint8_t*>(canvas_->GetBits());
    if (regionSupport_)
        return regionConverter_->ConvertRegion(bits, converted_.data(), rect.left, rect.top, rect.right, rect.bottom);
    // Without region support the whole canvas is converted. That covers the rectangle, but it also
    // replaces any video that SetVideoPicture has put into converted_.
    return converter_->Convert(bits, converted_.data());
}

void OSDLayer::ExtractAlpha(const Rect* rect)
{
    if (!canvas_ || alphaPlane_.size() < bufferWidth_ * bufferHeight_)
        return;
    const Rect region = Clipped(rect ? *rect : Buffer(), Buffer());
    for (int32_t row = region.top; row < region.bottom; ++row) {
        const uint32_t* scanline = canvas_->GetScanline(row);
        uint8_t* alpha = alphaPlane_.data() + size_t(row) * size_t(bufferWidth_);
        for (int32_t column = region.left; scanline && column < region.right; ++column)
            alpha[column] = static_cast<uint8_t>(scanline[column] >> 24);
    }
    // One chroma sample covers a 2 x 2 block of luma, so its alpha is the average of four, rounded
    // down: 255, 255, 0 and 0 give 127. Both buffer sides are even, so every block lies fully
    // inside the plane.
    const int32_t half = bufferWidth_ / 2;
    const uint8_t* alpha = alphaPlane_.data();
    for (int32_t r = region.top / 2; r < region.bottom / 2; ++r) {
        for (int32_t c = region.left / 2; c < region.right / 2; ++c) {
            const size_t at = size_t(2 * r) * size_t(bufferWidth_) + size_t(2 * c);
            chromaAlpha_.data()[size_t(r) * size_t(half) + size_t(c)] = static_cast<uint8_t>(
                (alpha[at] + alpha[at + 1] + alpha[at + bufferWidth_] + alpha[at + bufferWidth_ + 1]) >> 2);
        }
    }
}

void OSDLayer::Prepare(bool resize, const Rect* rect)
{
    const int32_t pixels = bufferWidth_ * bufferHeight_;
    if (alpha_ == 0 || bufferWidth_ <= 0 || converted_.size() < convertedRecord_.frameSize
        || alphaPlane_.size() < pixels)
        return;
    // Partial updates pass resize as false: planes that are already large enough are kept,
    // together with the samples outside the rectangle.
    if ((resize || premultipliedY_.size() < pixels)
        && !(premultipliedY_.Resize(pixels) && premultipliedU_.Resize(pixels / 4) && premultipliedV_.Resize(pixels / 4)))
        return;
    const Rect area = rect ? *rect : Buffer();
    // The rectangle grows outwards to multiples of 4 columns in both plane sizes. Columns 5 to 10
    // become luma 4 to 12, and in chroma 2 to 6 becomes 0 to 8. Clipping then keeps both inside
    // their planes.
    const Rect luma = Clipped({area.left & ~3, area.top, (area.right + 3) & ~3, area.bottom}, Buffer());
    const Rect chroma = Clipped({(luma.left / 2) & ~3, luma.top / 2, ((luma.right + 1) / 2 + 3) & ~3, (luma.bottom + 1) / 2},
        {0, 0, bufferWidth_ / 2, bufferHeight_ / 2});

    const uint8_t* alpha = alphaPlane_.data();
    const uint8_t* chromaAlpha = chromaAlpha_.data();
    // Layer opacity is multiplied into the alpha first, and colour is then premultiplied with the
    // result: sample alpha 255 at opacity 128 becomes 127. At 255 this step is skipped, and Blend
    // must pick its alpha planes by the same test.
    if (alpha_ != 255) {
        if ((resize || scaledAlpha_.size() < pixels)
            && !(scaledAlpha_.Resize(pixels) && scaledChromaAlpha_.Resize(pixels / 4)))
            return;
        ScaleBytes(scaledAlpha_.data(), alpha, alpha_, bufferWidth_, luma);
        ScaleBytes(scaledChromaAlpha_.data(), chromaAlpha, alpha_, bufferWidth_ / 2, chroma);
        alpha = scaledAlpha_.data();
        chromaAlpha = scaledChromaAlpha_.data();
    }
    const uint8_t* planes = converted_.data();
    // Luma starts at the beginning of converted_, and U and V are found through the record's
    // offsets, so their order in memory does not matter here.
    PremultiplyPlane(premultipliedY_.data(), planes, alpha, bufferWidth_, luma);
    PremultiplyPlane(premultipliedU_.data(), planes + convertedRecord_.uOffset, chromaAlpha, bufferWidth_ / 2, chroma);
    PremultiplyPlane(premultipliedV_.data(), planes + convertedRecord_.vOffset, chromaAlpha, bufferWidth_ / 2, chroma);
}

Size* OSDLayer::GetSize(Size* out)
{
    ObjectLock guard(lock());
    *out = {pictureWidth_, pictureHeight_};
    return out;
}

int32_t OSDLayer::HitTest(int32_t x, int32_t y)
{
    ObjectLock guard(lock());
    if (alpha_ < 1 || pictureHeight_ < 1 || bufferHeight_ < 1 || alphaPlane_.size() < bufferWidth_ * bufferHeight_)
        return 0;
    // y is in picture units and the buffer is stretched vertically: with a picture height of 50
    // and a buffer height of 66, y = 25 reads row 33.
    const int64_t row = int64_t(y) * bufferHeight_ / pictureHeight_;
    if (x < 0 || x >= bufferWidth_ || row < 0 || row >= bufferHeight_)
        return 0;
    // Reaching 256 means the combined alpha is at least 1 after the usual shift by 8. Sample alpha
    // 2 at opacity 128 is a hit, sample alpha 1 is not.
    return alphaPlane_.data()[size_t(row) * size_t(bufferWidth_) + size_t(x)] * alpha_ >= 256 ? 1 : 0;
}

ResultCode OSDLayer::Redraw(InterfaceView* image, int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    ObjectLock guard(lock());
    if (!converter_)
        return Result::Failed;
    Rect rect {left, top, right, bottom};
    if (aspectNumerator_ == aspectDenominator_ || aspectDenominator_ < 1) {
        canvas_->DrawImagePart(left, top, rect, image, 0);
    } else {
        const int32_t height = static_cast<int32_t>(int64_t(pictureHeight_) * aspectNumerator_ / aspectDenominator_);
        // With an aspect other than 1:1 the whole image is stretched again, and only the steps
        // after it are limited to the rectangle.
        canvas_->StretchImageFast({0, 0, pictureWidth_, height}, image, 0);
        const int64_t numerator = aspectNumerator_, denominator = aspectDenominator_;
        // The top is rounded down and the bottom up, so partly covered buffer rows are included.
        // At 4:3, rows 10 to 20 become 13 to 27.
        rect.top = static_cast<int32_t>(top * numerator / denominator);
        rect.bottom = static_cast<int32_t>((bottom * numerator + denominator - 1) / denominator);
    }
    const ResultCode result = Convert(rect);
    ExtractAlpha(&rect);
    Prepare(false, &rect);
    shared_->SetChanged();
    return result;
}

bool OSDLayer::MakeScaler(MediaFormatInterface* type, const Rect& target)
{
    scaler_.reset();
    QuellarPtr<> made;
    services()->CreateInstanceByName(made, VideoConverterInterface::kId, kVideoResizerClassName);
    auto resizer = QueryAs<VideoConverterInterface>(made);
    auto quality = QueryAs<YV12ResizerInterface>(made);
    auto node = QueryAs<MediaNodeInterface>(made);
    if (!resizer || !quality || !node || quality->SetHighQuality(1) < 0 || node->SetInputType(type) < 0)
        return false;
    // The rectangle's size laid out as the layer's own planes, from their start.
    VideoPictureRecord out = convertedRecord_;
    out.width = target.right - target.left;
    out.height = target.bottom - target.top;
    out.rect = {};
    QuellarPtr<VideoFormatInterface> format;
    formats_->NewVideoFormat(format, &out);
    if (!format || resizer->SetOutputType(format.get()) < 0)
        return false;
    // SetVideoPicture recognises a known type by its address. Holding a reference keeps that
    // address from being reused by another type while the scaler exists.
    scaler_.reset(new (std::nothrow) OSDLayerScaler {resizer, type, QuellarPtr<MediaFormatInterface>(type), target});
    return static_cast<bool>(scaler_);
}

ResultCode OSDLayer::SetVideoPicture(const uint8_t* data, int32_t size, MediaFormatInterface* type, const Rect* target)
{
    ObjectLock guard(lock());
    if (converted_.size() == 0 || !data || size < 1 || !type)
        return Result::Failed;
    const Rect rect = Clipped(target ? *target : Buffer(), Buffer());
    QuellarPtr<VideoFormatInterface> format;
    formats_->GetVideoFormat(format, type);
    // The picture handed in must hold what its type describes.
    if (!format || size < format->GetRecord()->frameSize)
        return Result::Failed;
    const bool reusable = scaler_ && scaler_->type == type && scaler_->source.left == rect.left
        && scaler_->source.top == rect.top && scaler_->source.right == rect.right
        && scaler_->source.bottom == rect.bottom;
    // If no scaler can be made, the picture is dropped and the layer keeps what it shows. scaler_
    // is then empty, so the next call tries again.
    if (!reusable && !MakeScaler(type, rect))
        return Result::Ok;
    // The video goes into converted_ but not into canvas_. The alpha planes still come from the
    // canvas, so they decide where the video shows.
    if (scaler_->resizer->Convert(data, converted_.data()) >= 0)
        Prepare(false, &rect);
    return Result::Ok;
}

QuellarPtr<>& OSDLayer::GetImage(QuellarPtr<>& out)
{
    // This kind of layer hands out no image, so the caller's pointer is just cleared.
    out = nullptr;
    return out;
}

int32_t OSDLayer::GetAlpha(int32_t* out1, int32_t* out2)
{
    ObjectLock guard(lock());
    // Both outputs get the same value, as this layer applies the clamped opacity directly.
    if (out1)
        *out1 = alpha_;
    if (out2)
        *out2 = alpha_;
    return alpha_ >= 1 ? 1 : 0;
}

ResultCode OSDLayer::Blend(int32_t clipLeft, int32_t clipTop, int32_t clipRight, int32_t clipBottom, uint8_t* y,
    uint8_t* u, uint8_t* v, int32_t x, int32_t yPosition, int32_t lumaPitch, int32_t chromaPitch)
{
    ObjectLock guard(lock());
    const int32_t pixels = bufferWidth_ * bufferHeight_;
    if (alpha_ == 0 || bufferWidth_ <= 0 || premultipliedY_.size() < pixels || !y || !u || !v)
        return Result::Ok;
    // Chroma has half the resolution, so the layer can only sit at even positions. Odd values move
    // down by one: 7 becomes 6 and -5 becomes -6.
    x &= ~1;
    yPosition &= ~1;
    const Rect placed {x, yPosition, x + bufferWidth_, yPosition + bufferHeight_};
    // The clip rectangle is the only bound on what gets written, so it must lie inside the frame
    // that y, u and v point to.
    const Rect target = Clipped(placed, {clipLeft, clipTop, clipRight, clipBottom});
    const int32_t w = target.right - target.left, h = target.bottom - target.top;
    if (w <= 0 || h <= 0 || w / 2 <= 0 || h / 2 <= 0)
        return Result::Ok;
    if (alpha_ != 255 && scaledAlpha_.size() < pixels)
        return Result::Ok;
    const uint8_t* alpha = alpha_ == 255 ? alphaPlane_.data() : scaledAlpha_.data();
    const uint8_t* chromaAlpha = alpha_ == 255 ? chromaAlpha_.data() : scaledChromaAlpha_.data();
    // Where the layer is cut off at the left or top, reading starts further inside it: x = -6 with
    // clipLeft 0 gives sx = 6, and 3 in chroma.
    const int32_t sx = target.left - x, sy = target.top - yPosition;
    const size_t lumaSource = size_t(sy) * size_t(bufferWidth_) + size_t(sx);
    BlendPlane(y + size_t(target.top) * size_t(lumaPitch) + size_t(target.left), lumaPitch,
        premultipliedY_.data() + lumaSource, alpha + lumaSource, bufferWidth_, w, h);
    const int32_t half = bufferWidth_ / 2;
    const size_t chromaSource = size_t(sy / 2) * size_t(half) + size_t(sx / 2);
    const size_t chromaTarget = size_t(target.top / 2) * size_t(chromaPitch) + size_t(target.left / 2);
    BlendPlane(u + chromaTarget, chromaPitch, premultipliedU_.data() + chromaSource, chromaAlpha + chromaSource, half,
        w / 2, h / 2);
    BlendPlane(v + chromaTarget, chromaPitch, premultipliedV_.data() + chromaSource, chromaAlpha + chromaSource, half,
        w / 2, h / 2);
    return Result::Ok;
}

} // namespace quellar
