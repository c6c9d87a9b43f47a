/*
 * Receives decoded samples at the end of a DirectShow graph and passes them to an owner object,
 * with the cookie that owner supplied. A type the acceptor approves becomes the accepted type, and
 * Receive then turns each sample into data, size, time and flags. With a queue the data is copied
 * and waits for DeliverQueued; without one it goes straight to the owner's Deliver, and upstream
 * can write into memory the owner lends through the pin's own allocator. The queue, its parallel
 * blocks of times and flags, and the position are guarded by queueLock_, separate from the
 * filter's recursive lock.
 */
#include "platform/linux/dshow/DShowInputFilter.h"

#include "kernel/arith/Arithmetic.h"
#include "kernel/services/QuellarServices.h"
#include "kernel/text/StringFunctions.h"
#include "media/types/FormatBlocks.h"
#include "platform/linux/dshow/FilterGraph.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quellar {

using namespace dshow;

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Scope guard for LockInterface, whose Lock and Unlock do not fit std::lock_guard. It keeps a
// plain pointer, so the lock must be non-null and outlive the guard.
class QueueGuard {
public:
    explicit QueueGuard(LockInterface* lock)
        : lock_(lock)
    {
        lock_->Lock();
    }
    ~QueueGuard() { lock_->Unlock(); }
    QueueGuard(const QueueGuard&) = delete;
    QueueGuard& operator=(const QueueGuard&) = delete;

private:
    LockInterface* const lock_;
};

} // namespace

// ---- own allocator -----------------------------------------------------------------------

void DShowInputSample::Lend(QuellarPtr<MediaSampleInterface> buffer)
{
    // The reference is stored first because the next line reads start and length through buffer_;
    // the parameter is empty after the move.
    buffer_ = std::move(buffer);
    SetBuffer(buffer_->GetBufferStart(), buffer_->GetLength());
}

void DShowInputSample::DropBuffer()
{
    // The pointer is cleared before the reference goes, so the sample never points into memory
    // that may already be freed.
    SetBuffer(nullptr, 0);
    buffer_ = nullptr;
}

DShowInputAllocator::DShowInputAllocator(DShowInputPinOwner* owner, uint32_t cookie)
    : owner_(owner)
    , cookie_(cookie)
{
}

DShowInputAllocator::~DShowInputAllocator()
{
    // In a destructor this call binds to this class's Free. It has to happen here, as the base
    // destructor can no longer reach the override.
    Lock guard(lock_);
    Free();
}

HRESULT DShowInputAllocator::Alloc()
{
    const HRESULT result = BaseAllocator::Alloc();
    // Only a plain Ok leads to a rebuild. Another success code keeps the existing samples and is
    // reported as Ok; a failure is passed on.
    if (result != Hr::Ok)
        return Succeeded(result) ? Hr::Ok : result;
    Free();
    for (int32_t n = 0; n < properties_.buffers; ++n) {
        auto* sample = new (std::nothrow) DShowInputSample(this);
        if (!sample) {
            Free();
            return Hr::OutOfMemory;
        }
        // samples_ is the owning list, free_ just the ones available to hand out. A new sample
        // starts in both.
        free_.push_back(sample);
        samples_.push_back(sample);
    }
    changed_ = false;
    return Hr::Ok;
}

void DShowInputAllocator::Free()
{
    // Deletes through samples_, which also covers samples not on the free list, so none may still
    // be in use when this runs. free_ repeats the same pointers and is just emptied.
    for (MediaSample* sample : samples_)
        delete sample;
    samples_.clear();
    free_.clear();
}

HRESULT DShowInputAllocator::GetBuffer(IMediaSample** sample, ReferenceTime* start, ReferenceTime* end,
    uint32_t flags)
{
    if (!sample)
        return Hr::Pointer;
    *sample = nullptr;
    // The size is copied under the lock and the lock released, so the owner's RequestBuffer runs
    // without it.
    int32_t size = 0;
    {
        Lock guard(lock_);
        size = properties_.bufferSize;
    }
    QuellarPtr<> lent;
    // The owner is asked before a sample is taken: if it refuses, the free list is untouched. If a
    // later step fails, the local reference gives the lent buffer back.
    if (!owner_ || owner_->RequestBuffer(cookie_, lent, size, start, 0) < 0)
        return Hr::Fail;
    auto buffer = QueryAs<MediaSampleInterface>(lent);
    if (!buffer)
        return Hr::Fail;
    const HRESULT result = BaseAllocator::GetBuffer(sample, start, end, flags);
    if (Failed(result))
        return result;
    // The cast below is valid only for samples made by Alloc. One that Owns rejects is released,
    // and the caller is left with null.
    if (!Owns(*sample)) {
        (*sample)->Release();
        *sample = nullptr;
        return Hr::Fail;
    }
    static_cast<DShowInputSample*>(*sample)->Lend(std::move(buffer));
    return Hr::Ok;
}

HRESULT DShowInputAllocator::ReleaseBuffer(IMediaSample* sample)
{
    // The lent buffer goes before the sample is back on the free list: once it is, a decommit may
    // delete the sample and the allocator with it.
    if (Owns(sample))
        static_cast<DShowInputSample*>(sample)->DropBuffer();
    return BaseAllocator::ReleaseBuffer(sample);
}

// ---- pin ---------------------------------------------------------------------------------

DShowInputPin::DShowInputPin(DShowInputFilter* filter, std::recursive_mutex& lock, DShowInputPinOwner* owner,
    uint32_t cookie)
    : BaseInputPin(filter, lock, u"Input", PinDirection::Input)
    , owner_(owner)
    , cookie_(cookie)
    , services_(ProcessServices())
    , types_(Create<DSTypeConstructorInterface>())
    , ops_(Create<MediaOpsInterface>())
    , queueLock_(Create<LockInterface>())
    , ownAllocator_(new (std::nothrow) DShowInputAllocator(owner, cookie))
{
}

DShowInputPin::~DShowInputPin() = default;

void* DShowInputPin::Find(const Guid& iid)
{
    if (iid == Iid::Overlay)
        return static_cast<IOverlay*>(&overlay_);
    if (iid == Iid::MixerPinConfig)
        return static_cast<IMixerPinConfig*>(&mixer_);
    return BaseInputPin::Find(iid);
}

HRESULT DShowInputPin::CheckMediaType(const MediaTypeRecord* type)
{
    // Approval has side effects: it replaces acceptedType_ and isVideo_, which buffer sizing,
    // output type and QueryAccept rely on. A refused or null type fails before either changes.
    QuellarPtr<MediaTypeInterface> object;
    if (types_ && type)
        types_->CopyMediaType(object, type);
    if (!object || !acceptor_ || acceptor_->AcceptMediaType(object.get()) < 0)
        return Hr::Fail;
    isVideo_ = ops_ && ops_->ClassifyType(object.get()) == 1;
    acceptedType_ = std::move(object);
    return Hr::Ok;
}

HRESULT DShowInputPin::GetMediaType(int32_t position, MediaTypeRecord* type)
{
    // Just one type is offered: position -1 fails, 0 gives the type, 1 and up report the end of
    // the list. Without an acceptor the list is empty.
    if (position < 0 || !type)
        return Hr::Fail;
    if (position > 0 || !acceptor_)
        return Hr::NoMoreItems;
    // The offer is derived from the acceptor's decoded type for acceptedType_, which is still null
    // before the first approval.
    auto decoding = QueryAs<DirectShowTypeInterface>(acceptor_);
    QuellarPtr<MediaFormatInterface> format;
    if (decoding)
        decoding->GetDecodedType(format, acceptedType_.get());
    QuellarPtr<MediaTypeInterface> form;
    if (format && types_)
        types_->ToMediaType(form, format.get());
    return form && CopyMediaType(type, form->GetRecord()) ? Hr::Ok : Hr::Fail;
}

HRESULT DShowInputPin::CompleteConnect(IPin* receivePin)
{
    const HRESULT result = BaseInputPin::CompleteConnect(receivePin);
    // An interface already held is kept; Disconnect clears it, so the next connection queries its
    // own upstream pin.
    if (Succeeded(result) && !upstreamSeeking_)
        upstreamSeeking_ = QueryCom<IMediaSeeking>(receivePin, Iid::MediaSeeking);
    return result;
}

HRESULT DShowInputPin::ReceiveConnection(IPin* connector, const MediaTypeRecord* type)
{
    // The acceptor learns the connecting pin's name before the base class handles the connection.
    if (const auto naming = QueryAs<ConnectionNameInterface>(acceptor_); naming && connector) {
        PinInfo info;
        if (Succeeded(connector->QueryPinInfo(&info))) {
            // QueryPinInfo returns the filter with a reference added. Only the name is needed, so
            // that reference is released at once.
            if (info.filter)
                info.filter->Release();
            QuellarPtr<QuellarUString> name;
            UString::Create(name, info.name.c_str(), static_cast<int32_t>(info.name.size()));
            naming->SetConnectionName(name.get());
        }
    }
    return BaseInputPin::ReceiveConnection(connector, type);
}

HRESULT DShowInputPin::Disconnect()
{
    if (upstreamSeeking_) {
        upstreamSeeking_ = nullptr;
        if (const auto naming = QueryAs<ConnectionNameInterface>(acceptor_))
            naming->SetConnectionName(nullptr);
    }
    // BaseInputPin's BreakConnect releases the allocator with the connection.
    return BaseInputPin::Disconnect();
}

HRESULT DShowInputPin::QueryAccept(const MediaTypeRecord* type)
{
    // While connected, this doubles as a dynamic format change: a new type that passes is stored,
    // announced to the owner, and the allocator is resized for it.
    if (!IsConnected())
        return BaseInputPin::QueryAccept(type);
    QuellarPtr<MediaTypeInterface> object;
    if (types_ && type)
        types_->CopyMediaType(object, type);
    // A format equal to the current one is accepted with no change, so the owner gets no
    // SetOutputType and the allocator keeps running.
    if (object && acceptedType_ && ops_ && ops_->CompareFormats(object.get(), acceptedType_.get()) == 0)
        return Hr::Ok;
    if (!type)
        return Hr::False;
    OwnedMediaType local;
    if (!local.Set(type))
        return Hr::Fail;
    const HRESULT result = CheckMediaType(local.get());
    if (Failed(result))
        return result;
    if (owner_)
        owner_->SetOutputType(cookie_, acceptedType_.get());
    ComPtr<IMemAllocator> allocator;
    {
        // Taking a reference under the lock keeps the allocator alive while the calls below run
        // without the lock.
        Lock guard(lock_);
        allocator = allocator_;
    }
    AllocatorProperties wanted;
    AllocatorProperties current;
    // Alignments 0 and 1 count as equal: the pin asks for 0, an allocator may report 1, and both
    // become 1 here. A size going from 4096 to 8192 does cause a rebuild.
    if (allocator && Succeeded(GetAllocatorRequirements(&wanted)) && Succeeded(allocator->GetProperties(&current))
        && (wanted.buffers != current.buffers || wanted.bufferSize != current.bufferSize
            || std::max(wanted.alignment, 1) != std::max(current.alignment, 1) || wanted.prefix != current.prefix)) {
        // A DirectShow allocator refuses new properties while committed, hence decommit, set,
        // commit in this order.
        allocator->Decommit();
        AllocatorProperties actual;
        allocator->SetProperties(&wanted, &actual);
        allocator->Commit();
    }
    return result;
}

HRESULT DShowInputPin::EndOfStream()
{
    // The owner is told at once, even if samples are still queued, so it can hear of the end
    // before DeliverQueued hands over the last of them.
    if (owner_)
        owner_->EndOfStream(cookie_);
    return Hr::False;
}

HRESULT DShowInputPin::NewSegment(ReferenceTime start, ReferenceTime stop, double rate)
{
    const HRESULT result = BaseInputPin::NewSegment(start, stop, rate);
    // Only the first segment after construction or ResetSegment is taken. Later ones leave
    // segmentStart_ alone and cause no Flush until the next reset.
    if (Succeeded(result) && IsConnected() && !filter_->IsStopped() && segmentStart_ == NoMediaTime) {
        segmentStart_ = start;
        {
            // The inner scope releases the queue lock before the owner is called.
            QueueGuard guard(queueLock_.get());
            position_ = start;
        }
        if (owner_)
            owner_->Flush(cookie_);
    }
    return result;
}

HRESULT DShowInputPin::GetAllocator(IMemAllocator** allocator)
{
    // Queued data is copied in Queue, so lent memory would gain nothing there and the base class's
    // allocator serves.
    if (HasQueue() || standardAllocator_)
        return BaseInputPin::GetAllocator(allocator);
    return ownAllocator_ ? CopyOut(ownAllocator_.get(), allocator) : Hr::OutOfMemory;
}

HRESULT DShowInputPin::GetAllocatorRequirements(AllocatorProperties* properties)
{
    if (!properties)
        return Hr::NotImpl;
    properties->buffers = 1;
    // The cap keeps the conversion to int32_t from going negative: 0x80000000 would, and becomes
    // INT32_MAX instead. Without an accepted type the size is 0.
    properties->bufferSize = ops_ && acceptedType_
        ? static_cast<int32_t>(std::min<uint32_t>(ops_->GetSampleBufferSize(acceptedType_.get()), INT32_MAX))
        : 0;
    properties->alignment = 0;
    properties->prefix = 0;
    return Hr::Ok;
}

Ticks DShowInputPin::SampleTime(IMediaSample* sample, uint32_t* flags)
{
    int64_t mediaStart = 0;
    int64_t mediaEnd = 0;
    // A media time of zero or less does not count, and the ordinary sample time is used instead.
    if (preferMediaTime_ && sample->GetMediaTime(&mediaStart, &mediaEnd) == Hr::Ok && mediaStart > 0)
        return mediaStart;
    ReferenceTime start = 0;
    ReferenceTime end = 0;
    const HRESULT timed = sample->GetTime(&start, &end);
    // NoStopTime still comes with a valid start, so such a sample counts as timed. Other failures
    // set NoTime and return 0, which callers must not read as a time.
    if ((Failed(timed) && timed != Hr::NoStopTime) || start == NoMediaTime) {
        *flags |= SampleFlags::NoTime;
        return 0;
    }
    return start;
}

bool DShowInputPin::HasQueue()
{
    // The answer can be outdated once the lock is released, so Queue checks queue_ again under its
    // own guard.
    QueueGuard guard(queueLock_.get());
    return queue_.get() != nullptr;
}

bool DShowInputPin::Queue(const uint8_t* data, int32_t size, Ticks time, uint32_t flags)
{
    // Allocation and copy happen before the lock is taken, keeping it short. A size of 0 still
    // makes an entry, so its flags reach the owner.
    AlignedSampleBuffer* made = AlignedSampleBuffer::Make(size, 1);
    if (!made)
        return false;
    QuellarPtr<MediaSampleInterface> buffer(made);
    if (size > 0)
        services_->MoveMemory(made->GetData(), data, size);
    made->SetLength(size);
    QueueGuard guard(queueLock_.get());
    if (!queue_ || queue_->Add(buffer.get()) < 0)
        return false;
    // The queue and both blocks must stay the same length, as an entry is found by index alone. If
    // the fourth entry's flags cannot be stored, the buffer at index 3 is removed and both blocks
    // shrink back to three elements.
    if (!queuedTimes_.Append(&time, sizeof time) || !queuedFlags_.Append(&flags, sizeof flags)) {
        queue_->RemoveAt(queue_->Count() - 1);
        queuedTimes_.Resize((queue_->Count()) * int32_t(sizeof(Ticks)));
        queuedFlags_.Resize((queue_->Count()) * int32_t(sizeof(uint32_t)));
        return false;
    }
    return true;
}

HRESULT DShowInputPin::Receive(IMediaSample* sample)
{
    if (!sample)
        return Hr::Fail;
    const HRESULT checked = BaseInputPin::Receive(sample);
    // Success codes other than Ok also stop here, so the sample is not taken.
    if (checked != Hr::Ok)
        return checked;
    if (!IsConnected() || filter_->IsStopped())
        return Hr::Fail;
    uint8_t* data = nullptr;
    sample->GetPointer(&data);
    const int32_t size = sample->GetActualDataLength();
    uint32_t flags = 0;
    // These queries answer no with False, itself a success code, so they are compared with Ok and
    // not tested with Succeeded.
    if (sample->IsDiscontinuity() == Hr::Ok)
        flags |= SampleFlags::Discontinuity;
    if (sample->IsPreroll() == Hr::Ok)
        flags |= SampleFlags::Skip;
    if (sample->IsSyncPoint() == Hr::Ok)
        flags |= SampleFlags::SyncPoint;
    Ticks time = SampleTime(sample, &flags);
    if (!(flags & SampleFlags::NoTime)) {
        // If no NewSegment came first, the first timed sample opens a segment at 0 and causes the
        // one Flush.
        if (segmentStart_ == NoMediaTime) {
            segmentStart_ = 0;
            if (owner_)
                owner_->Flush(cookie_);
        }
        // Sample times are relative to the segment: start 5000000 and sample time 400000 give
        // 5400000, which is also the new position.
        time += segmentStart_;
        QueueGuard guard(queueLock_.get());
        position_ = time;
    }
    if (HasQueue())
        return Queue(data, size, time, flags) ? Hr::Ok : Hr::Fail;
    // Only timed samples open a segment, so on the direct path an untimed one arriving before any
    // segment is refused. The queued path has no such check.
    if (segmentStart_ == NoMediaTime || !owner_)
        return Hr::Fail;
    return owner_->Deliver(cookie_, data, size, time, flags) >= 0 ? Hr::Ok : Hr::Fail;
}

ResultCode DShowInputPin::DeliverQueued()
{
    if (!IsConnected() || filter_->IsStopped())
        return 0;
    // The entries counted now are taken out before any is delivered; whatever arrives while the
    // owner works stays queued for the next call.
    std::vector<QuellarPtr<>> buffers;
    std::vector<Ticks> times;
    std::vector<uint32_t> flags;
    {
        QueueGuard guard(queueLock_.get());
        if (!queue_)
            return 0;
        // Taking the smaller count means no index runs past the stored flags.
        const int32_t counted = std::min(queue_->Count(), queuedFlags_.size() / int32_t(sizeof(uint32_t)));
        for (int32_t n = 0; n < counted; ++n) {
            QuellarPtr<> buffer;
            queue_->GetAt(buffer, n);
            Ticks time;
            uint32_t word;
            // The blocks are raw bytes, so values are copied out instead of read through a cast
            // pointer.
            std::memcpy(&time, queuedTimes_.data() + n * sizeof(Ticks), sizeof time);
            std::memcpy(&word, queuedFlags_.data() + n * sizeof(uint32_t), sizeof word);
            buffers.push_back(std::move(buffer));
            times.push_back(time);
            flags.push_back(word);
        }
        // The same count leaves all three stores, so what remains still matches by index.
        queue_->RemoveRange(0, counted);
        queuedTimes_.Erase(0, counted * int32_t(sizeof(Ticks)));
        queuedFlags_.Erase(0, counted * int32_t(sizeof(uint32_t)));
    }
    for (size_t n = 0; n < buffers.size(); ++n) {
        // Delivery runs without the queue lock, so Receive can go on queueing and the owner may
        // call back into the pin.
        const auto buffer = QueryAs<MediaSampleInterface>(buffers[n]);
        if (buffer && owner_)
            owner_->Deliver(cookie_, buffer->GetData(), buffer->GetLength(), times[n], flags[n]);
    }
    return 0;
}

ResultCode DShowInputPin::ResetSegment()
{
    // The next NewSegment or timed sample then opens a segment and flushes the owner again. Queued
    // samples stay.
    segmentStart_ = NoMediaTime;
    return 0;
}

ResultCode DShowInputPin::ClearQueue()
{
    // The queued buffers go with the old array, after the lock.
    QuellarPtr<QuellarSmartArray> fresh = Create<QuellarSmartArray>();
    // Locals are destroyed in reverse order, so this must stay declared above the guard for the
    // release to follow the unlock.
    QuellarPtr<QuellarSmartArray> old;
    QueueGuard guard(queueLock_.get());
    queuedTimes_.Resize(0);
    queuedFlags_.Resize(0);
    // With queueing off there is no array to swap, and clearing does not turn it on.
    if (queue_ && fresh) {
        old = std::move(queue_);
        queue_ = std::move(fresh);
    }
    return 0;
}

QuellarPtr<MediaFormatInterface> DShowInputPin::GetOutputType()
{
    Lock guard(lock_);
    // A corrected type takes precedence; the accepted one is the fallback, and the result is null
    // if neither is set.
    return QuellarPtr<MediaFormatInterface>(correctedType_ ? correctedType_.get() : acceptedType_.get());
}

ResultCode DShowInputPin::CompareOutputType(MediaFormatInterface* type)
{
    const QuellarPtr<MediaFormatInterface> current = GetOutputType();
    // Returns 0 for equal formats and -1 for different ones, or when no comparison is possible.
    return ops_ && ops_->CompareFormats(current.get(), type) == 0 ? 0 : -1;
}

QuellarPtr<QuellarSmartArray> DShowInputPin::GetOutputTypes()
{
    auto list = Create<QuellarSmartArray>();
    // The list holds at most one entry. The accepted type decides whether there is one, though the
    // entry itself may be the corrected type.
    if (list && acceptedType_)
        list->Add(GetOutputType().get());
    return list;
}

ResultCode DShowInputPin::SetAcceptor(DShowDecoderAcceptorInterface* acceptor)
{
    Lock guard(lock_);
    acceptor_.Assign(acceptor);
    return 0;
}

void DShowInputPin::SetCorrectedType(MediaTypeInterface* type)
{
    Lock guard(lock_);
    correctedType_.Assign(type);
}

ResultCode DShowInputPin::FixAudioFormat(MediaFormatInterface* inputType)
{
    // Anything missing, or a type without a wave block, means there is nothing to correct and
    // still returns 0.
    if (!acceptedType_ || !inputType || !types_ || !ops_)
        return 0;
    QuellarPtr<MediaTypeInterface> input;
    types_->ToMediaType(input, inputType);
    const uint8_t* acceptedWave = nullptr;
    const uint8_t* inputWave = nullptr;
    if (!input || ops_->GetWaveFormat(&acceptedWave, acceptedType_->GetRecord()) < 0
        || ops_->GetWaveFormat(&inputWave, input->GetRecord()) < 0 || !acceptedWave || !inputWave)
        return 0;
    // The accepted type is the pin's own copy of the connection's type; the fix corrects its
    // block in place, as the decoder reads it from there.
    auto* wave = const_cast<uint8_t*>(acceptedWave);
    const uint32_t inputChannels = LE::U16(inputWave + Wfx::Channels);
    const uint32_t channels = LE::U16(wave + Wfx::Channels);
    // Going from 6 channels to 2 at 48000 Hz and 16 bits, 576000 bytes per second become 576000 *
    // 2 / 6 = 192000, and the block align (16 * 2 + 7) / 8 = 4. The zero test protects the
    // division.
    if (channels != 0 && channels != inputChannels) {
        LE::Put32(wave + Wfx::AvgBytesPerSec, LE::U32(wave + Wfx::AvgBytesPerSec) * inputChannels / channels);
        LE::Put16(wave + Wfx::Channels, uint16_t(inputChannels));
        LE::Put16(wave + Wfx::BlockAlign,
            uint16_t((LE::U16(inputWave + Wfx::BitsPerSample) * inputChannels + 7) / 8));
    }
    const uint32_t inputRate = LE::U32(inputWave + Wfx::SamplesPerSec);
    const uint32_t rate = LE::U32(wave + Wfx::SamplesPerSec);
    if (rate != 0 && rate != inputRate) {
        // The byte rate is read again so that it includes the channel correction: 192000 at 48000
        // Hz becomes 176400 at 44100 Hz. MulDiv is used because 192000 * 44100 exceeds 32 bits.
        LE::Put32(wave + Wfx::AvgBytesPerSec,
            uint32_t(MulDiv(LE::I32(wave + Wfx::AvgBytesPerSec), int32_t(inputRate), int32_t(rate))));
        LE::Put32(wave + Wfx::SamplesPerSec, inputRate);
    }
    return 0;
}

Ticks DShowInputPin::GetDuration()
{
    int64_t duration = 0;
    // -1 means unknown: not connected, no seeking upstream, or the query failed.
    if (!upstreamSeeking_ || Failed(upstreamSeeking_->GetDuration(&duration)))
        return -1;
    return duration;
}

ResultCode DShowInputPin::Seek(Ticks time)
{
    int64_t current = time;
    // NoPositioning makes upstream ignore this value, so the stop position stays as it was.
    int64_t stop = 0;
    if (!upstreamSeeking_
        || Failed(upstreamSeeking_->SetPositions(&current, Seeking::AbsolutePositioning | Seeking::SeekToKeyFrame,
            &stop, Seeking::NoPositioning)))
        return -1;
    QueueGuard guard(queueLock_.get());
    // Records the requested time, although upstream may start from a nearby key frame. The next
    // timed sample overwrites it.
    position_ = time;
    return 0;
}

Ticks DShowInputPin::GetPosition()
{
    QueueGuard guard(queueLock_.get());
    return position_;
}

void DShowInputPin::SetQueue(bool on)
{
    // The new array is created before the lock, and dropped is declared above the guard, so
    // buffers are released after it.
    QuellarPtr<QuellarSmartArray> made = on ? Create<QuellarSmartArray>() : nullptr;
    QuellarPtr<QuellarSmartArray> dropped;
    QueueGuard guard(queueLock_.get());
    // Switching on twice keeps the existing queue and its entries.
    if (on && !queue_)
        queue_ = std::move(made);
    else if (!on) {
        // Switching off discards undelivered samples with their times and flags; Receive then
        // delivers directly.
        dropped = std::move(queue_);
        queuedTimes_.Resize(0);
        queuedFlags_.Resize(0);
    }
}

// ---- filter ------------------------------------------------------------------------------

DShowInputFilter::DShowInputFilter(DShowInputPinOwner* owner, uint32_t cookie)
    : BaseFilter(u"Input", lock_, kClassId)
    , pin_(this, lock_, owner, cookie)
{
}

DShowInputFilter::~DShowInputFilter() = default;

void* DShowInputFilter::Find(const Guid& iid)
{
    if (iid == Iid::Overlay)
        return static_cast<IOverlay*>(&overlay_);
    return BaseFilter::Find(iid);
}

HRESULT DShowInputFilter::Run(ReferenceTime start)
{
    const HRESULT result = BaseFilter::Run(start);
    // Commits the connection's allocator so it can hand out buffers once the graph runs. The
    // pointer is null when the pin has none.
    if (IMemAllocator* allocator = pin_.allocator())
        allocator->Commit();
    return result;
}

} // namespace quellar
