#pragma once

// libavcodec as the peer of a decoding benchmark: its decoder on one thread over the same packets,
// once with its SIMD routines and once without, and the processor-time rates the benchmarks compare.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/cpu.h>
}

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <vector>

namespace quellar {

using Packets = std::vector<std::vector<uint8_t>>;

class PeerDecoder {
public:
    // `extradata`: the codec's set-up bytes where it takes them out of band (Vorbis headers);
    // `width` and `height` for streams that carry no picture size (DIV3).
    PeerDecoder(AVCodecID id, bool simd, const std::vector<uint8_t>& extradata = {}, int width = 0, int height = 0)
        : simd_(simd)
    {
        const AVCodec* codec = avcodec_find_decoder(id);
        context_ = avcodec_alloc_context3(codec);
        context_->thread_count = 1;
        context_->width = width;
        context_->height = height;
        if (!extradata.empty()) {
            context_->extradata = static_cast<uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            std::copy(extradata.begin(), extradata.end(), context_->extradata);
            context_->extradata_size = int(extradata.size());
        }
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
    PeerDecoder(const PeerDecoder&) = delete;
    PeerDecoder& operator=(const PeerDecoder&) = delete;

    // One pass over the whole stream from a flushed decoder: the pictures it gave, or for audio
    // the sample frames.
    int64_t Run(const Packets& packets)
    {
        av_force_cpu_flags(simd_ ? -1 : 0);
        avcodec_flush_buffers(context_);
        int64_t pictures = 0;
        for (const auto& data : packets) {
            packet_->data = const_cast<uint8_t*>(data.data());
            packet_->size = int(data.size());
            avcodec_send_packet(context_, packet_);
            while (avcodec_receive_frame(context_, frame_) == 0)
                pictures += Units();
        }
        avcodec_send_packet(context_, nullptr);
        while (avcodec_receive_frame(context_, frame_) == 0)
            pictures += Units();
        av_force_cpu_flags(-1);
        return pictures;
    }

private:
    int64_t Units() const { return context_->codec_type == AVMEDIA_TYPE_AUDIO ? frame_->nb_samples : 1; }

    bool simd_;
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
};

// Pictures per second of processor time, over whole-stream passes of at least `seconds`: the
// machine may be shared, and every decoder here runs on the calling thread.
template<typename Pass>
double MeasureRate(Pass&& pass, double seconds = 0.5)
{
    const std::clock_t start = std::clock();
    int64_t pictures = 0;
    double spent = 0;
    do {
        pictures += pass();
        spent = double(std::clock() - start) / CLOCKS_PER_SEC;
    } while (spent < seconds);
    return double(pictures) / spent;
}

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Rates of our pass and of the peer with and without its SIMD on the same packets, reported as the
// benchmark's counters with the ours/peer ratios. The three run in interleaved rounds, so that a
// change in the machine's load falls on all of them alike; each ratio is the median of the rounds'.
template<typename OursPass>
void ReportPeerRates(benchmark::State& state, OursPass&& ours, AVCodecID id, const Packets& packets, int width = 0,
    int height = 0)
{
    constexpr int kRounds = 5;
    constexpr double kSecondsPerPass = 0.2;
    PeerDecoder simd(id, true, {}, width, height);
    PeerDecoder plain(id, false, {}, width, height);
    std::vector<double> oursRates, simdRates, plainRates, ratios, plainRatios;
    for (int round = 0; round < kRounds; ++round) {
        oursRates.push_back(MeasureRate(ours, kSecondsPerPass));
        simdRates.push_back(MeasureRate([&] { return simd.Run(packets); }, kSecondsPerPass));
        plainRates.push_back(MeasureRate([&] { return plain.Run(packets); }, kSecondsPerPass));
        ratios.push_back(oursRates.back() / simdRates.back());
        plainRatios.push_back(oursRates.back() / plainRates.back());
    }
    state.counters["ours_fps"] = Median(oursRates);
    state.counters["ffmpeg_fps"] = Median(simdRates);
    state.counters["ffmpeg_nosimd_fps"] = Median(plainRates);
    state.counters["ratio"] = Median(ratios);
    state.counters["ratio_nosimd"] = Median(plainRatios);
}

} // namespace quellar
