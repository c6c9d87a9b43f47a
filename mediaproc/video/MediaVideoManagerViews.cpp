/*
 * Connects the video manager to its stream and downstream, takes its settings and answers queries
 * about its condition. Open does the connecting: while connecting_ is set, the output-type methods
 * speak for the stream being connected, and otherwise they answer from the types stored here. Most
 * other methods hold the object lock just long enough to store or read fields, and refresh
 * requests are flags left for a later pass. References being replaced, and waits for the worker,
 * are kept out of the locked section, since the worker's pass needs the same lock.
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

constexpr uint32_t kChainNotPlanar = 4;

// Copies through memcpy because a byte pointer promises no alignment. The first number fills bytes
// 0 to 3 and the second bytes 4 to 7, so the caller must supply eight.
void PutWords(uint8_t* out8, int32_t first, int32_t second)
{
    std::memcpy(out8, &first, sizeof first);
    std::memcpy(out8 + 4, &second, sizeof second);
}

} // namespace

// --- Connection ---

void MediaVideoManager::UpdatePlanarFlag()
{
    QuellarPtr<VideoFormatInterface> format;
    if (inputType_)
        typeConstructor_->GetVideoFormat(format, inputType_.get());
    // Without an input type the flag is 0; it takes a type that yields no video format to set it.
    // ChainInfo and GetAdvisorWord depend on it, so it must be recomputed whenever inputType_
    // changes.
    notPlanar_ = inputType_ && !format ? 1 : 0;
}

ResultCode MediaVideoManager::Open(MediaOutputConnectInterface* stream)
{
    int32_t result = Result::Failed;
    LogScope scope;
    LogScopeBegin(&scope, "[Playback] VideoManaging..", "[Playback] VideoManaged:", &result);
    {
        // Declared before the guard and therefore destroyed after it, so references moved in here
        // outlive the locked section.
        DeferredReleases dropped;
        ObjectLock guard(lock());
        QuellarPtr<MediaFormatInterface> type;
        if (stream) {
            if (const auto types = QueryAs<MediaOutputTypeInterface>(stream))
                types->GetOutputType(type);
        }
        if (!peerRenderer_) {
            if (nextNode_ && stream) {
                // Must be set before AddStream: the next node is handed this manager as its
                // stream, and type queries made on it during the call have to reach the real
                // stream rather than the old inputType_.
                connecting_ = QuellarPtr<MediaOutputConnectInterface>(stream);
                result = nextNode_->AddStream(static_cast<MediaOutputConnectInterface*>(this));
                if (result >= 0)
                    result = stream->ConnectOutput(static_cast<MediaReceiverExInterface*>(this));
                if (result >= 0) {
                    // downstream_ is not touched on this path, unlike the peer path below; it is
                    // set through ConnectOutput.
                    inputType_ = type;
                    typeSent_ = type;
                    UpdateOSDType();
                }
                // Cleared on success and failure alike, or the output-type methods would go on
                // answering for this stream.
                dropped.Add(std::move(connecting_));
            }
        } else if (stream) {
            // A peer renderer takes precedence over the next node. It must accept the type before
            // the stream is connected, and it becomes the downstream only when both steps succeed.
            result = peerRenderer_->SetInputType(type.get());
            if (result >= 0)
                result = stream->ConnectOutput(static_cast<MediaReceiverExInterface*>(this));
            if (result >= 0) {
                downstream_ = peerRenderer_;
                downstreamSamples_ = QueryAs<MediaSampleReceiverInterface>(downstream_);
                inputType_ = type;
                typeSent_ = type;
                UpdateOSDType();
            }
        }
        // Reached as well when there is no stream, or neither a peer nor a next node, because
        // result starts as Failed. The downstream is dropped then, while inputType_ and typeSent_
        // keep their earlier values.
        if (result < 0) {
            dropped.Add(std::move(downstream_));
            dropped.Add(std::move(downstreamSamples_));
        }
        UpdatePlanarFlag();
        // Runs after UpdatePlanarFlag, since ChainInfo merges that flag into the first word, the
        // one word the display is given.
        if (osd_) {
            uint8_t info[8] = {};
            ChainInfo(info);
            const uint32_t options = Word32(info);
            osd_->SetOptions(&options);
        }
    }
    LogScopeEnd(&scope);
    return result;
}

ResultCode MediaVideoManager::ConnectOutput(MediaReceiverInterface* downstream)
{
    DeferredReleases dropped;
    QuellarPtr<MediaReceiverInterface> kept(downstream);
    // Both views come from the same object and are swapped under one lock, so no reader sees the
    // new downstream paired with the old sample receiver. A null downstream disconnects.
    QuellarPtr<MediaSampleReceiverInterface> samples = QueryAs<MediaSampleReceiverInterface>(kept);
    ObjectLock guard(lock());
    std::swap(kept, downstream_);
    std::swap(samples, downstreamSamples_);
    dropped.Add(std::move(kept));
    dropped.Add(std::move(samples));
    return Result::Ok;
}

QuellarPtr<MediaFormatInterface>& MediaVideoManager::GetOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (connecting_) {
        if (const auto types = QueryAs<MediaOutputTypeInterface>(connecting_))
            types->GetOutputType(out);
        return out;
    }
    out = inputType_;
    return out;
}

ResultCode MediaVideoManager::SetOutputType(MediaFormatInterface* type)
{
    ObjectLock guard(lock());
    if (connecting_) {
        const auto types = QueryAs<MediaOutputTypeInterface>(connecting_);
        return types ? types->SetOutputType(type) : Result::Failed;
    }
    // Nothing is stored here: outside a connection the manager passes its input type on unchanged,
    // so it can only agree to a type that compares equal to it.
    return type && inputType_ && mediaOps_->CompareFormats(type, inputType_.get()) == 0 ? Result::Ok : Result::Failed;
}

QuellarPtr<QuellarSmartArray>& MediaVideoManager::GetOutputTypes(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (connecting_) {
        if (const auto types = QueryAs<MediaOutputTypeInterface>(connecting_))
            types->GetOutputTypes(out);
        return out;
    }
    // Outside a connection the list has one entry, the type last sent, or none if there is no such
    // type. It is null only if it could not be created.
    out = Create<QuellarSmartArray>();
    if (out && typeSent_)
        out->Add(typeSent_.get());
    return out;
}

ResultCode MediaVideoManager::Connect(InterfaceView* nextNode)
{
    ReplaceLocked(lock(), nextNode_, QueryAs<MediaTransNodeInterface>(nextNode));
    return Result::Ok;
}

// --- Settings of the main view ---

ResultCode MediaVideoManager::SetClock(MediaClockInterface* clock)
{
    ReplaceLocked(lock(), clock_, QuellarPtr<MediaClockInterface>(clock));
    return Result::Ok;
}

QuellarPtr<>& MediaVideoManager::GetClockSource(QuellarPtr<>& out)
{
    // Cleared before the lock is taken, so whatever the caller's pointer held is let go without
    // the lock.
    out = nullptr;
    ObjectLock guard(lock());
    out = downstream_;
    return out;
}

int32_t MediaVideoManager::HasStarted()
{
    ObjectLock guard(lock());
    return newSegment_ ? 0 : 1;
}

int32_t MediaVideoManager::CanProvideClock()
{
    ObjectLock guard(lock());
    const bool loose = timingMode_ == VideoTimingMode::OnArrival || timingMode_ == VideoTimingMode::Loose;
    return loose || IsSecondary() ? 0 : 1;
}

int32_t MediaVideoManager::IsBehindClock()
{
    ObjectLock guard(lock());
    return queue_.empty() ? 1 : 0;
}

ResultCode MediaVideoManager::SetClockProvider(InterfaceView* handler)
{
    ReplaceLocked(lock(), masterAudio_, QueryAs<AudioHandlerInterface>(handler));
    return Result::Ok;
}

ResultCode MediaVideoManager::SetClockUser(InterfaceView* readiness)
{
    DeferredReleases dropped;
    QuellarPtr<DataLackStateInterface> kept = QueryAs<DataLackStateInterface>(readiness);
    ObjectLock guard(lock());
    // Setting the same object again must leave its count alone. For a different one, the old
    // object loses this manager's one count and the new one gains it, so each AddLack3(1) is
    // matched by a later AddLack3(-1) when the object is replaced.
    if (kept.get() == readiness_.get())
        return Result::Ok;
    if (readiness_)
        readiness_->AddLack3(-1);
    if (kept)
        kept->AddLack3(1);
    std::swap(kept, readiness_);
    dropped.Add(std::move(kept));
    return Result::Ok;
}

ResultCode MediaVideoManager::SetMode(int32_t mode)
{
    ObjectLock guard(lock());
    timingMode_ = mode;
    // Debt and rate were built up under the previous mode, so ShouldDrop reports zero for both
    // until new values accumulate.
    dropDebt_ = 0;
    dropRate_ = 0;
    return Result::Ok;
}

QuellarPtr<>& MediaVideoManager::GetNothing(QuellarPtr<>& out)
{
    out = nullptr;
    return out;
}

ResultCode MediaVideoManager::SetPeerRenderer(InterfaceView* renderer)
{
    ReplaceLocked(lock(), peerRenderer_, QueryAs<MediaReceiverInterface>(renderer));
    return Result::Ok;
}

ResultCode MediaVideoManager::SetSecondary(uint8_t secondary)
{
    ObjectLock guard(lock());
    secondary_ = secondary ? 1 : 0;
    return Result::Ok;
}

ResultCode MediaVideoManager::SetOSD(InterfaceView* osd)
{
    DeferredReleases dropped;
    QuellarPtr<OverlayControlInterface> kept = QueryAs<OverlayControlInterface>(osd);
    QuellarPtr<MediaReceiverInterface> receiver = QueryAs<MediaReceiverInterface>(osd);
    ObjectLock guard(lock());
    // The control view and the receiver view belong to one display and have to change together.
    std::swap(kept, osd_);
    std::swap(receiver, osdReceiver_);
    dropped.Add(std::move(kept));
    dropped.Add(std::move(receiver));
    return Result::Ok;
}

ResultCode MediaVideoManager::RequestRefresh(const void*)
{
    ObjectLock guard(lock());
    refreshRequest_ = 1;
    return Result::Ok;
}

ResultCode MediaVideoManager::RequestRefreshAndDrop()
{
    ObjectLock guard(lock());
    refreshAndDrop_ = 1;
    return Result::Ok;
}

ResultCode MediaVideoManager::SetHold(uint8_t hold)
{
    ObjectLock guard(lock());
    hold_ = hold;
    // Ending a hold asks for a repaint, so the picture is brought up to date without waiting for
    // another request.
    if (!hold)
        refreshRequest_ = 1;
    return Result::Ok;
}

ResultCode MediaVideoManager::SetObserver(InterfaceView* observer)
{
    ReplaceLocked(lock(), observer_, QueryAs<QualityManagerInterface>(observer));
    return Result::Ok;
}

int32_t MediaVideoManager::CheckStall(int32_t longWindow)
{
    ObjectLock guard(lock());
    const Ticks now = services()->GetTime();
    const Ticks window = longWindow ? stallWindowB_ : stallWindowA_;
    // Returns 1 while data flows, 0 for a stall and -1 when there is nothing to judge by. With the
    // default short window of 20,000,000 ticks, a gap of exactly that length still counts as
    // flowing and one tick more is a stall. Before a first arrival, the time since the flush is
    // always measured against the short window, even if the long one was asked for.
    if (lastArrival_ != NoMediaTime)
        return now - lastArrival_ > window ? 0 : 1;
    if (flushTime_ != NoMediaTime && now - flushTime_ > stallWindowA_)
        return 0;
    return -1;
}

ResultCode MediaVideoManager::ShowColour(const uint32_t* argb)
{
    if (!argb)
        return Result::Failed;
    ObjectLock guard(lock());
    MakeColourFrame(*argb, false);
    // Positive, so it passes the same result >= 0 test that Open applies to its calls.
    return 1;
}

ResultCode MediaVideoManager::SetStallWindows(int32_t shortMs, int32_t longMs)
{
    ObjectLock guard(lock());
    // Widened before the multiplication, so the product is formed in Ticks rather than in 32 bits.
    stallWindowA_ = static_cast<Ticks>(shortMs) * kTicksPerMs;
    stallWindowB_ = static_cast<Ticks>(longMs) * kTicksPerMs;
    return Result::Ok;
}

ResultCode MediaVideoManager::SetThreadless(uint8_t threadless)
{
    QuellarPtr<SimpleThreadOnThread> released;
    {
        ObjectLock guard(lock());
        threadless_ = threadless;
        if (!threadless)
            return Result::Ok;
        deliveredOnce_ = 1;
        hyper_ = 0;
        // Moved out under the lock, so from here on no other method can pick up the worker through
        // thread_. Switching threadless off returned earlier and starts no worker here.
        released = std::move(thread_);
    }
    // Releasing the worker waits for its pass, which needs the lock.
    released = nullptr;
    return Result::Ok;
}

ResultCode MediaVideoManager::SetState(int32_t state)
{
    QuellarPtr<SimpleThreadOnThread> worker;
    {
        ObjectLock guard(lock());
        state_ = state;
        refreshRequest_ = 1;
        if (state != ClockState::Holded)
            return Result::Ok;
        // Only the Holded state waits. The local reference keeps the worker alive after the lock
        // is released, and Join must come after that release, because the pass being waited for
        // needs the lock.
        worker = thread_;
    }
    // A threadless manager has no pass to wait for.
    if (worker)
        worker->Join();
    return Result::Ok;
}

int32_t MediaVideoManager::GetState()
{
    ObjectLock guard(lock());
    return state_;
}

// --- Reports ---

ResultCode MediaVideoManager::GetPictureSize(uint8_t* out8)
{
    if (!out8)
        return Result::Failed;
    ObjectLock guard(lock());
    // Without an input type the caller gets 0 by 0 together with Ok, so success alone does not
    // mean a size is known.
    Size size {};
    if (inputType_)
        mediaOps_->GetPictureGeometry(inputType_.get(), &size, nullptr, nullptr);
    PutWords(out8, size.width, size.height);
    return Result::Ok;
}

ResultCode MediaVideoManager::GetPictureAspect(uint8_t* out8)
{
    if (!out8)
        return Result::Failed;
    ObjectLock guard(lock());
    Size aspect {};
    if (inputType_)
        mediaOps_->GetPictureGeometry(inputType_.get(), nullptr, &aspect, nullptr);
    PutWords(out8, aspect.width, aspect.height);
    return Result::Ok;
}

ResultCode MediaVideoManager::GetSnapshot(QuellarPtr<>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    QuellarPtr<VideoFormatInterface> format;
    if (inputType_)
        typeConstructor_->GetVideoFormat(format, inputType_.get());
    // A bare pointer into the manager's frames, valid only under the lock; that is why the whole
    // conversion runs with the lock held.
    VideoFrameSample* frame = PeekNextFrame(false);
    const VideoPictureRecord* picture = format ? format->GetRecord() : nullptr;
    if (!picture || !frame)
        return Result::Failed;
    // A frame shorter than its picture would be read past its end.
    if (frame->GetLength() < PictureBytesNeeded(*picture))
        return Result::Failed;
    const int32_t width = picture->width;
    // A picture record may carry a negative height to mark its row order, while the image needs
    // the plain number of rows.
    const int32_t height = std::abs(picture->height);
    const auto converter = MakeRgb32Converter(mediaOps_.get(), frame->mediaType(), width, height);
    const auto image = MakeRgb32Image(width, height);
    if (!converter || !image)
        return Result::Failed;
    if (converter->Convert(frame->GetData(), static_cast<uint8_t*>(image->GetBits())) < 0)
        return Result::Failed;
    out = image;
    return Result::Ok;
}

void MediaVideoManager::ChainInfo(uint8_t* out8)
{
    // Zeroed first, so a downstream that is absent or reports nothing yields zeros. Callers must
    // hold the lock.
    std::memset(out8, 0, 8);
    if (const auto info = QueryAs<RendererInfoInterface>(downstream_))
        info->GetRendererInfo(out8);
    if (notPlanar_) {
        const uint32_t word = Word32(out8) | kChainNotPlanar;
        std::memcpy(out8, &word, sizeof word);
    }
}

ResultCode MediaVideoManager::GetRendererInfo(uint8_t* out8)
{
    if (!out8)
        return Result::Failed;
    ObjectLock guard(lock());
    ChainInfo(out8);
    return Result::Ok;
}

Ticks MediaVideoManager::GetPosition()
{
    ObjectLock guard(lock());
    // State 0 reports 0; in other states the result can be NoMediaTime if no frame has set a time
    // yet.
    return state_ == 0 ? 0 : currentFrameTime_;
}

ResultCode MediaVideoManager::OnDropped()
{
    ObjectLock guard(lock());
    troubles_ += kTroubleStep;
    ++skipped_;
    // A drop pays off one whole frame of debt while the current rate adds its share, so the debt
    // falls by the difference.
    dropDebt_ += dropRate_ - kWholeFrame;
    return Result::Ok;
}

int32_t MediaVideoManager::TakeDropAlarm()
{
    ObjectLock guard(lock());
    // At 2,560 per skipped frame, ten skips from zero reach 25,600 and do not yet raise the alarm;
    // the eleventh does. Restarting at -153,600 means 71 further skips, with no other change to
    // the count, before it is raised again.
    if (troubles_ <= kTroubleAlarm)
        return 0;
    troubles_ = kMinTroubles;
    return 1;
}

ResultCode MediaVideoManager::ShouldDrop(DropAdvice* out)
{
    if (!out)
        return Result::Failed;
    ObjectLock guard(lock());
    out->drop = dropDebt_;
    // The field named lateness carries the smoothed drop rate, not a time.
    out->lateness = dropRate_;
    return Result::Ok;
}

int32_t MediaVideoManager::GetAdvisorWord()
{
    ObjectLock guard(lock());
    if (!osd_ || notPlanar_ || osd_->IsHardwareOverlay())
        return 0;
    return osd_->GetOverlayValue();
}

QuellarPtr<QuellarUString>& MediaVideoManager::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    std::u16string text;
    ObjectLock guard(lock());
    text += u"Pool: ";
    AppendDecimal(text, static_cast<int64_t>(pool_.size()));
    text += u" Queue: ";
    AppendDecimal(text, static_cast<int64_t>(queue_.size()));
    text += still_ ? u" Still: 1" : u" Still: 0";
    text += u" OpMode: ";
    // C means no direct frame was seen, which includes the time before any frame. With direct
    // frames, D stands for a pool peak below 2, B for copied frames seen as well, and A for direct
    // ones alone.
    if (!directSeen_)
        text += u" C";
    else if (poolPeak_ < 2)
        text += u" D";
    else
        text += copiedSeen_ ? u" B" : u" A";
    text += u" TS-Mode: ";
    AppendDecimal(text, timingMode_);
    if (turbo_)
        text += u" Turbo";
    if (hyper_)
        text += u" Hyper";
    if (queue_.empty())
        text += u" Underflow!";
    if (meter_.HasSpan()) {
        QuellarPtr<QuellarUString> rates;
        meter_.ToUString(rates);
        text += u" ";
        if (rates)
            text.append(rates->text(), static_cast<size_t>(rates->length()));
    }
    if (currentFrameTime_ != NoMediaTime) {
        text += u" Time: ";
        AppendDecimal(text, currentFrameTime_ / kTicksPerMs);
        text += u" ms";
    }
    text += u" Troubles factor: ";
    // 12,800 troubles print as 50, and the restart value of -153,600 prints as -600, so a negative
    // percentage is normal after an alarm.
    AppendDecimal(text, static_cast<int64_t>(troubles_) * 100 / kTroubleAlarm);
    text += u"%, skipped: ";
    // With 5 skipped and 95 shown this prints 5%. Until something has been shown the percentage is
    // left out, though the count below still appears.
    if (shown_ > 0) {
        AppendDecimal(text, static_cast<int64_t>(skipped_) * 100 / (skipped_ + shown_));
        text += u"%";
    }
    // The share hides how many pictures a long playback lost.
    if (skipped_ > 0) {
        text += u" (";
        AppendDecimal(text, skipped_);
        text += u" dropped)";
    }
    UString::FromText(out, text.data(), static_cast<int32_t>(text.size()));
    return out;
}

ResultCode MediaVideoManager::Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks*, uint32_t* flags)
{
    outBuffer = nullptr;
    // Cleared before the frame is sought, so the caller reads zero flags even when the request
    // fails.
    if (flags)
        *flags = 0;
    ObjectLock guard(lock());
    VideoFrameSample* frame = GetFrame(size);
    if (!frame)
        return Result::Failed;
    outBuffer = QuellarPtr<>(static_cast<MediaSampleInterface*>(frame));
    return Result::Ok;
}

ResultCode MediaVideoManager::Request2(int32_t* first, int32_t* second)
{
    if (first)
        *first = 0x7FFFFFFF;
    if (second)
        *second = 0x7FFFFFFF;
    return Result::Ok;
}

} // namespace quellar
