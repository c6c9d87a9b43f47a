#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/string/QuellarString.h"
#include "media/sample/AlignedSampleBuffer.h"
#include "media/stage/MediaStageInterfaces.h"
#include "media/types/MediaOpsInterface.h"
#include "platform/linux/dshow/BaseClasses.h"

namespace quellar {

// The owner of a graph's feeding pin decides which types the pin offers and accepts. A plain
// interface of the owner, without references.
class DShowOutputPinOwner {
public:
    // 0 or more accepts the type for the connection, negative refuses.
    virtual ResultCode CheckMediaType(MediaTypeInterface* type) = 0;
    // The types the pin proposes in order of preference; null or empty proposes none.
    virtual ResultCode GetMediaTypes(QuellarPtr<QuellarSmartArray>& out) = 0;

protected:
    ~DShowOutputPinOwner() = default;
};

// A sample of the graph's allocator lent to the pipeline as a framework sample buffer, so that the
// stage before the graph can write straight into the graph's memory. Its one reference to the
// sample returns the sample to the allocator with the buffer.
class DShowOutputBuffer final
    : public LockableObjectBase
    , public MediaSampleInterface {
public:
    DShowOutputBuffer();

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    uint8_t* GetBufferStart() override;
    uint8_t* GetData() override { return GetBufferStart(); }
    int32_t GetLength() override;

    dshow::IMediaSample* sample() const { return sample_.get(); }
    dshow::IMediaSample** sampleSlot() { return sample_.Receive(); }

    Ticks start = 0;
    Ticks end = 1;

private:
    ~DShowOutputBuffer() override = default;

    dshow::ComPtr<dshow::IMediaSample> sample_;
};

class DShowOutputFilter;

// The feeding filter's one output pin. Every sample enters through the filter's receive on the
// owner's thread and is delivered downstream on that thread.
class DShowOutputPin final : public dshow::BaseOutputPin {
public:
    DShowOutputPin(DShowOutputFilter* filter, std::recursive_mutex& lock, DShowOutputPinOwner* owner);

    dshow::HRESULT CheckMediaType(const MediaTypeRecord* type) override;
    dshow::HRESULT GetMediaType(int32_t position, MediaTypeRecord* type) override;
    dshow::HRESULT DecideBufferSize(dshow::IMemAllocator* allocator, dshow::AllocatorProperties* request) override;
    dshow::HRESULT Connect(dshow::IPin* receivePin, const MediaTypeRecord* type) override;
    dshow::HRESULT Disconnect() override;
    dshow::HRESULT QueryAccept(const MediaTypeRecord* type) override;

    ResultCode QueryBuffer(int32_t* free, int32_t* size);
    ResultCode GetBuffer(QuellarPtr<>& out, int32_t size, Ticks* time);
    // 0 delivered, 1 dropped, -1 failed. Flags are SampleFlags; 16 asks for a flush downstream.
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags);
    ResultCode Flush();
    ResultCode DisconnectInput();
    ResultCode SetInputType(MediaFormatInterface* type);
    ResultCode LockType(MediaFormatInterface* type);
    QuellarPtr<QuellarUString> connectedFilterName();

    static constexpr uint32_t kFlushRequest = 16;
    static constexpr Ticks kDefaultSpan = 100'000;

private:
    bool IsActive();
    // Raises the request to the current type's sample size and one buffer; false without a type.
    bool RaiseToSampleSize(dshow::AllocatorProperties* request);
    ResultCode Deliver(QuellarPtr<MediaSampleInterface>& buffer, const uint8_t* data, int32_t size, Ticks start,
        uint32_t flags);

    DShowOutputPinOwner* const owner_;
    QuellarPtr<QuellarUString> connectedFilterName_;
    QuellarServices* const services_;
    QuellarPtr<MediaOpsInterface> ops_;
    QuellarPtr<DSTypeConstructorInterface> types_;
    QuellarPtr<MediaSampleInterface> pending_;
    bool newSegment_ = true;
    Ticks segmentStart_ = 0;
    Ticks frameDuration_ = 0;
    QuellarPtr<MediaFormatInterface> currentType_;
    int32_t bufferSize_ = 0;
    bool typeLocked_ = false;
};

// The system's source filter inside a graph: one output pin through which the owner pushes the
// samples it produced.
class DShowOutputFilter final : public dshow::BaseFilter {
public:
    static constexpr Guid kClassId
        = Guid::Make(0x5d1a7c01, 0x2b3e, 0x4f60, 0x8a, 0x41, 0x51, 0x75, 0x65, 0x6c, 0x4f, 0x75);

    DShowOutputFilter(const char16_t* name, DShowOutputPinOwner* owner);

    int32_t GetPinCount() override { return 1; }
    dshow::BasePin* GetPin(int32_t n) override { return n == 0 ? &pin_ : nullptr; }
    // Commits the pin's allocator again after running: a stop decommitted it.
    dshow::HRESULT Run(dshow::ReferenceTime start) override;

    DShowOutputPin& pin() { return pin_; }
    ResultCode QueryBuffer(int32_t* free, int32_t* size) { return pin_.QueryBuffer(free, size); }
    ResultCode GetBuffer(QuellarPtr<>& out, int32_t size, Ticks* time) { return pin_.GetBuffer(out, size, time); }
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
    {
        return pin_.Receive(data, size, start, flags);
    }
    ResultCode Flush() { return pin_.Flush(); }
    ResultCode Disconnect() { return pin_.DisconnectInput(); }
    ResultCode SetInputType(MediaFormatInterface* type) { return pin_.SetInputType(type); }
    ResultCode LockType(MediaFormatInterface* type) { return pin_.LockType(type); }
    QuellarPtr<QuellarUString> GetConnectedFilterName() { return pin_.connectedFilterName(); }

private:
    ~DShowOutputFilter() override;

    std::recursive_mutex lock_;
    DShowOutputPin pin_;
};

// The feeding filter as a pipeline stage, so that a stage can connect to it directly. The filter
// is not referenced: its owner keeps both.
class DShowOutputReceiver final
    : public LockableObjectBase
    , public MediaReceiverExInterface {
public:
    explicit DShowOutputReceiver(DShowOutputFilter* filter);

    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode SetInputType(MediaFormatInterface* type) override { return filter_->SetInputType(type); }
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override
    {
        return filter_->Receive(data, size, start, flags);
    }
    ResultCode Flush() override { return filter_->Flush(); }
    ResultCode Disconnect() override { return filter_->Disconnect(); }
    ResultCode Request4(QuellarPtr<>& outBuffer, int32_t size, Ticks* start, uint32_t* flags) override;
    ResultCode Request2(int32_t* first, int32_t* second) override { return filter_->QueryBuffer(first, second); }

private:
    ~DShowOutputReceiver() override = default;

    DShowOutputFilter* const filter_;
};

} // namespace quellar
