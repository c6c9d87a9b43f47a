/*
 * Brings interleaved PCM samples to 16 bits, leaving rate and channel count alone. SetInputType
 * works out the sample width from the wave format and has to succeed before SetOutputType, which
 * checks the proposed type against the stored input. After that the inherited Convert either
 * copies 16-bit data or calls ConvertFrames, which switches on the stored width.
 */
#include "mediaproc/audio/MediaPCMTo16Converter.h"

#include "kernel/services/Create.h"
#include "media/types/FormatBlocks.h"

namespace quellar {

MediaPCMTo16Converter::MediaPCMTo16Converter()
    : ClassInfoView(ownRefBlock())
    , ops_(Create<MediaOpsInterface>())
{
}

InterfaceView* MediaPCMTo16Converter::QueryInterface(InterfaceId id)
{
    if (InterfaceView* view = AnswerConverterViews(id, PcmConverterIds::To16))
        return view;
    return AnswerClassInfo(id);
}

ResultCode MediaPCMTo16Converter::SetInputType(MediaFormatInterface* type)
{
    QuellarPtr<MediaTypeInterface> mediaType;
    if (type)
        type->ToMediaType(mediaType);
    const uint8_t* wave = nullptr;
    if (!mediaType || !ops_ || ops_->GetWaveFormat(&wave, mediaType->GetRecord()) < 0)
        return Result::Failed;
    const uint32_t rate = LE::U32(wave + Wfx::SamplesPerSec);
    const uint32_t channels = LE::U16(wave + Wfx::Channels);
    if (rate == 0 || channels == 0)
        return Result::Failed;
    // Bytes per second times 8, divided by rate and channels, gives the width: 264600 * 8 / 44100
    // / 2 = 24. The product is 64-bit so that it cannot overflow, and both divisors were checked
    // for zero above.
    const uint64_t bits = uint64_t(LE::U32(wave + Wfx::AvgBytesPerSec)) * 8 / rate / channels;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24)
        return Result::Failed;
    // A stage in front sizes its blocks by the bits field: a byte rate claiming wider samples
    // would have this converter read past those blocks.
    if (bits > LE::U16(wave + Wfx::BitsPerSample))
        return Result::Failed;
    ObjectLock guard(lock());
    // AcceptInput fills in the zero mask and block align: 24-bit stereo gets mask 3 and 6 bytes
    // per frame.
    AcceptInput({rate, static_cast<uint32_t>(bits), channels, 0, 0});
    passThrough_ = bits == 16;
    return Result::Ok;
}

ResultCode MediaPCMTo16Converter::SetOutputType(MediaFormatInterface* type)
{
    AudioFormatRecord record;
    if (!ReadAudioType(type, &record))
        return Result::Failed;
    ObjectLock guard(lock());
    if (!inputSet_ || record.bitsPerSample != 16 || record.samplesPerSec != input_.samplesPerSec
        || record.channels != input_.channels)
        return Result::Failed;
    // Handing passThrough_ back preserves the choice made in SetInputType, since AcceptOutput
    // overwrites the flag.
    AcceptOutput(Pcm16Format(record.samplesPerSec, record.channels), passThrough_);
    return Result::Ok;
}

QuellarPtr<QuellarSmartArray>& MediaPCMTo16Converter::Offers(QuellarPtr<QuellarSmartArray>& out)
{
    return MakeOffers(out, {Pcm16Format(input_.samplesPerSec, input_.channels)});
}

ResultCode MediaPCMTo16Converter::ConvertFrames(const uint8_t* source, int32_t frames, uint8_t* destination)
{
    const int64_t samples = int64_t(input_.channels) * frames;
    uint8_t* out = destination;
    switch (input_.bitsPerSample) {
    case 24:
        for (int64_t i = 0; i < samples; ++i, source += 3, out += 2) {
            // The lowest of the three little-endian bytes is dropped, so 0x123456 becomes 0x1234,
            // truncated and not rounded.
            out[0] = source[1];
            out[1] = source[2];
        }
        break;
    case 8:
        // Eight-bit samples are unsigned around 128: 0 gives -32768, 128 gives 0 and 255 gives
        // 32512.
        for (int64_t i = 0; i < samples; ++i)
            StorePcm16(out + 2 * i, (int32_t(source[i]) - 128) * 256);
        break;
    case 4:
        for (int64_t i = 0; i < samples / 2; ++i, out += 4) {
            // The low nibble comes first, and each nibble is signed: 0x7A yields -24576, then
            // 28672.
            StorePcm16(out, int32_t(int8_t(source[i] << 4)) * 256);
            StorePcm16(out + 2, int32_t(int8_t(source[i] & 0xF0)) * 256);
        }
        // The samples of a last partial byte are silent rather than left unwritten.
        if (samples % 2)
            StorePcm16(out, 0);
        break;
    case 1:
        for (int64_t i = 0; i < samples / 8; ++i) {
            for (int32_t bit = 0; bit < 8; ++bit, out += 2)
                StorePcm16(out, (source[i] >> bit) & 1 ? -32768 : 0);
        }
        for (int64_t rest = samples % 8; rest > 0; --rest, out += 2)
            StorePcm16(out, 0);
        break;
    // Width 16 does not get here, because passThrough_ makes Convert copy it.
    default:
        return Result::Failed;
    }
    return Result::Ok;
}

} // namespace quellar
