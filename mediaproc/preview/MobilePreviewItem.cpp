/*
 * Runs one preview: builds a chain of media nodes, opens its URL on a thread of its own and hands
 * converted pictures to a property. Start publishes the chain and the URL under the object lock,
 * then the opener thread enters OnThread, which calls Open. The URL moves between urlToOpen_ and
 * urlOpening_; whichever of a failed Open or a source event moves it back schedules the retry, and
 * clearing both ends retrying. Opening, playing and stopping work on a copied or moved-out Chain
 * without the lock, since an open may last until it is cancelled.
 */
#include "mediaproc/preview/MobilePreviewItem.h"

#include "kernel/container/QuellarSmartArray.h"
#include "kernel/lock/QuellarLock.h"
#include "kernel/services/Create.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/stream/StreamInterfaces.h"
#include "media/stage/OutputPath.h"
#include "mediaproc/preview/MobilePreviewNotifier.h"
#include "mediaproc/preview/PreviewUrl.h"

#include <algorithm>
#include <initializer_list>

namespace quellar {

namespace {

// The source's events that end its stream: the URL is opened again.
bool EndsTheStream(InterfaceView* event)
{
    // An event's kind is told by the interface ids it answers; a null event ends nothing.
    return event && (event->QueryInterface(432) || event->QueryInterface(441) || event->QueryInterface(442));
}

Ticks Now()
{
    return ProcessServices() ? ProcessServices()->GetTime() : 0;
}

} // namespace

class MobilePreviewItem::SourceEvents final
    : public ObjectBase
    , public EventSinkInterface {
public:
    explicit SourceEvents(MobilePreviewItem* item)
        : EventSinkInterface(ownRefBlock())
        , item_(item)
    {
    }

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == kAnyInterfaceId || id == EventSinkInterface::kId ? static_cast<EventSinkInterface*>(this) : nullptr;
    }

    // An event being passed on finishes first.
    void Detach()
    {
        ScopedLock<QuellarLock> guard(lock_);
        item_ = nullptr;
    }

    ResultCode HandleEvent(InterfaceView* event) override
    {
        // Held across the call into the item, which takes the item's own lock, so the order is
        // this lock first, then the item's. Detach must therefore be called without the item's
        // lock, as Stop does.
        ScopedLock<QuellarLock> guard(lock_);
        return item_ ? item_->HandleEvent(event) : Result::Ok;
    }

private:
    QuellarLock lock_;
    MobilePreviewItem* item_;
};

MobilePreviewItem::MobilePreviewItem(MobilePreviewNotifier* notifier)
    : MobilePreviewItemInterface(ownRefBlock())
    , EventSinkInterface(ownRefBlock())
    , notifier_(notifier)
{
}

MobilePreviewItem::~MobilePreviewItem()
{
    // Ends the opener thread and clears the plain item pointer in SourceEvents; either could
    // otherwise reach the item after it is gone.
    Stop();
}

InterfaceView* MobilePreviewItem::QueryInterface(InterfaceId id)
{
    switch (id) {
    case kAnyInterfaceId:
    case MobilePreviewItemInterface::kId:
        // The item has two InterfaceView bases, so the cast decides which one the caller gets. The
        // manager's ItemOf casts back from exactly this one.
        return static_cast<MobilePreviewItemInterface*>(this);
    case EventSinkInterface::kId:
        return static_cast<EventSinkInterface*>(this);
    default:
        return nullptr;
    }
}

namespace {

void SetStates(std::initializer_list<InterfaceView*> nodes, int32_t state)
{
    // States are set in list order, which is what Play and Halt rely on; a node without
    // MediaStateInterface is skipped.
    for (InterfaceView* node : nodes) {
        if (const auto view = QueryAs<MediaStateInterface>(node))
            view->SetState(state);
    }
}

} // namespace

void MobilePreviewItem::Chain::Play() const
{
    SetStates({rendering.get(), playback.get(), source.get()}, kStatePlaying);
}

void MobilePreviewItem::Chain::Halt(int32_t state) const
{
    SetStates({source.get(), playback.get(), rendering.get()}, state);
}

ResultCode MobilePreviewItem::SetGate(PreviewGateInterface* gate)
{
    // The renderer receives the gate in its constructor, so a chain that is already running keeps
    // the one it was built with.
    ReplaceLocked(lock(), gate_, QuellarPtr<PreviewGateInterface>(gate));
    return Result::Ok;
}

MobilePreviewItem::Chain MobilePreviewItem::BuildChain(bool bframesOff)
{
    Chain chain;
    {
        // notifier_ and gate_ can be changed by DetachNotifier and SetGate, so they are read under
        // the lock; the rest works on the local chain and needs none.
        ObjectLock guard(lock());
        chain.renderer = QuellarPtr<MobilePreviewRenderer>(
            new MobilePreviewRenderer(notifier_, static_cast<MobilePreviewItemInterface*>(this), gate_.get()));
    }
    chain.events = QuellarPtr<SourceEvents>(new SourceEvents(this));
    chain.source = Create<SourceURLManagerInterface>();
    chain.decoder = Create<DecoderNodeInterface>();
    chain.playback = Create<PlaybackNodeInterface>();
    chain.rendering = Create<RenderingManagerInterface>();
    // One check covers every creation above: a single missing part gives an empty chain, which
    // Start reports as failure.
    if (!chain)
        return {};
    chain.source->SetEventTarget(chain.events.get());
    chain.playback->SetVideoFlag(true);
    chain.rendering->SetPresetRenderer(static_cast<MediaReceiverInterface*>(chain.renderer.get()));
    const auto decoderLink = QueryAs<MediaTransConnectInterface>(chain.decoder);
    const auto playbackLink = QueryAs<MediaTransConnectInterface>(chain.playback);
    // Links run from source to rendering, and the first failure skips the rest. The source then
    // lets go of its event target before the unfinished chain is dropped.
    if (!decoderLink || !playbackLink || chain.source->Connect(chain.decoder.get()) < 0
        || decoderLink->Connect(chain.playback.get()) < 0 || playbackLink->Connect(chain.rendering.get()) < 0) {
        chain.source->SetEventTarget(nullptr);
        return {};
    }
    DecoderOptions options;
    // A stream without B-frames lets the decoder skip the pictures marked droppable.
    options.mode = bframesOff ? 1 : 0;
    chain.decoder->SetDecoderOptions(&options);
    return chain;
}

ResultCode MobilePreviewItem::Start(const QuellarUString* url, uint8_t bframesOff, QuellarUString* property,
    PropertyHostInterface* target)
{
    // The old chain and thread end first, so two openers never share the URL members. If building
    // fails afterwards, the item stays stopped and IsOpen answers 0.
    Stop();
    Chain chain = BuildChain(bframesOff != 0);
    if (!chain)
        return Result::Failed;
    UStringPtr toOpen = PreviewUrl(url, bframesOff != 0);
    QuellarPtr<SimpleThreadOnThread> opener = Create<SimpleThreadOnThread>();
    {
        // Everything OnThread reads is in place before the thread starts. retryAt_ is 0, so the
        // first attempt is made without delay.
        ObjectLock guard(lock());
        propertyName_.Assign(property);
        target_.Assign(target);
        chain_ = chain;
        started_ = true;
        retryAt_ = 0;
        urlToOpen_ = std::move(toOpen);
        opener_ = opener;
    }
    if (opener)
        opener->Start(static_cast<ThreadClient*>(this), "MobilePreviewItem Opener");
    return Result::Ok;
}

ResultCode MobilePreviewItem::Stop()
{
    Chain chain;
    QuellarPtr<SimpleThreadOnThread> opener;
    {
        // Moving the chain and opener out makes a second Stop find nothing and return Ok. Clearing
        // both URLs keeps an Open that fails from now on from scheduling a retry.
        ObjectLock guard(lock());
        urlToOpen_ = nullptr;
        urlOpening_ = nullptr;
        retryAt_ = 0;
        opener = std::move(opener_);
        chain = std::exchange(chain_, {});
        started_ = false;
    }
    if (!chain)
        return Result::Ok;
    // An open in progress returns once cancelled; releasing the thread then waits for its end.
    if (const auto cancel = QueryAs<CancelInterface>(chain.source))
        cancel->Cancel();
    // Must happen without the lock: the opener takes it in OnThread and Open, so waiting here
    // while holding it could deadlock.
    opener = nullptr;
    chain.Halt(kStateStopping);
    chain.Halt(kStateStopped);
    chain.source->SetEventTarget(nullptr);
    // After this no event reaches the item, and the renderer's Detach below does the same for
    // announcements of pictures.
    chain.events->Detach();
    chain.renderer->Detach();
    return Result::Ok;
}

ResultCode MobilePreviewItem::Halt()
{
    Chain chain;
    {
        ObjectLock guard(lock());
        if (!chain_)
            return Result::Ok;
        // With both URLs gone, neither a failed open nor a later source event can bring a retry;
        // only another Start supplies a URL. chain_ and started_ stay, so IsOpen still answers 1.
        urlToOpen_ = nullptr;
        urlOpening_ = nullptr;
        chain = chain_;
    }
    if (const auto cancel = QueryAs<CancelInterface>(chain.source))
        cancel->Cancel();
    chain.Halt(kStateStopping);
    return Result::Ok;
}

int32_t MobilePreviewItem::IsOpen()
{
    ObjectLock guard(lock());
    // Tells that Start succeeded, not that the URL has opened: it is 1 during failed attempts and
    // retry delays too.
    return started_ ? 1 : 0;
}

void MobilePreviewItem::ScheduleRetry(Ticks from)
{
    // An attempt begun at 10 s and failing at 11 s is repeated at 12 s; one failing at 15 s has a
    // time already past and is repeated at once.
    retryAt_ = from + Ticks(kRetryDelayMs) * kTicksPerMs;
    if (opener_)
        opener_->Wake();
}

ResultCode MobilePreviewItem::HandleEvent(InterfaceView* event)
{
    if (!EndsTheStream(event))
        return Result::Ok;
    ObjectLock guard(lock());
    // urlOpening_ stays set after a successful open, which is how a stream lost much later is
    // still reopened. Further events for the same loss find it empty and do not push the delay
    // back.
    if (urlOpening_) {
        urlToOpen_ = std::move(urlOpening_);
        ScheduleRetry(Now());
    }
    return Result::Ok;
}

int32_t MobilePreviewItem::OnThread(SimpleThreadOnThread* thread, int32_t phase)
{
    if (phase != kPhaseRunning)
        return kSleep;
    UStringPtr url;
    Chain chain;
    int32_t waitMs = 0;
    const Ticks now = Now();
    {
        ObjectLock guard(lock());
        if (retryAt_ > now) {
            // The time left is read from the clock again after each wait, so a wake-up or a
            // clock that moves by itself ends the delay as well.
            waitMs = int32_t(std::min<Ticks>((retryAt_ - now + kTicksPerMs - 1) / kTicksPerMs, kLongestWaitMs));
        } else {
            retryAt_ = 0;
            if (urlToOpen_) {
                urlOpening_ = std::move(urlToOpen_);
                // The same string object is kept in both places, because Open later compares the
                // pointers to see whether this attempt is still current.
                url = urlOpening_;
                chain = chain_;
            }
        }
    }
    if (waitMs > 0) {
        QuellarPtr<PlatformSignalInterface> signal;
        if (thread)
            thread->GetWakeSignal(signal);
        if (signal)
            signal->Wait(waitMs);
        return kAgain;
    }
    if (!url || !chain)
        return kWaitForWake;
    Open(url, chain, now);
    return kAgain;
}

void MobilePreviewItem::Open(const UStringPtr& url, const Chain& chain, Ticks startedAt)
{
    const auto urls = Create<QuellarSmartArray>();
    if (urls)
        urls->Add(url.get());
    // Runs without the lock, so that Stop and Halt can get in to cancel an open in progress.
    if (urls && chain.source->OpenURLs(urls.get(), nullptr) >= 0) {
        chain.Play();
        return;
    }
    ObjectLock guard(lock());
    // A different pointer means that Stop or Halt cleared the URL or an event already scheduled
    // it; scheduling again would undo that.
    if (urlOpening_.get() != url.get())
        return;
    urlToOpen_ = std::move(urlOpening_);
    ScheduleRetry(startedAt);
}

void MobilePreviewItem::Present()
{
    QuellarPtr<PropertyHostInterface> target;
    QuellarPtr<QuellarUString> name;
    QuellarPtr<MobilePreviewRenderer> renderer;
    {
        // Copied so that the lock is free for the calls below. Receive holds the renderer's lock
        // while it notifies, and a target handling the event at once arrives here, so the order is
        // the renderer's lock before the item's. After Stop the renderer is null and a late event
        // presents nothing.
        ObjectLock guard(lock());
        target = target_;
        name = propertyName_;
        renderer = chain_.renderer;
    }
    if (!target || !name || !renderer)
        return;
    if (const auto picture = renderer->TakePicture())
        target->SetProperty(nullptr, name.get(), picture.get());
}

void MobilePreviewItem::DetachNotifier()
{
    QuellarPtr<MobilePreviewRenderer> renderer;
    {
        ObjectLock guard(lock());
        // Clearing the member covers chains built later; the renderer of the current chain has its
        // own copy of the pointer and is detached separately, outside the item's lock.
        notifier_ = nullptr;
        renderer = chain_.renderer;
    }
    if (renderer)
        renderer->Detach();
}

} // namespace quellar
