#pragma once

#include "kernel/meter/ThroughputMeter.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "media/filter/FilterInterfaces.h"
#include "media/filter/FilterNodeInterfaces.h"
#include "media/filter/GeometryInterfaces.h"
#include "media/stage/DeferredReleases.h"
#include "media/types/MediaOpsInterface.h"
#include "mediaproc/convert/ConverterChainInterfaces.h"
#include "mediaproc/output/RendererInterfaces.h"

#include <vector>

namespace quellar {

// The video renderer of one stream shown in a window: finds a renderer (324, by implementation
// index) and, when that does not take the decoded picture as it is, the converter stages in
// front of it. Window parameters are applied by the next SetInputType or Receive, so a change
// never races a picture on its way to the screen.
class HWNDRendererManager final
    : public LockableObjectBase
    , public WindowVideoOutputInterface
    , public VideoWindowInterface
    , public PointMappingInterface
    , public StatusTextInterface
    , public RendererInfoInterface
    , public RateTextInterface
    , public ClassInfoView<"HWNDRendererManager", RendererIds::WindowRenderer> {
public:
    HWNDRendererManager();

    bool IsComplete() const { return ops_ && interManager_; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode Flush() override;
    ResultCode Disconnect() override;
    Rect* GetVideoRect(Rect* out) override;
    int32_t* GetRotation(int32_t* out) override;

    // Reconfigure: builds the chain again at once.
    ResultCode SetWindowValue(int32_t, int32_t) override;
    ResultCode SetWindowParams(const VideoWindowParams* params) override;

    ResultCode MapToVideo(Point* out, const Point* in) override;
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;
    // GetChainInfo.
    ResultCode GetRendererInfo(uint8_t* out8) override;
    int32_t GetRateText(QuellarPtr<QuellarUString>* out) override;

private:
    using Adapter = QuellarPtr<SVCAdapterInterface>;

    // Each under the lock; what they let go of goes to `dropped`.
    ResultCode ApplyInput(MediaFormatInterface* type, DeferredReleases& dropped);
    ResultCode BuildChain(QuellarPtr<MediaReceiverInterface> first, DeferredReleases& dropped);
    ResultCode TryCandidate(MediaReceiverInterface* candidate, DeferredReleases& dropped);
    ResultCode TryConverterPair(MediaReceiverInterface* candidate, DeferredReleases& dropped);
    // The renderer's SetWindowParams and SetInputType(output type), as the fast path tries them.
    ResultCode Refresh(MediaReceiverInterface* renderer);
    void ResetChain(DeferredReleases& dropped);
    ResultCode UpdateInputTargets();
    void FitRotationWord(const VideoWindowParams& params, Rect* rect);
    Adapter NewAdapter(VideoConverterInterface* converter);
    void ClearChain(DeferredReleases& dropped);

    ThroughputMeter meter_;
    QuellarPtr<MediaOpsInterface> ops_;
    VideoWindowParams requested_;
    VideoWindowParams effective_;
    bool pending_ = false;
    QuellarPtr<MediaReceiverInterface> renderer_;
    QuellarPtr<MediaReceiverInterface> head_;
    QuellarPtr<MediaFormatInterface> inputType_;
    QuellarPtr<MediaFormatInterface> outputType_;
    std::vector<Adapter> chain_;
    QuellarPtr<MediaInterManagerInterface> interManager_;
    int32_t rotationWord_ = WindowVideoOutputInterface::kNoScale;
};

} // namespace quellar
