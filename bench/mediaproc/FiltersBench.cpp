// Nanoseconds per 640x480 frame of the brightness/contrast/saturation/hue filter's per-frame work
// (luma only, chroma only, both), with ours / peer for libavfilter's eq and hue doing the same
// kind of adjustment in a one-thread filter graph, and ours / memcpy of the frame. Goal: at most 1
// against the filter-graph peers.

#include "bench/mediaproc/MediaprocBench.h"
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
constexpr size_t kChroma = kLuma / 4;

// A one-thread filter graph of `description` over yuv420p frames of the benchmark size.
class FilterGraph {
public:
    explicit FilterGraph(const char* description)
    {
        graph_ = avfilter_graph_alloc();
        if (!graph_)
            return;
        graph_->nb_threads = 1;
        char arguments[128];
        std::snprintf(arguments, sizeof arguments, "video_size=%dx%d:pix_fmt=%d:time_base=1/25:pixel_aspect=1/1",
            kWidth, kHeight, int(AV_PIX_FMT_YUV420P));
        if (avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", arguments, nullptr, graph_) < 0
            || avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_)
                < 0)
            return;
        AVFilterInOut* outputs = avfilter_inout_alloc();
        AVFilterInOut* inputs = avfilter_inout_alloc();
        outputs->name = av_strdup("in");
        outputs->filter_ctx = source_;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink_;
        const bool parsed = avfilter_graph_parse_ptr(graph_, description, &inputs, &outputs, nullptr) >= 0;
        avfilter_inout_free(&inputs);
        avfilter_inout_free(&outputs);
        ready_ = parsed && avfilter_graph_config(graph_, nullptr) >= 0;
        frame_ = av_frame_alloc();
        result_ = av_frame_alloc();
        frame_->format = AV_PIX_FMT_YUV420P;
        frame_->width = kWidth;
        frame_->height = kHeight;
        ready_ = ready_ && av_frame_get_buffer(frame_, 32) >= 0;
        if (ready_) {
            for (int plane = 0; plane < 3; ++plane)
                std::memset(frame_->data[plane], 90 + 20 * plane, size_t(frame_->linesize[plane]) * (plane ? kHeight / 2 : kHeight));
        }
    }
    ~FilterGraph()
    {
        av_frame_free(&frame_);
        av_frame_free(&result_);
        avfilter_graph_free(&graph_);
    }

    bool ready() const { return ready_; }

    void Run()
    {
        frame_->pts = pts_++;
        if (av_buffersrc_add_frame_flags(source_, frame_, AV_BUFFERSRC_FLAG_KEEP_REF) < 0)
            return;
        while (av_buffersink_get_frame(sink_, result_) >= 0) {
            benchmark::DoNotOptimize(result_->data[0]);
            av_frame_unref(result_);
        }
    }

private:
    AVFilterGraph* graph_ = nullptr;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVFrame* result_ = nullptr;
    int64_t pts_ = 0;
    bool ready_ = false;
};

struct Adjustment {
    const char* label;
    BCSHValues values;
    const char* peer;
};

void Adjust(benchmark::State& state, Adjustment c)
{
    const BCSHPlaneRoutine routine(BCSHConstants::From(c.values));
    std::vector<uint8_t> source(kLuma + 2 * kChroma), destination(source.size());
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<uint8_t>(i * 7);
    const auto ours = [&] {
        routine.Luma(source.data(), destination.data(), kLuma);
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
    const double oursNs = NanosecondsPerCall(ours);
    const double peerNs = NanosecondsPerCall([&] { graph.Run(); });
    const double copyNs = NanosecondsPerCall([&] {
        std::memcpy(destination.data(), source.data(), source.size());
        benchmark::DoNotOptimize(destination.data());
    });
    std::printf("%s: %.0f ns/frame; ours/%s %.2f, ours/memcpy %.2f\n", c.label, oursNs, c.peer, oursNs / peerNs,
        oursNs / copyNs);
    state.counters["ns_per_frame"] = oursNs;
    state.counters["ratio_peer"] = oursNs / peerNs;
    state.counters["ratio_memcpy"] = oursNs / copyNs;
}

BENCHMARK_CAPTURE(Adjust, LumaOnly, Adjustment {"BCSH luma only", {80, 50, 50, 50}, "eq=brightness=0.2"});
BENCHMARK_CAPTURE(Adjust, ChromaOnly, Adjustment {"BCSH chroma only", {50, 50, 80, 65}, "hue=h=54:s=1.6"});
BENCHMARK_CAPTURE(Adjust, Both,
    Adjustment {"BCSH both", {70, 60, 80, 65}, "eq=brightness=0.2:contrast=1.2:saturation=1.6,hue=h=54"});

} // namespace
