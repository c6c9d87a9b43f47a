/*
 * Passes video frames from an upstream producer to one connected receiver and lets a derived
 * filter draw into them on the way. SetInputType and ConnectOutput must both have succeeded before
 * Receive, Flush or Disconnect do their work; until then these return NotConfigured. Request4 may
 * hand the producer a buffer of the receiver, and the buffer it keeps in lentBuffer_ tells the
 * next Receive to pass that frame on undrawn. References to drop are gathered in a
 * DeferredReleases declared before the lock guard, so they are released after unlocking.
 */
#include "media/filter/OSDFilterBase.h"

#include "kernel/services/Create.h"
#include "media/sample/AlignedSampleBuffer.h"
#include "media/stage/OutputPath.h"

#include <cstring>

namespace quellar {

OSDFilterBase::OSDFilterBase()
    : OSDFilterMainInterface(ownRefBlock())
    , MediaOutputConnectInterface(ownRefBlock())
    , MediaOutputTypeInterface(ownRefBlock())
    , FilterReadyInterface(ownRefBlock())
    , MediaReceiverExInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , FilterUsageInterface(ownRefBlock())
    , ExtraCallInterface(ownRefBlock())
    , typeConstructor_(Create<MediaTypeConstructorInterface>())
{
}

InterfaceView* OSDFilterBase::QueryInterface(InterfaceId id)
{
    switch (id) {
    case kAnyInterfaceId:
    case MediaInterfaceIds::MediaFilterObject:
    case MediaFilterInterface::kId:
    case VideoFilterInterface::kId:
    case 465:
        return static_cast<OSDFilterMainInterface*>(this);
    case MediaOutputConnectInterface::kId:
    case MediaOutputConnectInterface::kAltId:
        return static_cast<MediaOutputConnectInterface*>(this);
    case MediaOutputTypeInterface::kId:
        return static_cast<MediaOutputTypeInterface*>(this);
    case FilterReadyInterface::kId:
        return static_cast<FilterReadyInterface*>(this);
    case MediaReceiverInterface::kId:
    case MediaNodeInterface::kId:
    case MediaReceiverExInterface::kId:
        return static_cast<MediaReceiverExInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    case FilterUsageInterface::kId:
        return static_cast<FilterUsageInterface*>(this);
    case ExtraCallInterface::kId:
        return static_cast<ExtraCallInterface*>(this);
    default:
        return nullptr;
    }
}

ResultCode OSDFilterBase::SetInputType(MediaFormatInterface* type)
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    // A refused type also drops the format held before, so frames are answered with NotConfigured
    // until a usable type arrives.
    if (!inputFormat_.TakeFrom(static_cast<OSDFilterMainInterface*>(this), typeConstructor_.get(), type, dropped))
        return Result::InvalidArgument;
    ResultCode result = OnSetInputType();
    // The type is passed on even when the filter's own hook failed, but the hook's error then
    // takes precedence over the receiver's result.
    if (QuellarPtr<MediaReceiverInterface> output = output_) {
        ResultCode passed = Result::Ok;
        {
            ScopedUnlock unlocked(lock());
            passed = output->SetInputType(type);
            // Released while still unlocked, since this may be the last reference if the output
            // was replaced during the call.
            output = nullptr;
        }
        if (result >= 0)
            result = passed;
    }
    return result;
}

uint8_t* OSDFilterBase::WritableCopyTarget(int32_t size, Ticks* start, uint32_t* flags, QuellarPtr<>& lent)
{
    // The result is not checked; what counts is whether a sample with memory came back. The
    // receiver may also change the start time and flags that travel on with the frame.
    if (outputEx_)
        outputEx_->Request4(lent, size, start, flags);
    auto sample = QueryAs<MediaSampleInterface>(lent);
    // A buffer marked LentBuffer is not drawn into; the copy goes to the filter's own buffer
    // instead.
    if (sample && sample->GetBufferStart() && !(*flags & SampleFlags::LentBuffer))
        return sample->GetBufferStart();
    if (!ownBuffer_)
        ownBuffer_ = Create<DataBufferInterface>();
    // Resized for each copy, as frame sizes may differ. On failure the null result makes Receive
    // return Failed without delivering the frame.
    if (!ownBuffer_ || ownBuffer_->SetSize(size) < 0)
        return nullptr;
    return ownBuffer_->GetData();
}

ResultCode OSDFilterBase::Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    if (!IsTypedAndConnected())
        return Result::NotConfigured;
    changed_ = 0;
    // Taking the buffer out makes one request count for one frame. Because its presence alone
    // decides, that frame passes undrawn even if bypass was switched off since Request4.
    QuellarPtr<> lent = std::move(lentBuffer_);
    const bool passUntouched = lent || IsBypassed() == 1;
    dropped.Add(std::move(lent));
    if (!passUntouched && size > 0) {
        // A frame that is not flagged ReferencePicture may be written where it lies.
        auto* frame = const_cast<uint8_t*>(data);
        if (flags & SampleFlags::ReferencePicture) {
            QuellarPtr<> copyBuffer;
            frame = WritableCopyTarget(size, &start, &flags, copyBuffer);
            // The copy's memory must outlive the delivery below, as data will point into it.
            // Handing the buffer to dropped keeps it until the method returns.
            dropped.Add(std::move(copyBuffer));
            if (!frame)
                return Result::Failed;
            std::memmove(frame, data, static_cast<size_t>(size));
            // The copy is no longer the reference picture, so the next receiver may write into it
            // too.
            flags &= ~SampleFlags::ReferencePicture;
        }
        // A skipped frame is still copied and delivered, only not drawn on.
        if (!(flags & SampleFlags::Skip)) {
            // A drawing error ends the call, and the frame is not passed on.
            const ResultCode drawn = DrawOSD(frame, size, start, flags);
            if (drawn < 0)
                return drawn;
        }
        data = frame;
    }
    return ReceiveUnlocked(lock(), output_, data, size, start, flags);
}

ResultCode OSDFilterBase::Flush()
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    // The lent buffer and the change mark are cleared before the connection check, so this happens
    // even when the filter is not configured.
    dropped.Add(std::move(lentBuffer_));
    changed_ = 0;
    if (!IsTypedAndConnected())
        return Result::NotConfigured;
    OnFlush();
    QuellarPtr<MediaReceiverInterface> output = output_;
    ScopedUnlock unlocked(lock());
    const ResultCode result = output->Flush();
    output = nullptr;
    return result;
}

ResultCode OSDFilterBase::Disconnect()
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    dropped.Add(std::move(lentBuffer_));
    if (!IsTypedAndConnected())
        return Result::NotConfigured;
    // Called while the format and output are still held, so a derived hook can read inputRecord().
    // It must also precede the MoveTo, which collects what the hook retired.
    OnDisconnect();
    retired_.MoveTo(dropped);
    // Moving the output out first means a Receive that arrives while the lock is free below finds
    // the filter unconnected.
    QuellarPtr<MediaReceiverInterface> output = std::move(output_);
    dropped.Add(std::move(outputEx_));
    inputFormat_.Clear(dropped);
    ScopedUnlock unlocked(lock());
    const ResultCode result = output->Disconnect();
    output = nullptr;
    return result;
}

// An override that does not call this one keeps the own buffer for the next connection.
ResultCode OSDFilterBase::OnDisconnect()
{
    retired_.Add(std::move(ownBuffer_));
    return Result::Ok;
}

ResultCode OSDFilterBase::SetBypass(int32_t flag)
{
    ObjectLock guard(lock());
    const uint8_t bypass = flag != 0 ? 1 : 0;
    // Only a real change sets the mark: from 0, a flag of 5 stores 1 and sets it, and a following
    // 1 changes nothing. IsReady then answers 0 until the next Receive or Flush, unless a derived
    // class overrides IsUnchanged.
    if (bypass != bypass_)
        changed_ = 1;
    bypass_ = bypass;
    return Result::Ok;
}

int32_t OSDFilterBase::GetBypass()
{
    ObjectLock guard(lock());
    return bypass_;
}

QuellarPtr<QuellarUString>& OSDFilterBase::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    return out;
}

ResultCode OSDFilterBase::ConnectOutput(MediaReceiverInterface* receiver)
{
    QuellarPtr<MediaReceiverInterface> output(receiver);
    // Stays null when the receiver lacks the extended view; buffer requests are then answered as
    // not implemented and reference pictures are copied into the own buffer.
    QuellarPtr<MediaReceiverExInterface> outputEx = QueryAs<MediaReceiverExInterface>(static_cast<InterfaceView*>(receiver));
    ObjectLock guard(lock());
    std::swap(output, output_);
    std::swap(outputEx, outputEx_);
    return Result::Ok;
}

QuellarPtr<MediaFormatInterface>& OSDFilterBase::GetOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    ObjectLock guard(lock());
    out = inputFormat_.ptr();
    return out;
}

// Lists the input format as the single choice, or nothing while no type is set.
QuellarPtr<QuellarSmartArray>& OSDFilterBase::GetOutputTypes(QuellarPtr<QuellarSmartArray>& out)
{
    out = Create<QuellarSmartArray>();
    ObjectLock guard(lock());
    if (out && inputFormat_)
        out->Add(inputFormat_.get());
    return out;
}

int32_t OSDFilterBase::IsReady()
{
    ObjectLock guard(lock());
    return IsUnchanged();
}

ResultCode OSDFilterBase::Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags)
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    const bool bypassed = IsBypassed() == 1;
    if (!output_ || !outputEx_)
        return NotImplementedStub();
    // Works on a copy because flags may be null, and so that a refused loan leaves the caller's
    // flags untouched.
    uint32_t copy = flags ? *flags : 0;
    const ResultCode result = outputEx_->Request4(outBuffer, size, start, &copy);
    if (result >= 0 && (copy & SampleFlags::LentBuffer)) {
        // The loan is allowed only in bypass, where nothing is drawn. The extra reference in
        // lentBuffer_ marks the coming frame for Receive, and an older unused one is dropped.
        if (bypassed) {
            QuellarPtr<> kept = outBuffer;
            std::swap(kept, lentBuffer_);
            dropped.Add(std::move(kept));
        } else {
            // The producer writes into memory of its own, so that the filter can draw into a copy.
            dropped.Add(std::move(outBuffer));
            return NotImplementedStub();
        }
    }
    if (flags)
        *flags = copy;
    return result;
}

ResultCode OSDFilterBase::Request2(int32_t* first, int32_t* second)
{
    // The receiver is called without the lock, and the local reference keeps it alive meanwhile.
    QuellarPtr<MediaReceiverExInterface> outputEx;
    {
        ObjectLock guard(lock());
        if (output_)
            outputEx = outputEx_;
    }
    return outputEx ? outputEx->Request2(first, second) : NotImplementedStub();
}

int32_t OSDFilterBase::IsUnused(int32_t, int32_t)
{
    ObjectLock guard(lock());
    // Asks the hook, not bypass_, so a derived filter can report itself unused for reasons of its
    // own.
    return IsBypassed();
}

ResultCode OSDFilterBase::ExtraCall(int32_t first, int32_t second)
{
    ObjectLock guard(lock());
    // The hook runs under the object lock.
    return OnExtraCall(first, second);
}

} // namespace quellar
