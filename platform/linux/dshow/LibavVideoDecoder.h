#pragma once

#include "platform/linux/dshow/BaseClasses.h"
#include "platform/linux/dshow/FilterRegistry.h"

#include <memory>

namespace quellar {

class LibavVideoDecoder;
struct LibavVideoDecoderState;

// The decoder's compressed input: one packet a sample, decoded on the thread that delivers it.
class LibavVideoInput final : public dshow::BaseInputPin {
public:
    LibavVideoInput(LibavVideoDecoder* filter, std::recursive_mutex& lock);

    dshow::HRESULT CheckMediaType(const MediaTypeRecord* type) override;
    dshow::HRESULT GetMediaType(int32_t position, MediaTypeRecord* type) override;
    dshow::HRESULT Receive(dshow::IMediaSample* sample) override;
    dshow::HRESULT EndOfStream() override;
    dshow::HRESULT BeginFlush() override;
    dshow::HRESULT EndFlush() override;
    dshow::HRESULT NewSegment(dshow::ReferenceTime start, dshow::ReferenceTime stop, double rate) override;

protected:
    dshow::HRESULT CompleteConnect(dshow::IPin* receivePin) override;
    dshow::HRESULT BreakConnect() override;

private:
    LibavVideoDecoder* const owner_;
};

// The decoder's YV12 output in a VIDEOINFOHEADER of the input's picture size.
class LibavVideoOutput final : public dshow::BaseOutputPin {
public:
    LibavVideoOutput(LibavVideoDecoder* filter, std::recursive_mutex& lock);

    dshow::HRESULT CheckMediaType(const MediaTypeRecord* type) override;
    dshow::HRESULT GetMediaType(int32_t position, MediaTypeRecord* type) override;
    dshow::HRESULT DecideBufferSize(dshow::IMemAllocator* allocator, dshow::AllocatorProperties* request) override;

private:
    LibavVideoDecoder* const owner_;
};

// A device video decoder over libavcodec: H.264, MPEG-4 part 2, MS-MPEG-4 v3 and MPEG-1/2 video
// in, YV12 pictures out, single-threaded, every picture delivered with its sample's time.
class LibavVideoDecoder final : public dshow::BaseFilter {
public:
    static constexpr Guid kClassId
        = Guid::Make(0x5d1a7c10, 0x2b3e, 0x4f60, 0x8a, 0x41, 0x51, 0x75, 0x65, 0x6c, 0x56, 0x64);

    LibavVideoDecoder();

    int32_t GetPinCount() override { return 2; }
    dshow::BasePin* GetPin(int32_t n) override;

    // The registry entry of the decoder.
    static dshow::FilterRegistration Registration();

private:
    friend class LibavVideoInput;
    friend class LibavVideoOutput;

    ~LibavVideoDecoder() override;

    // Opens the codec for the connected input type; false when the type's set-up data is broken.
    bool Open(const MediaTypeRecord& type);
    void Close();
    // Sends one packet (null drains) and delivers every picture it gives.
    dshow::HRESULT Decode(const uint8_t* data, int32_t size, const dshow::ReferenceTime* start);
    void Flush();
    // The output type for the input's picture; false without an input.
    bool OutputType(MediaTypeRecord* type);

    std::recursive_mutex lock_;
    LibavVideoInput input_;
    LibavVideoOutput output_;
    std::unique_ptr<LibavVideoDecoderState> state_;
};

} // namespace quellar
