// Nanoseconds per input frame of the PCM conversion chain (48 kHz six channels to 44.1 kHz
// stereo, through its stages as the pipeline feeds it), of the rate converter (48 to 44.1 kHz, six
// channels) and the mixer (six channels to stereo) alone, and of the equaliser with every band
// active (44.1 kHz stereo), each with ours / peer: swresample (default quality, same layouts) for
// the conversions, ten libavfilter equalizer filters in one graph for the equaliser. Goals: 0.5 or
// less for the chain and the rate converter (ours averages four sub-samples where swresample
// filters), 1 or less for the equaliser.

#include "bench/mediaproc/MediaprocBench.h"
#include "mediaproc/audio/AudioConverterInterfaces.h"
#include "tests/support/NullReceiver.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace quellar;

namespace {

// Frames per call: a tenth of a second at 48 kHz, a whole number of rate-converter granules.
constexpr int32_t kFrames = 4800;

// Describes 16-bit PCM in a record and has the constructor object make the type, returned through
// the general format interface that the converters' setters take.
QuellarPtr<MediaFormatInterface> Pcm16Type(uint32_t rate, uint32_t channels)
{
    auto formats = Create<MediaTypeConstructorInterface>();
    const AudioFormatRecord record = Pcm16Format(rate, channels);
    QuellarPtr<AudioFormatInterface> format;
    formats->NewAudioFormat(format, &record);
    return QuellarPtr<MediaFormatInterface>(format);
}

// Six tones at a fifth of full scale, interleaved.
std::vector<int16_t> Tones(int32_t frames, int32_t channels, uint32_t rate)
{
    std::vector<int16_t> samples(size_t(frames) * channels);
    for (int32_t n = 0; n < frames; ++n) {
        for (int32_t c = 0; c < channels; ++c)
            samples[size_t(n) * channels + c]
                = static_cast<int16_t>(6553 * std::sin(2 * 3.14159265358979 * (300 + 200 * c) * n / rate));
    }
    return samples;
}

// Times one swr_convert call on kFrames input frames, signed 16-bit on both sides. Returns 0 if
// the context cannot be set up.
double SwresampleNanoseconds(uint32_t inRate, int32_t inChannels, uint32_t outRate, int32_t outChannels)
{
    AVChannelLayout inLayout, outLayout;
    av_channel_layout_default(&inLayout, inChannels);
    av_channel_layout_default(&outLayout, outChannels);
    SwrContext* context = nullptr;
    // The output's layout, format and rate come before the input's in this call.
    if (swr_alloc_set_opts2(&context, &outLayout, AV_SAMPLE_FMT_S16, int(outRate), &inLayout, AV_SAMPLE_FMT_S16,
            int(inRate), 0, nullptr) < 0
        || swr_init(context) < 0) {
        swr_free(&context);
        return 0;
    }
    const std::vector<int16_t> input = Tones(kFrames, inChannels, inRate);
    // Room for twice the input frames. At 48 to 44.1 kHz, 4800 frames come to about 4410, and
    // swr_convert is told the limit of 9600 per channel.
    std::vector<int16_t> output(size_t(kFrames) * 2 * outChannels);
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(input.data())};
    uint8_t* out[1] = {reinterpret_cast<uint8_t*>(output.data())};
    const double ns = NanosecondsPerCall([&] {
        // The context lives across calls, so the resampler carries its filter state on as it would
        // in a continuous stream.
        benchmark::DoNotOptimize(swr_convert(context, out, kFrames * 2, in, kFrames));
    });
    swr_free(&context);
    return ns;
}

// Both times are for a call of kFrames input frames. Only the first figure is divided by that
// count: 480,000 ns per call prints as 100 ns per frame, while in the ratio the count cancels out.
void Report(benchmark::State& state, const char* name, double ours, double peer)
{
    std::printf("%s: %.3f ns/frame; ours/peer %.2f\n", name, ours / kFrames, ours / peer);
    state.counters["ns_per_frame"] = ours / kFrames;
    state.counters["ratio"] = ours / peer;
}

// Measures the chain from Receive to a receiver connected at its end, so handing the data on is
// part of the time. Both types are accepted and the output is connected before the first buffer is
// sent.
void Chain(benchmark::State& state)
{
    InstallServicesOnce();
    auto chain = Create<PcmConversionChainInterface>();
    QuellarPtr<MediaReceiverInterface> sink(new testing::NullReceiver);
    if (!chain || chain->SetInputType(Pcm16Type(48000, 6).get()) < 0
        || QueryAs<MediaOutputTypeInterface>(chain.get())->SetOutputType(Pcm16Type(44100, 2).get()) < 0) {
        state.SkipWithError("type refused");
        return;
    }
    QueryAs<MediaOutputConnectInterface>(chain.get())->ConnectOutput(sink.get());
    const std::vector<int16_t> input = Tones(kFrames, 6, 48000);
    const auto* bytes = reinterpret_cast<const uint8_t*>(input.data());
    // Size in bytes, two per sample: 4800 frames of six channels make 57,600.
    const int32_t size = int32_t(input.size() * 2);
    const auto feed = [&] { chain->Receive(bytes, size, 0, 0); };
    for (auto _ : state)
        feed();
    Report(state, "chain 48 kHz 6 ch to 44.1 kHz stereo", NanosecondsPerCall(feed), SwresampleNanoseconds(48000, 6, 44100, 2));
}

// Measures a single stage by calling Convert directly, with no receiver involved. The id selects
// the stage, and the same rates and channel counts go to the swresample peer.
void Converter(benchmark::State& state, InterfaceId id, uint32_t inRate, int32_t inChannels, uint32_t outRate,
    int32_t outChannels, const char* name)
{
    InstallServicesOnce();
    auto converter = Create<AudioConverterInterface>(IdFor<AudioConverterInterface>::Checked(id));
    auto node = QueryAs<MediaNodeInterface>(converter.get());
    if (!node || node->SetInputType(Pcm16Type(inRate, uint32_t(inChannels)).get()) < 0
        || converter->SetOutputType(Pcm16Type(outRate, uint32_t(outChannels)).get()) < 0) {
        state.SkipWithError("type refused");
        return;
    }
    const std::vector<int16_t> input = Tones(kFrames, inChannels, inRate);
    // Asked only after both types are accepted, since they decide how much kFrames input frames
    // can produce.
    std::vector<uint8_t> output(size_t(converter->GetOutputSize(kFrames, nullptr)));
    const auto convert = [&] {
        converter->Convert(reinterpret_cast<const uint8_t*>(input.data()), kFrames, output.data());
        benchmark::DoNotOptimize(output.data());
    };
    for (auto _ : state)
        convert();
    Report(state, name, NanosecondsPerCall(convert), SwresampleNanoseconds(inRate, inChannels, outRate, outChannels));
}

// Shared by our equaliser and the peer graph, so both work on the same curve; the peer treats 50
// as no change.
constexpr int32_t kBandValues[10] = {70, 60, 40, 30, 55, 65, 45, 35, 80, 20};

// Ten peaking equalizers at the same centres and gains in one graph, s16 stereo in and out.
double EqualizerGraphNanoseconds()
{
    static constexpr int32_t kCentres[10] = {60, 170, 310, 600, 1000, 3000, 6000, 12000, 14000, 16000};
    std::string chain;
    for (int32_t band = 0; band < 10; ++band) {
        char text[96];
        // Bands are joined by commas, which chains the filters in series. Each is one octave wide,
        // and its gain in dB is (value - 50) x 0.36: 70 gives 7.20 and 20 gives -10.80.
        std::snprintf(text, sizeof text, "%sequalizer=f=%d:t=o:w=1:g=%.2f", band ? "," : "", kCentres[band],
            (kBandValues[band] - 50) * 0.36);
        chain += text;
    }
    AVFilterGraph* graph = avfilter_graph_alloc();
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"), "in",
        "sample_rate=44100:sample_fmt=s16:channel_layout=stereo:time_base=1/44100", nullptr, graph);
    avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph);
    const AVSampleFormat formats[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_NONE};
    // Restricts the sink to 16-bit samples, so any conversion back from a format used inside the
    // graph is done within it and counted. It must be set before the graph is configured.
    av_opt_set_int_list(sink, "sample_fmts", formats, AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    // As seen from the parsed chain, the source's output pad feeds its "in" end and the sink's
    // input pad takes its "out" end.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    double ns = 0;
    // If the graph cannot be parsed or configured, timing is skipped and the result stays 0.
    if (source && sink && avfilter_graph_parse_ptr(graph, chain.c_str(), &inputs, &outputs, nullptr) >= 0
        && avfilter_graph_config(graph, nullptr) >= 0) {
        const std::vector<int16_t> input = Tones(kFrames, 2, 44100);
        AVFrame* frame = av_frame_alloc();
        AVFrame* out = av_frame_alloc();
        frame->format = AV_SAMPLE_FMT_S16;
        frame->sample_rate = 44100;
        av_channel_layout_default(&frame->ch_layout, 2);
        frame->nb_samples = kFrames;
        // Allocates according to the format, layout and sample count set above, so those have to
        // come first.
        av_frame_get_buffer(frame, 0);
        // 4800 stereo frames of two bytes per sample: 19,200 bytes.
        std::memcpy(frame->data[0], input.data(), input.size() * 2);
        int64_t pts = 0;
        ns = NanosecondsPerCall([&] {
            frame->pts = pts;
            // The time base is 1/44100, so timestamps count samples and each call moves on by the
            // 4800 it sent.
            pts += kFrames;
            // KEEP_REF lets the same frame be sent again on the next call.
            if (av_buffersrc_add_frame_flags(source, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
                return;
            // Empties the sink on each call so that finished frames do not pile up in the graph.
            while (av_buffersink_get_frame(sink, out) >= 0)
                av_frame_unref(out);
        });
        av_frame_free(&frame);
        av_frame_free(&out);
    }
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    avfilter_graph_free(&graph);
    return ns;
}

// Runs the equaliser with ten bands set to values other than 50, so none of them is flat in the
// peer's terms.
void Equalizer(benchmark::State& state)
{
    InstallServicesOnce();
    auto equalizer = Create<EqualizerInterface>();
    if (!equalizer || QueryAs<MediaNodeInterface>(equalizer.get())->SetInputType(Pcm16Type(44100, 2).get()) < 0) {
        state.SkipWithError("type refused");
        return;
    }
    equalizer->SetBands(kBandValues, 10);
    const std::vector<int16_t> input = Tones(kFrames, 2, 44100);
    // The same size as the input, 19,200 bytes, as filtering changes neither the rate nor the
    // channel count.
    std::vector<uint8_t> output(input.size() * 2);
    const auto filter = [&] {
        equalizer->Convert(reinterpret_cast<const uint8_t*>(input.data()), kFrames, output.data());
        benchmark::DoNotOptimize(output.data());
    };
    for (auto _ : state)
        filter();
    Report(state, "equaliser 44.1 kHz stereo, ten bands", NanosecondsPerCall(filter), EqualizerGraphNanoseconds());
}

} // namespace

// A fixed single iteration keeps the library from calling the function repeatedly while it settles
// a count, which would repeat the peer timing and the printed line. The reported figures come from
// NanosecondsPerCall inside the function.
BENCHMARK(Chain)->Unit(benchmark::kMicrosecond)->Iterations(1);
// The rate case keeps six channels on both sides and the mixer case below keeps 44.1 kHz, so each
// isolates one kind of work.
BENCHMARK_CAPTURE(Converter, Rate, PcmConverterIds::SampleRate, 48000, 6, 44100, 6, "rate converter 48 to 44.1 kHz, 6 ch")
    ->Unit(benchmark::kMicrosecond)->Iterations(1);
BENCHMARK_CAPTURE(Converter, Mixer, PcmConverterIds::Mixer, 44100, 6, 44100, 2, "mixer 6 ch to stereo")
    ->Unit(benchmark::kMicrosecond)->Iterations(1);
BENCHMARK(Equalizer)->Unit(benchmark::kMicrosecond)->Iterations(1);
