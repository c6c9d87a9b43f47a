#pragma once

#include "kernel/object/MediaInterfaces.h"
#include "media/types/MediaTypeRecord.h"
#include "mediaproc/convert/ConverterChainInterfaces.h"

namespace quellar {

// Class ids of the PCM converters; each is created through AudioConverterInterface by its id.
namespace PcmConverterIds {
constexpr InterfaceId SampleRate = 583;
constexpr InterfaceId Mixer = 584;
constexpr InterfaceId To16 = 588;
constexpr InterfaceId Equalizer = 534;
} // namespace PcmConverterIds

// Interface 585: a PCM converter. Its output-type operations (slots 2-4) are those of 504; a
// converter is created with nothing set, takes its input type through its input view (579), then
// its output type, and converts whole frames of interleaved samples.
class AudioConverterInterface : public MediaOutputTypeInterface {
public:
    static constexpr InterfaceId kId = 585;
    // The role every converter answers on its main view, audio or video.
    static constexpr InterfaceId kMediaConverterId = 587;
    static constexpr bool IsAliasId(InterfaceId id)
    {
        return id == kMediaConverterId || id == PcmConverterIds::SampleRate || id == PcmConverterIds::Mixer
            || id == PcmConverterIds::To16 || id == PcmConverterIds::Equalizer;
    }

    // Converts exactly `frames` input frames from source into destination.
    virtual ResultCode Convert(const uint8_t* source, int32_t frames, uint8_t* destination) = 0;
    // The bytes Convert writes for that many input frames (0 while not configured); `outFrames`,
    // when given, gets the output frame count.
    virtual int32_t GetOutputSize(int32_t frames, int32_t* outFrames) = 0;
    // The number of input frames the converter wants per call unit.
    virtual int32_t GetFrameGranularity() = 0;
    // 0 when the converter would only copy its input.
    virtual int32_t IsActive() = 0;

protected:
    using MediaOutputTypeInterface::MediaOutputTypeInterface;
    ~AudioConverterInterface() = default;
};

// Interface 534: the ten-band equaliser, a converter whose bands are set by values (50 = flat).
class EqualizerInterface : public AudioConverterInterface {
public:
    static constexpr InterfaceId kId = PcmConverterIds::Equalizer;

    // The band's value, -1 for an index outside 0-9.
    virtual int32_t GetBand(int32_t index) = 0;
    virtual ResultCode SetBand(int32_t index, int32_t value) = 0;
    // Sets every band when count is the number of bands; otherwise changes nothing.
    virtual ResultCode SetBands(const int32_t* values, int32_t count) = 0;
    // Forgets the input history of every channel.
    virtual ResultCode Reset() = 0;

protected:
    using AudioConverterInterface::AudioConverterInterface;
    ~EqualizerInterface() = default;
};

// Interface 512: a pipeline stage around exactly one PCM converter.
class AudioConverterAdapterInterface : public RawConverterInterface {
public:
    static constexpr InterfaceId kId = 512;

    virtual ResultCode SetConverter(AudioConverterInterface* converter) = 0;

protected:
    using RawConverterInterface::RawConverterInterface;
    ~AudioConverterAdapterInterface() = default;
};

// Interface 511: the PCM conversion chain, a raw converter that builds the stages its input and
// output types need.
class PcmConversionChainInterface : public RawConverterInterface {
public:
    static constexpr InterfaceId kId = 511;

protected:
    using RawConverterInterface::RawConverterInterface;
    ~PcmConversionChainInterface() = default;
};

// Completes a PCM record the way the converters read their own types: a channel mask of 0 becomes
// the low `channels` bits, a block align of 0 becomes channels x bits / 8 (truncated, so a mono
// 4-bit or any 1-bit format keeps 0). Non-zero fields are kept.
inline void NormalizeAudioFormat(AudioFormatRecord* format)
{
    if (format->channelMask == 0)
        format->channelMask = format->channels >= 32 ? 0xFFFFFFFFu : (1u << format->channels) - 1;
    if (format->blockAlign == 0)
        format->blockAlign = static_cast<uint32_t>(uint64_t(format->channels) * format->bitsPerSample / 8);
}

// A normalised 16-bit record of that rate and channel count.
inline AudioFormatRecord Pcm16Format(uint32_t rate, uint32_t channels)
{
    AudioFormatRecord format {rate, 16, channels, 0, 0};
    NormalizeAudioFormat(&format);
    return format;
}

// 16-bit samples whose frames are exactly one sample per channel: the layout the 16-bit
// converters read, so that a type claiming another block align cannot make them read past a frame.
inline bool IsPackedPcm16(const AudioFormatRecord& format)
{
    return format.bitsPerSample == 16 && format.channels >= 1 && format.blockAlign == 2 * format.channels;
}

// The channel counts the mixer, the rate converter and the chain work with.
inline bool IsPcmChannelCount(uint32_t channels)
{
    return channels == 1 || channels == 2 || channels == 4 || channels == 6;
}

} // namespace quellar
