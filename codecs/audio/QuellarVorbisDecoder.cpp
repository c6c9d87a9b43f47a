#include "codecs/audio/QuellarVorbisDecoder.h"

#include "codecs/audio/VorbisSetupCheck.h"
#include "codecs/audio/VorbisStreamEnd.h"
#include "kernel/arith/Arithmetic.h"
#include "kernel/arith/Ticks.h"
#include "kernel/services/Create.h"
#include "kernel/string/StringConstructorInterface.h"
#include "media/codec/MediaCodecBaseDefinitions.h"
#include "media/types/FormatBlocks.h"

#include <algorithm>
#include <string>

namespace quellar {

template class MediaCodecBaseOf<VorbisDecoderInterface>;

namespace {

// Vorbis channel mappings go up to eight channels; the channel mask and block align are sized for
// that.
constexpr int64_t kMaxChannels = 8;
// Four times the highest common rate: the PCM buffer is sized from the rate, which arrives from
// outside.
constexpr int64_t kMaxRate = 768000;
constexpr int32_t kMinBufferFrames = 1024;
constexpr uint8_t kIdentificationHeader = 1;
constexpr uint8_t kSetupHeader = 5;

// A format block as the decoder reads it.
struct VorbisFormat {
    VorbisFormatKind kind = VorbisFormatKind::None;
    int64_t channels = 0;
    int64_t rate = 0;
    int32_t packetSize = 0;
    uint32_t headerSizes[3] = {};
};

VorbisFormat ReadFormat(const MediaTypeRecord& record)
{
    VorbisFormat format;
    const uint8_t* block = record.pbFormat;
    const uint32_t size = record.cbFormat;
    if (record.formattype == VorbisGuids::Formats[0] && record.subtype == VorbisGuids::Subtypes[0]
        && size >= 24) {
        format.kind = VorbisFormatKind::WaveFormat;
        format.channels = LE::U16(block + 2);
        format.rate = LE::U32(block + 4);
        const uint16_t blockAlign = LE::U16(block + 12);
        format.packetSize = blockAlign == 1 ? 0 : blockAlign;
        for (int i = 0; i < 3; ++i)
            format.headerSizes[i] = LE::U16(block + 18 + 2 * i);
    } else if (record.formattype == VorbisGuids::Formats[1] && record.subtype == VorbisGuids::Subtypes[1] && size >= 22) {
        format.kind = VorbisFormatKind::InStream;
        format.channels = static_cast<int16_t>(LE::U16(block));
        format.rate = LE::U32(block + 2);
    } else if (record.formattype == VorbisGuids::Formats[2] && record.subtype == VorbisGuids::Subtypes[2] && size >= 24) {
        format.kind = VorbisFormatKind::Private;
        format.channels = LE::U32(block);
        format.rate = LE::U32(block + 4);
        for (int i = 0; i < 3; ++i)
            format.headerSizes[i] = LE::U32(block + 12 + 4 * i) & 0xFFFF;
    }
    return format;
}

bool IsHeaderBuffer(const uint8_t* data) { return (data[0] & 1) != 0; }

constexpr uint8_t kCommentHeader = 3;

// The frame that starts at `time`, to the nearest: a position cut to 100 ns comes back exactly,
// one cut to whole milliseconds (an X-stream's sample times) within a millisecond's frames.
int64_t FrameAt(Ticks time, int64_t rate)
{
    Ticks seconds = time / kTicksPerSecond;
    Ticks rest = time % kTicksPerSecond;
    if (rest < 0) {
        rest += kTicksPerSecond;
        --seconds;
    }
    return seconds * rate + (rest * rate + kTicksPerSecond / 2) / kTicksPerSecond;
}

} // namespace

QuellarVorbisDecoder::QuellarVorbisDecoder(const char* className)
    : MediaCodecBaseOf(className)
    , TypeChangeInterface(ownRefBlock())
{
}

InterfaceView* QuellarVorbisDecoder::QueryInterface(InterfaceId id)
{
    if (id == TypeChangeInterface::kId)
        return static_cast<TypeChangeInterface*>(this);
    return MediaCodecBaseOf::QueryInterface(id);
}

int32_t QuellarVorbisDecoder::GetOutputBufferSize()
{
    return std::max<int32_t>(kMinBufferFrames, static_cast<int32_t>(format_.samplesPerSec / 12))
        * static_cast<int32_t>(format_.blockAlign);
}

void QuellarVorbisDecoder::Forget()
{
    ReleaseAfterUnlock(outputType_);
    ReleaseAfterUnlock(pcm_);
    EmptyBuffer();
    format_ = {};
    ++generation_;
}

ResultCode QuellarVorbisDecoder::AdoptFormat(int64_t channels, int64_t rate)
{
    if (channels < 1 || channels > kMaxChannels || rate < 1 || rate > kMaxRate)
        return Result::NotThisDriver;
    AudioFormatRecord format {};
    format.samplesPerSec = static_cast<uint32_t>(rate);
    format.bitsPerSample = 16;
    format.channels = static_cast<uint32_t>(channels);
    format.blockAlign = 2 * format.channels;
    format.channelMask = (1u << format.channels) - 1;
    QuellarPtr<AudioFormatInterface> type;
    if (mediaTypeConstructor())
        mediaTypeConstructor()->NewAudioFormat(type, &format);
    // A new buffer rather than a resized one: a delivery under way may still be reading the old.
    auto buffer = Create<DataBufferInterface>();
    Forget();
    if (!type || !buffer)
        return Result::Failed;
    format_ = format;
    if (buffer->SetSize(2 * GetOutputBufferSize()) < 0) {
        format_ = {};
        return Result::Failed;
    }
    outputType_ = std::move(type);
    pcm_ = std::move(buffer);
    return Result::Ok;
}

ResultCode QuellarVorbisDecoder::PassOutputTypeOn()
{
    return MediaCodecBaseOf::OnSetInputType(outputType_.get());
}

ResultCode QuellarVorbisDecoder::OnSetInputType(MediaFormatInterface* type)
{
    expectHeaders_ = true;
    refused_ = false;
    kind_ = VorbisFormatKind::None;
    if (!type) {
        Forget();
        return Result::InvalidArgument;
    }
    QuellarPtr<MediaTypeInterface> mediaType;
    if (dsTypeConstructor())
        dsTypeConstructor()->ToMediaType(mediaType, type);
    const MediaTypeRecord* record = mediaType ? mediaType->GetRecord() : nullptr;
    if (!record || !record->pbFormat || record->cbFormat == 0) {
        Forget();
        return Result::Failed;
    }
    const VorbisFormat format = record->majortype == MediaGuids::MajorAudio ? ReadFormat(*record) : VorbisFormat {};
    // Kinds 1 and 3 carry the headers behind 24 bytes of fields; kind 2 has all sizes 0.
    const uint64_t headerBytes = uint64_t(format.headerSizes[0]) + format.headerSizes[1] + format.headerSizes[2];
    ResultCode result = Result::NotThisDriver;
    if (format.kind != VorbisFormatKind::None && (headerBytes == 0 || 24 + headerBytes <= record->cbFormat))
        result = AdoptFormat(format.channels, format.rate);
    if (result >= 0)
        result = PassOutputTypeOn();
    if (result < 0) {
        Forget();
        return result;
    }
    kind_ = format.kind;
    packetSize_ = format.packetSize;
    state_ = State::Headers;
    headersRead_ = 0;
    bufferStart_ = 0;
    lastFlags_ = 0;
    endPosition_ = -1;
    nextPosition_ = -1;
    if (kind_ == VorbisFormatKind::InStream)
        return result;
    const uint8_t* header = record->pbFormat + 24;
    for (uint32_t size : format.headerSizes) {
        if (size == 0)
            continue;
        // A block whose headers the library refuses could never decode: the decoder manager is
        // to try the next decoder instead.
        if (Decode(header, static_cast<int32_t>(size), 0, 0) < 0) {
            Forget();
            return Result::NotThisDriver;
        }
        header += size;
    }
    return result;
}

void QuellarVorbisDecoder::ResetLibrary()
{
    VorbisBlockClear();
    VorbisDspClear();
    VorbisInfoClear();
    VorbisCommentClear();
    VorbisInfoInit();
    VorbisCommentInit();
}

ResultCode QuellarVorbisDecoder::Decode(const uint8_t* data, int32_t size, Ticks start, uint32_t flags)
{
    if (refused_)
        return Result::Failed;
    if (!data || size <= 0) {
        if (flags & SampleFlags::EndOfStream)
            Drain();
        return DeliverOutput(nullptr, 0, start, flags);
    }
    lastFlags_ = flags;
    const bool headerBuffer = IsHeaderBuffer(data);
    const int32_t packetLength = packetSize_ > 0 && !headerBuffer ? packetSize_ : size;
    const uint32_t generation = generation_;
    ResultCode result = Result::Ok;
    Ticks time = start;
    // A buffer that is not a whole number of packets ends in one short packet.
    for (int32_t at = 0; at < size && result >= 0 && generation == generation_; at += packetLength)
        result = DecodePacket(data + at, std::min(packetLength, size - at), headerBuffer, time, flags);
    return result;
}

ResultCode QuellarVorbisDecoder::DecodePacket(const uint8_t* packet, int32_t size, bool headerBuffer, Ticks& time,
    uint32_t flags)
{
    ogg_packet op {};
    op.packet = const_cast<unsigned char*>(packet);
    op.bytes = size;
    op.granulepos = time;
    op.packetno = ++packetNumber_;
    if (expectHeaders_ && headerBuffer) {
        if ((packet[0] & 7) == kIdentificationHeader) {
            ResetLibrary();
            packetNumber_ = 1;
            op.packetno = 1;
            op.b_o_s = 1;
            headersRead_ = 0;
            endPosition_ = -1;
            nextPosition_ = -1;
        }
        state_ = State::Headers;
    } else {
        state_ = state_ == State::Headers ? State::HeadersComplete : State::Decoding;
    }

    if (state_ == State::Headers) {
        // The library takes each header once and in order: a repeated one would overwrite (and
        // lose) what the first left. A setup header it would take but could not run never
        // reaches it.
        if (headersRead_ >= 3 || packet[0] != 2 * headersRead_ + 1
            || (packet[0] == kSetupHeader && !VorbisSetupIsSafe(packet, size)))
            return Result::Failed;
        if (VorbisSynthesisHeaderIn(&op) < 0) {
            // The library clears only part of what a refused header touched; the stream needs a
            // new identification header anyway.
            ResetLibrary();
            headersRead_ = 0;
            return Result::Failed;
        }
        ++headersRead_;
        if (packet[0] == kCommentHeader)
            endPosition_ = ReadVorbisStreamEnd(packet, static_cast<size_t>(size));
        return headersRead_ == 1 ? CheckIdentification() : Result::Ok;
    }
    if (state_ == State::HeadersComplete) {
        const ResultCode started = StartSynthesis();
        if (started < 0)
            return started;
        op.packetno = ++packetNumber_;
        return SkipPrimedOverlap(op);
    }
    int64_t framesDecoded = 0;
    const ResultCode result = Synthesize(op, time, flags, framesDecoded);
    time += UnitsToTicks(static_cast<int32_t>(framesDecoded), static_cast<int32_t>(format_.samplesPerSec));
    return result;
}

ResultCode QuellarVorbisDecoder::CheckIdentification()
{
    const int32_t channels = GetChannels();
    const int32_t rate = GetRate();
    if (static_cast<uint32_t>(channels) == format_.channels && static_cast<uint32_t>(rate) == format_.samplesPerSec)
        return Result::Ok;
    // The PCM is interleaved by the header's channel count, so the output type must say it.
    ResultCode result = AdoptFormat(channels, rate);
    if (result >= 0)
        result = PassOutputTypeOn();
    if (result < 0) {
        refused_ = true;
        return Result::Failed;
    }
    return Result::Ok;
}

ResultCode QuellarVorbisDecoder::StartSynthesis()
{
    // The library cannot start on fewer than the three headers.
    if (headersRead_ < 3 || !pcm_)
        return Result::Failed;
    // Headers refused after a drain leave the synthesis of the stream before them running: it is
    // ended before the library starts another over it.
    VorbisBlockClear();
    VorbisDspClear();
    if (VorbisSynthesisInit() != 0) {
        // A refused start leaves the library's codebooks half made and the setup behind them
        // freed: a later start would run over them. Only new headers can start it again.
        ResetLibrary();
        headersRead_ = 0;
        return Result::Failed;
    }
    if (VorbisBlockInit() < 0)
        return Result::Failed;
    // One byte 0: a first block that makes the library's overlap start where the stream starts.
    unsigned char zero = 0;
    ogg_packet priming {};
    priming.packet = &zero;
    priming.bytes = 1;
    priming.packetno = packetNumber_;
    if (VorbisSynthesis(&priming) < 0)
        return Result::Failed;
    VorbisSynthesisBlockIn();
    expectHeaders_ = false;
    state_ = State::Decoding;
    return Result::Ok;
}

int32_t QuellarVorbisDecoder::SynthesizeBlock(ogg_packet& packet)
{
    // A block the library refused is not merged: it would bring back the previous block's data.
    if (VorbisSynthesis(&packet) < 0)
        return Result::Failed;
    VorbisSynthesisBlockIn();
    const int32_t channels = GetChannels();
    if (channels < 1 || static_cast<uint32_t>(channels) != format_.channels || !pcm_)
        return Result::Failed;
    return channels;
}

ResultCode QuellarVorbisDecoder::SkipPrimedOverlap(ogg_packet& packet)
{
    // The first audio block overlaps the priming block, so the library gives the rising half of
    // its window (a quarter of each block: 128 frames for two short ones) where a stream has no
    // sound yet; without the priming it would give nothing for it. Played, it would lengthen
    // every stream and put its sound that much behind the packets' times.
    const int32_t channels = SynthesizeBlock(packet);
    if (channels < 0)
        return channels;
    // What the buffer has free serves as the scratch space: the next packet writes over it.
    const int32_t free = (pcm_->GetDataSize() / 2 - filled_ / 2) / channels;
    auto* scratch = reinterpret_cast<int16_t*>(pcm_->GetData()) + filled_ / 2;
    int32_t frames = 0;
    while (ReadPcm16(free, channels, scratch, &frames) == 1 && frames > 0)
        VorbisSynthesisRead(frames);
    return Result::Ok;
}

ResultCode QuellarVorbisDecoder::Synthesize(ogg_packet& packet, Ticks time, uint32_t flags, int64_t& framesDecoded)
{
    const int32_t channels = SynthesizeBlock(packet);
    if (channels < 0)
        return channels;
    const int32_t bufferBytes = pcm_->GetDataSize();
    const uint32_t generation = generation_;
    const Ticks frameDuration = kTicksPerSecond / format_.samplesPerSec;
    const Ticks packetTime = time;
    int64_t buffered = filled_ / 2 / channels;
    int32_t free = (bufferBytes / 2 - filled_ / 2) / channels;
    ResultCode result = Result::Ok;
    int32_t frames = 0;
    bool packetStart = true;
    auto* destination = reinterpret_cast<int16_t*>(pcm_->GetData());
    while (free > 0 && ReadPcm16(free, channels, destination + filled_ / 2, &frames) == 1 && frames > 0) {
        if (nextPosition_ < 0 && !(flags & SampleFlags::NoTime))
            nextPosition_ = FrameAt(packetTime, format_.samplesPerSec) + framesDecoded;
        // Frames past the end stay in the buffer's free part, where the next ones overwrite them.
        const int32_t kept = FramesBeforeEnd(frames, packetStart);
        packetStart = false;
        filled_ += 2 * kept * channels;
        free -= kept;
        framesDecoded += frames;
        if (filled_ < bufferBytes / 2) {
            VorbisSynthesisRead(frames);
            continue;
        }
        const Ticks deliveryStart = time - buffered * frameDuration;
        const int32_t bytes = filled_;
        filled_ = 0;
        bufferStart_ = deliveryStart + (buffered + frames) * frameDuration;
        VorbisSynthesisRead(frames);
        // The buffer is held for the delivery: the lock is let go meanwhile.
        QuellarPtr<DataBufferInterface> delivering = pcm_;
        result = DeliverOutput(delivering->GetData(), bytes, deliveryStart, flags | SampleFlags::SyncPoint);
        if (generation != generation_)
            return result;
        time = bufferStart_;
        buffered = 0;
        free = bufferBytes / 2 / channels;
    }
    return result;
}

int32_t QuellarVorbisDecoder::FramesBeforeEnd(int32_t frames, bool packetStart)
{
    if (nextPosition_ < 0 || endPosition_ < 0)
        return frames;
    const int64_t first = nextPosition_;
    nextPosition_ += frames;
    // The end is a position on the file's own timeline, and only the packet that crosses it carries
    // padding. A packet that starts at or past it shows that the times were moved (a start at the
    // asked time rather than at the key picture's, an offset record, a recording's joined sources):
    // its sound is the stream's, and the end no longer says where the stream stops.
    if (packetStart && first >= endPosition_) {
        endPosition_ = -1;
        return frames;
    }
    return static_cast<int32_t>(std::clamp<int64_t>(endPosition_ - first, 0, frames));
}

ResultCode QuellarVorbisDecoder::Drain()
{
    ResultCode result = Result::Ok;
    expectHeaders_ = true;
    nextPosition_ = -1;
    if (filled_ > 0 && pcm_) {
        const int32_t bytes = filled_;
        filled_ = 0;
        QuellarPtr<DataBufferInterface> delivering = pcm_;
        result = DeliverOutput(delivering->GetData(), bytes, bufferStart_, lastFlags_);
    }
    return result;
}

ResultCode QuellarVorbisDecoder::OnFlush()
{
    EmptyBuffer();
    ++generation_;
    nextPosition_ = -1;
    const ResultCode result = MediaCodecBaseOf::OnFlush();
    if (result >= 0 && state_ == State::Decoding)
        VorbisSynthesisRestart();
    return result;
}

ResultCode QuellarVorbisDecoder::OnDisconnect()
{
    Drain();
    MediaCodecBaseOf::OnDisconnect();
    return Result::Ok;
}

QuellarPtr<MediaFormatInterface>& QuellarVorbisDecoder::MakeOutputType(QuellarPtr<MediaFormatInterface>& out)
{
    out = outputType_;
    return out;
}

ResultCode QuellarVorbisDecoder::ApplyOutputType(MediaFormatInterface* type)
{
    if (!type)
        return Result::InvalidArgument;
    QuellarPtr<AudioFormatInterface> description;
    if (mediaTypeConstructor())
        mediaTypeConstructor()->GetAudioFormat(description, type);
    const AudioFormatRecord* offered = description ? description->GetRecord() : nullptr;
    if (!offered)
        return Result::Failed;
    if (offered->samplesPerSec != format_.samplesPerSec || offered->bitsPerSample != format_.bitsPerSample
        || offered->channels != format_.channels || offered->channelMask != format_.channelMask)
        return Result::NotOfThisKind;
    format_ = *offered;
    return Result::Ok;
}

QuellarPtr<QuellarUString>& QuellarVorbisDecoder::MakeStatusText(QuellarPtr<QuellarUString>& out)
{
    out = nullptr;
    const std::string text = std::to_string(format_.samplesPerSec) + "x" + std::to_string(format_.channels);
    const std::u16string wide(text.begin(), text.end());
    if (auto strings = Create<StringConstructorInterface>())
        strings->FromText16(out, wide.data(), static_cast<int32_t>(wide.size()));
    return out;
}

} // namespace quellar
