/*
 * Feeds samples from a media pipeline into a filter graph through a single output pin. A stage can
 * borrow graph memory with GetBuffer, fill it and hand it to Receive, or give Receive its own
 * memory and have it copied. The pin remembers the lent buffer in pending_, checks sizes against
 * bufferSize_, which is worked out during type and allocator negotiation, and stamps times
 * relative to the start of the current segment. A type must be known before a buffer size can be
 * set, and a flush makes the next Receive open a new segment.
 */
#include "platform/linux/dshow/DShowOutputFilter.h"

#include "kernel/log/KernelLog.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/text/StringFunctions.h"
#include "platform/linux/dshow/FilterGraph.h"

#include <algorithm>
#include <limits>

namespace quellar {

using namespace dshow;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Stop time for a segment whose real end is not known when it is announced.
constexpr ReferenceTime kEndOfTime = std::numeric_limits<ReferenceTime>::max();

// The cast holds because pending_ is filled in GetBuffer alone, and with a DShowOutputBuffer.
DShowOutputBuffer* AsOutputBuffer(MediaSampleInterface* buffer)
{
    return static_cast<DShowOutputBuffer*>(buffer);
}

} // namespace

// ---- buffer ------------------------------------------------------------------------------

DShowOutputBuffer::DShowOutputBuffer()
    : MediaSampleInterface(ownRefBlock())
{
}

InterfaceView* DShowOutputBuffer::QueryInterface(InterfaceId id)
{
    if (id == kAnyInterfaceId || id == MediaSampleInterface::kId)
        return static_cast<MediaSampleInterface*>(this);
    return nullptr;
}

uint8_t* DShowOutputBuffer::GetBufferStart()
{
    uint8_t* pointer = nullptr;
    if (sample_)
        sample_->GetPointer(&pointer);
    return pointer;
}

// This is the number of valid bytes, not the capacity; Deliver asks the sample for GetSize when it
// needs the capacity.
int32_t DShowOutputBuffer::GetLength()
{
    return sample_ ? sample_->GetActualDataLength() : 0;
}

// ---- pin ---------------------------------------------------------------------------------

DShowOutputPin::DShowOutputPin(DShowOutputFilter* filter, std::recursive_mutex& lock, DShowOutputPinOwner* owner)
    : BaseOutputPin(filter, lock, u"Output", PinDirection::Output)
    , owner_(owner)
    , services_(ProcessServices())
    , ops_(Create<MediaOpsInterface>())
    , types_(Create<DSTypeConstructorInterface>())
{
}

bool DShowOutputPin::IsActive()
{
    return IsConnected() && !filter_->IsStopped();
}

// Converts the graph's record to a framework type and lets the owner decide. An accepted type
// becomes currentType_, from which RaiseToSampleSize later derives the buffer size, so the type
// check has to come before the allocator is set up.
HRESULT DShowOutputPin::CheckMediaType(const MediaTypeRecord* type)
{
    QuellarPtr<MediaTypeInterface> object;
    if (types_ && type)
        types_->CopyMediaType(object, type);
    if (!object || !owner_)
        return Hr::Fail;
    const ResultCode result = owner_->CheckMediaType(object.get());
    if (result >= 0) {
        currentType_ = object;
        VideoFormatRecord format {};
        const uint8_t* header = nullptr;
        // Zero stands for an unknown duration; Deliver then falls back to kDefaultSpan.
        frameDuration_ = ops_ && ops_->GetVideoFormatRecord(&header, object->GetRecord(), &format) >= 0
                && format.avgTimePerFrame > 0
            ? format.avgTimePerFrame
            : 0;
    }
    return result;
}

HRESULT DShowOutputPin::GetMediaType(int32_t position, MediaTypeRecord* type)
{
    if (position < 0 || !type)
        return Hr::Fail;
    Lock guard(lock_);
    // Once connected, the pin offers its connection type at position 0 and nothing after it.
    // Unconnected, it walks the owner's list, and a position past the end yields NoMoreItems.
    if (IsConnected()) {
        if (position > 0)
            return Hr::NoMoreItems;
        return CopyMediaType(type, &connectionType()) ? Hr::Ok : Hr::Fail;
    }
    QuellarPtr<QuellarSmartArray> offered;
    if (owner_)
        owner_->GetMediaTypes(offered);
    QuellarPtr<> element;
    if (!offered || !offered->GetAt(element, position))
        return Hr::NoMoreItems;
    QuellarPtr<MediaTypeInterface> record;
    if (types_)
        types_->ToMediaType(record, element.get());
    if (!record || !CopyMediaType(type, record->GetRecord()))
        return Hr::Fail;
    return Hr::Ok;
}

bool DShowOutputPin::RaiseToSampleSize(AllocatorProperties* request)
{
    if (!currentType_ || !ops_)
        return false;
    const uint32_t sampleSize = ops_->GetSampleBufferSize(currentType_.get());
    // Example: a request for 65,536 bytes and 0 buffers with a sample size of 1,382,400 becomes
    // 1,382,400 bytes and 1 buffer, while a larger downstream request is kept. The cap at
    // INT32_MAX keeps the size within the signed range.
    request->bufferSize = std::max<int64_t>(request->bufferSize, std::min<uint32_t>(sampleSize, INT32_MAX));
    request->buffers = std::max(request->buffers, 1);
    bufferSize_ = request->bufferSize;
    return true;
}

HRESULT DShowOutputPin::DecideBufferSize(IMemAllocator* allocator, AllocatorProperties* request)
{
    if (!allocator || !request || !RaiseToSampleSize(request))
        return Hr::Fail;
    AllocatorProperties actual;
    return allocator->SetProperties(request, &actual);
}

HRESULT DShowOutputPin::Connect(IPin* receivePin, const MediaTypeRecord* type)
{
    QuellarPtr<QuellarUString> name;
    if (const ComPtr<IBaseFilter> filter = receivePin ? FilterOf(receivePin) : nullptr) {
        FilterInfo info;
        if (Succeeded(filter->QueryFilterInfo(&info))) {
            // QueryFilterInfo hands back a counted reference to the graph, which would leak if it
            // were not released here.
            if (info.graph)
                info.graph->Release();
            UString::Create(name, info.name.c_str(), static_cast<int32_t>(info.name.size()));
        }
    }
    {
        Lock guard(lock_);
        connectedFilterName_ = name;
    }
    return BaseOutputPin::Connect(receivePin, type);
}

HRESULT DShowOutputPin::Disconnect()
{
    // Declared before the guard, so the old name is destroyed after the lock is released.
    QuellarPtr<QuellarUString> name;
    Lock guard(lock_);
    name = std::move(connectedFilterName_);
    return BaseOutputPin::Disconnect();
}

HRESULT DShowOutputPin::QueryAccept(const MediaTypeRecord* type)
{
    const HRESULT result = BaseOutputPin::QueryAccept(type);
    Lock guard(lock_);
    // With an allocator and an input in place, the type changes on a live connection, so
    // bufferSize_ is worked out again from the input's requirements. Deliver would otherwise
    // measure new samples against the old limit.
    if (result != Hr::Ok || !allocator_ || !input_)
        return result;
    AllocatorProperties request;
    input_->GetAllocatorRequirements(&request);
    if (request.alignment == 0)
        request.alignment = 1;
    return RaiseToSampleSize(&request) ? Hr::Ok : Hr::Fail;
}

QuellarPtr<QuellarUString> DShowOutputPin::connectedFilterName()
{
    Lock guard(lock_);
    return connectedFilterName_;
}

ResultCode DShowOutputPin::QueryBuffer(int32_t* free, int32_t* size)
{
    // One buffer can be lent at a time; while it is out, the size is reported as 0.
    const bool isFree = !pending_;
    if (free)
        *free = isFree ? 1 : 0;
    if (size)
        *size = isFree ? bufferSize_ : 0;
    return 0;
}

ResultCode DShowOutputPin::GetBuffer(QuellarPtr<>& out, int32_t size, Ticks* time)
{
    out = nullptr;
    if (!IsActive() || size > bufferSize_)
        return -1;
    // The earlier buffer goes back before a new one is requested. The pool may hold a single
    // buffer, and keeping that one would leave the allocator nothing to give.
    pending_ = nullptr;
    auto* made = new (std::nothrow) DShowOutputBuffer();
    if (!made)
        return -1;
    QuellarPtr<MediaSampleInterface> buffer(made);
    if (time) {
        made->start = *time;
        made->end = *time + 1;
    }
    if (Failed(GetDeliveryBuffer(made->sampleSlot(), nullptr, nullptr,
            newSegment_ ? BufferFlags::PrevFrameSkipped : 0)))
        return -1;
    if (time)
        *time = made->start;
    // The caller and pending_ share the buffer, which is how Receive finds it again without being
    // told.
    pending_ = buffer;
    out = std::move(buffer);
    return 0;
}

// Wraps Deliver so that its many exits all pass the reset of newSegment_, and holds the buffer
// until delivery has returned.
ResultCode DShowOutputPin::Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    QuellarPtr<MediaSampleInterface> buffer;
    const ResultCode result = Deliver(buffer, data, size, start, flags);
    // Whatever happened, the segment that was pending has begun or was given up.
    newSegment_ = false;
    return result;
}

ResultCode DShowOutputPin::Deliver(QuellarPtr<MediaSampleInterface>& buffer, const uint8_t* data, int32_t size,
    Ticks start, uint32_t flags)
{
    if (!IsConnected())
        return -1;
    if (newSegment_) {
        // A sample without a time gives no origin for the segment, so it is dropped.
        if (flags & SampleFlags::NoTime)
            return 1;
        segmentStart_ = start;
        if (Failed(DeliverNewSegment(segmentStart_, kEndOfTime, 1.0)))
            return -1;
    }
    if (!data || size <= 0) {
        if (flags & kFlushRequest) {
            DeliverBeginFlush();
            DeliverEndFlush();
        }
        return 0;
    }
    if (!IsActive())
        return -1;
    // A compressed frame cut to the buffer would corrupt the decoder's picture: refuse it whole.
    if (size > bufferSize_) {
        LogLine(u"DShowOutputPin: a sample larger than the agreed buffer size is dropped");
        return -1;
    }
    // Moving the buffer out of pending_ ensures it is delivered once. If nothing was lent,
    // GetBuffer supplies one and the data is copied in below.
    buffer = std::move(pending_);
    if (!buffer) {
        QuellarPtr<> taken;
        Ticks time = start;
        if (GetBuffer(taken, size, &time) < 0)
            return -1;
        buffer = std::move(pending_);
    }
    IMediaSample* sample = AsOutputBuffer(buffer.get())->sample();
    // The allocator may have settled on less than was requested, so the real capacity is checked
    // too.
    if (!sample || sample->GetSize() < size)
        return -1;
    uint8_t* memory = buffer->GetBufferStart();
    // Equal pointers mean the stage wrote straight into the lent buffer and no copy is needed.
    if (memory != data)
        services_->MoveMemory(memory, data, size);
    sample->SetActualDataLength(size);
    // newSegment_ is still set here for the first sample of a segment, which marks it as a
    // discontinuity.
    sample->SetDiscontinuity((flags & SampleFlags::Discontinuity) || newSegment_);
    sample->SetPreroll(flags & SampleFlags::Skip);
    sample->SetSyncPoint(flags & SampleFlags::SyncPoint);
    if (!(flags & SampleFlags::NoTime)) {
        // Example: with a segment start of 5,000,000, a start of 5,400,000 and a duration of
        // 400,000, the sample runs from 400,000 to 800,000. Without a duration it ends at 500,000.
        const ReferenceTime begin = start - segmentStart_;
        const ReferenceTime end = begin + (frameDuration_ > 0 ? frameDuration_ : kDefaultSpan);
        sample->SetTime(&begin, &end);
        sample->SetMediaTime(&begin, &end);
    }
    return Succeeded(BaseOutputPin::Deliver(sample)) ? 0 : -1;
}

// Nothing is sent downstream here; a downstream flush is requested through Receive with
// kFlushRequest.
ResultCode DShowOutputPin::Flush()
{
    pending_ = nullptr;
    newSegment_ = true;
    return 0;
}

ResultCode DShowOutputPin::DisconnectInput()
{
    pending_ = nullptr;
    return -2;
}

ResultCode DShowOutputPin::SetInputType(MediaFormatInterface* type)
{
    pending_ = nullptr;
    // After LockType the type can no longer be replaced, and an equal one is still accepted.
    if (typeLocked_)
        return ops_ && ops_->CompareFormats(currentType_.get(), type) == 0 ? 0 : -1;
    currentType_.Assign(type);
    return 0;
}

ResultCode DShowOutputPin::LockType(MediaFormatInterface* type)
{
    typeLocked_ = true;
    if (type)
        currentType_.Assign(type);
    return 0;
}

// ---- filter ------------------------------------------------------------------------------

DShowOutputFilter::DShowOutputFilter(const char16_t* name, DShowOutputPinOwner* owner)
    : BaseFilter(name, lock_, kClassId)
    , pin_(this, lock_, owner)
{
}

// pin_ is declared after lock_ and so is destroyed before it, which matters because the pin works
// with a reference to that lock.
DShowOutputFilter::~DShowOutputFilter() = default;

HRESULT DShowOutputFilter::Run(ReferenceTime start)
{
    const HRESULT result = BaseFilter::Run(start);
    // An unconnected pin may have no allocator. The result of the base call is what the caller
    // sees, whatever Commit returns.
    if (IMemAllocator* allocator = pin_.allocator())
        allocator->Commit();
    return result;
}

// ---- receiver ----------------------------------------------------------------------------

DShowOutputReceiver::DShowOutputReceiver(DShowOutputFilter* filter)
    : MediaReceiverExInterface(ownRefBlock())
    , filter_(filter)
{
}

InterfaceView* DShowOutputReceiver::QueryInterface(InterfaceId id)
{
    switch (id) {
    case kAnyInterfaceId:
    case MediaNodeInterface::kId:
    case MediaReceiverInterface::kId:
    case MediaReceiverExInterface::kId:
        return static_cast<MediaReceiverExInterface*>(this);
    default:
        return nullptr;
    }
}

ResultCode DShowOutputReceiver::Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t*)
{
    return filter_->GetBuffer(outBuffer, size, start);
}

} // namespace quellar
