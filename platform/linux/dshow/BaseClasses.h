#pragma once

#include "platform/linux/dshow/ComObject.h"
#include "platform/linux/dshow/MediaTypeMemory.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace quellar::dshow {

// The base classes the platform's own filters derive from: a filter with a lock and a state, pins
// that negotiate a media type and connect, the output pin's allocator decision and delivery, the
// input pin's checks, a sample allocator with its samples, and a reference clock.

class BasePin;

class BaseFilter : public ComObject<IBaseFilter> {
public:
    // `lock` guards the filter's state and its pins' connections; it is the derived filter's own.
    BaseFilter(const char16_t* name, std::recursive_mutex& lock, const Guid& classId);

    virtual int32_t GetPinCount() = 0;
    // The pin at `n`, not referenced; null out of range.
    virtual BasePin* GetPin(int32_t n) = 0;

    HRESULT Stop() override;
    HRESULT Pause() override;
    HRESULT Run(ReferenceTime start) override;
    HRESULT GetState(uint32_t timeoutMs, FilterState* state) override;
    HRESULT SetSyncSource(IReferenceClock* clock) override;
    HRESULT GetSyncSource(IReferenceClock** clock) override;
    HRESULT GetClassID(Guid* classId) override;

    HRESULT EnumPins(IEnumPins** pins) override;
    HRESULT FindPin(const char16_t* id, IPin** pin) override;
    HRESULT QueryFilterInfo(FilterInfo* info) override;
    HRESULT JoinFilterGraph(IFilterGraph* graph, const char16_t* name) override;
    HRESULT QueryVendorInfo(std::u16string* info) override;

    std::recursive_mutex& filterLock() { return lock_; }
    bool IsStopped();
    bool IsRunning();
    IFilterGraph* graph() { return graph_; }

protected:
    void* Find(const Guid& iid) override;

private:
    std::recursive_mutex& lock_;
    FilterState state_ = FilterState::Stopped;
    ReferenceTime start_ = 0;
    ComPtr<IReferenceClock> clock_;
    IFilterGraph* graph_ = nullptr;
    std::u16string name_;
    const Guid classId_;
};

// A pin lives inside its filter: its references are the filter's.
class BasePin
    : public IPin
    , public IQualityControl {
public:
    BasePin(BaseFilter* filter, std::recursive_mutex& lock, const char16_t* name, PinDirection direction);
    virtual ~BasePin();

    HRESULT QueryInterface(const Guid& iid, void** out) override;
    uint32_t AddRef() override { return filter_->AddRef(); }
    uint32_t Release() override { return filter_->Release(); }

    // S_OK accepts the type for a connection.
    virtual HRESULT CheckMediaType(const MediaTypeRecord* type) = 0;
    // The type at `position` in order of preference: S_OK, VFW_S_NO_MORE_ITEMS past the end,
    // E_FAIL for a bad position or out parameter.
    virtual HRESULT GetMediaType(int32_t position, MediaTypeRecord* type) = 0;
    // Called when the filter leaves or enters the stopped state while connected.
    virtual HRESULT Active() { return Hr::Ok; }
    virtual HRESULT Inactive() { return Hr::Ok; }

    HRESULT Connect(IPin* receivePin, const MediaTypeRecord* type) override;
    HRESULT ReceiveConnection(IPin* connector, const MediaTypeRecord* type) override;
    HRESULT Disconnect() override;
    HRESULT ConnectedTo(IPin** pin) override;
    HRESULT ConnectionMediaType(MediaTypeRecord* type) override;
    HRESULT QueryPinInfo(PinInfo* info) override;
    HRESULT QueryDirection(PinDirection* direction) override;
    HRESULT QueryAccept(const MediaTypeRecord* type) override;
    HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
    HRESULT NewSegment(ReferenceTime start, ReferenceTime stop, double rate) override;
    HRESULT Notify(IBaseFilter* self, int64_t lateness) override;

    bool IsConnected() const { return connected_.get() != nullptr; }
    IPin* connected() const { return connected_.get(); }
    const MediaTypeRecord& connectionType() const { return type_.record(); }
    BaseFilter* filter() const { return filter_; }

protected:
    virtual void* Find(const Guid& iid);
    // Refuses a pin of the same direction.
    virtual HRESULT CheckConnect(IPin* pin);
    virtual HRESULT CompleteConnect(IPin* receivePin);
    virtual HRESULT BreakConnect() { return Hr::Ok; }
    // Under the lock: BreakConnect and forget the connected pin; S_FALSE when not connected.
    HRESULT DisconnectLocked();

    BaseFilter* const filter_;
    std::recursive_mutex& lock_;
    ComPtr<IPin> connected_;
    OwnedMediaType type_;
    ReferenceTime segmentStart_ = 0;
    ReferenceTime segmentStop_ = 0;
    double rate_ = 1.0;

private:
    // Under the lock: whether a connection with `other` may begin.
    HRESULT CheckCanConnect(IPin* other);
    HRESULT AttemptConnection(IPin* receivePin, const MediaTypeRecord* type);
    HRESULT TryTypes(IPin* receivePin, const MediaTypeRecord* partial, IPin* source);

    const std::u16string name_;
    const PinDirection direction_;
};

class BaseOutputPin : public BasePin {
public:
    using BasePin::BasePin;

    // Sets the allocator's properties from `request`, which the input pin's requirements filled.
    virtual HRESULT DecideBufferSize(IMemAllocator* allocator, AllocatorProperties* request) = 0;

    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT EndOfStream() override { return Hr::Fail; }
    HRESULT BeginFlush() override { return Hr::Fail; }
    HRESULT EndFlush() override { return Hr::Fail; }

    HRESULT GetDeliveryBuffer(IMediaSample** sample, ReferenceTime* start, ReferenceTime* end, uint32_t flags);
    HRESULT Deliver(IMediaSample* sample);
    HRESULT DeliverNewSegment(ReferenceTime start, ReferenceTime stop, double rate);
    HRESULT DeliverBeginFlush();
    HRESULT DeliverEndFlush();
    HRESULT DeliverEndOfStream();

    IMemAllocator* allocator() const { return allocator_.get(); }
    IMemInputPin* inputPin() const { return input_.get(); }

protected:
    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;

    ComPtr<IMemAllocator> allocator_;
    ComPtr<IMemInputPin> input_;

private:
    HRESULT DecideAllocator(IMemInputPin* pin);
    HRESULT TryAllocator(IMemInputPin* pin, IMemAllocator* allocator, AllocatorProperties request);
};

class BaseInputPin
    : public BasePin
    , public IMemInputPin {
public:
    using BasePin::BasePin;

    HRESULT QueryInterface(const Guid& iid, void** out) override { return BasePin::QueryInterface(iid, out); }
    uint32_t AddRef() override { return BasePin::AddRef(); }
    uint32_t Release() override { return BasePin::Release(); }

    HRESULT GetAllocator(IMemAllocator** allocator) override;
    HRESULT NotifyAllocator(IMemAllocator* allocator, bool readOnly) override;
    HRESULT GetAllocatorRequirements(AllocatorProperties* properties) override;
    // Checks the pin is connected, not flushing, and its filter not stopped.
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT ReceiveCanBlock() override { return Hr::Ok; }

    HRESULT EndOfStream() override { return Hr::Ok; }
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;

    IMemAllocator* allocator() const { return allocator_.get(); }

protected:
    void* Find(const Guid& iid) override;
    HRESULT BreakConnect() override;
    HRESULT Inactive() override;

    ComPtr<IMemAllocator> allocator_;

private:
    std::atomic<bool> flushing_ {false};
};

class BaseAllocator;

// A sample of an allocator: its references return it to the allocator's free list.
class MediaSample : public IMediaSample {
public:
    MediaSample(BaseAllocator* allocator, uint8_t* buffer, int32_t size);
    virtual ~MediaSample() = default;

    HRESULT QueryInterface(const Guid& iid, void** out) override;
    uint32_t AddRef() override;
    uint32_t Release() override;

    HRESULT GetPointer(uint8_t** buffer) override;
    int32_t GetSize() override { return size_; }
    HRESULT GetTime(ReferenceTime* start, ReferenceTime* end) override;
    HRESULT SetTime(const ReferenceTime* start, const ReferenceTime* end) override;
    HRESULT IsSyncPoint() override { return syncPoint_ ? Hr::Ok : Hr::False; }
    HRESULT SetSyncPoint(bool on) override;
    HRESULT IsPreroll() override { return preroll_ ? Hr::Ok : Hr::False; }
    HRESULT SetPreroll(bool on) override;
    int32_t GetActualDataLength() override { return actual_; }
    HRESULT SetActualDataLength(int32_t length) override;
    HRESULT IsDiscontinuity() override { return discontinuity_ ? Hr::Ok : Hr::False; }
    HRESULT SetDiscontinuity(bool on) override;
    HRESULT GetMediaTime(int64_t* start, int64_t* end) override;
    HRESULT SetMediaTime(const int64_t* start, const int64_t* end) override;

    // Points the sample at memory it does not own (size and actual length both `size`).
    void SetBuffer(uint8_t* buffer, int32_t size);
    // Forgets times and flags, as a sample back on the free list does.
    void ResetProperties();

private:
    BaseAllocator* const allocator_;
    std::atomic<uint32_t> references_ {0};
    uint8_t* buffer_;
    int32_t size_;
    int32_t actual_;
    ReferenceTime start_ = 0;
    ReferenceTime end_ = 0;
    int64_t mediaStart_ = 0;
    int64_t mediaEnd_ = 0;
    bool hasStart_ = false;
    bool hasEnd_ = false;
    bool hasMediaTime_ = false;
    bool syncPoint_ = false;
    bool preroll_ = false;
    bool discontinuity_ = false;
};

// Hands out the samples it made while committed; GetBuffer waits for a free one unless told not
// to. Memory is made by Alloc on Commit and freed by Free once decommitted and every sample is back.
class BaseAllocator : public ComObject<IMemAllocator> {
public:
    HRESULT SetProperties(const AllocatorProperties* request, AllocatorProperties* actual) override;
    HRESULT GetProperties(AllocatorProperties* properties) override;
    HRESULT Commit() override;
    HRESULT Decommit() override;
    HRESULT GetBuffer(IMediaSample** sample, ReferenceTime* start, ReferenceTime* end, uint32_t flags) override;
    HRESULT ReleaseBuffer(IMediaSample* sample) override;

protected:
    void* Find(const Guid& iid) override;
    // Under the allocator lock: S_FALSE when the samples made before still fit the properties,
    // S_OK when they must be made again, an error when the properties are not set.
    virtual HRESULT Alloc();
    // Under the allocator lock, with every sample back: deletes the samples and their memory.
    virtual void Free() = 0;
    // Whether `sample` is one of this allocator's.
    bool Owns(IMediaSample* sample);

    std::recursive_mutex lock_;
    AllocatorProperties properties_;
    std::vector<MediaSample*> free_;
    // Every sample made, handed out or not.
    std::vector<MediaSample*> samples_;
    bool changed_ = false;

private:
    std::condition_variable_any returned_;
    bool committed_ = false;
};

// The standard allocator: one block of memory cut into the samples.
class MemAllocator final : public BaseAllocator {
public:
    MemAllocator() = default;

protected:
    ~MemAllocator() override;
    HRESULT Alloc() override;
    void Free() override;

private:
    std::vector<uint8_t> memory_;
};

// The kernel clock in 100-ns units.
class BaseReferenceClock : public ComObject<IReferenceClock> {
public:
    HRESULT GetTime(ReferenceTime* time) override;

protected:
    void* Find(const Guid& iid) override;
};

} // namespace quellar::dshow
