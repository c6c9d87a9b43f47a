// Nanoseconds per frame of the screen renderer's Receive of an 800 x 480 RGB565 picture into a
// frame buffer in memory, against memcpy of the same bytes: with equal row pitches (one move; goal
// ours/peer at most 1.1) and with a wider screen (one move per row; goal at most 1.3).

#include "bench/mediaproc/MediaprocBench.h"
#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/services/QuellarServices.h"
#include "media/filter/FilterInterfaces.h"
#include "mediaproc/output/RawRendererInterface.h"
#include "mediaproc/output/RendererInterfaces.h"
#include "services/platform/DisplayInterfaces.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

using namespace quellar;

namespace {

// The frame buffer both stand-ins describe; one per benchmark case.
struct BenchScreen {
    int32_t width = 0;
    int32_t height = 0;
    // Holds width * height * 2 bytes, rows packed without padding. It is sized once before the
    // renderer exists, and the surface hands out its address, so it must not be resized during a
    // case.
    std::vector<uint8_t> memory;
    // The registry creates the surface and the monitor without arguments, so they find their
    // screen here. ScreenCopy has to set it before it creates the renderer, and the methods below
    // read through it without a null test.
    static inline BenchScreen* current = nullptr;
};

// A surface whose pixels are the memory of the current BenchScreen. Window, fill and present calls
// do nothing and report success, so they add next to no work to the measured frame.
class BenchSurface final
    : public ObjectBase
    , public RawRendererInterface
    , public ClassInfoView<"QuellarRAWRenderer", RawRendererInterface::kId> {
public:
    BenchSurface()
        : RawRendererInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // The cast selects the right base of an object with several. kAnyInterfaceId gets the same
        // view as the renderer's own id, and other ids go on to AnswerClassInfo.
        return id == RawRendererInterface::kId || id == kAnyInterfaceId ? static_cast<RawRendererInterface*>(this)
                                                                          : AnswerClassInfo(id);
    }
    ResultCode SetWindow(uintptr_t) override { return 0; }
    ResultCode GetClientRect(Rect* out) override
    {
        *out = {0, 0, BenchScreen::current->width, BenchScreen::current->height};
        return 0;
    }
    ResultCode GetClientOrigin(Point* out) override
    {
        *out = {};
        return 0;
    }
    // Ignores the requested area and describes the whole screen. The row stride is twice the
    // width: 1600 bytes for a screen of 800 and 2048 for one of 1024, which is the difference the
    // two cases rest on.
    ResultCode Lock(int32_t, int32_t, int32_t, int32_t, Size* size, int32_t* bits, int32_t* rowStride,
        int32_t* pixelStride) override
    {
        *size = {BenchScreen::current->width, BenchScreen::current->height};
        *bits = 16;
        *rowStride = BenchScreen::current->width * 2;
        *pixelStride = 2;
        return 0;
    }
    ResultCode Fill(const uint32_t&, int32_t, int32_t, int32_t, int32_t) override { return 0; }
    uint8_t* GetAddress() override { return BenchScreen::current->memory.data(); }
    ResultCode ReleaseFrame() override { return 0; }
    ResultCode Present() override { return 0; }
    int32_t Reserved10() override { return 5000; }
};

// Reports a display exactly as large as the current BenchScreen, with orientation 0 and 96 dpi, so
// the monitor and the surface agree about the size.
class BenchMonitor final
    : public ObjectBase
    , public SingleMonitorInterface
    , public ClassInfoView<"QuellarSingleMonitor", SingleMonitorInterface::kId, 2> {
public:
    BenchMonitor()
        : SingleMonitorInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        return id == SingleMonitorInterface::kId || id == kAnyInterfaceId ? static_cast<SingleMonitorInterface*>(this)
                                                                           : AnswerClassInfo(id);
    }
    Rect* GetDisplayRect(Rect* out) override
    {
        *out = {0, 0, BenchScreen::current->width, BenchScreen::current->height};
        return out;
    }
    int32_t Reserved3() override { return 0; }
    int32_t GetOrientation() override { return 0; }
    int32_t GetDpi(int32_t) override { return 96; }
};

// Measures Receive for one screen width. At 800 the picture and screen rows are both 1600 bytes;
// at 1024 the screen row is 2048, so each picture row has to land at its own offset.
void ScreenCopy(benchmark::State& state, int32_t screenWidth)
{
    InstallServicesOnce();
    ClassRegistry& registry = ProcessServices()->classRegistry();
    // Both classes have to be in the registry before the renderer is created. The registry belongs
    // to the process, and this function does not put the earlier entries back.
    registry.Replace(RawRendererInterface::kId, 0, &MakeObject<BenchSurface>);
    registry.Replace(SingleMonitorInterface::kId, 0, &MakeObject<BenchMonitor>);
    constexpr int32_t kWidth = 800, kHeight = 480;
    BenchScreen screen;
    screen.width = screenWidth;
    screen.height = kHeight;
    screen.memory.assign(size_t(screenWidth) * kHeight * 2, 0);
    BenchScreen::current = &screen;

    const auto renderer = QueryAs<MediaReceiverInterface>(Create<InterfaceView>(RendererIds::VideoRenderer, 1));
    VideoWindowParams params;
    params.sourceRect = {0, 0, screenWidth, kHeight};
    params.destinationRect = {0, 0, kWidth, kHeight};
    QueryAs<VideoWindowInterface>(renderer)->SetWindowParams(&params);
    // The picture is RGB565, matching the 16 bits that Lock reports.
    const auto type = BitmapType(13, kWidth, -kHeight, 0);
    if (!renderer || renderer->SetInputType(type.get()) < 0) {
        state.SkipWithError("the renderer refused the picture");
        // `screen` is a local, so the shared pointer is cleared on this way out as well as at the
        // end; otherwise it would point at a destroyed object.
        BenchScreen::current = nullptr;
        return;
    }
    // One frame is 800 * 480 * 2 = 768000 bytes, and its size is also what the peer copies.
    std::vector<uint8_t> picture(size_t(kWidth) * kHeight * 2, 0x5A);
    const auto receive = [&] {
        renderer->Receive(picture.data(), int32_t(picture.size()), 0, 0);
        benchmark::DoNotOptimize(screen.memory.data());
    };
    for (auto _ : state)
        receive();
    const double ours = NanosecondsPerCall(receive);
    // The peer is one unbroken memcpy for both widths, so the ratio of the wider screen includes
    // the cost of going row by row. The 768000 bytes fit in the 983040 of that screen.
    const double peer = NanosecondsPerCall([&] {
        std::memcpy(screen.memory.data(), picture.data(), picture.size());
        benchmark::DoNotOptimize(screen.memory.data());
    });
    std::printf("screen copy %s: %.0f ns/frame; ours/memcpy %.2f\n",
        screenWidth == kWidth ? "single move" : "row by row", ours, ours / peer);
    state.counters["ns_per_frame"] = ours;
    state.counters["ratio_memcpy"] = ours / peer;
    BenchScreen::current = nullptr;
}

} // namespace

BENCHMARK_CAPTURE(ScreenCopy, SingleMove, 800)->Unit(benchmark::kMicrosecond);
// The extra 224 pixels make each screen row 448 bytes longer than a picture row.
BENCHMARK_CAPTURE(ScreenCopy, RowByRow, 1024)->Unit(benchmark::kMicrosecond);
