// Nanoseconds per 640x480 frame of the brightness/contrast/saturation/hue filter's per-frame work
// (luma only, chroma only, both) and of the OSD filter's blend of one 320x240 layer, with ours /
// peer for libavfilter's eq, hue and overlay doing the same kind of work in a one-thread filter
// graph, and ours / memcpy of the frame. Goal: at most 1 against the filter-graph peers.

#include "bench/mediaproc/MediaprocBench.h"
#include "mediaproc/osd/OSDLayer.h"
#include "mediaproc/scale/QuellarBCSHFilter.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
}

#include <cstdio>
#include <cstring>
#include <vector>

using namespace quellar;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr size_t kLuma = size_t(kWidth) * kHeight;
// Each chroma plane has half the width and half the height: 307,200 luma bytes give 76,800.
constexpr size_t kChroma = kLuma / 4;

// A 32-aligned frame of one value per plane (the fourth, alpha, when the format has it).
AVFrame* MakeFrame(AVPixelFormat format, int width, int height, const int (&values)[4])
{
    // The caller owns the returned frame and frees it with av_frame_free. A null result means that
    // the frame or its buffers could not be allocated.
    AVFrame* frame = av_frame_alloc();
    if (!frame)
        return nullptr;
    frame->format = format;
    frame->width = width;
    frame->height = height;
    // Needs format, width and height set first, and fills in the data pointers and line sizes that
    // the loop below relies on.
    if (av_frame_get_buffer(frame, 32) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    for (int plane = 0; plane < 4 && frame->data[plane]; ++plane) {
        // Only planes 1 and 2 are chroma and have half the rows, 240 of 480; luma and alpha have
        // full height. The fill uses the line size, so row padding is written as well.
        const int rows = plane == 1 || plane == 2 ? height / 2 : height;
        std::memset(frame->data[plane], values[plane], size_t(frame->linesize[plane]) * size_t(rows));
    }
    return frame;
}

// A one-thread filter graph of `description` over yuv420p frames of the benchmark size ("in"),
// and, when `overlayAlpha` is given, yuva420p frames of half that size with that alpha ("ov").
class FilterGraph {
public:
    // Builds sources and sink, links them through the description, then configures the graph. A
    // failure at any step is kept in `made` and ends as ready() being false, so callers must check
    // that before Run.
    explicit FilterGraph(const char* description, int overlayAlpha = -1)
    {
        graph_ = avfilter_graph_alloc();
        if (!graph_)
            return;
        // Has to be set before filters are added to the graph.
        graph_->nb_threads = 1;
        AVFilterInOut* outputs = nullptr;
        bool made = AddSource(0, "in", kWidth, kHeight, AV_PIX_FMT_YUV420P, {90, 110, 130, 0}, &outputs);
        if (overlayAlpha >= 0)
            made = made && AddSource(1, "ov", kWidth / 2, kHeight / 2, AV_PIX_FMT_YUVA420P, {200, 60, 180, overlayAlpha},
                &outputs);
        // The names are seen from the description's side: `outputs` lists the sources' open output
        // pads, which feed it, and `inputs` holds the sink's open input pad, which it feeds.
        AVFilterInOut* inputs = avfilter_inout_alloc();
        made = made && inputs
            && avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_) >= 0;
        if (made) {
            // The name must be allocated by libavutil, since avfilter_inout_free frees it together
            // with the entry.
            inputs->name = av_strdup("out");
            inputs->filter_ctx = sink_;
            // The parser updates both lists to whatever remains unlinked, so freeing them
            // afterwards is right on success and on failure alike.
            made = avfilter_graph_parse_ptr(graph_, description, &inputs, &outputs, nullptr) >= 0;
        }
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        ready_ = made && avfilter_graph_config(graph_, nullptr) >= 0;
    }
    // Freeing the graph also frees the source and sink contexts, so those pointers need no release
    // of their own.
    ~FilterGraph()
    {
        for (AVFrame*& frame : frames_)
            av_frame_free(&frame);
        av_frame_free(&result_);
        avfilter_graph_free(&graph_);
    }

    bool ready() const { return ready_; }

    // Sends one frame into each source, then drains the sink, so a call covers the filter work for
    // one picture.
    void Run()
    {
        // Without an overlay the second source is null and the loop stops after the first.
        for (int i = 0; i < 2 && sources_[i]; ++i) {
            // Both inputs get the same timestamp, which lets overlay pair them, and it rises by
            // one per call so that time moves forward.
            frames_[i]->pts = pts_;
            // KEEP_REF leaves our reference in place; without it the source would take the frame
            // over and the next call would have nothing to send.
            if (av_buffersrc_add_frame_flags(sources_[i], frames_[i], AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
                return;
        }
        ++pts_;
        while (av_buffersink_get_frame(sink_, result_) >= 0) {
            benchmark::DoNotOptimize(result_->data[0]);
            // Releases the picture's buffers but keeps the frame itself for the next fetch.
            av_frame_unref(result_);
        }
    }

private:
    // Creates a frame and a buffer source of matching size and format, then puts the source's open
    // pad at the head of the list. On failure the list is left as it was, and a frame already made
    // stays in frames_ for the destructor.
    bool AddSource(int index, const char* name, int width, int height, AVPixelFormat format, const int (&values)[4],
        AVFilterInOut** outputs)
    {
        char arguments[128];
        std::snprintf(arguments, sizeof arguments, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1",
            width, height, int(format));
        frames_[index] = MakeFrame(format, width, height, values);
        AVFilterInOut* output = avfilter_inout_alloc();
        if (!frames_[index] || !output
            || avfilter_graph_create_filter(&sources_[index], avfilter_get_by_name("buffer"), name, arguments, nullptr,
                   graph_)
                < 0) {
            avfilter_inout_free(&output);
            return false;
        }
        output->name = av_strdup(name);
        output->filter_ctx = sources_[index];
        // With both sources added the list runs "ov", then "in"; the description finds them by
        // label, not by position.
        output->next = *outputs;
        *outputs = output;
        return true;
    }

    AVFilterGraph* graph_ = nullptr;
    // Owned by graph_. The second entry stays null when there is no overlay.
    AVFilterContext* sources_[2] = {};
    AVFilterContext* sink_ = nullptr;
    AVFrame* frames_[2] = {};
    AVFrame* result_ = av_frame_alloc();
    int64_t pts_ = 0;
    // True only after the whole graph has been configured.
    bool ready_ = false;
};

// The three times are nanoseconds per frame, so 300,000 for ours against 400,000 for the peer
// gives a ratio of 0.75.
void Report(benchmark::State& state, const char* label, const char* peer, double oursNs, double peerNs, double copyNs)
{
    std::printf("%s: %.0f ns/frame; ours/%s %.2f, ours/memcpy %.2f\n", label, oursNs, peer, oursNs / peerNs,
        oursNs / copyNs);
    state.counters["ns_per_frame"] = oursNs;
    state.counters["ratio_peer"] = oursNs / peerNs;
    state.counters["ratio_memcpy"] = oursNs / copyNs;
}

// The destination must be at least as large as the source.
double MemcpyNanoseconds(std::vector<uint8_t>& destination, const std::vector<uint8_t>& source)
{
    return NanosecondsPerCall([&] {
        std::memcpy(destination.data(), source.data(), source.size());
        benchmark::DoNotOptimize(destination.data());
    });
}

struct Adjustment {
    const char* label;
    BCSHValues values;
    // Serves both as the filter description to build and as the peer's name in the printed line.
    const char* peer;
};

// The constants are worked out once, outside the timing, so only the plane work is measured. Luma
// and Chroma both run in each case, even when the values change just one of them.
void Adjust(benchmark::State& state, Adjustment c)
{
    const BCSHPlaneRoutine routine(BCSHConstants::From(c.values));
    std::vector<uint8_t> source(kLuma + 2 * kChroma), destination(source.size());
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i * 7);
    const auto ours = [&] {
        routine.Luma(source.data(), destination.data(), kLuma);
        // The planes are contiguous: the first chroma plane starts at byte 307,200 and the second
        // at 384,000.
        routine.Chroma(source.data() + kLuma, source.data() + kLuma + kChroma, destination.data() + kLuma,
            destination.data() + kLuma + kChroma, kChroma);
        benchmark::DoNotOptimize(destination.data());
    };
    for (auto _ : state)
        ours();
    FilterGraph graph(c.peer);
    if (!graph.ready()) {
        state.SkipWithError("peer filter graph refused");
        return;
    }
    Report(state, c.label, c.peer, NanosecondsPerCall(ours), NanosecondsPerCall([&] { graph.Run(); }),
        MemcpyNanoseconds(destination, source));
}

BENCHMARK_CAPTURE(Adjust, LumaOnly, Adjustment {"BCSH luma only", {80, 50, 50, 50}, "eq=brightness=0.2"});
// The peer's numbers correspond to ours: 1.6 is 80 / 50, and 54 is (65 - 50) x 3.6.
BENCHMARK_CAPTURE(Adjust, ChromaOnly, Adjustment {"BCSH chroma only", {50, 50, 80, 65}, "hue=h=54:s=1.6"});
BENCHMARK_CAPTURE(Adjust, Both,
    Adjustment {"BCSH both", {70, 60, 80, 65}, "eq=brightness=0.2:contrast=1.2:saturation=1.6,hue=h=54"});

// The OSD filter's per-frame work: a 320x240 layer's premultiplied planes blended into a frame
// (what DrawOSD does for one placed layer), against overlay of a yuva420p picture of that size.
void DrawOSDLayer(benchmark::State& state, int alpha)
{
    constexpr int32_t w = kWidth / 2, h = kHeight / 2;
    std::vector<uint8_t> frame(kLuma + 2 * kChroma, 90), copy(frame.size());
    // Multiplication comes before the shift: alpha 255 gives 51,000 >> 8 = 199, and alpha 128
    // gives 25,600 >> 8 = 100.
    std::vector<uint8_t> premultiplied(size_t(w) * h, uint8_t(200 * alpha >> 8));
    std::vector<uint8_t> planeAlpha(size_t(w) * h, uint8_t(alpha));
    const auto ours = [&] {
        // Luma blends 320 x 240 into the frame's top left corner. The two chroma calls blend 160 x
        // 120 and reuse the same layer buffers with a shorter stride, which works because these
        // hold one value throughout.
        BlendPlane(frame.data(), kWidth, premultiplied.data(), planeAlpha.data(), w, w, h);
        BlendPlane(frame.data() + kLuma, kWidth / 2, premultiplied.data(), planeAlpha.data(), w / 2, w / 2, h / 2);
        BlendPlane(frame.data() + kLuma + kChroma, kWidth / 2, premultiplied.data(), planeAlpha.data(), w / 2, w / 2,
            h / 2);
        benchmark::DoNotOptimize(frame.data());
    };
    for (auto _ : state)
        ours();
    // The labels must match the names given to the sources in FilterGraph's constructor.
    FilterGraph graph("[in][ov]overlay=0:0:format=yuv420", alpha);
    if (!graph.ready()) {
        state.SkipWithError("peer filter graph refused");
        return;
    }
    // The label tells only 255 from other values, so a case with a further alpha would need its
    // own text.
    Report(state, alpha == 255 ? "DrawOSD alpha 255" : "DrawOSD alpha 128", "overlay", NanosecondsPerCall(ours),
        NanosecondsPerCall([&] { graph.Run(); }), MemcpyNanoseconds(copy, frame));
}

BENCHMARK_CAPTURE(DrawOSDLayer, Opaque, 255);
BENCHMARK_CAPTURE(DrawOSDLayer, HalfTransparent, 128);

} // namespace
