/*
 * Lets renderer tests run without a real display and see exactly which bytes a renderer touched.
 * FakeSurface and FakeMonitor keep no state of their own: both read the FakeScreenState that
 * FakeScreenState::current points to, which the fixture sets before the classes are used. A
 * renderer locks a rectangle, asks for its address, writes, then releases and presents; Lock takes
 * a snapshot, and BytesWrittenOutside later compares against it. SpyRenderer is separate and only
 * counts calls, in counters that the fixture clears for each test.
 */
#pragma once

// A screen for the renderer tests: a frame-buffer surface (325) over an in-memory RGB565 (or
// RGB32) buffer and a display description (473), both reading one state the test owns, a renderer
// that counts its calls, and the fixture that registers the screen with a capturing log.

#include "kernel/object/ClassInfo.h"
#include "kernel/object/ObjectBase.h"
#include "kernel/services/LoggerInterface.h"
#include "media/filter/VideoWindowParams.h"
#include "media/filter/FilterInterfaces.h"
#include "mediaproc/output/RawRendererInterface.h"
#include "mediaproc/output/RendererInterfaces.h"
#include "platform/linux/PlatformClasses.h"
#include "services/platform/DisplayInterfaces.h"
#include "tests/mediaproc/MediaprocTestSupport.h"
#include "tests/support/CapturingLogger.h"
#include "tests/support/TestModule.h"

#include <cstring>
#include <vector>

namespace quellar::testing {

struct FakeScreenState {
    struct FillCall {
        Rect rect;
        uint32_t colour;
    };

    // These defaults describe a screen with no memory behind it; Resize must run before anything
    // locks or fills.
    int32_t width = 480;
    int32_t height = 640;
    int32_t bits = 16;
    Rect client {0, 0, 480, 640};
    Point origin {};
    int32_t orientation = 0;
    // Set by a test to make Lock answer -1; the next switch makes GetAddress return null after a
    // lock that succeeded.
    bool lockFails = false;
    bool addressFails = false;

    std::vector<uint8_t> memory;
    // The memory as Lock and Fill left it: what changed since, outside the locked rectangle,
    // was written where it should not have been.
    std::vector<uint8_t> expected;
    // Holds the last successful Lock's rectangle and is not cleared by ReleaseFrame, so the check
    // for stray writes still works after the frame is finished.
    Rect locked {};
    std::vector<FillCall> fills;
    int32_t releases = 0;
    int32_t presents = 0;

    // Starts a new screen with an empty locked rectangle, so every pixel counts as outside until
    // the first Lock. The origin, the orientation and the two failure switches keep their values.
    void Resize(int32_t w, int32_t h, int32_t bitCount)
    {
        width = w;
        height = h;
        bits = bitCount;
        client = {0, 0, w, h};
        // The size fields must be set first because pitch() reads them: 96 pixels at 16 bits give
        // 192 bytes a row, and 64 rows give 12288 bytes. The filler 0xEE makes pixels nobody wrote
        // easy to tell from black.
        memory.assign(size_t(pitch()) * h, 0xEE);
        expected = memory;
        locked = {};
        fills.clear();
        releases = presents = 0;
    }
    int32_t pixelBytes() const { return bits / 8; }
    // Rows follow each other without padding.
    int32_t pitch() const { return width * pixelBytes(); }
    uint8_t* At(int32_t x, int32_t y) { return memory.data() + ptrdiff_t(y) * pitch() + ptrdiff_t(x) * pixelBytes(); }

    // Counts in whole pixels: one changed byte in a 16-bit pixel adds 2. A write that stores the
    // value already there cannot be seen.
    int64_t BytesWrittenOutside() const
    {
        int64_t count = 0;
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                if (x >= locked.left && x < locked.right && y >= locked.top && y < locked.bottom)
                    continue;
                const size_t at = size_t(y) * pitch() + size_t(x) * pixelBytes();
                count += std::memcmp(&memory[at], &expected[at], size_t(pixelBytes())) != 0 ? pixelBytes() : 0;
            }
        }
        return count;
    }

    // The surface and the monitor are created without arguments, so this pointer is how they find
    // the test's screen. It must point to a live state whenever their methods run.
    static inline FakeScreenState* current = nullptr;
};

class FakeSurface final
    : public ObjectBase
    , public RawRendererInterface
    , public ClassInfoView<"FakeSurface", RawRendererInterface::kId> {
public:
    FakeSurface()
        : RawRendererInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == RawRendererInterface::kId || id == kAnyInterfaceId)
            return static_cast<RawRendererInterface*>(this);
        return AnswerClassInfo(id);
    }

    ResultCode SetWindow(uintptr_t) override { return 0; }
    ResultCode GetClientRect(Rect* out) override
    {
        *out = screen().client;
        return 0;
    }
    ResultCode GetClientOrigin(Point* out) override
    {
        *out = screen().origin;
        return 0;
    }
    ResultCode Lock(int32_t left, int32_t top, int32_t right, int32_t bottom, Size* size, int32_t* bitsPerPixel,
        int32_t* rowStride, int32_t* pixelStride) override
    {
        FakeScreenState& s = screen();
        // Only the top left corner is checked against the screen. A refused lock leaves the
        // earlier rectangle and snapshot in place.
        if (s.lockFails || left < 0 || top < 0 || left >= s.width || top >= s.height)
            return -1;
        s.locked = {left, top, right, bottom};
        // A new snapshot for each lock limits the stray-write check to what happened since this
        // one.
        s.expected = s.memory;
        *size = {s.width, s.height};
        *bitsPerPixel = s.bits;
        *rowStride = s.pitch();
        *pixelStride = s.pixelBytes();
        return 0;
    }
    ResultCode Fill(const uint32_t& colour, int32_t left, int32_t top, int32_t right, int32_t bottom) override
    {
        FakeScreenState& s = screen();
        // The rectangle is recorded as it was passed, before clipping, so a test sees what the
        // renderer really asked for.
        s.fills.push_back({{left, top, right, bottom}, colour});
        const uint32_t red = (colour >> 16) & 0xFF, green = (colour >> 8) & 0xFF, blue = colour & 0xFF;
        // Packs 8-bit channels into 5, 6 and 5 bits by dropping the low bits. Colour 0xFF8040
        // becomes 31 << 11 | 32 << 5 | 8 = 0xFC08.
        const uint16_t pixel = static_cast<uint16_t>((red >> 3) << 11 | (green >> 2) << 5 | blue >> 3);
        for (int32_t y = std::max(top, 0); y < std::min(bottom, s.height); ++y) {
            for (int32_t x = std::max(left, 0); x < std::min(right, s.width); ++x) {
                if (s.bits == 16)
                    std::memcpy(s.At(x, y), &pixel, 2);
                else
                    std::memcpy(s.At(x, y), &colour, 4);
            }
        }
        // Without this, the filled background would be reported as written outside the locked
        // rectangle. It also restarts the comparison, so writes made before a Fill no longer show.
        s.expected = s.memory;
        return 0;
    }
    uint8_t* GetAddress() override
    {
        FakeScreenState& s = screen();
        // Points at the first pixel of the locked rectangle, not of the screen; the caller steps
        // down by the full row stride that Lock reported.
        return s.addressFails ? nullptr : s.At(s.locked.left, s.locked.top);
    }
    ResultCode ReleaseFrame() override
    {
        ++screen().releases;
        return 0;
    }
    ResultCode Present() override
    {
        ++screen().presents;
        return 0;
    }
    int32_t Reserved10() override { return 5000; }

private:
    static FakeScreenState& screen() { return *FakeScreenState::current; }
};

class FakeMonitor final
    : public ObjectBase
    , public SingleMonitorInterface
    , public ClassInfoView<"FakeMonitor", SingleMonitorInterface::kId> {
public:
    FakeMonitor()
        : SingleMonitorInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        if (id == SingleMonitorInterface::kId || id == kAnyInterfaceId)
            return static_cast<SingleMonitorInterface*>(this);
        return AnswerClassInfo(id);
    }
    // The state holds the buffer's own size, and an odd orientation swaps it: a 480 x 640 buffer
    // at orientation 1 is reported as 640 x 480.
    Rect* GetDisplayRect(Rect* out) override
    {
        const FakeScreenState& s = *FakeScreenState::current;
        // The display's size as it is seen, turned with it.
        *out = (s.orientation & 1) ? Rect {0, 0, s.height, s.width} : Rect {0, 0, s.width, s.height};
        return out;
    }
    int32_t Reserved3() override { return 0; }
    int32_t GetOrientation() override { return FakeScreenState::current->orientation; }
    int32_t GetDpi(int32_t) override { return 96; }
};

struct SpyCounts {
    // When set, the one type the renderers take.
    MediaFormatInterface* only = nullptr;
    int made = 0;
    int inputTypes = 0;
    int windowParams = 0;
    int received = 0;
};

// A renderer (324) that takes every type, or the one the test names, and counts what it is asked.
class SpyRenderer final
    : public ObjectBase
    , public MediaReceiverInterface
    , public VideoWindowInterface
    , public ClassInfoView<"SpyRenderer", RendererIds::VideoRenderer> {
public:
    // Static, so a test can read the counts without getting hold of a renderer that the tested
    // code created.
    static inline SpyCounts counts;

    SpyRenderer()
        : MediaReceiverInterface(ownRefBlock())
        , VideoWindowInterface(ownRefBlock())
        , ClassInfoView(ownRefBlock())
    {
        ++counts.made;
    }
    void Destroy() override { DestroyObject(this); }
    InterfaceView* QueryInterface(InterfaceId id) override
    {
        // One receiver view serves all of these ids, including the class's own; the window view
        // has a different base address and needs its own cast.
        if (id == MediaReceiverInterface::kId || id == MediaNodeInterface::kId || id == RendererIds::VideoRenderer
            || id == kAnyInterfaceId)
            return static_cast<MediaReceiverInterface*>(this);
        if (id == VideoWindowInterface::kId)
            return static_cast<VideoWindowInterface*>(this);
        return AnswerClassInfo(id);
    }
    ResultCode SetInputType(MediaFormatInterface* type) override
    {
        // Counted before the decision, so refused types count too. The type is compared by
        // pointer: an equal format held in another object is refused.
        ++counts.inputTypes;
        return !counts.only || type == counts.only ? 0 : -1;
    }
    ResultCode Receive(const uint8_t*, int32_t, Ticks, uint32_t) override
    {
        ++counts.received;
        return 0;
    }
    ResultCode Flush() override { return 0; }
    ResultCode Disconnect() override { return 0; }
    ResultCode SetWindowValue(int32_t, int32_t) override { return 0; }
    ResultCode SetWindowParams(const VideoWindowParams*) override
    {
        ++counts.windowParams;
        return 0;
    }
};

// The media-processing and platform classes with the fake screen and a capturing log.
class ScreenFixture : public MediaprocFixture {
protected:
    void BeforeInitialize(ClassRegistry& registry) override
    {
        MediaprocFixture::BeforeInitialize(registry);
        // The platform's classes bring the code-page converter the log lines are made with; the
        // fakes, joined ahead of them, stand in for its screen.
        RegisterPlatformClasses(registry);
        // Logger() casts the created log to CapturingLogger, which is valid only because of this
        // replacement.
        registry.Replace(LoggerInterface::kId, 0, &MakeObject<CapturingLogger>);
        auto module = QuellarPtr<TestModule>(new TestModule);
        module->Add(RawRendererInterface::kId, &MakeObject<FakeSurface>);
        module->Add(SingleMonitorInterface::kId, &MakeObject<FakeMonitor>);
        extraModules_.push_back(QuellarPtr<ModuleInterface>(module.get()));
    }

    void SetUp() override
    {
        // The screen must be ready and published before the base SetUp, so that anything created
        // while the classes are set up already finds it.
        screen.Resize(96, 64, 16);
        FakeScreenState::current = &screen;
        SpyRenderer::counts = {};
        MediaprocFixture::SetUp();
        // The log can be created only once the base SetUp has made the classes available. It
        // starts disabled; a test that wants its lines must clear the flag.
        log = Create<LoggerInterface>();
        Logger()->disabled = true;
    }

    void TearDown() override
    {
        // The log is let go before the base tears down what created it. The screen pointer is
        // cleared last, so code running during that teardown still finds a screen.
        log = nullptr;
        MediaprocFixture::TearDown();
        FakeScreenState::current = nullptr;
    }

    CapturingLogger* Logger() { return static_cast<CapturingLogger*>(log.get()); }

    // The destination comes first, then the source. Both are Rects, so swapping them compiles
    // without a warning.
    static VideoWindowParams Params(Rect destination, Rect source, int32_t rotation = 0, uint32_t colour = 0xFF000000)
    {
        VideoWindowParams params;
        params.sourceRect = source;
        params.destinationRect = destination;
        params.rotation = rotation;
        params.colour = colour;
        return params;
    }

    FakeScreenState screen;
    QuellarPtr<LoggerInterface> log;
};

} // namespace quellar::testing
