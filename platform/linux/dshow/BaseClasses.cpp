/*
 * Implements the shared behaviour of filters, pins, samples, allocators and a clock for media
 * streaming. Connect on one pin settles a media type with the other through ReceiveConnection, and
 * the output side then picks an allocator both accept. Pause or Run activates connected pins,
 * which commits that allocator; samples then go from GetDeliveryBuffer to Deliver and return to
 * the free list on their last Release. Stop decommits, and this also wakes threads waiting for a
 * buffer. Connections change only while the filter is stopped, under a recursive lock the pins are
 * given, whereas calls that may block downstream run with that lock released.
 */
#include "platform/linux/dshow/BaseClasses.h"

#include "kernel/services/QuellarServices.h"

#include <algorithm>

namespace quellar::dshow {

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Walks a filter's pins as they are when each is asked for.
class PinEnumerator final : public PositionEnumerator<IEnumPins, IPin*, Iid::EnumPins> {
public:
    explicit PinEnumerator(BaseFilter* filter)
        : filter_(filter)
        , hold_(filter)
    {
    }

private:
    // Returning false ends the walk. A filter whose pin count changes during the walk is seen in
    // its new form from the next position on.
    bool Fetch(int32_t position, IPin** pin) override
    {
        BasePin* found = filter_->GetPin(position);
        if (!found)
            return false;
        // GetPin returns an unreferenced pin, while the caller of the enumerator releases what it
        // gets, so the reference is added here.
        found->AddRef();
        *pin = found;
        return true;
    }

    // The concrete type is kept beside hold_ because GetPin is not part of IBaseFilter; hold_ is
    // what keeps the filter alive while the enumerator exists.
    BaseFilter* filter_;
    ComPtr<IBaseFilter> hold_;
};

// Walks a pin's preferred types through its GetMediaType.
class TypeEnumerator final : public PositionEnumerator<IEnumMediaTypes, MediaTypeRecord*, Iid::EnumMediaTypes> {
public:
    explicit TypeEnumerator(BasePin* pin)
        : pin_(pin)
        , hold_(pin)
    {
    }

private:
    // The type is first built in a local that cleans up after itself, then copied into a record
    // the caller must delete. Any answer other than Hr::Ok ends the walk, and so does a failed
    // copy, which the caller cannot tell from the end of the list.
    bool Fetch(int32_t position, MediaTypeRecord** type) override
    {
        OwnedMediaType found;
        if (pin_->GetMediaType(position, found.get()) != Hr::Ok)
            return false;
        *type = CreateMediaType(&found.record());
        return *type != nullptr;
    }

    BasePin* pin_;
    ComPtr<IPin> hold_;
};

} // namespace

// ---- filter ------------------------------------------------------------------------------

BaseFilter::BaseFilter(const char16_t* name, std::recursive_mutex& lock, const Guid& classId)
    : lock_(lock)
    , name_(name ? name : u"")
    , classId_(classId)
{
}

void* BaseFilter::Find(const Guid& iid)
{
    if (iid == Iid::Unknown || iid == Iid::MediaFilter || iid == Iid::BaseFilter)
        return static_cast<IBaseFilter*>(this);
    return nullptr;
}

bool BaseFilter::IsStopped()
{
    Lock guard(lock_);
    return state_ == FilterState::Stopped;
}

bool BaseFilter::IsRunning()
{
    Lock guard(lock_);
    return state_ == FilterState::Running;
}

// Pins are deactivated even after one fails, and the first failure is the one returned. The filter
// ends up stopped in either case. A second Stop finds the state already Stopped and leaves the
// pins alone.
HRESULT BaseFilter::Stop()
{
    Lock guard(lock_);
    HRESULT result = Hr::Ok;
    if (state_ != FilterState::Stopped) {
        for (int32_t n = 0; n < GetPinCount(); ++n) {
            BasePin* pin = GetPin(n);
            if (pin && pin->IsConnected()) {
                const HRESULT done = pin->Inactive();
                if (Failed(done) && Succeeded(result))
                    result = done;
            }
        }
    }
    // The state changes only after the pins are done, so an Inactive override that asks the filter
    // still sees it as not stopped.
    state_ = FilterState::Stopped;
    return result;
}

// Pins are activated only when leaving the stopped state; going from Running to Paused just
// changes the state. The first pin that fails ends the call with the state still Stopped.
HRESULT BaseFilter::Pause()
{
    Lock guard(lock_);
    if (state_ == FilterState::Stopped) {
        for (int32_t n = 0; n < GetPinCount(); ++n) {
            BasePin* pin = GetPin(n);
            // Unconnected pins must be skipped: BaseOutputPin::Active answers Hr::NotConnected
            // without an allocator, which would make the whole Pause fail.
            if (pin && pin->IsConnected()) {
                const HRESULT done = pin->Active();
                if (Failed(done))
                    return done;
            }
        }
    }
    state_ = FilterState::Paused;
    return Hr::Ok;
}

HRESULT BaseFilter::Run(ReferenceTime start)
{
    Lock guard(lock_);
    // Starting from Stopped goes through Pause, so the pins are activated in one place and an
    // override of Pause runs too. Pause takes the same lock again, which works because the mutex
    // is recursive.
    if (state_ == FilterState::Stopped) {
        const HRESULT paused = Pause();
        if (Failed(paused))
            return paused;
    }
    start_ = start;
    state_ = FilterState::Running;
    return Hr::Ok;
}

// The timeout is ignored because the state changes here complete before Stop, Pause or Run
// returns, so there is no transition to wait for.
HRESULT BaseFilter::GetState(uint32_t, FilterState* state)
{
    Lock guard(lock_);
    return ValueOut(state_, state);
}

HRESULT BaseFilter::SetSyncSource(IReferenceClock* clock)
{
    Lock guard(lock_);
    clock_.Assign(clock);
    return Hr::Ok;
}

HRESULT BaseFilter::GetSyncSource(IReferenceClock** clock)
{
    Lock guard(lock_);
    return CopyOut(clock_.get(), clock);
}

HRESULT BaseFilter::GetClassID(Guid* classId)
{
    return ValueOut(classId_, classId);
}

HRESULT BaseFilter::EnumPins(IEnumPins** pins)
{
    return HandOutNew(new (std::nothrow) PinEnumerator(this), pins);
}

// The id is compared with the pin's name as QueryPinInfo reports it. The pin found is returned
// with a reference; without a match the result is Hr::Fail and a null pin.
HRESULT BaseFilter::FindPin(const char16_t* id, IPin** pin)
{
    if (!pin || !id)
        return Hr::Pointer;
    *pin = nullptr;
    for (int32_t n = 0; n < GetPinCount(); ++n) {
        BasePin* candidate = GetPin(n);
        PinInfo info;
        if (!candidate || Failed(candidate->QueryPinInfo(&info)))
            continue;
        // QueryPinInfo adds a reference to the filter it reports. It is dropped at once, before
        // the name is compared, so that no path through the loop leaks it.
        if (info.filter)
            info.filter->Release();
        if (info.name == id) {
            candidate->AddRef();
            *pin = candidate;
            return Hr::Ok;
        }
    }
    return Hr::Fail;
}

HRESULT BaseFilter::QueryFilterInfo(FilterInfo* info)
{
    if (!info)
        return Hr::Pointer;
    Lock guard(lock_);
    info->name = name_;
    info->graph = graph_;
    if (graph_)
        graph_->AddRef();
    return Hr::Ok;
}

// The graph is stored without a reference, since a graph holds its filters and a counted pointer
// back would keep both alive forever. A null graph detaches the filter, and a null name keeps the
// present one. QueryFilterInfo does add a reference to the graph it hands out.
HRESULT BaseFilter::JoinFilterGraph(IFilterGraph* graph, const char16_t* name)
{
    Lock guard(lock_);
    graph_ = graph;
    if (name)
        name_ = name;
    return Hr::Ok;
}

HRESULT BaseFilter::QueryVendorInfo(std::u16string*)
{
    return Hr::NotImpl;
}

// ---- pin ---------------------------------------------------------------------------------

BasePin::BasePin(BaseFilter* filter, std::recursive_mutex& lock, const char16_t* name, PinDirection direction)
    : filter_(filter)
    , lock_(lock)
    , name_(name)
    , direction_(direction)
{
}

BasePin::~BasePin() = default;

// The casts matter because the result travels as a void pointer: the two interfaces are separate
// bases at different addresses. Iid::Unknown is answered through IPin each time, so that the
// object's identity compares equal.
void* BasePin::Find(const Guid& iid)
{
    if (iid == Iid::Unknown || iid == Iid::Pin)
        return static_cast<IPin*>(this);
    if (iid == Iid::QualityControl)
        return static_cast<IQualityControl*>(this);
    return nullptr;
}

HRESULT BasePin::QueryInterface(const Guid& iid, void** out)
{
    return AnswerQuery(*this, Find(iid), out);
}

HRESULT BasePin::CheckConnect(IPin* pin)
{
    PinDirection other;
    if (Failed(pin->QueryDirection(&other)))
        return Hr::Fail;
    return other == direction_ ? Hr::Fail : Hr::Ok;
}

HRESULT BasePin::CompleteConnect(IPin*)
{
    return Hr::Ok;
}

// The order decides which error is seen: already connected, then not stopped, then a refusal by
// CheckConnect. The last is flattened to Hr::CannotConnect, so a more specific code from an
// override, such as Hr::NoInterface, does not reach the caller.
HRESULT BasePin::CheckCanConnect(IPin* other)
{
    if (connected_)
        return Hr::AlreadyConnected;
    if (!filter_->IsStopped())
        return Hr::NotStopped;
    return Failed(CheckConnect(other)) ? Hr::CannotConnect : Hr::Ok;
}

// A complete type is the only one tried. A partial type acts as a filter over the types both pins
// propose, and a null type lets every proposal through. The lock is held for the whole
// negotiation.
HRESULT BasePin::Connect(IPin* receivePin, const MediaTypeRecord* type)
{
    if (!receivePin)
        return Hr::Pointer;
    Lock guard(lock_);
    if (const HRESULT allowed = CheckCanConnect(receivePin); Failed(allowed))
        return allowed;
    if (type && IsCompleteType(*type))
        return Succeeded(AttemptConnection(receivePin, type)) ? Hr::Ok : Hr::CannotConnect;
    // An output pin proposes its own types first, then the receiving pin's.
    if (Succeeded(TryTypes(receivePin, type, this)) || Succeeded(TryTypes(receivePin, type, receivePin)))
        return Hr::Ok;
    return Hr::CannotConnect;
}

// Tries the types that `source` lists, one at a time, until a connection succeeds. The reason for
// each failed attempt is dropped, so running out of types gives plain Hr::Fail.
HRESULT BasePin::TryTypes(IPin* receivePin, const MediaTypeRecord* partial, IPin* source)
{
    ComPtr<IEnumMediaTypes> types;
    if (Failed(source->EnumMediaTypes(types.Receive())) || !types)
        return Hr::Fail;
    for (;;) {
        MediaTypeRecord* type = nullptr;
        uint32_t fetched = 0;
        if (types->Next(1, &type, &fetched) != Hr::Ok || fetched != 1)
            return Hr::Fail;
        const bool fits = !partial || MatchesPartialType(*type, *partial);
        const HRESULT result = fits ? AttemptConnection(receivePin, type) : Hr::Fail;
        // The enumerator hands over ownership of each record, so it is deleted whether it was
        // skipped, refused or accepted.
        DeleteMediaType(type);
        if (Succeeded(result))
            return Hr::Ok;
    }
}

// The type and the peer are recorded before the other pin is called, so CompleteConnect and
// anything the peer asks back already see them. Every failure after that point is undone, leaving
// the pin ready for the next type in TryTypes.
HRESULT BasePin::AttemptConnection(IPin* receivePin, const MediaTypeRecord* type)
{
    if (CheckMediaType(type) != Hr::Ok)
        return Hr::Fail;
    if (!type_.Set(type))
        return Hr::OutOfMemory;
    connected_.Assign(receivePin);
    HRESULT result = receivePin->ReceiveConnection(this, type);
    if (Succeeded(result)) {
        result = CompleteConnect(receivePin);
        if (Succeeded(result))
            return Hr::Ok;
        // By now the receiving pin regards itself as connected, so it has to be told. When
        // ReceiveConnection itself fails this is not needed, as that call undoes its own half.
        receivePin->Disconnect();
    }
    BreakConnect();
    connected_ = nullptr;
    type_.Clear();
    return result;
}

// The receiving half of AttemptConnection. It makes its own checks, because the connecting pin has
// only consulted its own filter's state and its own CheckMediaType.
HRESULT BasePin::ReceiveConnection(IPin* connector, const MediaTypeRecord* type)
{
    if (!connector || !type)
        return Hr::Pointer;
    Lock guard(lock_);
    if (const HRESULT allowed = CheckCanConnect(connector); Failed(allowed))
        return allowed;
    if (CheckMediaType(type) != Hr::Ok)
        return Hr::CannotConnect;
    if (!type_.Set(type))
        return Hr::OutOfMemory;
    connected_.Assign(connector);
    const HRESULT result = CompleteConnect(connector);
    if (Failed(result)) {
        BreakConnect();
        connected_ = nullptr;
        type_.Clear();
    }
    return result;
}

// Releases this side only; the connected pin needs its own Disconnect call.
HRESULT BasePin::Disconnect()
{
    Lock guard(lock_);
    if (!filter_->IsStopped())
        return Hr::NotStopped;
    return DisconnectLocked();
}

HRESULT BasePin::DisconnectLocked()
{
    if (!connected_)
        return Hr::False;
    // BreakConnect runs while connected_ and type_ are still set, so an override can use them for
    // its cleanup.
    BreakConnect();
    connected_ = nullptr;
    type_.Clear();
    return Hr::Ok;
}

HRESULT BasePin::ConnectedTo(IPin** pin)
{
    Lock guard(lock_);
    const HRESULT result = CopyOut(connected_.get(), pin);
    // When nothing is connected, a successful copy yields a null pointer, which is turned into an
    // error here so callers need not test the pointer as well.
    return Succeeded(result) && !*pin ? Hr::NotConnected : result;
}

HRESULT BasePin::ConnectionMediaType(MediaTypeRecord* type)
{
    if (!type)
        return Hr::Pointer;
    Lock guard(lock_);
    if (!connected_)
        return Hr::NotConnected;
    return CopyMediaType(type, &type_.record()) ? Hr::Ok : Hr::OutOfMemory;
}

HRESULT BasePin::QueryPinInfo(PinInfo* info)
{
    if (!info)
        return Hr::Pointer;
    // The filter pointer carries a reference that the caller must release, as FindPin does.
    info->filter = filter_;
    filter_->AddRef();
    info->direction = direction_;
    info->name = name_;
    return Hr::Ok;
}

HRESULT BasePin::QueryDirection(PinDirection* direction)
{
    return ValueOut(direction_, direction);
}

HRESULT BasePin::QueryAccept(const MediaTypeRecord* type)
{
    // A refusal becomes Hr::False, which counts as a success code, so callers must compare with
    // Hr::Ok instead of using Succeeded.
    return CheckMediaType(type) == Hr::Ok ? Hr::Ok : Hr::False;
}

HRESULT BasePin::EnumMediaTypes(IEnumMediaTypes** types)
{
    return HandOutNew(new (std::nothrow) TypeEnumerator(this), types);
}

HRESULT BasePin::NewSegment(ReferenceTime start, ReferenceTime stop, double rate)
{
    segmentStart_ = start;
    segmentStop_ = stop;
    rate_ = rate;
    return Hr::Ok;
}

HRESULT BasePin::Notify(IBaseFilter*, int64_t)
{
    return Hr::NotImpl;
}

// ---- output pin --------------------------------------------------------------------------

HRESULT BaseOutputPin::CheckConnect(IPin* pin)
{
    const HRESULT result = BasePin::CheckConnect(pin);
    if (Failed(result))
        return result;
    // Delivery goes through IMemInputPin, so a peer without it is turned away before any type is
    // tried.
    auto input = QueryCom<IMemInputPin>(pin, Iid::MemInputPin);
    return input ? Hr::Ok : Hr::NoInterface;
}

// Choosing an allocator is the last step of connecting. If it fails, input_ is cleared here and
// AttemptConnection disconnects the peer.
HRESULT BaseOutputPin::CompleteConnect(IPin* receivePin)
{
    input_ = QueryCom<IMemInputPin>(receivePin, Iid::MemInputPin);
    if (!input_)
        return Hr::NoInterface;
    const HRESULT result = DecideAllocator(input_.get());
    if (Failed(result))
        input_ = nullptr;
    return result;
}

// The input pin's own allocator is tried first; a fresh MemAllocator is the fallback when none is
// offered or either side rejects it.
HRESULT BaseOutputPin::DecideAllocator(IMemInputPin* pin)
{
    AllocatorProperties request;
    // The result is not checked because the requirements are optional: BaseInputPin answers
    // Hr::NotImpl and leaves the request untouched.
    pin->GetAllocatorRequirements(&request);
    if (request.alignment == 0)
        request.alignment = 1;
    ComPtr<IMemAllocator> offered;
    if (Succeeded(pin->GetAllocator(offered.Receive())) && offered
        && Succeeded(TryAllocator(pin, offered.get(), request)))
        return Hr::Ok;
    auto* own = new (std::nothrow) MemAllocator();
    if (!own)
        return Hr::OutOfMemory;
    ComPtr<IMemAllocator> standard(own);
    return TryAllocator(pin, standard.get(), request);
}

// `request` is passed by value, so whatever DecideBufferSize changes for the first allocator does
// not carry over to the second. allocator_ is set only once the sizes are fixed and the input pin
// has agreed.
HRESULT BaseOutputPin::TryAllocator(IMemInputPin* pin, IMemAllocator* allocator, AllocatorProperties request)
{
    HRESULT result = DecideBufferSize(allocator, &request);
    if (Succeeded(result))
        result = pin->NotifyAllocator(allocator, false);
    if (Failed(result))
        return result;
    allocator_.Assign(allocator);
    return Hr::Ok;
}

HRESULT BaseOutputPin::BreakConnect()
{
    // Decommitting first wakes threads blocked in GetBuffer, which then return Hr::NotCommitted
    // instead of waiting on an allocator this pin has forgotten.
    if (allocator_)
        allocator_->Decommit();
    allocator_ = nullptr;
    input_ = nullptr;
    return Hr::Ok;
}

HRESULT BaseOutputPin::Active()
{
    return allocator_ ? allocator_->Commit() : Hr::NotConnected;
}

HRESULT BaseOutputPin::Inactive()
{
    return allocator_ ? allocator_->Decommit() : Hr::NotConnected;
}

HRESULT BaseOutputPin::GetDeliveryBuffer(IMediaSample** sample, ReferenceTime* start, ReferenceTime* end,
    uint32_t flags)
{
    if (!sample)
        return Hr::Pointer;
    *sample = nullptr;
    // The pointer is copied under the lock and used after releasing it. GetBuffer can wait for a
    // free sample, and if the lock were held meanwhile, a Stop needing the same lock could never
    // reach the Decommit that ends the wait. The local reference also keeps the allocator alive if
    // the pin disconnects.
    ComPtr<IMemAllocator> allocator;
    {
        Lock guard(lock_);
        allocator = allocator_;
    }
    return allocator ? allocator->GetBuffer(sample, start, end, flags) : Hr::NotConnected;
}

HRESULT BaseOutputPin::Deliver(IMediaSample* sample)
{
    // As in GetDeliveryBuffer, only the pointer is read under the lock, because Receive runs
    // downstream code that may take long or call back. The other Deliver methods follow the same
    // pattern.
    ComPtr<IMemInputPin> input;
    {
        Lock guard(lock_);
        input = input_;
    }
    return input ? input->Receive(sample) : Hr::NotConnected;
}

HRESULT BaseOutputPin::DeliverNewSegment(ReferenceTime start, ReferenceTime stop, double rate)
{
    ComPtr<IPin> connected;
    {
        Lock guard(lock_);
        connected = connected_;
    }
    return connected ? connected->NewSegment(start, stop, rate) : Hr::NotConnected;
}

HRESULT BaseOutputPin::DeliverBeginFlush()
{
    ComPtr<IPin> connected;
    {
        Lock guard(lock_);
        connected = connected_;
    }
    return connected ? connected->BeginFlush() : Hr::NotConnected;
}

HRESULT BaseOutputPin::DeliverEndFlush()
{
    ComPtr<IPin> connected;
    {
        Lock guard(lock_);
        connected = connected_;
    }
    return connected ? connected->EndFlush() : Hr::NotConnected;
}

HRESULT BaseOutputPin::DeliverEndOfStream()
{
    ComPtr<IPin> connected;
    {
        Lock guard(lock_);
        connected = connected_;
    }
    return connected ? connected->EndOfStream() : Hr::NotConnected;
}

// ---- input pin ---------------------------------------------------------------------------

void* BaseInputPin::Find(const Guid& iid)
{
    if (iid == Iid::MemInputPin)
        return static_cast<IMemInputPin*>(this);
    return BasePin::Find(iid);
}

// The allocator is created on first request and kept, so repeated calls offer the same one until
// NotifyAllocator replaces it or BreakConnect drops it.
HRESULT BaseInputPin::GetAllocator(IMemAllocator** allocator)
{
    Lock guard(lock_);
    if (!allocator_)
        allocator_.Assign(new (std::nothrow) MemAllocator());
    return allocator_ ? CopyOut(allocator_.get(), allocator) : Hr::OutOfMemory;
}

HRESULT BaseInputPin::NotifyAllocator(IMemAllocator* allocator, bool)
{
    if (!allocator)
        return Hr::Pointer;
    Lock guard(lock_);
    allocator_.Assign(allocator);
    return Hr::Ok;
}

HRESULT BaseInputPin::GetAllocatorRequirements(AllocatorProperties*)
{
    return Hr::NotImpl;
}

// Hr::False during a flush is a success code meaning the sample was not wanted, so an override
// should go on to process a sample only on exactly Hr::Ok.
HRESULT BaseInputPin::Receive(IMediaSample*)
{
    if (!IsConnected())
        return Hr::NotConnected;
    if (flushing_.load(std::memory_order_acquire))
        return Hr::False;
    return filter_->IsStopped() ? Hr::WrongState : Hr::Ok;
}

HRESULT BaseInputPin::BeginFlush()
{
    // The flag is atomic and set without the lock, so a flush can begin while another thread holds
    // the lock.
    flushing_.store(true, std::memory_order_release);
    return Hr::Ok;
}

HRESULT BaseInputPin::EndFlush()
{
    flushing_.store(false, std::memory_order_release);
    return Hr::Ok;
}

HRESULT BaseInputPin::BreakConnect()
{
    allocator_ = nullptr;
    return Hr::Ok;
}

HRESULT BaseInputPin::Inactive()
{
    // A flush left open when the filter stops would otherwise make Receive refuse every sample
    // after the next start.
    flushing_.store(false, std::memory_order_release);
    return Hr::Ok;
}

// ---- samples and allocators --------------------------------------------------------------

MediaSample::MediaSample(BaseAllocator* allocator, uint8_t* buffer, int32_t size)
    : allocator_(allocator)
    , buffer_(buffer)
    , size_(size)
    , actual_(size)
{
}

HRESULT MediaSample::QueryInterface(const Guid& iid, void** out)
{
    return AnswerQuery(*this, iid == Iid::Unknown || iid == Iid::MediaSample ? static_cast<IMediaSample*>(this) : nullptr, out);
}

uint32_t MediaSample::AddRef()
{
    return references_.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The last reference does not delete the sample but returns it to its allocator.
uint32_t MediaSample::Release()
{
    const uint32_t left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        // The reset comes before ReleaseBuffer, since another thread may take the sample as soon
        // as it is on the free list.
        ResetProperties();
        allocator_->ReleaseBuffer(this);
    }
    // Only the local count may be used here: if the allocator was decommitted and this was the
    // last sample out, ReleaseBuffer has already deleted this object.
    return left;
}

void MediaSample::ResetProperties()
{
    hasStart_ = hasEnd_ = hasMediaTime_ = false;
    syncPoint_ = preroll_ = discontinuity_ = false;
}

void MediaSample::SetBuffer(uint8_t* buffer, int32_t size)
{
    buffer_ = buffer;
    size_ = size;
    actual_ = size;
}

HRESULT MediaSample::GetPointer(uint8_t** buffer)
{
    return ValueOut(buffer_, buffer);
}

// With only a start time set, the end is reported one unit later together with Hr::NoStopTime: a
// start of 500 gives 500 and 501.
HRESULT MediaSample::GetTime(ReferenceTime* start, ReferenceTime* end)
{
    if (!start || !end)
        return Hr::Pointer;
    if (!hasStart_)
        return Hr::SampleTimeNotSet;
    *start = start_;
    if (!hasEnd_) {
        *end = start_ + 1;
        return Hr::NoStopTime;
    }
    *end = end_;
    return Hr::Ok;
}

HRESULT MediaSample::SetTime(const ReferenceTime* start, const ReferenceTime* end)
{
    hasStart_ = start != nullptr;
    // An end without a start is ignored, and a null start clears both times.
    hasEnd_ = start && end;
    if (start)
        start_ = *start;
    if (hasEnd_)
        end_ = *end;
    return Hr::Ok;
}

HRESULT MediaSample::SetSyncPoint(bool on)
{
    syncPoint_ = on;
    return Hr::Ok;
}

HRESULT MediaSample::SetPreroll(bool on)
{
    preroll_ = on;
    return Hr::Ok;
}

HRESULT MediaSample::SetActualDataLength(int32_t length)
{
    if (length < 0 || length > size_)
        return Hr::InvalidArg;
    actual_ = length;
    return Hr::Ok;
}

HRESULT MediaSample::SetDiscontinuity(bool on)
{
    discontinuity_ = on;
    return Hr::Ok;
}

HRESULT MediaSample::GetMediaTime(int64_t* start, int64_t* end)
{
    if (!start || !end)
        return Hr::Pointer;
    if (!hasMediaTime_)
        return Hr::SampleTimeNotSet;
    *start = mediaStart_;
    *end = mediaEnd_;
    return Hr::Ok;
}

HRESULT MediaSample::SetMediaTime(const int64_t* start, const int64_t* end)
{
    // Media times are set or cleared as a pair; one null pointer clears both.
    hasMediaTime_ = start && end;
    if (hasMediaTime_) {
        mediaStart_ = *start;
        mediaEnd_ = *end;
    }
    return Hr::Ok;
}

void* BaseAllocator::Find(const Guid& iid)
{
    return iid == Iid::Unknown || iid == Iid::MemAllocator ? static_cast<IMemAllocator*>(this) : nullptr;
}

HRESULT BaseAllocator::SetProperties(const AllocatorProperties* request, AllocatorProperties* actual)
{
    if (!request || !actual)
        return Hr::Pointer;
    Lock guard(lock_);
    // Properties may change only while decommitted and with every sample back, because samples
    // still in use point into memory laid out for the old values.
    if (committed_)
        return Hr::AlreadyCommitted;
    if (free_.size() != samples_.size())
        return Hr::BuffersOutstanding;
    if (request->buffers < 0 || request->bufferSize < 0 || request->prefix < 0 || request->alignment < 0)
        return Hr::InvalidArg;
    AllocatorProperties wanted = *request;
    if (wanted.alignment == 0)
        wanted.alignment = 1;
    // Only powers of two pass: 16 & 15 is 0, while 12 & 11 is 8 and is refused. Zero was already
    // turned into 1.
    if ((wanted.alignment & (wanted.alignment - 1)) != 0)
        return Hr::InvalidArg;
    // Setting the same values again does not raise the flag, so existing samples can stay. It is
    // cleared only when Alloc has rebuilt them.
    if (wanted.buffers != properties_.buffers || wanted.bufferSize != properties_.bufferSize
        || wanted.alignment != properties_.alignment || wanted.prefix != properties_.prefix)
        changed_ = true;
    properties_ = wanted;
    *actual = properties_;
    return Hr::Ok;
}

HRESULT BaseAllocator::GetProperties(AllocatorProperties* properties)
{
    Lock guard(lock_);
    return ValueOut(properties_, properties);
}

HRESULT BaseAllocator::Alloc()
{
    if (properties_.buffers <= 0 || properties_.bufferSize <= 0)
        return Hr::Fail;
    return !samples_.empty() && !changed_ ? Hr::False : Hr::Ok;
}

HRESULT BaseAllocator::Commit()
{
    Lock guard(lock_);
    if (committed_)
        return Hr::Ok;
    // Samples still out from before a decommit keep their memory: the properties cannot have
    // changed meanwhile, so they serve again.
    if (free_.size() != samples_.size()) {
        committed_ = true;
        return Hr::Ok;
    }
    const HRESULT result = Alloc();
    if (Failed(result))
        return result;
    committed_ = true;
    return Hr::Ok;
}

HRESULT BaseAllocator::Decommit()
{
    {
        Lock guard(lock_);
        if (!committed_)
            return Hr::Ok;
        committed_ = false;
        // With samples still out, freeing is left to the ReleaseBuffer call that brings back the
        // last one.
        if (free_.size() == samples_.size())
            Free();
    }
    // All waiters are woken, since each of them must now give up with Hr::NotCommitted.
    returned_.notify_all();
    return Hr::Ok;
}

// The committed state is checked again after each wake, as a wake may mean a returned sample, a
// Decommit or nothing. The wait releases one level of the recursive lock, so a caller must not
// already hold it.
HRESULT BaseAllocator::GetBuffer(IMediaSample** sample, ReferenceTime*, ReferenceTime*, uint32_t flags)
{
    if (!sample)
        return Hr::Pointer;
    *sample = nullptr;
    MediaSample* taken = nullptr;
    {
        std::unique_lock<std::recursive_mutex> guard(lock_);
        for (;;) {
            if (!committed_)
                return Hr::NotCommitted;
            if (!free_.empty())
                break;
            if (flags & BufferFlags::NoWait)
                return Hr::Timeout;
            returned_.wait(guard);
        }
        taken = free_.back();
        free_.pop_back();
    }
    // A sample out holds its allocator, so the allocator outlives every sample it handed out.
    AddRef();
    // Samples rest on the free list with a count of zero, so this makes it one, owned by the
    // caller.
    taken->AddRef();
    *sample = taken;
    return Hr::Ok;
}

bool BaseAllocator::Owns(IMediaSample* sample)
{
    Lock guard(lock_);
    return std::find(samples_.begin(), samples_.end(), sample) != samples_.end();
}

HRESULT BaseAllocator::ReleaseBuffer(IMediaSample* sample)
{
    if (!sample)
        return Hr::Pointer;
    {
        Lock guard(lock_);
        // The search rejects samples of other allocators and also yields the concrete pointer that
        // the free list stores.
        auto known = std::find(samples_.begin(), samples_.end(), sample);
        if (known == samples_.end())
            return Hr::InvalidArg;
        free_.push_back(*known);
        if (!committed_ && free_.size() == samples_.size())
            Free();
    }
    returned_.notify_one();
    // Balances the reference GetBuffer took. It comes last and outside the lock because it may
    // destroy the allocator, mutex included.
    Release();
    return Hr::Ok;
}

// Free has to be called here, because in the base destructor the override would no longer be
// reachable. No sample can be out, as each holds a reference to the allocator.
MemAllocator::~MemAllocator()
{
    Lock guard(lock_);
    Free();
}

HRESULT MemAllocator::Alloc()
{
    const HRESULT result = BaseAllocator::Alloc();
    if (result != Hr::Ok)
        return Succeeded(result) ? Hr::Ok : result;
    Free();
    // Each slot holds the prefix and the buffer, rounded up to the alignment. A size of 1000 with
    // prefix 10 and alignment 16 gives 1010, rounded to 1024; four buffers need 4096 plus 16 spare
    // bytes, 4112 in total. The 64-bit arithmetic lets oversized requests be detected below
    // instead of wrapping.
    int64_t aligned = int64_t(properties_.bufferSize) + properties_.prefix;
    if (properties_.alignment > 1)
        aligned = (aligned + properties_.alignment - 1) / properties_.alignment * properties_.alignment;
    const int64_t total = aligned * properties_.buffers + properties_.alignment;
    if (aligned > INT32_MAX || total > INT32_MAX)
        return Hr::OutOfMemory;
    memory_.assign(static_cast<size_t>(total), 0);
    uint8_t* base = memory_.data();
    // It is the buffer after the prefix that must be aligned, not the slot. The shift is at most
    // alignment - 1 bytes, which the spare bytes cover, and since slots are a multiple of the
    // alignment apart, aligning the first buffer aligns them all.
    if (const auto misalign = reinterpret_cast<uintptr_t>(base + properties_.prefix) % properties_.alignment)
        base += properties_.alignment - misalign;
    for (int32_t n = 0; n < properties_.buffers; ++n) {
        auto* sample = new (std::nothrow)
            MediaSample(this, base + n * aligned + properties_.prefix, properties_.bufferSize);
        if (!sample) {
            // Drops the samples already made, so a failed Commit leaves the allocator empty and
            // not half filled.
            Free();
            return Hr::OutOfMemory;
        }
        samples_.push_back(sample);
        free_.push_back(sample);
    }
    changed_ = false;
    return Hr::Ok;
}

void MemAllocator::Free()
{
    for (MediaSample* sample : samples_)
        delete sample;
    samples_.clear();
    free_.clear();
    memory_.clear();
    memory_.shrink_to_fit();
}

void* BaseReferenceClock::Find(const Guid& iid)
{
    return iid == Iid::Unknown || iid == Iid::ReferenceClock ? static_cast<IReferenceClock*>(this) : nullptr;
}

HRESULT BaseReferenceClock::GetTime(ReferenceTime* time)
{
    if (!time)
        return Hr::Pointer;
    // Without process services the time is reported as 0, still with Hr::Ok.
    QuellarServices* services = ProcessServices();
    *time = services ? services->GetTime() : 0;
    return Hr::Ok;
}

} // namespace quellar::dshow
