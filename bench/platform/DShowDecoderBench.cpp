// Whole streams through the DirectShow decoder (its graph and the libavcodec device decoders)
// into a downstream that drops what it receives, against `ffmpeg -threads 1 -benchmark -f null -`
// decoding the same file: a 720p H.264 clip and three minutes of AAC. The counter "ratio" is our
// user time over ffmpeg's (both single-threaded, so a loaded machine's waits count on neither
// side); the aim is 1.10 or below.

#include "bench/support/BenchServices.h"
#include "bench/support/NullLender.h"
#include "kernel/services/Create.h"
#include "media/MediaClasses.h"
#include "media/codec/CodecInterfaces.h"
#include "media/types/FormatBlocks.h"
#include "media/types/MediaGuid.h"
#include "media/types/MediaOpsInterface.h"
#include "platform/linux/PlatformContext.h"
#include "tests/platform/dshow/AudioStreamSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <string>
#include <vector>

namespace quellar {
namespace {

// Runs the media script on the first call only and keeps the result for the whole process, so both
// benchmarks share one folder. An empty path means the script failed, and each benchmark tests for
// that before it opens a file.
const std::filesystem::path& MediaFolder()
{
    static const std::filesystem::path folder = [] {
        std::filesystem::path made = QUELLAR_DSHOW_BENCH_MEDIA;
        std::filesystem::create_directories(made);
        // The two macros are string literals that join their neighbours at compile time. The
        // single quotes keep a folder name with spaces as one shell argument.
        const std::string command = "sh '" QUELLAR_DSHOW_BENCH_DIR "/make-dshow-bench-media.sh' '" + made.string() + "'";
        if (std::system(command.c_str()) != 0)
            made.clear();
        return made;
    }();
    return folder;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path)
{
    // A file that cannot be opened gives an empty vector rather than an error, because the
    // iterator of a failed stream equals the end iterator at once.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// ffmpeg's user time for decoding the file single-threaded; 0 when it cannot tell.
double FfmpegSeconds(const std::filesystem::path& file)
{
    // ffmpeg writes its report to stderr while popen reads stdout, hence the 2>&1. With -nostdin
    // it leaves the terminal's input alone.
    const std::string command = "ffmpeg -nostdin -threads 1 -benchmark -i '" + file.string() + "' -f null - 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return 0;
    double seconds = 0;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        // The searched text is 13 characters long, so at + 13 is the first digit. From "bench:
        // utime=1.250s stime=..." atof reads 1.25 and stops at the "s".
        if (const char* at = std::strstr(line, "bench: utime="))
            seconds = std::atof(at + 13);
    }
    pclose(pipe);
    return seconds;
}

// The calling thread's user time in seconds.
double UserSeconds()
{
    // RUSAGE_THREAD leaves out the time of other threads, so the measurement holds only for
    // decoding done on the thread that calls this.
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6;
}

PlatformContext& Platform()
{
    // Built on first use and kept until exit, since both benchmarks hand its address to
    // EnsureBenchServices.
    static PlatformContext context;
    return context;
}

void RegisterMedia(ClassRegistry& registry)
{
    RegisterMediaClasses(registry);
}

// Feeds every packet into a new decoder of implementation 3; false when it refused the type.
bool DecodeAll(MediaFormatInterface* type, const std::vector<std::vector<uint8_t>>& packets, Ticks step)
{
    auto decoder = Create<MediaDecoderInterface>(MediaDecoderInterface::kId, 3);
    QuellarPtr<MediaReceiverExInterface> sink(new NullLender);
    if (!decoder)
        return false;
    // The downstream is connected before the input type is set and the decoder flushed; packets
    // follow only once both of those calls have succeeded.
    QueryAs<MediaOutputConnectInterface>(decoder)->ConnectOutput(sink.get());
    if (decoder->SetInputType(type) < 0 || decoder->Flush() < 0)
        return false;
    // Packets carry no times of their own here: packet n starts at n * step, so with a step of
    // 400,000 the third one starts at 800,000.
    Ticks start = 0;
    for (const auto& packet : packets) {
        decoder->Receive(packet.data(), int32_t(packet.size()), start, 0);
        start += step;
    }
    decoder->Disconnect();
    return true;
}

// Times ffmpeg once, before the loop, and then averages our own time over the runs. With 3.3 s
// over three runs and 1.0 s for ffmpeg the ratio is 1.1. A ratio of 0 means there was nothing to
// compare: ffmpeg gave no time or no run finished.
void Compare(benchmark::State& state, MediaFormatInterface* type, const std::vector<std::vector<uint8_t>>& packets,
    Ticks step, const std::filesystem::path& file)
{
    const double peer = FfmpegSeconds(file);
    double ours = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        // The window takes in creating the decoder and setting its type as well as decoding the
        // packets.
        const double start = UserSeconds();
        if (!DecodeAll(type, packets, step)) {
            state.SkipWithError("the DirectShow decoder refused the stream");
            return;
        }
        ours += UserSeconds() - start;
        ++runs;
    }
    state.counters["ffmpeg_s"] = peer;
    state.counters["ours_s"] = runs ? ours / double(runs) : 0;
    state.counters["ratio"] = peer > 0 && runs ? ours / double(runs) / peer : 0;
}

void BM_DShowDecoderH264At720p(benchmark::State& state)
{
    EnsureBenchServices(&RegisterMedia, &Platform());
    if (MediaFolder().empty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    const std::vector<uint8_t> bytes = ReadFile(MediaFolder() / "clip720.h264");
    std::vector<std::vector<uint8_t>> packets;
    std::ifstream list(MediaFolder() / "clip720.csv");
    size_t offset = 0;
    // Each line of the list begins with a packet's size, and the packets lie back to back in the
    // clip: sizes 5000 and 300 give the bytes 0 to 4999 and 5000 to 5299. An empty line ends the
    // list before std::stoul, which throws on text without a number, can see it.
    for (std::string line; std::getline(list, line) && !line.empty();) {
        const size_t size = std::stoul(line);
        // A size that reaches past the end of the clip ends the list, so no packet is built from
        // iterators outside the vector.
        if (offset + size > bytes.size())
            break;
        packets.emplace_back(bytes.begin() + ptrdiff_t(offset), bytes.begin() + ptrdiff_t(offset + size));
        offset += size;
    }
    uint8_t header[40] = {};
    QuellarPtr<MediaTypeInterface> type;
    Create<MediaOpsInterface>()->BuildBitmapHeader(header, FourCC("H264"), 24, 1280, 720, 0);
    Create<DSTypeConstructorInterface>()->NewVideoTypeFromHeader(type, 0, header, 0, 0);
    // 400,000 ticks at 10,000,000 a second are 40 ms, which is 25 frames a second.
    Compare(state, type.get(), packets, 400'000, MediaFolder() / "clip720.h264");
}
BENCHMARK(BM_DShowDecoderH264At720p)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DShowDecoderAacThreeMinutes(benchmark::State& state)
{
    EnsureBenchServices(&RegisterMedia, &Platform());
    if (MediaFolder().empty()) {
        state.SkipWithError("ffmpeg could not make the AAC file");
        return;
    }
    const testing::AdtsStream stream = testing::ParseAdts(ReadFile(MediaFolder() / "music.aac"));
    // 18 bytes of wave format followed by the two bytes of the stream's decoder configuration,
    // which is why CbSize is 2.
    uint8_t wave[20] = {};
    LE::Put16(&wave[Wfx::FormatTag], 0xAAC0);
    LE::Put16(&wave[Wfx::Channels], uint16_t(stream.channels));
    LE::Put32(&wave[Wfx::SamplesPerSec], uint32_t(stream.rate));
    LE::Put32(&wave[Wfx::AvgBytesPerSec], 16'000);
    LE::Put16(&wave[Wfx::BlockAlign], uint16_t(2 * stream.channels));
    LE::Put16(&wave[Wfx::BitsPerSample], 16);
    LE::Put16(&wave[Wfx::CbSize], 2);
    wave[18] = stream.config[0];
    wave[19] = stream.config[1];
    // The subtype is made from the same tag as the format block, so the two descriptions of the
    // type agree.
    const Guid subtype = FourCCGuid(0xAAC0);
    QuellarPtr<MediaTypeInterface> type;
    Create<DSTypeConstructorInterface>()->NewAudioType(type, 0, wave, &subtype);
    // An AAC frame holds 1024 samples, so at 44,100 Hz the step is 10,240,000,000 / 44,100 =
    // 232,199 ticks, about 23 ms. Multiplying first keeps the precision, and std::max prevents a
    // division by zero when the rate is 0.
    Compare(state, type.get(), stream.frames, Ticks(1024) * 10'000'000 / std::max(stream.rate, 1),
        MediaFolder() / "music.aac");
}
BENCHMARK(BM_DShowDecoderAacThreeMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
} // namespace quellar
