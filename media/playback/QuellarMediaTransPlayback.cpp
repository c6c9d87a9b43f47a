/*
 * Plays the streams of a media graph by giving each accepted audio or video stream a handler of
 * its own and keeping the handlers in step with one clock. AddStream creates, configures and opens
 * a handler and then lists it; that list and the three handler slots are the shared state that
 * later calls work on. State changes reach the handlers first and the clock second, and a faded
 * pause or resume passes through an intermediate state that a delayed event ends in HandleEvent.
 * Settings such as volume and mode are stored as well as forwarded, so that streams added later
 * receive them.
 */
#include "media/playback/QuellarMediaTransPlayback.h"

#include "kernel/services/Create.h"
#include "media/events/MediaEventInterfaces.h"
#include "media/types/MediaGuid.h"

#include <algorithm>
#include <cstring>

namespace quellar {

namespace {

// AddStream's answer when the stream's kind has no free slot, distinct from Result::Failed for a
// stream it cannot use.
constexpr ResultCode kSlotTaken = -30;
// The one event type HandleEvent acts on; its value is 1 for the end of a pause and 2 for the end
// of a resume.
constexpr int32_t kTransitionEndedEvent = 437;

// Two views of one object can have different addresses, so both are first reduced to the view they
// return for kAnyInterfaceId. Two nulls do not count as the same object, so callers have to treat
// that case themselves.
bool SameObject(InterfaceView* a, InterfaceView* b)
{
    return a && b && a->QueryInterface(kAnyInterfaceId) == b->QueryInterface(kAnyInterfaceId);
}

} // namespace

int32_t QuellarMediaTransPlayback::TransitionDelayMs(Ticks time)
{
    // Multiplying by 429,496 and dropping 32 bits is close to dividing by 10,000, but rounds down:
    // 2,500,000 ticks give 249, not 250. The clamp turns negative times into 0 and limits the
    // result to 214,747, so the product fits 64 bits and the result fits int32_t.
    const uint64_t clamped = static_cast<uint64_t>(std::clamp<Ticks>(time, 0, 0x7FFFFFFF));
    return static_cast<int32_t>((clamped * 429'496u) >> 32);
}

QuellarMediaTransPlayback::QuellarMediaTransPlayback()
    : PlaybackNodeInterface(ownRefBlock())
    , MediaTransConnectInterface(ownRefBlock())
    , MediaStateInterface(ownRefBlock())
    , FrameDropAdvisorInterface(ownRefBlock())
    , SecondVideoInterface(ownRefBlock())
    , StreamFlagsInterface(ownRefBlock())
    , VolumeInterface(ownRefBlock())
    , VideoSnapshotInterface(ownRefBlock())
    , EventSinkInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , clock_(Create<MediaClockInterface>())
    , handlers_(Create<QuellarSmartArray>())
    , events_(Create<EventManager>())
    , dsTypes_(Create<DSTypeConstructorInterface>())
{
    // From here on, events posted to the manager come back through HandleEvent.
    if (events_)
        events_->SetHandler(static_cast<EventSinkInterface*>(this), 0, nullptr);
}

QuellarMediaTransPlayback::~QuellarMediaTransPlayback()
{
    // The manager keeps this node as a plain pointer: its thread must have ended before the node goes.
    if (events_)
        events_->SetHandler(nullptr, 1, nullptr);
}

InterfaceView* QuellarMediaTransPlayback::QueryInterface(InterfaceId id)
{
    // The answer for kAnyInterfaceId must stay one fixed view, because SameObject uses it as the
    // object's identity. The position id is answered by the frame drop advisor view, which carries
    // the position methods as well.
    switch (id) {
    case kAnyInterfaceId:
    case MediaTransNodeInterface::kId:
    case MediaTransNodeInterface::kAltId:
    case PlaybackNodeInterface::kId:
        return static_cast<PlaybackNodeInterface*>(this);
    case MediaTransConnectInterface::kId:
    case MediaTransConnectInterface::kAltId:
        return static_cast<MediaTransConnectInterface*>(this);
    case MediaStateInterface::kId:
        return static_cast<MediaStateInterface*>(this);
    case MediaPositionInterface::kId:
    case FrameDropAdvisorInterface::kId:
        return static_cast<FrameDropAdvisorInterface*>(this);
    case SecondVideoInterface::kId:
        return static_cast<SecondVideoInterface*>(this);
    case StreamFlagsInterface::kId:
        return static_cast<StreamFlagsInterface*>(this);
    case VolumeInterface::kId:
        return static_cast<VolumeInterface*>(this);
    case VideoSnapshotInterface::kId:
        return static_cast<VideoSnapshotInterface*>(this);
    case EventSinkInterface::kId:
        return static_cast<EventSinkInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

int32_t QuellarMediaTransPlayback::HandlerCount()
{
    // A null list counts as empty, so the loops over the handlers do nothing and HandlerAt, which
    // uses the list unchecked, is not reached from them.
    return handlers_ ? static_cast<SmartCountInterface*>(handlers_.get())->Count() : 0;
}

QuellarPtr<MediaStreamHandlerInterface> QuellarMediaTransPlayback::HandlerAt(int32_t index)
{
    QuellarPtr<> element;
    handlers_->GetAt(element, index);
    return QueryAs<MediaStreamHandlerInterface>(element);
}

// The interface id selects the class to create; AddStream treats a null result as a failed stream.
QuellarPtr<MediaStreamHandlerInterface> QuellarMediaTransPlayback::MakeHandler(InterfaceId id)
{
    return QueryAs<MediaStreamHandlerInterface>(Create<InterfaceView>(id));
}

// Picks a handler by the major type of the stream's output format, sets it up, opens it and only
// then lists it. A stream whose type can't be read, or is none of the three kinds below, leaves
// the result at Failed.
ResultCode QuellarMediaTransPlayback::AddStream(MediaOutputConnectInterface* stream)
{
    if (!stream)
        return Result::Failed;
    ObjectLock guard(lock());
    ResultCode result = Result::Failed;
    QuellarPtr<MediaFormatInterface> type;
    if (const auto output = QueryAs<MediaOutputTypeInterface>(stream))
        output->GetOutputType(type);
    QuellarPtr<MediaTypeInterface> mediaType;
    if (type)
        dsTypes_->ToMediaType(mediaType, type.get());

    QuellarPtr<MediaStreamHandlerInterface> handler;
    enum class Slot { None, Audio, Video1, Video2 } slot = Slot::None;
    if (mediaType) {
        const Guid major = mediaType->GetRecord()->majortype;
        if (major == MediaGuids::MajorAudio) {
            handler = MakeHandler(AudioHandlerInterface::kId);
            if (audioHandler_) {
                // Clearing the handler while the slot stays None skips both branches further down,
                // so this result reaches the caller unchanged.
                result = kSlotTaken;
                handler = nullptr;
            } else {
                slot = Slot::Audio;
            }
        } else if (major == MediaGuids::MajorVideo) {
            if (!videoHandler1_) {
                handler = MakeHandler(VideoHandlerInterface::kId);
                if (const auto video = QueryAs<VideoHandlerInterface>(handler)) {
                    // These settings go in before Open, and from the stored fields, since the
                    // calls that set them may have come before any video stream existed.
                    video->SetThreadless(videoFlag_);
                    video->SetObserver(videoTarget_.get());
                    video->SetOSD(videoSource_.get());
                }
                // The slot is noted even if no handler could be made; a null handler with a slot
                // set is what yields Failed below.
                slot = Slot::Video1;
            } else if (!videoHandler2_ && (secondVideoTarget_ || secondVideoEnabled_)) {
                handler = MakeHandler(VideoHandlerInterface::kId);
                if (const auto video = QueryAs<VideoHandlerInterface>(handler)) {
                    video->SetThreadless(videoFlag_);
                    video->SetPeerRenderer(secondVideoTarget_.get());
                    video->SetSecondary(secondVideoEnabled_);
                }
                slot = Slot::Video2;
            } else {
                result = kSlotTaken;
            }
        } else if (major == MediaGuids::SideStreamMajorType) {
            // A side stream gets no handler here: the next node takes it and its result is
            // returned. Without a next node the result stays Failed.
            if (const auto next = QueryAs<MediaTransNodeInterface>(nextNode_))
                result = next->AddStream(stream);
        }
    }

    if (handler) {
        // The handler is linked to the next node and given its clock and mode before Open, so it
        // has them when the stream starts to use it.
        if (const auto connect = QueryAs<MediaTransConnectInterface>(handler))
            connect->Connect(nextNode_.get());
        handler->SetClock(clock_.get());
        handler->SetMode(handlerMode_);
        result = handler->Open(stream);
        // A handler that fails to open is never listed and takes no slot; the local reference is
        // dropped and the slot stays free for another try.
        if (result >= 0) {
            if (const auto volume = QueryAs<VolumeInterface>(handler))
                volume->SetVolume(volume_);
            if (const auto state = QueryAs<MediaStateInterface>(handler))
                state->SetState(clock_->GetState());
            handlers_->Add(handler.get());
            if (slot == Slot::Video1) {
                videoHandler1_ = QueryAs<VideoHandlerInterface>(handler);
                // The timeouts start at -1, so a handler keeps its own windows until
                // SetStallTimeouts has stored positive values. The video handler needs both
                // values, the audio handler only the second.
                if (videoHandler1_ && stallTimeouts_[0] > 0 && stallTimeouts_[1] > 0)
                    videoHandler1_->SetStallWindows(stallTimeouts_[0], stallTimeouts_[1]);
            } else if (slot == Slot::Audio) {
                audioHandler_ = QueryAs<AudioHandlerInterface>(handler);
                if (audioHandler_ && stallTimeouts_[1] > 0)
                    audioHandler_->SetStallTimeout(stallTimeouts_[1]);
            } else if (slot == Slot::Video2) {
                videoHandler2_ = QueryAs<VideoHandlerInterface>(handler);
            }
        }
    } else if (slot != Slot::None) {
        result = Result::Failed;
    }
    // Runs for failed streams too; with an unchanged list it normally settles on the same provider
    // again.
    ChooseClockProvider();
    return result;
}

// Chooses the first handler that both can provide a clock and has a source, but lets an audio
// handler replace a video one. With a list of video, audio, the video handler is taken first and
// then gives way to the audio handler, where the search ends.
void QuellarMediaTransPlayback::ChooseClockProvider()
{
    QuellarPtr<MediaStreamHandlerInterface> choice;
    QuellarPtr<> choiceSource;
    const int32_t count = HandlerCount();
    for (int32_t i = 0; i < count; ++i) {
        const auto handler = HandlerAt(i);
        if (!handler || !handler->CanProvideClock())
            continue;
        QuellarPtr<> source;
        handler->GetClockSource(source);
        if (!source)
            continue;
        const bool audio = handler->QueryInterface(AudioHandlerInterface::kId) != nullptr;
        if (!choice || audio) {
            choice = handler;
            choiceSource = std::move(source);
        }
        if (audio)
            break;
    }
    // When both are null the block runs as well, but has nobody to tell and leaves the provider
    // null.
    if (!SameObject(choice.get(), clockProvider_.get()) || !choice != !clockProvider_) {
        // The old provider loses its user before the new one gets it, so the two never hold the
        // state object at the same time.
        if (clockProvider_)
            clockProvider_->SetClockUser(nullptr);
        if (choice)
            choice->SetClockUser(stateObject_.get());
        clockProvider_ = choice;
    }
    // The clock must get its new source before clockSource_ is overwritten: that assignment may
    // release the last reference to the old source, to which the clock would still point.
    clock_->SetClockSource(choiceSource.get());
    clockSource_ = std::move(choiceSource);
    // The handlers all learn the choice, including the chosen one; null tells them that none
    // provides the clock.
    for (int32_t i = 0; i < count; ++i) {
        if (const auto handler = HandlerAt(i))
            handler->SetClockProvider(choice.get());
    }
}

// Finds the stream's handler by its receiver view: the stream and the handler must answer that id
// with the same pointer. A null stream, or one without a receiver, matches nothing and gives
// Failed.
ResultCode QuellarMediaTransPlayback::RemoveStream(MediaOutputConnectInterface* stream)
{
    InterfaceView* receiver = stream ? stream->QueryInterface(MediaReceiverInterface::kId) : nullptr;
    // Declared before the guard, so it is destroyed after the lock is released. The removed
    // handlers are kept alive by it until then, and their last release here does not run under the
    // node's lock.
    QuellarPtr<QuellarSmartArray> removed = Create<QuellarSmartArray>();
    ObjectLock guard(lock());
    bool any = false;
    // Going backwards keeps the remaining indexes valid, since RemoveAt only shifts elements that
    // were already visited.
    for (int32_t i = HandlerCount() - 1; receiver && i >= 0; --i) {
        const auto handler = HandlerAt(i);
        if (!handler || handler->QueryInterface(MediaReceiverInterface::kId) != receiver)
            continue;
        any = true;
        if (removed)
            removed->Add(handler.get());
        handlers_->RemoveAt(i);
        // The slots hold references of their own, so a removed handler has to leave its slot too;
        // otherwise later calls would still reach it and AddStream would find the slot taken.
        if (SameObject(handler.get(), videoHandler1_.get()))
            videoHandler1_ = nullptr;
        if (SameObject(handler.get(), videoHandler2_.get()))
            videoHandler2_ = nullptr;
        if (SameObject(handler.get(), audioHandler_.get()))
            audioHandler_ = nullptr;
    }
    // With the clock in state 0 the choice is left as it is; the next AddStream makes it afresh.
    if (any && clock_->GetState() != 0)
        ChooseClockProvider();
    return any ? Result::Ok : Result::Failed;
}

// Order matters for what each part sees: the handlers drop their data first, then the clock's time
// is reset, and the next node is flushed last.
ResultCode QuellarMediaTransPlayback::Flush()
{
    ObjectLock guard(lock());
    const int32_t count = HandlerCount();
    for (int32_t i = 0; i < count; ++i) {
        if (const auto handler = HandlerAt(i))
            handler->Flush();
    }
    clock_->ResetTime();
    if (const auto next = QueryAs<MediaTransNodeInterface>(nextNode_))
        next->Flush();
    return Result::Ok;
}

QuellarPtr<QuellarSmartArray>& QuellarMediaTransPlayback::GetStreamHandlers(QuellarPtr<QuellarSmartArray>& out)
{
    // The caller gets a copy of the list, so walking it is not disturbed by later AddStream or
    // RemoveStream calls. The handlers in it are the same objects.
    QuellarPtr<> copy;
    handlers_->Clone(copy, 0);
    out = QueryAs<QuellarSmartArray>(copy);
    return out;
}

int32_t QuellarMediaTransPlayback::SyncAudioToVideo()
{
    ObjectLock guard(lock());
    if (!videoHandler1_)
        return 1;
    // The refresh request comes before the position is read, so the audio start time is taken from
    // the video handler as it stands after the request. It is 0 if the handler has no position
    // view.
    const int32_t result = videoHandler1_->RequestRefreshAndDrop();
    const auto position = QueryAs<MediaPositionInterface>(videoHandler1_);
    const Ticks start = position ? position->GetPosition() : 0;
    const int32_t count = HandlerCount();
    for (int32_t i = 0; i < count; ++i) {
        if (const auto audio = QueryAs<AudioHandlerInterface>(HandlerAt(i)))
            audio->SetStartTime(start);
    }
    return result;
}

int32_t QuellarMediaTransPlayback::HasVideoStarted()
{
    ObjectLock guard(lock());
    // Without a first video handler the answer is 1, the same as for a video that has started.
    return videoHandler1_ ? videoHandler1_->HasStarted() : 1;
}

QuellarPtr<VideoHandlerInterface>& QuellarMediaTransPlayback::GetVideoHandler(QuellarPtr<VideoHandlerInterface>& out)
{
    // Cleared before the lock is taken, so releasing what the caller passed in does not happen
    // under it.
    out = nullptr;
    ObjectLock guard(lock());
    out = videoHandler1_;
    return out;
}

ResultCode QuellarMediaTransPlayback::SetHandlerMode(int32_t mode)
{
    ObjectLock guard(lock());
    // Kept for handlers that AddStream creates later.
    handlerMode_ = mode;
    const int32_t count = HandlerCount();
    for (int32_t i = 0; i < count; ++i) {
        if (const auto handler = HandlerAt(i))
            handler->SetMode(mode);
    }
    return Result::Ok;
}

QuellarPtr<MediaClockInterface>& QuellarMediaTransPlayback::GetClock(QuellarPtr<MediaClockInterface>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    out = clock_;
    return out;
}

void QuellarMediaTransPlayback::SetVideoHandlerOption(bool option)
{
    ObjectLock guard(lock());
    // The option is not stored: without a first video handler the call has no effect, and a
    // handler added later does not get it.
    if (videoHandler1_)
        videoHandler1_->SetHold(option);
}

int32_t QuellarMediaTransPlayback::IsBehindClock()
{
    ObjectLock guard(lock());
    const int32_t count = HandlerCount();
    for (int32_t i = 0; i < count; ++i) {
        const auto handler = HandlerAt(i);
        if (handler && handler->IsBehindClock())
            return 1;
    }
    return 0;
}

// Holds are counted, and the audio handlers are told only when the count crosses between 0 and 1.
// After two holds and one release the count is 1 and audio stays held; the second release frees
// it. Calls must be balanced, since an extra release makes the count -1 and the next hold only
// brings it back to 0.
void QuellarMediaTransPlayback::HoldAudio(bool hold)
{
    ObjectLock guard(lock());
    const bool wasHeld = audioHoldCount_ > 0;
    audioHoldCount_ += hold ? 1 : -1;
    const bool held = audioHoldCount_ > 0;
    if (held == wasHeld)
        return;
    const int32_t count = HandlerCount();
    for (int32_t i = 0; i < count; ++i) {
        if (const auto audio = QueryAs<AudioHandlerInterface>(HandlerAt(i)))
            audio->SetHold(held);
    }
}

ResultCode QuellarMediaTransPlayback::SetVideoTarget(InterfaceView* target)
{
    ObjectLock guard(lock());
    videoTarget_ = QuellarPtr<>(target);
    if (videoHandler1_)
        videoHandler1_->SetObserver(target);
    return Result::Ok;
}

ResultCode QuellarMediaTransPlayback::SetStateObject(InterfaceView* stateObject)
{
    ObjectLock guard(lock());
    // Only stored here; ChooseClockProvider hands it over when the clock provider changes.
    stateObject_ = QuellarPtr<>(stateObject);
    return Result::Ok;
}

ResultCode QuellarMediaTransPlayback::SetSecondVideoTarget(InterfaceView* target)
{
    ObjectLock guard(lock());
    // The target is used when the second video handler is created, so one that is already playing
    // keeps its earlier peer.
    if (!SameObject(target, secondVideoTarget_.get()) || !target != !secondVideoTarget_)
        secondVideoTarget_ = QuellarPtr<>(target);
    return Result::Ok;
}

ResultCode QuellarMediaTransPlayback::SetVideoSource(InterfaceView* source)
{
    ObjectLock guard(lock());
    // Setting the same source again, or null over null, returns early and spares the video handler
    // a repeated SetOSD.
    if (SameObject(source, videoSource_.get()) || (!source && !videoSource_))
        return Result::Ok;
    videoSource_ = QuellarPtr<>(source);
    if (videoHandler1_)
        videoHandler1_->SetOSD(source);
    return Result::Ok;
}

// Without total only the first video handler is asked. With total the audio answer wins and the
// video answer counts only if there is no usable audio one: audio 0 with video 1 gives 0, audio -1
// with video 1 gives 1.
int32_t QuellarMediaTransPlayback::IsFed(bool total)
{
    ObjectLock guard(lock());
    if (!total)
        return videoHandler1_ ? videoHandler1_->CheckStall(0) : -1;
    int32_t result = audioHandler_ ? audioHandler_->IsFed() : -1;
    if (videoHandler1_) {
        // Asked even when the audio answer will stand, so the video handler's check runs on each
        // total query.
        const int32_t video = videoHandler1_->CheckStall(1);
        if (result < 0)
            result = video;
    }
    return result;
}

ResultCode QuellarMediaTransPlayback::SetVideoColor(const uint32_t* argb, bool first)
{
    if (!argb)
        return Result::Failed;
    // The handler is given a pointer to this local copy, which is valid only during the call.
    const uint32_t copy = *argb;
    ObjectLock guard(lock());
    const QuellarPtr<VideoHandlerInterface>& handler = first ? videoHandler1_ : videoHandler2_;
    if (handler)
        handler->ShowColour(&copy);
    return Result::Ok;
}

ResultCode QuellarMediaTransPlayback::SetStallTimeouts(int32_t video, int32_t both)
{
    ObjectLock guard(lock());
    if (videoHandler1_)
        videoHandler1_->SetStallWindows(video, both);
    if (audioHandler_)
        audioHandler_->SetStallTimeout(both);
    stallTimeouts_[0] = video;
    stallTimeouts_[1] = both;
    return Result::Ok;
}

ResultCode QuellarMediaTransPlayback::SetVideoFlag(bool flag)
{
    ObjectLock guard(lock());
    // Read when a video handler is created; handlers that already exist are not changed.
    videoFlag_ = flag;
    return Result::Ok;
}

ResultCode QuellarMediaTransPlayback::Connect(InterfaceView* nextNode)
{
    ObjectLock guard(lock());
    nextNode_ = QuellarPtr<>(nextNode);
    // A null node is stored for streams to come, but handlers already listed keep the connection
    // they have.
    if (!nextNode)
        return Result::Ok;
    const int32_t count = HandlerCount();
    for (int32_t i = 0; i < count; ++i) {
        if (const auto connect = QueryAs<MediaTransConnectInterface>(HandlerAt(i)))
            connect->Connect(nextNode);
    }
    return Result::Ok;
}

// Joins the flags by OR, so one handler that wants fades is enough to make the whole node fade.
int32_t QuellarMediaTransPlayback::FlagsOfHandlers()
{
    int32_t flags = 0;
    const int32_t count = HandlerCount();
    for (int32_t i = 0; i < count; ++i) {
        if (const auto handlerFlags = QueryAs<StreamFlagsInterface>(HandlerAt(i)))
            flags |= handlerFlags->GetStreamFlags();
    }
    return flags;
}

ResultCode QuellarMediaTransPlayback::SetState(int32_t state)
{
    ObjectLock guard(lock());
    const int32_t flags = FlagsOfHandlers();
    // The cast turns negative values into large ones, so this single test limits the state to 0
    // through 6.
    if (static_cast<uint32_t>(state) > 6)
        return Result::Failed;
    // Stopping empties the slots for new streams, but the handlers stay in the list and so still
    // receive the Stopped state below.
    if (state == ClockState::Stopped) {
        videoHandler1_ = nullptr;
        audioHandler_ = nullptr;
    }
    const int32_t clockState = clock_->GetState();
    // Only a direct change between Playing and Paused is turned into a fade. When HandleEvent
    // later asks for Paused, the clock is in Pausing rather than Playing, so that request passes
    // unchanged and ends the fade.
    if (flags & RendererFlags::WantsFades) {
        if (state == ClockState::Paused && clockState == ClockState::Playing)
            state = ClockState::Pausing;
        else if (state == ClockState::Playing && clockState == ClockState::Paused)
            state = ClockState::Resuming;
    }
    const int32_t count = HandlerCount();
    for (int32_t i = 0; i < count; ++i) {
        if (const auto handlerState = QueryAs<MediaStateInterface>(HandlerAt(i)))
            handlerState->SetState(state);
    }
    const ResultCode result = clock_->SetState(state);
    if (state == ClockState::Pausing || state == ClockState::Resuming) {
        // The clock is already in the transition state here. The event is timed by the clock's own
        // transition time and carries the direction, which HandleEvent compares with the state it
        // finds.
        clock_->StartTransition();
        const auto factory = Create<MediaEventFactoryInterface>();
        MediaEventFactoryInterface::EventPtr event;
        if (factory)
            factory->TransitionEnded(event, state == ClockState::Pausing ? 1 : 2);
        if (event && events_)
            events_->PostDelayed(event.get(), TransitionDelayMs(clock_->GetTransitionTime()));
    }
    return result;
}

int32_t QuellarMediaTransPlayback::GetState()
{
    ObjectLock guard(lock());
    // Callers see a transition as already complete: Pausing reads as Paused and Resuming as
    // Playing.
    const int32_t state = clock_->GetState();
    if (state == ClockState::Pausing)
        return ClockState::Paused;
    if (state == ClockState::Resuming)
        return ClockState::Playing;
    return state;
}

ResultCode QuellarMediaTransPlayback::HandleEvent(InterfaceView* event)
{
    const auto mediaEvent = QueryAs<MediaEventInterface>(event);
    // The type has to be checked first, because the cast below is unchecked and relies on this
    // event type carrying a value.
    if (!mediaEvent || mediaEvent->GetType() != kTransitionEndedEvent)
        return Result::Ok;
    const int32_t value = static_cast<MediaValueEventInterface*>(mediaEvent.get())->GetValue();
    // SetState takes the same lock again, so the lock has to allow nested use by one thread.
    ObjectLock guard(lock());
    const int32_t clockState = clock_->GetState();
    // The event counts only if its direction still fits the clock. If playback was resumed during
    // a pause fade, the event with value 1 finds Resuming and is ignored.
    if (clockState == ClockState::Resuming && value == 2)
        SetState(ClockState::Playing);
    else if (clockState == ClockState::Pausing && value == 1)
        SetState(ClockState::Paused);
    return Result::Ok;
}

// Moves the clock only; the handlers are not told and the direction is ignored. The node's lock is
// not taken.
ResultCode QuellarMediaTransPlayback::SetPosition(Ticks time, int32_t)
{
    return clock_->SetTime(time);
}

Ticks QuellarMediaTransPlayback::GetPosition()
{
    return clock_->GetTime();
}

// Holds the lock just long enough to take a reference. The caller then uses the handler without
// the lock, and the reference keeps it alive if the stream is removed meanwhile.
QuellarPtr<FrameDropAdvisorInterface> QuellarMediaTransPlayback::VideoAdvisor()
{
    ObjectLock guard(lock());
    return QueryAs<FrameDropAdvisorInterface>(videoHandler1_);
}

ResultCode QuellarMediaTransPlayback::OnDropped()
{
    if (const auto advisor = VideoAdvisor())
        advisor->OnDropped();
    return Result::Ok;
}

int32_t QuellarMediaTransPlayback::TakeDropAlarm()
{
    const auto advisor = VideoAdvisor();
    return advisor ? advisor->TakeDropAlarm() : 0;
}

ResultCode QuellarMediaTransPlayback::ShouldDrop(DropAdvice* out)
{
    if (const auto advisor = VideoAdvisor())
        return advisor->ShouldDrop(out);
    // Without video the caller still gets a defined answer, a default DropAdvice.
    if (out)
        *out = DropAdvice {};
    return Result::Ok;
}

int32_t QuellarMediaTransPlayback::GetAdvisorWord()
{
    const auto advisor = VideoAdvisor();
    return advisor ? advisor->GetAdvisorWord() : 0;
}

QuellarPtr<VideoSnapshotInterface> QuellarMediaTransPlayback::VideoInfo()
{
    ObjectLock guard(lock());
    return QueryAs<VideoSnapshotInterface>(videoHandler1_);
}

ResultCode QuellarMediaTransPlayback::GetPictureSize(uint8_t* out8)
{
    if (const auto info = VideoInfo())
        return info->GetPictureSize(out8);
    // The buffer must hold 8 bytes; without video they are zeroed and the call still succeeds.
    if (out8)
        std::memset(out8, 0, 8);
    return Result::Ok;
}

ResultCode QuellarMediaTransPlayback::GetPictureAspect(uint8_t* out8)
{
    if (const auto info = VideoInfo())
        return info->GetPictureAspect(out8);
    if (out8)
        std::memset(out8, 0, 8);
    return Result::Ok;
}

ResultCode QuellarMediaTransPlayback::GetSnapshot(QuellarPtr<>& out)
{
    out = nullptr;
    if (const auto info = VideoInfo())
        return info->GetSnapshot(out);
    // Ok with a null picture means there is no first video handler to ask.
    return Result::Ok;
}

ResultCode QuellarMediaTransPlayback::EnableSecondVideo(int32_t enable)
{
    ObjectLock guard(lock());
    // Affects the next AddStream only; switching it off does not remove a second video that is
    // playing.
    secondVideoEnabled_ = enable != 0;
    return Result::Ok;
}

int32_t QuellarMediaTransPlayback::GetStreamFlags()
{
    ObjectLock guard(lock());
    return FlagsOfHandlers();
}

ResultCode QuellarMediaTransPlayback::SetVolume(int32_t volume)
{
    // Accepts 0 to 100; the cast makes negative values fail the same test.
    if (static_cast<uint32_t>(volume) > 100)
        return Result::Failed;
    ObjectLock guard(lock());
    volume_ = volume;
    const int32_t count = HandlerCount();
    for (int32_t i = 0; i < count; ++i) {
        if (const auto target = QueryAs<VolumeInterface>(HandlerAt(i)))
            target->SetVolume(volume);
    }
    return Result::Ok;
}

int32_t QuellarMediaTransPlayback::GetVolume()
{
    ObjectLock guard(lock());
    // The last volume set on the node, not one read back from a handler.
    return volume_;
}

} // namespace quellar
