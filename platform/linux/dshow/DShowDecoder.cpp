/*
 * Decodes compressed samples by pushing them through a private filter graph: outputFilter_ feeds
 * the decoder in the graph and inputFilter_ collects what that decoder produces. Setting an input
 * type builds the graph when there is none and, if the type differs from the current one,
 * reconnects the two pins using the types in offered_. OnFlush starts the graph; since StopGraph
 * clears running_, it has to come again after each reconnection. Decode then passes in a sample
 * and drains the queued results on the same thread, which leave through Deliver. OnDisconnect
 * takes the graph apart, and the next input type builds a new one.
 */
#include "platform/linux/dshow/DShowDecoder.h"

#include "kernel/text/StringFunctions.h"
#include "media/codec/MediaCodecBaseDefinitions.h"
#include "media/stage/OutputPath.h"
#include "media/types/MediaGuid.h"
#include "platform/linux/PlatformContext.h"
#include "platform/linux/fs/SwitchOffFile.h"
#include "platform/linux/dshow/DShowDecoderTypeCorrector.h"
#include "platform/linux/dshow/FilterGraph.h"
#include "services/fs/FileOpsInterface.h"
#include "services/text/TextStreamInterfaces.h"

#include <algorithm>
#include <new>

namespace quellar {

// Instantiates the codec base for this interface here, which is why this file includes the
// template definitions and not just the declarations.
template class MediaCodecBaseOf<DShowDecoderInterface>;

using namespace dshow;

DShowDecoderBase::DShowDecoderBase(const char* className)
    : MediaCodecBaseOf<DShowDecoderInterface>(className)
{
}

DShowDecoderBase::~DShowDecoderBase()
{
    // For a DShowDecoder the derived destructor has already done this, so every pointer is null
    // and the call has no effect. The virtual StopGraph inside it resolves to this class's version
    // at this point.
    DestroyGraph();
}

// Either leaves a complete graph with both own filters added, or leaves nothing. It returns no
// status, so callers test graph() afterwards.
void DShowDecoderBase::CreateGraph()
{
    if (graph_)
        return;
    PlatformContext* context = PlatformContext::Of(services());
    if (!context)
        return;
    // Assign adds a reference; Adopt would take over one that a new object starting at count 0
    // does not have.
    graph_.Assign(new (std::nothrow) FilterGraph(context->filterInstallation()));
    if (!graph_)
        return;
    // Both are further interfaces of the same graph object and null if it lacks them, which the
    // check at the end turns into a teardown.
    control_ = QueryCom<IMediaControl>(graph_.get(), Iid::MediaControl);
    mediaFilter_ = QueryCom<IMediaFilter>(graph_.get(), Iid::MediaFilter);
    HRESULT result = CreateFilters();
    if (Succeeded(result) && outputFilter_ && inputFilter_) {
        result = graph_->AddFilter(outputFilter_.get(), u"Output Filter");
        if (Succeeded(result))
            result = graph_->AddFilter(inputFilter_.get(), u"Input Filter");
    } else if (Succeeded(result)) {
        // Reached when CreateFilters, which is virtual, reports success but one of the two filters
        // is still missing.
        result = Hr::OutOfMemory;
    }
    if (!control_ || !mediaFilter_ || Failed(result))
        DestroyGraph();
}

ResultCode DShowDecoderBase::CreateFilters()
{
    HRESULT result = Hr::Ok;
    inputFilter_.Assign(new (std::nothrow) DShowInputFilter(this, 0));
    if (!inputFilter_)
        result = Hr::OutOfMemory;
    if (Succeeded(result)) {
        outputFilter_.Assign(new (std::nothrow) DShowOutputFilter(u"Output", this));
        if (!outputFilter_)
            result = Hr::OutOfMemory;
    }
    // The clock is made whatever happened above, and its absence does not change the result.
    clock_.Assign(new (std::nothrow) DShowClock());
    return result;
}

void DShowDecoderBase::DestroyGraph()
{
    // Has to come first: disconnecting the pins needs the graph and both filters, which are
    // dropped below. The filters are likewise removed while graph_ is still held. A second call
    // finds only null pointers and does nothing.
    StopGraph();
    if (outputFilter_ && graph_)
        graph_->RemoveFilter(outputFilter_.get());
    outputFilter_ = nullptr;
    if (inputFilter_ && graph_)
        graph_->RemoveFilter(inputFilter_.get());
    inputFilter_ = nullptr;
    clock_ = nullptr;
    graph_ = nullptr;
    control_ = nullptr;
    mediaFilter_ = nullptr;
}

ResultCode DShowDecoderBase::StopGraph()
{
    if (control_)
        control_->Stop();
    // Makes the next OnFlush call Run again.
    running_ = false;
    if (graph_ && inputFilter_ && outputFilter_) {
        DisconnectPin(&inputFilter_->pin());
        DisconnectPin(&outputFilter_->pin());
    }
    decoderFilter_ = nullptr;
    return Result::Ok;
}

// Breaks both ends of a connection, since the graph disconnects one pin at a time. The peer goes
// first because ConnectedTo can no longer name it once the own pin is disconnected. An unconnected
// pin is left alone. If the peer's end succeeds and the own end fails, the result is Fail; if only
// the peer's end fails, its code is kept.
HRESULT DShowDecoderBase::DisconnectPin(IPin* pin)
{
    if (!graph_ || !pin)
        return Hr::False;
    ComPtr<IPin> peer;
    HRESULT result = pin->ConnectedTo(peer.Receive());
    if (Succeeded(result) && peer) {
        result = graph_->Disconnect(peer.get());
        if (Failed(graph_->Disconnect(pin)))
            result = Hr::Fail;
    }
    return result;
}

void DShowDecoderBase::FindDecoderFilter()
{
    decoderFilter_ = nullptr;
    if (!outputFilter_)
        return;
    ComPtr<IPin> peer;
    if (Failed(outputFilter_->pin().ConnectedTo(peer.Receive())) || !peer)
        return;
    PinInfo info;
    // QueryPinInfo returns the filter with a reference, so Adopt takes that one over; adding
    // another would leak the filter.
    if (Succeeded(peer->QueryPinInfo(&info)))
        decoderFilter_ = ComPtr<IBaseFilter>::Adopt(info.filter);
}

ResultCode DShowDecoderBase::OnSetInputType(MediaFormatInterface* type)
{
    return outputFilter_ ? outputFilter_->SetInputType(type) : Result::NotConfigured;
}

ResultCode DShowDecoderBase::Decode(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    ResultCode result = Result::NotConfigured;
    if (outputFilter_)
        result = outputFilter_->Receive(data, size, start, flags);
    if (inputFilter_) {
        // Delivery lets the codec's lock go, and a disconnect may drop the filter meanwhile.
        const ComPtr<DShowInputFilter> input(inputFilter_);
        // Runs even when Receive failed, so output already queued is still delivered, while the
        // caller gets Receive's result.
        input->pin().DeliverQueued();
    }
    return result;
}

ResultCode DShowDecoderBase::OnFlush()
{
    if (!running_) {
        if (!control_ || !mediaFilter_)
            return Result::NotConfigured;
        // Without a sync source the graph does not pace samples by a clock and processes them as
        // fast as they arrive.
        mediaFilter_->SetSyncSource(nullptr);
        running_ = Succeeded(control_->Run());
        if (!running_)
            return Result::NotConfigured;
    }
    // The receiving side starts its new segment before the flush goes in at the feeding side.
    if (inputFilter_)
        inputFilter_->ResetSegment();
    return outputFilter_ ? outputFilter_->Flush() : Result::NotConfigured;
}

ResultCode DShowDecoderBase::OnDisconnect()
{
    {
        // The graph's filters may wait for work of other threads that need the codec's lock.
        const ComPtr<IMediaControl> control(control_);
        // The local reference keeps the control interface alive while the lock is open and another
        // thread could clear control_. The inner scope ends the unlocked stretch before the
        // members below are touched.
        ScopedUnlock unlocked(lock());
        if (control)
            control->Stop();
    }
    running_ = false;
    if (outputFilter_)
        outputFilter_->Disconnect();
    if (inputFilter_)
        inputFilter_->ClearQueue();
    DestroyGraph();
    return MediaCodecBaseOf<DShowDecoderInterface>::OnDisconnect();
}

ResultCode DShowDecoderBase::OnRequest4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t*)
{
    return outputFilter_ ? outputFilter_->GetBuffer(outBuffer, size, start) : Result::Failed;
}

ResultCode DShowDecoderBase::OnRequest2(int32_t* first, int32_t* second)
{
    return outputFilter_ ? outputFilter_->QueryBuffer(first, second) : Result::Failed;
}

QuellarPtr<MediaFormatInterface>& DShowDecoderBase::MakeOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    out = inputFilter_ ? inputFilter_->GetOutputType() : nullptr;
    return out;
}

ResultCode DShowDecoderBase::ApplyOutputType(MediaFormatInterface* type)
{
    if (!inputFilter_)
        return Result::NotConfigured;
    // Nothing is renegotiated here: a type is accepted only if the input filter compares it as
    // equal, which is 0.
    return inputFilter_->CompareOutputType(type) == 0 ? Result::Ok : Result::Failed;
}

QuellarPtr<QuellarSmartArray>& DShowDecoderBase::MakeOutputTypes(QuellarPtr<QuellarSmartArray>& out)
{
    out = inputFilter_ ? inputFilter_->GetOutputTypes() : nullptr;
    return out;
}

QuellarPtr<QuellarUString>& DShowDecoderBase::MakeStatusText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    FilterInfo info;
    if (!decoderFilter_ || Failed(decoderFilter_->QueryFilterInfo(&info)))
        return out;
    // QueryFilterInfo hands over a reference to the graph along with the name; it must be given
    // back or the graph would never be freed.
    if (info.graph)
        info.graph->Release();
    // The name field of the device's filter information holds 128 characters.
    constexpr size_t kNameUnits = 128;
    // Leaves one unit for the terminator: a name of 200 units is cut to 127, one of 20 stays
    // whole.
    const size_t length = std::min(info.name.size(), kNameUnits - 1);
    return UString::Create(out, info.name.c_str(), static_cast<int32_t>(length));
}

ResultCode DShowDecoderBase::Deliver(uint32_t, const uint8_t* data, int32_t size, Ticks time, uint32_t flags)
{
    return DeliverOutput(data, size, time, flags);
}

ResultCode DShowDecoderBase::Flush(uint32_t)
{
    // The qualified call goes to the codec base. An unqualified OnFlush would enter the override
    // above and send the flush back into the graph it came from.
    return MediaCodecBaseOf<DShowDecoderInterface>::OnFlush();
}

ResultCode DShowDecoderBase::EndOfStream(uint32_t)
{
    return Result::Ok;
}

ResultCode DShowDecoderBase::SetOutputType(uint32_t, MediaTypeInterface* type)
{
    const QuellarPtr<MediaTypeInterface> held(type);
    // Qualified for the same reason: the virtual OnSetInputType is the one that reconnects the
    // graph, whereas here the graph is reporting its output type.
    return MediaCodecBaseOf<DShowDecoderInterface>::OnSetInputType(held.get());
}

ResultCode DShowDecoderBase::RequestBuffer(uint32_t, QuellarPtr<>& out, int32_t size, Ticks* start, uint32_t spare)
{
    // spare is a by-value copy, so whatever the request writes to it is lost on return.
    return ForwardRequest(out, size, start, &spare);
}

DShowDecoder::DShowDecoder()
    : DShowDecoderBase(kClassName)
    , DecoderOptionsInterface(ownRefBlock())
{
    CreateIfEmpty(helper_);
}

DShowDecoder::~DShowDecoder()
{
    // The graph's pins may still ask this class for its types while they disconnect.
    DestroyGraph();
}

InterfaceView* DShowDecoder::QueryInterface(InterfaceId id)
{
    if (id == DecoderOptionsInterface::kId)
        return static_cast<DecoderOptionsInterface*>(this);
    return DShowDecoderBase::QueryInterface(id);
}

ResultCode DShowDecoder::SetOptions(const DecoderOptions* options)
{
    if (!options)
        return Result::Failed;
    // Declared outside the locked block on purpose: after the swap it holds the previous array,
    // whose release then happens once the lock is free.
    QuellarPtr<QuellarSmartArray> excluded = options->excludedDecoders;
    {
        ObjectLock guard(lock());
        options_.mode = options->mode;
        std::swap(options_.excludedDecoders, excluded);
        std::copy(std::begin(options->flags), std::end(options->flags), std::begin(options_.flags));
    }
    return Result::Ok;
}

// Keeps the existing connection if the feeding pin already has an equal type, and otherwise stops
// the graph and connects again with newly built offers.
ResultCode DShowDecoder::OnSetInputType(MediaFormatInterface* type)
{
    CreateGraph();
    if (!graph())
        return Result::NotConfigured;
    if (!acceptor_)
        acceptor_ = Create<DShowDecoderAcceptorInterface>();
    outputFilter()->LockType(nullptr);
    // 0 means an equal type and ends here; -1 means a different one and goes on to reconnect.
    const ResultCode same = DShowDecoderBase::OnSetInputType(type);
    if (same >= 0)
        return same;
    StopGraph();
    BuildInputTypes(type);
    // same is negative here, so a refused type is reported as a failure.
    if (!offered_)
        return same;
    if (acceptor_) {
        if (const auto mask = QueryAs<OutputFormatMaskInterface>(acceptor_))
            mask->SetFormatMask(nullptr, kDefaultFormatMask);
        acceptor_->SetInputType(type);
    }
    outputFilter()->LockType(type);
    DShowInputFilter* input = inputFilter();
    // The pin settings must be in place before ConnectPins, because the types and the allocator
    // are negotiated inside that call.
    input->SetAcceptor(acceptor_.get());
    input->SetPreferMediaTime(options_.flags[3] != 0);
    input->SetQueue(true);
    input->SetStandardAllocator(true);
    QuellarPtr<MediaTypeInterface> dsType;
    dsTypeConstructor()->ToMediaType(dsType, type);
    const DShowGraphKind kind = dsType ? GetGraphKind(*dsType->GetRecord()) : DShowGraphKind::Any;
    const HRESULT connected = ConnectPins(&outputFilter()->pin(), &input->pin(), kind);
    // decoderFilter_ stays null in this case, as StopGraph left it.
    if (Failed(connected))
        return connected;
    input->FixAudioFormat(type);
    FindDecoderFilter();
    return Result::Ok;
}

void DShowDecoder::BuildInputTypes(MediaFormatInterface* type)
{
    ReleaseAfterUnlock(offered_);
    const auto corrector = Create<DShowDecoderTypeCorrectorInterface>();
    QuellarPtr<MediaTypeInterface> dsType;
    if (!dsTypeConstructor() || !dsTypeConstructor()->ToMediaType(dsType, type) || IsSwitchedOff())
        return;
    offered_ = Create<QuellarSmartArray>();
    if (!offered_)
        return;
    // The unchanged type goes in first, so it is the preferred offer and the corrections are
    // fallbacks. Without a corrector it is the only one.
    offered_->Add(dsType.get());
    if (corrector)
        corrector->GetCorrections(offered_, dsType.get());
}

bool DShowDecoder::IsSwitchedOff()
{
    return IsFileTextZero(kSwitchOffFile);
}

DShowGraphKind DShowDecoder::GetGraphKind(const MediaTypeRecord& type)
{
    if (type.majortype == MediaGuids::MajorVideo)
        return DShowGraphKind::Video;
    if (type.majortype == MediaGuids::MajorAudio)
        return DShowGraphKind::Audio;
    // The major type alone does not tell video from other content here, so the subtype decides:
    // MPEG-1 or MPEG-2 video gives DvdVideo (4), anything else DvdOther (8).
    if (type.majortype == MediaGuids::MajorDvdEncryptedPack) {
        const bool video = type.subtype == MediaGuids::SubtypeMPEG2Video || type.subtype == MediaGuids::SubtypeMPEG1Video;
        return video ? DShowGraphKind::DvdVideo : DShowGraphKind::DvdOther;
    }
    return DShowGraphKind::Any;
}

HRESULT DShowDecoder::ConnectPins(IPin* output, IPin* input, DShowGraphKind kind)
{
    if (helper_)
        return helper_->ConnectPins(graph(), output, input, static_cast<uint32_t>(kind), 0);
    // Without the helper the graph connects by its own rules and kind has no influence.
    return graph()->Connect(output, input);
}

// Accepts exactly the types in offered_, so with no offers every type fails.
ResultCode DShowDecoder::CheckMediaType(MediaTypeInterface* type)
{
    if (offered_ && mediaOps()) {
        for (int32_t n = 0; n < offered_->Count(); ++n) {
            QuellarPtr<> element;
            const auto offered = QueryAs<MediaFormatInterface>(offered_->GetAt(element, n));
            if (mediaOps()->CompareFormats(offered.get(), type) == 0)
                return Hr::Ok;
        }
    }
    return Hr::Fail;
}

ResultCode DShowDecoder::GetMediaTypes(QuellarPtr<QuellarSmartArray>& out)
{
    // Hands out the member array itself, not a copy; it is null with an Ok result when nothing is
    // offered.
    out = offered_;
    return Result::Ok;
}

} // namespace quellar
