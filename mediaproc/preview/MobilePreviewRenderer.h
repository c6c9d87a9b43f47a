#pragma once

#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/object/ObjectBase.h"
#include "media/stage/MediaStageInterfaces.h"
#include "media/types/MediaOpsInterface.h"
#include "mediaproc/convert/ConverterChainInterfaces.h"

namespace quellar {

class MobilePreviewNotifier;

// What a preview's owner may give it to hold pictures back: while it answers non-zero for
// (-1, -1), arriving pictures are neither converted nor announced.
class PreviewGateInterface : public InterfaceView {
public:
    virtual int32_t IsClosed(int32_t x, int32_t y) = 0;

protected:
    using InterfaceView::InterfaceView;
    ~PreviewGateInterface() = default;
};

// The video renderer of a live preview: converts every decoded picture into a 32-bit image and
// announces it through the notifier. Two images are used in turn, so the one handed out by
// TakePicture is not written again before the next TakePicture.
class MobilePreviewRenderer final
    : public LockableObjectBase
    , public MediaReceiverInterface {
public:
    MobilePreviewRenderer(MobilePreviewNotifier* notifier, InterfaceView* item, PreviewGateInterface* gate);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode Flush() override { return Result::Ok; }
    // Drops the converter and both images.
    ResultCode Disconnect() override;

    // The newest picture, or null when there is none since the last call.
    QuellarPtr<ImageSurfaceInterface> TakePicture();
    // Stops announcing pictures: the item is going away.
    void Detach();

private:
    ResultCode Connect(MediaFormatInterface* type);
    // Under the lock; the caller releases what it returns after unlocking.
    struct Dropped {
        QuellarPtr<SVCManagerInterface> converter;
        QuellarPtr<ImageSurfaceInterface> back, front;
    };
    Dropped TakeAll();

    MobilePreviewNotifier* notifier_;
    InterfaceView* item_;
    QuellarPtr<PreviewGateInterface> gate_;
    QuellarPtr<CanvasInterface> canvas_;
    QuellarPtr<MediaOpsInterface> mediaOps_;
    QuellarPtr<MediaTypeConstructorInterface> formats_;
    uint8_t newPicture_ = 0;
    int64_t pictureBytes_ = 0;
    QuellarPtr<ImageSurfaceInterface> backImage_;
    QuellarPtr<ImageSurfaceInterface> frontImage_;
    QuellarPtr<SVCManagerInterface> converter_;
};

} // namespace quellar
