// 1280 x 720 pictures through the video decoder base: a decoder that copies each I420 picture into
// a padded frame lent by the output path, which recycles its buffers and drops what it receives.
// The peer copies the same picture into one plain padded buffer and calls its downstream directly,
// so the ratio is the cost of the base's buffer lending, reordering and locking.

#include "bench/support/BenchServices.h"
#include "bench/support/NullLender.h"
#include "kernel/services/Create.h"
#include "media/MediaClasses.h"
#include "tests/media/TestVideoDecoder.h"

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

using namespace quellar;
using namespace quellar::testing;

namespace {

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 720;

std::vector<uint8_t> Picture()
{
    std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 3 / 2);
    for (size_t i = 0; i < picture.size(); ++i)
        picture[i] = static_cast<uint8_t>(i * 7);
    return picture;
}

void BM_VideoDecoderBase(benchmark::State& state)
{
    EnsureBenchServices(RegisterMediaClasses);
    const std::vector<uint8_t> picture = Picture();
    auto* decoder = new TestDecoder;
    decoder->copying = true;
    QuellarPtr<VideoDecoderInterface> view(static_cast<VideoDecoderInterface*>(decoder));
    QuellarPtr<MediaReceiverExInterface> lender(new NullLender);
    QueryAs<MediaOutputConnectInterface>(view)->ConnectOutput(lender.get());
    auto types = Create<DSTypeConstructorInterface>();
    uint8_t header[40] = {};
    auto mediaOps = Create<MediaOpsInterface>();
    mediaOps->BuildBitmapHeader(header, FourCC("I420"), 12, kWidth, kHeight, 0);
    QuellarPtr<MediaTypeInterface> type;
    types->NewVideoTypeFromHeader(type, 0, header, 0, 0);
    if (view->SetInputType(type.get()) < 0) {
        state.SkipWithError("the decoder refused its type");
        return;
    }
    const auto size = static_cast<int32_t>(picture.size());
    Ticks start = 0;
    for (auto _ : state) {
        if (view->Receive(picture.data(), size, start += 400'000, 0) < 0) {
            state.SkipWithError("a picture was refused");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VideoDecoderBase);

class PlainReceiver {
public:
    virtual ~PlainReceiver() = default;
    virtual int Receive(const uint8_t* data, int32_t size) = 0;
};

class NullPlainReceiver final : public PlainReceiver {
public:
    int Receive(const uint8_t* data, int32_t size) override
    {
        benchmark::DoNotOptimize(data);
        benchmark::DoNotOptimize(size);
        return 0;
    }
};

void BM_PeerPlainCopy(benchmark::State& state)
{
    const std::vector<uint8_t> picture = Picture();
    // The same padded layout as the decoder's: a 16-pixel border, 4:2:0.
    VideoPictureRecord p {};
    p.width = kWidth;
    p.height = kHeight;
    p.yPitch = kWidth + 32;
    p.chromaPitch = p.yPitch / 2;
    const int32_t rows = kHeight + 32;
    const int32_t lumaOffset = (p.yPitch + 1) * 16;
    const int32_t chromaOffset = (p.chromaPitch + 1) * 8;
    p.vOffset = p.yPitch * rows + chromaOffset - lumaOffset;
    p.uOffset = p.vOffset + p.chromaPitch * rows / 2;
    const int32_t frameSize = p.yPitch * rows * 3 / 2;
    std::vector<uint8_t> frame(static_cast<size_t>(frameSize));
    NullPlainReceiver downstreamObject;
    PlainReceiver* downstream = &downstreamObject;
    benchmark::DoNotOptimize(downstream);
    for (auto _ : state) {
        CopyI420(picture.data(), p, frame.data() + lumaOffset);
        downstream->Receive(frame.data() + lumaOffset, frameSize - lumaOffset);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PeerPlainCopy);

} // namespace
