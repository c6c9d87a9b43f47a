#pragma once

#include "platform/linux/dshow/BaseClasses.h"
#include "platform/linux/dshow/FilterRegistry.h"

#include <memory>
#include <vector>

struct AVCodecContext;
struct AVFrame;

namespace quellar {

class LibavCodecLibrary;
class LibavDecoderFilter;
struct LibavDecoderState;

// The codec set-up data a compressed video type's format block holds: the sequence header of an
// MPEG-2 video block, the parameter sets a corrected AVC block's record points at, else the bytes
// after the bitmap header. H.264 parameter sets come out as Annex B units. False when the block
// is broken.
bool VideoSetupData(const MediaTypeRecord& type, bool h264, std::vector<uint8_t>& out);
// The extra bytes of a compressed audio type's wave format, behind the device's set-up record when
// the block has one. False when the block is broken.
bool AudioSetupData(const MediaTypeRecord& type, std::vector<uint8_t>& out);

// A decoder's compressed input: one packet a sample, decoded on the thread that delivers it.
class LibavDecoderInput final : public dshow::BaseInputPin {
public:
    LibavDecoderInput(LibavDecoderFilter* filter, std::recursive_mutex& lock);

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
    LibavDecoderFilter* const owner_;
};

// A decoder's raw output, of the one type its input type gives.
class LibavDecoderOutput final : public dshow::BaseOutputPin {
public:
    LibavDecoderOutput(LibavDecoderFilter* filter, std::recursive_mutex& lock);

    dshow::HRESULT CheckMediaType(const MediaTypeRecord* type) override;
    dshow::HRESULT GetMediaType(int32_t position, MediaTypeRecord* type) override;
    dshow::HRESULT DecideBufferSize(dshow::IMemAllocator* allocator, dshow::AllocatorProperties* request) override;

private:
    LibavDecoderFilter* const owner_;
};

// A device decoder over libavcodec: single-threaded, decoding on the feeding thread, each decoded
// frame delivered downstream with its sample's time. Broken packets and frames are dropped, with
// one log line a stream. It connects by its input type alone and opens the codec on the first
// packet, loading libavcodec then if no decoder did before.
class LibavDecoderFilter : public dshow::BaseFilter {
public:
    int32_t GetPinCount() override { return 2; }
    dshow::BasePin* GetPin(int32_t n) override;

    // What a concrete decoder decides from its input type.
    struct Setup {
        int codec = 0;
        std::vector<uint8_t> extraData;
        // The bytes of one output sample at most.
        int32_t outputSize = 0;
    };

protected:
    LibavDecoderFilter(const char16_t* name, const Guid& classId);
    ~LibavDecoderFilter() override;

    // Whether the input type is one the decoder takes.
    virtual bool TakesInput(const MediaTypeRecord& type) = 0;
    // The codec and its set-up data for the input type; false when the type's block is broken.
    virtual bool ReadInputType(const MediaTypeRecord& type, Setup& setup) = 0;
    // The context's parameters from the input type read, before the codec opens.
    virtual void SetParameters(const LibavCodecLibrary& libav, AVCodecContext* context) = 0;
    // The output type, in the media types' memory.
    virtual bool MakeOutputType(MediaTypeRecord* type) = 0;
    // Writes the frame into the sample with its length and times; false drops it (a broken frame).
    virtual bool WriteFrame(const AVFrame& frame, dshow::IMediaSample* sample) = 0;
    // Says once a stream that frames of this stream are dropped.
    void ReportBrokenFrame();

private:
    friend class LibavDecoderInput;
    friend class LibavDecoderOutput;

    // Reads the connected input type; false when its block is broken.
    bool Configure(const MediaTypeRecord& type);
    // Opens the codec of the input type read, once; false when it cannot. The decoding lock is held.
    bool OpenCodec();
    void Close();
    bool IsConfigured();
    // The bytes of one output sample at most; 0 before an input type is read.
    int32_t OutputSize();
    // Sends one packet (null drains) and delivers every frame it gives.
    dshow::HRESULT Decode(const uint8_t* data, int32_t size, const dshow::ReferenceTime* start);
    void Flush();

    std::recursive_mutex lock_;
    LibavDecoderInput input_;
    LibavDecoderOutput output_;
    std::unique_ptr<LibavDecoderState> state_;
};

// H.264, MPEG-4 part 2, MS-MPEG-4 v3 and MPEG-1/2 video in, YV12 pictures in a VIDEOINFOHEADER
// of the input's picture size out.
class LibavVideoDecoder final : public LibavDecoderFilter {
public:
    static constexpr Guid kClassId
        = Guid::Make(0x5d1a7c10, 0x2b3e, 0x4f60, 0x8a, 0x41, 0x51, 0x75, 0x65, 0x6c, 0x56, 0x64);

    LibavVideoDecoder();

    // The registry entry of the decoder.
    static dshow::FilterRegistration Registration();

private:
    bool TakesInput(const MediaTypeRecord& type) override;
    bool ReadInputType(const MediaTypeRecord& type, Setup& setup) override;
    void SetParameters(const LibavCodecLibrary& libav, AVCodecContext* context) override;
    bool MakeOutputType(MediaTypeRecord* type) override;
    bool WriteFrame(const AVFrame& frame, dshow::IMediaSample* sample) override;

    int32_t ChromaWidth() const { return (width_ + 1) / 2; }
    int32_t ChromaHeight() const { return (height_ + 1) / 2; }
    int32_t FrameSize() const { return width_ * height_ + 2 * ChromaWidth() * ChromaHeight(); }

    int32_t width_ = 0;
    int32_t height_ = 0;
    int64_t frameDuration_ = 0;
};

// AAC, MP3 and AC-3 in, 16-bit PCM in a WAVEFORMATEX out.
class LibavAudioDecoder final : public LibavDecoderFilter {
public:
    static constexpr Guid kClassId
        = Guid::Make(0x5d1a7c11, 0x2b3e, 0x4f60, 0x8a, 0x41, 0x51, 0x75, 0x65, 0x6c, 0x41, 0x64);

    LibavAudioDecoder();

    static dshow::FilterRegistration Registration();

private:
    bool TakesInput(const MediaTypeRecord& type) override;
    bool ReadInputType(const MediaTypeRecord& type, Setup& setup) override;
    void SetParameters(const LibavCodecLibrary& libav, AVCodecContext* context) override;
    bool MakeOutputType(MediaTypeRecord* type) override;
    bool WriteFrame(const AVFrame& frame, dshow::IMediaSample* sample) override;

    int32_t channels_ = 0;
    int32_t rate_ = 0;
};

} // namespace quellar
