// Frames per second of whole streams through the decoder stages (QuellarH264Decoder, Mpeg4DEC)
// into a downstream that lends buffers and drops what it receives, against the bare core loops of
// the core benchmarks on the same streams: the ratio is the cost of the stage (types, buffer
// lending, timestamps, reordering, locking). ours/peer should stay at 0.95 or above.

#include "bench/codecs/H264CoreLoop.h"
#include "bench/codecs/Mpeg4CoreLoop.h"
#include "bench/support/BenchServices.h"
#include "bench/support/NullLender.h"
#include "codecs/CodecsClasses.h"
#include "kernel/services/Create.h"
#include "media/MediaClasses.h"
#include "media/codec/CodecInterfaces.h"
#include "media/quality/MediaQualityResourceManager.h"
#include "media/types/MediaOpsInterface.h"

#include <benchmark/benchmark.h>

namespace quellar {
namespace {

// Handed to EnsureBenchServices by both stage benchmarks. It has to run before a StageDecoder is
// built, because that constructor gets the decoder, the media ops and the type constructor through
// Create.
void RegisterCodecsAndMedia(ClassRegistry& registry)
{
    RegisterMediaClasses(registry);
    RegisterCodecsClasses(registry);
}

// One decoder stage of the class table, fed whole streams.
class StageDecoder {
public:
    // Builds the media type from a 40-byte bitmap header, then joins the decoder to the lender. A
    // decoder that could not be made leaves decoder_ empty, so the output is not connected and
    // Ready answers false.
    StageDecoder(int32_t index, uint32_t fourcc, int32_t width, int32_t height)
        : decoder_(Create<MediaDecoderInterface>(MediaDecoderInterface::kId, index))
        , lender_(new NullLender)
        , lenderView_(lender_)
    {
        uint8_t header[40] = {};
        auto ops = Create<MediaOpsInterface>();
        auto types = Create<DSTypeConstructorInterface>();
        ops->BuildBitmapHeader(header, fourcc, 24, width, height, 0);
        types->NewVideoTypeFromHeader(type_, 0, header, 0, 0);
        if (decoder_)
            QueryAs<MediaOutputConnectInterface>(decoder_)->ConnectOutput(lender_);
        // Every picture deblocked, as the core loop does.
        if (auto quality = QueryAs<QualityResourceInterface>(decoder_))
            quality->SetQualityFlag(1);
    }

    // Run uses both members without checking them, so this has to hold first; RunStage asks before
    // its first run.
    bool Ready() const { return decoder_ && type_; }

    // Decodes the whole stream; the number of pictures delivered.
    int64_t Run(const Packets& packets)
    {
        // The same stage is run many times, so the count restarts here and each run returns only
        // its own pictures.
        lender_->pictures = 0;
        // The type is set again at the start of every run. A negative result means the type was
        // refused, and the run counts as 0 pictures.
        if (decoder_->SetInputType(type_.get()) < 0)
            return 0;
        Ticks start = 0;
        // The time stamp is raised before it is passed: the first packet gets 400,000, the second
        // 800,000, and so on. Stamps therefore rise steadily within a run and restart with the
        // next one.
        for (const auto& packet : packets)
            decoder_->Receive(packet.data(), int32_t(packet.size()), start += 400'000, SampleFlags::SyncPoint);
        // End of stream carries no data and repeats the last packet's time stamp. The count is
        // read only after it, so pictures delivered during this call are included.
        decoder_->Receive(nullptr, 0, start, SampleFlags::EndOfStream);
        return lender_->pictures;
    }

private:
    QuellarPtr<MediaDecoderInterface> decoder_;
    // The same object as lenderView_, kept under its concrete type so that Run can reach the
    // picture counter. It must stay declared before lenderView_, which is initialised from it.
    NullLender* lender_;
    QuellarPtr<MediaReceiverExInterface> lenderView_;
    QuellarPtr<MediaTypeInterface> type_;
};

// Runs the stage under the benchmark's own timing for the fps counter, then measures stage and
// bare core one after the other with MeasureRate. The ratio comes from that second pair, so both
// sides are measured the same way.
template<typename Core>
void RunStage(benchmark::State& state, StageDecoder& stage, const Packets& packets, Core&& core)
{
    if (!stage.Ready()) {
        state.SkipWithError("the decoder stage was not made");
        return;
    }
    int64_t pictures = 0;
    for (auto _ : state)
        pictures += stage.Run(packets);
    // kIsRate divides the total of all iterations by the measured time: 600 pictures in 2 seconds
    // show as 300.
    state.counters["fps"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
    const double ours = MeasureRate([&] { return stage.Run(packets); });
    const double peer = MeasureRate(core);
    state.counters["ours_fps"] = ours;
    state.counters["core_fps"] = peer;
    // 95 pictures per second in the stage against 100 in the bare core give 0.95.
    state.counters["ratio"] = ours / peer;
}

void H264Stage(benchmark::State& state, const char* name, int width, int height)
{
    EnsureBenchServices(RegisterCodecsAndMedia);
    const bench::Units units = bench::LoadUnits(name);
    if (units.empty()) {
        state.SkipWithError("no stream: run tools/make-codec-fixtures.sh bench <build>");
        return;
    }
    StageDecoder stage(0, FourCC("H264"), width, height);
    // The core keeps a reference to the units, so they must be declared before it and live until
    // RunStage returns.
    bench::H264CoreDecoder core(units, width, height);
    RunStage(state, stage, units, [&] { return core.Run(); });
}

void Mpeg4Stage(benchmark::State& state, const char* name, uint32_t fourcc, int width, int height)
{
    EnsureBenchServices(RegisterCodecsAndMedia);
    const bench::BenchStream stream = bench::LoadStream(name);
    // This check must come before the core is built, since its constructor reads the first packet.
    if (stream.packets.empty()) {
        state.SkipWithError("no stream: run tools/make-mpeg4-fixtures.sh bench");
        return;
    }
    StageDecoder stage(1, fourcc, width, height);
    // No size is passed here: the core opens on the first packet, while the stage is told the size
    // through its media type.
    bench::Mpeg4CoreDecoder core(fourcc, stream);
    RunStage(state, stage, stream.packets, [&] { return core.Run(); });
}

// The text is the stream's file name without its extension. The size must be the stream's own, as
// it fills the media type and sizes the core's picture buffers.
BENCHMARK_CAPTURE(H264Stage, testsrc2_320x240, "h264-320x240", 320, 240)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(H264Stage, testsrc2_640x480, "h264-640x480", 640, 480)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(H264Stage, main_b_640x480, "h264-main-640x480", 640, 480)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mpeg4Stage, mpeg4_640x480, "mpeg4_640x480", FourCC("MP4V"), 640, 480)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mpeg4Stage, mpeg4_640x480_bf2, "mpeg4_640x480_bf2", FourCC("XVID"), 640, 480)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Mpeg4Stage, h263_352x288, "h263_352x288", FourCC("H263"), 352, 288)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace quellar
