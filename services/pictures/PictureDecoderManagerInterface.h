#pragma once

#include "kernel/geometry/ImageSurfaceInterface.h"
#include "services/PictureCodecInterfaces.h"

namespace quellar {

// Interface 247: picture data of any supported format to a picture job, and a job to a 32-bit
// image.
class PictureDecoderManagerInterface : public InterfaceView {
public:
    static constexpr InterfaceId kId = 247;

    // The object itself when it is an image (243), else what the picture cache holds for it.
    virtual QuellarPtr<ImageSurfaceInterface>& GetCachedImage(QuellarPtr<ImageSurfaceInterface>& out, InterfaceView* object) = 0;
    // As GetCachedImage, then the decoding of a picture job (248).
    virtual QuellarPtr<ImageSurfaceInterface>& GetImage(QuellarPtr<ImageSurfaceInterface>& out, InterfaceView* object) = 0;
    // Reads the stream once and offers the bytes to the picture decoders (567) in index order.
    virtual QuellarPtr<PictureJob>& OpenPicture(QuellarPtr<PictureJob>& out, InterfaceView* stream) = 0;
    // Empties the picture cache (called while the application compacts memory).
    virtual ResultCode ClearCache() = 0;
    // The same as ClearCache.
    virtual ResultCode ClearCache2() = 0;

protected:
    using InterfaceView::InterfaceView;
    ~PictureDecoderManagerInterface() = default;
};

} // namespace quellar
