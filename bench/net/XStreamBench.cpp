// Splitting a 64 MiB type2 X-stream (H.264-sized video packets at 25 fps and 10 ms PCM chunks)
// from memory into receivers that drop every sample, beside libavformat reading the same packets
// from a Matroska file in memory with av_read_frame. The goal is ours/peer at most 1.5.
#include "bench/support/BenchServices.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "media/MediaClasses.h"
#include "media/stage/MediaStageInterfaces.h"
#include "media/stage/XStreamInterfaces.h"
#include "net/NetClasses.h"
#include "net/common/ByteOrder.h"
#include "net/xstream/XStreamFormat.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

using namespace quellar;

namespace {

// A floor for the payload, not its exact size: generation checks the total only before each 10 ms
// step, so it can overshoot by up to one video packet and one PCM chunk. The peer's completeness
// check relies on the payload being at least this large.
constexpr size_t kTotalBytes = 64 << 20;
constexpr Ticks kMs = 10'000;

struct Packet {
    uint32_t stream; // 1 video, 2 audio
    int64_t ms;
    uint32_t flags;
    std::vector<uint8_t> data;
};

// Video packets of 8 to 40 KB every 40 ms (a key frame each second), PCM 1764 bytes every 10 ms.
const std::vector<Packet>& Packets()
{
    // Built once on the first call and then shared, so both benchmarks carry identical packets.
    // The fixed seed repeats the same sizes and bytes in every run, and both callers reach this
    // before their timed loops.
    static const std::vector<Packet> packets = [] {
        std::vector<Packet> made;
        std::mt19937 random(7);
        size_t total = 0;
        for (int64_t ms = 0; total < kTotalBytes; ms += 10) {
            if (ms % 40 == 0) {
                const size_t size = 8'000 + random() % 32'000;
                // 1000 is a multiple of 40, so every full second lands on a video step and each
                // 25th video packet is a key frame.
                Packet video {1, ms, ms % 1000 == 0 ? SampleFlags::SyncPoint : 0u, std::vector<uint8_t>(size)};
                // One Annex B slice NAL unit without zero bytes, which Matroska stores whole.
                for (auto& b : video.data)
                    b = uint8_t(1 + random() % 255);
                // Overwrites the first five random bytes with a start code and a NAL header. The
                // low five bits of 0x65 give type 5, an IDR slice, and those of 0x41 give type 1,
                // a non-IDR slice, so the header agrees with the flag.
                const uint8_t start[] = {0, 0, 0, 1, uint8_t(video.flags ? 0x65 : 0x41)};
                std::copy(std::begin(start), std::end(start), video.data.begin());
                total += size;
                made.push_back(std::move(video));
            }
            // 10 ms at 44100 Hz is 441 frames of 4 bytes, hence 1764. The `| 1` keeps the fill
            // byte odd and so never zero: ms 2560 would truncate to 0 but gives 1.
            made.push_back({2, ms, 0, std::vector<uint8_t>(1764, uint8_t(ms | 1))});
            total += 1764;
        }
        return made;
    }();
    return packets;
}

void RegisterMore(ClassRegistry& registry)
{
    RegisterMediaClasses(registry);
    RegisterNetClasses(registry);
}

QuellarPtr<MediaTypeInterface> VideoType()
{
    // Laid out as a little-endian BITMAPINFOHEADER: size, width, height, planes, bit count,
    // compression. The fields after the FourCC stay zero.
    uint8_t header[40] = {};
    StoreLE32(header, 40);
    StoreLE32(header + 4, 640);
    StoreLE32(header + 8, 360);
    StoreLE16(header + 12, 1);
    StoreLE16(header + 14, 24);
    StoreLE32(header + 16, FourCC("H264"));
    QuellarPtr<MediaTypeInterface> type;
    Create<DSTypeConstructorInterface>()->NewVideoTypeFromHeader(type, 0, header, 0, 0);
    return type;
}

QuellarPtr<MediaTypeInterface> PcmType()
{
    // A WAVEFORMATEX for PCM whose fields must agree: 2 channels of 16 bits make a block of 4
    // bytes, and 44100 * 4 = 176400 bytes per second. The last two bytes, the extra size, stay
    // zero.
    uint8_t wave[18] = {};
    StoreLE16(wave, 1);
    StoreLE16(wave + 2, 2);
    StoreLE32(wave + 4, 44100);
    StoreLE32(wave + 8, 176400);
    StoreLE16(wave + 12, 4);
    StoreLE16(wave + 14, 16);
    QuellarPtr<MediaTypeInterface> type;
    Create<DSTypeConstructorInterface>()->NewAudioType(type, 4, wave, nullptr);
    return type;
}

class NullReceiver final
    : public ObjectBase
    , public MediaReceiverInterface {
public:
    // ObjectBase is listed first among the bases, so it is already constructed when its reference
    // block is handed to the interface.
    NullReceiver()
        : MediaReceiverInterface(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == MediaReceiverInterface::kId ? static_cast<MediaReceiverInterface*>(this) : nullptr;
    }
    ResultCode SetInputType(MediaFormatInterface*) override { return 0; }
    ResultCode Receive(const uint8_t* data, int32_t size, Ticks, uint32_t) override
    {
        // Only counts the size and keeps the pointer alive for the optimizer; the payload is never
        // read, so the receiver adds almost nothing to the measured time.
        bytes += size;
        benchmark::DoNotOptimize(data);
        return 0;
    }
    ResultCode Flush() override { return 0; }
    ResultCode Disconnect() override { return 0; }

    int64_t bytes = 0;
};

void BM_XStreamSplit_Type2(benchmark::State& state)
{
    EnsureBenchServices(RegisterMore);
    auto file = Create<DataBufferInterface>();
    {
        // Muxing happens once, outside the timed loop. The inner scope releases the muxer, after
        // its output is detached, while `file` lives on for the splitter.
        auto muxer = Create<XMuxerInterface>();
        muxer->SetFlags(XStreamFlags::Compressed | XStreamFlags::Type2);
        muxer->SetOutput(file.get());
        muxer->Start();
        muxer->AddStream(1, VideoType().get(), nullptr, 0, 0);
        muxer->AddStream(2, PcmType().get(), nullptr, 0, 0);
        muxer->BeginData();
        for (const Packet& p : Packets())
            muxer->WriteSample(p.stream, p.data.data(), int32_t(p.data.size()), p.ms * kMs, p.flags);
        muxer->Finish();
        muxer->SetOutput(nullptr);
    }
    auto receiver = QuellarPtr<NullReceiver>(new NullReceiver);
    int64_t split = 0;
    for (auto _ : state) {
        // Each pass starts from byte 0, wherever the muxer or the pass before left the position.
        QueryAs<SeekableStreamInterface>(file)->Seek(0);
        auto splitter = Create<XSplitterInterface>();
        if (splitter->Open(file.get()) < 0) {
            state.SkipWithError("open failed");
            return;
        }
        QuellarPtr<QuellarSmartArray> streams;
        splitter->GetStreams(streams);
        // Both streams feed the same receiver and are connected before the first ReadNext, so no
        // sample is read without a destination.
        for (int32_t i = 0; i < streams->Count(); ++i) {
            QuellarPtr<> stream;
            streams->GetAt(stream, i);
            QueryAs<MediaOutputConnectInterface>(stream)->ConnectOutput(receiver.get());
        }
        ResultCode result;
        // A negative result or 31 ends the pass. The body is empty because samples go to the
        // connected receiver during the call.
        while ((result = splitter->ReadNext(nullptr)) >= 0 && result != 31) {
        }
        // Counts the whole file, container overhead included, as the peer does with its own file.
        split += file->GetDataSize();
    }
    if (receiver->bytes == 0)
        state.SkipWithError("nothing was delivered");
    state.counters["bytes_per_second"] = benchmark::Counter(double(split), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_XStreamSplit_Type2)->Unit(benchmark::kMillisecond);

// A memory file for libavformat's I/O callbacks.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    int64_t position = 0;

    // Not const: the callback type of this libavformat takes a mutable buffer.
    static int Write(void* opaque, uint8_t* data, int size)
    {
        auto* file = static_cast<MemoryFile*>(opaque);
        // Grows only when the write passes the end, so a muxer that seeks back to patch earlier
        // bytes overwrites them in place. With 100 bytes and position 90, writing 20 resizes to
        // 110.
        if (file->bytes.size() < size_t(file->position) + size_t(size))
            file->bytes.resize(size_t(file->position) + size_t(size));
        std::memcpy(file->bytes.data() + file->position, data, size_t(size));
        file->position += size;
        return size;
    }
    static int Read(void* opaque, uint8_t* data, int size)
    {
        auto* file = static_cast<MemoryFile*>(opaque);
        const int64_t left = int64_t(file->bytes.size()) - file->position;
        // libavformat expects AVERROR_EOF at the end, not 0. Short reads are allowed: with 10
        // bytes left, a request for 64 returns 10 and the next call returns end of file.
        if (left <= 0)
            return AVERROR_EOF;
        const int count = int(std::min<int64_t>(left, size));
        std::memcpy(data, file->bytes.data() + file->position, size_t(count));
        file->position += count;
        return count;
    }
    static int64_t Seek(void* opaque, int64_t offset, int whence)
    {
        auto* file = static_cast<MemoryFile*>(opaque);
        // A size query must not move the position. Below, `& 3` strips flag bits such as
        // AVSEEK_FORCE from `whence` before it is compared.
        if (whence == AVSEEK_SIZE)
            return int64_t(file->bytes.size());
        const int64_t base = (whence & 3) == SEEK_CUR ? file->position : (whence & 3) == SEEK_END ? int64_t(file->bytes.size()) : 0;
        file->position = base + offset;
        return file->position;
    }
};

AVIOContext* MakeIo(MemoryFile& file, bool writing)
{
    constexpr int kBuffer = 64 << 10;
    // The buffer must come from av_malloc because libavformat may free or replace it. The context
    // keeps the address of `file`, which must therefore outlive it.
    auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
    return avio_alloc_context(buffer, kBuffer, writing ? 1 : 0, &file, writing ? nullptr : MemoryFile::Read,
        writing ? MemoryFile::Write : nullptr, MemoryFile::Seek);
}

void FreeIo(AVIOContext*& io)
{
    // Frees the context's current buffer, which may no longer be the one MakeIo allocated. It goes
    // first, since avio_context_free does not release it.
    av_freep(&io->buffer);
    avio_context_free(&io);
}

bool WriteMatroska(MemoryFile& file)
{
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "matroska", nullptr) < 0)
        return false;
    AVIOContext* io = MakeIo(file, true);
    out->pb = io;
    AVStream* video = avformat_new_stream(out, nullptr);
    video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    video->codecpar->codec_id = AV_CODEC_ID_H264;
    video->codecpar->width = 640;
    video->codecpar->height = 360;
    // Matroska wants the parameter sets of an H.264 track: x264's for 640x360 baseline.
    static constexpr uint8_t kParameterSets[] = {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1e, 0xd9, 0x00, 0xa0, 0x2f, 0xf9, 0x70,
        0x11, 0x00, 0x00, 0x03, 0x00, 0x01, 0x00, 0x00, 0x03, 0x00, 0x32, 0x0f, 0x16, 0x2e, 0x48, 0, 0, 0, 1, 0x68,
        0xcb, 0x83, 0xcb, 0x20};
    // The stream's parameters own this memory and free it with the context, so it must come from
    // av_malloc's family. The zeroed padding is required by libav's bit readers.
    video->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(sizeof kParameterSets + AV_INPUT_BUFFER_PADDING_SIZE));
    std::memcpy(video->codecpar->extradata, kParameterSets, sizeof kParameterSets);
    video->codecpar->extradata_size = int(sizeof kParameterSets);
    video->time_base = {1, 1000};
    AVStream* audio = avformat_new_stream(out, nullptr);
    audio->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    audio->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
    audio->codecpar->sample_rate = 44100;
    av_channel_layout_default(&audio->codecpar->ch_layout, 2);
    audio->time_base = {1, 1000};
    bool ok = avformat_write_header(out, nullptr) >= 0;
    AVPacket* packet = av_packet_alloc();
    for (const Packet& p : Packets()) {
        if (!ok)
            break;
        av_new_packet(packet, int(p.data.size()));
        std::memcpy(packet->data, p.data.data(), p.data.size());
        packet->stream_index = int(p.stream - 1);
        // The time base set above is only a hint that avformat_write_header may change, so
        // timestamps are rescaled to the stream's actual one. Stream ids start at 1, indexes at 0.
        packet->pts = packet->dts = av_rescale_q(p.ms, {1, 1000}, out->streams[p.stream - 1]->time_base);
        packet->flags = (p.flags & SampleFlags::SyncPoint) || p.stream == 2 ? AV_PKT_FLAG_KEY : 0;
        // av_write_frame does not interleave, which works because Packets() is already in time
        // order. It leaves the packet with the caller, hence the unref.
        ok = av_write_frame(out, packet) >= 0;
        av_packet_unref(packet);
    }
    // The trailer is written only after a successful header and packets, and before FreeIo, since
    // it still writes through `io`.
    ok = ok && av_write_trailer(out) >= 0;
    av_packet_free(&packet);
    FreeIo(io);
    avformat_free_context(out);
    return ok;
}

void BM_XStreamSplit_MatroskaPeer(benchmark::State& state)
{
    MemoryFile file;
    if (!WriteMatroska(file)) {
        state.SkipWithError("cannot write the Matroska file");
        return;
    }
    int64_t read = 0;
    for (auto _ : state) {
        file.position = 0;
        AVIOContext* io = MakeIo(file, false);
        AVFormatContext* in = avformat_alloc_context();
        // Setting pb before the open makes libavformat read through these callbacks, so no file
        // name is needed.
        in->pb = io;
        // On failure avformat_open_input frees the format context itself but not a caller's I/O
        // context, so only `io` is left to free.
        if (avformat_open_input(&in, nullptr, nullptr, nullptr) < 0) {
            FreeIo(io);
            state.SkipWithError("open failed");
            return;
        }
        AVPacket* packet = av_packet_alloc();
        int64_t bytes = 0;
        while (av_read_frame(in, packet) >= 0) {
            bytes += packet->size;
            benchmark::DoNotOptimize(packet->data);
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        // Closing leaves a caller-supplied I/O context alone, so it is freed separately and only
        // afterwards.
        avformat_close_input(&in);
        FreeIo(io);
        // The read loop ends alike on end of file and on error; this check keeps a pass that
        // stopped early from counting as a fast one.
        if (bytes < int64_t(kTotalBytes)) {
            state.SkipWithError("the peer read fewer payload bytes than were written");
            return;
        }
        read += int64_t(file.bytes.size());
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes_per_second"] = benchmark::Counter(double(read), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_XStreamSplit_MatroskaPeer)->Unit(benchmark::kMillisecond);

} // namespace
