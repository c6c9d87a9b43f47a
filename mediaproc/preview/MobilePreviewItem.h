#pragma once

#include "kernel/object/ObjectBase.h"
#include "kernel/string/StringConstructorInterface.h"
#include "kernel/thread/SimpleThreadOnThread.h"
#include "kernel/thread/ThreadClient.h"
#include "media/decode/DecoderInterfaces.h"
#include "media/playback/QuellarMediaTransPlayback.h"
#include "media/source/SourceInterfaces.h"
#include "mediaproc/output/RendererInterfaces.h"
#include "mediaproc/preview/MobilePreviewRenderer.h"
#include "mediaproc/preview/PreviewInterfaces.h"

namespace quellar {

class MobilePreviewNotifier;

// One live preview: a small playback chain of its own (source URL manager, decoder, playback
// node, rendering manager with a MobilePreviewRenderer) whose URL is opened, and opened again
// after a failure or a lost stream, on the item's "MobilePreviewItem Opener" thread.
class MobilePreviewItem final
    : public LockableObjectBase
    , public MobilePreviewItemInterface
    , public EventSinkInterface
    , private ThreadClient {
public:
    // Milliseconds between two attempts to open the URL.
    static constexpr int32_t kRetryDelayMs = 2000;
    // The longest single wait of the opener before it reads the clock again.
    static constexpr int32_t kLongestWaitMs = 100;
    static constexpr int32_t kStateStopped = 0;
    static constexpr int32_t kStatePlaying = 2;
    // The play state that stops a chain before it is released.
    static constexpr int32_t kStateStopping = 6;

    explicit MobilePreviewItem(MobilePreviewNotifier* notifier);
    ~MobilePreviewItem() override;

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetGate(PreviewGateInterface* gate) override;
    ResultCode Start(const QuellarUString* url, uint8_t bframesOff, QuellarUString* property,
        PropertyHostInterface* target) override;
    ResultCode Stop() override;
    ResultCode Halt() override;
    int32_t IsOpen() override;

    // Events of the source: a lost stream (432, 441, 442) opens the URL again after the delay.
    ResultCode HandleEvent(InterfaceView* event) override;

    // Hands the newest picture, if any, to the target's property.
    void Present();
    // The owner is going away: pictures of later starts are no longer announced.
    void DetachNotifier();

private:
    // What the source reports to: passes its events on to the item until detached, without
    // holding the item, so that an item nobody stops still goes once released.
    class SourceEvents;

    struct Chain {
        QuellarPtr<SourceEvents> events;
        QuellarPtr<MobilePreviewRenderer> renderer;
        QuellarPtr<SourceURLManagerInterface> source;
        QuellarPtr<DecoderNodeInterface> decoder;
        QuellarPtr<PlaybackNodeInterface> playback;
        QuellarPtr<RenderingManagerInterface> rendering;

        explicit operator bool() const { return events && source && decoder && playback && rendering && renderer; }
        // Downstream first: a picture the source delivers before the playback node runs would
        // wait in the preview's threadless video manager until the next one.
        void Play() const;
        // Source first, so that nothing new flows into the nodes being stopped.
        void Halt(int32_t state) const;
    };

    Chain BuildChain(bool bframesOff);
    int32_t OnThread(SimpleThreadOnThread* thread, int32_t phase) override;
    // Opens `url`; on failure it is opened again the delay after `startedAt` unless Stop or an
    // event took it. Attempts thus start the delay apart however long a failing one took (one
    // that took longer is followed at once).
    void Open(const UStringPtr& url, const Chain& chain, Ticks startedAt);
    // Under the lock: the next attempt, the delay after `from`.
    void ScheduleRetry(Ticks from);

    MobilePreviewNotifier* notifier_;
    QuellarPtr<PropertyHostInterface> target_;
    QuellarPtr<QuellarUString> propertyName_;
    QuellarPtr<PreviewGateInterface> gate_;
    Chain chain_;
    bool started_ = false;
    QuellarPtr<SimpleThreadOnThread> opener_;
    UStringPtr urlToOpen_;
    UStringPtr urlOpening_;
    // Kernel time before which the opener does not try again, counted from the failed attempt's
    // start or the event; 0 when no retry is waiting.
    Ticks retryAt_ = 0;
};

} // namespace quellar
