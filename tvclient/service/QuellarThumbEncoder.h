#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "tvclient/service/ServiceInterfaces.h"

namespace quellar {

// Turns a decoded picture into a thumbnail (570): turned by quarter turns when asked, scaled to
// cover the thumbnail size with the overflow cut evenly from both sides, then encoded (JPEG
// unless the owner sets another encoder).
class QuellarThumbEncoder final
    : public LockableObjectBase
    , public ThumbEncoderInterface
    , public ClassInfoView<"QuellarThumbEncoder", ThumbEncoderInterface::kId> {
public:
    QuellarThumbEncoder();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<PictureJob>& Encode(QuellarPtr<PictureJob>& out, ImageSurfaceInterface* picture, int32_t aspectWidth,
        int32_t aspectHeight) override;
    ResultCode SetEncoder(PictureEncoder* encoder) override;
    ResultCode SetSize(int32_t width, int32_t height, uint32_t flags) override;

private:
    int32_t width_ = 256;
    int32_t height_ = 192;
    // Quarter turns, 0-3.
    int32_t orientation_ = 0;
    QuellarPtr<PictureEncoder> pictureEncoder_;
};

} // namespace quellar
