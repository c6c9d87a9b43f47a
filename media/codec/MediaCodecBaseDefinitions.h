/*
 * Runs the parts of a codec that do not depend on its format: it keeps the input type, the
 * downstream object and the output path, and guards them with the object's lock. Public calls such
 * as Receive, Flush and SetOutputType take the lock, check that the codec is set up far enough,
 * and then call a hook (Decode, OnFlush, ApplyOutputType) that a derived codec can replace. Those
 * hooks therefore run with the lock held, and references they hand to ReleaseAfterUnlock are
 * collected first and dropped once the lock is free. Receive needs both an output path and an
 * accepted input type.
 */
#pragma once

// The bodies of MediaCodecBaseOf, for the file that instantiates it for a main view: the media
// library for its own two, a codec library for a decoder whose main view adds slots.

#include "kernel/services/Create.h"
#include "media/codec/MediaCodecBase.h"

namespace quellar {

// The views share one reference block, so a reference taken through one of them keeps the whole
// object alive.
template<class MainView>
MediaCodecBaseOf<MainView>::MediaCodecBaseOf(const char* className)
    : MainView(ownRefBlock())
    , MediaOutputConnectInterface(ownRefBlock())
    , MediaOutputTypeInterface(ownRefBlock())
    , MediaReceiverExInterface(ownRefBlock())
    , StatusTextInterface(ownRefBlock())
    , ClassInfoInterface(ownRefBlock())
    , DecoderAuxInterface(ownRefBlock())
    , className_(className)
    , mediaTypeConstructor_(Create<MediaTypeConstructorInterface>())
    , dsTypeConstructor_(Create<DSTypeConstructorInterface>())
    , mediaOps_(Create<MediaOpsInterface>())
{
}

template<class MainView>
InterfaceView* MediaCodecBaseOf<MainView>::QueryInterface(InterfaceId id)
{
    // Several ids can share one view. The casts matter: each picks the base subobject whose
    // methods the caller will use, so an id must be paired with the view that implements it.
    switch (id) {
    case kAnyInterfaceId:
    case MediaFilterInterface::kId:
    case MediaDecoderInterface::kId:
        return static_cast<MainView*>(this);
    case MediaOutputConnectInterface::kId:
    case MediaOutputConnectInterface::kAltId:
        return static_cast<MediaOutputConnectInterface*>(this);
    case MediaOutputTypeInterface::kId:
        return static_cast<MediaOutputTypeInterface*>(this);
    case MediaReceiverInterface::kId:
    case MediaNodeInterface::kId:
    case MediaReceiverExInterface::kId:
        return static_cast<MediaReceiverExInterface*>(this);
    case StatusTextInterface::kId:
        return static_cast<StatusTextInterface*>(this);
    case ClassInfoInterface::kId:
        return static_cast<ClassInfoInterface*>(this);
    case DecoderAuxInterface::kId:
        return static_cast<DecoderAuxInterface*>(this);
    default:
        return nullptr;
    }
}

template<class MainView>
ResultCode MediaCodecBaseOf<MainView>::SetInputType(MediaFormatInterface* type)
{
    // Declared before the guard and so destroyed after it: references collected here are released
    // with the lock already free, and a destructor they trigger cannot run under it.
    DeferredReleases dropped;
    ObjectLock guard(lock());
    QuellarPtr<MediaFormatInterface> kept(type);
    // The new type is in place before the hook runs. The previous one is not put back when the
    // hook fails.
    std::swap(kept, inputType_);
    dropped.Add(std::move(kept));
    const ResultCode result = this->OnSetInputType(type);
    // A refused type is not kept, so Receive and Request4 answer NotConfigured until a later type
    // is accepted.
    if (result < 0)
        ReleaseAfterUnlock(inputType_);
    CollectRetired(dropped);
    return result;
}

template<class MainView>
ResultCode MediaCodecBaseOf<MainView>::Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    if (!outputPath_ || !inputType_)
        return Result::NotConfigured;
    const ResultCode result = this->Decode(data, size, start, flags);
    CollectRetired(dropped);
    return result;
}

template<class MainView>
ResultCode MediaCodecBaseOf<MainView>::Flush()
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    // With no input type there is nothing to flush, which counts as success.
    if (!inputType_)
        return Result::Ok;
    const ResultCode result = this->OnFlush();
    CollectRetired(dropped);
    return result;
}

template<class MainView>
ResultCode MediaCodecBaseOf<MainView>::Disconnect()
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    // Without a type the output is still held: a graph whose open failed must go too.
    if (!outputPath_ && !downstream_)
        return Result::Ok;
    const ResultCode result = this->OnDisconnect();
    CollectRetired(dropped);
    return result;
}

template<class MainView>
ResultCode MediaCodecBaseOf<MainView>::OnFlush()
{
    return outputPath_ ? outputPath_->Flush() : Result::Ok;
}

template<class MainView>
ResultCode MediaCodecBaseOf<MainView>::OnDisconnect()
{
    // The path is told to disconnect while it is still held. Exchange then puts two empty pointers
    // in its place and hands back the old path and lender, whose release has to wait because the
    // caller holds the lock.
    const ResultCode result = outputPath_ ? outputPath_->Disconnect() : Result::Ok;
    QuellarPtr<MediaReceiverInterface> path;
    QuellarPtr<MediaReceiverExInterface> lender;
    outputPath_.Exchange(path, lender);
    ReleaseAfterUnlock(path);
    ReleaseAfterUnlock(lender);
    ReleaseAfterUnlock(downstream_);
    return result;
}

template<class MainView>
ResultCode MediaCodecBaseOf<MainView>::OnSetInputType(MediaFormatInterface* type)
{
    // Passes the type on unchanged. A decoder overrides this to announce its decoded format
    // instead of the compressed one.
    return outputPath_ ? outputPath_->SetInputType(type) : Result::Ok;
}

template<class MainView>
ResultCode MediaCodecBaseOf<MainView>::OnRequest4(QuellarPtr<>&, int32_t, Ticks*, uint32_t*)
{
    return NotImplementedStub();
}

template<class MainView>
ResultCode MediaCodecBaseOf<MainView>::OnRequest2(int32_t*, int32_t*)
{
    return NotImplementedStub();
}

template<class MainView>
QuellarPtr<QuellarUString>& MediaCodecBaseOf<MainView>::MakeStatusText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    return out;
}

template<class MainView>
QuellarPtr<QuellarSmartArray>& MediaCodecBaseOf<MainView>::MakeOutputTypes(QuellarPtr<QuellarSmartArray>& out)
{
    // The default list holds the single type from MakeOutputType, and is empty when that gives
    // none.
    out = Create<QuellarSmartArray>();
    QuellarPtr<MediaFormatInterface> description;
    this->MakeOutputType(description);
    if (out && description)
        out->Add(description.get());
    return out;
}

template<class MainView>
QuellarPtr<>& MediaCodecBaseOf<MainView>::GetDownstream(QuellarPtr<>& out)
{
    ObjectLock guard(lock());
    out = downstream_;
    return out;
}

template<class MainView>
ResultCode MediaCodecBaseOf<MainView>::ConnectOutput(MediaReceiverInterface* downstream)
{
    // The path is worked out before the lock is taken. A null downstream leaves it empty, so the
    // call then clears the connection.
    QuellarPtr<MediaReceiverInterface> path;
    if (downstream && mediaOps_)
        mediaOps_->GetOutputPath(path, downstream);
    QuellarPtr<MediaReceiverExInterface> lender;
    QuellarPtr<> kept(static_cast<InterfaceView*>(downstream));
    ObjectLock guard(lock());
    std::swap(downstream_, kept);
    // The empty lender goes in together with the new path, so a lender belonging to the previous
    // path is not used with it. The old references end up in locals declared before the guard and
    // are released after unlocking.
    outputPath_.Exchange(path, lender);
    return Result::Ok;
}

template<class MainView>
QuellarPtr<MediaFormatInterface>& MediaCodecBaseOf<MainView>::GetOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    // Cleared before locking, so what the caller's pointer held is released outside the lock. It
    // stays null while there is no input type.
    out = nullptr;
    ObjectLock guard(lock());
    if (inputType_)
        this->MakeOutputType(out);
    return out;
}

template<class MainView>
ResultCode MediaCodecBaseOf<MainView>::SetOutputType(MediaFormatInterface* type)
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    if (!inputType_)
        return Result::Failed;
    // The hook decides whether the offered type fits; this method only makes sure an input type
    // exists first.
    const ResultCode result = this->ApplyOutputType(type);
    CollectRetired(dropped);
    return result;
}

template<class MainView>
QuellarPtr<QuellarSmartArray>& MediaCodecBaseOf<MainView>::GetOutputTypes(QuellarPtr<QuellarSmartArray>& out)
{
    out = nullptr;
    ObjectLock guard(lock());
    if (inputType_)
        this->MakeOutputTypes(out);
    return out;
}

template<class MainView>
ResultCode MediaCodecBaseOf<MainView>::Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags)
{
    DeferredReleases dropped;
    ObjectLock guard(lock());
    if (!outputPath_ || !inputType_)
        return Result::NotConfigured;
    const ResultCode result = this->OnRequest4(outBuffer, size, start, flags);
    CollectRetired(dropped);
    return result;
}

template<class MainView>
ResultCode MediaCodecBaseOf<MainView>::Request2(int32_t* first, int32_t* second)
{
    ObjectLock guard(lock());
    if (!outputPath_ || !inputType_)
        return Result::NotConfigured;
    return this->OnRequest2(first, second);
}

template<class MainView>
QuellarPtr<QuellarUString>& MediaCodecBaseOf<MainView>::GetStatusText(QuellarPtr<QuellarUString>& out)
{
    ObjectLock guard(lock());
    return this->MakeStatusText(out);
}

template<class MainView>
QuellarPtr<>& MediaCodecBaseOf<MainView>::GetAuxObject(QuellarPtr<>& out)
{
    out = nullptr;
    return out;
}

template<class MainView>
ResultCode MediaCodecBaseOf<MainView>::DeliverOutput(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    if (!outputPath_)
        return Result::NotConfigured;
    // Expects the lock to be held and lets it go during the downstream call. Another thread may
    // flush or disconnect meanwhile, so a caller must hold its own reference to the buffer behind
    // data.
    return ReceiveUnlocked(lock(), outputPath_.path(), data, size, start, flags);
}

template<class MainView>
ResultCode MediaCodecBaseOf<MainView>::ForwardRequest(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags)
{
    return outputPath_.Request(outBuffer, size, start, flags);
}

} // namespace quellar
