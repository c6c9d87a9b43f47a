/*
 * Supplies both ends of a conversion test: media types made through the fixture's factories, and
 * byte buffers that turn into 16-bit samples and back. A test builds two types, passes them to
 * Configured, and widens what the converter wrote with Samples16 to compare it. The free functions
 * keep no state.
 */
#pragma once

// Builders of PCM types, sample buffers and configured PCM converters for the audio tests.

#include "mediaproc/audio/AudioConverterInterfaces.h"
#include "tests/mediaproc/FakeStages.h"
#include "tests/mediaproc/MediaprocTestSupport.h"

#include <initializer_list>
#include <vector>

namespace quellar::testing {

class PcmFixture : public MediaprocFixture {
protected:
    // The media type a decoder hands over for that PCM layout (block align completed).
    QuellarPtr<MediaTypeInterface> AudioType(uint32_t rate, uint32_t bits, uint32_t channels)
    {
        const AudioFormatRecord record {rate, bits, channels, 0, 0};
        QuellarPtr<AudioFormatInterface> format;
        formats->NewAudioFormat(format, &record);
        QuellarPtr<MediaTypeInterface> type;
        types->FromAudioFormat(type, format.get());
        return type;
    }

    // A type from a hand-made WAVEFORMATEX, for fields that disagree with each other.
    QuellarPtr<MediaTypeInterface> WaveType(uint32_t rate, uint32_t channels, uint32_t bitsField, uint32_t byteRate)
    {
        // Zero-filled at the extensible size, so fields not written below read as zero.
        uint8_t wave[Wfx::kExtensibleSize] = {};
        LE::Put16(wave + Wfx::FormatTag, kWaveTagPcm);
        LE::Put16(wave + Wfx::Channels, static_cast<uint16_t>(channels));
        LE::Put32(wave + Wfx::SamplesPerSec, rate);
        LE::Put32(wave + Wfx::AvgBytesPerSec, byteRate);
        // Derived from the byte rate, not from channels and bits, so it can contradict them:
        // 176400 / 44100 gives 4 whatever bitsField says. A zero rate gives 0 instead of dividing
        // by zero.
        LE::Put16(wave + Wfx::BlockAlign, static_cast<uint16_t>(rate ? byteRate / rate : 0));
        LE::Put16(wave + Wfx::BitsPerSample, static_cast<uint16_t>(bitsField));
        QuellarPtr<MediaTypeInterface> type;
        types->NewAudioType(type, 0, wave, nullptr);
        return type;
    }

    QuellarPtr<AudioConverterInterface> PcmConverter(InterfaceId id)
    {
        return Create<AudioConverterInterface>(IdFor<AudioConverterInterface>::Checked(id));
    }

    static ResultCode SetInput(InterfaceView* object, MediaFormatInterface* type)
    {
        auto node = QueryAs<MediaNodeInterface>(object);
        return node ? node->SetInputType(type) : Result::Failed;
    }

    // A converter of that id with both types set; null when either is refused.
    QuellarPtr<AudioConverterInterface> Configured(InterfaceId id, MediaFormatInterface* in, MediaFormatInterface* out)
    {
        QuellarPtr<AudioConverterInterface> converter = PcmConverter(id);
        // The input is set first, and the output is not tried once the input is refused. Only
        // negative codes count as a refusal.
        if (!converter || SetInput(converter.get(), in) < 0 || converter->SetOutputType(out) < 0)
            return nullptr;
        return converter;
    }

    // The local reference ends with the call, so read the record while the caller still holds the
    // type. Null when the type has no audio view.
    static const AudioFormatRecord* RecordOf(MediaFormatInterface* type)
    {
        auto audio = QueryAs<AudioFormatInterface>(type);
        return audio ? audio->GetRecord() : nullptr;
    }
};

// Writes the low byte first and keeps only the low 16 bits: -2 becomes FE FF, and 65536 wraps to
// 00 00.
inline std::vector<uint8_t> Pcm16(std::initializer_list<int32_t> samples)
{
    std::vector<uint8_t> bytes;
    for (int32_t sample : samples) {
        bytes.push_back(static_cast<uint8_t>(sample));
        bytes.push_back(static_cast<uint8_t>(sample >> 8));
    }
    return bytes;
}

inline std::vector<uint8_t> Pcm16(const std::vector<int16_t>& samples)
{
    std::vector<uint8_t> bytes;
    for (int16_t sample : samples) {
        bytes.push_back(static_cast<uint8_t>(sample));
        bytes.push_back(static_cast<uint8_t>(sample >> 8));
    }
    return bytes;
}

// The cast to int16_t restores the sign, so FF FF reads as -1. An odd last byte is dropped, and a
// size of 0 gives an empty list.
inline std::vector<int32_t> Samples16(const uint8_t* bytes, size_t size)
{
    std::vector<int32_t> samples;
    for (size_t i = 0; i + 1 < size; i += 2)
        samples.push_back(static_cast<int16_t>(Word16(bytes + i)));
    return samples;
}

inline std::vector<int32_t> Samples16(const std::vector<uint8_t>& bytes)
{
    return Samples16(bytes.data(), bytes.size());
}

} // namespace quellar::testing
