#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "media/filter/FilterInterfaces.h"
#include "media/filter/FilterNodeInterfaces.h"
#include "media/stage/DeferredReleases.h"
#include "mediaproc/output/RendererInterfaces.h"

namespace quellar {

// Owns the one real renderer of a stream (an audio renderer manager for "auds", a window renderer
// manager for "vids", by implementation index) and forwards the stream's samples and queries to
// it. Window parameters and play state given before a renderer exists reach every candidate.
class RendererManager final
    : public LockableObjectBase
    , public RendererManagerInterface
    , public MediaStateInterface
    , public VideoWindowInterface
    , public PointMappingInterface
    , public MediaReceiverExInterface
    , public StreamFlagsInterface
    , public RendererInfoInterface
    , public RendererPositionInterface
    , public VolumeInterface
    , public SoftFlushInterface
    , public StatusTextInterface
    , public ClassInfoView<"RendererManager", RendererManagerInterface::kId> {
public:
    RendererManager();

    bool IsComplete() const { return static_cast<bool>(types_); }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // Main view; the receiver view (269, 579, 270) shares these four.
    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode Flush() override;
    ResultCode Disconnect() override;
    QuellarPtr<>& GetInnerRenderer(QuellarPtr<>& out) override;
    ResultCode SetPresetRenderer(InterfaceView* renderer) override;

    // GetBuffer and GetLimits of the inner renderer.
    ResultCode Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags) override;
    ResultCode Request2(int32_t* first, int32_t* second) override;

    ResultCode SetState(int32_t state) override;
    int32_t GetState() override;

    ResultCode SetWindowValue(int32_t first, int32_t second) override;
    ResultCode SetWindowParams(const VideoWindowParams* params) override;

    ResultCode MapToVideo(Point* out, const Point* in) override;
    int32_t GetStreamFlags() override;
    ResultCode GetRendererInfo(uint8_t* out8) override;
    Ticks GetRenderedTime() override;
    ResultCode SetVolume(int32_t volume) override;
    int32_t GetVolume() override;
    int32_t GetSoftFlush() override;
    ResultCode SetSoftFlush(int32_t value) override;
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;

private:
    // Each under the lock.
    ResultCode Offer(InterfaceView* candidate, MediaFormatInterface* type);
    ResultCode FindRenderer(MediaFormatInterface* type, DeferredReleases& dropped);
    ResultCode ApplyState();
    template<class T>
    QuellarPtr<T> InnerAs();

    QuellarPtr<DSTypeConstructorInterface> types_;
    QuellarPtr<MediaReceiverInterface> inner_;
    QuellarPtr<> preset_;
    int32_t state_ = 0;
    QuellarPtr<MediaReceiverExInterface> innerEx_;
    VideoWindowParams params_;
};

} // namespace quellar
