/*
 * Puts a decoder between one stream's upstream stage and the next node, or passes the stream
 * through when the next node takes it as it is, and swaps decoders during playback. Connect has to
 * supply the next node before BuildDecoder, which works only while receiver_ is empty; Disconnect
 * empties it again. Samples enter through Receive and go to receiver_, which is the chosen decoder
 * or, without one, the downstream stage. usedDecoders_ holds the class names already chosen, so a
 * new search moves on to other classes. The lock guards this state, but samples are delivered
 * outside it.
 */
#include "media/decode/MediaDecoderManager.h"

#include "kernel/services/Create.h"
#include "kernel/services/LoggerInterface.h"
#include "kernel/text/StringFunctions.h"
#include "media/stage/LogScope.h"
#include "media/stage/OutputPath.h"
#include "media/stage/StageList.h"

#include <algorithm>
#include <string>

namespace quellar {

namespace {

constexpr int32_t kVideoClass = 1;
// As the answer of the next node, this code ends BuildDecoder without a search for a decoder; any
// other failure starts the search.
constexpr ResultCode kRefusedStream = -30;
constexpr ResultCode kNoDataAtStart = -57;
constexpr int32_t kSkipDroppable = 1;
constexpr int32_t kSyncPointsOnly = 2;

// Writes `prefix` followed by `text` (may be null) while the log is enabled.
void LogLine(const char16_t* prefix, const QuellarUString* text = nullptr)
{
    // The line is put together only after the logger is known to be enabled, so a disabled log
    // costs no string work here.
    const auto logger = Create<LoggerInterface>();
    if (!logger || logger->IsDisabled() != 0)
        return;
    std::u16string line(prefix);
    if (text)
        line.append(text->text(), text->length());
    UStringPtr out;
    UString::FromText(out, line.data(), static_cast<int32_t>(line.size()));
    logger->Log(out.get());
}

// Returns null for an object without class information or without a name; IsDecoderAllowed then
// refuses the decoder, and ForgetDecoder does nothing.
UStringPtr ClassNameOf(InterfaceView* object)
{
    UStringPtr name;
    const auto info = QueryAs<ClassInfoInterface>(object);
    const char* text = info ? info->GetClassName() : nullptr;
    if (text) {
        std::u16string wide;
        // The step through unsigned char keeps a byte of 128 or more from being sign-extended:
        // 0xE9 becomes 0x00E9, not 0xFFE9.
        for (const char* c = text; *c; ++c)
            wide += static_cast<char16_t>(static_cast<unsigned char>(*c));
        UString::FromText(name, wide.data(), static_cast<int32_t>(wide.size()));
    }
    return name;
}

// The result is null when the stage has no output type view or reports no type, so callers must
// allow for null.
QuellarPtr<MediaFormatInterface> CurrentTypeOf(InterfaceView* stage)
{
    QuellarPtr<MediaFormatInterface> type;
    if (const auto output = QueryAs<MediaOutputTypeInterface>(stage))
        output->GetOutputType(type);
    return type;
}

} // namespace

// The views all get the same reference block, so they share one count. The comparator lets IndexOf
// match class names by content, which is needed because ClassNameOf makes a new string object on
// each call.
MediaDecoderManager::MediaDecoderManager()
    : DecoderStageInterface(ownRefBlock())
    , MediaOutputConnectInterface(ownRefBlock())
    , MediaOutputTypeInterface(ownRefBlock())
    , MediaTransConnectInterface(ownRefBlock())
    , DropAdvisorTargetInterface(ownRefBlock())
    , DecoderOptionsInterface(ownRefBlock())
    , PreferredMediaTypeInterface(ownRefBlock())
    , FilterSourceInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , stopwatch_(Create<ReferenceClockInterface>())
    , usedDecoders_(Create<QuellarSmartArray>())
    , nameComparator_(Create<ComparatorInterface>(680))
    , mediaOps_(Create<MediaOpsInterface>())
    , typeConstructor_(Create<MediaTypeConstructorInterface>())
{
}

// The class inherits several interface views, so each id needs an explicit cast to one of them.
// The ids of the stage's base interfaces share the DecoderStageInterface view, and kAnyInterfaceId
// gives that same view. Ids not listed go to AnswerClassInfo.
InterfaceView* MediaDecoderManager::QueryInterface(InterfaceId id)
{
    switch (id) {
    case kAnyInterfaceId:
    case MediaReceiverInterface::kId:
    case MediaFilterInterface::kId:
    case DecoderStageInterface::kId:
    case MediaStageInterface::kId:
    case MediaNodeInterface::kId:
        return static_cast<DecoderStageInterface*>(this);
    case MediaOutputConnectInterface::kId:
    case MediaOutputConnectInterface::kAltId:
        return static_cast<MediaOutputConnectInterface*>(this);
    case MediaOutputTypeInterface::kId:
        return static_cast<MediaOutputTypeInterface*>(this);
    case MediaTransConnectInterface::kId:
        return static_cast<MediaTransConnectInterface*>(this);
    case DropAdvisorTargetInterface::kId:
        return static_cast<DropAdvisorTargetInterface*>(this);
    case DecoderOptionsInterface::kId:
        return static_cast<DecoderOptionsInterface*>(this);
    case PreferredMediaTypeInterface::kId:
        return static_cast<PreferredMediaTypeInterface*>(this);
    case FilterSourceInterface::kId:
        return static_cast<FilterSourceInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// First offers this stage to the next node with the upstream type unchanged, and searches for a
// decoder only when that fails. A stage that already has a receiver, or has no next node or
// upstream, answers Failed and keeps its state.
ResultCode MediaDecoderManager::BuildDecoder(MediaOutputConnectInterface* upstream)
{
    int32_t result = Result::Failed;
    LogScope scope;
    LogScopeBegin(&scope, "[Playback] Decoding...", "[Playback] Decoded: ", &result);
    {
        // Declared before the lock guard, so it is destroyed after it: the references collected
        // here are released once the guard has let go of the lock.
        DeferredReleases dropped;
        ObjectLock guard(lock());
        if (!receiver_ && nextNode_ && upstream) {
            // While this is set, GetOutputType, SetOutputType and GetOutputTypes speak for the
            // upstream stage, so the next node can examine the stream during AddStream although no
            // decoder exists yet.
            pendingUpstream_ = QuellarPtr<MediaOutputConnectInterface>(upstream);
            const QuellarPtr<MediaFormatInterface> upstreamType = CurrentTypeOf(upstream);
            if (options_.flags[DecoderOptions::kNoVideo] && upstreamType
                && mediaOps_->ClassifyType(upstreamType.get()) == kVideoClass) {
                result = kRefusedStream;
            } else {
                result = nextNode_->AddStream(this);
                if (result >= 0) {
                    SetInput(upstreamType.get(), dropped);
                    // downstream_ is what ConnectOutput stored last. With decoder_ empty and
                    // receiver_ equal to downstream_, the stage is in pass-through, which
                    // SetInputType and Receive recognise by the empty decoder_.
                    receiver_ = downstream_;
                } else if (result != kRefusedStream) {
                    result = FindDecoder(upstream, result, dropped);
                }
            }
            // The upstream is connected to this stage and not to the decoder, so every sample
            // passes through Receive, where skipping, recording and decoder replacement take
            // place.
            if (result >= 0)
                result = upstream->ConnectOutput(this);
            // A failed attempt must leave receiver_ empty, or the next BuildDecoder would be
            // turned away by its first test.
            if (result < 0) {
                dropped.Add(std::move(receiver_));
                dropped.Add(std::move(decoder_));
                dropped.Add(std::move(downstream_));
            }
            dropped.Add(std::move(pendingUpstream_));
        }
    }
    LogScopeEnd(&scope);
    return result;
}

// Tries the decoders by index until Create returns none. If none connects, the result is the
// failure of the last offer, or the next node's own failure when no decoder got as far as an
// offer. Runs under the caller's lock.
ResultCode MediaDecoderManager::FindDecoder(MediaOutputConnectInterface* upstream, ResultCode failure,
    DeferredReleases& dropped)
{
    QuellarPtr<MediaDecoderInterface> found;
    for (int32_t index = 0; !found; ++index) {
        auto decoder = Create<MediaDecoderInterface>(MediaDecoderInterface::kId, index);
        if (!decoder)
            return failure;
        if (!IsDecoderAllowed(decoder.get(), false))
            continue;
        const ResultCode offered = mediaOps_->ConnectWithOfferedTypes(upstream, decoder.get(), nullptr);
        if (offered >= 0)
            found = std::move(decoder);
        else
            failure = offered;
        // After a successful offer the pointer has been moved to `found`, so only rejected
        // decoders are handed over for release here.
        dropped.Add(std::move(decoder));
    }
    // The search asked without recording; the class name is stored only now, for the decoder that
    // was really chosen.
    IsDecoderAllowed(found.get(), true);
    if (const auto target = QueryAs<DropAdvisorTargetInterface>(found))
        target->SetDropAdvisor(dropAdvisor_.get());
    // The output type methods test pendingUpstream_ before decoder_, so decoder_ must be set and
    // pendingUpstream_ emptied before the next node is asked again.
    decoder_ = found;
    dropped.Add(std::move(pendingUpstream_));
    // The next node now sees the decoder's output types.
    ResultCode result = nextNode_->AddStream(this);
    if (result >= 0) {
        const auto output = QueryAs<MediaOutputConnectInterface>(found);
        result = output ? output->ConnectOutput(downstream_.get()) : Result::Failed;
    }
    if (result >= 0) {
        receiver_ = found;
        // The upstream type is read again, because offering its types to the decoder may have
        // settled on another one than it had at the start.
        SetInput(CurrentTypeOf(upstream).get(), dropped);
    }
    dropped.Add(std::move(found));
    return result;
}

// Besides answering, this hands the current options to the decoder, even to one it then refuses. A
// class is refused if it has no name, is on the excluded list or is already in usedDecoders_. With
// `record` set, an accepted name is added, so the list holds no duplicates.
bool MediaDecoderManager::IsDecoderAllowed(MediaDecoderInterface* decoder, bool record)
{
    if (const auto takesOptions = QueryAs<DecoderOptionsInterface>(decoder))
        takesOptions->SetOptions(&options_);
    const UStringPtr name = ClassNameOf(decoder);
    if (!name)
        return false;
    if (options_.excludedDecoders && options_.excludedDecoders->IndexOf(name.get(), nameComparator_.get()) >= 0)
        return false;
    if (usedDecoders_->IndexOf(name.get(), nameComparator_.get()) >= 0)
        return false;
    if (record)
        usedDecoders_->Add(name.get());
    return true;
}

// Lets SelectDecoder choose this class again, as a fresh object. An unnamed or unrecorded decoder
// changes nothing.
void MediaDecoderManager::ForgetDecoder(MediaDecoderInterface* decoder)
{
    const UStringPtr name = ClassNameOf(decoder);
    const int32_t index = name ? usedDecoders_->IndexOf(name.get(), nameComparator_.get()) : -1;
    if (index >= 0)
        usedDecoders_->RemoveAt(index);
}

// Makes the decoder both decoder_ and receiver_, which must change together under the lock. The
// old pair goes to `dropped`, which the caller has to declare before its lock guard so that the
// release comes after unlocking.
void MediaDecoderManager::UseDecoder(QuellarPtr<MediaDecoderInterface> decoder, DeferredReleases& dropped)
{
    if (const auto target = QueryAs<DropAdvisorTargetInterface>(decoder))
        target->SetDropAdvisor(dropAdvisor_.get());
    QuellarPtr<MediaReceiverInterface> receiver(decoder);
    std::swap(decoder, decoder_);
    std::swap(receiver, receiver_);
    dropped.Add(std::move(decoder));
    dropped.Add(std::move(receiver));
}

// Finds a decoder that takes inputType_ and connects to the existing downstream stage; the next
// node is not asked again. The caller holds the lock and must have stored the wanted type in
// inputType_. On failure decoder_ and receiver_ stay as they were.
ResultCode MediaDecoderManager::SelectDecoder(DeferredReleases& dropped)
{
    if (!inputType_ && !downstream_)
        return Result::Failed;
    for (int32_t index = 0;; ++index) {
        auto decoder = Create<MediaDecoderInterface>(MediaDecoderInterface::kId, index);
        if (!decoder)
            break;
        if (!IsDecoderAllowed(decoder.get(), false) || decoder->SetInputType(inputType_.get()) < 0) {
            dropped.Add(std::move(decoder));
            continue;
        }
        decoder->Flush();
        const auto output = QueryAs<MediaOutputConnectInterface>(decoder);
        const ResultCode connected
            = output ? mediaOps_->ConnectStages(output.get(), downstream_.get(), 1, 1, nullptr, 1) : Result::Failed;
        if (connected >= 0) {
            // Recording the class bars it from the next search, which is what makes Receive move
            // on after this decoder fails.
            IsDecoderAllowed(decoder.get(), true);
            UseDecoder(std::move(decoder), dropped);
            return connected;
        }
        dropped.Add(std::move(decoder));
    }
    // The handler is only told of the type here; the result is Failed whatever it answers.
    if (fallbackHandler_) {
        if (auto types = Create<QuellarSmartArray>()) {
            types->Add(inputType_.get());
            fallbackHandler_->OnNoDecoder(types.get());
        }
    }
    return Result::Failed;
}

void MediaDecoderManager::SetInput(MediaFormatInterface* type, DeferredReleases& dropped)
{
    QuellarPtr<MediaFormatInterface> kept(type);
    std::swap(kept, inputType_);
    dropped.Add(std::move(kept));
}

// Handles a type change with the least disturbance that works: first in place at the receiver,
// then, in pass-through, by giving the type to the downstream stage, and last by choosing a new
// decoder.
ResultCode MediaDecoderManager::SetInputType(MediaFormatInterface* type)
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    if (const auto logger = Create<LoggerInterface>(); logger && logger->IsDisabled() == 0) {
        UStringPtr description;
        mediaOps_->Describe(description, type);
        LogLine(u"Decoder: Dynamic Type Changing: ", description.get());
    }
    // Receive asks the drop advisor only while this class is video. A null type leaves the earlier
    // class in force.
    if (type)
        streamClass_ = mediaOps_->ClassifyType(type);
    ResultCode result = Result::Failed;
    bool needDecoder = true;
    if (receiver_) {
        const auto inPlace = QueryAs<TypeChangeInterface>(receiver_);
        if (inPlace && inPlace->AcceptsTypeChange() != 0 && (result = receiver_->SetInputType(type)) >= 0) {
            needDecoder = false;
        } else if (!decoder_) {
            result = receiver_->SetInputType(type);
            needDecoder = result < 0;
        } else {
            // The present decoder could not change in place, but a fresh object of its class may
            // accept the new type, so the class becomes a candidate again.
            ForgetDecoder(decoder_.get());
        }
    }
    if (needDecoder) {
        // Once a sample has arrived since the last Flush, all earlier choices are forgotten and
        // each class not excluded may be tried. Before that, classes chosen earlier stay barred,
        // apart from the one forgotten above.
        if (received_)
            usedDecoders_->Clear();
        // SelectDecoder works from inputType_, so the new type has to be stored before the search;
        // it stays stored even if the search fails.
        SetInput(type, dropped);
        result = SelectDecoder(dropped);
        LogLine(u"Dynamic Type Changing Codec Found..");
        if (result >= 0)
            result = receiver_->SetInputType(type);
    }
    if (result >= 0)
        SetInput(type, dropped);
    LogLine(u"Decoder: Dynamic Type Changed");
    ScopedUnlock unlocked(lock());
    return result;
}

// In mode 1 a sample flagged droppable is skipped; in mode 2 any sample without the sync point
// flag is. Skipped samples do not reach the meter or the delivery count.
bool MediaDecoderManager::Skips(uint32_t flags) const
{
    if (options_.mode == kSkipDroppable)
        return (flags & SampleFlags::Droppable) != 0;
    if (options_.mode == kSyncPointsOnly)
        return (flags & SampleFlags::SyncPoint) == 0;
    return false;
}

// Delivers one sample and, if the receiver fails on it, puts another decoder in place and delivers
// the same sample again. The loop ends on success, on an empty sample, or when SelectDecoder finds
// nothing more; in the last two cases the caller gets the receiver's own error.
ResultCode MediaDecoderManager::Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    bool tapped = false;
    bool retriedSameClass = false;
    for (;;) {
        QuellarPtr<MediaReceiverInterface> receiver;
        QuellarPtr<FrameDropAdvisorInterface> advisor;
        bool skip = false;
        {
            ObjectLock guard(lock());
            // The local reference keeps the receiver alive during the unlocked delivery, even if
            // another thread disconnects or replaces it meanwhile.
            receiver = receiver_;
            // A redelivery must not reach the recording a second time.
            if (tap_ && !tapped && !(flags & SampleFlags::EndOfStream)) {
                // Recording comes before the receiver and skip tests, so it also gets samples that
                // are not played. A sample without a time, or a stage without a sync object, keeps
                // its start value unmapped.
                const Ticks tapTime = (flags & SampleFlags::NoTime) || !sync_ ? start : sync_->MapTime(start);
                tap_->WriteSample(static_cast<uint32_t>(tapCookie_), data, size, tapTime, flags);
            }
            tapped = true;
            if (!receiver)
                return Result::Failed;
            received_ = 1;
            skip = Skips(flags);
            if (!skip && dropAdvisor_ && streamClass_ == kVideoClass)
                advisor = dropAdvisor_;
        }
        if (skip)
            return Result::Ok;
        ResultCode result = Result::Ok;
        bool dropped = false;
        if (advisor && advisor->GetAdvisorWord() != 0) {
            dropped = true;
        } else {
            uint32_t delivered = flags;
            {
                ObjectLock guard(lock());
                // The first sample delivered after one dropped on advice is marked as a
                // discontinuity, so the receiver learns of the gap. Clearing the flag keeps later
                // samples unmarked.
                if (dropPending_) {
                    dropPending_ = 0;
                    delivered |= SampleFlags::Discontinuity;
                }
            }
            result = receiver->Receive(data, size, start, delivered);
        }
        // Let go before the lock is taken, since this may be the last reference to a receiver that
        // was replaced during the delivery.
        receiver = nullptr;

        DeferredReleases released;
        ObjectLock guard(lock());
        if (dropped)
            dropPending_ = 1;
        meter_.Add(size, false, NoMediaTime);
        if (result >= 0) {
            CountDelivery();
            return result;
        }
        // An empty sample never causes a change of decoder; its error goes straight back.
        if (size == 0)
            return result;
        // The -57 rule lets the same class be chosen again, once per sample; every other
        // replacement takes a class not yet used, so the redeliveries end.
        if (result == kNoDataAtStart && decoder_ && !retriedSameClass) {
            ForgetDecoder(decoder_.get());
            retriedSameClass = true;
        }
        if (SelectDecoder(released) < 0)
            return result;
    }
}

// The first call only starts the clock and is not counted, so the count is of intervals between
// deliveries: 101 deliveries give 100. That fits the elapsed time, which also runs from the first
// one.
void MediaDecoderManager::CountDelivery()
{
    if (elapsed_ == NoMediaTime) {
        stopwatch_->SetTime(0);
        elapsed_ = 0;
        deliveredCount_ = 0;
        return;
    }
    elapsed_ = stopwatch_->GetTime();
    ++deliveredCount_;
}

ResultCode MediaDecoderManager::Flush()
{
    ObjectLock guard(lock());
    meter_.Reset();
    // Tells SetInputType that no sample has come since the flush, so a type change now keeps the
    // list of used classes.
    received_ = 0;
    return receiver_ ? receiver_->Flush() : Result::Failed;
}

// Dividing by 10,000 turns the elapsed ticks into milliseconds. With 250 intervals in 100,000,000
// ticks, ms is 10,000, fps is 250 * 1000 / 10,000 = 25 and the interval is 10,000 * 1000 / 250 =
// 40,000 microseconds. Without a count or a full millisecond nothing is logged, which also rules
// out a division by zero.
void MediaDecoderManager::LogStatistics()
{
    const int64_t ms = elapsed_ == NoMediaTime ? 0 : elapsed_ / 10'000;
    if (deliveredCount_ <= 0 || ms <= 0)
        return;
    const int64_t limited = std::min<int64_t>(ms, INT32_MAX);
    const int64_t fps = int64_t { deliveredCount_ } * 1000 / limited;
    const int64_t interval = int64_t { static_cast<uint32_t>(ms) } * 1000 / deliveredCount_;
    std::u16string line = u"DecoderManager Stats: ";
    AppendDecimal(line, deliveredCount_);
    line += u" frames, ";
    AppendDecimal(line, ms);
    line += u" ms ";
    AppendDecimal(line, fps);
    line += u" fps ";
    AppendDecimal(line, interval);
    line += u" micro sec";
    UStringPtr text;
    UString::FromText(text, line.data(), static_cast<int32_t>(line.size()));
    LogLine(u"", text.get());
}

// The receiver is disconnected first, then the next node gives up its stage, and only then are the
// references dropped. downstream_ has to last until RemoveStream, because it identifies the stage
// to remove.
ResultCode MediaDecoderManager::Disconnect()
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    LogStatistics();
    if (receiver_)
        receiver_->Disconnect();
    dropped.Add(std::move(receiver_));
    if (downstream_ && nextNode_) {
        // The next node knows its stage by the stage's output view.
        if (const auto stage = QueryAs<MediaOutputConnectInterface>(downstream_))
            nextNode_->RemoveStream(stage.get());
    }
    dropped.Add(std::move(downstream_));
    dropped.Add(std::move(decoder_));
    ScopedUnlock unlocked(lock());
    return Result::Ok;
}

ResultCode MediaDecoderManager::SetSync(DecoderSyncInterface* sync)
{
    ReplaceLocked(lock(), sync_, QuellarPtr<DecoderSyncInterface>(sync));
    return Result::Ok;
}

ResultCode MediaDecoderManager::GetThroughput(int32_t* framesPerSecond256, int32_t* bitsPerSecond)
{
    ObjectLock guard(lock());
    meter_.GetRates(framesPerSecond256, bitsPerSecond, nullptr, true, nullptr);
    return Result::Ok;
}

// Gives null in pass-through. Clearing `out` before locking releases whatever the caller left in
// it outside the lock.
QuellarPtr<MediaDecoderInterface>& MediaDecoderManager::GetDecoder(QuellarPtr<MediaDecoderInterface>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    out = decoder_;
    return out;
}

QuellarPtr<MediaFormatInterface>& MediaDecoderManager::GetInputType(QuellarPtr<MediaFormatInterface>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    out = inputType_;
    return out;
}

ResultCode MediaDecoderManager::SetFallbackHandler(DecoderFallbackHandler* handler)
{
    ReplaceLocked(lock(), fallbackHandler_, QuellarPtr<DecoderFallbackHandler>(handler));
    return Result::Ok;
}

// Replaces an earlier recorder in every case; a null `tap` therefore just ends the recording and
// answers Failed.
ResultCode MediaDecoderManager::AttachTap(XMuxerInterface* tap, int32_t cookie)
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    QuellarPtr<XMuxerInterface> kept(tap);
    std::swap(kept, tap_);
    dropped.Add(std::move(kept));
    tapCookie_ = cookie;
    if (!tap_)
        return Result::Failed;
    // The recorder must know the stream and its type before Receive writes samples under the same
    // cookie. If it refuses the stream, it is dropped, so no sample is written to it.
    const ResultCode result = tap_->AddStream(static_cast<uint32_t>(cookie), inputType_.get(), nullptr, 0, 0);
    if (result < 0)
        dropped.Add(std::move(tap_));
    return result;
}

ResultCode MediaDecoderManager::DetachTap()
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    dropped.Add(std::move(tap_));
    return Result::Ok;
}

// Tests with fresh decoders that are discarded afterwards, and records none of them, so the
// decoder in use and the list of used classes are untouched.
ResultCode MediaDecoderManager::CanDecode(MediaFormatInterface* type)
{
    // A type counts as raw when the type constructor can give a video or an audio format for it.
    auto isRaw = [&](InterfaceView* candidate) {
        QuellarPtr<VideoFormatInterface> video;
        QuellarPtr<AudioFormatInterface> audio;
        return typeConstructor_->GetVideoFormat(video, candidate) || typeConstructor_->GetAudioFormat(audio, candidate);
    };
    DeferredReleases dropped;
    ObjectLock guard(lock());
    if (isRaw(type))
        return Result::Ok;
    for (int32_t index = 0;; ++index) {
        auto decoder = Create<MediaDecoderInterface>(MediaDecoderInterface::kId, index);
        if (!decoder)
            return Result::Failed;
        QuellarPtr<QuellarSmartArray> outputs;
        if (IsDecoderAllowed(decoder.get(), false) && decoder->SetInputType(type) >= 0) {
            if (const auto outputTypes = QueryAs<MediaOutputTypeInterface>(decoder))
                outputTypes->GetOutputTypes(outputs);
        }
        const int32_t count = outputs ? outputs->Count() : 0;
        for (int32_t i = 0; i < count; ++i) {
            QuellarPtr<> element;
            outputs->GetAt(element, i);
            if (isRaw(element.get()))
                return Result::Ok;
        }
        dropped.Add(std::move(decoder));
    }
}

// Only stores the stage; samples go there directly only after BuildDecoder makes it the receiver,
// and otherwise the decoder is connected to it.
ResultCode MediaDecoderManager::ConnectOutput(MediaReceiverInterface* downstream)
{
    ReplaceLocked(lock(), downstream_, QuellarPtr<MediaReceiverInterface>(downstream));
    return Result::Ok;
}

// In mode 1 Receive skips droppable samples, so the next node is shown reduced rates for video.
// Forward turns a frame rate value of 50 into 25 and a bit rate of 3,000,000 into 2,000,000;
// Backward turns them back. Integer division loses remainders, so 7 becomes 3 and then 6. Other
// modes, other classes and null come back as the same pointer.
QuellarPtr<MediaFormatInterface> MediaDecoderManager::AdjustType(MediaFormatInterface* type, Adjust direction)
{
    QuellarPtr<MediaFormatInterface> same(type);
    if (!type || options_.mode != kSkipDroppable || mediaOps_->ClassifyType(type) != kVideoClass)
        return same;
    int32_t frameRate = 0;
    mediaOps_->GetFrameRate(&frameRate, type);
    // Held in 64 bits because the multiplication comes first: 2,000,000,000 * 2 would not fit in
    // 32 bits, though the result after the division does.
    const int64_t bitRate = mediaOps_->GetBitRate(type);
    const bool forward = direction == Adjust::Forward;
    frameRate = forward ? frameRate / 2 : frameRate * 2;
    const auto newBitRate = static_cast<int32_t>(forward ? bitRate * 2 / 3 : bitRate * 3 / 2);
    QuellarPtr<MediaTypeInterface> adjusted;
    mediaOps_->WithRates(adjusted, type, newBitRate, &frameRate);
    return adjusted ? QuellarPtr<MediaFormatInterface>(std::move(adjusted)) : same;
}

// Answers for the upstream while BuildDecoder is offering it, and for the decoder afterwards. In
// pass-through, once built, there is neither, and the result is null.
QuellarPtr<MediaFormatInterface>& MediaDecoderManager::GetOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (pendingUpstream_) {
        out = AdjustType(CurrentTypeOf(pendingUpstream_.get()).get(), Adjust::Forward);
    } else if (const auto outputTypes = QueryAs<MediaOutputTypeInterface>(decoder_)) {
        outputTypes->GetOutputType(out);
    }
    return out;
}

ResultCode MediaDecoderManager::SetOutputType(MediaFormatInterface* type)
{
    ObjectLock guard(lock());
    if (pendingUpstream_) {
        const auto outputTypes = QueryAs<MediaOutputTypeInterface>(pendingUpstream_);
        // The next node picked from types with reduced rates, so the rates are raised again before
        // the upstream, which knows only its own types, is asked to use one.
        return outputTypes ? outputTypes->SetOutputType(AdjustType(type, Adjust::Backward).get()) : Result::Failed;
    }
    if (const auto outputTypes = QueryAs<MediaOutputTypeInterface>(decoder_))
        return outputTypes->SetOutputType(type);
    return Result::Failed;
}

QuellarPtr<QuellarSmartArray>& MediaDecoderManager::GetOutputTypes(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (pendingUpstream_) {
        if (const auto outputTypes = QueryAs<MediaOutputTypeInterface>(pendingUpstream_))
            outputTypes->GetOutputTypes(out);
        const int32_t count = out ? out->Count() : 0;
        for (int32_t i = 0; i < count; ++i) {
            QuellarPtr<> element;
            out->GetAt(element, i);
            const auto type = QueryAs<MediaFormatInterface>(element);
            const auto adjusted = AdjustType(type.get(), Adjust::Forward);
            // AdjustType returns the same pointer when nothing changed, so comparing pointers is
            // enough to leave such entries alone, including elements that are not media types.
            if (adjusted.get() != type.get())
                out->SetAt(i, adjusted.get());
        }
    } else if (const auto outputTypes = QueryAs<MediaOutputTypeInterface>(decoder_)) {
        outputTypes->GetOutputTypes(out);
    }
    return out;
}

// An object without the node interface leaves nextNode_ null and still gets Ok; it is BuildDecoder
// that then fails.
ResultCode MediaDecoderManager::Connect(InterfaceView* nextNode)
{
    ReplaceLocked(lock(), nextNode_, QueryAs<MediaTransNodeInterface>(nextNode));
    return Result::Ok;
}

ResultCode MediaDecoderManager::SetDropAdvisor(FrameDropAdvisorInterface* advisor)
{
    QuellarPtr<FrameDropAdvisorInterface> kept(advisor);
    ObjectLock guard(lock());
    std::swap(kept, dropAdvisor_);
    // Only the present decoder is told here; later ones receive the advisor when FindDecoder or
    // UseDecoder installs them.
    if (const auto target = QueryAs<DropAdvisorTargetInterface>(decoder_))
        target->SetDropAdvisor(advisor);
    ScopedUnlock unlocked(lock());
    kept = nullptr;
    return Result::Ok;
}

ResultCode MediaDecoderManager::SetOptions(const DecoderOptions* options)
{
    if (!options)
        return Result::Failed;
    // The new mode applies from the next sample, but the decoder in use is not told: decoders get
    // the options in IsDecoderAllowed, during a search.
    ReplaceLocked(lock(), options_, DecoderOptions(*options));
    return Result::Ok;
}

// Passes the question to the decoder or, in pass-through, to the downstream stage; `out` stays
// null if there is no receiver or it has no preference view.
QuellarPtr<MediaFormatInterface>& MediaDecoderManager::GetPreferredType(QuellarPtr<MediaFormatInterface>& out,
    MediaFormatInterface* offered)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (const auto preferring = QueryAs<PreferredMediaTypeInterface>(receiver_))
        preferring->GetPreferredType(out, offered);
    return out;
}

// A receiver that offers no filter is not an error: the result is Ok with `out` null, and `front`
// is left unwritten.
ResultCode MediaDecoderManager::GetFilter(QuellarPtr<>& out, uint8_t* front)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (const auto source = QueryAs<FilterSourceInterface>(receiver_))
        return source->GetFilter(out, front);
    return Result::Ok;
}

// Gives null while nothing is connected, else the measured rates, a space and the description of
// the input type. Each part is left out when it is not available.
QuellarPtr<QuellarUString>& MediaDecoderManager::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (!receiver_)
        return out;
    std::u16string text;
    QuellarPtr<QuellarUString> rates;
    meter_.ToUString(rates);
    if (rates)
        text.append(rates->text(), rates->length());
    if (inputType_) {
        UStringPtr description;
        mediaOps_->Describe(description, inputType_.get());
        text += u" ";
        if (description)
            text.append(description->text(), description->length());
    }
    UString::FromText(out, text.data(), static_cast<int32_t>(text.size()));
    return out;
}

} // namespace quellar
