#pragma once

#include "kernel/stream/DataBufferInterface.h"
#include "media/codec/MediaCodecBase.h"
#include "media/types/MediaTypeInterfaces.h"

#include <ogg/ogg.h>

namespace quellar {

// The main view of the Vorbis decoders: the decoder interface (330), then the library operations
// in the order the packet logic calls them through, so that a derived class can stand in for any
// one of them.
class VorbisDecoderInterface : public MediaDecoderInterface {
public:
    static constexpr InterfaceId kId = MediaDecoderInterface::kId;

    // The channel count of the identification header read.
    virtual int32_t GetChannels() = 0;                                                             // 18
    // Writes up to `maxFrames` ready frames interleaved as 16-bit samples; 0 when none are ready,
    // else 1 with `count` set.
    virtual int32_t ReadPcm16(int32_t maxFrames, int32_t channels, int16_t* destination, int32_t* count) = 0; // 19
    virtual int32_t VorbisSynthesisRestart() = 0;                                                  // 20
    virtual void VorbisInfoInit() = 0;                                                             // 21
    virtual void VorbisCommentInit() = 0;                                                          // 22
    virtual int32_t VorbisSynthesisHeaderIn(ogg_packet* packet) = 0;                               // 23
    virtual int32_t VorbisSynthesisInit() = 0;                                                     // 24
    virtual int32_t VorbisBlockInit() = 0;                                                         // 25
    virtual int32_t VorbisSynthesis(ogg_packet* packet) = 0;                                       // 26
    virtual int32_t VorbisSynthesisBlockIn() = 0;                                                  // 27
    virtual int32_t VorbisSynthesisRead(int32_t frames) = 0;                                       // 28
    virtual int32_t VorbisBlockClear() = 0;                                                        // 29
    virtual void VorbisDspClear() = 0;                                                             // 30
    virtual void VorbisCommentClear() = 0;                                                         // 31
    virtual void VorbisInfoClear() = 0;                                                            // 32
    // Delivers what the PCM buffer holds and makes a following identification header restart
    // the library; the delivery's result, 0 when the buffer was empty.
    virtual ResultCode Drain() = 0;                                                                // 33
    // The bytes of PCM gathered before a delivery.
    virtual int32_t GetOutputBufferSize() = 0;                                                     // 34
    // The sampling rate of the identification header read.
    virtual int32_t GetRate() = 0;                                                                 // 35

protected:
    using MediaDecoderInterface::MediaDecoderInterface;
    ~VorbisDecoderInterface() = default;
};

// How the three Vorbis headers reach the decoder.
enum class VorbisFormatKind : int32_t {
    None = 0,
    WaveFormat = 1, // WAVEFORMATEX with the headers behind it
    InStream = 2,   // the headers arrive as the stream's first packets
    Private = 3,    // a block of 32-bit fields with the headers behind it
};

// The format type and subtype GUIDs of the kinds 1, 2 and 3, in that order.
namespace VorbisGuids {
constexpr Guid Formats[3] = {MediaGuids::FormatWaveFormatEx,
    Guid::Make(0x6bddfa7e, 0x9f22, 0x46a9, 0xab, 0x5e, 0x88, 0x4e, 0xff, 0x29, 0x4d, 0x9f),
    Guid::Make(0xb36e107f, 0xa938, 0x4387, 0x93, 0xc7, 0x55, 0xe9, 0x66, 0x75, 0x74, 0x73)};
constexpr Guid Subtypes[3] = {MediaGuids::VorbisAudioSubtype,
    Guid::Make(0xcddca2d5, 0x6d75, 0x4f98, 0x84, 0x0e, 0x73, 0x7b, 0xed, 0xd5, 0xc6, 0x3b),
    Guid::Make(0x8d2fd10b, 0x5841, 0x4a6b, 0x89, 0x05, 0x58, 0x8f, 0xec, 0x1a, 0xde, 0xd9)};
} // namespace VorbisGuids

// Vorbis packets to interleaved 16-bit PCM, delivered in buffers of about a twelfth of a second
// with their start times. The library is reached only through the main view's slots 18-32 and 35.
class QuellarVorbisDecoder
    : public MediaCodecBaseOf<VorbisDecoderInterface>
    , public TypeChangeInterface {
public:
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override;

    ResultCode Decode(const uint8_t* data, int32_t size, Ticks start, uint32_t flags) override;
    ResultCode OnFlush() override;
    ResultCode OnDisconnect() override;
    ResultCode OnSetInputType(MediaFormatInterface* type) override;
    QuellarPtr<MediaFormatInterface>& MakeOutputType(QuellarPtr<MediaFormatInterface>& out) override;
    ResultCode ApplyOutputType(MediaFormatInterface* type) override;
    // The format text: "<rate>x<channels>".
    QuellarPtr<QuellarUString>& MakeStatusText(QuellarPtr<QuellarUString>& out) override;

    ResultCode Drain() override;
    int32_t GetOutputBufferSize() override;

    // The header collection restarts in place.
    int32_t AcceptsTypeChange() override { return 1; }

protected:
    explicit QuellarVorbisDecoder(const char* className);
    ~QuellarVorbisDecoder() override = default;

private:
    enum class State { Headers, HeadersComplete, Decoding };

    // Sets the output format for `channels` and `rate` and makes the PCM buffer for it; -24 for
    // values outside what the decoder takes.
    ResultCode AdoptFormat(int64_t channels, int64_t rate);
    ResultCode PassOutputTypeOn();
    ResultCode DecodePacket(const uint8_t* packet, int32_t size, bool headerBuffer, Ticks& time, uint32_t flags);
    ResultCode CheckIdentification();
    ResultCode StartSynthesis();
    // Decodes and merges a packet's block; the channel count, or the error result.
    int32_t SynthesizeBlock(ogg_packet& packet);
    // Decodes the first audio packet after the priming one and drops what it gives.
    ResultCode SkipPrimedOverlap(ogg_packet& packet);
    ResultCode Synthesize(ogg_packet& packet, Ticks time, uint32_t flags, int64_t& framesDecoded);
    // How many of the `frames` the library gives next lie before the stream's end; moves the
    // position on by all of them. `packetStart` when they are the first a packet gives.
    int32_t FramesBeforeEnd(int32_t frames, bool packetStart);
    void ResetLibrary();
    void EmptyBuffer() { filled_ = 0; }
    void Forget();

    AudioFormatRecord format_ {};
    QuellarPtr<AudioFormatInterface> outputType_;
    VorbisFormatKind kind_ = VorbisFormatKind::None;
    int32_t packetSize_ = 0;
    State state_ = State::Headers;
    bool expectHeaders_ = false;
    // Headers the library took since the last identification header.
    int32_t headersRead_ = 0;
    // Set when the downstream refused the format an identification header changed to.
    bool refused_ = false;
    int64_t packetNumber_ = 0;
    QuellarPtr<DataBufferInterface> pcm_;
    int32_t filled_ = 0;
    Ticks bufferStart_ = 0;
    uint32_t lastFlags_ = 0;
    // The position just past the stream's last frame, as its comment header gives it; -1 when it
    // gives none.
    int64_t endPosition_ = -1;
    // The position of the next frame the library gives, set from the time of the first packet
    // that gives frames after a start, a flush or a drain; -1 until then.
    int64_t nextPosition_ = -1;
    // Changes whenever the buffer or the format is replaced or emptied from outside a decode, so
    // that a decode resumed after a delivery knows to stop.
    uint32_t generation_ = 0;
};

} // namespace quellar
