/*
 * Declares the stage object that MediaTransDecoder makes for each stream it is given. The node
 * constructs it, asks IsComplete, passes in the shared time mapper, the fallback handler, the next
 * node, the drop advisor and the options, and calls BuildDecoder last, so the search for a decoder
 * starts with all of them in place. After that the node reaches the stage through its interfaces,
 * to pass on changed settings and to attach or detach the recording tap.
 */
#pragma once

#include "kernel/clock/ReferenceClock.h"
#include "kernel/container/ContainerInterfaces.h"
#include "kernel/meter/ThroughputMeter.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/object/StatusInterfaces.h"
#include "media/decode/DecoderInterfaces.h"
#include "media/filter/FilterNodeInterfaces.h"
#include "media/stage/DeferredReleases.h"
#include "media/types/MediaOpsInterface.h"

namespace quellar {

// The decoder stage of one stream. It lets the compressed stream pass when the next node takes
// it, or finds a decoder by trying the decoder classes in implementation order; it replaces the
// decoder at a type change it cannot follow and when a sample fails, can skip samples by its
// options, counts what it delivers, and copies every sample to a recording tap. Samples reach the
// decoder outside the stage's lock.
class MediaDecoderManager final
    : public LockableObjectBase
    , public DecoderStageInterface
    , public MediaOutputConnectInterface
    , public MediaOutputTypeInterface
    , public MediaTransConnectInterface
    , public DropAdvisorTargetInterface
    , public DecoderOptionsInterface
    , public PreferredMediaTypeInterface
    , public FilterSourceInterface
    , public StatusTextInterface
    , public ClassInfoView<"MediaDecoderManager", DecoderStageInterface::kId> {
public:
    MediaDecoderManager();

    // The constructor has no way to report a helper object that could not be created, so the maker
    // must ask this before any other call. AddStream gives up with Failed when one of the five is
    // null.
    bool IsComplete() const
    {
        return stopwatch_ && usedDecoders_ && nameComparator_ && mediaOps_ && typeConstructor_;
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetInputType(MediaFormatInterface* type) override;
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode Flush() override;
    ResultCode Disconnect() override;
    // Can be called again on the same stage: AddStream repeats it for as long as the fallback
    // handler answers kBuildAgain. Negative results count as failure there.
    ResultCode BuildDecoder(MediaOutputConnectInterface* upstream) override;
    // The node passes one and the same mapper to its stages, so the times of different streams get
    // the same offset and stay in step with each other.
    ResultCode SetSync(DecoderSyncInterface* sync) override;
    ResultCode GetThroughput(int32_t* framesPerSecond256, int32_t* bitsPerSecond) override;
    // A null decoder is a normal answer; the node's status text prints such a stage as Hollow.
    QuellarPtr<MediaDecoderInterface>& GetDecoder(QuellarPtr<MediaDecoderInterface>& out) override;
    QuellarPtr<MediaFormatInterface>& GetInputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode SetFallbackHandler(DecoderFallbackHandler* handler) override;
    // The cookie is the number of stages that joined the recording before this one. A negative
    // result tells the node that this stage did not join, and the cookie then goes to the next
    // stage.
    ResultCode AttachTap(XMuxerInterface* tap, int32_t cookie) override;
    // Also reaches stages that hold no tap, because the node detaches all stages when a recording
    // start fails halfway.
    ResultCode DetachTap() override;
    ResultCode CanDecode(MediaFormatInterface* type) override;

    ResultCode ConnectOutput(MediaReceiverInterface* downstream) override;

    QuellarPtr<MediaFormatInterface>& GetOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode SetOutputType(MediaFormatInterface* type) override;
    QuellarPtr<QuellarSmartArray>& GetOutputTypes(QuellarPtr<QuellarSmartArray>& out) override;

    ResultCode Connect(InterfaceView* nextNode) override;
    ResultCode SetDropAdvisor(FrameDropAdvisorInterface* advisor) override;
    // The pointer is valid only during the call: AddStream passes a local copy that it clears
    // afterwards, so the stage has to keep the values and not the address.
    ResultCode SetOptions(const DecoderOptions* options) override;
    QuellarPtr<MediaFormatInterface>& GetPreferredType(QuellarPtr<MediaFormatInterface>& out,
        MediaFormatInterface* offered) override;
    ResultCode GetFilter(QuellarPtr<>& out, uint8_t* front) override;
    QuellarPtr<QuellarUString>& GetStatusText(QuellarPtr<QuellarUString>& out) override;

private:
    enum class Adjust { Forward, Backward };

    // Under the lock.
    ResultCode FindDecoder(MediaOutputConnectInterface* upstream, ResultCode failure, DeferredReleases& dropped);
    bool IsDecoderAllowed(MediaDecoderInterface* decoder, bool record);
    void ForgetDecoder(MediaDecoderInterface* decoder);
    ResultCode SelectDecoder(DeferredReleases& dropped);
    void UseDecoder(QuellarPtr<MediaDecoderInterface> decoder, DeferredReleases& dropped);
    void SetInput(MediaFormatInterface* type, DeferredReleases& dropped);
    QuellarPtr<MediaFormatInterface> AdjustType(MediaFormatInterface* type, Adjust direction);
    bool Skips(uint32_t flags) const;
    void CountDelivery();
    void LogStatistics();

    QuellarPtr<ReferenceClockInterface> stopwatch_;
    Ticks elapsed_ = NoMediaTime;
    int32_t deliveredCount_ = 0;
    int32_t streamClass_ = -1;
    uint8_t dropPending_ = 1;
    QuellarPtr<DecoderFallbackHandler> fallbackHandler_;
    QuellarPtr<QuellarSmartArray> usedDecoders_;
    QuellarPtr<ComparatorInterface> nameComparator_;
    uint8_t received_ = 0;
    QuellarPtr<FrameDropAdvisorInterface> dropAdvisor_;
    ThroughputMeter meter_;
    DecoderOptions options_;
    QuellarPtr<DecoderSyncInterface> sync_;
    QuellarPtr<MediaDecoderInterface> decoder_;
    QuellarPtr<MediaReceiverInterface> downstream_;
    QuellarPtr<MediaReceiverInterface> receiver_;
    QuellarPtr<MediaTransNodeInterface> nextNode_;
    QuellarPtr<MediaFormatInterface> inputType_;
    QuellarPtr<MediaOutputConnectInterface> pendingUpstream_;
    QuellarPtr<MediaOpsInterface> mediaOps_;
    QuellarPtr<MediaTypeConstructorInterface> typeConstructor_;
    QuellarPtr<XMuxerInterface> tap_;
    // Zero is also the cookie of the first stage that joins, so only tap_ can tell whether a
    // recording is attached.
    int32_t tapCookie_ = 0;
};

} // namespace quellar
