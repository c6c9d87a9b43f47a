/*
 * Receives decoded pictures, converts them into 32-bit images and keeps the newest for collection.
 * SetInputType has to succeed first, as Connect makes the converter and the two images there.
 * Receive then fills the back image and notifies, and TakePicture hands that image out and swaps
 * the two. The object lock guards this state, so a picture is never taken halfway through its
 * conversion by another thread.
 */
#include "mediaproc/preview/MobilePreviewRenderer.h"
#include "kernel/services/Create.h"
#include "media/types/PictureGeometry.h"
#include "mediaproc/convert/Rgb32Picture.h"
#include "mediaproc/preview/MobilePreviewNotifier.h"

#include <cstdlib>

namespace quellar {

MobilePreviewRenderer::MobilePreviewRenderer(MobilePreviewNotifier* notifier, InterfaceView* item,
    PreviewGateInterface* gate)
    : MediaReceiverInterface(ownRefBlock())
    , notifier_(notifier)
    , item_(item)
    , gate_(gate)
    , canvas_(Create<CanvasInterface>())
    , mediaOps_(Create<MediaOpsInterface>())
    , formats_(Create<MediaTypeConstructorInterface>())
{
}

InterfaceView* MobilePreviewRenderer::QueryInterface(InterfaceId id)
{
    if (id == kAnyInterfaceId || id == MediaNodeInterface::kId || id == MediaReceiverInterface::kId)
        return static_cast<MediaReceiverInterface*>(this);
    return nullptr;
}

MobilePreviewRenderer::Dropped MobilePreviewRenderer::TakeAll()
{
    newPicture_ = 0;
    pictureBytes_ = 0;
    return {std::move(converter_), std::move(backImage_), std::move(frontImage_)};
}

ResultCode MobilePreviewRenderer::Disconnect()
{
    Dropped dropped;
    {
        ObjectLock guard(lock());
        dropped = TakeAll();
    }
    return Result::Ok;
}

void MobilePreviewRenderer::Detach()
{
    // Waits for a Receive in progress, so the plain pointers are no longer used once this returns.
    // Later pictures are still converted, just not announced.
    ObjectLock guard(lock());
    notifier_ = nullptr;
    item_ = nullptr;
}

ResultCode MobilePreviewRenderer::SetInputType(MediaFormatInterface* type)
{
    if (!type || !CheckPictureType(static_cast<MediaReceiverInterface*>(this), formats_.get(), mediaOps_.get(), type))
        return Result::Failed;
    {
        ObjectLock guard(lock());
        // Once connected, a new type goes to the existing converter and the images stay; Connect
        // runs again only after a Disconnect.
        if (converter_) {
            const auto node = QueryAs<MediaNodeInterface>(converter_);
            return node ? node->SetInputType(type) : Result::Failed;
        }
    }
    Disconnect();
    const ResultCode result = Connect(type);
    if (result < 0)
        Disconnect();
    return result;
}

ResultCode MobilePreviewRenderer::Connect(MediaFormatInterface* type)
{
    QuellarPtr<VideoFormatInterface> format;
    if (formats_)
        formats_->GetVideoFormat(format, type);
    const VideoPictureRecord* picture = format ? format->GetRecord() : nullptr;
    if (!picture)
        return Result::Failed;
    const int32_t width = picture->width;
    // The record's height may be negative: -480 gives images 480 rows high.
    const int32_t height = std::abs(picture->height);
    auto converter = MakeRgb32Converter(mediaOps_.get(), type, width, height);
    auto back = MakeRgb32Image(width, height);
    auto front = MakeRgb32Image(width, height);
    const int64_t needed = PictureBytesNeeded(*picture);
    if (!converter || !back || !front || needed <= 0)
        return Result::Failed;
    // All parts are made before the lock is taken and go in together, so Receive never sees half a
    // set. The replaced ones end up in the locals and are released after unlocking.
    ObjectLock guard(lock());
    std::swap(converter_, converter);
    std::swap(backImage_, back);
    std::swap(frontImage_, front);
    pictureBytes_ = needed;
    newPicture_ = 0;
    return Result::Ok;
}

ResultCode MobilePreviewRenderer::Receive(const uint8_t* data, int32_t size, Ticks, uint32_t flags)
{
    ObjectLock guard(lock());
    // Pictures that are held back, short or marked to skip are dropped with Ok, so they do not
    // count as errors for the sender. If pictureBytes_ is 115200, a sample of 115199 bytes is
    // dropped.
    if (gate_ && gate_->IsClosed(-1, -1) != 0)
        return Result::Ok;
    // A sample shorter than its picture would be read past its end.
    if (!converter_ || !backImage_ || !data || size <= 0 || size < pictureBytes_ || (flags & SampleFlags::Skip))
        return Result::Ok;
    const auto surface = QueryAs<SurfaceLockInterface>(backImage_);
    if (surface)
        surface->Lock(0, 0);
    if (converter_->Convert(data, static_cast<uint8_t*>(backImage_->GetBits())) >= 0) {
        // Sets alpha to 255 over the canvas's clip, then detaches the image from the canvas. If
        // attaching fails, the picture is announced all the same.
        if (canvas_ && canvas_->AttachSurface(backImage_.get()) >= 0) {
            Rect clip {};
            canvas_->SetAlpha(*canvas_->GetClip(&clip), 255);
            canvas_->AttachSurface(nullptr);
        }
        // Set before Notify, because the target may handle the event within that call and ask for
        // the picture.
        newPicture_ = 1;
        if (notifier_)
            notifier_->Notify(item_);
    }
    if (surface)
        surface->Unlock(0, 0);
    return Result::Ok;
}

QuellarPtr<ImageSurfaceInterface> MobilePreviewRenderer::TakePicture()
{
    ObjectLock guard(lock());
    if (!newPicture_)
        return nullptr;
    // With images A at the back and B in front, this call hands out A and later pictures go into
    // B; the next successful call hands out B and frees A for writing. Pictures arriving between
    // two calls overwrite each other, so only the newest is seen.
    QuellarPtr<ImageSurfaceInterface> picture = backImage_;
    std::swap(backImage_, frontImage_);
    newPicture_ = 0;
    return picture;
}

} // namespace quellar
