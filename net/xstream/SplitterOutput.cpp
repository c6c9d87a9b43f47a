/*
 * Presents one splitter stream as an output that a later node can connect to. Type calls go
 * straight to the stream, position calls to the connected receiver. ConnectOutput passes the
 * receiver to the stream and keeps a reference of its own, on which Flush, Disconnect and
 * EndOfStream act. The lock guards that reference, the node and the frame count. Calls that
 * deliver, flush, connect or disconnect are made after it is released, on references held by the
 * caller.
 */
#include "net/xstream/SplitterOutput.h"

#include "kernel/object/ClassInfo.h"
#include "kernel/text/StringFunctions.h"

#include <string>
#include <utility>

namespace quellar {

namespace {

constexpr int32_t kVideoClass = 1;
constexpr int32_t kAudioClass = 2;

} // namespace

// streamOutput_ is queried from the member stream_, as the parameter has been moved from by then;
// this relies on stream_ being declared first. It is null for a stream without a connection view,
// and ConnectOutput then fails for any receiver. A type class other than 1 or 2 leaves both
// isAudio_ and isVideo_ false.
SplitterOutput::SplitterOutput(QuellarPtr<XSplitterStreamInterface> stream, int32_t typeClass, bool fast)
    : MediaOutputConnectInterface(ownRefBlock())
    , MediaOutputTypeInterface(ownRefBlock())
    , BufferingAdviceInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , SamplePositionInterface(ownRefBlock())
    , MediaTransConnectInterface(ownRefBlock())
    , stream_(std::move(stream))
    , streamOutput_(QueryAs<MediaOutputConnectInterface>(stream_))
    , fast_(fast)
    , isAudio_(typeClass == kAudioClass)
    , isVideo_(typeClass == kVideoClass)
{
}

InterfaceView* SplitterOutput::QueryInterface(InterfaceId id)
{
    switch (id) {
    case MediaOutputConnectInterface::kId:
    case MediaOutputConnectInterface::kAltId:
    case kAnyInterfaceId:
        return static_cast<MediaOutputConnectInterface*>(this);
    case MediaOutputTypeInterface::kId:
        return static_cast<MediaOutputTypeInterface*>(this);
    case BufferingAdviceInterface::kId:
        return static_cast<BufferingAdviceInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    case SamplePositionInterface::kId:
        return static_cast<SamplePositionInterface*>(this);
    case MediaTransConnectInterface::kId:
        return static_cast<MediaTransConnectInterface*>(this);
    default:
        return nullptr;
    }
}

void SplitterOutput::TakeReceiver(QuellarPtr<MediaReceiverInterface>& receiver, QuellarPtr<MediaTransNodeInterface>& node)
{
    ObjectLock guard(lock());
    // Moving leaves receiver_ null, so of Disconnect and EndOfStream only the first to get here
    // has a receiver to tear down. The node is copied, because it stays set for the next
    // connection.
    receiver = std::move(receiver_);
    node = node_;
}

void SplitterOutput::Release(MediaReceiverInterface* receiver, MediaTransNodeInterface* node)
{
    // The stream lets go first, so that new samples find no receiver before this one is
    // disconnected. It is cleared even when there was no receiver to take.
    if (streamOutput_)
        streamOutput_->ConnectOutput(nullptr);
    if (!receiver)
        return;
    receiver->Disconnect();
    // The node knows its stage by the stage's output view.
    if (const auto stage = QueryAs<MediaOutputConnectInterface>(receiver); node && stage)
        node->RemoveStream(stage.get());
}

ResultCode SplitterOutput::ConnectOutput(MediaReceiverInterface* receiver)
{
    // The former receiver goes before the new one is tried, so a refusal does not bring it back.
    Disconnect();
    if (!receiver)
        return Result::Ok;
    if (!streamOutput_)
        return Result::Failed;
    const ResultCode result = streamOutput_->ConnectOutput(receiver);
    if (result < 0) {
        streamOutput_->ConnectOutput(nullptr);
        return result;
    }
    // Recorded only once the stream has accepted it: a non-null receiver_ is one that still needs
    // to be disconnected.
    ObjectLock guard(lock());
    receiver_ = QuellarPtr<MediaReceiverInterface>(receiver);
    return result;
}

void SplitterOutput::Disconnect()
{
    QuellarPtr<MediaReceiverInterface> receiver;
    QuellarPtr<MediaTransNodeInterface> node;
    TakeReceiver(receiver, node);
    Release(receiver.get(), node.get());
}

ResultCode SplitterOutput::EndOfStream()
{
    QuellarPtr<MediaReceiverInterface> receiver;
    QuellarPtr<MediaTransNodeInterface> node;
    TakeReceiver(receiver, node);
    if (!receiver)
        return Result::Ok;
    // The receiver was taken away above, so a repeated call returns Ok without a second end
    // sample. The disconnection below follows even when Receive fails, and the caller still gets
    // that failure.
    const ResultCode result = receiver->Receive(nullptr, 0, 0, SampleFlags::EndOfStream | SampleFlags::NoTime);
    Release(receiver.get(), node.get());
    return result;
}

void SplitterOutput::Flush()
{
    QuellarPtr<MediaReceiverInterface> receiver;
    {
        ObjectLock guard(lock());
        frames_ = 0;
        // The copy keeps the receiver alive through its Flush, even if another thread disconnects
        // it meanwhile.
        receiver = receiver_;
    }
    if (receiver)
        receiver->Flush();
}

ResultCode SplitterOutput::SetNextNode(InterfaceView* node)
{
    auto next = QueryAs<MediaTransNodeInterface>(node);
    {
        ObjectLock guard(lock());
        // The swap leaves the former node in `next`, which outlives the guard, so its reference is
        // dropped after the lock. An object without the node view clears the node.
        std::swap(node_, next);
    }
    return Result::Ok;
}

QuellarPtr<MediaFormatInterface>& SplitterOutput::GetOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    return stream_->GetOutputType(out);
}

ResultCode SplitterOutput::SetOutputType(MediaFormatInterface* type) { return stream_->SetOutputType(type); }

QuellarPtr<QuellarSmartArray>& SplitterOutput::GetOutputTypes(QuellarPtr<QuellarSmartArray>& out)
{
    return stream_->GetOutputTypes(out);
}

QuellarPtr<QuellarUString>& SplitterOutput::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    QuellarPtr<QuellarUString> streamText;
    // The stream's text is optional; without it the result starts at the comma.
    if (auto status = QueryAs<StatusTextInterface>(stream_))
        status->GetStatusText(streamText);
    std::u16string text;
    if (streamText)
        text.assign(streamText->text(), size_t(streamText->length()));
    text += u", ";
    int64_t frames;
    {
        ObjectLock guard(lock());
        frames = frames_;
    }
    for (char c : std::to_string(frames))
        text += char16_t(c);
    text += u" frames";
    return UString::FromText(out, text.c_str(), int32_t(text.size()));
}

QuellarPtr<SamplePositionInterface> SplitterOutput::ReceiverPosition()
{
    ObjectLock guard(lock());
    // Asked for anew on every call, because the receiver can change; null when it has no position
    // view.
    return QueryAs<SamplePositionInterface>(receiver_);
}

int64_t SplitterOutput::GetSampleCount()
{
    const auto position = ReceiverPosition();
    return position ? position->GetSampleCount() : -1;
}

ResultCode SplitterOutput::SetSamplePosition(int64_t sample)
{
    const auto position = ReceiverPosition();
    // With nobody to take the position this still succeeds, whereas the two getters answer -1.
    return position ? position->SetSamplePosition(sample) : Result::Ok;
}

int64_t SplitterOutput::GetSamplePosition()
{
    const auto position = ReceiverPosition();
    return position ? position->GetSamplePosition() : -1;
}

} // namespace quellar
