#pragma once

#include "kernel/container/QuellarSmartCache.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "services/pictures/PictureDecoderManagerInterface.h"

namespace quellar {

// Turns picture data of any supported format into a picture job by offering it to every picture
// decoder (567) in index order, and a job into a 32-bit image (247). A shared instance.
class PictureDecoderManager final
    : public LockableObjectBase
    , public PictureDecoderManagerInterface
    , public ClassInfoView<"PictureDecoderManager", PictureDecoderManagerInterface::kId, 1> {
public:
    // The picture cache's limit when no player settings (582) exist.
    static constexpr int32_t kDefaultCacheLimit = 524'288;

    PictureDecoderManager();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    QuellarPtr<ImageSurfaceInterface>& GetCachedImage(QuellarPtr<ImageSurfaceInterface>& out,
        InterfaceView* object) override;
    QuellarPtr<ImageSurfaceInterface>& GetImage(QuellarPtr<ImageSurfaceInterface>& out, InterfaceView* object) override;
    QuellarPtr<PictureJob>& OpenPicture(QuellarPtr<PictureJob>& out, InterfaceView* stream) override;
    ResultCode ClearCache() override;
    ResultCode ClearCache2() override { return ClearCache(); }

    // The limit the cache was given.
    int32_t cacheLimit() const { return cacheLimit_; }

private:
    QuellarPtr<ImageSurfaceInterface>& CachedImageLocked(QuellarPtr<ImageSurfaceInterface>& out, InterfaceView* object);

    // Nothing adds to it yet: decoded pictures are not kept, so a look-up finds nothing.
    const QuellarPtr<QuellarSmartCache> cache_;
    int32_t cacheLimit_ = kDefaultCacheLimit;
};

} // namespace quellar
