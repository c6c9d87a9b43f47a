/*
 * Declares a stage that stands between a stream and a receiver and shows itself through many
 * interface views of one object. A caller checks IsComplete, sets the next node with Connect and
 * the filters with SetFilters, then calls Open; samples follow through Receive. The private
 * methods share chain_, entry_ and retired_ and expect the lock to be held, except DownstreamAs,
 * which takes it itself.
 */
#pragma once

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "media/filter/FilterNodeInterfaces.h"
#include "media/filter/GeometryInterfaces.h"
#include "media/stage/DeferredReleases.h"
#include "media/quality/MediaQualityResourceManager.h"
#include "media/types/MediaOpsInterface.h"

namespace quellar {

// The filter stage of one stream: chains the filters given to it between the stream and the
// rendering manager, rebuilding the chain when the filters or the type change. A stream whose type
// has neither a video nor an audio description passes in bypass, through no filter. The lock is
// let go while the chain's entry takes a sample.
class QuellarMediaFilterManager final
    : public LockableObjectBase
    , public FilterStageInterface
    , public MediaOutputConnectInterface
    , public MediaOutputTypeInterface
    , public MediaTransConnectInterface
    , public InputTargetInterface
    , public PointMappingInterface
    , public StreamFlagsInterface
    , public FilterReadyInterface
    , public MediaReceiverExInterface
    , public PreferredMediaTypeInterface
    , public RendererPositionInterface
    , public VolumeInterface
    , public MediaStateInterface
    , public SoftFlushInterface
    , public RendererInfoInterface
    , public StatusTextInterface
    , public ClassInfoView<"QuellarMediaFilterManager", FilterStageInterface::kId> {
public:
    QuellarMediaFilterManager();
    ~QuellarMediaFilterManager() override;

    // interManager_ is left out because the code does without it: Input answers Ok and MapToVideo
    // falls back to a stub.
    bool IsComplete() const { return filters_ && mediaOps_ && typeConstructor_; }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    // Main view.
    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode Flush() override;
    ResultCode Disconnect() override;
    ResultCode Open(MediaOutputConnectInterface* stream) override;
    ResultCode SetFilters(QuellarSmartArray* filters) override;
    QuellarPtr<QuellarSmartArray>& GetChain(QuellarPtr<QuellarSmartArray>& out) override;
    ResultCode SetSmartResizer(InterfaceView* resizer) override;
    ResultCode SetQualityManager(InterfaceView* manager) override;
    // Asks the smart resizer to send its window parameters again, and does so only in bypass.
    ResultCode RecheckBypass() override;

    ResultCode ConnectOutput(MediaReceiverInterface* receiver) override;

    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode SetOutputType(MediaFormatInterface* type) override;
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override;

    ResultCode Connect(InterfaceView* nextNode) override;
    ResultCode Input(int32_t x, int32_t y, int32_t type, int32_t flags) override;
    ResultCode MapToVideo(Point* out, const Point* in) override;
    int32_t GetStreamFlags() override;
    int32_t IsReady() override;
    ResultCode Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags) override;
    ResultCode Request2(int32_t* first, int32_t* second) override;
    QuellarPtr<MediaFormatInterface>& GetPreferredType(QuellarPtr<MediaFormatInterface>& out,
        MediaFormatInterface* offered) override;
    Ticks GetRenderedTime() override;
    ResultCode SetVolume(int32_t volume) override;
    int32_t GetVolume() override;
    ResultCode SetState(int32_t state) override;
    int32_t GetState() override;
    int32_t GetSoftFlush() override;
    ResultCode SetSoftFlush(int32_t value) override;
    ResultCode GetRendererInfo(uint8_t* out8) override;
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;

private:
    // Under the lock.
    void ComputeBypass();
    // Callers hand retired_ to a local list afterwards, since a build replaces the entry.
    ResultCode BuildIfNeeded();
    ResultCode BuildChain();
    void DiscardChain();
    void ChooseEntry();
    QuellarPtr<> LastFilter() const;
    // The downstream's view for id T, taken under the lock for a call made without it.
    template<class T>
    QuellarPtr<T> DownstreamAs();

    // 1 when the filters are skipped; set by ComputeBypass from inputType_.
    uint8_t bypass_ = 0;
    QuellarPtr<MediaFormatInterface> inputType_;
    // Null means a build is due; an empty array means built with no filters. Holds the filters
    // connected so far, in sample order.
    QuellarPtr<QuellarSmartArray> chain_;
    // The filters as given, kept across rebuilds and Disconnect.
    QuellarPtr<QuellarSmartArray> filters_;
    QuellarPtr<MediaOpsInterface> mediaOps_;
    // Set by Connect and kept by Disconnect, so the stage can be opened again.
    QuellarPtr<MediaTransNodeInterface> nextNode_;
    QuellarPtr<SmartResizerInterface> smartResizer_;
    QuellarPtr<QualityManagerInterface> qualityManager_;
    QuellarPtr<MediaTypeConstructorInterface> typeConstructor_;
    QuellarPtr<MediaInterManagerInterface> interManager_;
    // Where the chain's output goes; set through ConnectOutput, cleared by Disconnect and by a
    // failed Open.
    QuellarPtr<MediaReceiverInterface> downstream_;
    // The first filter, or downstream_ when there are none, as of the last ChooseEntry.
    QuellarPtr<MediaReceiverInterface> entry_;
    QuellarPtr<MediaReceiverExInterface> entryEx_;
    // The last output type accepted by SetOutputType; it outlives the chain it was agreed for.
    QuellarPtr<MediaFormatInterface> requestedType_;
    // 1 from a build until the first sample has been delivered.
    uint8_t chainFresh_ = 0;
    // References taken out under the lock. Methods move them to a local list declared ahead of
    // their guard; being the last member, it is destroyed first, right after the destructor has
    // put the chain here.
    DeferredReleases retired_;
};

} // namespace quellar
