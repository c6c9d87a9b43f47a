/*
 * Carries the samples of one stream to the connected receiver, with the stream's set-up bytes in
 * front of each. ConnectOutput stores the receiver together with its buffer-lending view, and
 * Deliver copies both under the lock and then works without it, so the receiver may be replaced
 * during a delivery. Restart leaves a mark that the next delivery with a receiver uses up. The
 * joining buffer is used outside the lock, so two deliveries must not overlap.
 */
#include "net/xstream/XSplitterStream.h"

#include "kernel/services/Create.h"
#include "kernel/value/BoxedValues.h"
#include "media/sample/AlignedSampleBuffer.h"

#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace quellar {

QuellarPtr<XSplitterStreamInterface> XSplitterStream::Make(uint32_t number, QuellarPtr<MediaTypeInterface> type,
    int32_t bitrate, const uint8_t* extra, int32_t extraSize, MediaOpsInterface* ops)
{
    // The type has to be classified before it is moved into the stream. Without `ops` the stream
    // counts as not being video.
    const bool isVideo = ops && ops->ClassifyType(type.get()) == 1;
    auto* made = new (std::nothrow) XSplitterStream(number, std::move(type), bitrate, isVideo);
    // The pointer takes hold of the object before the extra bytes are copied, so the early return
    // below releases it. If the allocation failed, the copy is skipped and the null pointer is
    // returned.
    QuellarPtr<XSplitterStreamInterface> stream(made);
    if (made && extraSize > 0 && !made->extra_.InitCopy(extra, extraSize))
        return nullptr;
    return stream;
}

XSplitterStream::XSplitterStream(uint32_t number, QuellarPtr<MediaTypeInterface> type, int32_t bitrate, bool isVideo)
    : XSplitterStreamInterface(ownRefBlock())
    , MediaOutputConnectInterface(ownRefBlock())
    , StreamNumberInterface(ownRefBlock())
    , StreamRankInterface(ownRefBlock())
    , number_(number)
    , type_(std::move(type))
    , bitrate_(bitrate)
    , isVideo_(isVideo)
{
}

InterfaceView* XSplitterStream::QueryInterface(InterfaceId id)
{
    switch (id) {
    case XSplitterStreamInterface::kId:
    // There is no separate output type base; the stream view has those methods and answers for
    // that id too.
    case MediaOutputTypeInterface::kId:
    case kAnyInterfaceId:
        return static_cast<XSplitterStreamInterface*>(this);
    case MediaOutputConnectInterface::kId:
        return static_cast<MediaOutputConnectInterface*>(this);
    case StreamNumberInterface::kId:
        return static_cast<StreamNumberInterface*>(this);
    case StreamRankInterface::kId:
        return static_cast<StreamRankInterface*>(this);
    default:
        return nullptr;
    }
}

QuellarPtr<MediaFormatInterface>& XSplitterStream::GetOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    out = type_;
    return out;
}

ResultCode XSplitterStream::SetOutputType(MediaFormatInterface* type)
{
    auto ops = Create<MediaOpsInterface>();
    // The type is fixed at creation, so this only confirms a type that compares equal to it.
    return ops && type && ops->CompareFormats(type, type_.get()) == 0 ? Result::Ok : Result::Failed;
}

QuellarPtr<QuellarSmartArray>& XSplitterStream::GetOutputTypes(QuellarPtr<QuellarSmartArray>& out)
{
    out = Create<QuellarSmartArray>();
    if (out)
        out->Add(type_.get());
    return out;
}

QuellarPtr<>& XSplitterStream::GetStreamNumber(QuellarPtr<>& out)
{
    auto number = Create<QuellarInt>();
    if (number)
        number->Set(int32_t(number_));
    out = QuellarPtr<>(number.get());
    return out;
}

int32_t XSplitterStream::GetStreamRank()
{
    return bitrate_ > 0 ? bitrate_ : std::numeric_limits<int32_t>::max();
}

// The new type goes to the receiver alone; type_ and the answers of GetOutputType stay as they
// were. With no receiver connected the change counts as accepted.
ResultCode XSplitterStream::ChangeInputType(MediaFormatInterface* type, int32_t)
{
    QuellarPtr<MediaReceiverInterface> receiver;
    {
        ObjectLock guard(lock());
        receiver = receiver_;
    }
    return receiver ? receiver->SetInputType(type) : Result::Ok;
}

ResultCode XSplitterStream::ConnectOutput(MediaReceiverInterface* receiver)
{
    // The new references are made before the lock is taken. After the swaps these locals hold the
    // former receiver and lender, which are released once the guard has gone. A null receiver
    // disconnects.
    QuellarPtr<MediaReceiverInterface> held(receiver);
    auto lender = QueryAs<MediaReceiverExInterface>(receiver);
    {
        ObjectLock guard(lock());
        std::swap(receiver_, held);
        std::swap(lender_, lender);
    }
    return Result::Ok;
}

void XSplitterStream::Restart()
{
    ObjectLock guard(lock());
    // The flush itself is left to Deliver, so it comes in order with the samples; several restarts
    // before the next sample give one flush.
    restart_ = true;
}

ResultCode XSplitterStream::Deliver(const uint8_t* payload, int32_t length, Ticks time, uint32_t flags)
{
    QuellarPtr<MediaReceiverInterface> receiver;
    QuellarPtr<MediaReceiverExInterface> lender;
    bool restart;
    {
        ObjectLock guard(lock());
        receiver = receiver_;
        lender = lender_;
        // Samples dropped for want of a receiver do not use up the mark, so a receiver connected
        // later still gets the flush and the discontinuity.
        restart = restart_ && receiver;
        if (restart)
            restart_ = false;
    }
    if (!receiver)
        return Result::Ok;
    if (restart) {
        receiver->Flush();
        flags |= SampleFlags::Discontinuity;
    }
    if (extra_.size() == 0)
        return receiver->Receive(payload, length, time, flags);
    // Added in 64 bits, since the sum can pass the int32 range: 100 extra bytes and a length of
    // 0x7FFFFFFF make 0x80000063, which is refused.
    const int64_t total = int64_t(extra_.size()) + length;
    if (total > 0x7FFFFFFF)
        return Result::Failed;
    // A receiver that lends its own buffer takes the joined sample without another copy.
    QuellarPtr<> lent;
    uint8_t* joined = lender ? LentBuffer(lender.get(), int32_t(total), time, flags, lent) : nullptr;
    // Reached with no lender, a refused request or a lent object without a buffer; the sample is
    // then joined in scratch_, whose memory is kept for later samples.
    if (!joined) {
        if (!scratch_.Resize(int32_t(total)))
            return Result::Failed;
        joined = scratch_.data();
    }
    std::memcpy(joined, extra_.data(), size_t(extra_.size()));
    // An empty sample may come with a null payload, which memcpy must not be given even for zero
    // bytes.
    if (length > 0)
        std::memcpy(joined + extra_.size(), payload, size_t(length));
    return receiver->Receive(joined, int32_t(total), time, flags);
}

uint8_t* XSplitterStream::LentBuffer(MediaReceiverExInterface* lender, int32_t size, Ticks time, uint32_t flags,
    QuellarPtr<>& lent)
{
    // The lender may adjust the time and flags of a sample it makes itself; here they stay ours.
    Ticks start = time;
    uint32_t lentFlags = flags;
    if (lender->Request4(lent, size, &start, &lentFlags) < 0)
        return nullptr;
    // `lent` belongs to the caller, so the buffer stays valid until Deliver has handed it to
    // Receive.
    const auto sample = QueryAs<MediaSampleInterface>(lent);
    return sample ? sample->GetBufferStart() : nullptr;
}

} // namespace quellar
