// Frames per second of whole-stream decoding by the MPEG-4 core, against ffmpeg's mpeg4, h263 and flv
// decoders through libavcodec on the same frames (one thread, once with its SIMD and once without).
// The streams are made by "tools/make-mpeg4-fixtures.sh bench" into build/bench-mpeg4; frames are in
// memory and every buffer is allocated before timing.

#include "codecs/mpeg4/Mpeg4DecoderCore.h"
#include "codecs/mpeg4/Mpeg4Pictures.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
}

#include <benchmark/benchmark.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace quellar {
namespace {

struct BenchStream {
    std::vector<std::vector<uint8_t>> packets;
};

BenchStream LoadStream(const std::string& name)
{
    const std::string base = std::string(QUELLAR_MPEG4_BENCH_DIR) + "/" + name;
    std::ifstream binary(base + ".bin", std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(binary)), std::istreambuf_iterator<char>());
    std::ifstream sizes(base + ".packets");
    BenchStream stream;
    std::string line;
    size_t offset = 0;
    while (std::getline(sizes, line)) {
        const size_t size = std::stoul(line.substr(0, line.find(',')));
        if (offset + size > bytes.size())
            break;
        stream.packets.emplace_back(bytes.begin() + long(offset), bytes.begin() + long(offset + size));
        offset += size;
    }
    return stream;
}

// Our core with its buffers: three references rotate, B pictures use a fourth.
class CoreDecoder {
public:
    CoreDecoder(uint32_t fourcc, const BenchStream& stream)
        : fourcc_(fourcc)
        , stream_(stream)
    {
        Mpeg4DecoderCore::Init(core_, 0, 0, 0);
        const auto& first = stream.packets.front();
        OpenMpeg4Core(core_, first.data(), int32_t(first.size()), fourcc_);
        for (auto& buffer : buffers_)
            buffer.assign(Mpeg4FrameBufferSize(core_.tables.width, core_.tables.height), 0);
    }
    ~CoreDecoder() { Mpeg4DecoderCore::Release(core_); }

    // Decodes the whole stream; the number of pictures decoded.
    int64_t Run()
    {
        const auto& first = stream_.packets.front();
        OpenMpeg4Core(core_, first.data(), int32_t(first.size()), fourcc_);
        uint8_t* newer = nullptr;
        uint8_t* older = nullptr;
        int next = 0;
        int64_t pictures = 0;
        for (const auto& packet : stream_.packets) {
            const int32_t type = ProbeMpeg4Frame(core_, fourcc_, packet.data(), int32_t(packet.size()));
            if (type == PictureTypeB) {
                if (older == nullptr)
                    continue;
                SetFrameBuffers(core_, buffers_[3].data(), newer, older);
            } else {
                // The buffer that is neither reference.
                uint8_t* fresh = buffers_[next].data();
                next = (next + 1) % 3;
                if (type == PictureTypeI)
                    SetFrameBuffers(core_, fresh, fresh, fresh);
                else if (newer != nullptr)
                    SetFrameBuffers(core_, fresh, newer, nullptr);
                else
                    continue;
                older = newer;
                newer = fresh;
            }
            int32_t length = int32_t(packet.size());
            if (DecodeMpeg4Frame(core_, packet.data(), &length, 1) == 0)
                ++pictures;
        }
        return pictures;
    }

private:
    uint32_t fourcc_;
    const BenchStream& stream_;
    Mpeg4DecoderCore core_ {};
    std::vector<uint8_t> buffers_[4];
};

// libavcodec on the same packets.
class PeerDecoder {
public:
    PeerDecoder(AVCodecID id, bool simd)
        : simd_(simd)
    {
        const AVCodec* codec = avcodec_find_decoder(id);
        context_ = avcodec_alloc_context3(codec);
        context_->thread_count = 1;
        // The routines are chosen at open or at the first picture, so the flags hold for every pass.
        av_force_cpu_flags(simd_ ? -1 : 0);
        avcodec_open2(context_, codec, nullptr);
        av_force_cpu_flags(-1);
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    ~PeerDecoder()
    {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
    }

    int64_t Run(const BenchStream& stream)
    {
        av_force_cpu_flags(simd_ ? -1 : 0);
        avcodec_flush_buffers(context_);
        int64_t pictures = 0;
        for (const auto& data : stream.packets) {
            packet_->data = const_cast<uint8_t*>(data.data());
            packet_->size = int(data.size());
            avcodec_send_packet(context_, packet_);
            while (avcodec_receive_frame(context_, frame_) == 0)
                ++pictures;
        }
        avcodec_send_packet(context_, nullptr);
        while (avcodec_receive_frame(context_, frame_) == 0)
            ++pictures;
        av_force_cpu_flags(-1);
        return pictures;
    }

private:
    bool simd_;
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
};

// Pictures per second of processor time, over whole-stream passes of at least half a second: the
// machine may be shared, and every decoder here runs on the calling thread.
template<typename Pass>
double MeasureRate(Pass&& pass)
{
    const std::clock_t start = std::clock();
    int64_t pictures = 0;
    double seconds = 0;
    do {
        pictures += pass();
        seconds = double(std::clock() - start) / CLOCKS_PER_SEC;
    } while (seconds < 0.5);
    return double(pictures) / seconds;
}

void Mpeg4Decode(benchmark::State& state, const char* name, const char* fourcc, AVCodecID peer)
{
    const BenchStream stream = LoadStream(name);
    if (stream.packets.empty()) {
        state.SkipWithError("no stream: run tools/make-mpeg4-fixtures.sh bench");
        return;
    }
    const uint32_t code = uint32_t(uint8_t(fourcc[0])) | uint32_t(uint8_t(fourcc[1])) << 8
        | uint32_t(uint8_t(fourcc[2])) << 16 | uint32_t(uint8_t(fourcc[3])) << 24;
    CoreDecoder ours(code, stream);
    int64_t pictures = 0;
    for (auto _ : state)
        pictures += ours.Run();
    state.counters["fps"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);

    PeerDecoder simd(peer, true);
    PeerDecoder plain(peer, false);
    CoreDecoder again(code, stream);
    const double oursRate = MeasureRate([&] { return again.Run(); });
    const double simdRate = MeasureRate([&] { return simd.Run(stream); });
    const double plainRate = MeasureRate([&] { return plain.Run(stream); });
    state.counters["ffmpeg_fps"] = simdRate;
    state.counters["ffmpeg_nosimd_fps"] = plainRate;
    state.counters["ratio"] = oursRate / simdRate;
    state.counters["ratio_nosimd"] = oursRate / plainRate;
}

BENCHMARK_CAPTURE(Mpeg4Decode, mpeg4_320x240, "mpeg4_320x240", "MP4V", AV_CODEC_ID_MPEG4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mpeg4Decode, mpeg4_640x480, "mpeg4_640x480", "MP4V", AV_CODEC_ID_MPEG4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mpeg4Decode, mpeg4_640x480_bf2, "mpeg4_640x480_bf2", "MP4V", AV_CODEC_ID_MPEG4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mpeg4Decode, h263_352x288, "h263_352x288", "H263", AV_CODEC_ID_H263)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mpeg4Decode, flv_640x480, "flv_640x480", "FLV1", AV_CODEC_ID_FLV1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quellar
