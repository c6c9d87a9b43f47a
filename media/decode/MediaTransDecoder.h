#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "media/decode/DecoderInterfaces.h"
#include "media/stage/DeferredReleases.h"
#include "media/types/MediaOpsInterface.h"

namespace quellar {

// The decoder node after the buffer node: one decoder stage per stream. While the graph runs and
// a sink is set it records every stream into one X-stream, with the times of all stages mapped
// onto one continuous timeline.
class MediaTransDecoder final
    : public LockableObjectBase
    , public DecoderNodeInterface
    , public MediaTransConnectInterface
    , public DropAdvisorTargetInterface
    , public CaptureInterface
    , public StatusTextInterface
    , public MediaStateInterface
    , public ClassInfoView<"MediaTransDecoder", DecoderNodeInterface::kId> {
public:
    MediaTransDecoder();

    bool IsComplete() const { return stages_ && sync_ && mediaOps_; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode AddStream(MediaOutputConnectInterface* stream) override;
    ResultCode RemoveStream(MediaOutputConnectInterface* stream) override;
    ResultCode Flush() override;
    QuellarPtr<QuellarSmartArray>& GetStages(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode SetFallbackHandler(DecoderFallbackHandler* handler) override;
    ResultCode SetDecoderOptions(const DecoderOptions* options) override;

    ResultCode Connect(InterfaceView* nextNode) override;
    ResultCode SetDropAdvisor(FrameDropAdvisorInterface* advisor) override;
    ResultCode SetCapture(InterfaceView* sink, XMuxerInterface* muxer, int32_t indexTable) override;
    ResultCode ClearCapture() override;
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;
    ResultCode SetState(int32_t state) override;
    int32_t GetState() override;

private:
    // Under the lock.
    template<class Action>
    void ForEachStage(Action action);
    int32_t CountVideoStages();
    ResultCode StartCapture(DeferredReleases& dropped);
    void StopCapture(DeferredReleases& dropped);
    // Stops recording and forgets the sink and the muxer.
    void ForgetCapture(DeferredReleases& dropped);

    QuellarPtr<QuellarSmartArray> stages_;
    QuellarPtr<MediaTransNodeInterface> nextNode_;
    QuellarPtr<DecoderFallbackHandler> fallbackHandler_;
    QuellarPtr<FrameDropAdvisorInterface> dropAdvisor_;
    QuellarPtr<InterfaceView> captureSink_;
    QuellarPtr<XMuxerInterface> activeMuxer_;
    QuellarPtr<XMuxerInterface> captureMuxer_;
    uint8_t captureIndexTable_ = 0;
    QuellarPtr<DecoderSyncInterface> sync_;
    DecoderOptions options_;
    int32_t state_ = 0;
    QuellarPtr<MediaOpsInterface> mediaOps_;
};

} // namespace quellar
