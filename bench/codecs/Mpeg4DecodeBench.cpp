// Frames per second of whole-stream decoding by the MPEG-4 core, against ffmpeg's mpeg4, h263 and flv
// decoders through libavcodec on the same frames (one thread, once with its SIMD and once without).
// The streams are made by "tools/make-mpeg4-fixtures.sh bench" into build/bench-mpeg4; frames are in
// memory and every buffer is allocated before timing.

#include "bench/codecs/PeerDecoding.h"
#include "codecs/mpeg4/Mpeg4DecoderCore.h"
#include "codecs/mpeg4/Mpeg4Pictures.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace quellar {
namespace {

struct BenchStream {
    Packets packets;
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

    CoreDecoder again(code, stream);
    ReportPeerRates(state, [&] { return again.Run(); }, peer, stream.packets);
}

BENCHMARK_CAPTURE(Mpeg4Decode, mpeg4_320x240, "mpeg4_320x240", "MP4V", AV_CODEC_ID_MPEG4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mpeg4Decode, mpeg4_640x480, "mpeg4_640x480", "MP4V", AV_CODEC_ID_MPEG4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mpeg4Decode, mpeg4_640x480_bf2, "mpeg4_640x480_bf2", "MP4V", AV_CODEC_ID_MPEG4)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mpeg4Decode, h263_352x288, "h263_352x288", "H263", AV_CODEC_ID_H263)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mpeg4Decode, flv_640x480, "flv_640x480", "FLV1", AV_CODEC_ID_FLV1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quellar
