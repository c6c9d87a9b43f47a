/*
 * Keeps one MediaDecoderManager per stream and acts as their common front. The next node, the drop
 * advisor and the options are stored for stages added later and passed on to those already in the
 * list. SetState and SetCapture together decide when a recording runs; both use StartCapture,
 * which ties one muxer to the stages, and StopCapture, which unties it. Methods that change the
 * node hold its lock, and the objects they replace are released outside it, through a ScopedUnlock
 * or through a list that outlives the lock guard.
 */
#include "media/decode/MediaTransDecoder.h"

#include "kernel/services/Create.h"
#include "kernel/stream/StreamInterfaces.h"
#include "kernel/string/StringConstructorInterface.h"
#include "kernel/text/StringFunctions.h"
#include "media/decode/MediaDecoderManager.h"
#include "media/stage/OutputPath.h"
#include "media/stage/StageList.h"

#include <new>
#include <string>

namespace quellar {

namespace {

constexpr int32_t kVideoClass = 1;
// Ends the build loop in AddStream at once, without a question to the fallback handler.
constexpr ResultCode kRefusedStream = -30;
// What AddStream returns when the fallback handler answers kGiveUp.
constexpr ResultCode kGaveUp = -31;
// The result of a recording start without sink or muxer.
constexpr ResultCode kNothingToRecord = 1;
constexpr int32_t kStopped = 0;
constexpr int32_t kPlaybackOnly = 5;

} // namespace

MediaTransDecoder::MediaTransDecoder()
    : DecoderNodeInterface(ownRefBlock())
    , MediaTransConnectInterface(ownRefBlock())
    , DropAdvisorTargetInterface(ownRefBlock())
    , CaptureInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , MediaStateInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , stages_(Create<QuellarSmartArray>())
    , sync_(Create<DecoderSyncInterface>())
    , mediaOps_(Create<MediaOpsInterface>())
{
}

InterfaceView* MediaTransDecoder::QueryInterface(InterfaceId id)
{
    // Several bases bring their own InterfaceView, so each case has to name the one it returns.
    // The ids grouped in one case share one view.
    switch (id) {
    case kAnyInterfaceId:
    case MediaTransNodeInterface::kId:
    case MediaTransNodeInterface::kAltId:
    case DecoderNodeInterface::kId:
        return static_cast<DecoderNodeInterface*>(this);
    case MediaTransConnectInterface::kId:
    case MediaTransConnectInterface::kAltId:
        return static_cast<MediaTransConnectInterface*>(this);
    case DropAdvisorTargetInterface::kId:
        return static_cast<DropAdvisorTargetInterface*>(this);
    case CaptureInterface::kId:
        return static_cast<CaptureInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    case MediaStateInterface::kId:
        return static_cast<MediaStateInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// Reads the count once, so the action must not add or remove stages. An entry that does not answer
// as a decoder stage is skipped but still uses up its index, so the index is the position in the
// list.
template<class Action>
void MediaTransDecoder::ForEachStage(Action action)
{
    const int32_t count = stages_->Count();
    for (int32_t i = 0; i < count; ++i) {
        if (const auto stage = StageAt<DecoderStageInterface>(stages_.get(), i))
            action(stage.get(), i);
    }
}

// Stages without an input type count as nothing. AddStream calls this before its new stage is in
// the list, so the result covers the earlier streams only.
int32_t MediaTransDecoder::CountVideoStages()
{
    int32_t count = 0;
    ForEachStage([&](DecoderStageInterface* stage, int32_t) {
        QuellarPtr<MediaFormatInterface> type;
        stage->GetInputType(type);
        count += type && mediaOps_->ClassifyType(type.get()) == kVideoClass;
    });
    return count;
}

ResultCode MediaTransDecoder::AddStream(MediaOutputConnectInterface* stream)
{
    if (!stream)
        return Result::Failed;
    ObjectLock guard(lock());
    // The nothrow form gives null when memory runs out, which the test of the stage pointer
    // catches before IsComplete is called on it.
    auto* made = new (std::nothrow) MediaDecoderManager;
    QuellarPtr<DecoderStageInterface> stage(made);
    if (!stage || !made->IsComplete())
        return Result::Failed;
    // The stage is not in the list yet, so the forwarding in Connect, SetDropAdvisor and
    // SetDecoderOptions cannot reach it; it has to get the node's present settings here, before
    // BuildDecoder.
    stage->SetSync(sync_.get());
    stage->SetFallbackHandler(fallbackHandler_.get());
    made->Connect(nextNode_.get());
    made->SetDropAdvisor(dropAdvisor_.get());

    // A copy, so that a video mode chosen for this stream does not change the options of the node.
    DecoderOptions options = options_;
    QuellarPtr<QuellarSmartArray> offered;
    if (const auto output = QueryAs<MediaOutputTypeInterface>(stream))
        output->GetOutputTypes(offered);
    if (options.flags[DecoderOptions::kAutoVideoMode]) {
        QuellarPtr<> first;
        if (offered)
            offered->GetAt(first, 0);
        const auto firstType = QueryAs<MediaFormatInterface>(first);
        if (firstType && mediaOps_->ClassifyType(firstType.get()) == kVideoClass) {
            // With no earlier video stage the mode becomes 0, with one it becomes 1; with two or
            // more the mode from the options stays. Only the first offered type decides whether
            // the stream is video.
            const int32_t video = CountVideoStages();
            if (video < 2)
                options.mode = video;
        }
    }
    made->SetOptions(&options);

    ResultCode result;
    // Each round tries to build and, on a failure other than kRefusedStream, lets the handler
    // choose: kBuildAgain starts another round, kGiveUp turns into kGaveUp, and another answer
    // becomes the result itself.
    for (;;) {
        result = stage->BuildDecoder(stream);
        if (result >= 0 || result == kRefusedStream || !fallbackHandler_)
            break;
        result = fallbackHandler_->OnNoDecoder(offered.get());
        if (result == DecoderFallbackHandler::kGiveUp) {
            result = kGaveUp;
            break;
        }
        if (result != DecoderFallbackHandler::kBuildAgain)
            break;
    }
    // The handler's answer counts here too: zero or more, other than kNotKept, adds the stage
    // although BuildDecoder failed, which gives a stage without a decoder.
    if (result >= 0 && result != DecoderFallbackHandler::kNotKept)
        stages_->Add(stage.get());
    // A last release can run foreign destructors, so the references go while the lock is open. As
    // the last local declared, this object dies first and takes the lock again before the guard
    // gives it up.
    ScopedUnlock unlocked(lock());
    stage = nullptr;
    options = {};
    offered = nullptr;
    return result;
}

ResultCode MediaTransDecoder::RemoveStream(MediaOutputConnectInterface* stream)
{
    // Declared outside the inner block, so the stage is released after the lock has been given
    // back.
    QuellarPtr<> removed;
    {
        ObjectLock guard(lock());
        removed = TakeStage(stages_.get(), stream, DecoderStageInterface::kId);
    }
    return removed ? Result::Ok : Result::Failed;
}

ResultCode MediaTransDecoder::Flush()
{
    ObjectLock guard(lock());
    // The recording's timeline goes on from the last time it mapped.
    sync_->Reset();
    return nextNode_ ? nextNode_->Flush() : Result::Ok;
}

QuellarPtr<QuellarSmartArray>& MediaTransDecoder::GetStages(QuellarPtr<QuellarSmartArray>& out)
{
    // Cleared before the lock is taken, so that releasing the caller's old array does not run
    // under it.
    out = nullptr;
    ObjectLock guard(lock());
    // The caller gets a copy of the list and can walk it without the lock while streams come and
    // go here.
    QuellarPtr<> copy;
    stages_->Clone(copy, 1);
    out = QueryAs<QuellarSmartArray>(copy);
    return out;
}

ResultCode MediaTransDecoder::SetFallbackHandler(DecoderFallbackHandler* handler)
{
    ReplaceLocked(lock(), fallbackHandler_, QuellarPtr<DecoderFallbackHandler>(handler));
    return Result::Ok;
}

ResultCode MediaTransDecoder::SetDecoderOptions(const DecoderOptions* options)
{
    if (!options)
        return Result::Failed;
    DecoderOptions copy = *options;
    ObjectLock guard(lock());
    // From here on the copy holds the old options, which are cleared below with the lock open.
    std::swap(copy, options_);
    ForEachStage([&](DecoderStageInterface* stage, int32_t) {
        if (const auto target = QueryAs<DecoderOptionsInterface>(stage))
            target->SetOptions(&options_);
    });
    ScopedUnlock unlocked(lock());
    copy = {};
    return Result::Ok;
}

ResultCode MediaTransDecoder::Connect(InterfaceView* nextNode)
{
    QuellarPtr<MediaTransNodeInterface> kept = QueryAs<MediaTransNodeInterface>(nextNode);
    ObjectLock guard(lock());
    // The new node is now the member and the old one is in the local, which keeps it alive until
    // the stages have been moved over.
    std::swap(kept, nextNode_);
    ForEachStage([&](DecoderStageInterface* stage, int32_t) {
        if (const auto connect = QueryAs<MediaTransConnectInterface>(stage))
            connect->Connect(nextNode);
    });
    ScopedUnlock unlocked(lock());
    kept = nullptr;
    return Result::Ok;
}

ResultCode MediaTransDecoder::SetDropAdvisor(FrameDropAdvisorInterface* advisor)
{
    QuellarPtr<FrameDropAdvisorInterface> kept(advisor);
    ObjectLock guard(lock());
    std::swap(kept, dropAdvisor_);
    ForEachStage([&](DecoderStageInterface* stage, int32_t) {
        if (const auto target = QueryAs<DropAdvisorTargetInterface>(stage))
            target->SetDropAdvisor(advisor);
    });
    ScopedUnlock unlocked(lock());
    kept = nullptr;
    return Result::Ok;
}

ResultCode MediaTransDecoder::StartCapture(DeferredReleases& dropped)
{
    if (!captureSink_ || !captureMuxer_)
        return kNothingToRecord;
    // A sink that can seek is rewound, so the recording is written from its start; other sinks are
    // used as they stand.
    if (const auto seekable = QueryAs<SeekableStreamInterface>(captureSink_))
        seekable->Seek(0);
    // Set before the first step that can fail, because StopCapture does nothing while this is null
    // and could not undo a half-made start.
    activeMuxer_ = captureMuxer_;
    ResultCode result = activeMuxer_->SetOutput(captureSink_.get());
    if (result == Result::Ok)
        result = activeMuxer_->Start();
    if (result == Result::Ok) {
        // Only stages that accept use up a number: when the second of three refuses, the calls get
        // 0, 1 and 1, and the two that joined hold 0 and 1 without a gap.
        int32_t accepted = 0;
        ForEachStage([&](DecoderStageInterface* stage, int32_t) {
            if (stage->AttachTap(activeMuxer_.get(), accepted) >= 0)
                ++accepted;
        });
        if (captureIndexTable_)
            result = activeMuxer_->WriteIndexTable(0);
    }
    if (result == Result::Ok)
        result = activeMuxer_->BeginData();
    // Anything but Ok, positive results included, undoes the start with the taps already attached.
    // The sink and captureMuxer_ stay set.
    if (result != Result::Ok)
        StopCapture(dropped);
    return result;
}

void MediaTransDecoder::StopCapture(DeferredReleases& dropped)
{
    if (!activeMuxer_)
        return;
    // The order matters: the taps go first, so that the stages have let go of the muxer when it
    // finishes, and Finish runs while the muxer still has its output.
    ForEachStage([](DecoderStageInterface* stage, int32_t) { stage->DetachTap(); });
    activeMuxer_->Finish();
    activeMuxer_->SetOutput(nullptr);
    dropped.Add(std::move(activeMuxer_));
}

void MediaTransDecoder::ForgetCapture(DeferredReleases& dropped)
{
    StopCapture(dropped);
    dropped.Add(std::move(captureSink_));
    dropped.Add(std::move(captureMuxer_));
    captureIndexTable_ = 0;
}

ResultCode MediaTransDecoder::SetCapture(InterfaceView* sink, XMuxerInterface* muxer, int32_t indexTable)
{
    // Declared before the guard and so destroyed after it: the old sink and muxer are released
    // without the lock.
    DeferredReleases dropped;
    ObjectLock guard(lock());
    // The old recording ends even when the new sink is null and the call returns Failed.
    ForgetCapture(dropped);
    if (!sink)
        return Result::Failed;
    captureSink_ = QuellarPtr<InterfaceView>(sink);
    captureMuxer_ = muxer ? QuellarPtr<XMuxerInterface>(muxer) : Create<XMuxerInterface>();
    captureIndexTable_ = indexTable != 0;
    // While stopped, the sink and muxer are only kept; SetState starts the recording later.
    return state_ != kStopped ? StartCapture(dropped) : Result::Ok;
}

ResultCode MediaTransDecoder::ClearCapture()
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    ForgetCapture(dropped);
    return Result::Ok;
}

ResultCode MediaTransDecoder::SetState(int32_t state)
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    // Only the step out of an idle state starts a recording, and without a sink that start does
    // nothing. A change between two running states leaves it alone. Going to kStopped also forgets
    // the sink, so the next run records only after a new SetCapture.
    const bool wasIdle = state_ == kStopped || state_ == kPlaybackOnly;
    if (wasIdle && state != kStopped && state != kPlaybackOnly)
        StartCapture(dropped);
    else if (state == kStopped)
        ForgetCapture(dropped);
    state_ = state;
    return Result::Ok;
}

int32_t MediaTransDecoder::GetState()
{
    ObjectLock guard(lock());
    return state_;
}

QuellarPtr<QuellarUString>& MediaTransDecoder::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    const auto strings = Create<StringConstructorInterface>();
    ObjectLock guard(lock());
    std::u16string text = activeMuxer_ ? u"Decoders (capturing):\r\n" : u"Decoders:\r\n";
    // A first stage without a decoder starts its line with "  0.Hollow"; a decoder that has no
    // description leaves just the number. The stage's own status follows on the same line.
    ForEachStage([&](DecoderStageInterface* stage, int32_t index) {
        QuellarPtr<MediaDecoderInterface> decoder;
        stage->GetDecoder(decoder);
        UStringPtr description;
        if (decoder && strings)
            strings->DescribeObject(description, decoder.get(), 1);
        text += u"  ";
        AppendDecimal(text, index);
        text += u".";
        if (!decoder)
            text += u"Hollow";
        else if (description)
            text.append(description->text(), description->length());
        AppendStageStatus(text, stage);
        text += u"\r\n";
    });
    UString::FromText(out, text.data(), static_cast<int32_t>(text.size()));
    return out;
}

} // namespace quellar
