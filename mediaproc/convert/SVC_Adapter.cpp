/*
 * Turns each incoming sample into the output format of a replaceable converter and hands it to the
 * next stage. Receive needs a converter and a connected output, and a sample that is to be
 * converted also needs an accepted input type. The allocator made by ConnectOutput first lends the
 * output buffer and then receives the filled sample. The object lock guards the shared pointers:
 * conversion runs under it, while the downstream is called after it is released. A separate
 * geometry object follows the accepted types and answers when the converter has no geometry of its
 * own.
 */
#include "mediaproc/convert/SVC_Adapter.h"

#include "kernel/services/Create.h"
#include "kernel/text/StringBuilder.h"
#include "media/sample/AlignedSampleBuffer.h"
#include "media/types/PictureGeometry.h"
#include "mediaproc/convert/StatusText.h"
#include "mediaproc/output/FastLockGuard.h"

#include <utility>

namespace quellar {

SVC_Adapter::SVC_Adapter()
    : SVCAdapterInterface(ownRefBlock())
    , RenderFlagsInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , RenderFlagsCheckInterface(ownRefBlock())
    , SimpleGeometryInterface(ownRefBlock())
    , PointMappingInterface(ownRefBlock())
    , BypassReceiverInterface(ownRefBlock())
    , MediaOutputConnectInterface(ownRefBlock())
    , MediaOutputTypeInterface(ownRefBlock())
    , FilterReadyInterface(ownRefBlock())
    , ConverterRectInterface(ownRefBlock())
    , ClassInfoView(ownRefBlock())
    , geometry_(Create<SimpleGeometryInterface>())
    , formats_(Create<MediaTypeConstructorInterface>())
    , ops_(Create<MediaOpsInterface>())
{
    // The block starts empty, and Receive takes a size of zero to mean that no picture has been
    // kept yet.
    keptFrame_.Init(0, QuellarMemBlock::kContentsDisposable | QuellarMemBlock::kNoShrinkUpTo2MB);
}

// Receiver, node and filter ids all lead to the one BypassReceiverInterface base, since a class
// with this many bases needs one fixed path for each cast. Ids not listed are left to the class
// information.
InterfaceView* SVC_Adapter::QueryInterface(InterfaceId id)
{
    switch (id) {
    case SVCAdapterInterface::kId:
    case RawConverterInterface::kId:
    case kAnyInterfaceId:
        return static_cast<SVCAdapterInterface*>(this);
    case MediaReceiverInterface::kId:
    case MediaNodeInterface::kId:
    case MediaInterfaceIds::MediaFilterObject:
    case MediaInterfaceIds::MediaFilter:
    case BypassReceiverInterface::kId:
        return static_cast<BypassReceiverInterface*>(this);
    case RenderFlagsInterface::kId:
        return static_cast<RenderFlagsInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    case RenderFlagsCheckInterface::kId:
        return static_cast<RenderFlagsCheckInterface*>(this);
    case GeometryInterface::kId:
        return static_cast<GeometryInterface*>(this);
    case PointMappingInterface::kId:
        return static_cast<PointMappingInterface*>(this);
    case MediaOutputConnectInterface::kId:
    case MediaOutputConnectInterface::kAltId:
        return static_cast<MediaOutputConnectInterface*>(this);
    case MediaOutputTypeInterface::kId:
        return static_cast<MediaOutputTypeInterface*>(this);
    case FilterReadyInterface::kId:
        return static_cast<FilterReadyInterface*>(this);
    case ConverterRectInterface::kId:
        return static_cast<ConverterRectInterface*>(this);
    default:
        return AnswerClassInfo(id);
    }
}

// Returns an owning pointer, so the forwarding methods below can call the converter without the
// lock even if SetConverter replaces it in the meantime.
QuellarPtr<VideoConverterInterface> SVC_Adapter::converter()
{
    ObjectLock guard(lock());
    return converter_;
}

ResultCode SVC_Adapter::SetConverter(VideoConverterInterface* converter)
{
    // These locals sit outside the locked block: after the swaps they hold the previous converter
    // and its views, which are let go only when the method returns and the lock is free.
    QuellarPtr<VideoConverterInterface> incoming(converter);
    QuellarPtr<ConverterIdentityInterface> identity = QueryAs<ConverterIdentityInterface>(converter);
    QuellarPtr<KeptFrameConverterInterface> keptFrame = QueryAs<KeptFrameConverterInterface>(converter);
    QuellarPtr<SimpleGeometryInterface> geometry;
    {
        ObjectLock guard(lock());
        // The converter and its two optional views change under one lock, so Receive can't pair a
        // new converter with the identity or kept-frame view of the old one.
        std::swap(incoming, converter_);
        std::swap(identity, identity_);
        std::swap(keptFrame, keptFrameConverter_);
        geometry = geometry_;
    }
    // A null converter has already emptied the stage by this point, and the caller still gets
    // InvalidArgument.
    if (!converter)
        return Result::InvalidArgument;
    if (!geometry)
        return Result::Ok;
    QuellarPtr<MediaFormatInterface> output;
    converter->GetOutputType(output);
    return geometry->SetDestinationFrom(output.get());
}

// Offers the type to the converter first and updates the adapter's own state only once it is
// accepted. The converter is called without the lock, on pointers copied under it.
ResultCode SVC_Adapter::SetInputType(MediaFormatInterface* type)
{
    QuellarPtr<VideoConverterInterface> current;
    QuellarPtr<MediaReceiverInterface> next;
    {
        ObjectLock guard(lock());
        current = converter_;
        next = next_;
    }
    if (!type || !current)
        return Result::Failed;
    auto node = QueryAs<MediaNodeInterface>(current.get());
    ResultCode result = node ? node->SetInputType(type) : Result::Failed;
    if (result < 0)
        return result;
    {
        ObjectLock guard(lock());
        // Receive measures each sample to be converted against this size. A refused type returns
        // before this point and leaves the earlier size in force.
        inputBytes_ = PictureBytesNeeded(formats_.get(), ops_.get(), type);
    }
    // An output that is already connected gets a fresh allocator for the new type, joined to the
    // same next stage.
    if (next) {
        result = ConnectOutput(next.get());
        if (result < 0)
            return result;
    }
    return geometry_ ? geometry_->SetSourceFrom(type) : result;
}

// Puts a new destination allocator between this stage and the next one. The previous pair is taken
// out first, so a call without a converter fails and also leaves the stage disconnected.
ResultCode SVC_Adapter::ConnectOutput(MediaReceiverInterface* next)
{
    QuellarPtr<MediaReceiverInterface> incoming(next);
    QuellarPtr<MediaReceiverInterface> oldNext;
    QuellarPtr<MediaReceiverExInterface> oldAllocator;
    // The guard is declared after the old pointers and is therefore destroyed before them, which
    // means the old allocator and receiver are released outside the lock.
    ObjectLock guard(lock());
    oldNext = std::move(next_);
    oldAllocator = std::move(allocator_);
    if (!converter_)
        return Result::Failed;
    QuellarPtr<MediaReceiverExInterface> allocator
        = Create<MediaReceiverExInterface>(MediaInterfaceIds::DestMediaAllocator);
    if (auto connect = QueryAs<MediaOutputConnectInterface>(allocator.get()))
        connect->ConnectOutput(next);
    next_ = std::move(incoming);
    allocator_ = std::move(allocator);
    return Result::Ok;
}

ResultCode SVC_Adapter::Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    QuellarPtr<MediaReceiverExInterface> allocator;
    // Declared outside the locked block because the sample sent at the end may lie in this buffer,
    // which has to live until the downstream call returns.
    QuellarPtr<> buffer;
    const uint8_t* send = nullptr;
    int32_t sendSize = 0;
    {
        FastLockGuard guard(lock());
        if (!converter_ || !allocator_)
            return Result::Failed;
        allocator = allocator_;
        // Null data, bypass or an identity converter each make the sample pass with the caller's
        // own pointer, size and flags, and no buffer is requested for it.
        const bool unchanged = data == nullptr || bypass_ || (identity_ && identity_->IsIdentity() != 0);
        if (!unchanged) {
            // With inputBytes_ at 1228800, a sample of 1228799 bytes is refused and a longer one
            // is accepted. A negative inputBytes_ refuses every sample, so the converter can't
            // read past the end of data whose needed size is unknown.
            if (size < 0 || inputBytes_ < 0 || size < inputBytes_)
                return Result::InvalidArgument;
            const int32_t outputSize = converter_->GetOutputSampleSize();
            // The start time and flags are passed by address, so the allocator can change them;
            // the tests below and the final call use the values it leaves.
            const ResultCode lent = allocator->Request4(buffer, outputSize, &start, &flags);
            if (lent < 0)
                return lent;
            auto* sample = static_cast<MediaSampleInterface*>(buffer.get());
            uint8_t* destination = sample ? sample->GetData() : nullptr;
            ResultCode converted = Result::Failed;
            // Both bits must be set, 0x400 and 0x800 together making 0xC00; with 0x400 alone the
            // sample is converted in the ordinary way. The converter must also answer exactly 0 to
            // the ready question.
            if ((flags & (kKeptFrameWanted | kKeptFrameAllowed)) == (kKeptFrameWanted | kKeptFrameAllowed)
                && keptFrameConverter_ && keptFrameConverter_->IsKeptFrameReady() == 0) {
                // The first such sample is converted whole into the kept block, and that block is
                // sent in place of the lent buffer. Later ones are converted against it into the
                // lent buffer and carry the 0x1000 flag, so the receiver can tell the two apart.
                if (keptFrame_.size() == 0) {
                    if (!keptFrame_.Resize(outputSize))
                        return Result::Failed;
                    converted = converter_->Convert(data, keptFrame_.data());
                    destination = keptFrame_.data();
                } else {
                    flags |= kFromKeptFrame;
                    converted = keptFrameConverter_->ConvertWithKeptFrame(data, destination, keptFrame_.data());
                }
            } else {
                converted = converter_->Convert(data, destination);
                // Only the ordinary path clears this flag; both kept-frame branches leave it as
                // the allocator returned it.
                flags &= ~SampleFlags::ReferencePicture;
            }
            if (converted < 0)
                return converted;
            send = destination;
            sendSize = outputSize;
        }
    }
    // The lock is not held while the downstream runs.
    if (!send)
        return allocator->Receive(data, size, start, flags);
    return allocator->Receive(send, sendSize, start, flags);
}

ResultCode SVC_Adapter::Flush()
{
    return EndOfSamples(&MediaReceiverInterface::Flush);
}

ResultCode SVC_Adapter::Disconnect()
{
    return EndOfSamples(&MediaReceiverInterface::Disconnect);
}

// Flush and Disconnect differ only in the member function passed in. The call goes out on a copied
// pointer without the lock, which is taken again afterwards for the kept frame.
ResultCode SVC_Adapter::EndOfSamples(ResultCode (MediaReceiverInterface::*operation)())
{
    QuellarPtr<MediaReceiverExInterface> allocator;
    {
        ObjectLock guard(lock());
        if (converter_)
            allocator = allocator_;
    }
    const ResultCode result = allocator ? (allocator.get()->*operation)() : Result::Failed;
    // The frame kept for the converter belongs to the samples that came before.
    ObjectLock guard(lock());
    // This happens even when the call failed or there was no allocator. The next kept-frame sample
    // then finds size zero and is converted whole again.
    keptFrame_.Resize(0);
    return result;
}

ResultCode SVC_Adapter::SetBypass(int32_t on)
{
    ObjectLock guard(lock());
    bypass_ = on != 0;
    return Result::Ok;
}

int32_t SVC_Adapter::IsBypassed()
{
    ObjectLock guard(lock());
    return bypass_ ? 1 : 0;
}

// ---- forwarded to the converter -------------------------------------------------------------

QuellarPtr<MediaFormatInterface>& SVC_Adapter::GetOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    out = nullptr;
    if (auto current = converter())
        current->GetOutputType(out);
    return out;
}

// The geometry follows only a type the converter accepted. Its result is what the caller gets, so
// a failure here can also come after the converter has switched.
ResultCode SVC_Adapter::SetOutputType(MediaFormatInterface* type)
{
    auto current = converter();
    if (!current)
        return Result::NotConfigured;
    const ResultCode result = current->SetOutputType(type);
    if (result < 0 || !geometry_)
        return result;
    return geometry_->SetDestinationFrom(type);
}

QuellarPtr<QuellarSmartArray>& SVC_Adapter::GetOutputTypes(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    if (auto current = converter())
        current->GetOutputTypes(out);
    return out;
}

ResultCode SVC_Adapter::SetSourceRect(const Rect* rect)
{
    auto rects = QueryAs<ConverterRectInterface>(converter().get());
    return rects ? rects->SetSourceRect(rect) : Result::NotConfigured;
}

ResultCode SVC_Adapter::SetTargetRect(const Rect* rect)
{
    auto rects = QueryAs<ConverterRectInterface>(converter().get());
    return rects ? rects->SetTargetRect(rect) : Result::NotConfigured;
}

// This query and the two after it answer with the not-implemented stub when the converter doesn't
// offer the matching interface.
ResultCode SVC_Adapter::GetRenderFlags(uint32_t* flags)
{
    auto view = QueryAs<RenderFlagsInterface>(converter().get());
    return view ? view->GetRenderFlags(flags) : NotImplementedStub();
}

ResultCode SVC_Adapter::CheckRenderFlags(uint32_t flags)
{
    auto view = QueryAs<RenderFlagsCheckInterface>(converter().get());
    return view ? view->CheckRenderFlags(flags) : NotImplementedStub();
}

ResultCode SVC_Adapter::MapToVideo(Point* out, const Point* in)
{
    auto view = QueryAs<PointMappingInterface>(converter().get());
    return view ? view->MapToVideo(out, in) : NotImplementedStub();
}

ResultCode SVC_Adapter::GetGeometry(GeometryRecord* out)
{
    if (auto view = QueryAs<GeometryInterface>(converter().get())) {
        const ResultCode result = view->GetGeometry(out);
        // The converter's answer stands even when it is another error; NotImplemented alone falls
        // through to the adapter's own geometry.
        if (result != Result::NotImplemented)
            return result;
    }
    return geometry_ ? geometry_->GetGeometry(out) : Result::NotImplemented;
}

// The three geometry setters change only the adapter's own object. What they set shows in
// GetGeometry only while the converter doesn't answer for itself.
ResultCode SVC_Adapter::SetSourceFrom(InterfaceView* object)
{
    return geometry_ ? geometry_->SetSourceFrom(object) : Result::Failed;
}

ResultCode SVC_Adapter::SetDestinationFrom(InterfaceView* object)
{
    return geometry_ ? geometry_->SetDestinationFrom(object) : Result::Failed;
}

ResultCode SVC_Adapter::SetGeometry(const GeometryRecord* record)
{
    return geometry_ ? geometry_->SetGeometry(record) : Result::Failed;
}

// Copies the pointers under the lock and builds the text after releasing it. An empty stage gives
// "SVC_Adapter []"; the class name stands in when the converter has no text of its own.
QuellarPtr<QuellarUString>& SVC_Adapter::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    QuellarPtr<VideoConverterInterface> current;
    QuellarPtr<ConverterIdentityInterface> identity;
    {
        ObjectLock guard(lock());
        current = converter_;
        identity = identity_;
    }
    QuellarUStringBuilder text;
    text.AppendFormat(u"SVC_Adapter [");
    if (current) {
        if (identity && identity->IsIdentity() != 0)
            text.AppendFormat(u"(hollow) ");
        if (!AppendNonEmptyStatusText(text, current.get()))
            AppendClassName(text, current.get(), "");
    }
    text.AppendFormat(u"]");
    return text.ToUString(out);
}

} // namespace quellar
