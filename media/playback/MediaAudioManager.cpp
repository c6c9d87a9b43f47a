/*
 * Feeds sound to an audio renderer, keeps the playback clock in step with the device and reports
 * when sound runs out. Open links a stream with the next node, and while it runs ConnectOutput can
 * settle on a renderer and a type. Receive cuts buffers into pieces; DeliverPiece sets the clock
 * at the start of a segment, holds late sound, passes the rest to the renderer and lets
 * FollowDevice correct the clock. A worker thread, started when needed, fades the volume and
 * reports underflow. Callers and worker share the members under the object's lock, which is let go
 * while the renderer takes a piece.
 */
#include "media/playback/MediaAudioManager.h"

#include "kernel/services/Create.h"
#include "kernel/services/LoggerInterface.h"
#include "kernel/text/StringFunctions.h"
#include "media/stage/LogScope.h"
#include "media/stage/OutputPath.h"
#include "media/stage/StageList.h"
#include "services/platform/PlayerSettingsInterface.h"

#include <algorithm>
#include <string>

namespace quellar {

namespace {

// Ticks are 100 ns, ten million to the second, so this is 125 ms. The tolerance serves twice:
// FollowDevice makes the clock jump beyond it, and Receive cuts pieces of that length.
constexpr Ticks kDefaultClockTolerance = 1'250'000;
// How far the clock may sit from the device before it moves halfway towards it. A device's own
// clock runs at its own rate, and pictures follow the playback clock: left alone up to half the
// tolerance (62 ms), the pictures drifted that far from their sound, where viewers see 40.
constexpr Ticks kCloseEnough = 100'000;
// How far past the clock a piece may start and still be played whole.
constexpr Ticks kLateEnough = kCloseEnough;
constexpr ResultCode kRefusedInThisMode = -30;
constexpr int32_t kModeNoAudio = 3;
// In this mode Receive drops sound while the state is 1 or 3, and the pieces it lets through carry
// kModeFlag.
constexpr int32_t kModeHeldStates = 4;
constexpr uint32_t kModeFlag = 0x20000;
// 250 ms: IsFlowing asks about the renderer's queue only when the last piece delivered starts less
// than this far ahead of the clock.
constexpr Ticks kUnderflowMargin = 2'500'000;

Ticks ReadClockTolerance()
{
    const auto settings = Create<PlayerSettingsInterface>();
    const PlayerTuning* tuning = settings ? settings->GetTuning() : nullptr;
    return tuning ? tuning->audioThreshold : kDefaultClockTolerance;
}

} // namespace

// Counts whole blocks and rounds down, so a piece never ends inside a block. Example: 1,250,000
// ticks at a rate of 48,000 are 6,000 blocks, which at 4 bytes each make 24,000 bytes.
int32_t AudioPieceBytes(Ticks tolerance, uint32_t rate, uint32_t blockAlign)
{
    if (tolerance <= 0 || blockAlign == 0)
        return 0;
    // The rate and block align may come from the network: no product may wrap.
    const unsigned __int128 samples = static_cast<unsigned __int128>(tolerance) * rate / 10'000'000;
    const unsigned __int128 bytes = samples * blockAlign;
    // 0 tells Receive not to cut, so a length beyond int32_t ends as one whole piece instead of a
    // negative one.
    return bytes > static_cast<unsigned __int128>(INT32_MAX) ? 0 : static_cast<int32_t>(bytes);
}

MediaAudioManager::MediaAudioManager()
    : AudioHandlerInterface(ownRefBlock())
    , MediaOutputConnectInterface(ownRefBlock())
    , MediaOutputTypeInterface(ownRefBlock())
    , MediaTransConnectInterface(ownRefBlock())
    , MediaStateInterface(ownRefBlock())
    , StreamFlagsInterface(ownRefBlock())
    , VolumeInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , clockTolerance_(ReadClockTolerance())
    , mediaOps_(Create<MediaOpsInterface>())
    , typeConstructor_(Create<MediaTypeConstructorInterface>())
{
}

MediaAudioManager::~MediaAudioManager()
{
    // Takes back an underflow still reported to the state object. The lock must not be held when
    // the thread is released below, because the pass being waited for may need it.
    SetClockUser(nullptr);
    // The worker holds no reference to this handler, so the last one is never dropped on it:
    // releasing the thread here waits for its current pass, which still finds every member alive.
    thread_ = nullptr;
}

InterfaceView* MediaAudioManager::QueryInterface(InterfaceId id)
{
    // ProvidesClock compares objects by their kAnyInterfaceId view, so that id must lead to the
    // same view at each call.
    switch (id) {
    case kAnyInterfaceId:
    case MediaReceiverInterface::kId:
    case MediaFilterInterface::kId:
    case MediaStageInterface::kId:
    case MediaStreamHandlerInterface::kId:
    case AudioHandlerInterface::kId:
    case MediaNodeInterface::kId:
        return static_cast<AudioHandlerInterface*>(this);
    case MediaOutputConnectInterface::kId:
    case MediaOutputConnectInterface::kAltId:
        return static_cast<MediaOutputConnectInterface*>(this);
    case MediaOutputTypeInterface::kId:
        return static_cast<MediaOutputTypeInterface*>(this);
    case MediaTransConnectInterface::kId:
        return static_cast<MediaTransConnectInterface*>(this);
    case MediaStateInterface::kId:
        return static_cast<MediaStateInterface*>(this);
    case StreamFlagsInterface::kId:
        return static_cast<StreamFlagsInterface*>(this);
    case VolumeInterface::kId:
        return static_cast<VolumeInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

ResultCode MediaAudioManager::SetInputType(MediaFormatInterface* type)
{
    if (!type)
        return Result::Failed;
    DeferredReleases dropped;
    ObjectLock guard(lock());
    QuellarPtr<AudioFormatInterface> audio;
    typeConstructor_->GetAudioFormat(audio, type);
    if (audio) {
        sampleRate_ = audio->GetRecord()->samplesPerSec;
        blockAlign_ = audio->GetRecord()->blockAlign;
        pieceTime_ = clockTolerance_;
        pieceBytes_ = AudioPieceBytes(clockTolerance_, sampleRate_, blockAlign_);
    } else {
        // Without an audio format blocks cannot be counted; pieceBytes_ 0 makes Receive deliver
        // each buffer whole.
        sampleRate_ = 0;
        blockAlign_ = 0;
        pieceBytes_ = 0;
    }
    // The renderer's answer, so that a stage in front sees a refused type change as one.
    const ResultCode result = renderer_ ? renderer_->SetInputType(type) : Result::Failed;
    if (result >= 0) {
        QuellarPtr<MediaFormatInterface> kept(type);
        std::swap(kept, currentType_);
        dropped.Add(std::move(kept));
    }
    return result;
}

ResultCode MediaAudioManager::Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    if (flags & SampleFlags::Skip)
        return Result::Ok;
    ObjectLock guard(lock());
    if (state_ == 0 || state_ == 6)
        return Result::Ok;
    if ((state_ == 1 || state_ == 3) && mode_ == kModeHeldStates)
        return Result::Ok;
    if (flags & SampleFlags::EndOfStream) {
        ended_ = 1;
        if (stateObject_)
            stateObject_->SetEnded(1);
        // Nothing follows the late sound to be pushed back by it: the stream's last word is played.
        PassLate(false);
        if (renderer_)
            ReceiveUnlocked(lock(), renderer_, nullptr, 0, 0, SampleFlags::EndOfStream);
        return Result::Ok;
    }
    if (state_ == 2)
        lastPlayingArrival_ = services()->GetTime();
    meter_.Add(size, false, start);
    // Sound after an end of stream means that the stream goes on, so IsFlowing and Flush treat it
    // as running again.
    ended_ = 0;

    Ticks time = start;
    int32_t remaining = size > 0 ? size : 0;
    // The state is tested for each piece because DeliverPiece lets the lock go, and a change to 0
    // or 6 meanwhile drops the rest. With pieces of 24,000 bytes a buffer of 60,000 goes out as
    // 24,000, 24,000 and 12,000, each starting one pieceTime_ after the one before.
    while (state_ != 0 && state_ != 6 && remaining > 0) {
        const int32_t piece = pieceBytes_ > 0 ? std::min(remaining, pieceBytes_) : remaining;
        DeliverPiece(data, piece, time, flags);
        data += piece;
        remaining -= piece;
        time += pieceTime_;
    }
    return Result::Ok;
}

bool MediaAudioManager::ProvidesClock() const
{
    // True when the clock takes its time from this very renderer. The two pointers may be
    // different views of one object, so both are turned into the kAnyInterfaceId view before they
    // are compared.
    InterfaceView* source = clock_ ? clock_->GetClockSource() : nullptr;
    return source && renderer_ && source->QueryInterface(kAnyInterfaceId) == renderer_->QueryInterface(kAnyInterfaceId);
}

ResultCode MediaAudioManager::DeliverPiece(const uint8_t* data, int32_t size, Ticks time, uint32_t flags)
{
    // Keeps the renderer alive for FollowDevice, since renderer_ can be replaced or dropped while
    // PassOn has the lock let go.
    QuellarPtr<MediaReceiverInterface> renderer = renderer_;
    if (!renderer)
        return Result::Failed;
    // Added to this call's own copy, so the next piece starts again from the sender's flags.
    if (mode_ == kModeHeldStates)
        flags += kModeFlag;
    if (newSegment_ && clock_)
        clock_->SetTimeIfUnset(time);
    const bool provider = ProvidesClock();
    // The first piece of a segment sets the clock outright and so cannot be late. If the clock
    // runs from another source, sound neither moves it nor is held.
    if (provider && newSegment_) {
        clock_->SetTime(time);
    } else if (provider) {
        // Whether sound that came after its time is cut depends on what follows it: later sound
        // would be pushed back by it, the stream's end would not. It is held (up to a piece of it)
        // until that is known.
        const bool late = clock_->GetTime() - time > kLateEnough;
        // Held sound goes out first, to keep the order, once the new piece is on time or both
        // together exceed one piece. With pieces of 24,000 bytes, 20,000 held and 8,000 more
        // coming late, the 20,000 are passed on and the 8,000 start a new hold.
        if (late_.size() > 0 && (!late || late_.size() + size > std::max(pieceBytes_, size)))
            PassLate(true);
        if (late) {
            // Time and flags are those of the first bytes held; what is appended later follows on
            // from them.
            if (late_.size() == 0) {
                lateTime_ = time;
                lateFlags_ = flags;
            }
            return late_.Append(data, size) ? Result::Ok : Result::Failed;
        }
    }
    const ResultCode result = PassOn(data, size, time, flags);
    // clock_ is tested again because SetClock may have removed it while the lock was let go.
    if (provider && clock_)
        FollowDevice(renderer.get());
    newSegment_ = 0;
    return result;
}

void MediaAudioManager::PassLate(bool skipPassed)
{
    if (late_.size() == 0)
        return;
    // A flush may empty the held sound while the renderer plays it unlocked.
    QuellarMemBlock piece;
    // The hold is emptied before the renderer is called, so the same sound cannot go out twice and
    // new late sound can start a fresh hold. If the copy fails, the held sound is lost.
    const bool copied = piece.InitCopy(late_.data(), late_.size());
    late_.Resize(0);
    const uint8_t* data = piece.data();
    int32_t size = piece.size();
    Ticks time = lateTime_;
    if (!copied || !renderer_ || !clock_ || (skipPassed && !SkipPassedAudio(data, size, time)))
        return;
    const QuellarPtr<MediaReceiverInterface> renderer = renderer_;
    PassOn(data, size, time, lateFlags_);
    if (ProvidesClock())
        FollowDevice(renderer.get());
}

// A device that ran dry leaves the clock ahead of the sound that comes next. Played from where the
// device stopped, that sound would pull the clock back by the gap, and with it the pictures and
// every later sound; the part whose time has passed is dropped instead.
bool MediaAudioManager::SkipPassedAudio(const uint8_t*& data, int32_t& size, Ticks& time) const
{
    // Example at a rate of 48,000 and 4 bytes a block: 24,000 bytes last 1,250,000 ticks. With the
    // clock 500,000 past their start, 2,400 blocks or 9,600 bytes are cut, 14,400 remain and
    // `time` moves up by 500,000. With the clock 1,250,000 or more past it nothing is left to play
    // and the answer is false.
    const Ticks late = clock_->GetTime() - time;
    if (late <= kLateEnough || sampleRate_ == 0 || blockAlign_ == 0 || size <= 0)
        return true;
    const uint64_t frames = static_cast<uint64_t>(size) / blockAlign_;
    const Ticks duration = static_cast<Ticks>(frames * 10'000'000 / sampleRate_);
    if (late >= duration)
        return false;
    const int32_t passed = AudioPieceBytes(late, sampleRate_, blockAlign_);
    data += passed;
    size -= passed;
    // Reckoned from the blocks really cut, not from `late`, so the new time fits the first block
    // left.
    time += static_cast<Ticks>(static_cast<uint64_t>(passed / blockAlign_) * 10'000'000 / sampleRate_);
    return size > 0;
}

// Callers make sure that clock_ is set and that this renderer is its source. A negative position
// leaves the clock alone.
void MediaAudioManager::FollowDevice(MediaReceiverInterface* renderer)
{
    const auto position = QueryAs<RendererPositionInterface>(renderer);
    const Ticks device = position ? position->GetRenderedTime() : -1;
    if (device < 0)
        return;
    const Ticks clockTime = clock_->GetTime();
    const Ticks distance = device > clockTime ? device - clockTime : clockTime - device;
    // With the default tolerance a distance of 2,000,000 ticks makes the clock jump to the device,
    // one of 400,000 moves it by 200,000, and one of 100,000 or less leaves it. Half the tolerance
    // takes over as the lower limit when a small tolerance is set.
    if (distance > clockTolerance_)
        clock_->SetTime(device);
    else if (distance > std::min(kCloseEnough, clockTolerance_ / 2))
        clock_->SetTime((device + clockTime) / 2);
}

ResultCode MediaAudioManager::PassOn(const uint8_t* data, int32_t size, Ticks time, uint32_t flags)
{
    if (flags & SampleFlags::EndOfStream)
        return Result::Ok;
    // The start alone is compared: a piece that begins before startTime_ is dropped whole, even if
    // it runs past it. A negative startTime_ turns the test off.
    if (startTime_ >= 0 && time < startTime_)
        return Result::Ok;
    // Written before the call, as the worker may judge the flow while the lock is let go.
    delivered_ = 1;
    lastDeliveredTime_ = time;
    return ReceiveUnlocked(lock(), renderer_, size ? data : nullptr, size, time, flags);
}

int32_t MediaAudioManager::RendererFlags() const
{
    // 0 for a renderer without this interface, which IsFlowing takes as not running dry and Flush
    // as no wish for a soft flush.
    const auto flags = QueryAs<StreamFlagsInterface>(renderer_);
    return flags ? flags->GetStreamFlags() : 0;
}

ResultCode MediaAudioManager::Flush()
{
    ObjectLock guard(lock());
    meter_.Reset();
    startTime_ = NoMediaTime;
    lastDeliveredTime_ = NoMediaTime;
    late_.Resize(0);
    // Lets the next piece set the clock anew. With delivered_ at 0, IsFlowing reports no underflow
    // in between.
    newSegment_ = 1;
    delivered_ = 0;
    if (!renderer_)
        return Result::Failed;
    if (ended_)
        return renderer_->Flush();
    const auto soft = QueryAs<SoftFlushInterface>(renderer_);
    const int32_t flags = RendererFlags();
    if (soft && QueryAs<StreamFlagsInterface>(renderer_)
        && (flags & (RendererFlags::WantsFades | RendererFlags::CanSoftFlush))) {
        // The fade is carried out by RunWorkerPass, so the thread has to exist.
        if (flags & RendererFlags::WantsFades)
            StartWorker();
        const Ticks fade = clock_ ? clock_->GetTransitionTime() : MediaTransPlaybackSync::kTransitionTime;
        // The shorter of the clock's transition time and the renderer's own value. A renderer that
        // refuses it gets the plain Flush below.
        const Ticks duration = std::min<Ticks>(fade, soft->GetSoftFlush());
        if (soft->SetSoftFlush(static_cast<int32_t>(duration)) >= 0)
            return Result::Ok;
    }
    return renderer_->Flush();
}

ResultCode MediaAudioManager::Disconnect()
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    newSegment_ = 0;
    late_.Resize(0);
    if (QuellarPtr<MediaReceiverInterface> renderer = std::move(renderer_)) {
        renderer->Disconnect();
        // The next node knows its stage by the stage's output view.
        const auto stage = QueryAs<MediaOutputConnectInterface>(renderer);
        if (nextNode_ && stage)
            nextNode_->RemoveStream(stage.get());
        dropped.Add(std::move(renderer));
    }
    return Result::Ok;
}

ResultCode MediaAudioManager::Open(MediaOutputConnectInterface* stream)
{
    // The log scope keeps a pointer to this, so it is declared outside the inner block. That block
    // ends before LogScopeEnd, so the lock is gone by then.
    int32_t result = Result::Failed;
    LogScope scope;
    LogScopeBegin(&scope, "Playback: AudioManaging..", "Playback: AudioManaged:", &result);
    {
        DeferredReleases dropped;
        ObjectLock guard(lock());
        if (mode_ == kModeNoAudio) {
            result = kRefusedInThisMode;
        } else if (nextNode_ && stream) {
            // Set for the length of this call alone. ConnectOutput and the output type methods
            // reach the stream's types through it, so outside Open they find none and
            // ConnectOutput fails.
            pendingUpstream_ = QuellarPtr<MediaOutputConnectInterface>(stream);
            result = nextNode_->AddStream(this);
            if (result >= 0)
                result = stream->ConnectOutput(static_cast<AudioHandlerInterface*>(this));
            if (result < 0)
                dropped.Add(std::move(renderer_));
            dropped.Add(std::move(pendingUpstream_));
        }
    }
    LogScopeEnd(&scope);
    return result;
}

ResultCode MediaAudioManager::ConnectOutput(MediaReceiverInterface* renderer)
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    QuellarPtr<MediaReceiverInterface> kept(renderer);
    std::swap(kept, renderer_);
    dropped.Add(std::move(kept));
    ResultCode result = Result::Failed;
    QuellarPtr<QuellarSmartArray> offered;
    if (renderer_ && pendingUpstream_) {
        if (const auto upstreamTypes = QueryAs<MediaOutputTypeInterface>(pendingUpstream_))
            upstreamTypes->GetOutputTypes(offered);
    }
    const int32_t count = offered ? static_cast<SmartCountInterface*>(offered.get())->Count() : 0;
    // Types are tried in the order the stream offers them and the first that connects is kept.
    // With no offer the result stays Failed and the renderer is given up again.
    for (int32_t i = 0; i < count && result < 0; ++i) {
        QuellarPtr<> element;
        offered->GetAt(element, i);
        const auto type = QueryAs<MediaFormatInterface>(element);
        result = mediaOps_->ConnectWithType(type.get(), renderer_.get(), pendingUpstream_.get());
        if (result >= 0) {
            QuellarPtr<MediaFormatInterface> chosen = type;
            std::swap(chosen, currentType_);
            dropped.Add(std::move(chosen));
        }
    }
    if (result < 0) {
        dropped.Add(std::move(renderer_));
        return Result::Failed;
    }
    ApplyVolume(volume_);
    return result;
}

QuellarPtr<MediaFormatInterface>& MediaAudioManager::GetOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (const auto upstreamTypes = QueryAs<MediaOutputTypeInterface>(pendingUpstream_))
        upstreamTypes->GetOutputType(out);
    return out;
}

ResultCode MediaAudioManager::SetOutputType(MediaFormatInterface* type)
{
    ObjectLock guard(lock());
    volumeApplied_ = 0;
    const auto upstreamTypes = QueryAs<MediaOutputTypeInterface>(pendingUpstream_);
    return upstreamTypes ? upstreamTypes->SetOutputType(type) : Result::Failed;
}

QuellarPtr<QuellarSmartArray>& MediaAudioManager::GetOutputTypes(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (const auto upstreamTypes = QueryAs<MediaOutputTypeInterface>(pendingUpstream_))
        upstreamTypes->GetOutputTypes(out);
    return out;
}

ResultCode MediaAudioManager::Connect(InterfaceView* nextNode)
{
    DeferredReleases dropped;
    QuellarPtr<MediaTransNodeInterface> kept = QueryAs<MediaTransNodeInterface>(nextNode);
    ObjectLock guard(lock());
    std::swap(kept, nextNode_);
    dropped.Add(std::move(kept));
    return Result::Ok;
}

ResultCode MediaAudioManager::SetClock(MediaClockInterface* clock)
{
    DeferredReleases dropped;
    QuellarPtr<MediaClockInterface> kept(clock);
    ObjectLock guard(lock());
    std::swap(kept, clock_);
    dropped.Add(std::move(kept));
    volumeApplied_ = 0;
    return Result::Ok;
}

QuellarPtr<>& MediaAudioManager::GetClockSource(QuellarPtr<>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    out = renderer_;
    return out;
}

int32_t MediaAudioManager::HasStarted()
{
    ObjectLock guard(lock());
    return newSegment_ ? 0 : 1;
}

bool MediaAudioManager::IsBehind() const
{
    if (lastDeliveredTime_ == NoMediaTime || !clock_)
        return false;
    return lastDeliveredTime_ < clock_->GetTime();
}

int32_t MediaAudioManager::IsBehindClock()
{
    ObjectLock guard(lock());
    return IsBehind() ? 1 : 0;
}

void MediaAudioManager::AddUnderflow(int32_t value)
{
    if (stateObject_)
        stateObject_->AddLack3(value);
}

ResultCode MediaAudioManager::SetClockUser(InterfaceView* stateObject)
{
    DeferredReleases dropped;
    QuellarPtr<DataLackStateInterface> kept = QueryAs<DataLackStateInterface>(stateObject);
    ObjectLock guard(lock());
    // Taken back before the swap, because AddUnderflow works on stateObject_. underflowReported_
    // stays set, so an object attached later starts with the +1 that the worker's next -1 will
    // match.
    if (!kept && underflowReported_)
        AddUnderflow(-1);
    std::swap(kept, stateObject_);
    dropped.Add(std::move(kept));
    if (stateObject_) {
        if (underflowReported_)
            AddUnderflow(1);
        StartWorker();
    }
    return Result::Ok;
}

ResultCode MediaAudioManager::SetMode(int32_t mode)
{
    ObjectLock guard(lock());
    mode_ = mode;
    return Result::Ok;
}

QuellarPtr<>& MediaAudioManager::GetNothing(QuellarPtr<>& out)
{
    out = nullptr;
    return out;
}

ResultCode MediaAudioManager::SetStartTime(Ticks time)
{
    ObjectLock guard(lock());
    startTime_ = time;
    return Result::Ok;
}

bool MediaAudioManager::IsFlowing() const
{
    // Before the first piece, after the end, during a hold or without a clock, a short queue is no
    // underflow.
    if (!delivered_ || ended_ || hold_ || !clock_ || lastDeliveredTime_ == NoMediaTime)
        return true;
    // Example: with the clock at 100,000,000, a last piece starting at 103,000,000 is 300 ms ahead
    // and enough. One at 101,000,000 is only 100 ms ahead, so the renderer is asked, and underflow
    // needs both of its queue flags.
    if (!(lastDeliveredTime_ - kUnderflowMargin < clock_->GetTime()))
        return true;
    const int32_t runningDry = RendererFlags::QueueLow | RendererFlags::QueueShort;
    return (RendererFlags() & runningDry) != runningDry;
}

int32_t MediaAudioManager::IsAudioFlowing()
{
    ObjectLock guard(lock());
    return IsFlowing() ? 1 : 0;
}

ResultCode MediaAudioManager::SetHold(uint8_t hold)
{
    ObjectLock guard(lock());
    hold_ = hold;
    return Result::Ok;
}

ResultCode MediaAudioManager::SetStallTimeout(int32_t ms)
{
    ObjectLock guard(lock());
    stallTimeout_ = static_cast<Ticks>(ms) * kTicksPerMs;
    return Result::Ok;
}

int32_t MediaAudioManager::IsFed()
{
    ObjectLock guard(lock());
    if (state_ != 2)
        return 1;
    const Ticks now = services()->GetTime();
    // If no sound has come yet, the timeout starts to count with this first question.
    if (lastPlayingArrival_ == NoMediaTime)
        lastPlayingArrival_ = now;
    const Ticks since = now > lastPlayingArrival_ ? now - lastPlayingArrival_ : lastPlayingArrival_ - now;
    return since > stallTimeout_ ? 0 : 1;
}

ResultCode MediaAudioManager::SetState(int32_t state)
{
    ObjectLock guard(lock());
    state_ = state;
    // -1 passes nothing on, as for state 0. Pausing and Resuming keep the renderer playing, since
    // the worker fades its volume while the clock is in them.
    int32_t rendererState = -1;
    if (state == 1 || state == 3 || state == 4)
        rendererState = 1;
    else if (state == 2 || state == ClockState::Pausing || state == ClockState::Resuming)
        rendererState = 2;
    else if (state == 6)
        rendererState = 6;
    if (rendererState >= 0) {
        if (const auto target = QueryAs<MediaStateInterface>(renderer_))
            target->SetState(rendererState);
    }
    return Result::Ok;
}

int32_t MediaAudioManager::GetState()
{
    ObjectLock guard(lock());
    return state_;
}

int32_t MediaAudioManager::GetStreamFlags()
{
    ObjectLock guard(lock());
    return RendererFlags();
}

void MediaAudioManager::ApplyVolume(int32_t volume)
{
    if (const auto target = QueryAs<VolumeInterface>(renderer_))
        target->SetVolume(volume);
}

ResultCode MediaAudioManager::SetVolume(int32_t volume)
{
    if (volume < 0 || volume > 100)
        return Result::Failed;
    ObjectLock guard(lock());
    volume_ = volume;
    volumeApplied_ = 0;
    ApplyVolume(volume);
    return Result::Ok;
}

int32_t MediaAudioManager::GetVolume()
{
    ObjectLock guard(lock());
    return volume_;
}

void MediaAudioManager::StartWorker()
{
    // Both callers hold the lock, so two threads cannot be started at once. After a failed create
    // thread_ stays null and the next call tries again.
    if (thread_)
        return;
    thread_ = Create<SimpleThreadOnThread>();
    if (!thread_)
        return;
    thread_->Start(this, "MediaAudioManager");
    thread_->SetPriority(kPriority);
}

// Answers whether a fade is still running, which OnThread turns into a short sleep instead of a
// long one.
bool MediaAudioManager::RunWorkerPass()
{
    ObjectLock guard(lock());
    if (!clock_ || !renderer_)
        return false;
    const int32_t clockState = clock_->GetState();
    if (clockState == ClockState::Playing) {
        if (!volumeApplied_) {
            ApplyVolume(volume_);
            volumeApplied_ = 1;
        }
        if (stateObject_) {
            const uint8_t underflow = IsFlowing() ? 0 : 1;
            // Only changes are reported, so over many passes each +1 is followed by one -1.
            if (underflow != underflowReported_)
                AddUnderflow(underflow ? 1 : -1);
            underflowReported_ = underflow;
        }
        return false;
    }
    if (clockState != ClockState::Pausing && clockState != ClockState::Resuming)
        return false;
    const Ticks elapsed = clock_->GetTransitionElapsed();
    const Ticks total = clock_->GetTransitionTime();
    if (total <= 0)
        return false;
    const Ticks share = clockState == ClockState::Pausing ? total - elapsed : elapsed;
    // Example: with volume_ 80 and 500,000 of 2,000,000 ticks elapsed, Pausing gives 80 *
    // 1,500,000 / 2,000,000 = 60 and Resuming gives 20.
    ApplyVolume(static_cast<int32_t>(static_cast<int64_t>(volume_) * share / total));
    // The renderer now has a faded volume; clearing this makes the first pass in Playing restore
    // volume_.
    volumeApplied_ = 0;
    return elapsed < total;
}

int32_t MediaAudioManager::OnThread(SimpleThreadOnThread*, int32_t phase)
{
    if (phase == kPhaseFinal)
        return kStop;
    const bool fading = RunWorkerPass();
    // The sleep comes after RunWorkerPass has let the lock go, so it holds up no caller.
    services()->Sleep(fading ? 1 : 100);
    return kAgain;
}

QuellarPtr<QuellarUString>& MediaAudioManager::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    std::u16string text;
    ObjectLock guard(lock());
    if (IsBehind())
        text += u" Underflow! ";
    if (lastDeliveredTime_ != NoMediaTime) {
        text += u" Time: ";
        AppendDecimal(text, lastDeliveredTime_ / kTicksPerMs);
        text += u" ms";
    }
    if (meter_.HasSpan()) {
        QuellarPtr<QuellarUString> rates;
        meter_.ToUString(rates);
        text += u" ";
        if (rates)
            text.append(rates->text(), rates->length());
    }
    UString::FromText(out, text.data(), static_cast<int32_t>(text.size()));
    return out;
}

} // namespace quellar
