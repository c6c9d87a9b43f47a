#pragma once

#include "kernel/arith/Ticks.h"
#include "kernel/container/QuellarSmartArray.h"
#include "kernel/lock/ServicesLock.h"
#include "kernel/memory/QuellarMemBlock.h"
#include "media/sample/AlignedSampleBuffer.h"
#include "media/types/MediaOpsInterface.h"
#include "platform/linux/dshow/BaseClasses.h"
#include "platform/linux/dshow/DShowDecoderAcceptor.h"
#include "platform/linux/dshow/NotImplementedViews.h"

namespace quellar {

// The owner of a graph's receiving pin: where decoded samples go. A plain interface of the owner,
// without references; every call carries the cookie the owner gave the filter.
class DShowInputPinOwner {
public:
    // Flags are SampleFlags: 1 no time, 2 discontinuity, 4 sync point, 8 preroll.
    virtual ResultCode Deliver(uint32_t cookie, const uint8_t* data, int32_t size, Ticks time, uint32_t flags) = 0;
    // A new segment begins.
    virtual ResultCode Flush(uint32_t cookie) = 0;
    virtual ResultCode EndOfStream(uint32_t cookie) = 0;
    // A dynamic format change was accepted.
    virtual ResultCode SetOutputType(uint32_t cookie, MediaTypeInterface* type) = 0;
    // Memory for the next sample of the pin's own allocator: a framework sample buffer (475).
    virtual ResultCode RequestBuffer(uint32_t cookie, QuellarPtr<>& out, int32_t size, Ticks* start,
        uint32_t spare) = 0;

protected:
    ~DShowInputPinOwner() = default;
};

// A sample of the receiving pin's own allocator: no memory of its own, the memory of the buffer
// the owner lends while it is handed out.
class DShowInputSample final : public dshow::MediaSample {
public:
    explicit DShowInputSample(dshow::BaseAllocator* allocator)
        : MediaSample(allocator, nullptr, 0)
    {
    }

    void Lend(QuellarPtr<MediaSampleInterface> buffer);
    void DropBuffer();

private:
    QuellarPtr<MediaSampleInterface> buffer_;
};

// Lends the graph the owner's memory: every sample it hands out points into a buffer the owner
// gave for it.
class DShowInputAllocator final : public dshow::BaseAllocator {
public:
    DShowInputAllocator(DShowInputPinOwner* owner, uint32_t cookie);

    dshow::HRESULT GetBuffer(dshow::IMediaSample** sample, dshow::ReferenceTime* start, dshow::ReferenceTime* end,
        uint32_t flags) override;
    dshow::HRESULT ReleaseBuffer(dshow::IMediaSample* sample) override;

protected:
    ~DShowInputAllocator() override;
    dshow::HRESULT Alloc() override;
    void Free() override;

private:
    DShowInputPinOwner* const owner_;
    const uint32_t cookie_;
};

class DShowInputFilter;

// The sink pin of a decoder graph: takes the decoded types the acceptor allows, turns each
// received sample into data, size, time and flags, and queues it for the owner or hands it over.
class DShowInputPin final : public dshow::BaseInputPin {
public:
    DShowInputPin(DShowInputFilter* filter, std::recursive_mutex& lock, DShowInputPinOwner* owner, uint32_t cookie);
    ~DShowInputPin() override;

    dshow::HRESULT CheckMediaType(const MediaTypeRecord* type) override;
    dshow::HRESULT GetMediaType(int32_t position, MediaTypeRecord* type) override;
    dshow::HRESULT ReceiveConnection(dshow::IPin* connector, const MediaTypeRecord* type) override;
    dshow::HRESULT Disconnect() override;
    dshow::HRESULT QueryAccept(const MediaTypeRecord* type) override;
    dshow::HRESULT EndOfStream() override;
    dshow::HRESULT NewSegment(dshow::ReferenceTime start, dshow::ReferenceTime stop, double rate) override;
    dshow::HRESULT GetAllocator(dshow::IMemAllocator** allocator) override;
    dshow::HRESULT GetAllocatorRequirements(dshow::AllocatorProperties* properties) override;
    dshow::HRESULT Receive(dshow::IMediaSample* sample) override;

    // Hands the queued samples to the owner, on the owner's thread; samples queued meanwhile
    // wait for the next call. Returns 0.
    ResultCode DeliverQueued();

    ResultCode ResetSegment();
    ResultCode ClearQueue();
    QuellarPtr<MediaFormatInterface> GetOutputType();
    ResultCode CompareOutputType(MediaFormatInterface* type);
    QuellarPtr<QuellarSmartArray> GetOutputTypes();
    ResultCode SetAcceptor(DShowDecoderAcceptorInterface* acceptor);
    ResultCode FixAudioFormat(MediaFormatInterface* inputType);
    bool IsVideo() const { return isVideo_; }
    Ticks GetDuration();
    ResultCode Seek(Ticks time);
    Ticks GetPosition();
    void SetPreferMediaTime(bool on) { preferMediaTime_ = on; }
    void SetQueue(bool on);
    void SetStandardAllocator(bool on) { standardAllocator_ = on; }
    // Sets the type that replaces the accepted one as the output type.
    void SetCorrectedType(MediaTypeInterface* type);

protected:
    void* Find(const Guid& iid) override;
    dshow::HRESULT CompleteConnect(dshow::IPin* receivePin) override;

private:
    // The sample's time under `flags`, or flags | NoTime.
    Ticks SampleTime(dshow::IMediaSample* sample, uint32_t* flags);
    bool Queue(const uint8_t* data, int32_t size, Ticks time, uint32_t flags);
    bool HasQueue();

    DShowInputPinOwner* const owner_;
    const uint32_t cookie_;
    std::atomic<Ticks> segmentStart_ {NoMediaTime};
    Ticks position_ = 0;
    QuellarServices* const services_;
    QuellarPtr<DShowDecoderAcceptorInterface> acceptor_;
    QuellarPtr<MediaTypeInterface> acceptedType_;
    QuellarPtr<MediaTypeInterface> correctedType_;
    QuellarPtr<DSTypeConstructorInterface> types_;
    QuellarPtr<MediaOpsInterface> ops_;
    std::atomic<bool> isVideo_ {false};
    std::atomic<bool> preferMediaTime_ {false};
    QuellarPtr<LockInterface> queueLock_;
    QuellarPtr<QuellarSmartArray> queue_;
    QuellarMemBlock queuedTimes_;
    QuellarMemBlock queuedFlags_;
    std::atomic<bool> standardAllocator_ {false};
    dshow::ComPtr<dshow::IMediaSeeking> upstreamSeeking_;
    dshow::ComPtr<dshow::IMemAllocator> ownAllocator_;
    dshow::OverlayStub overlay_ {static_cast<dshow::IPin*>(this)};
    dshow::MixerPinConfigStub mixer_ {static_cast<dshow::IPin*>(this)};
};

// The system's sink filter inside a decoder graph, with one input pin.
class DShowInputFilter final : public dshow::BaseFilter {
public:
    static constexpr Guid kClassId
        = Guid::Make(0x5d1a7c02, 0x2b3e, 0x4f60, 0x8a, 0x41, 0x51, 0x75, 0x65, 0x6c, 0x49, 0x6e);

    DShowInputFilter(DShowInputPinOwner* owner, uint32_t cookie);

    int32_t GetPinCount() override { return 1; }
    dshow::BasePin* GetPin(int32_t n) override { return n == 0 ? &pin_ : nullptr; }
    dshow::HRESULT Run(dshow::ReferenceTime start) override;

    DShowInputPin& pin() { return pin_; }

    ResultCode ResetSegment() { return pin_.ResetSegment(); }
    ResultCode ClearQueue() { return pin_.ClearQueue(); }
    QuellarPtr<MediaFormatInterface> GetOutputType() { return pin_.GetOutputType(); }
    ResultCode CompareOutputType(MediaFormatInterface* type) { return pin_.CompareOutputType(type); }
    QuellarPtr<QuellarSmartArray> GetOutputTypes() { return pin_.GetOutputTypes(); }
    ResultCode SetAcceptor(DShowDecoderAcceptorInterface* acceptor) { return pin_.SetAcceptor(acceptor); }
    ResultCode FixAudioFormat(MediaFormatInterface* inputType) { return pin_.FixAudioFormat(inputType); }
    bool IsVideo() const { return pin_.IsVideo(); }
    Ticks GetDuration() { return pin_.GetDuration(); }
    ResultCode Seek(Ticks time) { return pin_.Seek(time); }
    Ticks GetPosition() { return pin_.GetPosition(); }
    void SetPreferMediaTime(bool on) { pin_.SetPreferMediaTime(on); }
    void SetQueue(bool on) { pin_.SetQueue(on); }
    void SetStandardAllocator(bool on) { pin_.SetStandardAllocator(on); }

protected:
    void* Find(const Guid& iid) override;

private:
    ~DShowInputFilter() override;

    std::recursive_mutex lock_;
    DShowInputPin pin_;
    dshow::OverlayStub overlay_ {static_cast<dshow::IBaseFilter*>(this)};
};

// The reference clock a decoder graph is made with.
class DShowClock final : public dshow::BaseReferenceClock {
public:
    static constexpr const char16_t* kName = u"DShow Clocks";
};

} // namespace quellar
