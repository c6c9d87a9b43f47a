#pragma once

#include "kernel/clock/ReferenceClock.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "media/filter/FilterInterfaces.h"
#include "media/filter/GeometryInterfaces.h"
#include "media/stage/DeferredReleases.h"
#include "media/types/MediaOpsInterface.h"
#include "mediaproc/output/DirectScreenAccessState.h"
#include "mediaproc/output/RawRendererInterface.h"
#include "mediaproc/output/RendererInterfaces.h"
#include "services/platform/DisplayInterfaces.h"

namespace quellar {

class ScreenSample;

// Puts pictures straight into the display memory under the playback window. It converts nothing:
// it takes only a top-down picture of exactly the visible video rectangle's size and the screen's
// bit depth, copies it into the display or lends the display memory to the stage in front.
class QuellarVideoRAWRenderer final
    : public LockableObjectBase
    , public MediaReceiverExInterface
    , public VideoWindowInterface
    , public RendererConstantInterface
    , public PreferredMediaTypeInterface
    , public RenderFlagsInterface
    , public GeometryInterface
    , public ClassInfoView<"QuellarVideoRAWRenderer", RendererIds::VideoRenderer> {
public:
    // GetBuffer's flags: display memory lent before (and after) the first picture was drawn.
    static constexpr uint32_t kLentFirst = 0x200;
    static constexpr uint32_t kLentAgain = 0xE00;
    // Logging and counting the frame rate: the clock is read every kCountStep frames and a rate
    // is reported once more than kReportMs passed.
    static constexpr int32_t kCountStep = 4;
    static constexpr int32_t kReportMs = 1000;

    QuellarVideoRAWRenderer();
    ~QuellarVideoRAWRenderer() override;

    bool IsComplete() const;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode Flush() override;
    ResultCode Disconnect() override;
    // GetBuffer: lends the display memory when the rows line up with the screen's.
    ResultCode Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags) override;
    // GetLimits: 0 and the accepted picture's size.
    ResultCode Request2(int32_t* first, int32_t* second) override;

    ResultCode SetWindowValue(int32_t, int32_t) override { return Result::Ok; }
    ResultCode SetWindowParams(const VideoWindowParams* params) override;

    int32_t GetValue() override { return 5000; }

    QuellarPtr<MediaFormatInterface>& GetPreferredType(QuellarPtr<MediaFormatInterface>& out,
        MediaFormatInterface* offered) override;
    ResultCode GetRenderFlags(uint32_t* flags) override;
    ResultCode GetGeometry(GeometryRecord* out) override;

private:
    // Each under the lock.
    void Unlock();
    bool LockScreen();
    bool IsSuspended();
    void DropAcceptedType(DeferredReleases& dropped);
    // The picture description of an acceptable type; false when refused.
    bool CheckPictureType(MediaFormatInterface* type, bool strict, VideoFormatRecord* description);
    Rect VisibleSourceRect(int32_t width, int32_t height) const;
    ResultCode CopyToScreen(const uint8_t* data, int32_t size);
    void CountFrame();

    QuellarPtr<ReferenceClockInterface> clock_;
    int32_t frameCount_ = 0;
    Ticks lastReport_ = 0;

    QuellarPtr<RawRendererInterface> surface_;
    uint8_t* locked_ = nullptr;
    QuellarPtr<DirectScreenAccessInterface> directAccess_;
    QuellarPtr<SingleMonitorInterface> monitor_;
    QuellarPtr<SimpleGeometryInterface> geometry_;
    QuellarPtr<MediaOpsInterface> ops_;
    QuellarPtr<DSTypeConstructorInterface> types_;
    QuellarPtr<ScreenSample> screenSample_;

    VideoWindowParams params_;
    VideoFormatRecord picture_ {};
    QuellarPtr<MediaFormatInterface> acceptedType_;
    int32_t sourcePitch_ = 0;
    bool drawn_ = false;

    // Set while the display memory is reachable.
    bool screenOpen_ = false;
    int32_t screenBits_ = 0;
    int32_t screenPitch_ = 0;
    int32_t screenPixelPitch_ = 0;
    int32_t displayOrientation_ = 0;
    int32_t relativeRotation_ = 0;

    // On the screen, in the display's native orientation.
    Rect videoRect_ {};
    Rect visibleRect_ {};
};

} // namespace quellar
