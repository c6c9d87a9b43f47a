#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/string/StringConstructorInterface.h"

namespace quellar {

// One image a catalogue's own skin uses: where to fetch it, the picture once there, and the rows
// whose controls must be built again when it arrives (a null entry stands for the header row).
// The content model makes it on the user-interface thread; the location fills the picture on the
// loader's thread, so picture and load state go through the lock.
class UserImageRecord final
    : public LockableObjectBase
    , public InterfaceView {
public:
    // Load states.
    static constexpr int32_t kNew = 0;
    static constexpr int32_t kStoredTried = 1;
    static constexpr int32_t kDownloaded = 2;

    UserImageRecord(UStringPtr name, UStringPtr url, QuellarPtr<QuellarSmartArray> rows)
        : InterfaceView(ownRefBlock())
        , name(std::move(name))
        , url(std::move(url))
        , rows(std::move(rows))
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override { return id == 1 ? this : nullptr; }

    QuellarPtr<ImageSurfaceInterface> Picture()
    {
        ObjectLock guard(lock());
        return picture_;
    }
    int32_t LoadState()
    {
        ObjectLock guard(lock());
        return loadState_;
    }
    void SetPicture(QuellarPtr<ImageSurfaceInterface> picture, int32_t loadState)
    {
        {
            ObjectLock guard(lock());
            std::swap(picture_, picture);
            loadState_ = loadState;
        }
        // The replaced picture is dropped here, after the lock.
    }
    void SetLoadState(int32_t loadState)
    {
        ObjectLock guard(lock());
        loadState_ = loadState;
    }

    const UStringPtr name;
    const UStringPtr url;
    // Never null; a QuellarSmartArray takes its own lock.
    const QuellarPtr<QuellarSmartArray> rows;

private:
    QuellarPtr<ImageSurfaceInterface> picture_;
    int32_t loadState_ = kNew;
};

} // namespace quellar
