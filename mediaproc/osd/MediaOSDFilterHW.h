#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/lock/QuellarLock.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "media/filter/FilterInterfaces.h"
#include "mediaproc/osd/OSDDeviceInterface.h"
#include "mediaproc/osd/OSDOverlayObjects.h"
#include "mediaproc/osd/OSDPlacementList.h"

#include <vector>

namespace quellar {

// The OSD on the device's video overlay: the same OSD view as the software OSD filter, but the
// layers are drawn onto the overlay's surface instead of into frames, and only where something
// changed. It receives no frames. OSD coordinates are surface coordinates.
//
// Its OSD view names some slots by what the overlay filter bases call them: Invalidate answers
// IsClean, Update is Refresh, Shutdown clears the placements, SetOverlayFlag is SetSuspended,
// GetCapabilities answers the OSD kind and GetOverlayValue is IsMoving.
class MediaOSDFilterHW final
    : public LockableObjectBase
    , public OSDFilterInterface
    , public PointMappingInterface
    , public OverlayOptionsInterface
    , public StatusTextInterface
    , public ClassInfoView<"MediaOSDFilterHW", 653> {
public:
    // OSD kind bits besides the device's capabilities: one global alpha, and that alpha opaque.
    static constexpr uint32_t kGlobalAlphaKind = 0x20;
    static constexpr uint32_t kOpaqueGlobalAlphaKind = 0x40;

    MediaOSDFilterHW();
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // OSD view.
    ResultCode SetWindowValue(int32_t, int32_t) override { return Result::Ok; }
    ResultCode SetWindowParams(const VideoWindowParams* params) override;
    ResultCode SetIgnoreAspect(int32_t) override { return Result::Ok; }
    QuellarPtr<>& CreateLayer(QuellarPtr<>& out, InterfaceView* image, const Rect* rect, int32_t load) override;
    QuellarPtr<>& CreatePlacement(QuellarPtr<>& out, InterfaceView* layer, int32_t x, int32_t y) override;
    QuellarPtr<QuellarSmartArray>& GetPlacements(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode Invalidate() override;
    Size* GetOSDSize(Size* out) override;
    Rect* GetOverlayRect(Rect* out) override;
    Point* FrameToOSD(Point* out, int32_t x, int32_t y) override;
    Point* OSDToFrame(Point* out, int32_t x, int32_t y) override;
    int32_t QueryUsage(int32_t, int32_t) override;
    ResultCode Update() override;
    ResultCode AddPlacement(InterfaceView* placement) override;
    ResultCode RemovePlacement(InterfaceView* placement) override;
    ResultCode Shutdown() override;
    Rect* ClipToImage(Rect* out, InterfaceView* image, const Rect* rect) override;
    ResultCode SetOverlayFlag(uint8_t suspended) override;
    uint32_t GetCapabilities() override;
    int32_t GetOverlayValue() override;
    ResultCode SetOverlayWord(const uint32_t*) override { return Result::Ok; }

    // A screen point to OSD coordinates; -1 without a surface or with an empty screen rectangle.
    ResultCode MapToVideo(Point* out, const Point* in) override;
    // The option word of the overlay stage: looks the device up.
    ResultCode SetOptions(const uint32_t* word) override;
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;

private:
    void EnsureDevice();
    void CloseDevice();
    void MakeSurface();
    Rect Clip() const { return {0, 0, surfaceSize_.width, surfaceSize_.height}; }
    int32_t OSDOrientation() const { return windowParams_.osdMode & 3; }
    // Composes the waiting rectangles onto the surface; under the paint lock.
    void Compose();
    Rect ToSurface(const Rect& rect, Orientation rotation) const;
    bool ClearUncovered(const Rect& rect, const std::vector<Rect>& covers, size_t first);
    void MarkPlacementDirty(InterfaceView* placement);

    bool deviceLookedUp_ = false;
    QuellarPtr<OSDDeviceInterface> device_;
    QuellarPtr<CanvasInterface> surface_;
    int32_t surfaceOrientation_ = 0;
    const QuellarPtr<OSDOverlayState> state_;
    uint8_t suspended_ = 0;
    OSDPlacementList placements_;
    VideoWindowParams windowParams_ {};
    Rect surfaceOrigin_ {};
    Size surfaceSize_ {};
    Rect screen_ {};
    int32_t largestAlpha_ = 255;
    // Held while layers are composed onto the surface and while placements come and go; taken
    // after the stage lock.
    QuellarLock paintLock_;
};

} // namespace quellar
