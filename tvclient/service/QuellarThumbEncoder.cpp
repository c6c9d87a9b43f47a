/*
 * Builds a thumbnail job in four steps: settle the aspect pair, draw the picture turned if needed,
 * stretch it over a canvas of the set size, and pass that canvas to the current picture encoder.
 * SetSize and SetEncoder leave their settings for the next Encode, and the three share one object
 * lock, so a setting cannot change halfway through a picture. Encode reports trouble only as a
 * null job.
 */
#include "tvclient/service/QuellarThumbEncoder.h"

#include "kernel/services/Create.h"
#include "kernel/geometry/CanvasInterfaces.h"

#include <optional>
#include <utility>

namespace quellar {

namespace {

constexpr int32_t kJpegEncoder = 0;

bool FitsInt32(int64_t value)
{
    return value >= INT32_MIN && value <= INT32_MAX;
}

// The rectangle, centred on a width x height canvas, that the picture of the aspect pair covers
// completely with its shape kept. Computed in 64 bits: the aspect pair comes from stream data.
std::optional<Rect> CoveringRect(int32_t width, int32_t height, int32_t aspectWidth, int32_t aspectHeight)
{
    // For a 256 x 192 canvas and a 16:9 picture the full width gives height 144, too low, so
    // height 192 is kept and the width becomes 341; the rectangle then runs from -42 to 299. Both
    // aspect values must be positive, as they divide.
    int64_t fitWidth = width;
    int64_t fitHeight = int64_t { width } * aspectHeight / aspectWidth;
    if (fitHeight < height) {
        fitHeight = height;
        fitWidth = int64_t { height } * aspectWidth / aspectHeight;
    }
    const int64_t left = (width - fitWidth) / 2;
    const int64_t top = (height - fitHeight) / 2;
    const int64_t right = left + fitWidth;
    const int64_t bottom = top + fitHeight;
    if (!FitsInt32(left) || !FitsInt32(top) || !FitsInt32(right) || !FitsInt32(bottom))
        return std::nullopt;
    return Rect { static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
        static_cast<int32_t>(bottom) };
}

} // namespace

QuellarThumbEncoder::QuellarThumbEncoder()
    : ThumbEncoderInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
{
    CreateInstance(pictureEncoder_, PictureEncoder::kId, kJpegEncoder);
}

InterfaceView* QuellarThumbEncoder::QueryInterface(InterfaceId id)
{
    if (id == ThumbEncoderInterface::kId || id == kAnyInterfaceId)
        return static_cast<ThumbEncoderInterface*>(this);
    return AnswerClassInfo(id);
}

QuellarPtr<PictureJob>& QuellarThumbEncoder::Encode(QuellarPtr<PictureJob>& out, ImageSurfaceInterface* picture,
    int32_t aspectWidth, int32_t aspectHeight)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (!picture || !pictureEncoder_)
        return out;
    int32_t pictureWidth = picture->GetWidth();
    int32_t pictureHeight = picture->GetHeight();
    if (aspectWidth == 0 || aspectHeight == 0) {
        aspectWidth = pictureWidth;
        aspectHeight = pictureHeight;
    }
    // An odd number of quarter turns lays the picture on its side: 720 x 576 at 16:9 becomes a 576
    // x 720 surface and a 9:16 target. This has to follow the fallback above, so that borrowed
    // sizes are swapped too.
    if (orientation_ & 1) {
        std::swap(aspectWidth, aspectHeight);
        std::swap(pictureWidth, pictureHeight);
    }
    if (aspectWidth <= 0 || aspectHeight <= 0)
        return out;
    const std::optional<Rect> target = CoveringRect(width_, height_, aspectWidth, aspectHeight);
    if (!target)
        return out;

    InterfaceView* image = picture;
    QuellarPtr<ImageSurfaceInterface> turned;
    if (orientation_ != 0) {
        turned = Create<ImageSurfaceInterface>();
        const auto turner = Create<CanvasInterface>();
        // The turn passed on is the inverse modulo four: 1 becomes 3, 2 stays 2 and 3 becomes 1.
        if (!turned || !turner || turned->Create(pictureWidth, pictureHeight, 0, nullptr, 0) < 0
            || turner->AttachSurface(turned.get()) < 0
            || turner->DrawImageRotated(0, 0, picture, nullptr, static_cast<Orientation>(-orientation_ & 3)) < 0)
            return out;
        image = turned.get();
    }

    const auto canvas = Create<CanvasInterface>();
    if (!canvas || canvas->Create(width_, height_, 0, nullptr, 0) < 0)
        return out;
    if (canvas->StretchImage(*target, image, 0, nullptr) < 0)
        return out;
    pictureEncoder_->Encode(out, canvas.get());
    return out;
}

ResultCode QuellarThumbEncoder::SetEncoder(PictureEncoder* encoder)
{
    // Declared before the guard, so the replaced encoder is released after the lock is let go.
    QuellarPtr<PictureEncoder> previous;
    ObjectLock guard(lock());
    previous = std::move(pictureEncoder_);
    pictureEncoder_ = QuellarPtr<PictureEncoder>(encoder);
    return Result::Ok;
}

ResultCode QuellarThumbEncoder::SetSize(int32_t width, int32_t height, uint32_t flags)
{
    if (width < 1 || height < 1)
        return Result::Failed;
    ObjectLock guard(lock());
    width_ = width;
    height_ = height;
    orientation_ = static_cast<int32_t>(flags & 3);
    return Result::Ok;
}

} // namespace quellar
