// A catalogue logo's sizing: a 400 x 300 PNG decoded, scaled to fit 64 x 48 and encoded as PNG
// again, ours (the node's picture fetch after the download) against libavcodec's PNG decoder,
// swscale's bilinear scaler and libavcodec's PNG encoder on the same bytes. Prints ours/peer; the
// goal is a ratio of at most 1.5.
//
// The content model's rows for a 500-channel reply, each channel's 60 x 60 logo decorated (two
// pictures, glow, shadow, blended logo), against that drawing alone on the same pictures. Prints
// ours/drawing; the goal is a ratio of at most 1.25. The loader is the tests' threadless one, so
// the ratio is the model's own work.

#include "bench/support/BenchServices.h"
#include "bench/support/Timing.h"
#include "bench/tvclient/TvclientBenchClasses.h"
#include "kernel/geometry/CanvasInterfaces.h"
#include "kernel/services/Create.h"
#include "kernel/stream/DataBufferInterface.h"
#include "kernel/stream/StreamInterfaces.h"
#include "media/events/MediaEventInterfaces.h"
#include "tvclient/catalogue/ContentLocationTV.h"
#include "tvclient/model/TVBrowserModel.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace quellar;

namespace {

// A 400 x 300 logo with gradients and edges, as PNG bytes of our encoder.
std::string Logo()
{
    const auto image = Create<ImageSurfaceInterface>();
    image->Create(400, 300, 0, nullptr, 0);
    for (int32_t y = 0; y < 300; ++y) {
        uint32_t* row = image->GetScanline(y);
        // Red runs from 0 at x = 0 to 255 at x = 399, and green likewise over the 300 rows. Blue
        // flips between 0x20 and 0xC0 on a 25-pixel checkerboard: pixel (25, 0) has an odd sum of
        // 1 and gets 0xC0.
        for (int32_t x = 0; x < 400; ++x)
            row[x] = 0xFF000000u | uint32_t(x * 255 / 399) << 16 | uint32_t(y * 255 / 299) << 8 | ((x / 25 + y / 25) % 2 ? 0xC0 : 0x20);
    }
    QuellarPtr<> made;
    ProcessServices()->CreateInstanceByName(made, PictureEncoder::kId, "PNGPictureEncoder");
    QuellarPtr<PictureJob> job;
    QueryAs<PictureEncoder>(made)->Encode(job, image.get());
    QuellarPtr<DataBufferInterface> data;
    // An empty string tells BM_LogoSizing that encoding failed.
    if (!job || !job->GetData(data))
        return {};
    // Copied out, so the bytes do not depend on the job, which is released on return.
    return std::string(reinterpret_cast<const char*>(data->GetData()), data->GetDataSize());
}

// The width of the fitted picture, or -1 without a job. The logo shrinks by 6.25 both ways (400 /
// 64 and 300 / 48), so it fills the box and success means exactly 64.
int32_t SizeOurs(DataBufferInterface& source)
{
    QueryAs<SeekableStreamInterface>(&source)->Seek(0);
    const auto job = ContentLocationTVBase::FitPicture(&source, 64, 48, "PNGPictureEncoder");
    return job ? job->GetWidth() : -1;
}

// libavcodec and swscale doing the same three steps.
class PeerSizing {
public:
    // Sets up what is kept from one Run to the next: the decoder, the packet and both frames. The
    // scaler waits for the first decoded picture, whose size and pixel format it needs.
    PeerSizing()
    {
        const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_PNG);
        decoder_ = avcodec_alloc_context3(decoder);
        // With one thread the decoder hands back a picture right after its packet, which the
        // paired send and receive in Run count on; frame threads would delay it.
        decoder_->thread_count = 1;
        avcodec_open2(decoder_, decoder, nullptr);
        packet_ = av_packet_alloc();
        decoded_ = av_frame_alloc();
        scaled_ = av_frame_alloc();
        // Format and size have to be set before av_frame_get_buffer, which works out the
        // allocation from them; its 0 leaves the alignment to the library.
        scaled_->format = AV_PIX_FMT_RGBA;
        scaled_->width = 64;
        scaled_->height = 48;
        av_frame_get_buffer(scaled_, 0);
    }
    ~PeerSizing()
    {
        // The free functions accept null, so a peer that never ran, and so has no scaler, is torn
        // down the same way.
        sws_freeContext(scaler_);
        av_frame_free(&scaled_);
        av_frame_free(&decoded_);
        av_packet_free(&packet_);
        avcodec_free_context(&decoder_);
    }
    PeerSizing(const PeerSizing&) = delete;
    PeerSizing& operator=(const PeerSizing&) = delete;

    // The encoded size in bytes, 0 on failure.
    int Run(const std::string& png)
    {
        // The packet only borrows the string's bytes. No reference-counted buffer stands behind
        // them, so freeing the packet leaves them alone, and the const_cast is there only because
        // the field is not const.
        packet_->data = reinterpret_cast<uint8_t*>(const_cast<char*>(png.data()));
        packet_->size = int(png.size());
        if (avcodec_send_packet(decoder_, packet_) < 0 || avcodec_receive_frame(decoder_, decoded_) < 0)
            return 0;
        // Returns the same context while sizes and formats stay the same, so only the first run
        // pays for building the scaler; on a change it frees the old one and makes another.
        scaler_ = sws_getCachedContext(scaler_, decoded_->width, decoded_->height, AVPixelFormat(decoded_->format), 64,
            48, AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        // Overwrites the pixels of the previous run. That works because the encoder, which may
        // hold a reference to the frame, is freed at the end of each Run.
        sws_scale(scaler_, decoded_->data, decoded_->linesize, 0, decoded_->height, scaled_->data, scaled_->linesize);
        // A fresh encoder per picture, as ours makes one per fetch.
        const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_PNG);
        AVCodecContext* context = avcodec_alloc_context3(encoder);
        context->width = 64;
        context->height = 48;
        context->pix_fmt = AV_PIX_FMT_RGBA;
        // A video encoder does not open without a time base; for a single picture the value itself
        // has no effect on the size.
        context->time_base = { 1, 25 };
        context->thread_count = 1;
        int size = 0;
        AVPacket* out = av_packet_alloc();
        // The steps run in order and stop at the first failure, which leaves size at 0.
        if (avcodec_open2(context, encoder, nullptr) == 0 && avcodec_send_frame(context, scaled_) == 0
            && avcodec_receive_packet(context, out) == 0)
            size = out->size;
        // The size was read out beforehand, as this releases the packet and sets the pointer to
        // null.
        av_packet_free(&out);
        avcodec_free_context(&context);
        return size;
    }

private:
    AVCodecContext* decoder_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* decoded_ = nullptr;
    AVFrame* scaled_ = nullptr;
    SwsContext* scaler_ = nullptr;
};

void BM_LogoSizing(benchmark::State& state)
{
    EnsureBenchServices(&RegisterTvclientBenchClasses);
    const std::string png = Logo();
    const auto source = Create<DataBufferInterface>();
    source->CopyIn(png.data(), static_cast<int32_t>(png.size()));
    PeerSizing peer;
    // Tries both sides once, so that neither timing can be that of a failing path.
    if (png.empty() || SizeOurs(*source) != 64 || peer.Run(png) == 0) {
        state.SkipWithError("the logo did not size");
        return;
    }
    // Static, so the side-by-side timing runs and prints once however often the library calls this
    // function. The lambda uses source and peer of that first call, while they are still alive.
    static const double ratio = [&] {
        const double ours = NanosecondsPerCall([&] { benchmark::DoNotOptimize(SizeOurs(*source)); });
        const double theirs = NanosecondsPerCall([&] { benchmark::DoNotOptimize(peer.Run(png)); });
        std::printf("400x300 PNG logo to 64x48 PNG: ours %.3f ms, libavcodec+swscale %.3f ms; ours/peer %.2f (goal at most 1.5)\n",
            ours / 1e6, theirs / 1e6, ours / theirs);
        return ours / theirs;
    }();
    for (auto _ : state)
        benchmark::DoNotOptimize(SizeOurs(*source));
    state.counters["ratio_libavcodec"] = ratio;
}
BENCHMARK(BM_LogoSizing)->Unit(benchmark::kMillisecond);

// BM_ChannelRows expects exactly this many rows back from Fill.
constexpr int32_t kChannels = 500;
constexpr int32_t kLogoSide = 60;

// A 60 x 60 logo with a transparent border, so that glow and shadow have edges to follow.
QuellarPtr<ImageSurfaceInterface> ChannelLogo(int32_t channel)
{
    auto logo = Create<ImageSurfaceInterface>();
    logo->Create(kLogoSide, kLogoSide, 0, nullptr, 0);
    for (int32_t y = 0; y < kLogoSide; ++y) {
        uint32_t* row = logo->GetScanline(y);
        for (int32_t x = 0; x < kLogoSide; ++x) {
            // Leaves a border of 5 transparent pixels on each side and an opaque square of 50 x
            // 50, from 5 to 54.
            const bool inside = x > 4 && y > 4 && x < kLogoSide - 5 && y < kLogoSide - 5;
            // The red term outgrows its byte, but the excess falls on alpha bits that are already
            // set. Channel 10 at x = 5 gives 390, or 0x186: red becomes 0x86 and alpha stays 0xFF.
            // Neighbouring channels thus get different logos without any masking.
            row[x] = inside ? 0xFF000000u | uint32_t(channel * 37 + x * 4) << 16 | uint32_t(y * 4) << 8 | 0x40 : 0;
        }
    }
    return logo;
}

// The decoration of one logo, drawn directly: what every row of the model costs at least.
QuellarPtr<ImageSurfaceInterface> DrawDecoration(CanvasInterface& canvas, ImageSurfaceInterface& logo)
{
    // Eight pixels more on each side, matching the offset at which the logo is drawn: a 60 x 60
    // logo gives 76 x 76.
    const int32_t width = logo.GetWidth() + 16;
    const int32_t height = logo.GetHeight() + 16;
    auto shape = Create<ImageSurfaceInterface>();
    auto decorated = Create<ImageSurfaceInterface>();
    shape->Create(width, height, 0, nullptr, 0);
    decorated->Create(width, height, 0, nullptr, 0);
    const Rect whole { 0, 0, width, height };
    const uint32_t transparent = 0;
    const uint32_t shadow = 0xA0000000;
    // The logo alone on a transparent ground is drawn first, because MakeGlow below takes this
    // surface as its input.
    canvas.AttachSurface(shape.get());
    canvas.FillRect(whole, &transparent);
    canvas.DrawImage(8, 8, &logo);
    // From here on the drawing goes to the result. The canvas stays attached to it after the
    // return, and the next call attaches its own surfaces before drawing.
    canvas.AttachSurface(decorated.get());
    canvas.FillRect(whole, &transparent);
    canvas.MakeGlow(1, 0, shape.get());
    canvas.DropShadow(whole, 2, 2, &shadow, 0x80);
    // The logo goes on last, so that it lies above the glow and the shadow.
    canvas.DrawImageAlpha(8, 8, &logo);
    return decorated;
}

// Holds one prepared reply of 500 channels and plays it into the model as often as asked.
// Channels, logos and row items are made once in the constructor, so Fill spends its time on the
// model and on the event that carries the reply.
class ChannelReply {
public:
    ChannelReply()
        : model_(TVBrowserModel::Make(TVBrowserModel::kTVMode))
        , loader_(testing::FakeThumbLoader::last)
        , own_(new testing::FakeModelLocation(u"tv2", u"Channels", 4))
        , payload_(Create<QuellarSmartArray>())
    {
        model()->SetLocation(own_.get());
        for (int32_t i = 0; i < kChannels; ++i) {
            const std::string id = std::to_string(i);
            // The decimal digits are ASCII, so widening them one by one gives valid UTF-16.
            QuellarPtr<testing::FakeModelLocation> channel(
                new testing::FakeModelLocation(std::u16string(id.begin(), id.end()), u"Channel " + std::u16string(id.begin(), id.end())));
            channel->icon = ChannelLogo(i);
            // The same surface is kept for the drawing-only timing, so both sides work on
            // identical pictures.
            logos_.push_back(channel->icon);
            auto row = Create<BrowserItemInterface>();
            row->SetLocation(channel.get());
            payload_->Add(row.get());
            channels_.push_back(channel);
        }
    }

    // The rows made anew from the reply; their count.
    int32_t Fill()
    {
        // -1 can never equal kChannels, so the benchmark stops with an error.
        if (!model_ || !loader_)
            return -1;
        // Drops the rows of the previous call; without it a repeated Fill would not start from the
        // same state.
        model()->Reset(false);
        model()->RequestSublocations(true);
        QuellarPtr<MediaEventInterface> event;
        Create<MediaEventFactoryInterface>()->FilesListed(event, payload_.get());
        auto token = Create<QuellarInt>();
        // Read only after the request above, so that the reply carries a token the loader has
        // recorded.
        token->Set(loader_->tokens[1]);
        QuellarPtr<MediaEventInterface> withToken;
        event->CloneWithParam(withToken, token.get());
        // Handed to the model directly on this thread, and the rows are counted right afterwards.
        model_->HandleEvent(withToken.get());
        QuellarPtr<QuellarSmartArray> rows;
        return model()->GetRows(rows, false)->Count();
    }
    const std::vector<QuellarPtr<ImageSurfaceInterface>>& logos() const { return logos_; }

private:
    TVBrowserModel* model() { return TVBrowserModel::Of(model_.get()); }

    QuellarPtr<EventSinkInterface> model_;
    // Not owned. Members are initialised in the order of declaration, so this has to stay below
    // model_: `last` is then read after Make has run.
    testing::FakeThumbLoader* loader_;
    QuellarPtr<testing::FakeModelLocation> own_;
    QuellarPtr<QuellarSmartArray> payload_;
    std::vector<QuellarPtr<testing::FakeModelLocation>> channels_;
    std::vector<QuellarPtr<ImageSurfaceInterface>> logos_;
};

void BM_ChannelRows(benchmark::State& state)
{
    // Comes before ChannelReply, whose constructor already creates registered classes.
    EnsureBenchServices(&RegisterTvclientBenchClasses);
    ChannelReply reply;
    const auto canvas = Create<CanvasInterface>();
    if (!canvas || reply.Fill() != kChannels) {
        state.SkipWithError("the rows were not made");
        return;
    }
    // Decorates all 500 logos per call, as Fill does for a whole reply, so the two times can be
    // divided directly. One canvas serves them all.
    const auto drawAll = [&] {
        for (const auto& logo : reply.logos())
            benchmark::DoNotOptimize(DrawDecoration(*canvas, *logo).get());
    };
    // Timed and printed on the first call only. Since the model's time contains this same
    // decoration, what lies above 1 is the cost of everything else it does for the rows.
    static const double ratio = [&] {
        const double ours = NanosecondsPerCall([&] { benchmark::DoNotOptimize(reply.Fill()); });
        const double drawing = NanosecondsPerCall(drawAll);
        std::printf("500-channel reply with 60x60 logos: rows %.3f ms, drawing alone %.3f ms; ours/drawing %.2f (goal at most 1.25)\n",
            ours / 1e6, drawing / 1e6, ours / drawing);
        return ours / drawing;
    }();
    for (auto _ : state)
        benchmark::DoNotOptimize(reply.Fill());
    state.counters["ratio_drawing"] = ratio;
}
BENCHMARK(BM_ChannelRows)->Unit(benchmark::kMillisecond);

} // namespace
