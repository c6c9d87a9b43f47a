/*
 * Queues decoded video pictures and passes them downstream when the media clock says they are due,
 * dropping some when playback runs late. Samples enter through Receive, which adopts the pool
 * frame they were decoded into or copies them, and Present then chooses between waiting, dropping
 * and Deliver. A worker thread runs PausedPass or RunningPass to repaint and, while hyper_ is set,
 * to work off the queue. Both sides share the queue, pool, kept still and pacing counters under
 * one lock, which is given up during waits. Flush resets this state for a new segment.
 */
#include "mediaproc/video/MediaVideoManager.h"
#include "mediaproc/video/VideoManagerSupport.h"

#include "kernel/geometry/ImageSurfaceInterface.h"
#include "kernel/log/KernelLog.h"
#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "media/stage/DeferredReleases.h"
#include "media/stage/LogScope.h"
#include "media/stage/OutputPath.h"
#include "media/stage/StageList.h"
#include "media/types/FormatBlocks.h"
#include "media/types/MediaGuid.h"
#include "mediaproc/convert/ConverterChainInterfaces.h"
#include "media/types/PictureGeometry.h"
#include "mediaproc/convert/Rgb32Picture.h"
#include "services/platform/PlayerSettingsInterface.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

namespace quellar {

using namespace video_manager;

namespace {

// Largest gap in ticks at which the kept still counts as near a new sample; a gap of exactly this
// size is still near.
constexpr Ticks kStillDistance = 50'000'000;
constexpr int32_t kIdleWaitMs = 100;
constexpr int32_t kShortWaitMs = 10;
// With kShortWaitMs this limits WaitForAudio to ten waits of 10 ms, so about 100 ms for one
// sample.
constexpr int32_t kAudioWaitTries = 10;
constexpr int32_t kFreeFramesKept = 2;
constexpr uint32_t kFlag4 = 0x4;
constexpr uint32_t kColourFlags = 0x10101;
constexpr uint32_t kChainHyper = 16;
constexpr uint32_t kOpaqueBlack = 0xFF000000u;

struct PacingSettings {
    Ticks period = VideoTimingConstants::kDefaultPeriod;
    // While hyper_ is set, Receive holds its caller back once the queue is longer than this.
    int32_t queueLimit = 4;
};

// The defaults stand when the settings object cannot be created or has no tuning to give.
PacingSettings ReadPacingSettings()
{
    PacingSettings settings;
    const auto player = Create<PlayerSettingsInterface>();
    if (const PlayerTuning* tuning = player ? player->GetTuning() : nullptr) {
        settings.period = tuning->videoFrameTime;
        settings.queueLimit = tuning->videoMode;
    }
    return settings;
}

} // namespace

// Yields a frame with its buffer in place or null. Null covers a size that SizeFits rejects, a
// failed allocation and a failed Place, so callers need a single check.
VideoFrameSample* VideoFrameSample::Make(int32_t size)
{
    if (!SizeFits(size))
        return nullptr;
    auto* frame = new (std::nothrow) VideoFrameSample;
    if (frame && !frame->Place(size, true)) {
        frame->Destroy();
        return nullptr;
    }
    return frame;
}

MediaVideoManager::MediaVideoManager()
    : VideoHandlerInterface(ownRefBlock())
    , MediaOutputConnectInterface(ownRefBlock())
    , MediaOutputTypeInterface(ownRefBlock())
    , MediaTransConnectInterface(ownRefBlock())
    , MediaStateInterface(ownRefBlock())
    , VideoSnapshotInterface(ownRefBlock())
    , RendererInfoInterface(ownRefBlock())
    , FrameDropAdvisorInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , MediaReceiverExInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , systemInfo_(Create<SystemInfoInterface>())
    , mediaOps_(Create<MediaOpsInterface>())
    , typeConstructor_(Create<MediaTypeConstructorInterface>())
    , signal_(Create<PlatformSignalInterface>())
{
    const PacingSettings settings = ReadPacingSettings();
    timing_ = VideoTimingConstants::From(settings.period);
    queueLimit_ = settings.queueLimit;
    // Started last, because the worker can enter OnThread at once and its passes read timing_ and
    // the objects created above.
    thread_ = Create<SimpleThreadOnThread>();
    if (thread_)
        thread_->Start(this, "MediaVideoManager");
}

MediaVideoManager::~MediaVideoManager()
{
    // The worker holds no reference to the manager: releasing it here waits for its last pass,
    // which still finds every member alive.
    thread_ = nullptr;
    SetClockUser(nullptr);
}

// Several ids share a view. kAnyInterfaceId leads to one fixed view, so two pointers can be
// compared for identity by asking both for it, as IsClockMaster does with other objects.
InterfaceView* MediaVideoManager::QueryInterface(InterfaceId id)
{
    switch (id) {
    case kAnyInterfaceId:
    case MediaInterfaceIds::MediaFilter:
    case MediaStageInterface::kId:
    case MediaStreamHandlerInterface::kId:
    case VideoHandlerInterface::kId:
        return static_cast<VideoHandlerInterface*>(this);
    case MediaOutputConnectInterface::kId:
    case MediaOutputConnectInterface::kAltId:
        return static_cast<MediaOutputConnectInterface*>(this);
    case MediaOutputTypeInterface::kId:
        return static_cast<MediaOutputTypeInterface*>(this);
    case MediaTransConnectInterface::kId:
        return static_cast<MediaTransConnectInterface*>(this);
    case MediaStateInterface::kId:
        return static_cast<MediaStateInterface*>(this);
    case VideoSnapshotInterface::kId:
        return static_cast<VideoSnapshotInterface*>(this);
    case RendererInfoInterface::kId:
        return static_cast<RendererInfoInterface*>(this);
    case MediaPositionInterface::kId:
    case FrameDropAdvisorInterface::kId:
        return static_cast<FrameDropAdvisorInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    case MediaReceiverInterface::kId:
    case MediaNodeInterface::kId:
    case MediaReceiverExInterface::kId:
        return static_cast<MediaReceiverExInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// --- Pool and frames ---

VideoFrameSample* MediaVideoManager::GetFrame(int32_t size)
{
    // Reuses the first pool frame whose Reallocate accepts the size and otherwise adds a new one.
    // The pool keeps its own reference, so a caller that stores the frame wraps the returned
    // pointer in a Frame. Null means that no frame could be made.
    VideoFrameSample* chosen = nullptr;
    for (const Frame& frame : pool_) {
        if (frame->Reallocate(size)) {
            chosen = frame.get();
            chosen->time = 0;
            chosen->flags = 0;
            break;
        }
    }
    if (!chosen) {
        chosen = VideoFrameSample::Make(size);
        if (!chosen)
            return nullptr;
        pool_.emplace_back(chosen);
    }
    chosen->SetMediaType(inputType_.get());
    poolPeak_ = std::max(poolPeak_, static_cast<int32_t>(pool_.size()));
    return chosen;
}

// Copies the data, so the result does not depend on the sender's buffer afterwards. With fromPool
// false the frame stays out of pool_, and neither TrimPool nor the pool search in Receive sees it.
// The result is empty when no frame could be had.
MediaVideoManager::Frame MediaVideoManager::MakeFrame(const uint8_t* data, int32_t size, Ticks time, uint32_t flags,
    bool fromPool)
{
    Frame frame(fromPool ? GetFrame(size) : VideoFrameSample::Make(size));
    if (!frame)
        return frame;
    frame->time = time;
    frame->flags = flags;
    frame->SetMediaType(inputType_.get());
    std::memmove(frame->GetData(), data, static_cast<size_t>(size));
    return frame;
}

bool MediaVideoManager::IsHeldElsewhere(VideoFrameSample* frame) const
{
    // The queue holds one reference and the pool, for a pool frame, another.
    const bool pooled = std::any_of(pool_.begin(), pool_.end(), [frame](const Frame& f) { return f.get() == frame; });
    // A pool frame with a count of 2 is held just by queue and pool; a count of 3 means someone
    // else, such as the decoder, still has it. For a frame outside the pool the limit is 1.
    return frame->referenceCount() > (pooled ? 2 : 1);
}

// Needs a non-empty queue. Once the outside holder has let go, the flag is cleared in the frame
// itself, so later reads see the picture as free too.
uint32_t MediaVideoManager::HeadFlags()
{
    VideoFrameSample* head = queue_.front().get();
    if (!IsHeldElsewhere(head))
        head->flags &= ~VideoFrameFlags::HeldElsewhere;
    return head->flags;
}

void MediaVideoManager::RemoveQueueHead()
{
    queue_.erase(queue_.begin());
}

void MediaVideoManager::TrimPool()
{
    // Captured by reference because erase_if may copy its predicate. Frames in use are kept
    // whatever their number and do not count: with five free frames, the first two stay and three
    // go.
    int32_t free = 0;
    std::erase_if(pool_, [&free](const Frame& frame) { return !frame->IsInUse() && ++free > kFreeFramesKept; });
}

bool MediaVideoManager::WaitUnlocked(int32_t ms)
{
    // The lock is open for the whole wait, so the other thread can change the state, the queue or
    // the pool. Callers must read these again afterwards. Without signal_ the lock is merely
    // opened and retaken.
    ScopedUnlock unlocked(lock());
    if (signal_)
        signal_->Wait(ms);
    return true;
}

// --- Pacing ---

bool MediaVideoManager::IsClockMaster() const
{
    InterfaceView* master = clock_ ? clock_->GetClockSource() : nullptr;
    // Pointers to two views of one object can differ, so both sides are asked for the same id
    // before they are compared.
    return master && downstream_ && master->QueryInterface(kAnyInterfaceId) == downstream_->QueryInterface(kAnyInterfaceId);
}

// Returns the milliseconds to wait, or 0 once the picture has been dealt with, whether shown or
// dropped. On a wait no pacing counter has moved, so the caller can offer the same picture again.
int32_t MediaVideoManager::Present(MediaFormatInterface* type, const uint8_t* data, int32_t size, Ticks time,
    uint32_t flags, VideoFrameSample* frame)
{
    currentFrameTime_ = time;
    // Positive means the picture is early, negative that it is late. It stays 0 without a clock,
    // for an untimed sample, in OnArrival mode and for a secondary in Loose mode, so such pictures
    // are not held back by the clock.
    Ticks lead = 0;
    const bool loose = timingMode_ == VideoTimingMode::Loose;
    if (clock_ && timingMode_ != VideoTimingMode::OnArrival && !(flags & SampleFlags::NoTime) && !(IsSecondary() && loose))
        lead = time - clock_->GetTime();
    const Ticks now = clock_ ? clock_->GetSystemTime() : services()->GetTime();
    turbo_ = 0;
    if (loose) {
        if (IsSecondary() || IsClockMaster())
            turbo_ = 1;
        else
            lead = LooseLead(lead);
    }
    if (observer_)
        observer_->Update();
    // hold_ stops even a picture that is due, and turbo_ lets an early one through.
    if (hold_ || (lead > 0 && !turbo_))
        return PresentWaitMs(lead);

    bool drop = false;
    if (timingMode_ == VideoTimingMode::Clocked || timingMode_ == VideoTimingMode::ClockedToo) {
        // Each picture adds dropRate_ to the debt, and a full kWholeFrame of debt costs one
        // picture. At a rate of a quarter of kWholeFrame, four pictures build up the debt and the
        // next is dropped. The test uses the debt of earlier pictures; this one's lateness changes
        // just the rate.
        drop = dropDebt_ >= kWholeFrame;
        dropRate_ = NextDropRate(dropRate_, -lead, timing_);
    } else {
        dropDebt_ = 0;
        dropRate_ = 0;
    }
    Delivery how;
    how.repeat = (flags & VideoFrameFlags::HeldElsewhere) != 0;
    how.flag4 = (flags & kFlag4) != 0;
    if (drop) {
        dropDebt_ -= kWholeFrame;
        troubles_ += kTroubleStep;
        ++skipped_;
        // With notPlanar_ set, a dropped picture still goes to Deliver, but it counts as skipped
        // and leaves the refresh times alone.
        if (notPlanar_)
            Deliver(type, data, size, time, frame, how);
    } else {
        Deliver(type, data, size, time, frame, how);
        if (++shown_ == 1)
            LogFirstPicture(time, flags);
        lastRefresh_ = now;
        if (!(flags & SampleFlags::NoTime))
            lastTimedPresentation_ = now;
    }
    // A shown picture takes one kWholeFrame off, down to kMinTroubles. A dropped one has added
    // kTroubleStep first.
    troubles_ = std::max(troubles_ - kWholeFrame, kMinTroubles);
    dropDebt_ += dropRate_;
    return 0;
}

int32_t MediaVideoManager::PresentHead()
{
    if (queue_.empty())
        return 0;
    // This reference keeps the picture alive during Present, even if the queue lets go of it.
    const Frame head = queue_.front();
    const uint32_t flags = HeadFlags();
    const int32_t wait = Present(head->mediaType(), head->GetData(), head->GetLength(), head->time, flags, head.get());
    // A picture that must wait stays at the head for the next try. The head is compared again so
    // that a queue changed in the meantime does not lose a different picture.
    if (wait == 0 && !queue_.empty() && queue_.front() == head)
        RemoveQueueHead();
    return wait;
}

int32_t MediaVideoManager::RunQueue()
{
    while (!queue_.empty()) {
        const uint32_t flags = HeadFlags();
        const auto queued = queue_.size();
        // A free head is due once a second picture stands behind it, so one picture stays queued.
        // A head still held elsewhere waits until four are queued, which leaves up to three.
        const bool due = (!(flags & VideoFrameFlags::HeldElsewhere) && queued >= 2) || queued >= 4;
        if (!due)
            return 0;
        if (const int32_t wait = PresentHead())
            return wait;
    }
    return 0;
}

// Describes sending a picture again for a repaint, so repeat is set whatever the frame's own flags
// say. A null frame is allowed and leaves transparent and flag4 as they are by default.
MediaVideoManager::Delivery MediaVideoManager::FrameDelivery(const VideoFrameSample* frame, bool paused,
    bool uncounted) const
{
    Delivery how;
    how.repeat = true;
    how.paused = paused;
    how.uncounted = uncounted;
    if (frame) {
        how.transparent = (frame->flags & VideoFrameFlags::Transparent) != 0;
        how.flag4 = (frame->flags & kFlag4) != 0;
    }
    return how;
}

ResultCode MediaVideoManager::Deliver(MediaFormatInterface* type, const uint8_t* data, int32_t size, Ticks time,
    VideoFrameSample* frame, const Delivery& how)
{
    if (!downstream_)
        return Result::Failed;
    ResultCode result = Result::Failed;
    // The type goes down first, so that the receiver knows the layout of the data that follows.
    // typeSent_ changes just on success, so after a refusal the next picture tries again.
    if (type && (!typeSent_ || mediaOps_->CompareFormats(type, typeSent_.get()) < 0)) {
        result = downstream_->SetInputType(type);
        if (result >= 0) {
            typeSent_.Assign(type);
            UpdateOSDType();
        }
    }
    uint32_t flags = 0;
    if (how.repeat)
        flags |= VideoFrameFlags::HeldElsewhere;
    if (how.paused)
        flags |= VideoFrameFlags::PausedRepeat;
    if (how.transparent)
        flags |= VideoFrameFlags::Transparent;
    if (how.flag4)
        flags |= kFlag4;
    deliveredOnce_ = 1;

    bool overlayHeld = false;
    if (osd_) {
        if (osd_->IsHardwareOverlay())
            overlayHeld = osd_->GetOverlayValue() != 0;
        if (osdReceiver_ && !how.noOSD && notPlanar_)
            osdReceiver_->Receive(data, size, time, flags);
    }
    // An uncounted repaint ends here when notPlanar_ is set: the OSD receiver above may have had
    // the data, the downstream receiver does not get it.
    if (notPlanar_ && how.uncounted)
        return result;
    // While the overlay has a value, the picture is swallowed and reported as Ok. With notPlanar_
    // set the block outlasts the overlay: overlayHold_ keeps swallowing pictures until one arrives
    // with kFlag4.
    if (overlayHeld) {
        if (notPlanar_)
            overlayHold_ = 1;
        return Result::Ok;
    }
    if (overlayHold_) {
        if (!(flags & kFlag4))
            return Result::Ok;
        overlayHold_ = 0;
    }
    if (size > 0) {
        if (frame && downstreamSamples_) {
            // The sample path hands over the frame itself, so its data pointer must first name the
            // bytes of this delivery.
            frame->SetData(const_cast<uint8_t*>(data));
            result = downstreamSamples_->ReceiveSample(frame, time, flags);
        } else {
            result = downstream_->Receive(data, size, time, flags);
        }
        // PausedPass reads a count of 0 as no picture delivered since the flush, so repaints must
        // not raise it.
        if (!how.uncounted)
            ++delivered_;
    }
    return result;
}

// The first picture of a run and of each seek, with its time where it has one: where the stream
// was taken up.
void MediaVideoManager::LogFirstPicture(Ticks time, uint32_t flags)
{
    std::u16string line = u"[VideoManager] First picture shown";
    if (!(flags & SampleFlags::NoTime) && time != NoMediaTime) {
        line += u": ";
        AppendDecimal(line, time / kTicksPerMs);
        line += u" ms";
    }
    LogLine(line.c_str());
}

void MediaVideoManager::NoteSegmentTime(Ticks time, uint32_t flags)
{
    if ((flags & SampleFlags::NoTime) || !clock_)
        return;
    // Any timed picture may start an unset clock, but just the first one of a segment may move a
    // clock that already runs, and only if downstream is its source. An untimed picture leaves
    // newSegment_ set for the next timed one.
    clock_->SetTimeIfUnset(time);
    if (!newSegment_)
        return;
    LogLine(u"[VideoManager] New segment started");
    if (IsClockMaster())
        clock_->SetTime(time);
    newSegment_ = 0;
}

// A queued picture wins over the still, and repeatableOnly does not apply to it. The pointer is
// borrowed, so callers wrap it in a Frame before they deliver it.
VideoFrameSample* MediaVideoManager::PeekNextFrame(bool repeatableOnly) const
{
    if (!queue_.empty())
        return queue_.front().get();
    if (!still_ || (repeatableOnly && !(still_->flags & VideoFrameFlags::Repeatable)))
        return nullptr;
    return still_.get();
}

// A secondary repaints whenever it has a receiver. Otherwise the receiver or the OSD must offer
// FilterReadyInterface and report that it is not ready; one without that interface asks for
// nothing.
bool MediaVideoManager::NeedsRepaint() const
{
    if (!downstream_)
        return false;
    if (IsSecondary())
        return true;
    if (const auto change = QueryAs<FilterReadyInterface>(downstream_); change && !change->IsReady())
        return true;
    const auto osdChange = QueryAs<FilterReadyInterface>(osd_);
    return osdChange && !osdChange->IsReady();
}

void MediaVideoManager::MakeColourFrame(uint32_t argb, bool managerMade)
{
    QuellarPtr<VideoFormatInterface> format;
    if (inputType_)
        typeConstructor_->GetVideoFormat(format, inputType_.get());
    const VideoPictureRecord* picture = format ? format->GetRecord() : nullptr;
    if (!picture)
        return;
    // The planes described by the record must fit in frameSize, because the three fills below
    // write by its offsets and sizes.
    const int64_t needed = PictureBytesNeeded(*picture);
    if (needed <= 0 || needed > picture->frameSize)
        return;
    VideoFrameSample* frame = GetFrame(picture->frameSize);
    if (!frame)
        return;
    const uint32_t yuv = ArgbToYuv(argb);
    uint8_t* bytes = frame->GetData();
    // The packed colour holds Y in its lowest byte, U in the next and V in the third; each fills
    // one plane.
    std::memset(bytes, static_cast<int>(yuv & 0xFF), static_cast<size_t>(picture->ySize));
    std::memset(bytes + picture->uOffset, static_cast<int>((yuv >> 8) & 0xFF), static_cast<size_t>(picture->chromaSize));
    std::memset(bytes + picture->vOffset, static_cast<int>((yuv >> 16) & 0xFF), static_cast<size_t>(picture->chromaSize));
    frame->time = 0;
    frame->flags = kColourFlags;
    if (managerMade)
        frame->flags |= VideoFrameFlags::ManagerColour;
    if ((argb >> 24) == 0)
        frame->flags |= VideoFrameFlags::Transparent;
    frame->SetMediaType(inputType_.get());
    // Takes the place of the queue head if there is one, so the number of queued pictures stays
    // the same, and otherwise becomes the still.
    if (!queue_.empty())
        queue_.front() = Frame(frame);
    else
        still_ = Frame(frame);
}

void MediaVideoManager::UpdateOSDType()
{
    LogLine(u"[VideoManager] Updating OSD Type..");
    LogLine(u"[VideoManager] Updated OSD Type");
}

void MediaVideoManager::RefreshWithoutFrame(Ticks time, bool paused)
{
    // Before the first delivery a black picture is just stored, and a later pass can find it
    // through PeekNextFrame. After that, the size of 0 makes Deliver skip the picture data and go
    // through its type and OSD steps alone.
    if (!deliveredOnce_) {
        MakeColourFrame(kOpaqueBlack, true);
        return;
    }
    Deliver(typeSent_.get(), nullptr, 0, time, nullptr, FrameDelivery(nullptr, paused, true));
}

// --- Worker ---

int32_t MediaVideoManager::OnThread(SimpleThreadOnThread*, int32_t phase)
{
    if (phase != kPhaseRunning)
        return kSleep;
    // Held for the whole pass, including the calls downstream, except inside WaitUnlocked.
    ObjectLock guard(lock());
    if (state_ == 0) {
        WaitUnlocked(kIdleWaitMs);
        return kAgain;
    }
    if (!downstream_)
        return kSleep;
    if (IsPausedLike(state_))
        return PausedPass();
    if (IsRunning(state_))
        return RunningPass();
    return kSleep;
}

int32_t MediaVideoManager::PausedPass()
{
    // Here a paused queue is cut to its head, and the still goes too, since PeekNextFrame would
    // prefer the head anyway.
    if (timingMode_ == VideoTimingMode::Loose && !queue_.empty()) {
        queue_.resize(1);
        still_ = nullptr;
    }
    const Ticks now = clock_ ? clock_->GetSystemTime() : services()->GetTime();
    bool repaint = refreshRequest_ || newSegment_ || refreshAndDrop_;
    // Explicit requests act at once, while the receivers are asked at most once a period.
    if (!repaint && (lastRefresh_ == NoMediaTime || now - lastRefresh_ >= timing_.period))
        repaint = NeedsRepaint();

    bool countedOnce = false;
    if (!queue_.empty()) {
        if (notPlanar_) {
            // The first picture after a flush must appear even while paused. It is delivered as a
            // counted picture and then leaves the queue, whereas a plain repaint leaves its
            // picture queued.
            if (delivered_ == 0) {
                countedOnce = true;
                repaint = true;
            }
        } else if (queue_.size() >= 2 && (queue_.front()->flags & VideoFrameFlags::ManagerColour)) {
            // A colour made by the manager is a placeholder, so it gives way as soon as another
            // picture stands behind it.
            RemoveQueueHead();
            repaint = true;
        }
    }
    if (!repaint || state_ == ClockState::Holded || hold_)
        return kSleep;

    const Frame frame(PeekNextFrame(false));
    if (!frame) {
        RefreshWithoutFrame(timing_.period, true);
        return kSleep;
    }
    // Steps by whole periods to keep an even beat, and jumps to now when more than one period
    // behind. With a period of 40 and a last refresh at 100, a pass at 150 records 140, but one at
    // 190 records 190.
    lastRefresh_ = lastRefresh_ == NoMediaTime ? now : lastRefresh_ + timing_.period;
    if (now - lastRefresh_ > timing_.period)
        lastRefresh_ = now;
    if (!(frame->flags & SampleFlags::NoTime))
        lastTimedPresentation_ = now;
    NoteSegmentTime(frame->time, frame->flags);
    Deliver(frame->mediaType(), frame->GetData(), frame->GetLength(), frame->time, frame.get(),
        FrameDelivery(frame.get(), state_ == ClockState::Paused, !countedOnce));
    if (countedOnce && !queue_.empty() && queue_.front() == frame)
        RemoveQueueHead();
    if (refreshAndDrop_ && !queue_.empty()) {
        RemoveQueueHead();
        refreshAndDrop_ = 0;
    }
    // Cleared after the delivery, so the early returns above leave the requests standing for a
    // later pass.
    refreshRequest_ = 0;
    newSegment_ = 0;
    return kSleep;
}

int32_t MediaVideoManager::RunningPass()
{
    // With hyper_ set the worker shows the queued pictures. If it removed some, the pass starts
    // over before any repaint is considered.
    if (hyper_) {
        const auto before = queue_.size();
        RunQueue();
        if (queue_.size() != before)
            return kAgain;
    }
    const int32_t waitMs = hyper_ ? kShortWaitMs : kIdleWaitMs;
    const Frame frame(PeekNextFrame(true));
    const Ticks now = clock_ ? clock_->GetSystemTime() : services()->GetTime();
    // Shortly after a timed picture, repaints are spaced out to four periods. With a period of 40
    // ms, a picture shown 200 ms ago lies within the 320 ms limit, so the next repaint waits until
    // 160 ms after the last.
    const bool recent = lastTimedPresentation_ != NoMediaTime && now - lastTimedPresentation_ <= timing_.eightPeriods;
    const Ticks period = recent ? timing_.fourPeriods : timing_.period;
    if (hold_ || (lastRefresh_ != NoMediaTime && now - lastRefresh_ <= period)) {
        WaitUnlocked(waitMs);
        return kAgain;
    }
    lastRefresh_ = lastRefresh_ == NoMediaTime ? now : lastRefresh_ + period;
    if (now - lastRefresh_ > period)
        lastRefresh_ = now;
    if (!NeedsRepaint() && !refreshRequest_)
        return kSleep;
    if (!frame) {
        RefreshWithoutFrame(lastRefresh_, false);
        return kSleep;
    }
    NoteSegmentTime(frame->time, frame->flags);
    Deliver(frame->mediaType(), frame->GetData(), frame->GetLength(), frame->time, frame.get(),
        FrameDelivery(frame.get(), false, true));
    refreshRequest_ = 0;
    return kAgain;
}

// --- Samples ---

ResultCode MediaVideoManager::Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    ObjectLock guard(lock());
    if (flags & SampleFlags::EndOfStream) {
        if (readiness_)
            readiness_->SetEnded(1);
        // Every queued picture is shown: a reference picture the decoder still holds waits in
        // the queue for later ones, and at the end none come.
        while (IsRunning(state_) && !queue_.empty()) {
            // The wait opens the lock, so a stop or a flush can end this loop through the
            // conditions above.
            if (const int32_t wait = PresentHead())
                WaitUnlocked(wait);
        }
        return Result::Ok;
    }
    meter_.Add(size, false, NoMediaTime);
    if (data && size > 0 && !(flags & SampleFlags::Skip)) {
        // Flush leaves the old still in place, so there is something to repaint with until the
        // first new sample arrives here.
        if (dropStillOnNextSample_) {
            still_ = nullptr;
            dropStillOnNextSample_ = 0;
        }
        lastArrival_ = services()->GetTime();

        // The decoder decoded into a frame it got from Request4. The whole sample must lie in
        // the frame: a frame that merely contains the start address would be read past its end.
        bool placed = false;
        for (const Frame& frame : pool_) {
            const uint8_t* begin = frame->GetBufferStart();
            if (!frame->Contains(data) || data + size > begin + frame->capacity())
                continue;
            frame->SetLength(size);
            // The picture may start past the beginning of the buffer, so its address is stored
            // with the frame. The queue then shares the pool's frame without a copy.
            frame->SetData(const_cast<uint8_t*>(data));
            frame->time = start;
            frame->flags = flags;
            frame->SetMediaType(inputType_.get());
            queue_.push_back(frame);
            placed = true;
            break;
        }
        if (placed)
            directSeen_ = 1;
        else
            copiedSeen_ = 1;

        // When every sample since the flush came in pool frames and the pool has held at least
        // two, no separate still is kept. A single copied sample brings it back until the next
        // flush.
        if (directSeen_ && poolPeak_ >= 2 && !copiedSeen_) {
            still_ = nullptr;
        } else {
            const bool near = still_ && still_->time != NoMediaTime && start != NoMediaTime
                && (still_->time > start ? still_->time - start : start - still_->time) <= kStillDistance;
            // Copying each sample would be costly, so the still is renewed for a repeatable
            // picture or when it is not near. With a still at 10,000,000, a start of 60,000,000
            // keeps it and 60,000,001 replaces it. A missing time on either side counts as not
            // near.
            if ((flags & VideoFrameFlags::Repeatable) || !near) {
                still_ = nullptr;
                still_ = MakeFrame(data, size, start, flags | VideoFrameFlags::HeldElsewhere, false);
            }
        }

        if (!(IsPausedLike(state_) && timingMode_ == VideoTimingMode::Loose)) {
            // Each wait opens the lock and the state may change from paused to running or back, so
            // every turn decides afresh.
            for (;;) {
                if (IsPausedLike(state_) && !placed) {
                    if (Frame copy = MakeFrame(data, size, start, flags | VideoFrameFlags::HeldElsewhere, true))
                        queue_.push_back(std::move(copy));
                    // Set even if the copy failed, so that a shortage of memory does not repeat
                    // the attempt on every turn.
                    placed = true;
                }
                // While paused, a filled queue keeps the sender waiting in 10 ms steps until the
                // queue empties or the state changes.
                int32_t wait = IsPausedLike(state_) && !queue_.empty() ? kShortWaitMs : 0;
                if (IsRunning(state_)) {
                    NoteSegmentTime(start, flags);
                    if (!placed) {
                        hyper_ = 0;
                        // A queued head goes before this sample. If either has to wait, the loop
                        // comes round again with the sample still unplaced.
                        wait = PresentHead();
                        if (wait == 0)
                            wait = Present(inputType_.get(), data, size, start, flags, nullptr);
                    } else {
                        if (notPlanar_)
                            hyper_ = 0;
                        if (!hyper_) {
                            // Without hyper_ the sender's thread works off the queue itself. With
                            // it the worker does, and the sender just waits while the queue is too
                            // long: at a limit of 4, a fifth picture holds it until one is gone.
                            wait = RunQueue();
                        } else if (static_cast<int32_t>(queue_.size()) > queueLimit_) {
                            WaitUnlocked(kShortWaitMs);
                            continue;
                        }
                    }
                }
                if (wait <= 0)
                    break;
                WaitUnlocked(wait);
            }
        }
        TrimPool();
    }
    WaitForAudio();
    return Result::Ok;
}

void MediaVideoManager::WaitForAudio()
{
    if (timingMode_ == VideoTimingMode::OnArrival || timingMode_ == VideoTimingMode::Loose)
        return;
    // masterAudio_ and the state are tested on every turn because each wait opens the lock. Once
    // the tries are used up, the video goes on without the audio.
    for (int32_t i = 0; i < kAudioWaitTries && masterAudio_ && IsRunning(state_); ++i) {
        if (masterAudio_->IsAudioFlowing())
            break;
        WaitUnlocked(kShortWaitMs);
    }
}

ResultCode MediaVideoManager::SetInputType(MediaFormatInterface* type)
{
    if (!CheckPictureType(static_cast<VideoHandlerInterface*>(this), typeConstructor_.get(), mediaOps_.get(), type))
        return Result::Failed;
    // Declared before the guard and so destroyed after it: the old type is let go once the lock is
    // open. Flush and Disconnect rely on the same order for their frames and receivers.
    DeferredReleases dropped;
    ObjectLock guard(lock());
    // An equal type keeps the current object, and a null type that passes the check leaves the
    // input type unchanged.
    if (type && (!inputType_ || mediaOps_->CompareFormats(type, inputType_.get()) != 0)) {
        currentFrameTime_ = NoMediaTime;
        QuellarPtr<MediaFormatInterface> kept(type);
        std::swap(kept, inputType_);
        dropped.Add(std::move(kept));
    }
    return Result::Ok;
}

ResultCode MediaVideoManager::Flush()
{
    std::vector<Frame> dropped;
    ObjectLock guard(lock());
    meter_.Reset();
    delivered_ = 0;
    dropStillOnNextSample_ = 1;
    // The worker takes over presenting when there are at least two processors and a thread may be
    // used. Otherwise the chain's information decides through its kChainHyper bit.
    if (threadless_ || !systemInfo_ || systemInfo_->GetProcessorCount() < 2) {
        uint8_t info[8] = {};
        ChainInfo(info);
        hyper_ = (Word32(info) & kChainHyper) ? 1 : 0;
    } else {
        hyper_ = 1;
    }
    if (observer_)
        observer_->SetLoadSource(static_cast<FrameDropAdvisorInterface*>(this));
    // Both lists are emptied together, because a queued picture may also be a pool frame and the
    // pool must not reuse it for the new segment.
    dropped.swap(pool_);
    dropped.insert(dropped.end(), queue_.begin(), queue_.end());
    queue_.clear();
    troubles_ = skipped_ = shown_ = 0;
    copiedSeen_ = directSeen_ = 0;
    poolPeak_ = 0;
    flushTime_ = services()->GetTime();
    currentFrameTime_ = NoMediaTime;
    lastTimedPresentation_ = NoMediaTime;
    newSegment_ = 1;
    // The manager's own state is reset even when there is no receiver to flush, although the
    // result is then Failed.
    if (!downstream_)
        return Result::Failed;
    const ResultCode result = downstream_->Flush();
    if (osd_ && osdReceiver_ && osd_->IsHardwareOverlay())
        osdReceiver_->Flush();
    return result;
}

ResultCode MediaVideoManager::Disconnect()
{
    std::vector<Frame> dropped;
    DeferredReleases released;
    ObjectLock guard(lock());
    newSegment_ = 0;
    lastTimedPresentation_ = NoMediaTime;
    if (shown_ > 0 || skipped_ > 0) {
        std::u16string line = u"[VideoManager] Pictures shown: ";
        AppendDecimal(line, shown_);
        line += u", skipped: ";
        AppendDecimal(line, skipped_);
        LogLine(line.c_str());
    }
    if (observer_)
        observer_->SetLoadSource(nullptr);
    dropped.swap(pool_);
    dropped.insert(dropped.end(), queue_.begin(), queue_.end());
    queue_.clear();
    released.Add(std::move(masterAudio_));
    if (osd_ && osdReceiver_ && osd_->IsHardwareOverlay())
        osdReceiver_->Disconnect();
    // Taken out of the member before its Disconnect runs, and kept in a local because RemoveStream
    // still needs it. Its references are handed to released last.
    if (QuellarPtr<MediaReceiverInterface> downstream = std::move(downstream_)) {
        downstream->Disconnect();
        const auto stage = QueryAs<MediaOutputConnectInterface>(downstream);
        if (nextNode_ && stage)
            nextNode_->RemoveStream(stage.get());
        released.Add(std::move(downstream));
        released.Add(std::move(downstreamSamples_));
    }
    return Result::Ok;
}

} // namespace quellar
