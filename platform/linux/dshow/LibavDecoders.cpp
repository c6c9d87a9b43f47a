/*
 * Decodes compressed video to YV12 pictures and compressed audio to 16-bit PCM with libavcodec, in
 * filters with one input and one output pin. Connecting the input turns its media type into a
 * setup, from which the output type and buffer size follow; the codec opens later, on the first
 * packet. Decode then sends each sample to the codec and has the subclass write every usable frame
 * into a downstream buffer, which it delivers. The decoding mutex guards the setup and the codec
 * objects. Decode releases it around calls to the output pin, so the codec may be gone when the
 * lock is taken again.
 */
#include "platform/linux/dshow/LibavDecoders.h"

#include "kernel/log/KernelLog.h"
#include "media/types/FormatBlocks.h"
#include "media/types/PictureGeometry.h"
#include "platform/linux/dshow/DShowDecoderTypeCorrector.h"
#include "platform/linux/dshow/LibavLibrary.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <vector>

namespace quellar {

using namespace dshow;

namespace {

// A row of a codec table. Several subtypes may lead to one codec, and the same rows become the
// input types of the registry entry.
struct CodecChoice {
    Guid subtype;
    AVCodecID codec;
};


const CodecChoice kVideoCodecs[] = {
    {MediaGuids::SubtypeAVC1, AV_CODEC_ID_H264},
    {FourCCGuid(FourCC("H264")), AV_CODEC_ID_H264},
    {DecoderCorrection::AvcSubtype, AV_CODEC_ID_H264},
    {FourCCGuid(FourCC("MP4V")), AV_CODEC_ID_MPEG4},
    {FourCCGuid(FourCC("XVID")), AV_CODEC_ID_MPEG4},
    {FourCCGuid(FourCC("DIVX")), AV_CODEC_ID_MPEG4},
    {DecoderCorrection::Mpeg4Subtype, AV_CODEC_ID_MPEG4},
    {FourCCGuid(FourCC("DIV3")), AV_CODEC_ID_MSMPEG4V3},
    {FourCCGuid(FourCC("MP43")), AV_CODEC_ID_MSMPEG4V3},
    {MediaGuids::SubtypeMPEG1Video, AV_CODEC_ID_MPEG1VIDEO},
    {MediaGuids::SubtypeMPEG2Video, AV_CODEC_ID_MPEG2VIDEO},
};

// MPEG2VIDEOINFO's sequence header after its VIDEOINFOHEADER2 and bitmap header.
constexpr uint32_t kSequenceHeaderSizeAt = 116;
// The size at 116 is followed by three more 4-byte fields, so the bytes themselves start at 116 +
// 4 + 12 = 132.
constexpr uint32_t kSequenceHeaderAt = 132;
// Annex B start code, put ahead of each H.264 parameter set so that the decoder can find where a
// unit begins.
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
// One tick of ReferenceTime is 100 ns, so sample times serve as packet timestamps without scaling.
constexpr AVRational kTicks = {1, 10'000'000};

const CodecChoice kAudioCodecs[] = {
    {FourCCGuid(FourCC("MP4A")), AV_CODEC_ID_AAC},
    {FourCCGuid(FourCC("AAC0")), AV_CODEC_ID_AAC},
    {FourCCGuid(0xAAC0), AV_CODEC_ID_AAC},
    {DecoderCorrection::AacSubtype, AV_CODEC_ID_AAC},
    {FourCCGuid(0x55), AV_CODEC_ID_MP3},
    {FourCCGuid(0x2000), AV_CODEC_ID_AC3},
};

// Gives a pointer into the static table, so nobody frees it; null for another major type or an
// unlisted subtype.
template<size_t N>
const CodecChoice* CodecOf(const CodecChoice (&table)[N], const Guid& major, const MediaTypeRecord& type)
{
    if (!(type.majortype == major))
        return nullptr;
    for (const CodecChoice& choice : table) {
        if (choice.subtype == type.subtype)
            return &choice;
    }
    return nullptr;
}

// The WAVEFORMATEX of an audio block and the extra bytes behind it; null when it is not whole.
const uint8_t* WaveFormatOf(const MediaTypeRecord& type, uint32_t* extra)
{
    if (!(type.formattype == MediaGuids::FormatWaveFormatEx) || !type.pbFormat || type.cbFormat < Wfx::kSize)
        return nullptr;
    *extra = LE::U16(type.pbFormat + Wfx::CbSize);
    // The extra bytes must fit behind the fixed part. With an 18-byte header and a block of 20
    // bytes, a CbSize of 2 passes and 3 gives null.
    return *extra <= type.cbFormat - Wfx::kSize ? type.pbFormat : nullptr;
}

// 16-bit samples of a float sample, rounded and clipped as ffmpeg's conversion does.
int16_t ToSample16(float value)
{
    // 0.5 becomes 16384 and -1.0 becomes -32768, but 1.0 scales to 32768, one more than int16_t
    // holds, and is clipped to 32767.
    return int16_t(std::clamp<long>(lrintf(value * 32768.0f), -32768, 32767));
}

// The bitmap header of a video block and where it sits; null when the block has none whole.
const uint8_t* BitmapHeaderOf(const MediaTypeRecord& type, uint32_t* at)
{
    if (type.formattype == MediaGuids::FormatVideoInfo || type.formattype == MediaGuids::FormatMPEGVideo)
        *at = Vih::kHeaderAt;
    else if (type.formattype == MediaGuids::FormatVideoInfo2 || type.formattype == MediaGuids::FormatMPEG2Video)
        *at = Vih::kHeaderAt2;
    else
        return nullptr;
    // The offset is already set when a short block is refused here, so callers must test the
    // returned pointer and not the offset.
    if (!type.pbFormat || type.cbFormat < *at + Bih::kSize)
        return nullptr;
    return type.pbFormat + *at;
}

// Parameter sets behind 2-byte big-endian lengths, as Annex B units; false when one runs past the bytes.
bool AppendLengthPrefixedSets(const uint8_t* sets, uint32_t count, std::vector<uint8_t>& out)
{
    uint32_t at = 0;
    // The bytes 00 02 67 42 00 01 68 come out as 00 00 00 01 67 42 00 00 00 01 68.
    while (at + 2 <= count) {
        const uint32_t length = uint32_t(sets[at] << 8 | sets[at + 1]);
        at += 2;
        // Compared with what is left, not by adding to the position, so nothing can wrap; the loop
        // condition guarantees that the position is at most the count.
        if (length > count - at)
            return false;
        out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
        out.insert(out.end(), sets + at, sets + at + length);
        at += length;
    }
    // A single leftover byte is half a length and makes the result false. No bytes at all is valid
    // and adds nothing. Sets appended before a failure stay in the output.
    return at == count;
}

// The registry entry of a decoder taking every subtype of its codec table under one major type.
template<typename Decoder, size_t N>
FilterRegistration DecoderRegistration(const char16_t* name, const Guid& major, const CodecChoice (&codecs)[N])
{
    FilterRegistration entry;
    entry.classId = Decoder::kClassId;
    entry.friendlyName = name;
    entry.merit = 0x600000;
    // Taking the subtypes from the codec table keeps what a graph is offered in step with what
    // CodecOf can find.
    for (const CodecChoice& choice : codecs)
        entry.inputTypes.push_back({major, choice.subtype});
    entry.factory = []() -> IBaseFilter* { return new (std::nothrow) Decoder(); };
    return entry;
}

} // namespace

bool VideoSetupData(const MediaTypeRecord& type, bool h264, std::vector<uint8_t>& out)
{
    // Cleared first, so that true with an empty output means the block has no set-up data, while
    // false means the block is malformed.
    out.clear();
    uint32_t headerAt = 0;
    const uint8_t* header = BitmapHeaderOf(type, &headerAt);
    if (!header)
        return false;
    const uint8_t* block = type.pbFormat;
    if (type.formattype == MediaGuids::FormatMPEG2Video) {
        // A block that ends before the sequence header simply has none, which is no error. Past
        // this test the subtraction below cannot wrap.
        if (type.cbFormat < kSequenceHeaderAt)
            return true;
        const uint32_t count = LE::U32(block + kSequenceHeaderSizeAt);
        if (count > type.cbFormat - kSequenceHeaderAt)
            return false;
        // In this block H.264 parameter sets stand behind 2-byte lengths and need start codes; the
        // other codecs get their sequence header unchanged.
        if (h264)
            return AppendLengthPrefixedSets(block + kSequenceHeaderAt, count, out);
        out.assign(block + kSequenceHeaderAt, block + kSequenceHeaderAt + count);
        return true;
    }
    // A size field below the fixed header size, zero included, is raised to it, so the tail cannot
    // begin inside the header. With the header at 48 and a size of 40, the tail starts at byte 88.
    const uint32_t headerSize = std::max(LE::U32(header + Bih::Size), Bih::kSize);
    if (headerSize > type.cbFormat - headerAt)
        return false;
    const uint32_t tail = headerAt + headerSize;
    if (type.subtype == DecoderCorrection::AvcSubtype) {
        if (type.cbFormat - tail < DecoderCorrection::kSetupRecordSize)
            return false;
        // The record's first word is an offset from the start of the whole format block, not from
        // the tail; the second is the byte count of the sets.
        const uint32_t setsAt = LE::U32(block + tail);
        const uint32_t count = LE::U32(block + tail + 4);
        // The offset is tested first, because the second subtraction would wrap if it lay past the
        // block.
        if (setsAt > type.cbFormat || count > type.cbFormat - setsAt)
            return false;
        return AppendLengthPrefixedSets(block + setsAt, count, out);
    }
    // Everything behind the bitmap header counts as set-up data; a block that ends there leaves
    // the output empty.
    out.assign(block + tail, block + type.cbFormat);
    return true;
}

bool AudioSetupData(const MediaTypeRecord& type, std::vector<uint8_t>& out)
{
    out.clear();
    uint32_t extra = 0;
    const uint8_t* wave = WaveFormatOf(type, &extra);
    if (!wave)
        return false;
    // The record is recognised by its content, not by the subtype: the word at 8 must be all ones
    // and the word at 4 must count the bytes behind the record. With a 2-byte configuration that
    // count is 2. The size test comes first, so that a shorter block is not read as a record.
    const uint8_t* bytes = wave + Wfx::kSize;
    // A corrected AAC block has the device's set-up record ahead of the AudioSpecificConfig.
    if (extra >= DecoderCorrection::kSetupRecordSize && LE::U32(bytes + 8) == 0xFFFFFFFF
        && LE::U32(bytes + 4) == extra - DecoderCorrection::kSetupRecordSize) {
        bytes += DecoderCorrection::kSetupRecordSize;
        extra -= DecoderCorrection::kSetupRecordSize;
    }
    out.assign(bytes, bytes + extra);
    return true;
}


// What a decoder filter shares between its pins' calls, guarded by the decoding mutex. A non-null
// context means that the codec is open.
struct LibavDecoderState {
    std::mutex decoding;
    // Set from the connected input type; the codec opens on the first packet, so that a graph
    // built only to learn whether a type decodes loads no codec library.
    std::optional<LibavDecoderFilter::Setup> setup;
    // Holds the functions that free the three objects below, so it must outlive them. It stays
    // loaded after Free, ready for the next connection.
    std::unique_ptr<LibavCodecLibrary> libav;
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // These flags limit each message to one per configured stream; Configure clears them. The last
    // one also keeps OpenCodec from trying again on every packet.
    bool reportedBadPacket = false;
    bool reportedBrokenFrame = false;
    bool reportedNoCodec = false;

    void Free()
    {
        // Without the library none of the objects was ever allocated. The free functions accept
        // null and set the pointers to null, so calling this twice releases nothing twice.
        if (!libav)
            return;
        libav->avcodec_free_context(&context);
        libav->av_frame_free(&frame);
        libav->av_packet_free(&packet);
    }
};

// ---- pins --------------------------------------------------------------------------------

LibavDecoderInput::LibavDecoderInput(LibavDecoderFilter* filter, std::recursive_mutex& lock)
    : BaseInputPin(filter, lock, u"In", PinDirection::Input)
    , owner_(filter)
{
}

HRESULT LibavDecoderInput::CheckMediaType(const MediaTypeRecord* type)
{
    // Without the library the first packet would fail: the type is refused now, so that nobody is
    // told it plays.
    return type && owner_->TakesInput(*type) && LibavCodecLibrary::CanBeFound() ? Hr::Ok : Hr::Fail;
}

HRESULT LibavDecoderInput::GetMediaType(int32_t position, MediaTypeRecord*)
{
    // The input proposes no types of its own; the connecting output pin has to bring one.
    return position < 0 ? Hr::Fail : Hr::NoMoreItems;
}

HRESULT LibavDecoderInput::CompleteConnect(IPin* receivePin)
{
    const HRESULT result = BaseInputPin::CompleteConnect(receivePin);
    if (Failed(result))
        return result;
    // CheckMediaType looks only at the subtype and the header's presence. The whole format block
    // is read here, so a broken one fails the connection.
    return owner_->Configure(connectionType()) ? Hr::Ok : Hr::Fail;
}

HRESULT LibavDecoderInput::BreakConnect()
{
    // Frees the codec under the decoding mutex. A Decode that is waiting downstream at that moment
    // finds the context null afterwards and stops.
    owner_->Close();
    return BaseInputPin::BreakConnect();
}

HRESULT LibavDecoderInput::Receive(IMediaSample* sample)
{
    const HRESULT checked = BaseInputPin::Receive(sample);
    // Any result but Ok ends here, success codes such as Hr::False included, so a sample the base
    // did not accept is not decoded.
    if (checked != Hr::Ok)
        return checked;
    uint8_t* data = nullptr;
    sample->GetPointer(&data);
    ReferenceTime start = 0;
    ReferenceTime end = 0;
    // A sample with a start but no stop time answers NoStopTime, which is a success code, so its
    // start is still used. The end is not needed.
    const HRESULT timed = sample->GetTime(&start, &end);
    return owner_->Decode(data, sample->GetActualDataLength(), Succeeded(timed) ? &start : nullptr);
}

HRESULT LibavDecoderInput::EndOfStream()
{
    // Sending no data drains the codec, so frames it still holds are delivered ahead of the end of
    // stream.
    owner_->Decode(nullptr, 0, nullptr);
    return owner_->output_.DeliverEndOfStream();
}

HRESULT LibavDecoderInput::BeginFlush()
{
    BaseInputPin::BeginFlush();
    return owner_->output_.DeliverBeginFlush();
}

HRESULT LibavDecoderInput::EndFlush()
{
    // Empties the codec before the end of the flush is passed on, so that frames from before it do
    // not come out later. It also lets a drained codec take packets again.
    owner_->Flush();
    BaseInputPin::EndFlush();
    return owner_->output_.DeliverEndFlush();
}

HRESULT LibavDecoderInput::NewSegment(ReferenceTime start, ReferenceTime stop, double rate)
{
    BaseInputPin::NewSegment(start, stop, rate);
    return owner_->output_.DeliverNewSegment(start, stop, rate);
}

LibavDecoderOutput::LibavDecoderOutput(LibavDecoderFilter* filter, std::recursive_mutex& lock)
    : BaseOutputPin(filter, lock, u"Out", PinDirection::Output)
    , owner_(filter)
{
}

HRESULT LibavDecoderOutput::GetMediaType(int32_t position, MediaTypeRecord* type)
{
    if (position < 0 || !type)
        return Hr::Fail;
    // There is a single output type, and its size or sample rate is known only once the input is
    // connected.
    if (position > 0 || !owner_->IsConfigured())
        return Hr::NoMoreItems;
    return owner_->MakeOutputType(type) ? Hr::Ok : Hr::Fail;
}

HRESULT LibavDecoderOutput::CheckMediaType(const MediaTypeRecord* type)
{
    OwnedMediaType offered;
    if (!type || !owner_->IsConfigured() || !owner_->MakeOutputType(offered.get()))
        return Hr::Fail;
    // The decoder converts to no other size or layout, so a proposed type has to equal its own.
    return EqualMediaTypes(offered.record(), *type) ? Hr::Ok : Hr::Fail;
}

HRESULT LibavDecoderOutput::DecideBufferSize(IMemAllocator* allocator, AllocatorProperties* request)
{
    const int32_t outputSize = owner_->OutputSize();
    if (!allocator || !request || outputSize <= 0)
        return Hr::Fail;
    // The request is only ever raised. An empty request for a 640 x 480 picture becomes one buffer
    // of 307,200 + 2 * 76,800 = 460,800 bytes.
    request->buffers = std::max(request->buffers, 1);
    request->bufferSize = std::max(request->bufferSize, outputSize);
    AllocatorProperties actual;
    return allocator->SetProperties(request, &actual);
}

// ---- decoding ----------------------------------------------------------------------------

LibavDecoderFilter::LibavDecoderFilter(const char16_t* name, const Guid& classId)
    : BaseFilter(name, lock_, classId)
    , input_(this, lock_)
    , output_(this, lock_)
    , state_(std::make_unique<LibavDecoderState>())
{
}

LibavDecoderFilter::~LibavDecoderFilter()
{
    // LibavDecoderState has no destructor that frees the codec objects, so without this call they
    // would leak.
    Close();
}

BasePin* LibavDecoderFilter::GetPin(int32_t n)
{
    return n == 0 ? static_cast<BasePin*>(&input_) : n == 1 ? static_cast<BasePin*>(&output_) : nullptr;
}

bool LibavDecoderFilter::Configure(const MediaTypeRecord& type)
{
    // Drops the previous stream first, so a type that cannot be read leaves the filter
    // unconfigured instead of running on the old setup.
    Close();
    Setup setup;
    if (!ReadInputType(type, setup)) {
        LogLine(u"LibavDecoderFilter: the input type's format block is broken");
        return false;
    }
    std::lock_guard guard(state_->decoding);
    state_->setup = std::move(setup);
    state_->reportedBadPacket = false;
    state_->reportedBrokenFrame = false;
    state_->reportedNoCodec = false;
    return true;
}

// The caller must hold the decoding mutex. Returns at once when the codec is open; after a failure
// it keeps answering false until Configure runs again.
bool LibavDecoderFilter::OpenCodec()
{
    LibavDecoderState& state = *state_;
    if (state.context)
        return true;
    if (!state.setup || state.reportedNoCodec)
        return false;
    if (!state.libav)
        state.libav = LibavCodecLibrary::Open();
    if (state.libav) {
        const LibavCodecLibrary& libav = *state.libav;
        const Setup& setup = *state.setup;
        const AVCodec* codec = libav.avcodec_find_decoder(AVCodecID(setup.codec));
        state.frame = libav.av_frame_alloc();
        state.packet = libav.av_packet_alloc();
        state.context = libav.avcodec_alloc_context3(nullptr);
        // The allocations are tested together; if one failed, Free below releases those that
        // succeeded.
        if (codec && state.context && state.frame && state.packet) {
            // With one thread the codec decodes inside the caller's call, with no worker threads
            // and none of the delay frame threading adds.
            state.context->thread_count = 1;
            state.context->pkt_timebase = kTicks;
            // The subclass's parameters and the extra data have to be in the context before
            // avcodec_open2, which reads them.
            SetParameters(libav, state.context);
            if (!setup.extraData.empty()) {
                // Must come from libav's allocator, because the context frees it. The zeroed
                // padding is there since bitstream readers may run past the last byte.
                state.context->extradata = static_cast<uint8_t*>(
                    libav.av_mallocz(setup.extraData.size() + AV_INPUT_BUFFER_PADDING_SIZE));
                if (state.context->extradata) {
                    std::copy(setup.extraData.begin(), setup.extraData.end(), state.context->extradata);
                    state.context->extradata_size = static_cast<int>(setup.extraData.size());
                }
            }
            if (libav.avcodec_open2(state.context, codec, nullptr) >= 0)
                return true;
        }
        state.Free();
    }
    // Reached when the library did not load as well as when the codec did not open.
    state.reportedNoCodec = true;
    LogLine(u"LibavDecoderFilter: libavcodec has no decoder for the stream; its packets are dropped");
    return false;
}

void LibavDecoderFilter::Close()
{
    std::lock_guard guard(state_->decoding);
    // The codec goes before the setup, both under one lock, so that no Decode sees an open codec
    // without its setup.
    state_->Free();
    state_->setup.reset();
}

bool LibavDecoderFilter::IsConfigured()
{
    std::lock_guard guard(state_->decoding);
    return state_->setup.has_value();
}

int32_t LibavDecoderFilter::OutputSize()
{
    std::lock_guard guard(state_->decoding);
    return state_->setup ? state_->setup->outputSize : 0;
}

void LibavDecoderFilter::Flush()
{
    std::lock_guard guard(state_->decoding);
    // Before the first packet there is no codec and nothing to flush.
    if (state_->context)
        state_->libav->avcodec_flush_buffers(state_->context);
}

void LibavDecoderFilter::ReportBrokenFrame()
{
    // The exchange returns the old value, so only the first broken frame is logged.
    if (!std::exchange(state_->reportedBrokenFrame, true))
        LogLine(u"LibavDecoderFilter: a broken frame is dropped; later ones of this stream are too");
}

HRESULT LibavDecoderFilter::Decode(const uint8_t* data, int32_t size, const ReferenceTime* start)
{
    // A unique_lock, since the mutex has to be let go and taken again inside the loop.
    std::unique_lock guard(state_->decoding);
    LibavDecoderState& state = *state_;
    if (!OpenCodec())
        return Hr::Fail;
    const LibavCodecLibrary& libav = *state.libav;
    // Stays null when there is no data, which tells libavcodec to drain.
    AVPacket* packet = nullptr;
    if (data && size > 0) {
        // libavcodec reads a little past a packet's end: the packet gets its own padded copy.
        if (libav.av_new_packet(state.packet, size) < 0)
            return Hr::OutOfMemory;
        std::copy(data, data + size, state.packet->data);
        state.packet->pts = start ? *start : AV_NOPTS_VALUE;
        packet = state.packet;
    }
    const int sent = libav.avcodec_send_packet(state.context, packet);
    // The codec keeps its own reference to what it still needs, so the packet can be emptied for
    // reuse whether or not it was accepted.
    if (packet)
        libav.av_packet_unref(state.packet);
    // AVERROR_EOF means that the codec is already draining, as on a second end of stream, so it
    // does not count as a bad packet. Real refusals still answer Ok, so that one damaged packet
    // does not stop the source.
    if (sent < 0 && sent != AVERROR_EOF) {
        if (!std::exchange(state.reportedBadPacket, true))
            LogLine(u"LibavDecoderFilter: the decoder refused a packet; broken packets of this stream are dropped");
        return Hr::Ok;
    }
    // One packet may yield no frame, one or several. Reading until the codec has no more also
    // makes room for the next packet.
    while (libav.avcodec_receive_frame(state.context, state.frame) >= 0) {
        AVFrame* frame = state.frame;
        if (frame->decode_error_flags || (frame->flags & AV_FRAME_FLAG_CORRUPT)) {
            ReportBrokenFrame();
            libav.av_frame_unref(frame);
            continue;
        }
        ComPtr<IMediaSample> out;
        // Getting a buffer can wait for downstream to return one. Close and Flush need this mutex
        // and would hang for as long if it were held.
        guard.unlock();
        const HRESULT got = output_.GetDeliveryBuffer(out.Receive(), nullptr, nullptr, 0);
        guard.lock();
        // A disconnect meanwhile closed the codec and its frame with it.
        if (!state.context)
            break;
        const bool written = Succeeded(got) && out && WriteFrame(*frame, out.get());
        // The pixels or samples have been copied by now, so the frame is emptied for the next
        // round, written or not.
        libav.av_frame_unref(frame);
        if (!written)
            continue;
        guard.unlock();
        output_.Deliver(out.get());
        // Our reference is dropped before locking, so whatever the release sets off does not run
        // under the mutex.
        out = nullptr;
        guard.lock();
        // The delivery ran unlocked too, so the codec may have been closed during it.
        if (!state.context)
            break;
    }
    return Hr::Ok;
}

// ---- video -------------------------------------------------------------------------------

LibavVideoDecoder::LibavVideoDecoder()
    : LibavDecoderFilter(u"Video Decoder", kClassId)
{
}

FilterRegistration LibavVideoDecoder::Registration()
{
    return DecoderRegistration<LibavVideoDecoder>(u"Video Decoder", MediaGuids::MajorVideo, kVideoCodecs);
}

bool LibavVideoDecoder::TakesInput(const MediaTypeRecord& type)
{
    uint32_t at = 0;
    return CodecOf(kVideoCodecs, MediaGuids::MajorVideo, type) && BitmapHeaderOf(type, &at);
}

bool LibavVideoDecoder::ReadInputType(const MediaTypeRecord& type, Setup& setup)
{
    const CodecChoice* choice = CodecOf(kVideoCodecs, MediaGuids::MajorVideo, type);
    uint32_t at = 0;
    const uint8_t* header = BitmapHeaderOf(type, &at);
    if (!choice || !header || !VideoSetupData(type, choice->codec == AV_CODEC_ID_H264, setup.extraData))
        return false;
    const int32_t width = LE::I32(header + Bih::Width);
    const int32_t height = LE::I32(header + Bih::Height);
    // Widened before abs, because the absolute value of -2,147,483,648 does not fit in 32 bits.
    if (!CheckPictureSize("LibavVideoDecoder", std::abs(int64_t(width)), height))
        return false;
    width_ = std::abs(width);
    // A negative height marks a top-down picture in a bitmap header; only the magnitude matters
    // here.
    height_ = std::abs(height);
    // The frame time stands at the same offset in VIDEOINFOHEADER and VIDEOINFOHEADER2, so one
    // read serves all accepted format blocks. At 25 pictures a second it is 400,000.
    frameDuration_ = LE::I64(type.pbFormat + Vih::AvgTimePerFrame);
    setup.codec = choice->codec;
    // FrameSize follows from the width and height, so they have to be set before this.
    setup.outputSize = FrameSize();
    return true;
}

void LibavVideoDecoder::SetParameters(const LibavCodecLibrary&, AVCodecContext* context)
{
    context->width = width_;
    context->height = height_;
}

bool LibavVideoDecoder::MakeOutputType(MediaTypeRecord* type)
{
    std::vector<uint8_t> block(Vih::kHeaderAt + Bih::kSize, 0);
    LE::Put64(&block[Vih::AvgTimePerFrame], frameDuration_);
    uint8_t* header = &block[Vih::kHeaderAt];
    LE::Put32(header + Bih::Size, Bih::kSize);
    LE::Put32(header + Bih::Width, uint32_t(width_));
    LE::Put32(header + Bih::Height, uint32_t(height_));
    LE::Put16(header + Bih::Planes, 1);
    // Each pixel has 8 bits of Y, and each 2 x 2 group shares one V and one U byte: 8 + 2 + 2 = 12
    // bits.
    LE::Put16(header + Bih::BitCount, 12);
    LE::Put32(header + Bih::Compression, FourCC("YV12"));
    LE::Put32(header + Bih::SizeImage, uint32_t(FrameSize()));
    MediaTypeRecord record {};
    record.majortype = MediaGuids::MajorVideo;
    record.subtype = MediaGuids::SubtypeYV12;
    record.formattype = MediaGuids::FormatVideoInfo;
    record.bFixedSizeSamples = 1;
    record.lSampleSize = uint32_t(FrameSize());
    record.cbFormat = uint32_t(block.size());
    // Borrows the local block, which ends with this method, so the record is passed through
    // CopyMediaType and not assigned.
    record.pbFormat = block.data();
    return CopyMediaType(type, &record);
}

bool LibavVideoDecoder::WriteFrame(const AVFrame& frame, IMediaSample* sample)
{
    // Both formats have the same three-plane 4:2:0 layout. Size changes inside the stream are
    // dropped, because the output type and its buffers were fixed at connection.
    if ((frame.format != AV_PIX_FMT_YUV420P && frame.format != AV_PIX_FMT_YUVJ420P) || frame.width != width_
        || frame.height != height_) {
        ReportBrokenFrame();
        return false;
    }
    uint8_t* to = nullptr;
    sample->GetPointer(&to);
    if (!to || sample->GetSize() < FrameSize())
        return false;
    // YV12: the Y plane, then V, then U.
    const auto copyPlane = [&](const uint8_t* from, int linesize, int32_t width, int32_t height) {
        // Source rows may carry padding while output rows are packed. With a width of 720 and a
        // linesize of 768, row 1 is read at 768 and written at 720. The write pointer runs on from
        // one plane to the next.
        for (int32_t row = 0; row < height; ++row, to += width)
            std::copy(from + ptrdiff_t(row) * linesize, from + ptrdiff_t(row) * linesize + width, to);
    };
    copyPlane(frame.data[0], frame.linesize[0], width_, height_);
    // libavcodec orders the planes Y, U, V, so plane 2 has to go ahead of plane 1.
    copyPlane(frame.data[2], frame.linesize[2], ChromaWidth(), ChromaHeight());
    copyPlane(frame.data[1], frame.linesize[1], ChromaWidth(), ChromaHeight());
    sample->SetActualDataLength(FrameSize());
    sample->SetSyncPoint(true);
    if (frame.best_effort_timestamp != AV_NOPTS_VALUE) {
        const ReferenceTime start = frame.best_effort_timestamp;
        // At least one tick long, so that the end lies after the start even without a frame time:
        // 800,000 with a duration of 0 ends at 800,001.
        const ReferenceTime end = start + std::max<int64_t>(frameDuration_, 1);
        sample->SetTime(&start, &end);
    }
    return true;
}

// ---- audio -------------------------------------------------------------------------------

LibavAudioDecoder::LibavAudioDecoder()
    : LibavDecoderFilter(u"Audio Decoder", kClassId)
{
}

FilterRegistration LibavAudioDecoder::Registration()
{
    return DecoderRegistration<LibavAudioDecoder>(u"Audio Decoder", MediaGuids::MajorAudio, kAudioCodecs);
}

bool LibavAudioDecoder::TakesInput(const MediaTypeRecord& type)
{
    uint32_t extra = 0;
    return CodecOf(kAudioCodecs, MediaGuids::MajorAudio, type) && WaveFormatOf(type, &extra);
}

bool LibavAudioDecoder::ReadInputType(const MediaTypeRecord& type, Setup& setup)
{
    const CodecChoice* choice = CodecOf(kAudioCodecs, MediaGuids::MajorAudio, type);
    uint32_t extra = 0;
    const uint8_t* wave = WaveFormatOf(type, &extra);
    if (!choice || !wave)
        return false;
    channels_ = LE::U16(wave + Wfx::Channels);
    rate_ = LE::I32(wave + Wfx::SamplesPerSec);
    // The limits also keep later products within 32 bits: at most 4 * 2048 * 8 * 2 = 131,072 bytes
    // a buffer and 192,000 * 8 * 2 = 3,072,000 bytes a second.
    if (channels_ <= 0 || channels_ > 8 || rate_ <= 0 || rate_ > 192'000)
        return false;
    if (!AudioSetupData(type, setup.extraData))
        return false;
    setup.codec = choice->codec;
    // The longest frame of these codecs is 2,048 samples a channel; room for four.
    setup.outputSize = 4 * 2048 * channels_ * 2;
    return true;
}

void LibavAudioDecoder::SetParameters(const LibavCodecLibrary& libav, AVCodecContext* context)
{
    context->sample_rate = rate_;
    libav.av_channel_layout_default(&context->ch_layout, channels_);
}

bool LibavAudioDecoder::MakeOutputType(MediaTypeRecord* type)
{
    std::vector<uint8_t> wave(Wfx::kSize, 0);
    LE::Put16(&wave[Wfx::FormatTag], kWaveTagPcm);
    LE::Put16(&wave[Wfx::Channels], uint16_t(channels_));
    LE::Put32(&wave[Wfx::SamplesPerSec], uint32_t(rate_));
    // Two bytes per channel: 48,000 Hz stereo gives 192,000 bytes a second and a block of 4 bytes.
    LE::Put32(&wave[Wfx::AvgBytesPerSec], uint32_t(rate_ * channels_ * 2));
    LE::Put16(&wave[Wfx::BlockAlign], uint16_t(channels_ * 2));
    LE::Put16(&wave[Wfx::BitsPerSample], 16);
    MediaTypeRecord record {};
    record.majortype = MediaGuids::MajorAudio;
    record.subtype = MediaGuids::SubtypePCM;
    record.formattype = MediaGuids::FormatWaveFormatEx;
    record.bFixedSizeSamples = 1;
    record.lSampleSize = uint32_t(channels_ * 2);
    record.cbFormat = uint32_t(wave.size());
    record.pbFormat = wave.data();
    return CopyMediaType(type, &record);
}

bool LibavAudioDecoder::WriteFrame(const AVFrame& frame, IMediaSample* sample)
{
    const int32_t samples = frame.nb_samples;
    // The output type was fixed at connection, so a frame with another channel count or rate
    // cannot be delivered under it.
    if (frame.ch_layout.nb_channels != channels_ || frame.sample_rate != rate_ || samples < 0) {
        ReportBrokenFrame();
        return false;
    }
    uint8_t* to = nullptr;
    sample->GetPointer(&to);
    const int32_t bytes = samples * channels_ * 2;
    if (!to || sample->GetSize() < bytes)
        return false;
    const auto format = AVSampleFormat(frame.format);
    const bool planar = format == AV_SAMPLE_FMT_FLTP || format == AV_SAMPLE_FMT_S16P || format == AV_SAMPLE_FMT_S32P;
    for (int32_t n = 0; n < samples; ++n) {
        for (int32_t channel = 0; channel < channels_; ++channel) {
            const int32_t plane = planar ? channel : 0;
            // Planar formats keep one plane per channel; packed ones interleave all channels in
            // plane 0. For stereo, sample 3 of channel 1 is plane 1 index 3 or plane 0 index 7,
            // and goes to output byte 14 either way.
            const int32_t index = planar ? n : n * channels_ + channel;
            int16_t value = 0;
            switch (format) {
            case AV_SAMPLE_FMT_FLT:
            case AV_SAMPLE_FMT_FLTP:
                value = ToSample16(reinterpret_cast<const float*>(frame.extended_data[plane])[index]);
                break;
            case AV_SAMPLE_FMT_S16:
            case AV_SAMPLE_FMT_S16P:
                value = reinterpret_cast<const int16_t*>(frame.extended_data[plane])[index];
                break;
            case AV_SAMPLE_FMT_S32:
            case AV_SAMPLE_FMT_S32P:
                // Keeps the upper half, so 0x12345678 becomes 0x1234.
                value = int16_t(reinterpret_cast<const int32_t*>(frame.extended_data[plane])[index] >> 16);
                break;
            default:
                // Another sample format is met on the first value, before anything is written, and
                // the whole frame is dropped.
                ReportBrokenFrame();
                return false;
            }
            LE::Put16(to + 2 * (n * channels_ + channel), uint16_t(value));
        }
    }
    sample->SetActualDataLength(bytes);
    sample->SetSyncPoint(true);
    if (frame.best_effort_timestamp != AV_NOPTS_VALUE) {
        const ReferenceTime start = frame.best_effort_timestamp;
        // Multiplied in 64 bits: 1,024 samples give 10,240,000,000, too large for 32. At 48,000 Hz
        // the frame lasts 213,333 ticks.
        const ReferenceTime end = start + int64_t(samples) * 10'000'000 / rate_;
        sample->SetTime(&start, &end);
    }
    return true;
}

} // namespace quellar
