#pragma once

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/object/ClassInfo.h"
#include "media/filter/OSDFilterBase.h"
#include "mediaproc/osd/OSDInterfaces.h"
#include "mediaproc/osd/OSDPlacementList.h"
#include "mediaproc/osd/OSDSharedState.h"

namespace quellar {

// Draws on-screen-display layers into the YV12 frames that pass: every placement's layer is
// blended in at its position, mapped from OSD coordinates (the frame's width, its displayed
// height) to frame coordinates. Frames pass untouched while every layer is transparent.
//
// Its OSD view (603, also answering 591) names some slots by what the overlay filter bases call
// them: QueryUsage is IsEmpty, Shutdown clears the placements, GetCapabilities answers the OSD
// kind (2), GetOverlayValue is IsMoving and SetOverlayWord sets the 16.16 display scale.
class QuellarOSDFilter final
    : public OSDFilterBase
    , public OSDFilterInterface
    , public ClassInfoView<"QuellarOSDFilter", OSDFilterInterface::kId> {
public:
    // The kind of OSD this filter is.
    static constexpr uint32_t kOSDKind = 2;

    QuellarOSDFilter();
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // OSD view.
    ResultCode SetWindowValue(int32_t, int32_t) override { return Result::Ok; }
    ResultCode SetWindowParams(const VideoWindowParams*) override { return Result::Ok; }
    ResultCode SetIgnoreAspect(int32_t on) override;
    QuellarPtr<>& CreateLayer(QuellarPtr<>& out, InterfaceView* image, const Rect* rect, int32_t load) override;
    QuellarPtr<>& CreatePlacement(QuellarPtr<>& out, InterfaceView* layer, int32_t x, int32_t y) override;
    QuellarPtr<QuellarSmartArray>& GetPlacements(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode Invalidate() override;
    Size* GetOSDSize(Size* out) override;
    Rect* GetOverlayRect(Rect* out) override;
    Point* FrameToOSD(Point* out, int32_t x, int32_t y) override;
    Point* OSDToFrame(Point* out, int32_t x, int32_t y) override;
    int32_t QueryUsage(int32_t, int32_t) override;
    ResultCode Update() override { return Result::Ok; }
    ResultCode AddPlacement(InterfaceView* placement) override;
    ResultCode RemovePlacement(InterfaceView* placement) override;
    ResultCode Shutdown() override;
    Rect* ClipToImage(Rect* out, InterfaceView* image, const Rect* rect) override;
    ResultCode SetOverlayFlag(uint8_t) override { return Result::Ok; }
    uint32_t GetCapabilities() override { return kOSDKind; }
    int32_t GetOverlayValue() override;
    ResultCode SetOverlayWord(const uint32_t* scale) override;

    // Filter hooks.
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode OnSetInputType() override;
    ResultCode DrawOSD(uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    int32_t IsBypassed() override;
    int32_t IsUnchanged() override;

private:
    // Whether OSD coordinates differ from frame coordinates; the frame's width and height.
    bool MapsAspect() const;
    int32_t FrameWidth() const;
    int32_t FrameHeight() const;
    void UpdateAspect();
    // The vertical factor from OSD rows to layer rows: frame height x aspect width : frame width x
    // aspect height.
    Size LayerAspectFactor() const;
    Point ToFrame(int32_t x, int32_t y) const;

    OSDPlacementList placements_;
    const QuellarPtr<OSDSharedState> shared_;
    uint8_t ignoreAspect_ = 0;
    Rect frameRect_ {};
    Size aspect_ {};
    int32_t scale_ = 0x10000;
};

} // namespace quellar
