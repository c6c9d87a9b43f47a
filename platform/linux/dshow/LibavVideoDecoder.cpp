/*
 * Decodes compressed video with libavcodec inside a DirectShow-style filter and delivers packed
 * YV12 pictures. Connecting the input pin opens the codec from the type's format block, which also
 * fixes the one output type and the buffer size, so the output pin has nothing to offer before
 * that. Receive then hands a sample to Decode, which sends it as a packet and delivers the
 * pictures that come out on the same thread. The decoding mutex guards the codec objects and is
 * released around calls into the downstream filter. A null context means the codec is closed, and
 * Decode looks at it again whenever it has retaken the mutex.
 */
#include "platform/linux/dshow/LibavVideoDecoder.h"

#include "kernel/log/KernelLog.h"
#include "media/types/FormatBlocks.h"
#include "platform/linux/dshow/DShowDecoderTypeCorrector.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace quellar {

using namespace dshow;

namespace {

struct CodecChoice {
    Guid subtype;
    AVCodecID codec;
};

constexpr Guid kMpeg1Payload = Guid::Make(0xE436EB81, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
constexpr Guid kMpeg2Video = Guid::Make(0xE06D8026, 0xDB46, 0x11CF, 0xB4, 0xD1, 0x00, 0x80, 0x5F, 0x6C, 0xBB, 0xEA);

// The first match decides the codec. Registration lists its input types from the same table, so a
// subtype added here is both registered and accepted.
const CodecChoice kCodecs[] = {
    {MediaGuids::SubtypeAVC1, AV_CODEC_ID_H264},
    {FourCCGuid(FourCC("H264")), AV_CODEC_ID_H264},
    {DecoderCorrection::AvcSubtype, AV_CODEC_ID_H264},
    {FourCCGuid(FourCC("MP4V")), AV_CODEC_ID_MPEG4},
    {FourCCGuid(FourCC("XVID")), AV_CODEC_ID_MPEG4},
    {FourCCGuid(FourCC("DIVX")), AV_CODEC_ID_MPEG4},
    {DecoderCorrection::Mpeg4Subtype, AV_CODEC_ID_MPEG4},
    {FourCCGuid(FourCC("DIV3")), AV_CODEC_ID_MSMPEG4V3},
    {FourCCGuid(FourCC("MP43")), AV_CODEC_ID_MSMPEG4V3},
    {kMpeg1Payload, AV_CODEC_ID_MPEG1VIDEO},
    {kMpeg2Video, AV_CODEC_ID_MPEG2VIDEO},
};

// MPEG2VIDEOINFO's sequence header after its VIDEOINFOHEADER2 and bitmap header.
constexpr uint32_t kSequenceHeaderSizeAt = 116;
// Between the byte count and the header lie three 4-byte fields: 116 + 4 + 12 = 132.
constexpr uint32_t kSequenceHeaderAt = 132;
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
// Sample times count 100 ns units, so with this time base a start time goes in as a pts unchanged
// and the frame's timestamp comes back in the same units.
constexpr AVRational kTicks = {1, 10'000'000};

const CodecChoice* CodecOf(const MediaTypeRecord& type)
{
    if (!(type.majortype == MediaGuids::MajorVideo))
        return nullptr;
    for (const CodecChoice& choice : kCodecs) {
        if (choice.subtype == type.subtype)
            return &choice;
    }
    return nullptr;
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
    // Past this check the whole bitmap header is readable, and callers can subtract the header's
    // position from cbFormat without wrapping.
    if (!type.pbFormat || type.cbFormat < *at + Bih::kSize)
        return nullptr;
    return type.pbFormat + *at;
}

// Parameter sets behind 2-byte big-endian lengths, as Annex B units; false when one runs past the bytes.
bool AppendLengthPrefixedSets(const uint8_t* sets, uint32_t count, std::vector<uint8_t>& out)
{
    // Example: 00 04 67 42 00 1E 00 02 68 CE gives a 4-byte and a 2-byte set, each behind a start
    // code, so 14 bytes in all. No bytes at all count as valid and add nothing.
    uint32_t at = 0;
    while (at + 2 <= count) {
        const uint32_t length = uint32_t(sets[at] << 8 | sets[at + 1]);
        at += 2;
        // The position never passes count here, so the subtraction cannot wrap. On false, out may
        // already hold the sets before the broken one, and the caller has to discard it.
        if (length > count - at)
            return false;
        out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
        out.insert(out.end(), sets + at, sets + at + length);
        at += length;
    }
    // A single byte left over is too short for a length, so the position stops before count and
    // the block counts as broken.
    return at == count;
}

// The codec's set-up data from the type's block: the sequence header of an MPEG-2 video block, the
// parameter sets a corrected AVC block's record points at, else whatever follows the bitmap header.
bool ExtraDataOf(const MediaTypeRecord& type, AVCodecID codec, std::vector<uint8_t>& out)
{
    uint32_t headerAt = 0;
    const uint8_t* header = BitmapHeaderOf(type, &headerAt);
    if (!header)
        return false;
    const uint8_t* block = type.pbFormat;
    if (type.formattype == MediaGuids::FormatMPEG2Video) {
        // A block that ends before the sequence header is accepted as having no set-up data.
        if (type.cbFormat < kSequenceHeaderAt)
            return true;
        const uint32_t count = LE::U32(block + kSequenceHeaderSizeAt);
        if (count > type.cbFormat - kSequenceHeaderAt)
            return false;
        // An H.264 type in this block keeps length-prefixed parameter sets where an MPEG-2 one has
        // its sequence header.
        if (codec == AV_CODEC_ID_H264)
            return AppendLengthPrefixedSets(block + kSequenceHeaderAt, count, out);
        out.assign(block + kSequenceHeaderAt, block + kSequenceHeaderAt + count);
        return true;
    }
    // A stated header size below the fixed part, zero for instance, is raised to it; a larger one
    // moves the start of the tail.
    const uint32_t headerSize = std::max(LE::U32(header + Bih::Size), Bih::kSize);
    if (headerSize > type.cbFormat - headerAt)
        return false;
    const uint32_t tail = headerAt + headerSize;
    if (type.subtype == DecoderCorrection::AvcSubtype) {
        if (type.cbFormat - tail < DecoderCorrection::kSetupRecordSize)
            return false;
        // The record's position is counted from the start of the format block, not from the
        // record.
        const uint32_t setsAt = LE::U32(block + tail);
        const uint32_t count = LE::U32(block + tail + 4);
        // Testing in two steps avoids a sum that could overflow. In a 200-byte block, sets at 180
        // may be 20 bytes long, but not 21.
        if (setsAt > type.cbFormat || count > type.cbFormat - setsAt)
            return false;
        return AppendLengthPrefixedSets(block + setsAt, count, out);
    }
    out.assign(block + tail, block + type.cbFormat);
    return true;
}

} // namespace

// The codec and what belongs to one opened stream. The libav objects are created and freed under
// the decoding mutex. The size and frame duration come from the input type and stay fixed until
// the next Open.
struct LibavVideoDecoderState {
    std::mutex decoding;
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int64_t frameDuration = 0;
    bool reportedBadPacket = false;
    bool reportedBrokenFrame = false;

    // Odd sizes round up, so the last column and row keep their chroma: 5x3 has 3x2 chroma planes
    // and a frame of 15 + 2 * 6 = 27 bytes.
    int32_t ChromaWidth() const { return (width + 1) / 2; }
    int32_t ChromaHeight() const { return (height + 1) / 2; }
    int32_t FrameSize() const { return width * height + 2 * ChromaWidth() * ChromaHeight(); }

    void Free()
    {
        // These calls accept a null object and set the pointer to null, so Free may run twice or
        // on a half-built state. Freeing the context also frees its extradata.
        avcodec_free_context(&context);
        av_frame_free(&frame);
        av_packet_free(&packet);
    }
};

// ---- pins --------------------------------------------------------------------------------

LibavVideoInput::LibavVideoInput(LibavVideoDecoder* filter, std::recursive_mutex& lock)
    : BaseInputPin(filter, lock, u"In", PinDirection::Input)
    , owner_(filter)
{
}

// Checks the subtype and the bitmap header only. The set-up data behind it is read in Open, so a
// type that passes here can still fail in CompleteConnect.
HRESULT LibavVideoInput::CheckMediaType(const MediaTypeRecord* type)
{
    uint32_t at = 0;
    return type && CodecOf(*type) && BitmapHeaderOf(*type, &at) ? Hr::Ok : Hr::Fail;
}

// The input has no preferred types to list; what may connect is up to CheckMediaType.
HRESULT LibavVideoInput::GetMediaType(int32_t position, MediaTypeRecord*)
{
    return position < 0 ? Hr::Fail : Hr::NoMoreItems;
}

HRESULT LibavVideoInput::CompleteConnect(IPin* receivePin)
{
    const HRESULT result = BaseInputPin::CompleteConnect(receivePin);
    if (Failed(result))
        return result;
    // The codec opens during the connection, because the output pin builds its type and buffer
    // size from the opened state.
    return owner_->Open(connectionType()) ? Hr::Ok : Hr::Fail;
}

HRESULT LibavVideoInput::BreakConnect()
{
    owner_->Close();
    return BaseInputPin::BreakConnect();
}

HRESULT LibavVideoInput::Receive(IMediaSample* sample)
{
    const HRESULT checked = BaseInputPin::Receive(sample);
    // Anything but Ok ends here, including success codes that tell the sender the sample was not
    // taken.
    if (checked != Hr::Ok)
        return checked;
    uint8_t* data = nullptr;
    sample->GetPointer(&data);
    ReferenceTime start = 0;
    ReferenceTime end = 0;
    const HRESULT timed = sample->GetTime(&start, &end);
    // A sample without a time passes null, so its packet carries no timestamp instead of a false
    // zero. The end time is not used.
    return owner_->Decode(data, sample->GetActualDataLength(), Succeeded(timed) ? &start : nullptr);
}

HRESULT LibavVideoInput::EndOfStream()
{
    // Codecs hold pictures back for reordering. The null packet brings them out, and they have to
    // go downstream before the end of the stream does.
    owner_->Decode(nullptr, 0, nullptr);
    return owner_->output_.DeliverEndOfStream();
}

HRESULT LibavVideoInput::BeginFlush()
{
    // The decoding mutex is not taken here, so this step does not wait for a packet being decoded.
    BaseInputPin::BeginFlush();
    return owner_->output_.DeliverBeginFlush();
}

HRESULT LibavVideoInput::EndFlush()
{
    // The codec is emptied before the pin leaves its flush, so no packet from after the flush
    // meets old reference pictures.
    owner_->Flush();
    BaseInputPin::EndFlush();
    return owner_->output_.DeliverEndFlush();
}

HRESULT LibavVideoInput::NewSegment(ReferenceTime start, ReferenceTime stop, double rate)
{
    BaseInputPin::NewSegment(start, stop, rate);
    return owner_->output_.DeliverNewSegment(start, stop, rate);
}

LibavVideoOutput::LibavVideoOutput(LibavVideoDecoder* filter, std::recursive_mutex& lock)
    : BaseOutputPin(filter, lock, u"Out", PinDirection::Output)
    , owner_(filter)
{
}

HRESULT LibavVideoOutput::GetMediaType(int32_t position, MediaTypeRecord* type)
{
    if (position < 0 || !type)
        return Hr::Fail;
    // There is one type, at position 0, and only while the input is connected.
    if (position > 0 || !owner_->input_.IsConnected())
        return Hr::NoMoreItems;
    return owner_->OutputType(type) ? Hr::Ok : Hr::Fail;
}

HRESULT LibavVideoOutput::CheckMediaType(const MediaTypeRecord* type)
{
    // The type is built anew from the current state for the comparison, so another picture size or
    // format is refused.
    OwnedMediaType offered;
    if (!type || !owner_->input_.IsConnected() || !owner_->OutputType(offered.get()))
        return Hr::Fail;
    return EqualMediaTypes(offered.record(), *type) ? Hr::Ok : Hr::Fail;
}

HRESULT LibavVideoOutput::DecideBufferSize(IMemAllocator* allocator, AllocatorProperties* request)
{
    if (!allocator || !request || !owner_->state_->context)
        return Hr::Fail;
    // The request is only ever raised: one buffer at least, and room for a whole picture. At
    // 1920x1080 that is 2,073,600 + 2 * 518,400 = 3,110,400 bytes.
    request->buffers = std::max(request->buffers, 1);
    request->bufferSize = std::max(request->bufferSize, owner_->state_->FrameSize());
    AllocatorProperties actual;
    return allocator->SetProperties(request, &actual);
}

// ---- filter ------------------------------------------------------------------------------

LibavVideoDecoder::LibavVideoDecoder()
    : BaseFilter(u"Video Decoder", lock_, kClassId)
    , input_(this, lock_)
    , output_(this, lock_)
    , state_(std::make_unique<LibavVideoDecoderState>())
{
}

LibavVideoDecoder::~LibavVideoDecoder()
{
    // The state has no destructor that frees the libav objects, so they must be freed here.
    Close();
}

BasePin* LibavVideoDecoder::GetPin(int32_t n)
{
    // Pin 0 is the input and pin 1 the output; other numbers give null.
    return n == 0 ? static_cast<BasePin*>(&input_) : n == 1 ? static_cast<BasePin*>(&output_) : nullptr;
}

FilterRegistration LibavVideoDecoder::Registration()
{
    FilterRegistration entry;
    entry.classId = kClassId;
    entry.friendlyName = u"Video Decoder";
    entry.merit = 0x600000;
    for (const CodecChoice& choice : kCodecs)
        entry.inputTypes.push_back({MediaGuids::MajorVideo, choice.subtype});
    entry.factory = []() -> IBaseFilter* { return new (std::nothrow) LibavVideoDecoder(); };
    return entry;
}

// Replaces any open codec with one for this type. On false the decoder stays closed, with a null
// context.
bool LibavVideoDecoder::Open(const MediaTypeRecord& type)
{
    Close();
    const CodecChoice* choice = CodecOf(type);
    uint32_t at = 0;
    const uint8_t* header = BitmapHeaderOf(type, &at);
    std::vector<uint8_t> extra;
    if (!choice || !header || !ExtraDataOf(type, choice->codec, extra)) {
        LogLine(u"LibavVideoDecoder: the input type's format block is broken");
        return false;
    }
    const AVCodec* codec = avcodec_find_decoder(choice->codec);
    std::lock_guard guard(state_->decoding);
    LibavVideoDecoderState& state = *state_;
    // A bitmap height can be negative to mark a top-down picture; only the size matters here.
    state.width = std::abs(LE::I32(header + Bih::Width));
    state.height = std::abs(LE::I32(header + Bih::Height));
    // The frame duration lies before the bitmap header, whose presence was checked, so it is
    // within the block.
    state.frameDuration = LE::I64(type.pbFormat + Vih::AvgTimePerFrame);
    // The upper limit also keeps FrameSize inside 32 bits: 8192x8192 needs 100,663,296 bytes.
    if (!codec || state.width <= 0 || state.height <= 0 || state.width > 8192 || state.height > 8192)
        return false;
    state.context = avcodec_alloc_context3(codec);
    state.frame = av_frame_alloc();
    state.packet = av_packet_alloc();
    if (!state.context || !state.frame || !state.packet) {
        state.Free();
        return false;
    }
    // With one thread, decoding stays on the calling thread and no frames are delayed for parallel
    // work.
    state.context->thread_count = 1;
    // MS-MPEG-4 v3 streams do not carry their picture size, so the codec needs it from the type.
    state.context->width = state.width;
    state.context->height = state.height;
    state.context->pkt_timebase = kTicks;
    if (!extra.empty()) {
        // libavcodec may read past the end of extradata, hence the zeroed padding. The memory must
        // come from libav's allocator because the context frees it.
        state.context->extradata = static_cast<uint8_t*>(av_mallocz(extra.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (state.context->extradata) {
            std::copy(extra.begin(), extra.end(), state.context->extradata);
            state.context->extradata_size = static_cast<int>(extra.size());
        }
    }
    if (avcodec_open2(state.context, codec, nullptr) < 0) {
        state.Free();
        return false;
    }
    // The log flags start afresh with each opened codec, so a new stream can report its first
    // fault.
    state.reportedBadPacket = false;
    state.reportedBrokenFrame = false;
    return true;
}

void LibavVideoDecoder::Close()
{
    // Waits until Decode releases the mutex. A Decode that is out in a downstream call finds the
    // null context when it returns.
    std::lock_guard guard(state_->decoding);
    state_->Free();
}

void LibavVideoDecoder::Flush()
{
    std::lock_guard guard(state_->decoding);
    // Besides dropping held pictures, this ends the drained state that EndOfStream leaves, in
    // which the codec takes no more packets.
    if (state_->context)
        avcodec_flush_buffers(state_->context);
}

// Builds the output type from the opened state; false while the codec is closed.
bool LibavVideoDecoder::OutputType(MediaTypeRecord* type)
{
    const LibavVideoDecoderState& state = *state_;
    if (!state.context)
        return false;
    std::vector<uint8_t> block(Vih::kHeaderAt + Bih::kSize, 0);
    LE::Put64(&block[Vih::AvgTimePerFrame], state.frameDuration);
    uint8_t* header = &block[Vih::kHeaderAt];
    LE::Put32(header + Bih::Size, Bih::kSize);
    LE::Put32(header + Bih::Width, uint32_t(state.width));
    LE::Put32(header + Bih::Height, uint32_t(state.height));
    LE::Put16(header + Bih::Planes, 1);
    // Eight bits of luma and two chroma samples shared by four pixels make 12 bits a pixel.
    LE::Put16(header + Bih::BitCount, 12);
    LE::Put32(header + Bih::Compression, FourCC("YV12"));
    LE::Put32(header + Bih::SizeImage, uint32_t(state.FrameSize()));
    MediaTypeRecord record {};
    record.majortype = MediaGuids::MajorVideo;
    record.subtype = MediaGuids::SubtypeYV12;
    record.formattype = MediaGuids::FormatVideoInfo;
    record.bFixedSizeSamples = 1;
    record.lSampleSize = uint32_t(state.FrameSize());
    record.cbFormat = uint32_t(block.size());
    // The record only borrows the local block, so it must not be used after this function returns.
    record.pbFormat = block.data();
    return CopyMediaType(type, &record);
}

// Decodes one packet, or drains on null data. The mutex is held except during the two downstream
// calls, so Close and Flush can run while a buffer is awaited or a picture is being delivered.
HRESULT LibavVideoDecoder::Decode(const uint8_t* data, int32_t size, const ReferenceTime* start)
{
    std::unique_lock guard(state_->decoding);
    LibavVideoDecoderState& state = *state_;
    if (!state.context)
        return Hr::Fail;
    AVPacket* packet = nullptr;
    if (data && size > 0) {
        // libavcodec reads a little past a packet's end: the packet gets its own padded copy.
        if (av_new_packet(state.packet, size) < 0)
            return Hr::OutOfMemory;
        std::copy(data, data + size, state.packet->data);
        state.packet->pts = start ? *start : AV_NOPTS_VALUE;
        packet = state.packet;
    }
    const int sent = avcodec_send_packet(state.context, packet);
    // libavcodec keeps its own reference to what it took, so the one packet object can be emptied
    // and used again at once.
    if (packet)
        av_packet_unref(state.packet);
    // End of file means the codec was drained and not flushed since; that is no broken packet. A
    // refused packet still returns Ok, so the sender goes on with the stream.
    if (sent < 0 && sent != AVERROR_EOF) {
        if (!std::exchange(state.reportedBadPacket, true))
            LogLine(u"LibavVideoDecoder: the decoder refused a packet; broken packets of this stream are dropped");
        return Hr::Ok;
    }
    // One packet can give no picture or several. The loop runs until the codec has none left,
    // which also makes room for the next packet.
    for (;;) {
        const int received = avcodec_receive_frame(state.context, state.frame);
        if (received < 0)
            break;
        AVFrame* frame = state.frame;
        // The output type and buffers are fixed at connection, so a picture of another size or
        // layout cannot be delivered. The two formats accepted share the same plane layout and
        // differ in colour range.
        const bool usable = (frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P)
            && frame->width == state.width && frame->height == state.height && !frame->decode_error_flags
            && !(frame->flags & AV_FRAME_FLAG_CORRUPT);
        if (!usable) {
            if (!std::exchange(state.reportedBrokenFrame, true))
                LogLine(u"LibavVideoDecoder: a broken picture is dropped; later ones of this stream are too");
            av_frame_unref(frame);
            continue;
        }
        ComPtr<IMediaSample> out;
        guard.unlock();
        // This can wait for the downstream filter to give a buffer back, so the mutex is not held
        // meanwhile.
        const HRESULT got = output_.GetDeliveryBuffer(out.Receive(), nullptr, nullptr, 0);
        guard.lock();
        // A disconnect meanwhile closed the codec and its frame with it.
        if (!state.context)
            break;
        // Without a large enough buffer only this picture is lost; the loop goes on to empty the
        // codec.
        if (Failed(got) || !out || out->GetSize() < state.FrameSize()) {
            av_frame_unref(frame);
            continue;
        }
        uint8_t* to = nullptr;
        out->GetPointer(&to);
        // YV12: the Y plane, then V, then U.
        const auto copyPlane = [&](const uint8_t* from, int linesize, int32_t width, int32_t height) {
            for (int32_t row = 0; row < height; ++row, to += width)
                std::copy(from + ptrdiff_t(row) * linesize, from + ptrdiff_t(row) * linesize + width, to);
        };
        copyPlane(frame->data[0], frame->linesize[0], state.width, state.height);
        // The frame stores U in plane 1 and V in plane 2, so plane 2 is copied first.
        copyPlane(frame->data[2], frame->linesize[2], state.ChromaWidth(), state.ChromaHeight());
        copyPlane(frame->data[1], frame->linesize[1], state.ChromaWidth(), state.ChromaHeight());
        out->SetActualDataLength(state.FrameSize());
        out->SetSyncPoint(true);
        const int64_t time = frame->best_effort_timestamp;
        if (time != AV_NOPTS_VALUE) {
            // The end is at least one tick after the start, even when the type gives no duration.
            // At 25 frames a second the duration is 400,000 ticks.
            const ReferenceTime end = time + std::max<int64_t>(state.frameDuration, 1);
            out->SetTime(&time, &end);
        }
        // The picture is already copied, so the frame is released while the mutex still protects
        // it.
        av_frame_unref(frame);
        guard.unlock();
        output_.Deliver(out.get());
        // Letting go of the sample before waiting for the mutex lets its buffer return to the
        // allocator sooner.
        out = nullptr;
        guard.lock();
        if (!state.context)
            break;
    }
    return Hr::Ok;
}

} // namespace quellar
