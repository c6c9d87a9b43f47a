// Sample frames per second of the Vorbis decoder over a 60-second 44.1 kHz stereo stream, packets
// in memory and a downstream that keeps nothing, against a bare Tremor synthesis loop (the same
// library with nothing around it: ours/peer should stay at 0.9 or above) and libavcodec's Vorbis
// decoder. The stream is made by "tools/make-codec-fixtures.sh bench <build>" into
// <build>/codecs-bench.

#include "bench/codecs/PeerDecoding.h"
#include "bench/support/BenchServices.h"
#include "codecs/CodecsClasses.h"
#include "codecs/audio/QuellarTremorDecoder.h"
#include "kernel/services/Create.h"
#include "media/MediaClasses.h"
#include "media/types/FormatBlocks.h"
#include "tests/codecs/VorbisTestSupport.h"
#include "tests/media/FakeStages.h"
#include "tests/support/CheckoutPath.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace quellar {
namespace {

using testing::Packet;

// Makes the stream only when the file doesn't exist, so an existing one is reused as it is.
// Returns no packets if the script fails, which VorbisDecode reports as a skipped benchmark.
std::vector<Packet> LoadPackets()
{
    // Takes the build folder to be two levels above the running program, so <build>/bench/program
    // gives <build>. It depends on Linux's /proc.
    const std::filesystem::path build = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
    const std::filesystem::path file = build / "codecs-bench" / "vorbis-60s.ogg";
    if (!std::filesystem::exists(file)) {
        // The quotes keep a build path with spaces as one shell argument.
        const std::string command =
            testing::CheckoutPath("tools/make-codec-fixtures.sh").string() + " bench '" + build.string() + "'";
        if (std::system(command.c_str()) != 0)
            return {};
    }
    std::ifstream in(file, std::ios::binary);
    return testing::OggPackets(
        std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

void RegisterMediaAndCodecs(ClassRegistry& registry)
{
    RegisterMediaClasses(registry);
    RegisterCodecsClasses(registry);
}

// The decoder with headers in the stream, one pass from the identification header to the end.
class OursPass {
public:
    // Keeps a reference to the packets, so the caller's vector must outlive this object.
    explicit OursPass(const std::vector<Packet>& packets)
        : packets_(packets)
    {
        type_ = testing::VorbisTypeObject(2, testing::VorbisFormatBlock(2, 2, 44100, {}));
        auto* decoder = new QuellarTremorDecoder;
        decoder_ = QuellarPtr<VorbisDecoderInterface>(static_cast<VorbisDecoderInterface*>(decoder));
        // The raw pointer gives access to the recorded deliveries; receiverView_ holds the
        // reference that keeps the object alive.
        receiver_ = new testing::RecordingReceiver;
        receiverView_ = QuellarPtr<MediaReceiverExInterface>(receiver_);
        QueryAs<MediaOutputConnectInterface>(decoder_)->ConnectOutput(receiver_);
        decoder_->SetInputType(type_.get());
    }

    int64_t operator()()
    {
        // Drops the deliveries of the previous pass, which would otherwise be counted again in
        // this one.
        receiver_->received.clear();
        for (const Packet& packet : packets_)
            decoder_->Receive(packet.data(), int32_t(packet.size()), 0, 0);
        decoder_->Receive(nullptr, 0, 0, SampleFlags::EndOfStream);
        int64_t bytes = 0;
        for (const auto& delivery : receiver_->received)
            bytes += delivery.size;
        // A stereo 16-bit sample frame takes 2 * 2 = 4 bytes, so 4096 delivered bytes count as
        // 1024 frames.
        return bytes / 4;
    }

private:
    const std::vector<Packet>& packets_;
    QuellarPtr<MediaTypeInterface> type_;
    QuellarPtr<VorbisDecoderInterface> decoder_;
    testing::RecordingReceiver* receiver_;
    QuellarPtr<MediaReceiverExInterface> receiverView_;
};

// The library alone: headers, then synthesis and 16-bit output of every packet into one buffer.
int64_t TremorPass(const std::vector<Packet>& packets)
{
    vorbis_info info;
    vorbis_comment comment;
    // Zeroed because the set-up below runs only at the third packet, while the clear calls at the
    // end run for any number of packets.
    vorbis_dsp_state dsp {};
    vorbis_block block {};
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    // Holds 8192 frames of two channels, so the stream may have no more than two.
    static int16_t output[8192 * 2];
    int64_t frames = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        ogg_packet op {};
        op.packet = const_cast<unsigned char*>(packets[i].data());
        op.bytes = long(packets[i].size());
        // The library accepts the identification header only from a packet marked as the beginning
        // of the stream.
        op.b_o_s = i == 0;
        op.packetno = int64_t(i);
        if (i < 3) {
            vorbis_synthesis_headerin(&info, &comment, &op);
            // The decoder state is built from `info`, which is complete only after the third
            // header.
            if (i == 2) {
                vorbis_synthesis_init(&dsp, &info);
                vorbis_block_init(&dsp, &block);
            }
            continue;
        }
        if (vorbis_synthesis(&block, &op) == 0)
            vorbis_synthesis_blockin(&dsp, &block);
        ogg_int32_t** pcm = nullptr;
        int ready = 0;
        while ((ready = vorbis_synthesis_pcmout(&dsp, &pcm)) > 0) {
            // Limits a round to the buffer; the loop fetches the rest. With 10000 frames ready, it
            // takes 8192 and then 1808.
            const int count = std::min(ready, 8192);
            for (int c = 0; c < info.channels; ++c) {
                // Tremor's full scale is 1 << 24, and shifting right by 9 brings it to 16-bit
                // range. Exactly full scale gives 32768, one too many for int16_t, so the clamp
                // makes it 32767.
                for (int j = 0; j < count; ++j)
                    output[j * info.channels + c] = int16_t(std::clamp(pcm[c][j] >> 9, -32768, 32767));
            }
            benchmark::DoNotOptimize(output);
            // Marks the frames as consumed; without it vorbis_synthesis_pcmout would keep offering
            // the same ones and the loop would not end.
            vorbis_synthesis_read(&dsp, count);
            frames += count;
        }
    }
    // The block and the decoder state go before `info`, which the state still refers to.
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return frames;
}

// The three headers in Xiph lacing, as libavcodec takes them.
std::vector<uint8_t> XiphExtradata(const std::vector<Packet>& packets)
{
    // The first byte is the number of packets less one. Only the first two sizes are written,
    // since the third header takes whatever remains.
    std::vector<uint8_t> out {2};
    for (int i = 0; i < 2; ++i) {
        size_t size = packets[i].size();
        // A size is written as bytes of 255 followed by one smaller byte: 600 becomes 255, 255,
        // 90. An exact multiple still needs its closing byte, so 255 becomes 255, 0.
        for (; size >= 255; size -= 255)
            out.push_back(255);
        out.push_back(uint8_t(size));
    }
    for (int i = 0; i < 3; ++i)
        out.insert(out.end(), packets[i].begin(), packets[i].end());
    return out;
}

void VorbisDecode(benchmark::State& state)
{
    EnsureBenchServices(&RegisterMediaAndCodecs);
    const std::vector<Packet> packets = LoadPackets();
    // Three headers and at least one audio packet; XiphExtradata and the iterator arithmetic below
    // rely on it.
    if (packets.size() < 4) {
        state.SkipWithError("no stream: run tools/make-codec-fixtures.sh bench <build>");
        return;
    }
    OursPass ours(packets);
    int64_t frames = 0;
    for (auto _ : state)
        frames += ours();
    state.counters["frames_per_s"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);

    // The peer gets the headers as extradata, so its packets start after them. Our pass and
    // Tremor's read the headers again on every pass.
    const std::vector<Packet> audio(packets.begin() + 3, packets.end());
    PeerDecoder ffmpeg(AV_CODEC_ID_VORBIS, true, XiphExtradata(packets));
    // The three rates are taken after the timed loop, one after another, and all count sample
    // frames per second of processor time. A ratio above 1 means our decoder is faster.
    const double oursRate = MeasureRate(ours);
    const double tremorRate = MeasureRate([&] { return TremorPass(packets); });
    const double ffmpegRate = MeasureRate([&] { return ffmpeg.Run(audio); });
    state.counters["ours_frames_per_s"] = oursRate;
    state.counters["tremor_frames_per_s"] = tremorRate;
    state.counters["ffmpeg_frames_per_s"] = ffmpegRate;
    state.counters["ratio_tremor"] = oursRate / tremorRate;
    state.counters["ratio_ffmpeg"] = oursRate / ffmpegRate;
}

BENCHMARK(VorbisDecode)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quellar
