#include "media/buffer/QuellarMediaTransBuffer.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringFunctions.h"
#include "media/buffer/QuellarMediaBufferManager.h"
#include "media/stage/OutputPath.h"
#include "media/stage/StageList.h"

#include <new>
#include <string>

namespace quellar {

namespace {

constexpr int32_t kAudioClass = 2;
constexpr ResultCode kRefusedStream = -30;
constexpr int32_t kFreezeState = 6;

int32_t CountOf(QuellarSmartArray* array)
{
    return array ? array->Count() : 0;
}

} // namespace

QuellarMediaTransBuffer::QuellarMediaTransBuffer()
    : BufferNodeInterface(ownRefBlock())
    , MediaTransConnectInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , MediaStateInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , stages_(Create<QuellarSmartArray>())
    , mediaOps_(Create<MediaOpsInterface>())
{
}

InterfaceView* QuellarMediaTransBuffer::QueryInterface(InterfaceId id)
{
    switch (id) {
    case kAnyInterfaceId:
    case MediaTransNodeInterface::kId:
    case MediaTransNodeInterface::kAltId:
    case BufferNodeInterface::kId:
        return static_cast<BufferNodeInterface*>(this);
    case MediaTransConnectInterface::kId:
    case MediaTransConnectInterface::kAltId:
        return static_cast<MediaTransConnectInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    case MediaStateInterface::kId:
        return static_cast<MediaStateInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

template<class Action>
void QuellarMediaTransBuffer::ForEachStage(Action action)
{
    const int32_t count = CountOf(stages_.get());
    for (int32_t i = 0; i < count; ++i) {
        if (const auto stage = StageAt<BufferStageInterface>(stages_.get(), i))
            action(stage.get());
    }
}

bool QuellarMediaTransBuffer::IsWanted(MediaOutputConnectInterface* stream)
{
    if (!userStreamInfo_)
        return true;
    QuellarPtr<MediaFormatInterface> type;
    if (const auto output = QueryAs<MediaOutputTypeInterface>(stream))
        output->GetOutputType(type);
    if (!type || mediaOps_->ClassifyType(type.get()) != kAudioClass)
        return true;
    const auto info = QueryAs<UserStreamInfoInterface>(stream);
    if (!info)
        return false;
    UStringPtr name;
    UStringPtr wanted;
    info->GetFileName(name);
    userStreamInfo_->GetFileName(wanted);
    return UString::Compare(name.get(), wanted.get()) == 0
        && info->GetStreamNumber() == userStreamInfo_->GetStreamNumber();
}

ResultCode QuellarMediaTransBuffer::AddStream(MediaOutputConnectInterface* stream)
{
    if (!stream)
        return Result::Failed;
    ObjectLock guard(lock());
    if (!IsWanted(stream))
        return kRefusedStream;
    auto* made = new (std::nothrow) QuellarMediaBufferManager;
    QuellarPtr<BufferStageInterface> stage(made);
    if (!stage || !made->IsComplete())
        return Result::Failed;
    stage->SetDataLackCounter(dataLackCounter_.get());
    made->Connect(nextNode_.get());
    stage->SetPlaybackNode(playbackNode_.get());
    const ResultCode result = stage->Open(stream);
    if (result >= 0)
        stages_->Add(stage.get());
    ScopedUnlock unlocked(lock());
    stage = nullptr;
    return result;
}

ResultCode QuellarMediaTransBuffer::RemoveStream(MediaOutputConnectInterface* stream)
{
    // Takes no lock (the stage list is safe to change from any thread): a source may remove its
    // stream from its own thread while the node's Flush waits, under the node's lock, for the
    // stages' workers.
    const QuellarPtr<> removed = TakeStage(stages_.get(), stream, MediaReceiverInterface::kId);
    return removed ? Result::Ok : Result::Failed;
}

ResultCode QuellarMediaTransBuffer::Flush()
{
    ObjectLock guard(lock());
    const auto next = QueryAs<MediaTransNodeInterface>(nextNode_);
    if (!next)
        return Result::Ok;
    const int32_t remembered = state_;
    SetState(kFreezeState);
    ResultCode result = next->Flush();
    SetState(QuellarMediaBufferManager::kPauseState);
    ForEachStage([&](BufferStageInterface* stage) {
        const ResultCode flushed = stage->Flush();
        if (result >= 0 && flushed < 0)
            result = flushed;
    });
    SetState(remembered);
    return result < 0 ? result : Result::Ok;
}

ResultCode QuellarMediaTransBuffer::SetPlaybackNode(InterfaceView* node)
{
    ReplaceLocked(lock(), playbackNode_, QuellarPtr<>(node));
    return Result::Ok;
}

QuellarPtr<QuellarSmartArray>& QuellarMediaTransBuffer::GetStreams(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    QuellarPtr<> copy;
    if (stages_)
        stages_->Clone(copy, 1);
    out = QueryAs<QuellarSmartArray>(copy);
    return out;
}

ResultCode QuellarMediaTransBuffer::SetUserStreamInfo(InterfaceView* info)
{
    ReplaceLocked(lock(), userStreamInfo_, QueryAs<UserStreamInfoInterface>(info));
    return Result::Ok;
}

ResultCode QuellarMediaTransBuffer::SetDataLackCounter(InterfaceView* counter)
{
    ReplaceLocked(lock(), dataLackCounter_, QuellarPtr<>(counter));
    return Result::Ok;
}

int32_t QuellarMediaTransBuffer::AnyBufferEmpty()
{
    ObjectLock guard(lock());
    int32_t empty = 0;
    ForEachStage([&](BufferStageInterface* stage) { empty |= stage->IsEmpty() != 0; });
    return empty;
}

ResultCode QuellarMediaTransBuffer::ClearBuffers()
{
    ObjectLock guard(lock());
    ForEachStage([](BufferStageInterface* stage) { stage->ClearQueue(); });
    return Result::Ok;
}

ResultCode QuellarMediaTransBuffer::Connect(InterfaceView* nextNode)
{
    QuellarPtr<> kept(nextNode);
    ObjectLock guard(lock());
    std::swap(kept, nextNode_);
    if (nextNode) {
        const int32_t count = CountOf(stages_.get());
        for (int32_t i = 0; i < count; ++i) {
            if (const auto stage = StageAt<MediaTransConnectInterface>(stages_.get(), i))
                stage->Connect(nextNode);
        }
    }
    ScopedUnlock unlocked(lock());
    kept = nullptr;
    return Result::Ok;
}

ResultCode QuellarMediaTransBuffer::SetState(int32_t state)
{
    ObjectLock guard(lock());
    state_ = state;
    const int32_t count = CountOf(stages_.get());
    for (int32_t i = 0; i < count; ++i) {
        if (const auto stage = StageAt<MediaStateInterface>(stages_.get(), i))
            stage->SetState(state);
    }
    return Result::Ok;
}

int32_t QuellarMediaTransBuffer::GetState()
{
    ObjectLock guard(lock());
    return state_;
}

QuellarPtr<QuellarUString>& QuellarMediaTransBuffer::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    std::u16string text;
    ObjectLock guard(lock());
    const int32_t count = CountOf(stages_.get());
    if (count > 0)
        text = u"Buffers:\r\n";
    for (int32_t i = 0; i < count; ++i) {
        text += u"  ";
        AppendDecimal(text, i);
        text += u".";
        AppendStageStatus(text, StageAt<StatusTextInterface>(stages_.get(), i).get());
        text += u"\r\n";
    }
    UString::FromText(out, text.data(), static_cast<int32_t>(text.size()));
    return out;
}

} // namespace quellar
