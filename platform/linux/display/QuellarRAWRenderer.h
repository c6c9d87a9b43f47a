#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "media/stage/MediaStageInterfaces.h"
#include "mediaproc/output/RawRendererInterface.h"

#include <cstddef>

namespace quellar {

class VirtualDisplay;

// The screen renderer's frame buffer: the back video plane of the platform context's virtual
// display (RGB565, format 1). One window covers the display here, so the client area is the
// whole screen. The operations take no lock: the screen renderer serialises its calls.
class QuellarRAWRenderer final
    : public LockableObjectBase
    , public RawRendererInterface
    , public RenderFlagsInterface
    , public ClassInfoView<"QuellarRAWRenderer", RawRendererInterface::kId> {
public:
    // The flag reported for a frame buffer at least kLargeSide pixels wide and high.
    static constexpr uint32_t kLargeFrameFlag = 0x80000;
    static constexpr int32_t kLargeSide = 480;

    QuellarRAWRenderer();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetWindow(uintptr_t window) override;
    ResultCode GetClientRect(Rect* out) override;
    ResultCode GetClientOrigin(Point* out) override;
    ResultCode Lock(int32_t left, int32_t top, int32_t right, int32_t bottom, Size* size, int32_t* bitsPerPixel,
        int32_t* rowStride, int32_t* pixelStride) override;
    ResultCode Fill(const uint32_t& colour, int32_t left, int32_t top, int32_t right, int32_t bottom) override;
    uint8_t* GetAddress() override;
    ResultCode ReleaseFrame() override { return Result::Ok; }
    ResultCode Present() override;
    int32_t Reserved10() override { return 5000; }

    ResultCode GetRenderFlags(uint32_t* flags) override;

private:
    VirtualDisplay* Display() const;
    void Forget();

    // Filled by each Lock; all zero while no frame buffer was found.
    VirtualDisplay* display_ = nullptr;
    Size size_ {};
    uint8_t* frame_ = nullptr;
    ptrdiff_t originOffset_ = 0;
    // What the frames are written into (the locked rectangle) and what Fill wrote since the last
    // publication: together, what Present publishes.
    Rect lockedArea_ {};
    Rect filled_ {};
};

} // namespace quellar
